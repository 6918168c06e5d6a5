#pragma once

// One report's run for the folder watcher, the one place where the watcher meets the burst:
// the automatic mode over the whole report, the default template, no cover page, earlier
// deliveries never mailed again and no question waited for. Tells what became of each
// recipient and how the run ended.

#include "HeadlessRun.h"

#include <QByteArray>
#include <QString>

namespace quire {

class WatchStop;

struct WatchedRun
{
    enum class Ending {
        Completed, // every recipient sent, or sent before
        Problems,  // the run went through; some recipient was not delivered
        Stopped,   // the watcher was asked to stop during the run
        NotStarted, // the report could not be run (`reason` says why)
        Busy,       // another run held the mailing lock
    };

    Ending ending = Ending::NotStarted;
    QString reason;
    RunResult result;

    // The recipients to be mailed (the print set is written, not mailed).
    int recipients() const;
    int count(const QString &delivery) const;
    // Recipients neither sent, sent before, nor deferred (failed, unknown, no file).
    int failed() const;
    // "completed", "finished with problems", "stopped", "could not start: reason", ...
    QString endingText() const;
};

// Runs the report at `path`; `stop` reaches the run while it goes.
WatchedRun runWatchedReport(const QString &path, WatchStop &stop);

// The delivery report of the journal's run as CSV (empty with `error` when it cannot be read).
QByteArray runCsv(qint64 run, QString *error);

} // namespace quire
