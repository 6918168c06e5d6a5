#pragma once

// Text files written by people and by other programs (settings, templates): UTF-8 with or
// without a byte-order mark, UTF-16 with a byte-order mark (as some editors save), and
// Windows-1252 where the bytes are not valid UTF-8. Line ends are left to the reader.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quire {

enum class TextEncoding { Utf8, Utf8WithBom, Utf16LE, Utf16BE, Windows1252 };

struct DecodedText
{
    QString text;
    TextEncoding encoding = TextEncoding::Utf8;
};

// The text of bytes: a byte-order mark decides (and is dropped); without one UTF-8 when the
// bytes are valid UTF-8, else Windows-1252. nullopt when the bytes are UTF-16 that cannot be
// decoded (an odd length or a lone surrogate).
std::optional<DecodedText> decodeText(const QByteArray &bytes);

// text in encoding, with its byte-order mark where the encoding has one. Text that
// Windows-1252 cannot hold, or whose Windows-1252 bytes would read back as other text (they
// begin like a byte-order mark or are valid UTF-8), is written as UTF-8 instead (without a
// mark, so it reads back as UTF-8); *used tells which encoding was written.
QByteArray encodeText(const QString &text, TextEncoding encoding, TextEncoding *used = nullptr);

} // namespace quire
