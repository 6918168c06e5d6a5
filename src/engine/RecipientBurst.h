#pragma once

#include "MainWindow.h"

namespace quire {

// Builds, saves and mails the PDF of the recipient whose key is in InputText.
void BurstRecipient(MainWindow &window);

// The output file name (without folder and ".pdf") for a recipient key: blanks at both ends
// removed, the first "." deleted, and characters a file name cannot hold made "_".
QString outputBaseName(const QString &key);

} // namespace quire
