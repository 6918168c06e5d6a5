#pragma once

// The mail commands of quireline-burst that send no report: --sign-in (OAuth2 for the SMTP
// login, without the windows) and --check-mail (the connection test of the settings file).
// Both return the program's exit status: 0 done, 1 refused or failed, 2 cannot start.

#include <QTextStream>

#include <chrono>

namespace quire {

class CredentialStore;

// microsoft and custom: the device authorization grant (address and code printed, the token
// endpoint polled). google: the authorization address printed, the answer awaited on a
// loopback port for at most browserWait. The refresh token is kept in store (else the file).
int signInCommand(QTextStream &out, CredentialStore &store,
                  std::chrono::milliseconds browserWait = std::chrono::minutes(10));

int checkMailCommand(QTextStream &out, CredentialStore &store);

} // namespace quire
