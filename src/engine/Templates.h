#pragma once

#include "MainWindow.h"

#include <QString>

namespace quire {

// A message template: lines ending in CR LF, CR alone or LF alone; a line whose first eight
// characters are "SUBJECT:" (any case) sets the subject (the last one wins), every other line
// goes to the body followed by CR LF. Read as its byte-order mark says (UTF-8, UTF-16), else
// as UTF-8, or as Windows-1252 when it is not valid UTF-8 (see TextEncoding.h).
struct TemplateText
{
    bool hasSubject = false;
    QString subject;
    QString body;
};

// Reads a template file. False with *error naming the file when it cannot be read, is not a
// regular file (a FIFO is refused at once) or cannot be decoded.
bool readTemplate(const QString &path, TemplateText &out, QString *error = nullptr);
TemplateText parseTemplate(const QByteArray &bytes);

// The template folder "C:\quireline\Templates" and, in it, "Default.txt". On a file system that
// tells letter case apart an existing entry of another spelling is found; when none exists the
// working folder's spelling is returned.
QString templateFolder();
QString templatePath(const QString &fileName);

// Puts a read template into the boxes as a template choice does: the body box emptied and
// filled, the subject box overwritten when the template has a subject line (callers set the
// placeholder first).
void applyTemplate(MainWindow &window, const TemplateText &text);

// The template step of the load procedure without the template list: Default.txt fills subject
// and body. Missing: the folder or Default.txt is missing, the warning has been shown and the
// caller hides the list. Unreadable: a message naming the file has been shown; subject and
// body are left as they were.
enum class TemplateStep { Loaded, Missing, Unreadable };
TemplateStep loadDefaultTemplate(MainWindow &window);
// The same step without a window: `text` read from Default.txt; for Missing and Unreadable,
// `note` is the message the windows show (missingTemplatesMessage, or the reading's error).
TemplateStep readDefaultTemplate(TemplateText &text, QString *note);

// The warning for a missing template folder or Default.txt, and its title.
QString missingTemplatesMessage();
QString missingTemplatesTitle();

} // namespace quire
