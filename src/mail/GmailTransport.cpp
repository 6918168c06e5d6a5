/*
 * Sends one message through the Gmail API as a single upload of its raw MIME text, and asks the
 * API for the signed-in account's address. attempt refuses an oversized message before any
 * request. Otherwise it makes one POST, marked as the sending request, whose hook runs just before
 * it goes out.
 */
#include "GmailTransport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quire {

QString GmailService::name() const
{
    return QStringLiteral("the Gmail API");
}

QUrl GmailService::url(const QString &path, const QString &query) const
{
    QUrl url = m_base;
    // The given path is appended to the base's own path, so a base whose path is /api gives
    // /api/upload/gmail/...; without a query the base's query stays.
    url.setPath(m_base.path(QUrl::FullyEncoded) + path, QUrl::TolerantMode);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

ServiceAttempt GmailService::attempt(const ServiceMessage &message, const QString &token,
                                     const std::function<void()> &beforeSending)
{
    ServiceAttempt attempt;
    attempt.asked = QStringLiteral("the message");
    // kMessageLimit is 36,700,160 bytes; a larger message ends as refused, with no request made.
    if (message.mime.size() > kMessageLimit) {
        attempt.refused = QStringLiteral("The message to %1 (%2 bytes) is larger than the Gmail API "
                                         "accepts (%3 bytes)")
                              .arg(message.recipient).arg(message.mime.size()).arg(kMessageLimit);
        return attempt;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/upload/gmail/v1/users/me/messages/send"),
                      QStringLiteral("uploadType=media"));
    request.bearer = token;
    request.contentType = "message/rfc822";
    request.body = message.mime;
    attempt.sendingRequest = true;
    attempt.answer = exchangeHttp(request, m_timeouts, beforeSending);
    return attempt;
}

HttpAnswer GmailService::askAccount(const QString &token)
{
    HttpRequest request;
    request.url = url(QStringLiteral("/gmail/v1/users/me/profile"));
    request.bearer = token;
    return exchangeHttp(request, m_timeouts);
}

QString GmailService::accountOf(const QByteArray &answer) const
{
    // Empty when the answer is not a JSON object or has no string emailAddress.
    return QJsonDocument::fromJson(answer).object().value(QStringLiteral("emailAddress")).toString();
}

} // namespace quire
