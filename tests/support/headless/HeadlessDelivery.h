#pragma once

// The delivery seam of the headless window: hands every message on to the mail paths and
// records, per call, what became of it, so the front end can tell per recipient whether it was
// sent, failed or skipped.

#include "Delivery.h"
#include "MailDelivery.h"

#include <QList>
#include <QString>

#include <functional>

namespace quire {

class HeadlessWindow;

class HeadlessDelivery : public Delivery
{
public:
    // One delivery call: the path ("OL", "OE", "SMTP", "Graph", "Gmail"), the five parameters as passed, and the
    // outcome: "sent", "failed" (an error, or a message box shown during the call) or
    // "skipped" (sending switched off).
    struct Call
    {
        QString path;
        QString emailaddress;
        QString name;
        QString subject;
        QString body;
        QString fileName;
        QString outcome;
        QString error;
    };

    explicit HeadlessDelivery(HeadlessWindow &window);

    // False: nothing is handed on; every call is recorded as skipped and returns true.
    void setSending(bool sending) { m_sending = sending; }
    bool sending() const { return m_sending; }
    const QList<Call> &calls() const { return m_calls; }

    bool SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                  QString &FileName) override;
    bool SendOEMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                    QString &FileName) override;
    bool SendSMTPMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                      QString &FileName) override;
    bool sendThroughService(const QString &code, QString &emailaddress, QString &Subject,
                            QString &body, QString &FileName) override;

    // The mail paths' route; with sending off, none is needed.
    MailRoute mailRoute(const QString &code) const override { return m_mail.mailRoute(code); }
    bool sendsMail() const override { return m_sending; }

private:
    bool forward(const QString &path, QString &emailaddress, QString &Name, QString &Subject,
                 QString &body, QString &FileName, const std::function<bool()> &send);

    HeadlessWindow &m_window;
    MailDelivery m_mail;
    bool m_sending = true;
    QList<Call> m_calls;
};

} // namespace quire
