#pragma once

// The connection test of the SMTP settings: connect, encrypt (STARTTLS or implicit TLS on
// port 465), log in (password or OAuth2 token) and quit, sending no message. Every server
// answer is kept for the user to see; the program's own commands are kept by their verb only,
// so no credential ever appears in the transcript.

#include "SmtpTransport.h"

#include <QString>
#include <QStringList>

namespace quire {

struct SmtpCheckRequest
{
    QString server;       // the MailServer setting
    QString user;         // empty: no login
    QString password;     // password login
    QString bearer;       // non-empty: SASL XOAUTH2 with this access token instead of the password
};

struct SmtpCheckResult
{
    bool ok = false;
    QStringList transcript; // "S: 220 ...", "C: EHLO", "C: AUTH XOAUTH2 (credentials not shown)", notes
    QString failure;        // the cause, with the server's last answer
};

// A password login refused with enhanced status 5.7.30 or 5.7.139: the provider has switched
// password logins off for the account (its tenant), so only a sign-in works.
bool refusesPasswordLogin(const QString &reply);
// The sentence that tells the user so.
QString switchToSignInText();

SmtpCheckResult checkSmtpServer(const SmtpCheckRequest &request,
                                const SmtpTimeouts &timeouts = SmtpTimeouts());

} // namespace quire
