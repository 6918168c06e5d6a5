/*
 * Sends a message through Microsoft Graph either in one sendMail request or, when its MIME text is
 * too large, as a draft built in steps: the draft without the attachment, the attachment uploaded
 * in parts, then the draft's send. Each step returns a ServiceAttempt whose asked text names the
 * request it made last. Only the request that carries or sends the message is marked
 * sendingRequest and gets the beforeSending hook. deleteDraft removes a draft that was surely not
 * sent, and its answer is ignored.
 */
#include "GraphTransport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace quire {

namespace {

QString textOf(const QByteArray &json, const QString &key)
{
    // Empty when the bytes are not a JSON object or the key holds no string.
    return QJsonDocument::fromJson(json).object().value(key).toString();
}

} // namespace

QString GraphService::name() const
{
    return QStringLiteral("Microsoft Graph");
}

QUrl GraphService::url(const QString &path) const
{
    // path is encoded already (a draft's id is percent-encoded into it, so that no character
    // of the service's id can change the address).
    QUrl url = m_base;
    url.setPath(m_base.path(QUrl::FullyEncoded) + path, QUrl::TolerantMode);
    return url;
}

HttpRequest GraphService::mimeRequest(const QString &path, const QString &token, const QByteArray &mime) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = url(path);
    request.bearer = token;
    request.contentType = "text/plain";
    // Base64 grows the body by a third: a MIME text of 3,000,000 bytes goes as 4,000,000.
    request.body = mime.toBase64();
    return request;
}

ServiceAttempt GraphService::attempt(const ServiceMessage &message, const QString &token,
                                     const std::function<void()> &beforeSending)
{
    // The limit is compared with the MIME text before base64; one byte over 3,000,000 takes the
    // draft path.
    if (message.mime.size() > kDirectLimit)
        return sendDraft(message, token, beforeSending);
    const HttpRequest request = mimeRequest(QStringLiteral("/me/sendMail"), token, message.mime);
    ServiceAttempt attempt;
    attempt.asked = QStringLiteral("the message");
    attempt.sendingRequest = true;
    attempt.answer = exchangeHttp(request, m_timeouts, beforeSending);
    return attempt;
}

ServiceAttempt GraphService::sendDraft(const ServiceMessage &message, const QString &token,
                                       const std::function<void()> &beforeSending)
{
    ServiceAttempt attempt;
    if (message.attachment.size() > kAttachmentLimit) {
        attempt.refused = QStringLiteral("The attachment to %1 (%2 bytes) is larger than Microsoft "
                                         "Graph accepts (%3 bytes)")
                              .arg(message.recipient).arg(message.attachment.size()).arg(kAttachmentLimit);
        return attempt;
    }
    // The draft: the same message without its attachment.
    const HttpRequest draft = mimeRequest(QStringLiteral("/me/messages"), token, message.mimeWithoutAttachment);
    attempt.asked = QStringLiteral("the draft of the message");
    // No hook here: the draft sends nothing, so beforeSending waits for the final request.
    attempt.answer = exchangeHttp(draft, m_timeouts);
    if (!attempt.answer.ok())
        return attempt;
    const QString id = textOf(attempt.answer.body, QStringLiteral("id"));
    if (id.isEmpty()) {
        // With status 500 the answer counts as answered but not ok, so the caller ends the message
        // as Failed rather than treating it as lost.
        attempt.answer.status = 500; // an answer without the draft's id: the service's failure
        attempt.answer.reason = QStringLiteral("the answer names no draft");
        return attempt;
    }
    // Percent-encoding keeps the id one path segment: a '/' in it becomes %2F.
    const QString messagePath = QStringLiteral("/me/messages/")
                                + QString::fromLatin1(QUrl::toPercentEncoding(id));

    // The attachment through an upload session, in parts.
    if (!message.attachment.isEmpty()) {
        // The whole attempt is replaced, so on failure asked names the upload step that failed.
        attempt = uploadAttachment(message, messagePath, token);
        if (!attempt.answer.ok()) {
            deleteDraft(messagePath, token);
            return attempt;
        }
    }

    HttpRequest send;
    send.method = "POST";
    send.url = url(messagePath + QStringLiteral("/send"));
    send.bearer = token;
    attempt.asked = QStringLiteral("the message");
    attempt.sendingRequest = true;
    // beforeSending runs just before this POST, the only step that can send the message; its body
    // is empty.
    attempt.answer = exchangeHttp(send, m_timeouts, beforeSending);
    // A draft that was not sent goes; one that may have been sent stays where the service put it.
    if (attempt.answer.answered() && !attempt.answer.ok() && attempt.answer.status != 502
        && attempt.answer.status != 504)
        deleteDraft(messagePath, token);
    // After a deleted draft, a throttle answer (429 or 503) makes the caller run attempt again,
    // which builds a new draft.
    return attempt;
}

