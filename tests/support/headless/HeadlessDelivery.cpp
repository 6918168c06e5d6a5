/*
 * Each of the four send entry points passes through forward, together with a lambda that calls the
 * matching MailDelivery method. forward records one Call per delivery with its outcome and reports
 * that outcome to the window through noteDelivery. The window attaches it to its latest burst.
 * When sending is off, nothing reaches MailDelivery, the call is recorded as skipped, and true is
 * returned.
 */
#include "HeadlessDelivery.h"

#include "HeadlessWindow.h"

#include <exception>

namespace quire {

HeadlessDelivery::HeadlessDelivery(HeadlessWindow &window)
    : m_window(window)
{
}

bool HeadlessDelivery::forward(const QString &path, QString &emailaddress, QString &Name,
                               QString &Subject, QString &body, QString &FileName,
                               const std::function<bool()> &send)
{
    // The parameters are copied here, before send runs, so the record holds them as they were
    // passed, even if the mail path changes them through its references.
    Call call {path, emailaddress, Name, Subject, body, FileName, {}, {}};
    if (!m_sending) {
        // A fresh outcome in the Deferred state marks that no attempt was made.
        m_lastOutcome = SendOutcome();
        m_lastOutcome.state = SendState::Deferred; // not tried
        call.outcome = QStringLiteral("skipped");
        m_calls.append(call);
        m_window.noteDelivery(call.outcome, {});
        return true;
    }

    bool result = false;
    // The mail paths hear the run's hook, stop and Message-ID, and tell their outcome back.
    m_mail.setHandOverHook(m_handOver);
    m_mail.setRunStop(m_runStop);
    m_mail.setNextMessageId(m_nextMessageId);
    m_mail.setKeepsCopies(m_keepsCopies);
    m_mail.setPassingNotice(m_passingNotice);
    // The destructor runs however forward leaves this scope, by return or by the rethrow below.
    // Either way the mail path's last outcome is copied into this object's.
    struct TakeOutcome
    {
        HeadlessDelivery &self;
        ~TakeOutcome() { self.m_lastOutcome = self.m_mail.lastOutcome(); }
    } takeOutcome{*this};
    try {
        result = send();
    } catch (const std::exception &error) {
        call.outcome = QStringLiteral("failed");
        call.error = QString::fromUtf8(error.what());
        m_calls.append(call);
        m_window.noteDelivery(call.outcome, call.error);
        throw;
    }
    // The mail paths that word their own failures ask for a message box and return.
    if (const std::optional<RunNotice> &shown = m_mail.lastOutcome().notice) {
        call.outcome = QStringLiteral("failed");
        call.error = HeadlessWindow::oneLine(shown->text);
    } else {
        call.outcome = QStringLiteral("sent");
    }
    m_calls.append(call);
    m_window.noteDelivery(call.outcome, call.error);
    return result;
}

bool HeadlessDelivery::SendMail(QString &emailaddress, QString &Name, QString &Subject,
                                QString &body, QString &FileName)
{
    return forward(QStringLiteral("OL"), emailaddress, Name, Subject, body, FileName, [&] {
        return m_mail.SendMail(emailaddress, Name, Subject, body, FileName);
    });
}

bool HeadlessDelivery::SendOEMail(QString &emailaddress, QString &Name, QString &Subject,
                                  QString &body, QString &FileName)
{
    return forward(QStringLiteral("OE"), emailaddress, Name, Subject, body, FileName, [&] {
        return m_mail.SendOEMail(emailaddress, Name, Subject, body, FileName);
    });
}

bool HeadlessDelivery::SendSMTPMail(QString &emailaddress, QString &Name, QString &Subject,
                                    QString &body, QString &FileName)
{
    return forward(QStringLiteral("SMTP"), emailaddress, Name, Subject, body, FileName, [&] {
        return m_mail.SendSMTPMail(emailaddress, Name, Subject, body, FileName);
    });
}

bool HeadlessDelivery::sendThroughService(const QString &code, QString &emailaddress,
                                          QString &Subject, QString &body, QString &FileName)
{
    // The service path takes no name parameter, so the recipient address also fills the recorded
    // name.
    QString name = emailaddress;
    return forward(code, emailaddress, name, Subject, body, FileName, [&] {
        return m_mail.sendThroughService(code, emailaddress, Subject, body, FileName);
    });
}

} // namespace quire
