#pragma once

#include <QString>

namespace quire {

// How the front end wants each recipient's PDF written: locked with the recipient's password
// from the recipients file (`recipientsFile`; empty: recipientsFilePath()'s choice). [Protect]
// Encrypt=1 of qln.ini locks every run's files whatever this says (see RunProtection.h).
struct ProtectOptions
{
    bool encrypt = false;
    QString recipientsFile;
};

} // namespace quire