ServiceAttempt GraphService::uploadAttachment(const ServiceMessage &message,
                                              const QString &messagePath, const QString &token)
{
    ServiceAttempt attempt;
    HttpRequest session;
    session.method = "POST";
    session.url = url(messagePath + QStringLiteral("/attachments/createUploadSession"));
    session.bearer = token;
    session.contentType = "application/json";
    // The size is the attachment's whole byte count, and the content type is always
    // application/pdf.
    session.body = QJsonDocument(QJsonObject{
        {QStringLiteral("AttachmentItem"),
         QJsonObject{{QStringLiteral("attachmentType"), QStringLiteral("file")},
                     {QStringLiteral("name"), message.attachmentName},
                     {QStringLiteral("size"), static_cast<qint64>(message.attachment.size())},
                     {QStringLiteral("contentType"), QStringLiteral("application/pdf")}}}})
                       .toJson(QJsonDocument::Compact);
    attempt.asked = QStringLiteral("the upload of the attachment");
    attempt.answer = exchangeHttp(session, m_timeouts);
    if (!attempt.answer.ok())
        return attempt;
    const QUrl uploadUrl(textOf(attempt.answer.body, QStringLiteral("uploadUrl")));
    // A non-empty text from endpointProblem means the address cannot be used; it then counts as
    // the service's failure (500).
    if (!endpointProblem(uploadUrl).isEmpty()) {
        attempt.answer.status = 500; // the service's failure
        attempt.answer.reason = QStringLiteral("the answer names no usable upload address");
        return attempt;
    }
    const qsizetype total = message.attachment.size();
    attempt.asked = QStringLiteral("a part of the attachment");
    // With kUploadPart at 3,932,160 bytes, an attachment of 10,000,000 bytes goes as 0-3932159,
    // 3932160-7864319 and 7864320-9999999, the last part 2,135,680 bytes long.
    for (qsizetype start = 0; start < total; start += kUploadPart) {
        const qsizetype length = std::min(kUploadPart, total - start);
        HttpRequest part;
        part.method = "PUT";
        part.url = uploadUrl; // it holds its own authorization: no token goes with it
        part.contentType = "application/octet-stream";
        part.body = message.attachment.sliced(start, length);
        // For the first part of that example: "Content-Range: bytes 0-3932159/10000000".
        part.headers.append(QStringLiteral("Content-Range: bytes %1-%2/%3")
                                .arg(start).arg(start + length - 1).arg(total).toLatin1());
        attempt.answer = exchangeHttp(part, m_timeouts);
        if (!attempt.answer.ok())
            return attempt;
    }
    // The last part's answer is returned; reaching here means every part got a 2xx answer.
    return attempt;
}

void GraphService::deleteDraft(const QString &messagePath, const QString &token)
{
    HttpRequest request;
    request.method = "DELETE";
    request.url = url(messagePath);
    request.bearer = token;
    exchangeHttp(request, m_timeouts); // a draft left behind harms nobody; its answer is not needed
}

HttpAnswer GraphService::askAccount(const QString &token)
{
    HttpRequest request;
    request.url = url(QStringLiteral("/me"));
    request.bearer = token;
    return exchangeHttp(request, m_timeouts);
}

QString GraphService::accountOf(const QByteArray &answer) const
{
    const QJsonObject me = QJsonDocument::fromJson(answer).object();
    const QString mail = me.value(QStringLiteral("mail")).toString();
    // Falls back to userPrincipalName when mail is absent or empty.
    return mail.isEmpty() ? me.value(QStringLiteral("userPrincipalName")).toString() : mail;
}

} // namespace quire
