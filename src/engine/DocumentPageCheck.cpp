/*
 * Reduces a page, as qpdf holds it, to an identity that can be compared with one taken elsewhere.
 * qpdfPageIdentity takes the page's object number and generation, then feeds each /Contents entry
 * in order into a ContentDigest, whose result is the 32-byte SHA-256.
 */
#include "DocumentPageCheck.h"

#include "PdfDocumentData.h" // first of the qpdf headers: sets them up

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <array>

namespace quire {

QString PageIdentity::describe() const
{
    // Only the first 8 of the 32 digest bytes appear, as 16 hex digits.
    return QStringLiteral("object %1 %2, content %3")
        .arg(objectNumber)
        .arg(generation)
        .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(contentDigest.data()), 8).toHex()));
}

ContentDigest::ContentDigest()
    : m_hash(QCryptographicHash::Sha256)
{
}

void ContentDigest::addLength(qint64 length)
{
    std::array<char, 8> bytes {};
    // Big endian: length 258 ends in bytes 0x01 0x02, and -1 becomes eight 0xff bytes, which no
    // real stream length produces.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[bytes.size() - 1 - i] = static_cast<char>((static_cast<quint64>(length) >> (8 * i)) & 0xff);
    m_hash.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void ContentDigest::addStream(const char *data, qsizetype length)
{
    // The length prefix keeps entries apart, so streams "ab" then "c" hash differently from "a"
    // then "bc".
    addLength(length);
    m_hash.addData(QByteArrayView(data, length));
}

void ContentDigest::addNonStream()
{
    addLength(-1);
}

PageIdentity::Digest ContentDigest::result() const
{
    const QByteArray sum = m_hash.result();
    PageIdentity::Digest digest {};
    Q_ASSERT(sum.size() == static_cast<qsizetype>(digest.size()));
    std::copy_n(sum.constData(), digest.size(), reinterpret_cast<char *>(digest.data()));
    return digest;
}

PageIdentity qpdfPageIdentity(const QPDFObjectHandle &page)
{
    PageIdentity identity;
    const QPDFObjGen objGen = page.getObjGen();
    identity.objectNumber = objGen.getObj();
    identity.generation = objGen.getGen();
    ContentDigest digest;
    const auto add = [&digest](QPDFObjectHandle content) {
        if (!content.isStream()) {
            digest.addNonStream();
            return;
        }
        const std::shared_ptr<Buffer> raw = content.getRawStreamData();
        digest.addStream(reinterpret_cast<const char *>(raw->getBuffer()), static_cast<qsizetype>(raw->getSize()));
    };
    QPDFObjectHandle contents = QPDFObjectHandle(page).getKey("/Contents");
    if (contents.isArray()) {
        for (int i = 0; i < contents.getArrayNItems(); ++i)
            add(contents.getArrayItem(i));
    } else if (!contents.isNull()) {
        add(contents);
    }
    identity.contentDigest = digest.result();
    return identity;
}

} // namespace quire
