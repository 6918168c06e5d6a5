#pragma once

#include "Delivery.h"
#include "SendmailCommand.h"
#include "SmtpTransport.h"

#include <chrono>
#include <functional>
#include <memory>

namespace quire {

class CredentialStore;
class OAuthAccess;
class ServiceMailPath;
struct DeliverySettings;

// The mail paths. They show nothing: each call leaves its outcome (lastOutcome()), with
// what the front end is to show of a failure the path words itself (SendOutcome::notice).
// "OL" (SendMail) and "OE" (SendOEMail) hand the message to the system's sendmail;
// "SMTP" (SendSMTPMail) sends it to the server named in the settings file through libcurl.
//
// Every call leaves lastOutcome() and tells the hand-over hook just before the message's data
// goes to sendmail or to the server; an exception thrown by the hook keeps the data back and
// passes through unchanged. The SMTP path keeps its connection (and login) for the next message
// while the settings name the same server and login, and retries transient failures as the
// [Delivery] section of the settings file says (see SendSMTPMail).
class MailDelivery : public Delivery
{
public:
    // Uses the system's credential store for the SMTP password.
    MailDelivery();
    // Uses the given store (which must outlive this object) and SMTP time limits.
    explicit MailDelivery(CredentialStore &store,
                 const SmtpTimeouts &timeouts = SmtpTimeouts());
    ~MailDelivery() override;
    // The SMTP server and sender settings and the [Delivery] limits, as the file says now.
    MailRoute mailRoute(const QString &code) const override;

    bool SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                  QString &FileName) override;
    bool SendOEMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                    QString &FileName) override;
    // Retries, before the message's data was handed over, a 4xx reply and a connection, TLS
    // set-up or time-out that failed, `Retries` times, waiting `RetryDelaySeconds` and then six
    // times as long (a run's stop ends the wait and defers the message). Never retried: 5xx
    // replies, addresses this program refuses itself, a message whose data went without an
    // answer (unknown), and a reply saying the sender's quota is reached (deferred, the run's
    // mail stops). A reply asking to slow down (see SmtpReplies.h) is not a failure: the
    // message is tried again after a wait that starts at `RetryDelaySeconds` and doubles with
    // each such reply in a row (at most five minutes), told as a passing notice (Delivery::setPassingNotice); the
    // fifth in a row with no message taken defers the message and stops the run's mail
    // (MailStop::Throttled). A server that cannot be reached, or refuses TLS or the login,
    // asks the run to stop its mail too; a port without STARTTLS where a login needs it, or a
    // message larger than the server takes, is not tried again. A kept connection found closed by the server
    // is opened again at once, which is no retry. Throws DeliveryError unless sent.
    // With `auth=oauth2` the login is SASL XOAUTH2 with an access token got from the kept
    // refresh token before the first message and again when it expires within a minute; a
    // sign-in the provider no longer accepts (or none at all) defers the message and asks the
    // run to stop its mail (MailStop::SignInAgain) with one message saying to sign in again.
    bool SendSMTPMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                      QString &FileName) override;

    // With `[Delivery] ArchiveBcc` every message (on every path) also goes to that address as a
    // blind copy, refused with its message; with `[IMAP] Server` a message the SMTP server
    // took is appended to the IMAP folder (lastOutcome().copy). Neither for a test run's
    // messages (setKeepsCopies(false)).

    // "Graph" and "Gmail": the message the SMTP path would send, through Microsoft Graph or the
    // Gmail API as the account that signs in, with the retries, throttles and stops of
    // HttpMailTransport.h. The archive copy is a Bcc header, which the services take as a
    // recipient and show to nobody; the services keep the message in Sent themselves (no IMAP
    // copy). Throws DeliveryError unless sent.
    bool sendThroughService(const QString &code, QString &emailaddress, QString &Subject,
                            QString &body, QString &FileName) override;

    // Ends the kept SMTP connection (the end of a run).
    void closeConnection();
    // Where "OL" and "OE" look for sendmail when PATH has none; the system's usual places
    // unless set (a test sets places of its own, so that it never reaches the machine's mail).
    void setSendmailPlaces(QStringList places) { m_sendmailPlaces = std::move(places); }

private:
    // The settings' ArchiveBcc while copies are kept; empty otherwise.
    QString archiveAddress() const;
    // Appends the sent message to the IMAP folder of the settings: "copied", why not, or
    // empty when no folder is set.
    QString keepCopy(const SmtpRequest &request);
    SendOutcome sendOverSmtp(const SmtpRequest &request, const DeliverySettings &settings);
    bool waitBeforeRetry(std::chrono::milliseconds delay);
    [[noreturn]] void refuse(const QString &description);

    std::unique_ptr<CredentialStore> m_ownStore;
    CredentialStore &m_store;
    SmtpTimeouts m_timeouts;
    std::unique_ptr<SmtpSession> m_smtp;
    std::unique_ptr<OAuthAccess> m_oauth; // the access token of the OAuth2 sign-in, in memory only
    std::unique_ptr<ServiceMailPath> m_services;
    int m_throttlesInRow = 0; // replies asking to slow down since the server last took a message
    // An IMAP server found unreachable (or refusing the login) is not asked again for a while:
    // the copies meanwhile are not kept, for this reason, and the messages do not wait for it.
    QString m_copiesDown;
    QString m_copiesDownFor; // the server, login and folder it was found with
    std::chrono::steady_clock::time_point m_copiesDownUntil;
    QStringList m_sendmailPlaces = SendmailCommand::systemPlaces();
};

// The notice while the run waits because the server asked to slow down.
QString slowDownNotice(std::chrono::milliseconds wait);

} // namespace quire
