#pragma once

// A mail session and a message over the system's sendmail, in the roles of the mail client's
// session and message objects: sign on (find sendmail), compose, resolve the recipient,
// attach, send, sign off. Each failing step throws MailFailure with its description.

#include <QString>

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
    // Finds a runnable sendmail; MailFailure when there is none.
    void signOn();
    // Ends the session; MailFailure when no session was open.
    void signOff();
    bool isOpen() const { return !m_program.isEmpty(); }
    const QString &program() const { return m_program; }

private:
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

    // Checks that the recipient is one plain address; MailFailure otherwise.
    void resolveRecipient();
    // Reads the attachment and hands the message to sendmail; MailFailure on any failure.
    void sendMessage();

private:
    const SendmailSession *m_session = nullptr;
};

} // namespace quire
