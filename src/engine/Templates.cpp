/*
 * Reads mail templates from a Templates folder in the working folder, finding folder and file
 * names without regard to letter case. Each template is split into a subject line and a body for
 * the window's boxes. readTemplate turns away a file that readRegularFile does not return as Ok
 * within kTemplateLimit, or that does not decode as text. loadDefaultTemplate goes through
 * readDefaultTemplate, which tells a missing template apart from an unreadable one, and each gets
 * its own message box.
 */
#include "Templates.h"

#include "PrintableText.h"
#include "RegularFile.h"
#include "TextEncoding.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quire {

namespace {

// Finds `name` in `folder` without regard to letter case; the name as given when none matches.
QString entryIgnoringCase(const QString &folder, const QString &name)
{
    const QString exact = folder + u'/' + name;
    // The exact name is tried first, so the folder is listed only when it is missing.
    if (QFileInfo::exists(exact))
        return exact;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden
                                                       | QDir::System | QDir::NoDotAndDotDot);
    // The first listed entry that matches is taken, e.g. "templates" for "Templates".
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return folder + u'/' + entry;
    }
    // With no match the exact path comes back, so a caller's existence check still fails on it.
    return exact;
}

} // namespace

TemplateText parseTemplate(const QByteArray &bytes)
{
    // Text that cannot be decoded parses as empty here; readTemplate checks the decoding before
    // calling.
    const QString text = decodeText(bytes).value_or(DecodedText()).text;
    TemplateText result;
    const QString subjectTag = QStringLiteral("SUBJECT:");
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QString line = text.mid(start, end - start);
        // Skips the line end, e.g. "a\r\rb" gives "a", an empty line, then "b"; a final line end
        // adds no empty line, since the loop stops at the text's end.
        if (end < text.size()) {
            // CR LF is one line end; CR alone and LF alone are each one.
            end += (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1;
        }
        start = end;

        // The prefix is matched ignoring case: "subject: Hi" gives the subject " Hi" with its
        // blank kept. A later subject line replaces an earlier one, and none of them enters the
        // body.
        if (line.size() >= 8 && line.left(8).compare(subjectTag, Qt::CaseInsensitive) == 0) {
            result.hasSubject = true;
            result.subject = line.mid(8);
        } else {
            // Every body line, the last one included, ends in CR LF, whatever the file used.
            result.body += line + QStringLiteral("\r\n");
        }
    }
    return result;
}

bool readTemplate(const QString &path, TemplateText &out, QString *error)
{
    QByteArray bytes;
    QString why;
    if (readRegularFile(path, &bytes, &why, kTemplateLimit) == FileRead::Ok) {
        if (decodeText(bytes)) {
            out = parseTemplate(bytes);
            return true;
        }
        why = QStringLiteral("it is not a text file in a known encoding");
    }
    if (error)
        *error = QStringLiteral("The template %1 cannot be read: %2")
                     .arg(printableText(QDir::toNativeSeparators(path)), why);
    return false;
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
    // The body is always replaced, even with an empty one; the user's subject stays unless the
    // template has a subject line.
    if (text.hasSubject)
        window.setText(Control::EmailText, text.subject);
}

TemplateStep readDefaultTemplate(TemplateText &text, QString *note)
{
    const QString path = templatePath(QStringLiteral("Default.txt"));
    // templatePath gives back the exact name when nothing matches, so these checks find a missing
    // folder or file.
    if (!QFileInfo::exists(templateFolder()) || !QFileInfo::exists(path)) {
        if (note)
            *note = missingTemplatesMessage();
        return TemplateStep::Missing;
    }
    QString error;
    if (!readTemplate(path, text, &error)) {
        if (note)
            *note = error;
        return TemplateStep::Unreadable;
    }
    return TemplateStep::Loaded;
}

TemplateStep loadDefaultTemplate(MainWindow &window)
{
    TemplateText text;
    QString note;
    const TemplateStep step = readDefaultTemplate(text, &note);
    // Only Loaded changes the window's boxes; a missing template gets a plain OK box under the
    // warning title.
    if (step == TemplateStep::Missing)
        window.messageBox(note, MsgStyle::OkOnly, missingTemplatesTitle());
    else if (step == TemplateStep::Unreadable)
        window.messageBox(note, MsgStyle::Exclamation);
    else
        applyTemplate(window, text);
    return step;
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
