/*
 * Builds the MIME text of one outgoing message. toBytes writes the headers by passing each value
 * through withoutControls and then either plain ASCII or RFC 2047 encoded words, with Subject also
 * folded. It then writes a multipart/mixed body: a quoted-printable text part, and a base64
 * attachment part unless withAttachment is false. The helpers depend only on their arguments.
 * toBytes draws a new boundary and Date on each call, and a new Message-ID when none is given, so
 * two calls on one message give different bytes.
 */
#include "MailMessage.h"

#include <QDateTime>
#include <QSysInfo>
#include <QUuid>

namespace quire {

namespace {

// Only 0x20 to 0x7e count, so a tab or any non-ASCII character sends the text to encoded words;
// empty text counts as plain.
bool isPlainAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// Control characters (line breaks included) cannot stand in a header: each becomes a blank.
QString withoutControls(const QString &text)
{
    QString clean = text;
    // Each character is replaced in place, so the text keeps its length; C0 controls, DEL, the C1
    // range and the Unicode line and paragraph separators all become blanks.
    for (QChar &c : clean) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    return clean;
}

// RFC 2047 encoded words ("=?UTF-8?B?...?="), each at most 75 characters, split between
// characters and folded onto continuation lines.
QByteArray encodedWords(const QString &text, const QByteArray &lineEnd)
{
    QByteArrayList words;
    QByteArray chunk;
    // Going by code point keeps one character's UTF-8 bytes, and both halves of a surrogate pair,
    // within one word, since each word must decode on its own. Example: nineteen 2-byte characters
    // make 38 bytes; the twentieth would make 40 > 39, so it starts a second word.
    const QList<uint> codePoints = text.toUcs4();
    for (const uint codePoint : codePoints) {
        const char32_t one[] = {static_cast<char32_t>(codePoint)};
        const QByteArray bytes = QString::fromUcs4(one, 1).toUtf8();
        if (chunk.size() + bytes.size() > 39) { // 52 characters of base64, 64 with the frame
            words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
            chunk.clear();
        }
        chunk += bytes;
    }
    // Empty text still gives one empty encoded word, so the header is never left without a value.
    if (!chunk.isEmpty() || words.isEmpty())
        words.append("=?UTF-8?B?" + chunk.toBase64() + "?=");
    // Each further word goes on a continuation line that begins with a blank, which readers take
    // as folding.
    return words.join(lineEnd + ' ');
}

QByteArray header(const QByteArray &name, const QByteArray &value, const QByteArray &lineEnd)
{
    return name + ": " + value + lineEnd;
}

// Folds a plain header value before blanks so that its lines stay within 78 characters where
// the words allow; unfolding gives the value back unchanged.
QByteArray folded(const QByteArray &value, qsizetype used, const QByteArray &lineEnd)
{
    if (value.contains(lineEnd))
        return value; // encoded words come folded already
    QByteArray out;
    qsizetype column = used;
    qsizetype at = 0;
    while (at < value.size()) {
        // The search starts past `at`, so a blank at `at` stays at the front of its own word.
        // Breaks go only before such a blank, which keeps the blank at the start of the
        // continuation line; that is why unfolding restores the value. A word longer than a line
        // is never cut. Example: with used 9, a 70-letter word reaches column 79 unbroken, and a
        // following " report" goes onto a new line.
        qsizetype next = value.indexOf(' ', at + 1);
        if (next < 0)
            next = value.size();
        const QByteArray word = value.mid(at, next - at); // with its leading blank, if any
        if (column + word.size() > 78 && column > 1 && word.startsWith(' ')) {
            out += lineEnd;
            column = 0;
        }
        out += word;
        column += word.size();
        at = next;
    }
    return out;
}

// A display name as a quoted string when it is plain ASCII, else as encoded words.
QByteArray displayName(const QString &name, const QByteArray &lineEnd)
{
    const QString clean = withoutControls(name);
    // Backslash and double quote are escaped for the quoted string; text holding "=?" is encoded
    // as well, so nothing in a plain name can read as an encoded word.
    if (isPlainAscii(clean) && !clean.contains(QStringLiteral("=?"))) {
        QString quoted = clean;
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        return '"' + quoted.toLatin1() + '"';
    }
    return encodedWords(clean, lineEnd);
}

// The file name parameters of the attachment: quoted when plain, RFC 2231 and encoded words
// otherwise.
QByteArray fileNameParameter(const QByteArray &parameter, const QString &name, const QByteArray &lineEnd)
{
    const QString clean = withoutControls(name);
    // A plain name that holds a quote or backslash also takes the long way. For the
    // Content-Disposition filename this is the RFC 2231 form with percent-encoded UTF-8, e.g.
    // "Café.pdf" gives filename*=UTF-8''Caf%C3%A9.pdf; the Content-Type name gets quoted encoded
    // words instead.
    if (isPlainAscii(clean) && !clean.contains(u'"') && !clean.contains(u'\\'))
        return parameter + "=\"" + clean.toLatin1() + '"';
    if (parameter == "filename")
        return "filename*=UTF-8''" + clean.toUtf8().toPercentEncoding();
    return parameter + "=\"" + encodedWords(clean, lineEnd) + '"';
}

QByteArray base64Lines(const QByteArray &data, const QByteArray &lineEnd)
{
    // Lines hold 76 base64 characters, the last may be shorter, and each ends with lineEnd; e.g.
    // 100 bytes give 136 characters in lines of 76 and 60. Empty data gives empty output.
    const QByteArray encoded = data.toBase64();
    QByteArray lines;
    lines.reserve(encoded.size() + encoded.size() / 76 * lineEnd.size() + lineEnd.size());
    for (qsizetype at = 0; at < encoded.size(); at += 76) {
        lines.append(encoded.constData() + at, std::min<qsizetype>(76, encoded.size() - at));
        lines.append(lineEnd);
    }
    return lines;
}

QByteArray domainOf(const QString &address)
{
    // The text after the first "@" is used; only ASCII letters, digits, dots and hyphens are kept,
    // so non-ASCII or stray characters drop out, and an empty result gives "localhost".
    const QString domain = address.section(u'@', 1);
    QByteArray clean;
    for (const char c : domain.toUtf8()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-')
            clean += c;
    }
    return clean.isEmpty() ? QByteArrayLiteral("localhost") : clean;
}

// The given Message-ID with every character left out that cannot stand in one (all but letters,
// digits, "@", "." and the other atom characters); a new one when nothing usable is given.
QByteArray messageIdText(const QString &given, const QByteArray &domain)
{
    static const QByteArray kAtomSigns = QByteArrayLiteral("!#$%&'*+-/=?^_`{|}~.@");
    QByteArray id;
    for (const QChar c : given) {
        const char16_t u = c.unicode();
        const bool alphanumeric = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        // Checking u < 0x80 before the narrowing cast keeps a character such as U+0123, whose low
        // byte is "#", from passing as that sign. Angle brackets and blanks are dropped, so "
        // <abc@host> " gives abc@host, and toBytes adds the one pair.
        if (alphanumeric || (u < 0x80 && kAtomSigns.contains(static_cast<char>(u))))
            id += static_cast<char>(u);
    }
    if (!id.isEmpty())
        return id;
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' + domain;
}

} // namespace

SenderParts splitSender(const QString &from)
{
    const QString text = from.trimmed();
    const qsizetype open = text.lastIndexOf(u'<');
    if (open >= 0 && text.endsWith(u'>')) {
        QString name = text.first(open).trimmed();
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
            name = name.sliced(1, name.size() - 2);
        return {name, text.sliced(open + 1, text.size() - open - 2).trimmed()};
    }
    return {QString(), text};
}

QByteArray encodeHeaderText(const QString &text, const QByteArray &lineEnd)
{
    const QString clean = withoutControls(text);
    // The 900-character bound keeps a plain value plus a short header name below the 998-character
    // line limit of RFC 5322, even with no blank to fold at; longer text goes to encoded words,
    // which come already folded.
    if (isPlainAscii(clean) && !clean.contains(QStringLiteral("=?")) && clean.size() <= 900)
        return clean.toLatin1();
    return encodedWords(clean, lineEnd);
}

QByteArray quotedPrintable(const QString &text, const QByteArray &lineEnd)
{
    QString normal = text;
    // All break forms become LF first, so CR LF, CR and LF each end one line and each comes out as
    // lineEnd.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QList<QByteArray> lines = normal.toUtf8().split('\n');
    QByteArray out;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QByteArray &line = lines[n];
        QByteArray encoded;
        qsizetype column = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            const bool last = i == line.size() - 1;
            QByteArray piece;
            // A blank or tab at a line's end is encoded (=20, =09) because trailing white space
            // may be stripped in transit; "=" is always written as =3D. Example: "Total =5 " gives
            // Total =3D5=20.
            const bool literal = (byte >= 33 && byte <= 126 && byte != '=')
                                 || ((byte == ' ' || byte == '\t') && !last);
            // A line beginning "From " or "." is encoded so no mail store or server alters it.
            const bool guarded = i == 0 && (byte == '.' || (byte == 'F' && line.startsWith("From ")));
            if (literal && !guarded)
                piece = QByteArray(1, static_cast<char>(byte));
            else
                piece = '=' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
            // A soft break, "=" plus lineEnd, comes before any piece that would pass column 75, so
            // each line with its "=" stays within 76 characters and a three-character =XX is never
            // split.
            if (column + piece.size() > 75) {
                encoded += '=' + lineEnd;
                column = 0;
            }
            encoded += piece;
            column += piece.size();
        }
        out += encoded;
        if (n < lines.size() - 1)
            out += lineEnd;
    }
    // Text ending in a break gives an empty last line, so that break is kept; every result ends
    // with lineEnd.
    return out + lineEnd;
}

