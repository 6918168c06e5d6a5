#pragma once

// Encryption, certificate checks and login of an SMTP handle, one rule for sending and for the
// connection test: with a user name, credentials go over an encrypted connection only (TLS
// required); without one, encryption is still tried. Certificates are verified against the
// system's store and against SSL_CERT_FILE / SSL_CERT_DIR when they are set. With an access
// token the login is SASL XOAUTH2 and no password is offered; otherwise the password is.

#include <QString>

#include <curl/curl.h>

namespace quire {

void setSmtpLoginOptions(CURL *handle, const QString &user, const QString &password,
                         const QString &bearer);

} // namespace quire
