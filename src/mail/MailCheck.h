#pragma once

// The connection test of the mail settings, for the mail setup dialog ("Test Connection", with
// the values in the dialog) and for quireline-burst --check-mail (with the settings file).
// SMTP: an access token first where OAuth2 is used, then connect, encrypt, log in and quit,
// sending nothing; then the IMAP login and folder where copies are kept. "Graph"/"Gmail": an
// access token, then a request that sends nothing and names the account (GET /me, GET
// users/me/profile). "OL"/"OE": which sendmail would be used.

#include "ImapCopy.h"
#include "OAuthSettings.h"
#include "SmtpSettings.h"
#include "SmtpTransport.h"

#include <QString>
#include <QStringList>

namespace quire {

class CredentialStore;

struct MailCheckInput
{
    QString mailClient;      // "OL", "OE", "SMTP", "Graph" or "Gmail"
    SmtpSettings smtp;       // pass: the password to use (read from the store where empty)
    SmtpAuth auth = SmtpAuth::Password;
    OAuthSettings oauth;
    // The refresh token to use (the dialog's sign-in, or the kept one read by the caller); it is
    // not kept by the test. Empty: the kept one is read and used.
    QString refreshToken;
    // The IMAP folder for the copies of sent messages; checked after the SMTP login (log in,
    // the folder is there) when a server is set.
    ImapSettings imap;
    // Graph and Gmail: the service's base address; empty: the settings file's (or the default).
    QString serviceBaseUrl;
};

struct MailCheckReport
{
    enum Exit { Works = 0, Fails = 1, CannotStart = 2 };
    Exit exit = CannotStart;
    QStringList lines;       // what was done and answered, step by step; no secret in them
    QString summary;         // one line: works, or the cause
    // The refresh token the provider sent in place of MailCheckInput::refreshToken, for the
    // caller to keep instead of it (empty: unchanged).
    QString rotatedRefreshToken;
};

// The input from the settings file (and the store for the password).
MailCheckInput mailCheckInputFromFile();

MailCheckReport checkMail(const MailCheckInput &input, CredentialStore &store,
                          const SmtpTimeouts &timeouts = SmtpTimeouts());

// The MailServer to use: the setting, or the provider's server where OAuth2 is used with a
// named provider and the setting is empty.
QString effectiveMailServer(const SmtpSettings &smtp, SmtpAuth auth, const OAuthSettings &oauth);

} // namespace quire
