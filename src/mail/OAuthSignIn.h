#pragma once

// Signing in to an OAuth 2.0 provider, with the two grants a desktop program has:
// - BrowserSignIn: the authorization code grant with PKCE (S256) in the system browser, the
//   answer coming back to a LoopbackRedirect on 127.0.0.1; `state` is checked before the code
//   is exchanged.
// - deviceSignIn: the device authorization grant (RFC 8628), for a machine without a browser:
//   the user opens the verification address elsewhere and enters the code shown.
// Either ends with a SignInResult; its tokens are secrets for the caller to keep.

#include "OAuthClient.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace quire {

class LoopbackRedirect;

struct SignInResult
{
    bool ok = false;
    QString refreshToken;
    QString accessToken;
    qint64 expiresIn = 0;  // seconds, for accessToken
    QString email;         // who signed in (the ID token's email), empty when not told
    QString error;         // why it failed, in the provider's words where it gave any
};

class BrowserSignIn : public QObject
{
    Q_OBJECT
public:
    // loginHint (may be empty) is offered to the provider as the account to sign in with.
    BrowserSignIn(const OAuthEndpoints &endpoints, const QString &loginHint,
                  QObject *parent = nullptr);
    ~BrowserSignIn() override;

    // Starts listening for the redirect and returns the address to open in the browser;
    // empty with *error when the endpoints are unusable or no port could be opened.
    QUrl start(QString *error);
    bool finishedAlready() const { return m_finished; }

signals:
    void finished(const quire::SignInResult &result);

private:
    void onRedirect(const FormFields &query);
    void onTokenReply();
    void finish(SignInResult result);

    OAuthEndpoints m_endpoints;
    QString m_loginHint;
    Pkce m_pkce;
    QString m_state;
    std::unique_ptr<LoopbackRedirect> m_redirect;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QNetworkReply *m_reply = nullptr; // owned by m_network
    bool m_finished = false;
};

// A browser sign-in waited for in a local event loop: show gets the authorization address
// (to open or to print); gives up after timeout.
SignInResult waitForBrowserSignIn(const OAuthEndpoints &endpoints, const QString &loginHint,
                                  const std::function<void(const QUrl &)> &show,
                                  std::chrono::milliseconds timeout);

// What the user is asked to do in the device grant.
struct DeviceCodePrompt
{
    QString verificationUri;
    QString verificationUriComplete; // the address with the code in it, when the provider gives one
    QString userCode;
    qint64 expiresIn = 0;            // seconds
};

// The device grant: asks for a code, shows it, then polls the token endpoint at the interval
// the provider gave (5 s more after each slow_down), waiting with wait (false: give up, as
// when stopped). Ends with the tokens, or with the reason (expired, declined, refused).
SignInResult deviceSignIn(const OAuthEndpoints &endpoints,
                          const std::function<void(const DeviceCodePrompt &)> &show,
                          const std::function<bool(std::chrono::milliseconds)> &wait);

} // namespace quire