namespace {

// The attachment's type by its name: the folder watcher's notices carry a delivery report
// (.csv) or the reason a report could not be run (.txt), both UTF-8; anything else is a PDF.
QByteArray attachmentType(const QString &name)
{
    if (name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        return QByteArrayLiteral("text/csv; charset=UTF-8");
    if (name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
        return QByteArrayLiteral("text/plain; charset=UTF-8");
    return QByteArrayLiteral("application/pdf");
}

} // namespace

QByteArray MailMessage::toBytes(const QByteArray &lineEnd) const
{
    const SenderParts sender = splitSender(from);
    // The "=_" cannot occur inside the parts: quoted-printable writes "=" only before two hex
    // digits or a line end, and base64 has no "_", so no body line can match the boundary.
    const QByteArray boundary =
        "=_quireline_" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    // Without a sender address, the Message-ID domain comes from the machine's host name; the "@"
    // is put in front so that domainOf takes the whole name.
    const QByteArray messageDomain = sender.address.isEmpty()
        ? domainOf(u'@' + QSysInfo::machineHostName())
        : domainOf(sender.address);

    QByteArray text;
    if (!from.isEmpty()) {
        // The address goes in as UTF-8 without encoding; only the display name is quoted or
        // encoded.
        const QByteArray address = withoutControls(sender.address).toUtf8();
        text += header("From",
                       sender.name.isEmpty() ? address
                                             : displayName(sender.name, lineEnd) + " <" + address + '>',
                       lineEnd);
    }
    text += header("To", withoutControls(to).toUtf8(), lineEnd);
    if (!bcc.isEmpty())
        text += header("Bcc", withoutControls(bcc).toUtf8(), lineEnd);
    // 9 is the width of "Subject: ", so folding counts the header name on the first line.
    text += header("Subject", folded(encodeHeaderText(subject, lineEnd), 9, lineEnd), lineEnd);
    text += header("Date", QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1(), lineEnd);
    text += header("Message-ID", '<' + messageIdText(messageId, messageDomain) + '>', lineEnd);
    text += header("MIME-Version", "1.0", lineEnd);
    // The boundary parameter stands on a continuation line.
    text += header("Content-Type", "multipart/mixed;" + lineEnd + " boundary=\"" + boundary + '"', lineEnd);
    text += lineEnd;
    text += "This is a message in MIME format." + lineEnd;

    const QByteArray bodyPart = "--" + boundary + lineEnd
        + header("Content-Type", "text/plain; charset=UTF-8", lineEnd)
        + header("Content-Transfer-Encoding", "quoted-printable", lineEnd) + lineEnd
        + quotedPrintable(body, lineEnd);
    const QByteArray attachmentPart = "--" + boundary + lineEnd
        + header("Content-Type",
                 attachmentType(attachmentName) + ";" + lineEnd + ' '
                     + fileNameParameter("name", attachmentName, lineEnd),
                 lineEnd)
        + header("Content-Disposition",
                 "attachment;" + lineEnd + ' ' + fileNameParameter("filename", attachmentName, lineEnd),
                 lineEnd)
        + header("Content-Transfer-Encoding", "base64", lineEnd) + lineEnd
        + base64Lines(attachment, lineEnd);
    // Without the attachment, the message is still multipart/mixed, with the text as its one part.
    if (!withAttachment)
        text += bodyPart;
    else
        text += attachmentFirst ? attachmentPart + bodyPart : bodyPart + attachmentPart;
    // The closing delimiter ends the multipart body; nothing follows it.
    text += "--" + boundary + "--" + lineEnd;
    return text;
}

} // namespace quire
