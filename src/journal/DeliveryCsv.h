#pragma once

// A run's delivery report as CSV, the one format the command line's --history --csv and the
// windows' delivery report export: a header line and one line per delivery with the columns
// key, pages, file, state, attempts, error, planned, sent, message_id. Quoting follows
// RFC 4180 (lines end in CR LF; a cell holding a comma, quote or line break is quoted, its
// quotes doubled); times are ISO 8601 in UTC. Keys come from reports that may be hostile, so
// a cell beginning with "=", "+", "-" or "@" gets a "'" in front, and a spreadsheet shows it
// as text instead of running it as a formula; and control and format characters (ESC, BEL,
// U+202E, ...) are written as "\u{XXXX}" as in the text history, so that a terminal showing the
// file obeys none of them. Line breaks stay, inside the quotes.

#include "Journal.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quire {

// One cell as written: control characters escaped, guarded against formulas, then quoted
// where needed.
QString csvCell(const QString &value);
// One line of cells, ended by CR LF.
QString csvLine(const QStringList &cells);

// The whole report in UTF-8.
QByteArray deliveryCsv(const QList<JournalDelivery> &deliveries);

} // namespace quire
