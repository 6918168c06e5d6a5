#pragma once

// The client side of OAuth 2.0 for a desktop program (a public client): the provider's
// endpoints, PKCE (S256), and the requests to the token and device authorization endpoints
// over QNetworkAccessManager.
//
// Tokens are secrets: nothing here logs or prints them, and no error text quotes one. Error
// texts carry the provider's own words (its `error` and `error_description`).

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace quire {

// The fields of an application/x-www-form-urlencoded body or a query, in order, not encoded.
using FormFields = QList<QPair<QString, QString>>;
// "k=v&k=v" with every key and value percent-encoded (a "+" stays a plus, a blank is %20).
QByteArray encodeForm(const FormFields &fields);
// The reverse: "+" is a blank, %XX is decoded, as browsers and servers encode forms.
FormFields decodeForm(const QByteArray &text);
// The first value of key in fields, or the empty text.
QString formValue(const FormFields &fields, const QString &key);

struct OAuthEndpoints
{
    QString clientId;
    QString clientSecret;           // optional (public clients have none, or one that is not secret)
    QUrl authorizationUrl;          // the browser sign-in
    QUrl tokenUrl;
    QUrl deviceAuthorizationUrl;    // the device authorization grant (may be empty)
    QString scope;
    // Further parameters of the authorization address (a provider's way to ask for a refresh token).
    FormFields authorizationParameters;
};

// Why url is not usable as an endpoint: it must be an absolute https address, or http on a
// loopback address (127.0.0.0/8, ::1, localhost). The empty text when it is usable.
QString endpointProblem(const QUrl &url);

// PKCE and state: random, URL-safe texts.
struct Pkce
{
    QString verifier;   // 43 characters from 32 random bytes
    QString challenge;  // BASE64URL(SHA-256(verifier)), for code_challenge_method=S256
    static Pkce make();
    static QString challengeOf(const QString &verifier);
};
QString randomUrlSafe(int bytes);

// What a token or device authorization endpoint answered.
struct TokenReply
{
    enum class Kind {
        Granted, // HTTP 2xx with a JSON object
        Refused, // the provider answered with an OAuth error (`error` is set)
        Failed,  // no usable answer: network, time-out, not JSON
    };
    Kind kind = Kind::Failed;
    QString error;            // the OAuth error code ("invalid_grant", "authorization_pending", ...)
    QString errorDescription; // the provider's words
    QString failure;          // Failed: what went wrong
    QJsonObject json;         // the whole answer (Granted)

    QString accessToken() const { return json.value(QStringLiteral("access_token")).toString(); }
    QString refreshToken() const { return json.value(QStringLiteral("refresh_token")).toString(); }
    QString idToken() const { return json.value(QStringLiteral("id_token")).toString(); }
    // expires_in in seconds; fallback when the answer has none.
    qint64 expiresIn(qint64 fallback = 3600) const;

    // One line for the user: the provider's words for Refused, the cause for Failed.
    QString describe() const;
};

// What a request to a sign-in server may cost. A server that sends nothing for `silence`, that
// has not finished its answer after `total` (one byte now and then keeps a silence time-out
// from ever ending), or whose answer grows past `maxBytes` is given up.
struct HttpLimits
{
    std::chrono::milliseconds silence{std::chrono::seconds(30)};
    std::chrono::milliseconds total{std::chrono::seconds(60)};
    qint64 maxBytes = 1024 * 1024;
};

// Starts a form POST to url (no redirects followed, answers read as JSON) under limits; the
// reply is aborted when it passes one of them (readTokenReply then says which).
QNetworkReply *postForm(QNetworkAccessManager &network, const QUrl &url, const FormFields &form,
                        const HttpLimits &limits = HttpLimits());
// Reads a finished reply of postForm.
TokenReply readTokenReply(QNetworkReply &reply);

// An endpoint's answer as it came: what readTokenReply reads out of it.
struct TokenAnswer
{
    QString where;        // the endpoint, for the texts
    int status = 0;       // the HTTP status (0: none came)
    QString reason;       // the HTTP reason phrase
    QByteArray body;      // at most the limit's bytes
    QString networkError; // non-empty when no HTTP answer came
};
TokenReply readTokenAnswer(const TokenAnswer &answer);
// postForm and readTokenReply, waiting in a local event loop (needs a QCoreApplication).
TokenReply postFormAndWait(const QUrl &url, const FormFields &form,
                           const HttpLimits &limits = HttpLimits());

// The token endpoint's forms.
FormFields codeExchangeForm(const OAuthEndpoints &endpoints, const QString &code,
                           const QString &redirectUri, const QString &verifier);
FormFields refreshForm(const OAuthEndpoints &endpoints, const QString &refreshToken);

// The `email` claim of an ID token (the payload of the JWT, read without checking its
// signature: the token came straight from the token endpoint, and it is only shown). Falls
// back to `preferred_username`, then `upn`; empty when there is none.
QString idTokenEmail(const QString &idToken);

} // namespace quire
