/*
 * Decodes text files by byte-order mark first, then as strict UTF-8, then as Windows-1252, which
 * accepts any bytes. encodeText writes text back in a given encoding. Windows-1252 is converted by
 * hand: a 32-entry table covers bytes 0x80 to 0x9F, and every other byte is the code point of the
 * same value. A Windows-1252 result is decoded once more before it is returned, and UTF-8 is
 * written instead when it would read back differently.
 */
#include "TextEncoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <tuple>

namespace quire {

namespace {

// Windows-1252 characters 0x80 to 0x9F; the rest of the code page is Latin-1. Unassigned
// positions keep their Latin-1 control character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromWindows1252(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        // Every byte maps to some character, so this never fails: 0x41 stays U+0041 and 0xE9
        // becomes U+00E9.
        text.append(b >= 0x80 && b <= 0x9F ? QChar(kCp1252High[b - 0x80]) : QChar(b));
    }
    return text;
}

std::optional<QByteArray> toWindows1252(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Characters below 0x80 or from 0xA0 to 0xFF are their own byte. Any other character must
        // be in the table, and its byte is 0x80 plus its index there. One character outside both
        // makes the whole text nullopt.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(static_cast<char>(u));
            continue;
        }
        const auto *found = std::find(kCp1252High.begin(), kCp1252High.end(), u);
        if (found == kCp1252High.end())
            return std::nullopt;
        bytes.append(static_cast<char>(0x80 + (found - kCp1252High.begin())));
    }
    return bytes;
}

std::optional<QString> decodeStrict(QStringDecoder::Encoding encoding, QByteArrayView bytes)
{
    // The decoder keeps no state between calls, so each buffer is judged on its own.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The UTF-16 decoder lets a lone surrogate through; such text is not text.
    if (decoder.hasError() || !text.isValidUtf16())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<DecodedText> decodeText(const QByteArray &bytes)
{
    const QByteArrayView view(bytes);
    // When the bytes after a UTF-8 mark are not valid UTF-8, they are read as Windows-1252 rather
    // than refused.
    if (view.startsWith("\xEF\xBB\xBF")) {
        const QByteArrayView rest = view.sliced(3);
        if (auto text = decodeStrict(QStringDecoder::Utf8, rest))
            return DecodedText{*text, TextEncoding::Utf8WithBom};
        return DecodedText{fromWindows1252(rest.toByteArray()), TextEncoding::Windows1252};
    }
    for (const auto &[mark, decoderEncoding, encoding] :
         {std::tuple{QByteArrayView("\xFF\xFE"), QStringDecoder::Utf16LE, TextEncoding::Utf16LE},
          std::tuple{QByteArrayView("\xFE\xFF"), QStringDecoder::Utf16BE, TextEncoding::Utf16BE}}) {
        if (!view.startsWith(mark))
            continue;
        const QByteArrayView rest = view.sliced(2);
        // An odd count of bytes leaves half a UTF-16 unit, so these bytes are refused rather than
        // read as Windows-1252.
        if (rest.size() % 2 != 0)
            return std::nullopt;
        auto text = decodeStrict(decoderEncoding, rest);
        if (!text)
            return std::nullopt;
        return DecodedText{*text, encoding};
    }
    // With no mark, the bytes 0x63 0xC3 0xA9 are valid UTF-8 and decode as such. The bytes 0x63
    // 0xE9 are not valid UTF-8 and become Windows-1252.
    if (auto text = decodeStrict(QStringDecoder::Utf8, view))
        return DecodedText{*text, TextEncoding::Utf8};
    return DecodedText{fromWindows1252(bytes), TextEncoding::Windows1252};
}

QByteArray encodeText(const QString &text, TextEncoding encoding, TextEncoding *used)
{
    if (used)
        *used = encoding;
    switch (encoding) {
    case TextEncoding::Utf8WithBom:
        return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncoding::Utf16LE:
        return QByteArrayLiteral("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE).encode(text);
    case TextEncoding::Utf16BE:
        return QByteArrayLiteral("\xFE\xFF") + QStringEncoder(QStringEncoder::Utf16BE).encode(text);
    case TextEncoding::Windows1252:
        // Windows-1252 bytes that begin like a byte-order mark, or happen to be valid UTF-8,
        // would read back as other text.
        if (auto bytes = toWindows1252(text)) {
            // Text "Ã©" encodes to the bytes C3 A9. Those decode as UTF-8 to "é", so the check
            // fails and the text is written as UTF-8.
            const auto back = decodeText(*bytes);
            if (back && back->text == text)
                return *bytes;
        }
        if (used)
            *used = TextEncoding::Utf8;
        return text.toUtf8();
    case TextEncoding::Utf8:
        break;
    }
    return text.toUtf8();
}

} // namespace quire
