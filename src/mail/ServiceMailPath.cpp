/*
 * Sends one message through the Graph or Gmail web service. send() reads the SMTP and delivery
 * settings, checks the recipient, the signing-in account and the archive address, resolves the
 * service's base address and reads the attachment. It then builds the MIME message and passes it,
 * with the OAuth settings, to the HttpMailTransport. A failed check returns a Failed outcome
 * instead of throwing, and faults in the settings also set a stop so the run sends no further
 * mail. The transport member is kept across messages until endRun().
 */
#include "ServiceMailPath.h"

#include "Blanks.h"
#include "DeliverySettings.h"
#include "GmailTransport.h"
#include "GraphTransport.h"
#include "MailAddress.h"
#include "MailMessage.h"
#include "MailServiceSettings.h"
#include "OAuthAccess.h"
#include "PrintableText.h"
#include "RegularFile.h"
#include "SmtpSettings.h"

namespace quire {

namespace {

// Builds a Failed outcome. settingsFault marks a fault that every later message would meet, so it
// adds MailStop::Unreachable with a reason saying the settings must be corrected.
SendOutcome failed(const QString &error, bool settingsFault = false)
{
    SendOutcome outcome;
    outcome.state = SendState::Failed;
    outcome.error = error;
    if (settingsFault) {
        outcome.stop = MailStop::Unreachable;
        outcome.stopReason = QStringLiteral("the mail settings must be corrected");
    }
    return outcome;
}

} // namespace

ServiceMailPath::ServiceMailPath(OAuthAccess &access, const HttpTimeouts &timeouts)
    : m_timeouts(timeouts), m_transport(access)
{
}

ServiceMailPath::~ServiceMailPath() = default;

std::unique_ptr<MailService> ServiceMailPath::serviceFor(const QString &code, const QUrl &baseUrl,
                                                         const HttpTimeouts &timeouts)
{
    // Any code other than exactly "Graph" selects the Gmail service.
    if (code == u"Graph")
        return std::make_unique<GraphService>(baseUrl, timeouts);
    return std::make_unique<GmailService>(baseUrl, timeouts);
}

SendOutcome ServiceMailPath::send(const ServiceMailRequest &request, const HttpMailTransport::Hooks &hooks)
{
    SmtpSettings settings;
    // The problem text from readSmtpSettings becomes the error as it stands, and an unreadable
    // settings file counts as a settings fault.
    if (QString problem; !readSmtpSettings(&settings, &problem))
        return failed(problem, true);
    const DeliverySettings delivery = readDeliverySettings();

    // Blanks around the address are dropped; anything else that is not one plain address is
    // refused before the service is asked.
    const QString recipient = trimBlanks(request.recipient);
    // A bad recipient belongs to this message alone, so it fails without a stop. The error quotes
    // the request's original text through printableText.
    if (const QString problem = addressProblem(recipient); !problem.isEmpty())
        return failed(QStringLiteral("The recipient \"%1\" is not one plain e-mail address (%2); "
                                     "nothing was sent").arg(printableText(request.recipient), problem));

    // The account that signs in sends: it is the message's sender too.
    const QString user = settings.user.trimmed();
    // An empty account is a settings fault, because the same value serves as both the sender and
    // the sign-in account.
    if (user.isEmpty())
        return failed(QStringLiteral("The mail path %1 sends as the account that signs in, and the "
                                     "settings name none (\"user\" of the SMTP settings)").arg(request.code),
                      true);
    if (const QString problem = addressProblem(user); !problem.isEmpty())
        return failed(QStringLiteral("The account \"%1\" that signs in is not one plain e-mail "
                                     "address (%2)").arg(printableText(user), problem), true);
    if (!request.archiveBcc.isEmpty()) {
        if (const QString problem = addressProblem(request.archiveBcc); !problem.isEmpty()) {
            // A settings fault every message would meet: the run's mail stops here.
            SendOutcome outcome = failed(QStringLiteral("The archive address \"%1\" (ArchiveBcc in "
                                                        "[Delivery]) is not one plain e-mail address "
                                                        "(%2); nothing was sent")
                                             .arg(printableText(request.archiveBcc), problem),
                                         true);
            // Replaces the generic stop reason from failed() with one that names the setting to
            // correct.
            outcome.stopReason = QStringLiteral("the archive address (ArchiveBcc) must be corrected");
            return outcome;
        }
    }
    QString problem;
    const QUrl baseUrl = serviceBaseUrl(request.code, &problem);
    // An empty URL means serviceBaseUrl gave no base address for this code, and its problem text
    // is reported as a settings fault.
    if (baseUrl.isEmpty())
        return failed(problem, true);

    QByteArray attachment;
    // A missing, unreadable or oversized attachment fails only this message. No stop is set, so
    // later messages are still tried.
    if (readRegularFile(request.attachmentPath, &attachment, &problem, kAttachmentLimit) != FileRead::Ok)
        return failed(QStringLiteral("The attachment %1 could not be read: %2").arg(request.attachmentPath, problem));

    MailMessage message;
    message.to = recipient;
    message.from = user;
    message.subject = trimBlanks(request.subject);
    message.body = request.body;
    message.attachmentName = request.attachmentName;
    message.attachment = attachment;
    message.messageId = request.messageId;
    message.bcc = request.archiveBcc; // the services take their recipients from the message

    ServiceMessage mail;
    mail.recipient = recipient;
    mail.mime = message.toBytes();
    // A second MIME text without the attachment is built from a copy of the message only for
    // Graph, and only when the full text exceeds GraphService::kDirectLimit. mail.attachment is
    // set either way.
    if (mail.mime.size() > GraphService::kDirectLimit && request.code == u"Graph") {
        MailMessage draft = message;
        draft.withAttachment = false;
        mail.mimeWithoutAttachment = draft.toBytes();
    }
    mail.attachmentName = request.attachmentName;
    mail.attachment = attachment;

    const std::unique_ptr<MailService> service = serviceFor(request.code, baseUrl, m_timeouts);
    OAuthSettings oauth = readOAuthSettings();
    oauth.mailPath = request.code;
    // A provider named in the OAuth settings is kept. Otherwise the provider follows from the path
    // code.
    if (oauth.provider.isEmpty())
        oauth.provider = serviceProvider(request.code);
    // Returns the transport's outcome unchanged, and exceptions from the hooks are not caught
    // here.
    return m_transport.send(*service, mail, user, oauth, delivery, hooks);
}

} // namespace quire
