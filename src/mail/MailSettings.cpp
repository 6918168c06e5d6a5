/*
 * Reads and writes the mail settings file: the mail path code in section MailClient, and the SMTP
 * server, user, password and sender in section SMTP. Each function opens its own ProfileFile at
 * settingsFilePath(), and most check readError() before using it, so an unreadable file gives an
 * empty code or a problem text rather than defaults. LoadIniSettings fills a MailSetupView from
 * the file and takes the password from the CredentialStore when the file keeps none. writeIni goes
 * the other way: it keeps the password in the store when it can and in the file only when the
 * store fails. It also removes store entries that a changed server, user or client leaves behind.
 * Store entries are filed under credentialKey(server, user).
 */
#include "MailSettings.h"

#include "CredentialStore.h"
#include "MainWindow.h"
#include "PrintableText.h"
#include "ProfileFile.h"
#include "RegularFile.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace quire {

namespace {

// Section and key names, passed to ProfileFile as (section, key).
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
    // A password such as "  pw" has a blank end, so it is written as "\"  pw\"".
    const bool blankEnds = !value.isEmpty()
        && (value.front() == u' ' || value.front() == u'\t' || value.back() == u' ' || value.back() == u'\t');
    // The value "\"pw\"" counts as quoted and is wrapped again, giving "\"\"pw\"\"", so a reader
    // that strips one enclosing pair gets "\"pw\"" back; a one-character value is never counted as
    // quoted.
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'')
                        && value.back() == value.front();
    return blankEnds || quoted ? u'"' + value + u'"' : value;
}

SmtpSettings smtpSettingsOf(const ProfileFile &file)
{
    // The fields are given in the order mailServer, user, pass, from. Missing keys give the empty
    // text.
    return {file.value(kSmtp, kMailServer, QString()), file.value(kSmtp, kUser, QString()),
            file.value(kSmtp, kPass, QString()), file.value(kSmtp, kFrom, QString())};
}

QString unreadableMessage(const ProfileFile &file)
{
    return QStringLiteral("The mail settings file %1 cannot be read: %2. No mail is sent until "
                          "it can be read.")
        .arg(printableText(QDir::toNativeSeparators(file.path())), file.readError());
}

} // namespace

QString settingsFilePath()
{
    return settingsPath();
}

SmtpSettings readSmtpSettings()
{
    // Unlike the overload below, this one does not look at readError().
    return smtpSettingsOf(ProfileFile(settingsFilePath()));
}

bool readSmtpSettings(SmtpSettings *settings, QString *problem)
{
    const ProfileFile file(settingsFilePath());
    // On failure, *settings is left as it was and only *problem is set, so problem must not be
    // null.
    if (!file.readError().isEmpty()) {
        *problem = unreadableMessage(file);
        return false;
    }
    *settings = smtpSettingsOf(file);
    return true;
}

QString credentialKey(const QString &server, const QString &user)
{
    // With user "u1" and server "s1" this gives "smtp:u1@s1". Empty server and user give "smtp:@",
    // which is still a key writeIni may use.
    return QStringLiteral("smtp:%1@%2").arg(user, server);
}

QString readIni()
{
    // Passes no notes, so the problem and warning texts are dropped and only the code comes back.
    return readIni(static_cast<IniNotes *>(nullptr));
}

QString readIni(IniNotes *notes)
{
    const ProfileFile file(settingsFilePath());
    // An unreadable file gives the empty code, which means no mail path. The warning check below
    // is never reached.
    if (!file.readError().isEmpty()) {
        if (notes)
            notes->problem = unreadableMessage(file);
        return QString();
    }
    // The warning needs both a non-empty pass key and a file that othersCanRead reports as
    // readable by others.
    if (notes && !file.value(kSmtp, kPass, QString()).isEmpty() && othersCanRead(file.path()))
        notes->warning = QStringLiteral("The mail settings file %1 keeps the SMTP password and "
                                        "others can read it. Make it readable by its owner only: "
                                        "chmod 600 %1")
                             .arg(printableText(QDir::toNativeSeparators(file.path())));
    // "OL" is the default only when the key is missing; a key present with an empty value gives
    // the empty text.
    return file.value(kMailClient, kMail, QStringLiteral("OL"));
}

