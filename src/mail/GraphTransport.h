#pragma once

// Microsoft Graph as a mail path: the message as MIME (base64, Content-Type text/plain) to
// POST {BaseUrl}/me/sendMail, which keeps it in Sent Items. A message larger than 3 MB goes
// as a draft: the message without its attachment (POST /me/messages, MIME), the attachment
// through an upload session (createUploadSession, then PUT in parts of at most 4 MB, each a
// multiple of 320 KiB but the last), then POST /me/messages/{id}/send. A draft whose message
// was not sent is deleted again. Attachments over 150 MB are not tried.

#include "HttpMailTransport.h"

#include <QUrl>

namespace quire {

class GraphService : public MailService
{
public:
    explicit GraphService(const QUrl &baseUrl, const HttpTimeouts &timeouts = HttpTimeouts())
        : m_base(baseUrl), m_timeouts(timeouts) {}

    QString name() const override;
    ServiceAttempt attempt(const ServiceMessage &message, const QString &token,
                           const std::function<void()> &beforeSending) override;
    // GET {BaseUrl}/me.
    HttpAnswer askAccount(const QString &token) override;
    QString accountOf(const QByteArray &answer) const override;

    // A message larger than this goes as a draft with an upload session.
    static constexpr qsizetype kDirectLimit = 3'000'000;
    // The parts of an upload session: 12 times 320 KiB (at most 4 MB).
    static constexpr qsizetype kUploadPart = 12 * 320 * 1024;
    static constexpr qsizetype kAttachmentLimit = 150LL * 1024 * 1024;

private:
    QUrl url(const QString &path) const;
    // A POST of a MIME message to `path`, as Graph takes one: base64 text.
    HttpRequest mimeRequest(const QString &path, const QString &token, const QByteArray &mime) const;
    ServiceAttempt sendDraft(const ServiceMessage &message, const QString &token,
                             const std::function<void()> &beforeSending);
    ServiceAttempt uploadAttachment(const ServiceMessage &message, const QString &messagePath,
                                    const QString &token);
    void deleteDraft(const QString &messagePath, const QString &token);

    QUrl m_base;
    HttpTimeouts m_timeouts;
};

} // namespace quire
