#pragma once

// Sending one message through a mail service's web interface (Microsoft Graph, the Gmail
// API) with an OAuth2 access token, under the rules of the SMTP path in HTTP's words:
//
// - 200 and 202 to the request that sends are `sent`.
// - 429 and 503 ask to slow down: the message is tried again after the Retry-After the
//   service names (at most 10 minutes; without one, RetryDelaySeconds doubled with each such
//   answer in a row, at most 5 minutes), not counted in Retries; the outcome tells the run,
//   which slows its pace. The fifth in a row with no message taken stops the run's mail.
// - 401 once: the access token is fetched again and the message tried again; twice: the
//   sign-in is no longer accepted, the message is deferred and the run's mail stops with one
//   message asking to sign in again.
// - 400, 403 and any other refusal fail the recipient alone, with the service's error code
//   and message. 502 and 504 to the request that sends are `unknown` (a gateway that lost the
//   service's answer); any other 5xx is the service's failure.
// - A connection lost, or an answer that never came, after the request that sends went is
//   `unknown`. A service that cannot be reached (name, connection, TLS) before that is tried
//   again Retries times; then the message fails and the run's mail stops.
//
// The hand-over hook is called once the connection to the request that sends stands, just
// before it goes. A wait (a throttle, a retry) ends at once when the run is stopped; the
// message is then deferred.

#include "DeliveryOutcome.h"
#include "DeliverySettings.h"
#include "HttpExchange.h"
#include "OAuthSettings.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace quire {

class OAuthAccess;

// One message as the services take it.
struct ServiceMessage
{
    QString recipient;              // for the texts
    QByteArray mime;                // the whole message, lines ended by CR LF
    QByteArray mimeWithoutAttachment; // the same without its attachment part (a draft's)
    QString attachmentName;
    QByteArray attachment;
};

// What came of one try at a message: the answer that ended it, and to which request.
struct ServiceAttempt
{
    HttpAnswer answer;
    QString asked;              // what the request asked for ("the message", "the draft", ...)
    bool sendingRequest = false; // the answer is the one to the request that sends
    QString refused;            // non-empty: the message was not tried at all (too large), why
};

// A mail service: how one try at a message goes, and how its account is asked for.
class MailService
{
public:
    virtual ~MailService() = default;
    virtual QString name() const = 0; // "Microsoft Graph", "the Gmail API"
    // Tries the message with the access token; beforeSending is called just before the
    // request that sends goes (and may throw: nothing more is sent then).
    virtual ServiceAttempt attempt(const ServiceMessage &message, const QString &token,
                                   const std::function<void()> &beforeSending) = 0;
    // A request that sends nothing and names the signed-in account.
    virtual HttpAnswer askAccount(const QString &token) = 0;
    // The account's address in the answer to askAccount; empty when it names none.
    virtual QString accountOf(const QByteArray &answer) const = 0;
};

// The service's error in its answer's words: "code: message" (Graph's error code, the Gmail
// API's status or reason), text only, never quoting the secret; "HTTP n reason" where the
// answer holds none.
QString serviceWords(const HttpAnswer &answer, const QString &secret);

class HttpMailTransport
{
public:
    struct Hooks
    {
        std::function<void()> handOver;                         // before the request that sends
        std::function<bool(std::chrono::milliseconds)> wait;    // false: the run was stopped
        std::function<void(std::chrono::milliseconds)> slowingDown; // a throttle wait; 0: over
    };

    explicit HttpMailTransport(OAuthAccess &access) : m_access(access) {}

    // Sends message through service as user. An exception of the hand-over hook passes on.
    SendOutcome send(MailService &service, const ServiceMessage &message, const QString &user,
                     const OAuthSettings &oauth, const DeliverySettings &delivery, const Hooks &hooks);
    // The end of a run: the count of throttles in a row starts again.
    void endRun() { m_throttlesInRow = 0; }

private:
    OAuthAccess &m_access;
    int m_throttlesInRow = 0;
};

} // namespace quire
