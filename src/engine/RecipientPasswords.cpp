/*
 * Reads the [Protect] settings and the recipients CSV, and maps each recipient key to the password
 * its file is locked with. read fetches the file's bytes through readRegularFile within
 * kRecipientsFileLimit, warns when others can read the file, and hands the bytes to readBytes.
 * readBytes parses the CSV, finds the key and password columns from the first line, and fills
 * m_passwords keyed by comparedName of the trimmed key. passwordFor folds the key it is asked for
 * in the same way, so a tag's key matches whatever its letter case or Unicode form. Each failure
 * clears the map, so a failed read leaves no passwords behind.
 */
#include "RecipientPasswords.h"

#include "Blanks.h"
#include "CsvReading.h"
#include "PrintableText.h"
#include "ProfileFile.h"
#include "RecipientBurstNames.h"
#include "RegularFile.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFileInfo>

namespace quire {

namespace {

const QString kProtect = QStringLiteral("Protect");
const QString kEncrypt = QStringLiteral("Encrypt");
const QString kRecipientsFile = QStringLiteral("RecipientsFile");

QString shownPath(const QString &path)
{
    return printableText(QDir::toNativeSeparators(path));
}

// Why the recipients file at `path` cannot serve the run.
QString recipientsFileProblem(const QString &path, const QString &why)
{
    return QStringLiteral("The recipients file %1 %2. No recipient's file is written without its password.")
        .arg(shownPath(path), why);
}

// The column whose name in the first line is `name` (blanks around it and letter case
// ignored); -1 when there is none, -2 when there are two.
qsizetype columnOf(const QStringList &header, const QString &name)
{
    // -1 stands for no match so far; a second match returns -2 at once, without looking at later
    // columns.
    qsizetype found = -1;
    for (qsizetype i = 0; i < header.size(); ++i) {
        // Blanks around the heading are dropped and letter case is ignored, so " Key " and
        // "PASSWORD" both count.
        if (trimBlanks(header[i]).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found >= 0)
            return -2;
        found = i;
    }
    return found;
}

} // namespace

ProtectSettings readProtectSettings()
{
    const ProfileFile ini(settingsPath());
    ProtectSettings settings;
    // Only the text "1", once blanks are trimmed, turns locking on; "true", "yes" or an absent
    // value leave it off.
    settings.encrypt = ini.value(kProtect, kEncrypt, QString()).trimmed() == QLatin1String("1");
    settings.recipientsFile = ini.value(kProtect, kRecipientsFile, QString());
    return settings;
}

QString keepEncryptSetting(bool on)
{
    ProfileFile ini(settingsPath());
    ini.setValue(kProtect, kEncrypt, on ? QStringLiteral("1") : QStringLiteral("0"));
    // An empty string means the file was saved.
    return ini.save() ? QString() : ini.errorString();
}

QString recipientsFilePath(const QString &given)
{
    if (!given.isEmpty())
        return given;
    const QString named = readProtectSettings().recipientsFile;
    if (named.isEmpty())
        return workingFile(QStringLiteral("recipients.csv"));
    return QDir(workingFolder()).filePath(named); // an absolute name stays as it is
}

bool RecipientPasswords::read(const QString &path, QString *problem, QString *warning)
{
    // m_path is set before anything can fail, so missingMessage and the problem text name this
    // file even after a failed read; clearing the map keeps an earlier read's passwords from
    // surviving.
    m_path = path;
    m_passwords.clear();
    const auto fail = [&](const QString &why) {
        m_passwords.clear();
        if (problem)
            *problem = recipientsFileProblem(path, why);
        return false;
    };

    QByteArray bytes;
    QString reason;
    switch (readRegularFile(path, &bytes, &reason, kRecipientsFileLimit)) {
    case FileRead::Ok:
        break;
    case FileRead::Missing:
        return fail(QStringLiteral("is not there"));
    case FileRead::Failed:
        return fail(QStringLiteral("cannot be read: %1").arg(reason));
    }
    if (warning) {
        // The warning is cleared first, so a string the caller reuses never keeps an earlier
        // file's warning.
        warning->clear();
        if (othersCanRead(path))
            *warning = QStringLiteral("The recipients file %1 keeps passwords and others can read "
                                      "it. Make it readable by its owner only: chmod 600 %1")
                           .arg(shownPath(path));
    }
    return readBytes(bytes, path, problem);
}

bool RecipientPasswords::readBytes(const QByteArray &bytes, const QString &path, QString *problem)
{
    m_path = path;
    m_passwords.clear();
    const auto fail = [&](const QString &why) {
        m_passwords.clear();
        if (problem)
            *problem = recipientsFileProblem(path, why);
        return false;
    };
    QString reason;
    QList<CsvRecord> records;
    if (!readCsv(bytes, &records, &reason))
        return fail(QStringLiteral("is not a CSV file as expected (%1)").arg(reason));
    if (records.isEmpty())
        return fail(QStringLiteral("is empty: its first line names the columns key and password"));
    const QStringList &header = records.first().fields;
    const qsizetype keyColumn = columnOf(header, QStringLiteral("key"));
    const qsizetype passwordColumn = columnOf(header, QStringLiteral("password"));
    // The key column is checked before the password column, so a file lacking both reports "key".
    // With a first line "Name,Key,key", columnOf returns -2 and the file fails with two columns
    // "key".
    for (const auto &[column, name] : {std::pair {keyColumn, "key"}, std::pair {passwordColumn, "password"}}) {
        if (column == -1)
            return fail(QStringLiteral("has no column \"%1\" in its first line").arg(QLatin1String(name)));
        if (column == -2)
            return fail(QStringLiteral("has two columns \"%1\" in its first line").arg(QLatin1String(name)));
    }

    QHash<QString, qsizetype> lineOf; // compared key -> the line that gave its password
    // Row 0 is the heading line, so recipients start at 1.
    for (qsizetype r = 1; r < records.size(); ++r) {
        const CsvRecord &record = records[r];
        const QString key = trimBlanks(record.fields[keyColumn]);
        // The password is kept exactly as written, blanks included; only the key is trimmed.
        const QString &password = record.fields[passwordColumn];
        if (key.isEmpty() || password.isEmpty())
            continue; // no recipient, or none of its password: its file is not written
        // A NUL anywhere in a password fails the whole file and names the record's line.
        if (password.contains(QChar(0)))
            return fail(QStringLiteral("holds a NUL character in the password on line %1").arg(record.line));
        const QString compared = comparedName(key);
        const QByteArray utf8 = password.toUtf8();
        if (const auto given = m_passwords.constFind(compared); given != m_passwords.cend()) {
            if (*given != utf8)
                return fail(QStringLiteral("gives %1 two different passwords (lines %2 and %3)")
                                .arg(printableText(key))
                                .arg(lineOf.value(compared))
                                .arg(record.line));
            continue;
        }
        m_passwords.insert(compared, utf8);
        // Only the first line that gave a key its password is kept, so a later conflict names that
        // line.
        lineOf.insert(compared, record.line);
    }
    return true;
}

std::optional<QByteArray> RecipientPasswords::passwordFor(const QString &key) const
{
    const auto found = m_passwords.constFind(comparedName(trimBlanks(key)));
    if (found == m_passwords.cend())
        return std::nullopt;
    return *found;
}

QString RecipientPasswords::missingMessage(const QString &key) const
{
    // Only the file's own name is shown, not its folder.
    return QStringLiteral("No password for %1 in %2; the file was not written.")
        .arg(printableText(key), QFileInfo(m_path).fileName());
}

} // namespace quire
