#pragma once

// The copy of every message sent kept in a folder of an IMAP server (section [IMAP] of the
// settings file), for servers reached over SMTP that keep none themselves.
//
//   Server=host:port   993 (also when no port is given) is TLS from the first byte; any
//                      other port must offer STARTTLS, which is required.
//   Folder=Sent        the folder the copies go to ("Sent" when absent).
//   user=...           the IMAP login; absent: the SMTP user. The password (or the OAuth2
//                      sign-in) is always the SMTP login's.
//
// The copy is the message's bytes exactly as the SMTP server took them, appended with the
// flag \Seen (libcurl's IMAP upload). The password or token never appears in an error text.

#include "SmtpTransport.h"

#include <QByteArray>
#include <QString>

namespace quire {

struct ImapSettings
{
    QString server; // empty: no copies are kept
    QString folder = QStringLiteral("Sent");
    QString user;   // empty: the SMTP user

    bool keepsCopies() const { return !server.trimmed().isEmpty(); }
};

// Reads section [IMAP] of the settings file.
ImapSettings readImapSettings();

struct ImapLogin
{
    QString user;
    QString password;
    QString bearer; // non-empty: SASL XOAUTH2 with this access token instead of the password
};

struct ImapResult
{
    bool ok = false;
    QString error; // the cause, with the server's last answer where it gave one
    // The server could not be reached, or refused TLS or the login: the next copy would fail
    // the same way.
    bool serverDown = false;
};

// A folder's name as IMAP spells it: modified UTF-7 ("Éléments envoyés" is
// "&AMk-l&AOk-ments envoy&AOk-s").
QByteArray imapFolderName(const QString &folder);

// Appends `message` to the settings' folder, flagged \Seen.
ImapResult appendToImapFolder(const ImapSettings &settings, const ImapLogin &login,
                              const QByteArray &message,
                              const SmtpTimeouts &timeouts = SmtpTimeouts());

// Logs in and asks for the settings' folder (EXAMINE, which changes nothing): the check of
// --check-mail. Fails naming the folder when the server has none of that name.
ImapResult checkImapFolder(const ImapSettings &settings, const ImapLogin &login,
                           const SmtpTimeouts &timeouts = SmtpTimeouts());

} // namespace quire
