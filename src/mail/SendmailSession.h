#pragma once

// A mail session and a message over the system's sendmail, in the roles of the mail client's
// session and message objects: sign on (find sendmail), compose, resolve the recipient,
// attach, send, sign off. Each failing step throws MailFailure with its description.

#include <QString>
#include <QStringList>

#include <functional>

#include <stdexcept>

namespace quire {

class MailFailure : public std::runtime_error
{
public:
    explicit MailFailure(const QString &description, int exitStatus = 0)
        : std::runtime_error(description.toStdString()), m_exitStatus(exitStatus)
    {
    }
    QString description() const { return QString::fromStdString(what()); }
    // sendmail's non-zero exit status when it refused the message, else 0.
    int exitStatus() const { return m_exitStatus; }

private:
    int m_exitStatus = 0;
};

class SendmailSession
{
public:
    // `places`: where to look for sendmail when PATH has none (SendmailCommand::locate).
    explicit SendmailSession(QStringList places);
    // Finds a runnable sendmail; MailFailure when there is none.
    void signOn();
    // Ends the session; MailFailure when no session was open.
    void signOff();
    bool isOpen() const { return !m_program.isEmpty(); }
    const QString &program() const { return m_program; }

private:
    QStringList m_places;
    QString m_program;
};

class SendmailMessage
{
public:
    void setSession(const SendmailSession &session) { m_session = &session; }
    void compose();
    QString recipientName;
    QString recipientAddress;
    QString messageSubject;
    QString messageText;
    int attachmentIndex = 0;
    int attachmentPosition = 0; // 0: before the text; otherwise after it
    QString attachmentPath;
    QString attachmentName; // the name the recipient sees; empty: the file's own name
    QString messageId;      // the Message-ID without angle brackets; empty: a new one
    QString archiveAddress; // a blind copy's address (another recipient, in no header); empty: none
    // Called just before the message is handed to sendmail; may throw to keep it back.
    std::function<void()> beforeHandOver;

    // Checks that the recipient is one plain address; MailFailure otherwise.
    void resolveRecipient();
    // Reads the attachment and hands the message to sendmail; MailFailure on any failure.
    void sendMessage();
    // Whether the last sendMessage() handed the message over and then had no answer from
    // sendmail that tells (killed after its time, ended abnormally, or ended with an exit
    // status that does not prove a refusal): it may or may not have gone.
    bool handedOverWithoutAnswer() const { return m_handedOverWithoutAnswer; }

private:
    const SendmailSession *m_session = nullptr;
    bool m_handedOverWithoutAnswer = false;
};

} // namespace quire
