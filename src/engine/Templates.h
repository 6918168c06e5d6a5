#pragma once

#include <QString>

namespace quire {

// A message template: lines ending in CR LF, CR alone or LF alone; a line whose first eight
// characters are "SUBJECT:" (any case) sets the subject (the last one wins), every other line
// goes to the body followed by CR LF. Read as UTF-8, or as Windows-1252 when it is not valid
// UTF-8.
struct TemplateText
{
    bool hasSubject = false;
    QString subject;
    QString body;
};

// Reads a template file. False with *error naming the file when it cannot be read.
bool readTemplate(const QString &path, TemplateText &out, QString *error = nullptr);
TemplateText parseTemplate(const QByteArray &bytes);

} // namespace quire
