#pragma once

#include "MainWindow.h"

namespace quire {

// Click handling of the manual-mode box Email_check (runs whenever its value changes).
void Email_check_Click(MainWindow &window);
// The "&Manual" and "&Automatic" menu items.
void mnuManual_Click(MainWindow &window);
void mnuAutomatic_Click(MainWindow &window);

} // namespace quire
