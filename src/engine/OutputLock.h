#pragma once

// A recipient's PDF locked with that recipient's password: AES-256 (PDF 2.0, revision 6), the
// user password from the recipients file, an owner password of 32 random bytes made anew
// for every file and kept nowhere, printing allowed and changing not.

#include <QByteArray>

class QPDFWriter;

namespace quire {

// The owner password's random bytes: 32 from the system's generator, written as 64
// hexadecimal digits (a PDF password is text, and qpdf takes it up to its first NUL byte).
QByteArray randomOwnerPassword();

// Sets `writer` to encrypt what it writes with `userPassword` (UTF-8, not empty). Throws
// EngineError for an empty password or one holding a NUL byte: such a lock would open
// without the password, and a file is never written unprotected by mistake.
void lockOutput(QPDFWriter &writer, const QByteArray &userPassword);

} // namespace quire
