#pragma once

// The mail settings file "qln.ini" in the working folder: section MailClient (key Mail, the
// mail path code) and section SMTP (MailServer, user, pass, from).

#include <QString>

namespace quire {

// The mail path code: key Mail of section MailClient; "OL" when the file, section or key is
// missing, the empty text when the key is present with an empty value. A file that exists but
// cannot be read or decoded gives the empty text too (no mail path: nothing is mailed).
QString readIni();

// What reading the settings file has to tell beyond the code, each text naming the file:
// `problem` when it exists but cannot be read or decoded; `warning` when it keeps a password
// that others than its owner can read.
struct IniNotes
{
    QString problem;
    QString warning;
};
QString readIni(IniNotes *notes);

class MainWindow;
// readIni for a window's load procedure: the problem and the warning, where there is one,
// are shown as message boxes.
QString readIni(MainWindow &window);

// What the mail setup dialog shows; LoadIniSettings sets it from the file.
enum class MailOption { Outlook, Express, Smtp, Graph, Gmail }; // rb_outlook, rb_express, rb_smtp, rb_graph, rb_gmail
enum class MailBox { txtmailserver, txtmailuser, txtmailpassword, txtmailfrom };

class MailSetupView
{
public:
    virtual ~MailSetupView() = default;
    // Selecting an option has the effect of the user's click on it.
    virtual void selectOption(MailOption option) = 0;
    virtual void setBoxText(MailBox box, const QString &text) = 0;
};

// Reads the settings into the dialog. The result is not used by the dialog.
QString LoadIniSettings(MailSetupView &dialog);

// What writeIni has to tell the dialog beyond true or false.
struct IniWriteNotes
{
    // The credential store could not be reached: the password was kept in the settings file,
    // which was made readable by its owner only.
    bool passwordKeptInFile = false;
};

// Writes the settings chosen in the dialog. False when the code is none of "SMTP", "OL", "OE",
// "Graph", "Gmail" or the file could not be written. "Graph" and "Gmail" keep the SMTP keys as
// "SMTP" does (the user names the account that signs in).
// loadedPassword: the password the dialog showed when it loaded the file. Given, the credential
// store is asked only when there is a password to keep or change there (typed, emptied, moved
// to another server or user, or to be taken out of the file); without it, at every write.
bool writeIni(QString &servername, QString &UserName, QString &Password, QString &sender,
              QString &mailclient, IniWriteNotes *notes = nullptr,
              const QString *loadedPassword = nullptr);

} // namespace quire
