#pragma once

// The settings file as the mail paths and the setup dialog use it, with the SMTP password
// kept in the system's credential store.

#include "MailSettings.h"

#include <QString>

namespace quire {

class CredentialStore;

// "qln.ini" in the working folder.
QString settingsFilePath();

// The four keys of section SMTP, each with the empty text as default.
struct SmtpSettings
{
    QString mailServer;
    QString user;
    QString pass; // the password kept in the file itself, where the store could not take it
    QString from;
};
SmtpSettings readSmtpSettings();
// The same; false with *problem naming the file when it exists but cannot be read or decoded.
bool readSmtpSettings(SmtpSettings *settings, QString *problem);

// The credential store's entry for the password of user on server.
QString credentialKey(const QString &server, const QString &user);

// LoadIniSettings and writeIni over a given credential store (the plain ones use the system's).
QString LoadIniSettings(MailSetupView &dialog, CredentialStore &store);
bool writeIni(QString &servername, QString &UserName, QString &Password, QString &sender,
              QString &mailclient, IniWriteNotes *notes, CredentialStore &store,
              const QString *loadedPassword = nullptr);

} // namespace quire
