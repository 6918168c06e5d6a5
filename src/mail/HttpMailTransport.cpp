/*
 * Drives one message to a final SendOutcome by calling a MailService's attempt in a loop, with a
 * fresh token request before each pass. Each answer decides whether to stop, wait or try again. An
 * unreachable service is retried up to delivery.retries times, a refused token once, and a
 * throttle after a growing or server-given pause. A lost or gateway answer to the sending request
 * ends as Unknown rather than being repeated. m_throttlesInRow counts throttles across messages
 * until a send succeeds or a throttle stop resets it.
 */
#include "HttpMailTransport.h"

#include "OAuthAccess.h"
#include "ServerText.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>

#include <algorithm>

namespace quire {

namespace {

constexpr int kThrottlesBeforeStop = 5;
constexpr std::chrono::milliseconds kLongestRetryAfter = std::chrono::minutes(10);
constexpr std::chrono::milliseconds kLongestOwnWait = std::chrono::minutes(5);
constexpr qsizetype kLongestWords = 500;

bool isThrottle(int status)
{
    return status == 429 || status == 503;
}

QString upperFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

QString serviceWords(const HttpAnswer &answer, const QString &secret)
{
    const QJsonObject error = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("error")).toObject();
    // Graph: {"error": {"code": "ErrorInvalidRecipients", "message": ...}}; the Gmail API:
    // {"error": {"code": 400, "status": "INVALID_ARGUMENT", "errors": [{"reason": ...}], "message": ...}}.
    QString code = error.value(QStringLiteral("code")).toString();
    // The Gmail API's numeric code gives an empty string from toString(), so its textual status is
    // used instead.
    if (code.isEmpty())
        code = error.value(QStringLiteral("status")).toString();
    if (code.isEmpty())
        code = error.value(QStringLiteral("errors")).toArray().first().toObject().value(QStringLiteral("reason")).toString();
    const QString message = error.value(QStringLiteral("message")).toString();
    QString words = QStringLiteral("HTTP %1").arg(answer.status);
    if (!answer.reason.isEmpty())
        words += u' ' + textOnly(answer.reason.toUtf8());
    if (!code.isEmpty() || !message.isEmpty())
        words += QStringLiteral(": ") + (code.isEmpty() ? message : message.isEmpty() ? code : code + QStringLiteral(": ") + message);
    words = textOnly(words.toUtf8());
    if (words.size() > kLongestWords)
        words = words.first(kLongestWords) + QStringLiteral("...");
    return cleanServerText(words, secret);
}

SendOutcome HttpMailTransport::send(MailService &service, const ServiceMessage &message,
                                    const QString &user, const OAuthSettings &oauth,
                                    const DeliverySettings &delivery, const Hooks &hooks)
{
    SendOutcome outcome;
    const auto wait = [&hooks](std::chrono::milliseconds delay) {
        // Without a wait hook a pause is skipped and the loop goes on at once.
        return hooks.wait ? hooks.wait(delay) : true;
    };
    bool tokenRefused = false; // the service refused an access token (401) for this message
    int retries = 0;
    for (;;) {
        // A token is asked for on every pass, including the pass that follows forget() after a
        // 401.
        const OAuthAccess::Token token = m_access.accessToken(user, oauth);
        if (token.accessToken.isEmpty()) {
            stopWithoutAccessToken(outcome, token);
            return outcome;
        }
        ++outcome.attempts;
        const ServiceAttempt attempt = service.attempt(message, token.accessToken, hooks.handOver);
        const HttpAnswer &answer = attempt.answer;
        // A refusal made before any request (too large) is final: no retry.
        if (!attempt.refused.isEmpty()) {
            outcome.state = SendState::Failed;
            outcome.error = attempt.refused;
            return outcome;
        }
        if (!answer.answered()) {
            // Repeating here could send the message twice, so the outcome is Unknown at once.
            if (attempt.sendingRequest && answer.failure == HttpAnswer::Failure::Lost) {
                outcome.state = SendState::Unknown;
                outcome.error = QStringLiteral("The message to %1 went to %2, but no answer came (%3); "
                                               "it may or may not have been sent")
                                    .arg(message.recipient, service.name(), answer.error);
                return outcome;
            }
            // Nothing of the message was sent: as a connection to an SMTP server that failed.
            outcome.error = QStringLiteral("%1 could not be reached (asking for %2 to %3): %4")
                                .arg(upperFirst(service.name()), attempt.asked, message.recipient, answer.error);
            // With the default 2 retries, failures on passes 1 and 2 wait 5 s and 30 s, and a
            // third failure ends as Failed with the Unreachable stop.
            if (retries >= delivery.retries) {
                outcome.state = SendState::Failed;
                outcome.stop = MailStop::Unreachable;
                outcome.stopReason = QStringLiteral("the mail service could not be reached");
                return outcome;
            }
            ++retries;
            if (!wait(delivery.retryDelay(retries))) {
                outcome.state = SendState::Deferred; // the run was asked to stop
                return outcome;
            }
            continue;
        }
        if (answer.ok() && attempt.sendingRequest) {
            outcome.state = SendState::Sent;
            outcome.error.clear();
            m_throttlesInRow = 0;
            return outcome;
        }
        // A 2xx to a request that did not send the message ends below as Failed with this text.
        const QString words = answer.ok()
            ? QStringLiteral("HTTP %1: the answer is not the one expected").arg(answer.status)
            : serviceWords(answer, token.accessToken);
        if (answer.status == 401) {
            m_access.forget();
            // tokenRefused is per message and no retry is counted, so one message makes at most
            // two tries with a refused token.
            if (!tokenRefused) {
                tokenRefused = true; // an access token revoked early: one fresh one is tried
                continue;
            }
            outcome.state = SendState::Deferred;
            outcome.stop = MailStop::SignInAgain;
            outcome.stopReason = QStringLiteral("the sign-in must be made again");
            outcome.error = signInAgainText(user, QStringLiteral("%1 refused the access token twice: %2")
                                                      .arg(service.name(), words));
            return outcome;
        }
        if (isThrottle(answer.status)) {
            ++outcome.throttles;
            outcome.error = QStringLiteral("%1 asks to slow down (%2)").arg(upperFirst(service.name()), words);
            // The count runs across messages; the fifth throttle in a row stops the run and starts
            // the count over.
            if (++m_throttlesInRow >= kThrottlesBeforeStop) {
                m_throttlesInRow = 0;
                outcome.state = SendState::Deferred;
                outcome.stop = MailStop::Throttled;
                outcome.stopReason = QStringLiteral("the service asked to slow down %1 times in a row")
                                         .arg(kThrottlesBeforeStop);
                return outcome;
            }
            const qint64 asked = retryAfterSeconds(answer.retryAfter, QDateTime::currentDateTimeUtc());
            // Retry-After is capped at 10 minutes (3600 asks for 600 s). Without it the delay
            // doubles: with 5 s, throttles 1 to 4 wait 5, 10, 20 and 40 s; with 100 s the third
            // would be 400 s and is cut to 300 s.
            const std::chrono::milliseconds pause = asked >= 0
                ? std::min<std::chrono::milliseconds>(std::chrono::seconds(asked), kLongestRetryAfter)
                : std::min<std::chrono::milliseconds>(
                      std::chrono::seconds(delivery.retryDelaySeconds) * (1LL << (m_throttlesInRow - 1)),
                      kLongestOwnWait);
            outcome.throttleWait = pause;
            // slowingDown hears the pause before the wait and 0 after it, so it can show and then
            // clear the slowdown.
            if (hooks.slowingDown)
                hooks.slowingDown(pause);
            const bool waited = wait(pause);
            if (hooks.slowingDown)
                hooks.slowingDown(std::chrono::milliseconds(0));
            if (!waited) {
                outcome.state = SendState::Deferred; // the run was asked to stop
                return outcome;
            }
            continue;
        }
        // A gateway error to the sending request may follow a delivered message, so it is not
        // repeated.
        if (attempt.sendingRequest && (answer.status == 502 || answer.status == 504)) {
            outcome.state = SendState::Unknown;
            outcome.error = QStringLiteral("The message to %1 went to %2, whose gateway answered %3; "
                                           "it may or may not have been sent")
                                .arg(message.recipient, service.name(), words);
            return outcome;
        }
        // Every other answer, such as a 4xx or another 5xx, fails the message with no retry.
        outcome.state = SendState::Failed;
        outcome.error = QStringLiteral("%1 refused %2 to %3 (%4)")
                            .arg(upperFirst(service.name()), attempt.asked, message.recipient, words);
        return outcome;
    }
}

} // namespace quire
