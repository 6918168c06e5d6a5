// Reads fuzzed bytes as a recipients file (RFC 4180 CSV with columns key and password), and
// writes them as a cell of the delivery report's CSV to read it back with the same reader.

#include "Blanks.h"
#include "CsvReading.h"
#include "DeliveryCsv.h"
#include "RecipientPasswords.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // Records read have the first one's number of fields, on lines that only grow.
    QList<quire::CsvRecord> records;
    QString error;
    if (quire::readCsv(bytes, &records, &error)) {
        for (qsizetype i = 1; i < records.size(); ++i) {
            if (records[i].fields.size() != records[0].fields.size() || records[i].line <= records[i - 1].line)
                __builtin_trap();
        }
    } else if (!error.startsWith(QStringLiteral("line ")) && error != QStringLiteral("the file is not UTF-8 text")) {
        __builtin_trap();
    }

    // Every key given a password finds it, in capitals too (an ASCII key).
    quire::RecipientPasswords passwords;
    QString problem;
    if (passwords.readBytes(bytes, QStringLiteral("recipients.csv"), &problem)) {
        qsizetype keyColumn = -1;
        qsizetype passwordColumn = -1;
        for (qsizetype i = 0; i < records.value(0).fields.size(); ++i) {
            const QString name = quire::trimBlanks(records[0].fields[i]);
            if (name.compare(QStringLiteral("key"), Qt::CaseInsensitive) == 0)
                keyColumn = i;
            else if (name.compare(QStringLiteral("password"), Qt::CaseInsensitive) == 0)
                passwordColumn = i;
        }
        for (qsizetype r = 1; r < records.size() && keyColumn >= 0 && passwordColumn >= 0; ++r) {
            const QString key = records[r].fields[keyColumn];
            if (quire::trimBlanks(key).isEmpty() || records[r].fields[passwordColumn].isEmpty())
                continue;
            if (!passwords.passwordFor(key))
                __builtin_trap();
            bool ascii = true;
            for (const QChar c : key)
                ascii = ascii && c.unicode() < 0x80;
            if (ascii && !passwords.passwordFor(key.toUpper()))
                __builtin_trap();
        }
    } else if (problem.isEmpty()) {
        __builtin_trap();
    }

    // A cell as the delivery report writes it reads back as one field.
    const QString value = QString::fromUtf8(bytes);
    const QString line = quire::csvLine({value, QStringLiteral("x"), value});
    QList<quire::CsvRecord> back;
    if (!quire::readCsv(line.toUtf8(), &back, &error) || back.size() != 1 || back[0].fields.size() != 3
        || back[0].fields[1] != u"x" || back[0].fields[0] != back[0].fields[2])
        __builtin_trap();
    return 0;
}
