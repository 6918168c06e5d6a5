#pragma once

#include "MainWindow.h"

namespace quire {

// The print command: a processing run that gathers the print-tagged pages into print.pdf.
void printpdf_Click(MainWindow &window);

} // namespace quire
