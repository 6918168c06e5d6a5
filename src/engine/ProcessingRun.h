#pragma once

#include "MainWindow.h"

namespace quire {

// The processing run ("Process PDF"): checks, run log, tag scan, one burst per recipient, and
// the end-of-run question. An engine error ends the run with a message box naming it; a page
// whose text cannot be read reliably stops it before any file is written or mail sent.
void FindBtn_Click(MainWindow &window);

// Returns the window to its no-document state (after a finished run answered No, and after
// Close answered Yes): command state, mode, address list, subject placeholder, pageTags.
// Neither empties documentPath (the run does that itself) nor runs Form_Load.
void returnToNoDocumentState(MainWindow &window);

// The line that opens the end-of-run box when recipients were left unsent: "Sent: a. Already
// sent: b. Not sent: c (failed d, unknown e, deferred f, skipped g)."
QString runCountsLine(const RunCounts &counts);

} // namespace quire
