/*
 * MailDelivery sends one message per call through one of four paths: sendmail (SendMail for "OL",
 * SendOEMail for "OE"), SMTP (SendSMTPMail) or an HTTP service (sendThroughService). Each call
 * resets m_lastOutcome and records in it what happened. The SMTP path retries by ruleFor and backs
 * off in sendOverSmtp when throttled. The throttle count, the kept SMTP connection and the memory
 * of an IMAP outage carry over between calls until closeConnection. The sendmail paths turn
 * failures into a notice and false, while the SMTP and service paths fill m_lastOutcome and throw
 * DeliveryError; an exception from the hand-over hook is passed on rather than reported.
 */
#include "MailDelivery.h"

#include "Blanks.h"
#include "CredentialStore.h"
#include "DeliverySettings.h"
#include "ImapCopy.h"
#include "MailAddress.h"
#include "MailMessage.h"
#include "MailCheck.h"
#include "OAuthAccess.h"
#include "PrintableText.h"
#include "RegularFile.h"
#include "SendmailSession.h"
#include "ServiceMailPath.h"
#include "SmtpReplies.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QFile>

#include <algorithm>
#include <thread>

namespace quire {

namespace {

// This is the title of the warning box raised by SendMail's failures.
const QString kCannotSend = QStringLiteral("Cannot Send E-Mail");
// sendmail missing plays the part of a refused logon; 127 is the shell's "command not found".
constexpr int kNoSendmail = 127;

QString attachmentPathOf(const QString &fileName)
{
    // The attachment is looked up by its file name in the working folder.
    return workingFile(fileName);
}

// The five-line message of the "OL" and "OE" paths about the address being processed.
QString addressMessage(const QString &emailaddress, const QString &description)
{
    // Both the address and the description pass through printableText before they go into the box
    // text.
    return QStringLiteral("Quireline cannot send email!") + CR
           + QStringLiteral("Please check the email address being processed") + CR
           + QStringLiteral("Email address may be Invalid") + CR
           + QStringLiteral("Email Address being processed is : ") + printableText(emailaddress) + CR
           + QStringLiteral("Error Description is : ") + printableText(description);
}

// The hook as the mail paths call it: `threw` tells the caller to pass the hook's exception on
// as it is rather than report it as a failure of the message.
std::function<void()> handOverCall(HandOverHook *hook, bool &threw)
{
    // threw is captured by reference, so the flag must live as long as the returned function; each
    // caller keeps it as a local beside it. A null hook does nothing.
    return [hook, &threw] {
        if (!hook)
            return;
        try {
            hook->handingOver();
        } catch (...) {
            // The flag is set before the rethrow so that the caller's catch can tell the hook's
            // exception from a mail failure.
            threw = true;
            throw;
        }
    };
}

// Replies asking to slow down, in a row with no message taken, after which the run stops its
// mail; and the longest wait before trying again after one.
constexpr int kThrottlesBeforeStop = 5;
constexpr std::chrono::milliseconds kLongestThrottleWait = std::chrono::minutes(5);
// How long copies are not tried after the IMAP server was found down or refused the login.
constexpr std::chrono::minutes kCopiesRestAfterOutage{5};

ReplyMeaning meaningOf(const SmtpResult &result)
{
    // Only replies of 400 and above are classified. A success or a missing reply (code 0) counts
    // as Other.
    return result.replyCode >= 400 ? replyMeaning(result.reply) : ReplyMeaning::Other;
}

// What a failed attempt means for the next one and for the rest of the run.
struct FailureRule
{
    bool retry = false;
    MailStop stop = MailStop::None;
    QString stopReason; // why the rest is not tried
};

// Connection and encryption failures are retried when there was no reply or a 4xx reply, and they
// stop the run when retries run out. For example, a connection failure with reply 554 is not
// retried and stops the run as Unreachable. Refused retries only on 4xx and never stops the run.
// Lost always retries. TooLarge neither retries nor stops.
FailureRule ruleFor(const SmtpResult &result)
{
    const bool transientReply = result.replyCode >= 400 && result.replyCode < 500;
    const bool noReply = result.replyCode == 0;
    switch (result.failure) {
    case SmtpFailure::Setting:
        return {false, MailStop::Unreachable, QStringLiteral("the mail server settings must be corrected")};
    case SmtpFailure::Connection:
        return {noReply || transientReply, MailStop::Unreachable,
                QStringLiteral("the server could not be reached")};
    case SmtpFailure::Encryption:
        return {noReply || transientReply, MailStop::Unreachable,
                QStringLiteral("the encrypted connection to the server failed")};
    case SmtpFailure::Login:
        // A refused password is not tried again: that would only bring a lock-out closer.
        return {transientReply, MailStop::Unreachable, QStringLiteral("the server refused the login")};
    case SmtpFailure::Refused:
        return {transientReply, MailStop::None, {}};
    case SmtpFailure::Lost:
        return {true, MailStop::None, {}};
    case SmtpFailure::TooLarge:
        return {};
    case SmtpFailure::NoAnswer:
    case SmtpFailure::HandOver:
    case SmtpFailure::None:
        break;
    }
    return {};
}

// A kept connection that turned out closed by the server: the attempt got nowhere near the
// message, and a new connection is opened at once.
bool keptConnectionWasGone(const SmtpResult &result)
{
    // This covers only a reused connection that failed before the message was handed over.
    // Anything later could mean the server already holds the message.
    if (!result.reusedConnection || result.handedOver)
        return false;
    return result.failure == SmtpFailure::Connection || result.failure == SmtpFailure::Lost
           || result.replyCode == 421;
}

} // namespace

QString slowDownNotice(std::chrono::milliseconds wait)
{
    // The wait is rounded up to whole seconds: 1500 ms shows as 2 s and 1000 ms as 1 s.
    const auto seconds = (wait.count() + 999) / 1000;
    return QStringLiteral("The server asks to slow down; next message in %1 s").arg(seconds);
}

MailDelivery::MailDelivery()
    : m_ownStore(std::make_unique<KeychainCredentialStore>()),
      m_store(*m_ownStore), m_smtp(std::make_unique<SmtpSession>(m_timeouts)),
      m_oauth(std::make_unique<OAuthAccess>(m_store)),
      m_services(std::make_unique<ServiceMailPath>(*m_oauth))
{
}

MailDelivery::MailDelivery(CredentialStore &store, const SmtpTimeouts &timeouts)
    : m_store(store), m_timeouts(timeouts),
      m_smtp(std::make_unique<SmtpSession>(m_timeouts)),
      m_oauth(std::make_unique<OAuthAccess>(m_store)),
      m_services(std::make_unique<ServiceMailPath>(*m_oauth))
{
}

MailDelivery::~MailDelivery() = default;

void MailDelivery::closeConnection()
{
    // This ends the run's shared state: the throttle count, the IMAP outage memory and the service
    // path's run go along with the connection.
    m_smtp->close();
    m_throttlesInRow = 0;
    m_copiesDown.clear();
    m_services->endRun();
}

void MailDelivery::refuse(const QString &description)
{
    // The outcome is marked Failed before the throw, so the caller reading m_lastOutcome sees the
    // same description. This method never returns.
    m_lastOutcome.state = SendState::Failed;
    m_lastOutcome.error = description;
    throw DeliveryError(description.toStdString());
}

bool MailDelivery::waitBeforeRetry(std::chrono::milliseconds delay)
{
    // With a run stop, the wait returns false once the run is asked to stop, and callers then
    // defer the message. Without one, it sleeps the whole delay.
    if (m_runStop)
        return m_runStop->wait(delay);
    std::this_thread::sleep_for(delay);
    return true;
}

SendOutcome MailDelivery::sendOverSmtp(const SmtpRequest &request, const DeliverySettings &settings)
{
    SendOutcome outcome;
    bool hookThrew = false;
    const std::function<void()> handOver = handOverCall(m_handOver, hookThrew);
    bool reopened = false;
    int retries = 0;
    for (;;) {
        ++outcome.attempts;
        SmtpResult result;
        try {
            result = m_smtp->send(request, handOver);
        } catch (const std::exception &error) {
            m_lastOutcome = outcome;
            m_lastOutcome.error = QString::fromUtf8(error.what());
            throw;
        } catch (...) {
            m_lastOutcome = outcome;
            throw;
        }
        if (result.ok()) {
            outcome.state = SendState::Sent;
            outcome.error.clear();
            // A message that was taken ends the throttle streak.
            m_throttlesInRow = 0;
            return outcome;
        }
        outcome.error = result.error;
        const ReplyMeaning meaning = meaningOf(result);
        // A sending limit is neither retried nor waited out. The message is deferred and the run's
        // mail stops for quota.
        if (meaning == ReplyMeaning::SendingLimit) {
            outcome.state = SendState::Deferred;
            outcome.stop = MailStop::Quota;
            outcome.stopReason = QStringLiteral("the server's sending limit was reached");
            return outcome;
        }
        if (meaning == ReplyMeaning::Throttle) {
            // The server takes more after a while: wait, each time twice as long, and try the
            // same message again (no retry of the Retries count).
            ++outcome.throttles;
            // m_throttlesInRow carries across messages, so five throttles in a row stop the run
            // even when they are spread over several messages.
            if (++m_throttlesInRow >= kThrottlesBeforeStop) {
                m_throttlesInRow = 0;
                outcome.state = SendState::Deferred;
                outcome.stop = MailStop::Throttled;
                outcome.stopReason = QStringLiteral("the server asked to slow down %1 times in a row")
                                         .arg(kThrottlesBeforeStop);
                return outcome;
            }
            // The wait doubles with each throttle and is capped at five minutes. With a retry
            // delay of 10 s the waits are 10, 20, 40 and 80 s, and the fifth throttle stops the
            // run. With 60 s the waits are 60, 120, 240 and then 300 s, capped from 480.
            const auto wait = std::min<std::chrono::milliseconds>(
                std::chrono::seconds(settings.retryDelaySeconds) * (1LL << (m_throttlesInRow - 1)),
                kLongestThrottleWait);
            outcome.throttleWait = wait;
            tellPassingNotice(slowDownNotice(wait));
            const bool waited = waitBeforeRetry(wait);
            // The empty notice clears the slow-down message once the wait is over.
            tellPassingNotice(QString());
            if (!waited) {
                outcome.state = SendState::Deferred; // the run was asked to stop
                return outcome;
            }
            continue;
        }
        // Whether the server took the message is not known, so it is neither retried nor called
        // failed.
        if (result.failure == SmtpFailure::NoAnswer) {
            outcome.state = SendState::Unknown;
            return outcome;
        }
        // Each message gets one free reopen of a connection found closed, and that attempt is
        // taken off the count.
        if (!reopened && keptConnectionWasGone(result)) {
            reopened = true;
            --outcome.attempts;
            continue;
        }
        const FailureRule rule = ruleFor(result);
        // Retries are bounded by settings.retries, and the delay is asked for with the 1-based
        // retry number.
        if (!rule.retry || retries >= settings.retries) {
            outcome.state = SendState::Failed;
            outcome.stop = rule.stop;
            outcome.stopReason = rule.stopReason;
            return outcome;
        }
        ++retries;
        if (!waitBeforeRetry(settings.retryDelay(retries))) {
            outcome.state = SendState::Deferred; // the run was asked to stop
            return outcome;
        }
    }
}

QString MailDelivery::archiveAddress() const
{
    // The address is read from the delivery settings on each call, and only while copies are kept.
    return m_keepsCopies ? readDeliverySettings().archiveBcc : QString();
}

QString MailDelivery::keepCopy(const SmtpRequest &request)
{
    const ImapSettings imap = readImapSettings();
    // No IMAP server set means no copy and empty text.
    if (!imap.keepsCopies())
        return QString();
    ImapLogin login;
    login.user = imap.user.isEmpty() ? request.user : imap.user;
    login.password = request.password;
    login.bearer = request.bearer;
    m_lastOutcome.copyFolder = imap.folder;
    const auto now = std::chrono::steady_clock::now();
    // Server, user and folder are joined with newlines, so a remembered outage applies only to the
    // same place.
    const QString where = imap.server + u'\n' + login.user + u'\n' + imap.folder;
    // For five minutes after an outage at this place, copies are skipped and reported as not
    // tried. A different place is tried at once.
    if (!m_copiesDown.isEmpty() && now < m_copiesDownUntil && where == m_copiesDownFor)
        return QStringLiteral("not tried: ") + m_copiesDown;
    const ImapResult result = appendToImapFolder(imap, login, request.message, m_timeouts);
    // Only a server-down result is remembered. Any other result, including another failure, clears
    // the memory.
    if (result.serverDown) {
        m_copiesDown = result.error;
        m_copiesDownFor = where;
        m_copiesDownUntil = now + kCopiesRestAfterOutage;
    } else {
        m_copiesDown.clear();
    }
    return result.ok ? QStringLiteral("copied") : result.error;
}

bool MailDelivery::SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                            QString &FileName)
{
    m_lastOutcome = SendOutcome();
    bool hookThrew = false;
    // Every failure ends here, for this recipient only, with a box; none reaches the caller
    // (but for one of the hand-over hook, which passes on unchanged).
    auto report = [this](const QString &errorText) {
        m_lastOutcome.error = errorText;
        m_lastOutcome.notice = RunNotice{printableText(errorText), NoticeSeverity::Warning, kCannotSend};
        return false;
    };
    try {
        const QString address = trimBlanks(emailaddress);
        const QString name = trimBlanks(Name);
        const QString subject = trimBlanks(Subject);
        const QString text = trimBlanks(body);
        if (address.isEmpty())
            return report(QStringLiteral("There is no recipient address to send to"));

        // The note text ends with room for the attachment: one blank, CR LF, CR LF, eight blanks.
        const QString noteText = text + QStringLiteral(" \r\n\r\n        ");

        SendmailSession session(m_sendmailPlaces);
        try {
            session.signOn();
        } catch (const MailFailure &) {
            // A session that cannot be opened is reported with 127 in the text.
            return report(QStringLiteral("Error logging into messaging software. (%1)").arg(kNoSendmail));
        }

        SendmailMessage message;
        message.setSession(session);
        message.compose();
        message.recipientName = name;
        message.recipientAddress = address;
        try {
            message.resolveRecipient();
        } catch (const MailFailure &) {
            // A rejected address gets an Information notice with the five-line message instead of
            // the warning box.
            m_lastOutcome.error = QStringLiteral("Invalid e-mail address format");
            m_lastOutcome.notice = RunNotice{
                addressMessage(emailaddress, QStringLiteral("Invalid e-mail address format")),
                NoticeSeverity::Information, {}};
            return false;
        }

        message.messageSubject = subject;
        message.messageText = noteText;
        message.attachmentIndex = 0;
        message.attachmentPosition = static_cast<int>(noteText.size()) - 1;
        message.attachmentPath = attachmentPathOf(FileName);
        message.attachmentName = trimBlanks(FileName);
        message.messageId = m_nextMessageId;
        message.archiveAddress = archiveAddress();
        message.beforeHandOver = handOverCall(m_handOver, hookThrew);
        m_lastOutcome.attempts = 1;
        try {
            message.sendMessage();
        } catch (const MailFailure &failure) {
            // A message handed over without an answer keeps the state Unknown even though false is
            // returned.
            if (message.handedOverWithoutAnswer())
                m_lastOutcome.state = SendState::Unknown;
            // A non-zero exit status is shown as a number; otherwise the failure's own description
            // is used.
            if (failure.exitStatus() != 0)
                return report(QStringLiteral("Error sending message. (%1)").arg(failure.exitStatus()));
            return report(failure.description());
        }
        m_lastOutcome.state = SendState::Sent;
        session.signOff();
        return true;
    } catch (const std::exception &error) {
        // The hook's exception goes on unchanged; any other exception becomes a reported failure.
        if (hookThrew) {
            m_lastOutcome.error = QString::fromStdString(error.what());
            throw;
        }
        return report(QString::fromStdString(error.what()));
    }
}

