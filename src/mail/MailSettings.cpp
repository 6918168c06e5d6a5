#include "MailSettings.h"

#include "CredentialStore.h"
#include "ProfileFile.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

namespace quire {

namespace {

const QString kMailClient = QStringLiteral("MailClient");
const QString kMail = QStringLiteral("Mail");
const QString kSmtp = QStringLiteral("SMTP");
const QString kMailServer = QStringLiteral("MailServer");
const QString kUser = QStringLiteral("user");
const QString kPass = QStringLiteral("pass");
const QString kFrom = QStringLiteral("from");

// A password kept in the file is enclosed in quotes when the reader would otherwise lose
// something of it (blanks at its ends, or a pair of enclosing quotes of its own).
QString protectedValue(const QString &value)
{
    const bool blankEnds = !value.isEmpty()
        && (value.front() == u' ' || value.front() == u'\t' || value.back() == u' ' || value.back() == u'\t');
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
                        && value.back() == value.front();
    return blankEnds || quoted ? u'"' + value + u'"' : value;
}

SmtpSettings smtpSettingsOf(const ProfileFile &file)
{
    return {file.value(kSmtp, kMailServer, QString()), file.value(kSmtp, kUser, QString()),
            file.value(kSmtp, kPass, QString()), file.value(kSmtp, kFrom, QString())};
}

} // namespace

QString settingsFilePath()
{
    return workingPath(QStringLiteral("c:\\quireline\\qln.ini"));
}

SmtpSettings readSmtpSettings()
{
    return smtpSettingsOf(ProfileFile(settingsFilePath()));
}

QString credentialKey(const QString &server, const QString &user)
{
    return QStringLiteral("smtp:%1@%2").arg(user, server);
}

QString readIni()
{
    return ProfileFile(settingsFilePath()).value(kMailClient, kMail, QStringLiteral("OL"));
}

QString LoadIniSettings(MailSetupView &dialog)
{
    KeychainCredentialStore store;
    return LoadIniSettings(dialog, store);
}

QString LoadIniSettings(MailSetupView &dialog, CredentialStore &store)
{
    const ProfileFile file(settingsFilePath());
    const QString code = file.value(kMailClient, kMail, QStringLiteral("OL"));
    if (code.isEmpty())
        return code;
    if (code == u"OL") {
        dialog.selectOption(MailOption::Outlook);
    } else if (code == u"OE") {
        dialog.selectOption(MailOption::Express);
    } else if (code == u"SMTP") {
        const SmtpSettings settings = smtpSettingsOf(file);
        // The password is shown from wherever it is kept: the file, else the store.
        QString password = settings.pass;
        if (password.isEmpty()) {
            const auto stored = store.read(credentialKey(settings.mailServer, settings.user));
            if (stored.status == CredentialStore::Status::Ok)
                password = stored.secret;
        }
        dialog.setBoxText(MailBox::txtmailserver, settings.mailServer);
        dialog.setBoxText(MailBox::txtmailuser, settings.user);
        dialog.setBoxText(MailBox::txtmailpassword, password);
        dialog.setBoxText(MailBox::txtmailfrom, settings.from);
        dialog.selectOption(MailOption::Smtp);
    }
    return code;
}

bool writeIni(QString &servername, QString &UserName, QString &Password, QString &sender,
              QString &mailclient, IniWriteNotes *notes)
{
    KeychainCredentialStore store;
    return writeIni(servername, UserName, Password, sender, mailclient, notes, store);
}

bool writeIni(QString &servername, QString &UserName, QString &Password, QString &sender,
              QString &mailclient, IniWriteNotes *notes, CredentialStore &store)
{
    if (notes)
        *notes = IniWriteNotes();
    const bool smtp = mailclient == u"SMTP";
    if (!smtp && mailclient != u"OL" && mailclient != u"OE")
        return false;

    ProfileFile file(settingsFilePath());
    const SmtpSettings before = smtpSettingsOf(file);
    const QString oldKey = credentialKey(before.mailServer, before.user);

    QString server, user, pass, from;
    bool passwordInFile = false;
    if (smtp) {
        server = servername;
        user = UserName;
        from = sender;
        const QString newKey = credentialKey(servername, UserName);
        if (!Password.isEmpty()) {
            if (store.write(newKey, Password) != CredentialStore::Status::Ok) {
                pass = protectedValue(Password); // no store: the file keeps it, for its owner only
                passwordInFile = true;
            }
        } else {
            store.remove(newKey); // an emptied password box clears the stored one
        }
        if (oldKey != newKey && (!before.mailServer.isEmpty() || !before.user.isEmpty()))
            store.remove(oldKey);
    } else if (!before.mailServer.isEmpty() || !before.user.isEmpty()) {
        store.remove(oldKey); // the SMTP settings are emptied, its password goes with them
    }

    const bool set = file.setValue(kMailClient, kMail, mailclient)
                     && file.setValue(kSmtp, kMailServer, server) && file.setValue(kSmtp, kUser, user)
                     && file.setValue(kSmtp, kPass, pass) && file.setValue(kSmtp, kFrom, from);
    if (!set || !file.save(passwordInFile))
        return false;
    if (notes)
        notes->passwordKeptInFile = passwordInFile;
    return true;
}

} // namespace quire
