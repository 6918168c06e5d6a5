#include "OutputLock.h"

#include "PdfDocumentData.h" // first: sets up the qpdf headers
#include "Document.h"

#include <QRandomGenerator>

#include <qpdf/QPDFWriter.hh>

#include <array>

namespace quire {

QByteArray randomOwnerPassword()
{
    std::array<quint32, 8> words {}; // 32 bytes
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex();
}

void lockOutput(QPDFWriter &writer, const QByteArray &userPassword)
{
    if (userPassword.isEmpty() || userPassword.contains('\0'))
        throw EngineError("The file cannot be protected: its password is empty or holds a NUL character.");
    const QByteArray ownerPassword = randomOwnerPassword();
    writer.setR6EncryptionParameters(userPassword.constData(), ownerPassword.constData(),
                                     true,  // accessibility (always granted in revision 6)
                                     true,  // copying text and pictures out
                                     false, // assembling (inserting, rotating, removing pages)
                                     false, // annotations and form fields
                                     false, // filling in forms
                                     false, // any other change
                                     qpdf_r3p_full, // printing, at full resolution
                                     true); // metadata encrypted too
}

} // namespace quire
