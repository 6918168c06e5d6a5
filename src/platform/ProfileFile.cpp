/*
 * Keeps the decoded file as a list of lines without their ends and edits single lines in place. On
 * save it joins them again with the remembered line end and encoding. The constructors fill the
 * lines through parse(). locate() is the one scan that both value() and setValue() depend on. When
 * reading failed, the error is kept and save() refuses to write.
 */
#include "ProfileFile.h"

#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>

namespace quire {

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Blanks here are spaces and tabs, unlike the space-only trimBlanks of Blanks.h, which this one
// hides within this file.
QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// The section name of a section line, or nullopt for any other line.
std::optional<QString> sectionOf(const QString &line)
{
    const QStringView text = trimBlanks(line);
    if (!text.startsWith(u'['))
        return std::nullopt;
    // A missing ']' still makes a section line, and text after it is dropped: "[ Mail ]x" and
    // "[Mail" both name Mail.
    const qsizetype close = text.indexOf(u']');
    const QStringView name = close < 0 ? text.sliced(1) : text.sliced(1, close - 1);
    return trimBlanks(name).toString();
}

// The key name of a key line ("key=value"), or nullopt when the line holds no "=".
std::optional<QStringView> keyOf(const QString &line)
{
    // The first '=' splits the line: "a = b=c" has the key a and the value b=c.
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    return trimBlanks(QStringView(line).first(equals));
}

QString valueOf(const QString &line)
{
    // Called only for lines that hold '=', so the slice starts just after the first one.
    QStringView text = trimBlanks(QStringView(line).sliced(line.indexOf(u'=') + 1));
    // Quotes are stripped only when the same kind stands at both ends: "x" gives x, while "x' and
    // a lone " stay as they are.
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'')
        && text.back() == text.front())
        text = text.sliced(1, text.size() - 2);
    return text.first(std::min(text.size(), ProfileFile::kValueLimit)).toString();
}

bool holdsLineBreak(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace

ProfileFile::ProfileFile(const QString &path) : m_path(path)
{
    QByteArray bytes;
    QString error;
    switch (readRegularFile(path, &bytes, &error)) {
    case FileRead::Missing:
        return;
    case FileRead::Failed:
        // Marked as existing with the reason kept, so save() will not replace a file it could not
        // read.
        m_existed = true;
        m_readError = error;
        return;
    case FileRead::Ok:
        break;
    }
    m_existed = true;
    parse(bytes);
}

ProfileFile::ProfileFile(const QString &path, const QByteArray &bytes) : m_path(path)
{
    m_existed = true;
    parse(bytes);
}

void ProfileFile::parse(const QByteArray &bytes)
{
    const auto decoded = decodeText(bytes);
    // A NUL is refused even in text that decodes, since no profile line holds one.
    if (!decoded || decoded->text.contains(QChar(0))) {
        m_readError = QStringLiteral("it is not a text file in a known encoding");
        return;
    }
    m_encoding = decoded->encoding;
    const QString &content = decoded->text;
    // The first line end sets the form the file is written back with.
    const qsizetype firstEnd = content.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    // A file with no line end at all keeps the default LF.
    if (firstEnd >= 0 && content[firstEnd] == u'\r')
        m_lineEnd = content.mid(firstEnd, 2) == QStringLiteral("\r\n") ? QStringLiteral("\r\n")
                                                                       : QStringLiteral("\r");
    // CR LF is one line end; CR alone and LF alone are each one.
    m_lines = content.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // "a\nb\n" splits into a, b and an empty last piece that is only the final line end.
    m_endsWithNewline = content.isEmpty() || content.endsWith(u'\n') || content.endsWith(u'\r');
    // Content that is empty splits into one empty piece, which is removed here, so an empty file
    // has no lines.
    if (m_endsWithNewline)
        m_lines.removeLast();
}

ProfileFile::Located ProfileFile::locate(const QString &section, const QString &key) const
{
    Located found;
    bool inSection = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QString &line = m_lines[i];
        if (const auto name = sectionOf(line)) {
            if (inSection)
                break; // the first matching section is the one that counts
            // A section that does not match is skipped over; the first matching one ends at the
            // next section header of any name.
            inSection = name->compare(section, Qt::CaseInsensitive) == 0;
            if (inSection)
                found.sectionLine = found.lastLine = i;
            continue;
        }
        if (!inSection)
            continue;
        // lastLine skips blank lines, so a new key goes right after the section's last content and
        // before any blank line that leads to the next section.
        if (!trimBlanks(line).isEmpty())
            found.lastLine = i;
        // Only the first matching key line is recorded; later duplicates are never read or
        // changed.
        if (found.keyLine < 0) {
            const auto name = keyOf(line);
            if (name && name->compare(key, Qt::CaseInsensitive) == 0)
                found.keyLine = i;
        }
    }
    return found;
}

std::optional<QString> ProfileFile::value(const QString &section, const QString &key) const
{
    const Located found = locate(section, key);
    if (found.keyLine < 0)
        return std::nullopt;
    return valueOf(m_lines[found.keyLine]);
}

QString ProfileFile::value(const QString &section, const QString &key,
                           const QString &fallback) const
{
    return value(section, key).value_or(fallback);
}

bool ProfileFile::setValue(const QString &section, const QString &key, const QString &value)
{
    // A ']' in the section name would end the header early when it is read back, so that name
    // could never be found again.
    if (holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value)
        || key.contains(u'=') || section.contains(u']') || !section.isValidUtf16()
        || !key.isValidUtf16() || !value.isValidUtf16())
        return false;
    const QString keyLine = key + u'=' + value;
    const Located found = locate(section, key);
    if (found.keyLine >= 0) {
        m_lines[found.keyLine] = keyLine;
    } else if (found.sectionLine >= 0) {
        m_lines.insert(found.lastLine + 1, keyLine);
    } else {
        // A blank line separates the new section from content before it: lines [A], x=1 become
        // [A], x=1, an empty line, [B], k=v.
        if (!m_lines.isEmpty() && !trimBlanks(m_lines.last()).isEmpty())
            m_lines.append(QString());
        m_lines.append(u'[' + section + u']');
        m_lines.append(keyLine);
    }
    return true;
}

bool ProfileFile::save(bool ownerOnly)
{
    m_error.clear();
    if (!m_readError.isEmpty()) {
        m_error = QStringLiteral("the file exists but cannot be read (%1)").arg(m_readError);
        return false;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    if (ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_error = file.errorString();
        file.cancelWriting();
        return false;
    }
    QString content = m_lines.join(m_lineEnd);
    // A new file always gets a final line end; an existing one keeps whether it had one.
    if (m_endsWithNewline || !m_existed)
        content += m_lineEnd;
    const QByteArray bytes = encodeText(content, m_encoding);
    // flush() first: its failure keeps the system's reason, which commit() would lose.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        m_error = writeFailure(file, errno);
        return false;
    }
    if (!file.commit()) {
        m_error = file.errorString();
        return false;
    }
    // After the first successful write the file counts as existing.
    m_existed = true;
    return true;
}

} // namespace quire