bool MailDelivery::SendOEMail(QString &emailaddress, QString &, QString &Subject, QString &body,
                              QString &FileName)
{
    m_lastOutcome = SendOutcome();
    bool hookThrew = false;
    SendmailSession session(m_sendmailPlaces);
    SendmailMessage message;
    try {
        session.signOn();
        message.setSession(session);
        message.compose();
        // The address stands for both the name and the address, and the body goes in untrimmed.
        message.recipientName = trimBlanks(emailaddress);
        message.recipientAddress = trimBlanks(emailaddress);
        message.messageSubject = trimBlanks(Subject);
        message.messageText = body;
        message.resolveRecipient();
        message.attachmentIndex = 0;
        message.attachmentPosition = 0;
        message.attachmentPath = attachmentPathOf(FileName);
        message.messageId = m_nextMessageId;
        message.archiveAddress = archiveAddress();
        message.beforeHandOver = handOverCall(m_handOver, hookThrew);
        m_lastOutcome.attempts = 1;
        message.sendMessage();
        m_lastOutcome.state = SendState::Sent;
        session.signOff();
        return true;
    } catch (const std::exception &error) {
        m_lastOutcome.error = QString::fromStdString(error.what());
        if (message.handedOverWithoutAnswer())
            m_lastOutcome.state = SendState::Unknown;
        // The hook's exception is rethrown before any notice is set.
        if (hookThrew)
            throw;
        m_lastOutcome.notice = RunNotice{addressMessage(emailaddress, QString::fromStdString(error.what())),
                                         NoticeSeverity::Information, {}};
    }
    // Closing the session on the error path is not guarded: when no session could be opened,
    // its failure goes to the caller, which reports it in its own words.
    try {
        session.signOff();
    } catch (const MailFailure &failure) {
        refuse(failure.description());
    }
    return false;
}

