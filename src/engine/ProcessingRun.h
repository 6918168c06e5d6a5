#pragma once

#include "MainWindow.h"

#include <optional>

namespace quire {

// The processing run ("Process PDF"): checks, run log, tag scan, one burst per recipient, and
// the end-of-run question. An engine error ends the run with a message box naming it; a page
// whose text cannot be read reliably stops it before any file is written or mail sent.
void FindBtn_Click(MainWindow &window);

// Returns the window to its no-document state (after a finished run answered No, and after
// Close answered Yes): command state, mode, address list, subject placeholder, pageTags.
// Neither empties documentPath (the run does that itself) nor runs Form_Load.
void returnToNoDocumentState(MainWindow &window);

// Asked before a run when more than one report is open: "Process name.pdf (n pages)?".
QString whichReportQuestion(const QString &fileName, qint64 pages);

// The line that opens the end-of-run box when recipients were left unsent: "Sent: a. Already
// sent: b. Not sent: c (failed d, unknown e, deferred f, skipped g)."
QString runCountsLine(const RunCounts &counts);
// The line above "Your Processing has been Completed." when everyone meant to be mailed was
// sent: "Sent: n." (and the recipients already sent or left out, when there were any).
QString runSentLine(const RunCounts &counts);

// The end-of-run question: its text and its style (No the default after a stop or a problem).
struct ClosingQuestion
{
    QString text;
    int style = MsgStyle::YesNo;
};
ClosingQuestion closingQuestion(const std::optional<RunCounts> &counts);

} // namespace quire
