#pragma once

// The recipients file: a CSV file (RFC 4180, UTF-8 with or without a byte-order mark) whose
// first line names its columns. Column "key" holds a recipient's key, matched to the tags'
// keys with letter case ignored as file names are; column "password" the password that
// recipient's PDF is locked with. Other columns are passed over. The passwords are kept in
// memory only: never logged, shown, journaled or written anywhere but into the lock of the
// recipient's own file.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace quire {

// Section [Protect] of qln.ini: Encrypt=1 locks every recipient's PDF with its password;
// RecipientsFile names the recipients file (a relative name is taken in the working folder;
// absent or empty: recipients.csv there).
struct ProtectSettings
{
    bool encrypt = false;
    QString recipientsFile;
};
ProtectSettings readProtectSettings();
// Keeps Encrypt in qln.ini; the reason when the file could not be written.
QString keepEncryptSetting(bool on);

// The recipients file a run reads: `given` (the command line's, as it stands) when not empty,
// else the settings' RecipientsFile, else recipients.csv in the working folder.
QString recipientsFilePath(const QString &given = QString());

// The most a recipients file may hold.
inline constexpr qint64 kRecipientsFileLimit = 64 * 1024 * 1024;

class RecipientPasswords
{
public:
    // Reads the recipients file at `path`. False, with `problem` naming the file, when it is
    // missing, cannot be read, is not CSV as RFC 4180 writes it, lacks column key or password,
    // or gives one key two different passwords. `warning` (may be null) is set when others
    // than its owner can read it.
    bool read(const QString &path, QString *problem, QString *warning = nullptr);
    // The same over the file's bytes, as read from `path`.
    bool readBytes(const QByteArray &bytes, const QString &path, QString *problem);

    // The password (UTF-8) for `key`; nullopt when the file gives it none or an empty one.
    std::optional<QByteArray> passwordFor(const QString &key) const;

    const QString &path() const { return m_path; }
    // "No password for x in recipients.csv; the file was not written." (the file's own name)
    QString missingMessage(const QString &key) const;

private:
    QString m_path;
    QHash<QString, QByteArray> m_passwords; // compared key -> password
};

} // namespace quire
