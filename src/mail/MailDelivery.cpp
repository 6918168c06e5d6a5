#include "MailDelivery.h"

#include "Blanks.h"
#include "CredentialStore.h"
#include "MailAddress.h"
#include "MailMessage.h"
#include "MainWindow.h"
#include "SendmailSession.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QFile>

namespace quire {

namespace {

const QString kCannotSend = QStringLiteral("Cannot Send E-Mail");
// sendmail missing plays the part of a refused logon; 127 is the shell's "command not found".
constexpr int kNoSendmail = 127;

QString attachmentPathOf(const QString &fileName)
{
    return workingPath(QStringLiteral("c:\\quireline\\") + fileName);
}

// The five-line message of the "OL" and "OE" paths about the address being processed.
QString addressMessage(const QString &emailaddress, const QString &description)
{
    return QStringLiteral("Quireline cannot send email!") + CR
           + QStringLiteral("Please check the email address being processed") + CR
           + QStringLiteral("Email address may be Invalid") + CR
           + QStringLiteral("Email Address being processed is : ") + emailaddress + CR
           + QStringLiteral("Error Description is : ") + description;
}

[[noreturn]] void fail(const QString &description)
{
    throw DeliveryError(description.toStdString());
}

} // namespace

MailDelivery::MailDelivery(MainWindow &window)
    : m_window(window), m_ownStore(std::make_unique<KeychainCredentialStore>()),
      m_store(*m_ownStore)
{
}

MailDelivery::MailDelivery(MainWindow &window, CredentialStore &store, const SmtpTimeouts &timeouts)
    : m_window(window), m_store(store), m_timeouts(timeouts)
{
}

MailDelivery::~MailDelivery() = default;

bool MailDelivery::SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                            QString &FileName)
{
    // Every failure ends here, for this recipient only, with a box; none reaches the caller.
    auto report = [this](const QString &errorText) {
        m_window.setBusyPointer(false);
        m_window.messageBox(errorText, MsgStyle::Exclamation, kCannotSend);
        return false;
    };
    try {
        const QString address = trimBlanks(emailaddress);
        const QString name = trimBlanks(Name);
        const QString subject = trimBlanks(Subject);
        const QString text = trimBlanks(body);
        m_window.setBusyPointer(true);
        if (address.isEmpty())
            return report(QStringLiteral("There is no recipient address to send to"));

        // The note text ends with room for the attachment: one blank, CR LF, CR LF, eight blanks.
        const QString noteText = text + QStringLiteral(" \r\n\r\n        ");

        SendmailSession session;
        try {
            session.signOn();
        } catch (const MailFailure &) {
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
            m_window.messageBox(addressMessage(emailaddress, QStringLiteral("Invalid e-mail address format")),
                                MsgStyle::OkOnly);
            m_window.setBusyPointer(false);
            return false;
        }

        message.messageSubject = subject;
        message.messageText = noteText;
        message.attachmentIndex = 0;
        message.attachmentPosition = static_cast<int>(noteText.size()) - 1;
        message.attachmentPath = attachmentPathOf(FileName);
        message.attachmentName = trimBlanks(FileName);
        try {
            message.sendMessage();
        } catch (const MailFailure &failure) {
            if (failure.exitStatus() != 0)
                return report(QStringLiteral("Error sending message. (%1)").arg(failure.exitStatus()));
            return report(failure.description());
        }
        session.signOff();
        m_window.setBusyPointer(false);
        return true;
    } catch (const std::exception &error) {
        return report(QString::fromStdString(error.what()));
    }
}

bool MailDelivery::SendOEMail(QString &emailaddress, QString &, QString &Subject, QString &body,
                              QString &FileName)
{
    SendmailSession session;
    SendmailMessage message;
    try {
        session.signOn();
        message.setSession(session);
        message.compose();
        message.recipientName = trimBlanks(emailaddress);
        message.recipientAddress = trimBlanks(emailaddress);
        message.messageSubject = trimBlanks(Subject);
        message.messageText = body;
        message.resolveRecipient();
        message.attachmentIndex = 0;
        message.attachmentPosition = 0;
        message.attachmentPath = attachmentPathOf(FileName);
        message.sendMessage();
        session.signOff();
        m_window.setBusyPointer(false);
        return true;
    } catch (const std::exception &error) {
        m_window.setBusyPointer(false);
        m_window.messageBox(addressMessage(emailaddress, QString::fromStdString(error.what())),
                            MsgStyle::OkOnly);
    }
    // Closing the session on the error path is not guarded: when no session could be opened,
    // its failure goes to the caller, which reports it in its own words.
    try {
        session.signOff();
    } catch (const MailFailure &failure) {
        fail(failure.description());
    }
    m_window.setBusyPointer(false);
    return false;
}

bool MailDelivery::SendSMTPMail(QString &emailaddress, QString &, QString &Subject, QString &body,
                                QString &FileName)
{
    const SmtpSettings settings = readSmtpSettings();

    // Blanks around the address are dropped; anything else that is not one plain address is
    // refused before the server is contacted.
    const QString recipient = trimBlanks(emailaddress);
    if (const QString problem = addressProblem(recipient); !problem.isEmpty())
        fail(QStringLiteral("The recipient \"%1\" is not one plain e-mail address (%2); nothing "
                            "was sent").arg(printable(emailaddress), problem));

    const SenderParts sender = splitSender(settings.from);
    if (sender.address.isEmpty())
        fail(QStringLiteral("No sender address is set (\"from\" in the SMTP settings is empty)"));
    if (const QString problem = addressProblem(sender.address); !problem.isEmpty())
        fail(QStringLiteral("The sender \"%1\" of the SMTP settings is not one plain e-mail "
                            "address (%2)").arg(printable(settings.from), problem));

    QString password = settings.pass;
    if (!settings.user.isEmpty() && password.isEmpty()) {
        const auto stored = m_store.read(credentialKey(settings.mailServer, settings.user));
        if (stored.status == CredentialStore::Status::Unreachable)
            fail(QStringLiteral("The SMTP password of user \"%1\" could not be read: the system's "
                                "credential store cannot be reached and the settings file holds "
                                "no password").arg(settings.user));
        password = stored.secret;
    }

    const QString path = attachmentPathOf(FileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("The attachment %1 could not be read: %2").arg(path, file.errorString()));

    MailMessage message;
    message.to = recipient;
    message.from = settings.from;
    message.subject = Subject;
    message.body = body;
    message.attachmentName = FileName;
    message.attachment = file.readAll();

    SmtpRequest request;
    request.server = settings.mailServer;
    request.user = settings.user;
    request.password = password;
    request.envelopeFrom = sender.address;
    request.recipient = recipient;
    request.message = message.toBytes();
    QString error;
    if (!SmtpTransport::send(request, &error, m_timeouts))
        fail(error);
    return true;
}

} // namespace quire
