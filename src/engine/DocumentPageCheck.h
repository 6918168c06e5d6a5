#pragma once

// What ties a page's words to the page that is copied: the page object's number and generation
// and a digest of its raw content streams, taken once by poppler as it reads the page's words
// and once by qpdf as the page is copied. Both must be equal, or the words may have been read
// from another page than the one that goes out.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <array>

class QPDFObjectHandle;

namespace quire {

struct PageIdentity
{
    int objectNumber = 0;
    int generation = 0;
    // SHA-256 over the page's content streams in order, each as its length (8 bytes, big
    // endian) followed by its raw bytes (decrypted, not decoded); a content entry that is not a
    // stream counts as the length -1 with no bytes. Held in place: a long report keeps one for
    // every page.
    using Digest = std::array<unsigned char, 32>;
    Digest contentDigest {};

    bool operator==(const PageIdentity &other) const
    {
        return objectNumber == other.objectNumber && generation == other.generation
            && contentDigest == other.contentDigest;
    }
    bool operator!=(const PageIdentity &other) const { return !(*this == other); }
    // "object 12 0, content 3f2a9c01..." for messages.
    QString describe() const;
};

// Builds PageIdentity::contentDigest one content entry at a time.
class ContentDigest
{
public:
    ContentDigest();
    void addStream(const char *data, qsizetype length);
    void addNonStream();
    PageIdentity::Digest result() const;

private:
    void addLength(qint64 length);
    QCryptographicHash m_hash;
};

// The page as qpdf holds it. Throws std::exception when its content cannot be read.
PageIdentity qpdfPageIdentity(const QPDFObjectHandle &page);

} // namespace quire