QString readIni(MainWindow &window)
{
    IniNotes notes;
    const QString code = readIni(&notes);
    // readIni returns before the warning when there is a problem, so at most one of the two boxes
    // appears.
    for (const QString &note : {notes.problem, notes.warning}) {
        if (!note.isEmpty())
            window.messageBox(note, MsgStyle::Exclamation);
    }
    return code;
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
    // An empty code selects no option and fills no box.
    if (code.isEmpty())
        return code;
    // A code that is none of the listed ones, such as "XY", is returned with the dialog left
    // untouched.
    if (code == u"OL") {
        dialog.selectOption(MailOption::Outlook);
    } else if (code == u"OE") {
        dialog.selectOption(MailOption::Express);
    } else if (code == u"SMTP" || code == u"Graph" || code == u"Gmail") {
        const SmtpSettings settings = smtpSettingsOf(file);
        // The password is shown from wherever it is kept: the file, else the store.
        QString password = settings.pass;
        // The store is asked only when the file keeps no password. Any status other than Ok leaves
        // the password box empty.
        if (password.isEmpty()) {
            const auto stored = store.read(credentialKey(settings.mailServer, settings.user));
            if (stored.status == CredentialStore::Status::Ok)
                password = stored.secret;
        }
        dialog.setBoxText(MailBox::txtmailserver, settings.mailServer);
        dialog.setBoxText(MailBox::txtmailuser, settings.user);
        dialog.setBoxText(MailBox::txtmailpassword, password);
        dialog.setBoxText(MailBox::txtmailfrom, settings.from);
        // The option is selected after the boxes are filled, so the effect of the click sees the
        // loaded values. "Graph" and "Gmail" share the SMTP boxes.
        dialog.selectOption(code == u"Graph"   ? MailOption::Graph
                            : code == u"Gmail" ? MailOption::Gmail
                                               : MailOption::Smtp);
    }
    return code;
}

bool writeIni(QString &servername, QString &UserName, QString &Password, QString &sender,
              QString &mailclient, IniWriteNotes *notes, const QString *loadedPassword)
{
    KeychainCredentialStore store;
    return writeIni(servername, UserName, Password, sender, mailclient, notes, store, loadedPassword);
}

bool writeIni(QString &servername, QString &UserName, QString &Password, QString &sender,
              QString &mailclient, IniWriteNotes *notes, CredentialStore &store,
              const QString *loadedPassword)
{
    // The notes are reset first, so any false return leaves passwordKeptInFile false.
    if (notes)
        *notes = IniWriteNotes();
    const bool smtp = mailclient == u"SMTP" || mailclient == u"Graph" || mailclient == u"Gmail";
    // An unknown code returns before the file or the store is touched.
    if (!smtp && mailclient != u"OL" && mailclient != u"OE")
        return false;

    ProfileFile file(settingsFilePath());
    if (!file.readError().isEmpty())
        return false; // a file that cannot be read is never written over
    const SmtpSettings before = smtpSettingsOf(file);
    // oldKey comes from the server and user the file kept before this write.
    const QString oldKey = credentialKey(before.mailServer, before.user);
    // Whether the store may hold a password under oldKey: the one shown that the file did not
    // keep came from there; not knowing what was shown, it may.
    const bool hadServerOrUser = !before.mailServer.isEmpty() || !before.user.isEmpty();
    // With loadedPassword, the store is counted as holding a password only when the file kept none
    // and the dialog showed one; for example, file pass "" and shown "x" give true, while file
    // pass "p" gives false. Without loadedPassword, any saved server or user counts.
    const bool storeHeld = loadedPassword ? before.pass.isEmpty() && !loadedPassword->isEmpty()
                                          : hadServerOrUser;

    QString server, user, pass, from;
    bool passwordInFile = false;
    if (smtp) {
        server = servername;
        user = UserName;
        from = sender;
        const QString newKey = credentialKey(servername, UserName);
        // The key is unchanged and the password equals the one shown from the store, so no store
        // call is needed.
        const bool keptAlready = loadedPassword && storeHeld && newKey == oldKey
                                 && Password == *loadedPassword;
        if (keptAlready) {
            // Nothing to keep or change: the store is left alone (and asks nobody anything).
        } else if (!Password.isEmpty()) {
            // When the store refuses, the password goes into the file through protectedValue, and
            // save is told so below.
            if (store.write(newKey, Password) != CredentialStore::Status::Ok) {
                pass = protectedValue(Password); // no store: the file keeps it, for its owner only
                passwordInFile = true;
            }
        } else if (!loadedPassword || (storeHeld && newKey == oldKey)) {
            store.remove(newKey); // an emptied password box clears the stored one
        }
        // This runs even when the write to newKey failed: a moved server or user always drops the
        // old entry when the store may hold one.
        if (oldKey != newKey && hadServerOrUser && storeHeld)
            store.remove(oldKey);
    } else if (hadServerOrUser && storeHeld) {
        store.remove(oldKey); // the SMTP settings are emptied, its password goes with them
    }

    // The && chain stops at the first setValue that fails. Store changes made above are not undone
    // when the file write fails.
    const bool set = file.setValue(kMailClient, kMail, mailclient)
                     && file.setValue(kSmtp, kMailServer, server) && file.setValue(kSmtp, kUser, user)
                     && file.setValue(kSmtp, kPass, pass) && file.setValue(kSmtp, kFrom, from);
    // passwordInFile is passed to save; per IniWriteNotes, a file keeping the password is made
    // readable by its owner only.
    if (!set || !file.save(passwordInFile))
        return false;
    if (notes)
        notes->passwordKeptInFile = passwordInFile;
    return true;
}

} // namespace quire
