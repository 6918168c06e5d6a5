#pragma once

#include "MainWindow.h"

namespace quire {

// The print command: a processing run that gathers the print-tagged pages into print.pdf.
void printpdf_Click(MainWindow &window);
// The print command's settings before its run: print mode, "print" in the input box and the
// subject "Processing for Printing".
void enterPrintMode(MainWindow &window);

} // namespace quire
