/*
 * Implements the mail client's session and message roles over the system's sendmail. signOn()
 * locates the program and stores its path, which is the session's only state and marks it open. A
 * message keeps a pointer to that session and is filled field by field after compose() clears it.
 * sendMessage() reads the attachment, builds the MIME text and hands it to SendmailCommand::send.
 * Every failing step throws MailFailure, and sendMessage() records whether the failure came after
 * the message reached sendmail, so a caller can tell a sure refusal from an unknown outcome.
 */
#include "SendmailSession.h"

#include "MailAddress.h"
#include "MailMessage.h"
#include "RegularFile.h"
#include "SendmailCommand.h"
#include "SendmailExitStatus.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace quire {

SendmailSession::SendmailSession(QStringList places) : m_places(std::move(places)) {}

void SendmailSession::signOn()
{
    // An empty result from locate means neither PATH nor any entry of m_places gave a runnable
    // file, and the empty path keeps isOpen() false.
    m_program = SendmailCommand::locate(m_places);
    if (m_program.isEmpty())
        throw MailFailure(QStringLiteral("No sendmail program was found (looked on PATH, in "
                                         "/usr/sbin and in /usr/lib)"));
}

void SendmailSession::signOff()
{
    // Signing off twice, or without a signOn(), is an error. Clearing the path makes isOpen()
    // false again, so a message still bound to this session can no longer send.
    if (m_program.isEmpty())
        throw MailFailure(QStringLiteral("The mail session could not be closed: no session "
                                         "was open"));
    m_program.clear();
}

void SendmailMessage::compose()
{
    recipientName.clear();
    recipientAddress.clear();
    archiveAddress.clear();
    messageSubject.clear();
    messageText.clear();
    attachmentIndex = 0;
    attachmentPosition = 0;
    attachmentPath.clear();
    attachmentName.clear();
    messageId.clear();
}

void SendmailMessage::resolveRecipient()
{
    if (!isPlainAddress(recipientAddress))
        throw MailFailure(QStringLiteral("Invalid e-mail address format"));
}

void SendmailMessage::sendMessage()
{
    // Reset first, so that a throw from any check below leaves false rather than the previous
    // call's value.
    m_handedOverWithoutAnswer = false;
    if (!m_session || !m_session->isOpen())
        throw MailFailure(QStringLiteral("No mail session is open"));
    if (!isPlainAddress(recipientAddress))
        throw MailFailure(QStringLiteral("Invalid e-mail address format"));
    QByteArray attachment;
    QString unreadable;
    // Any result but FileRead::Ok, including a file above kAttachmentLimit, stops the send before
    // sendmail is run.
    if (readRegularFile(attachmentPath, &attachment, &unreadable, kAttachmentLimit) != FileRead::Ok)
        throw MailFailure(QStringLiteral("The attachment %1 could not be read: %2")
                              .arg(attachmentPath, unreadable));
    MailMessage message;
    message.to = recipientAddress;
    message.subject = messageSubject;
    message.body = messageText;
    message.attachmentName =
        attachmentName.isEmpty() ? QFileInfo(attachmentPath).fileName() : attachmentName;
    message.attachment = attachment;
    message.attachmentFirst = attachmentPosition == 0;
    message.messageId = messageId;
    QStringList addresses{recipientAddress};
    if (!archiveAddress.isEmpty()) {
        if (!isPlainAddress(archiveAddress))
            throw MailFailure(QStringLiteral("The archive address \"%1\" (ArchiveBcc) is not one plain "
                                             "e-mail address").arg(archiveAddress));
        addresses.append(archiveAddress);
    }
    // The message is written with bare LF line ends. beforeHandOver runs just before the program
    // starts, and an exception from it propagates out of this method with nothing sent.
    const SendmailCommand::Result result = SendmailCommand::send(
        m_session->program(), addresses, message.toBytes(QByteArrayLiteral("\n")),
        std::chrono::minutes(5), beforeHandOver);
    // This covers a program that was not started, was killed after five minutes or ended
    // abnormally. Only a message already written to its input counts as possibly gone.
    if (!result.started || !result.finished) {
        m_handedOverWithoutAnswer = result.handedOver;
        throw MailFailure(result.error);
    }
    if (result.exitCode != 0) {
        // A status in the Refused set is a sure failure, while any other non-zero status leaves it
        // open whether the message went. The exit code also travels in the MailFailure for the
        // caller.
        m_handedOverWithoutAnswer = sendmailExit(result.exitCode) == SendmailExit::Unknown;
        throw MailFailure(QStringLiteral("sendmail ended with exit status %1%2")
                              .arg(result.exitCode)
                              .arg(result.error.isEmpty() ? QString() : QStringLiteral(": ") + result.error),
                          result.exitCode);
    }
}

} // namespace quire
