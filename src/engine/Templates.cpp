#include "Templates.h"

#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <array>

namespace quire {

namespace {

// Windows-1252 characters 0x80 to 0x9F; the rest of the code page is Latin-1. Unassigned
// positions keep their Latin-1 control character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeTemplate(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        text.append(b >= 0x80 && b <= 0x9F ? QChar(kCp1252High[b - 0x80]) : QChar(b));
    }
    return text;
}

// Finds `name` in `folder` without regard to letter case; the name as given when none matches.
QString entryIgnoringCase(const QString &folder, const QString &name)
{
    const QString exact = folder + u'/' + name;
    if (QFileInfo::exists(exact))
        return exact;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden
                                                       | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return folder + u'/' + entry;
    }
    return exact;
}

} // namespace

TemplateText parseTemplate(const QByteArray &bytes)
{
    const QString text = decodeTemplate(bytes);
    TemplateText result;
    const QString subjectTag = QStringLiteral("SUBJECT:");
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QString line = text.mid(start, end - start);
        if (end < text.size()) {
            // CR LF is one line end; CR alone and LF alone are each one.
            end += (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1;
        }
        start = end;

        if (line.size() >= 8 && line.left(8).compare(subjectTag, Qt::CaseInsensitive) == 0) {
            result.hasSubject = true;
            result.subject = line.mid(8);
        } else {
            result.body += line + QStringLiteral("\r\n");
        }
    }
    return result;
}

bool readTemplate(const QString &path, TemplateText &out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("The template %1 cannot be read: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("The template %1 cannot be read: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    out = parseTemplate(bytes);
    return true;
}

QString templateFolder()
{
    return entryIgnoringCase(workingFolder(), QStringLiteral("Templates"));
}

QString templatePath(const QString &fileName)
{
    return entryIgnoringCase(templateFolder(), fileName);
}

void applyTemplate(MainWindow &window, const TemplateText &text)
{
    window.setText(Control::emailbody, text.body);
    if (text.hasSubject)
        window.setText(Control::EmailText, text.subject);
}

TemplateStep loadDefaultTemplate(MainWindow &window)
{
    const QString path = templatePath(QStringLiteral("Default.txt"));
    if (!QFileInfo::exists(templateFolder()) || !QFileInfo::exists(path)) {
        window.messageBox(missingTemplatesMessage(), MsgStyle::OkOnly, missingTemplatesTitle());
        return TemplateStep::Missing;
    }
    TemplateText text;
    QString error;
    if (!readTemplate(path, text, &error)) {
        window.messageBox(error, MsgStyle::Exclamation);
        return TemplateStep::Unreadable;
    }
    applyTemplate(window, text);
    return TemplateStep::Loaded;
}

QString missingTemplatesMessage()
{
    const QString expected
        = QDir::toNativeSeparators(workingFolder() + QStringLiteral("/Templates/Default.txt"));
    return QStringLiteral("You are missing Templates directory or Default.txt File.") + CR
        + QStringLiteral("Please check to see if you have the following path and file:") + CR
        + QStringLiteral("*** ") + expected + QStringLiteral(" ***") + CR
        + QStringLiteral("Without these files, no templates can be selected.");
}

QString missingTemplatesTitle()
{
#ifdef Q_OS_WIN
    const QString platform = QStringLiteral("Windows");
#else
    const QString platform = QStringLiteral("Linux");
#endif
    return QStringLiteral("Warning - Quireline Version %1.%2%3 For %4")
        .arg(QUIRELINE_VERSION_MAJOR)
        .arg(QUIRELINE_VERSION_MINOR)
        .arg(QUIRELINE_VERSION_PATCH)
        .arg(platform);
}

} // namespace quire
