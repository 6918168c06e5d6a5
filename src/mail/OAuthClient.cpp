/*
 * Builds and sends the OAuth2 form requests and reads their answers. encodeForm and decodeForm
 * turn FormFields into form bodies and back. codeExchangeForm and refreshForm build the token
 * endpoint's forms, both ending with the client id and an optional secret. postForm starts a POST
 * whose limits are enforced by handlers that abort the reply and tag it with a property.
 * readTokenReply checks those tags and the body size, then hands the rest to readTokenAnswer,
 * which sorts the answer into Granted, Refused or Failed. postFormAndWait joins the two in a local
 * event loop.
 */
#include "OAuthClient.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quire {

namespace {

QString base64Url(const QByteArray &bytes)
{
    // Base64url without padding, so 32 bytes give 43 characters.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void addClient(FormFields &form, const OAuthEndpoints &endpoints)
{
    form.append({QStringLiteral("client_id"), endpoints.clientId});
    // An empty secret is left out of the form entirely instead of being sent empty.
    if (!endpoints.clientSecret.isEmpty())
        form.append({QStringLiteral("client_secret"), endpoints.clientSecret});
}

} // namespace

QByteArray encodeForm(const FormFields &fields)
{
    QByteArray text;
    for (const auto &[key, value] : fields) {
        if (!text.isEmpty())
            text += '&';
        // toPercentEncoding leaves only unreserved characters as they are: "a b" gives "a%20b" and
        // "+" gives "%2B". An empty field list gives an empty body.
        text += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return text;
}

FormFields decodeForm(const QByteArray &text)
{
    FormFields fields;
    for (const QByteArray &pair : text.split('&')) {
        // Empty segments, from "&&" or a trailing "&", are skipped.
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        // A pair without "=" becomes a key with an empty value. "a=b=c" gives key "a" and value
        // "b=c".
        QByteArray key = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // "+" is replaced before percent-decoding, so "a+b%2B" decodes to "a b+".
        key.replace('+', ' ');
        value.replace('+', ' ');
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return fields;
}

QString formValue(const FormFields &fields, const QString &key)
{
    // With duplicate keys, the first one wins.
    for (const auto &[name, value] : fields)
        if (name == key)
            return value;
    return {};
}

QString endpointProblem(const QUrl &url)
{
    if (url.isEmpty())
        return QStringLiteral("no address is set");
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("\"%1\" is not an absolute web address").arg(url.toString());
    const QString scheme = url.scheme().toLower();
    // https is accepted for any host; http only on loopback.
    if (scheme == u"https")
        return {};
    const QString host = url.host().toLower();
    const bool loopback = host == u"localhost" || QHostAddress(host).isLoopback();
    if (scheme == u"http" && loopback)
        return {};
    // Any other scheme ends up here as well.
    return QStringLiteral("\"%1\" is not an https address").arg(url.toString());
}

QString randomUrlSafe(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &byte : data)
        byte = static_cast<char>(random->bounded(256));
    return base64Url(data);
}

Pkce Pkce::make()
{
    Pkce pkce;
    pkce.verifier = randomUrlSafe(32);
    pkce.challenge = challengeOf(pkce.verifier);
    return pkce;
}

QString Pkce::challengeOf(const QString &verifier)
{
    // The verifier is base64url, so the Latin-1 conversion keeps it unchanged.
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

qint64 TokenReply::expiresIn(qint64 fallback) const
{
    // A lifetime is taken between none and a year: a server's number beyond that (1e308, say)
    // would not fit in the clock's arithmetic.
    constexpr qint64 longest = 365LL * 24 * 60 * 60;
    // A missing key is neither a number nor a number string, so it gives fallback.
    const QJsonValue value = json.value(QStringLiteral("expires_in"));
    if (value.isDouble()) {
        const double seconds = value.toDouble();
        if (!std::isfinite(seconds))
            return fallback;
        // Negative lifetimes become 0, 1e308 becomes a year, and 3599.9 is truncated to 3599. NaN
        // and infinity give fallback.
        return static_cast<qint64>(std::clamp(seconds, 0.0, static_cast<double>(longest)));
    }
    bool ok = false;
    // "3600" gives 3600, "-5" is clamped to 0, and "abc" gives fallback.
    const qint64 seconds = value.toString().toLongLong(&ok); // some providers send a string
    return ok ? std::clamp<qint64>(seconds, 0, longest) : fallback;
}

QString TokenReply::describe() const
{
    switch (kind) {
    case Kind::Granted:
        return {};
    case Kind::Refused:
        if (errorDescription.isEmpty())
            return error;
        // For example, error "invalid_grant" with description "Token  expired" gives "Token
        // expired (invalid_grant)"; simplified() collapses the inner blanks.
        return QStringLiteral("%1 (%2)").arg(errorDescription.simplified(), error);
    case Kind::Failed:
        break;
    }
    return failure;
}

namespace {

// What postForm notes on a reply it gave up on, for readTokenReply.
constexpr char kTooLarge[] = "quireline.tooLarge";
constexpr char kTooSlow[] = "quireline.tooSlow";

QString sizeText(qint64 bytes)
{
    // 1048576 gives "1 MB"; 1000 gives "1000 bytes".
    return bytes % (1024 * 1024) == 0 ? QStringLiteral("%1 MB").arg(bytes / (1024 * 1024))
                                      : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

QNetworkReply *postForm(QNetworkAccessManager &network, const QUrl &url, const FormFields &form,
                        const HttpLimits &limits)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // Redirects are not followed: a 3xx answer is read as it came, and without an OAuth error body
    // it becomes an HTTP failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Every request goes to the network, never to a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(static_cast<int>(limits.silence.count()));
    QNetworkReply *reply = network.post(request, encodeForm(form));
    const qint64 maxBytes = limits.maxBytes;
    const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(limits.total).count();
    // The first reason to give up wins. Later calls return at once, so readTokenReply names the
    // limit that struck first.
    auto giveUp = [reply](const char *why, const QString &text) {
        if (reply->property(kTooLarge).isValid() || reply->property(kTooSlow).isValid())
            return;
        reply->setProperty(why, text);
        if (!reply->isFinished())
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, giveUp] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared Content-Length above the limit aborts the reply before the body arrives.
        if (length.isValid() && length.toLongLong() > maxBytes)
            giveUp(kTooLarge, sizeText(maxBytes));
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [maxBytes, giveUp](qint64 received, qint64) {
                         // This also covers answers that declare no length.
                         if (received > maxBytes)
                             giveUp(kTooLarge, sizeText(maxBytes));
                     });
    // The timer has reply as its context, so it does not fire after the reply is gone. It reports
    // the limit in whole seconds, for example "60".
    QTimer::singleShot(limits.total, reply, [giveUp, totalSeconds] {
        giveUp(kTooSlow, QString::number(totalSeconds));
    });
    // Stored so that readTokenReply applies the same limit to the buffered body.
    reply->setProperty("quireline.maxBytes", maxBytes);
    return reply;
}

TokenReply readTokenReply(QNetworkReply &reply)
{
    TokenReply result;
    // Query and user info are removed, so the texts do not carry them.
    const QString where = reply.url().adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
    // The tags are checked before the status, because an aborted reply also carries a network
    // error.
    if (const QVariant limit = reply.property(kTooLarge); limit.isValid()) {
        result.failure = QStringLiteral("%1 answered more than %2; the answer was not read")
                             .arg(where, limit.toString());
        return result;
    }
    if (const QVariant limit = reply.property(kTooSlow); limit.isValid()) {
        result.failure = QStringLiteral("%1 did not finish its answer within %2 seconds")
                             .arg(where, limit.toString());
        return result;
    }
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant maxBytes = reply.property("quireline.maxBytes");
    // A reply that did not come from postForm gets the default limit of 1 MiB.
    const qint64 limit = maxBytes.isValid() ? maxBytes.toLongLong() : HttpLimits().maxBytes;
    if (reply.bytesAvailable() > limit) { // it all came at once, before the limit was seen
        result.failure = QStringLiteral("%1 answered more than %2; the answer was not read")
                             .arg(where, sizeText(limit));
        return result;
    }
    TokenAnswer answer;
    answer.where = where;
    answer.status = status;
    answer.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    answer.body = reply.read(limit);
    // The network error is kept only when no HTTP status came. A 400 answer is left to
    // readTokenAnswer to judge from its body.
    if (reply.error() != QNetworkReply::NoError && status == 0)
        answer.networkError = reply.errorString();
    return readTokenAnswer(answer);
}

TokenReply readTokenAnswer(const TokenAnswer &answer)
{
    TokenReply result;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    const QJsonObject json = document.object();

    // An OAuth error object wins over everything else: a 400 answer with {"error":"invalid_grant"}
    // is Refused, not Failed.
    if (document.isObject() && json.value(QStringLiteral("error")).isString()) {
        result.kind = TokenReply::Kind::Refused;
        result.error = json.value(QStringLiteral("error")).toString();
        result.errorDescription = json.value(QStringLiteral("error_description")).toString();
        return result;
    }
    if (!answer.networkError.isEmpty()) {
        result.failure = QStringLiteral("%1 could not be reached: %2").arg(answer.where, answer.networkError);
        return result;
    }
    // For example, a 503 with an HTML body gives "... answered HTTP 503 Service Unavailable".
    // Status 0 without a network error also ends here.
    if (answer.status < 200 || answer.status > 299) {
        result.failure = QStringLiteral("%1 answered HTTP %2 %3")
                             .arg(answer.where)
                             .arg(answer.status)
                             .arg(answer.reason);
        return result;
    }
    // A 2xx answer whose body is not a JSON object, such as an array, fails.
    if (!document.isObject()) {
        result.failure = QStringLiteral("%1 answered something that is not a JSON object").arg(answer.where);
        return result;
    }
    // Granted does not require an access_token; callers check for it.
    result.kind = TokenReply::Kind::Granted;
    result.json = json;
    return result;
}

TokenReply postFormAndWait(const QUrl &url, const FormFields &form, const HttpLimits &limits)
{
    // reply is declared after network, so it is deleted before the manager.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(postForm(network, url, form, limits));
    // A reply that has already finished skips the loop.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Only user input waits; timers and network events still run, so the limit handlers' abort
        // emits finished and ends the loop.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return readTokenReply(*reply);
}

FormFields codeExchangeForm(const OAuthEndpoints &endpoints, const QString &code,
                           const QString &redirectUri, const QString &verifier)
{
    FormFields form;
    // The verifier goes here, paired with the challenge sent with the sign-in.
    form.append({QStringLiteral("grant_type"), QStringLiteral("authorization_code")});
    form.append({QStringLiteral("code"), code});
    form.append({QStringLiteral("redirect_uri"), redirectUri});
    form.append({QStringLiteral("code_verifier"), verifier});
    addClient(form, endpoints);
    return form;
}

FormFields refreshForm(const OAuthEndpoints &endpoints, const QString &refreshToken)
{
    FormFields form;
    form.append({QStringLiteral("grant_type"), QStringLiteral("refresh_token")});
    form.append({QStringLiteral("refresh_token"), refreshToken});
    // scope is added only when it is set.
    if (!endpoints.scope.isEmpty())
        form.append({QStringLiteral("scope"), endpoints.scope});
    addClient(form, endpoints);
    return form;
}

QString idTokenEmail(const QString &idToken)
{
    const QStringList parts = idToken.split(u'.');
    // A text with fewer than two dot-separated parts has no payload.
    if (parts.size() < 2)
        return {};
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // A payload that does not decode gives an empty object, and so an empty result.
    const QJsonObject claims = QJsonDocument::fromJson(payload).object();
    // The first non-empty claim of the three is returned.
    for (const char *claim : {"email", "preferred_username", "upn"}) {
        const QString value = claims.value(QLatin1String(claim)).toString();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

} // namespace quire
