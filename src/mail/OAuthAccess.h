#pragma once

// Access tokens for the SMTP login with OAuth2: obtained from the refresh token before the
// first message and again when the one held expires within a minute. Access tokens are kept
// in memory only; a refresh token the provider rotates is kept where the old one was.

#include "DeliveryOutcome.h"
#include "OAuthSettings.h"

#include <QString>

#include <chrono>

namespace quire {

class CredentialStore;

class OAuthAccess
{
public:
    explicit OAuthAccess(CredentialStore &store) : m_store(store) {}

    struct Token
    {
        QString accessToken;  // empty on failure
        QString error;        // why there is none
        // Only a new sign-in helps: the provider no longer accepts the refresh token
        // (invalid_grant), or there is none.
        bool signInAgain = false;
        QString rotatedRefreshToken; // a new refresh token the provider sent in place of the old one
        QString email;        // the account the ID token of a new grant names (empty: none came)
    };

    // False: a rotated refresh token is only handed back in Token, not kept (the caller keeps
    // a sign-in that is not saved yet).
    void setKeepRotated(bool keep) { m_keepRotated = keep; }

    // An access token for user, valid for at least another minute.
    Token accessToken(const QString &user, const OAuthSettings &settings);
    // Forgets the token held (the server refused it).
    void forget() { m_token.clear(); }
    // How many times a token was asked of the provider.
    int refreshes() const { return m_refreshes; }

private:
    CredentialStore &m_store;
    QString m_token;
    QString m_tokenFor; // the user and provider it was granted for
    std::chrono::steady_clock::time_point m_expires;
    int m_refreshes = 0;
    bool m_keepRotated = true;
};

// The text that asks the user to sign in again, with the provider's words.
QString signInAgainText(const QString &user, const QString &providerWords);

// What a message that could have no access token comes to: deferred, and the run's mail
// stops here, with this one message (not tried either).
void stopWithoutAccessToken(SendOutcome &outcome, const OAuthAccess::Token &token);

} // namespace quire