bool MailDelivery::SendSMTPMail(QString &emailaddress, QString &, QString &Subject, QString &body,
                                QString &FileName)
{
    m_lastOutcome = SendOutcome();
    SmtpSettings settings;
    // The checks below run before any connection, in order: settings, recipient, sender, OAuth
    // user, password, archive address and attachment. Each one throws through refuse.
    if (QString problem; !readSmtpSettings(&settings, &problem))
        refuse(problem);
    const DeliverySettings delivery = readDeliverySettings();

    // Blanks around the address are dropped; anything else that is not one plain address is
    // refused before the server is contacted.
    const QString recipient = trimBlanks(emailaddress);
    if (const QString problem = addressProblem(recipient); !problem.isEmpty())
        refuse(QStringLiteral("The recipient \"%1\" is not one plain e-mail address (%2); nothing "
                              "was sent").arg(printableText(emailaddress), problem));

    const SenderParts sender = splitSender(settings.from);
    if (sender.address.isEmpty())
        refuse(QStringLiteral("No sender address is set (\"from\" in the SMTP settings is empty)"));
    if (const QString problem = addressProblem(sender.address); !problem.isEmpty())
        refuse(QStringLiteral("The sender \"%1\" of the SMTP settings is not one plain e-mail "
                              "address (%2)").arg(printableText(settings.from), problem));

    const SmtpAuth auth = readSmtpAuth();
    const bool oauth = auth == SmtpAuth::OAuth2;
    const OAuthSettings oauthSettings = oauth ? readOAuthSettings() : OAuthSettings();
    if (oauth && settings.user.isEmpty())
        refuse(QStringLiteral("The SMTP settings sign in with OAuth2 but name no user (\"user\" "
                              "names the account that signs in)"));
    QString password = oauth ? QString() : settings.pass;
    if (!oauth && !settings.user.isEmpty() && password.isEmpty()) {
        const auto stored = m_store.read(credentialKey(settings.mailServer, settings.user));
        // Only an unreachable store stops the send. Any other status uses whatever secret came
        // back.
        if (stored.status == CredentialStore::Status::Unreachable)
            refuse(QStringLiteral("The SMTP password of user \"%1\" could not be read: the system's "
                                  "credential store cannot be reached and the settings file holds "
                                  "no password").arg(settings.user));
        password = stored.secret;
    }

    const QString archive = archiveAddress();
    if (!archive.isEmpty()) {
        if (const QString problem = addressProblem(archive); !problem.isEmpty()) {
            // A settings fault every message would meet: the run's mail stops here.
            m_lastOutcome.stop = MailStop::Unreachable;
            m_lastOutcome.stopReason = QStringLiteral("the archive address (ArchiveBcc) must be corrected");
            const QString description = QStringLiteral("The archive address \"%1\" (ArchiveBcc in [Delivery]) "
                                                       "is not one plain e-mail address (%2); nothing was sent")
                                            .arg(printableText(archive), problem);
            m_lastOutcome.error = description;
            throw DeliveryError(description.toStdString());
        }
    }

    const QString path = attachmentPathOf(FileName);
    QByteArray attachment;
    QString unreadable;
    // The attachment is read whole, up to kAttachmentLimit, before the message is built.
    if (readRegularFile(path, &attachment, &unreadable, kAttachmentLimit) != FileRead::Ok)
        refuse(QStringLiteral("The attachment %1 could not be read: %2").arg(path, unreadable));

    MailMessage message;
    message.to = recipient;
    message.from = settings.from;
    message.subject = trimBlanks(Subject); // as the system mail path: " Your statement" from a template
    message.body = body;
    message.attachmentName = FileName;
    message.attachment = attachment;
    message.messageId = m_nextMessageId;

    SmtpRequest request;
    if (oauth) {
        const OAuthAccess::Token token = m_oauth->accessToken(settings.user, oauthSettings);
        if (token.accessToken.isEmpty()) {
            // The outcome is filled from the failed token before the throw.
            stopWithoutAccessToken(m_lastOutcome, token);
            throw DeliveryError(token.error.toStdString());
        }
        request.bearer = token.accessToken;
    }
    request.server = effectiveMailServer(settings, auth, oauthSettings);
    request.user = settings.user;
    request.password = password;
    request.envelopeFrom = sender.address;
    request.recipient = recipient;
    request.archiveRecipient = archive;
    request.message = message.toBytes();
    // The outcome from sendOverSmtp replaces m_lastOutcome whole.
    m_lastOutcome = sendOverSmtp(request, delivery);
    // A copy is kept only after the message was sent. A failed copy only sets the copy text and
    // leaves the state Sent.
    if (m_lastOutcome.state == SendState::Sent && m_keepsCopies)
        m_lastOutcome.copy = keepCopy(request);
    if (oauth && m_lastOutcome.state != SendState::Sent && m_lastOutcome.stop == MailStop::Unreachable)
        m_oauth->forget(); // a refused token is not offered again
    // Every state other than Sent throws, including Deferred and Unknown, with the outcome already
    // recorded.
    if (m_lastOutcome.state != SendState::Sent)
        throw DeliveryError(m_lastOutcome.error.toStdString());
    return true;
}

