// Reads fuzzed bytes as the settings file, looks up the keys the program uses, sets two as the
// mail setup does, writes the file back and reads it again: what was read or set must read
// back the same, in the encoding it was read with.

#include "ProfileFile.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

const QString kSmtp = QStringLiteral("SMTP");
const QString kMailClient = QStringLiteral("MailClient");
const QStringList kKeys = {QStringLiteral("MailServer"), QStringLiteral("user"),
                           QStringLiteral("pass"), QStringLiteral("from")};

QStringList valuesOf(const quire::ProfileFile &file)
{
    QStringList values{file.value(kMailClient, QStringLiteral("Mail"), QStringLiteral("<none>"))};
    for (const QString &key : kKeys)
        values << file.value(kSmtp, key, QStringLiteral("<none>"));
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qln.ini"));
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    quire::ProfileFile file(path, bytes);
    if (!file.readError().isEmpty())
        return 0;
    file.setValue(kMailClient, QStringLiteral("Mail"), QStringLiteral("SMTP"));
    file.setValue(kSmtp, QStringLiteral("pass"), QStringLiteral("p\u00e4ss \"q\""));
    if (!file.save())
        return 0;
    const quire::ProfileFile again(path);
    // Text Windows-1252 cannot hold is written as UTF-8; otherwise the encoding stays.
    if (!again.readError().isEmpty() || valuesOf(again) != valuesOf(file)
        || (again.encoding() != file.encoding() && again.encoding() != quire::TextEncoding::Utf8)
        || again.lineEnd() != file.lineEnd())
        __builtin_trap();
    return 0;
}
