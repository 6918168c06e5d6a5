#pragma once

// The Gmail API as a mail path: the raw MIME message (message/rfc822) to POST
// {BaseUrl}/upload/gmail/v1/users/me/messages/send?uploadType=media, which keeps it in Sent.
// A message over 35 MB is not tried.

#include "HttpMailTransport.h"

#include <QUrl>

namespace quire {

class GmailService : public MailService
{
public:
    explicit GmailService(const QUrl &baseUrl, const HttpTimeouts &timeouts = HttpTimeouts())
        : m_base(baseUrl), m_timeouts(timeouts) {}

    QString name() const override;
    ServiceAttempt attempt(const ServiceMessage &message, const QString &token,
                           const std::function<void()> &beforeSending) override;
    // GET {BaseUrl}/gmail/v1/users/me/profile.
    HttpAnswer askAccount(const QString &token) override;
    QString accountOf(const QByteArray &answer) const override;

    static constexpr qsizetype kMessageLimit = 35LL * 1024 * 1024;

private:
    QUrl url(const QString &path, const QString &query = QString()) const;

    QUrl m_base;
    HttpTimeouts m_timeouts;
};

} // namespace quire