bool MailDelivery::sendThroughService(const QString &code, QString &emailaddress, QString &Subject,
                                      QString &body, QString &FileName)
{
    m_lastOutcome = SendOutcome();
    bool hookThrew = false;
    HttpMailTransport::Hooks hooks;
    hooks.handOver = handOverCall(m_handOver, hookThrew);
    // Service waits share the run stop with the SMTP retries.
    hooks.wait = [this](std::chrono::milliseconds delay) { return waitBeforeRetry(delay); };
    hooks.slowingDown = [this](std::chrono::milliseconds wait) {
        // A zero wait clears the slow-down notice.
        tellPassingNotice(wait.count() > 0 ? slowDownNotice(wait) : QString());
    };
    const ServiceMailRequest request{code, emailaddress, Subject, body, attachmentPathOf(FileName),
                                     FileName, m_nextMessageId, archiveAddress()};
    try {
        m_lastOutcome = m_services->send(request, hooks);
    } catch (const std::exception &error) {
        // The exception text is kept in the outcome before it is passed on.
        m_lastOutcome.error = QString::fromUtf8(error.what());
        throw;
    }
    // Every state other than Sent throws DeliveryError with the outcome's error text.
    if (m_lastOutcome.state != SendState::Sent)
        throw DeliveryError(m_lastOutcome.error.toStdString());
    return true;
}

} // namespace quire
