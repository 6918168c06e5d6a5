#pragma once

// The delivery signature: the mail paths the burst calls for the mail path codes "OL", "OE",
// "SMTP", and "Graph" and "Gmail" (the mail services' own interfaces). Each takes the recipient address twice, the subject, the body and the PDF's
// file name without folder (the path puts the working folder in front of it). The result is
// not read by any caller. A path that fails throws DeliveryError with a description naming
// the cause; the burst reports it and goes on with the next recipient.

#include "DeliveryOutcome.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace quire {

class DeliveryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Where a mail path sends and how fast it may, read from the settings for each run: the SMTP
// server setting (empty for the sendmail paths), the sender setting, and the [Delivery]
// limits (0: none).
struct MailRoute
{
    QString server;
    QString sender;
    int messagesPerMinute = 0;
    int messagesPerDay = 0;
};

// Whether code names a mail path: "OL", "OE", "SMTP", "Graph" or "Gmail".
inline bool isMailPathCode(const QString &code)
{
    return code == QLatin1String("OL") || code == QLatin1String("OE") || code == QLatin1String("SMTP")
           || code == QLatin1String("Graph") || code == QLatin1String("Gmail");
}

class Delivery
{
public:
    virtual ~Delivery() = default;
    virtual bool SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                          QString &FileName) = 0;
    virtual bool SendOEMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                            QString &FileName) = 0;
    virtual bool SendSMTPMail(QString &emailaddress, QString &Name, QString &Subject,
                              QString &body, QString &FileName) = 0;
    // The paths "Graph" and "Gmail" (code): as SendSMTPMail, through the mail service of the
    // account that signs in. A delivery without them refuses the message.
    virtual bool sendThroughService(const QString &code, QString &emailaddress, QString &Subject,
                                    QString &body, QString &FileName)
    {
        Q_UNUSED(emailaddress);
        Q_UNUSED(Subject);
        Q_UNUSED(body);
        Q_UNUSED(FileName);
        m_lastOutcome = SendOutcome();
        m_lastOutcome.error = QStringLiteral("The mail path \"%1\" is not available here").arg(code);
        throw DeliveryError(m_lastOutcome.error.toStdString());
    }

    // The route of the mail path `code` ("OL", "OE", "SMTP", "Graph", "Gmail") as the settings
    // give it now.
    virtual MailRoute mailRoute(const QString &code) const
    {
        Q_UNUSED(code);
        return MailRoute();
    }
    // False when this delivery sends nothing at all (every call is skipped): such a run
    // needs neither the mailing lock nor a journal it can write.
    virtual bool sendsMail() const { return true; }

    // What became of the last call's message. Paths that do not tell more report Sent for a
    // call that returned normally and Failed for one that threw.
    virtual SendOutcome lastOutcome() const { return m_lastOutcome; }
    // The Message-ID the next message carries (without angle brackets); empty: the path makes one.
    void setNextMessageId(const QString &id) { m_nextMessageId = id; }
    QString nextMessageId() const { return m_nextMessageId; }
    // Told before each message's data is handed over; null: nobody listens. Not owned.
    void setHandOverHook(HandOverHook *hook) { m_handOver = hook; }
    // The run's stop request: retry waits end at once when it is set. Not owned; may be null.
    void setRunStop(RunStop *stop) { m_runStop = stop; }
    // Whether the next messages also go to the settings' archive address and into the IMAP
    // folder (true); a test run's messages go to the test address alone (false).
    void setKeepsCopies(bool keep) { m_keepsCopies = keep; }
    // Told the path's passing notices while a message waits ("The server asks to slow down;
    // next message in n s"); an empty text ends one. Empty function: nobody listens.
    void setPassingNotice(std::function<void(const QString &)> listener)
    {
        m_passingNotice = std::move(listener);
    }

protected:
    SendOutcome m_lastOutcome;
    QString m_nextMessageId;
    HandOverHook *m_handOver = nullptr;
    RunStop *m_runStop = nullptr;
    bool m_keepsCopies = true;
    std::function<void(const QString &)> m_passingNotice;

    void tellPassingNotice(const QString &text) const
    {
        if (m_passingNotice)
            m_passingNotice(text);
    }
};

// The delivery of a run that writes its files and mails nobody (the command line's --no-mail).
class NoDelivery : public Delivery
{
public:
    bool SendMail(QString &, QString &, QString &, QString &, QString &) override { return true; }
    bool SendOEMail(QString &, QString &, QString &, QString &, QString &) override { return true; }
    bool SendSMTPMail(QString &, QString &, QString &, QString &, QString &) override { return true; }
    bool sendsMail() const override { return false; }
};

} // namespace quire
