#pragma once

#include "MainWindow.h"

namespace quire {

// The processing run ("Process PDF"): checks, run log, tag scan, one burst per recipient, and
// the end-of-run question.
void FindBtn_Click(MainWindow &window);

// Returns the window to its no-document state (after a finished run answered No, and after
// Close answered Yes): command state, mode, address list, pageTags. Does not run Form_Load.
void returnToNoDocumentState(MainWindow &window);

} // namespace quire
