#pragma once

// One message on the mail path "Graph" or "Gmail", with the settings file as it stands: the
// account that signs in (`user` of section SMTP) is the sender, the message is the one the SMTP
// path would send (the same MIME writer, the same Message-ID), and it goes through the service
// with an access token of the OAuth2 sign-in (see HttpMailTransport.h for the rules).

#include "HttpMailTransport.h"

#include <memory>

namespace quire {

class OAuthAccess;

struct ServiceMailRequest
{
    QString code;            // "Graph" or "Gmail"
    QString recipient;       // the key as the burst gives it
    QString subject;
    QString body;
    QString attachmentPath;  // the recipient's PDF
    QString attachmentName;  // the name the recipient sees
    QString messageId;       // empty: a new one is made
    QString archiveBcc;      // a blind copy to this address too; empty: none
};

class ServiceMailPath
{
public:
    explicit ServiceMailPath(OAuthAccess &access, const HttpTimeouts &timeouts = HttpTimeouts());
    ~ServiceMailPath();

    // Never throws but for the hand-over hook's exception. A settings fault (no account, an
    // address that is not usable) fails the message and stops the run's mail.
    SendOutcome send(const ServiceMailRequest &request, const HttpMailTransport::Hooks &hooks);
    void endRun() { m_transport.endRun(); }

    // The service of a path, at its base address.
    static std::unique_ptr<MailService> serviceFor(const QString &code, const QUrl &baseUrl,
                                                   const HttpTimeouts &timeouts = HttpTimeouts());

private:
    HttpTimeouts m_timeouts;
    HttpMailTransport m_transport;
};

} // namespace quire
