#pragma once

// The delivery journal as the command line shows it: the runs (newest first), one report's
// recipients with their last state, and one run's delivery report as CSV.

#include <QString>
#include <QTextStream>

namespace quire {

// Prints the journal's runs; with a report, that report's runs and each recipient's last
// state. Returns the exit code (2 when the journal or the report cannot be read).
int printHistory(QTextStream &out, bool json, const QString &reportPath);

// Writes the delivery report of run `runId` as CSV. Returns the exit code (2 when there is
// no such run or the journal cannot be read).
int printRunCsv(QTextStream &out, const QString &runId);

// The one warning line for unfinished runs of reportPath with other content (deferred or
// unknown recipients left); empty when there are none or the journal cannot be read.
QString unfinishedOtherContentWarning(const QString &reportPath);

} // namespace quire
