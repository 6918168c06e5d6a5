#pragma once

#include "Delivery.h"
#include "SmtpTransport.h"

#include <memory>

namespace quire {

class CredentialStore;
class MainWindow;

// The three mail paths, reporting to the user through the main window's message boxes.
// "OL" (SendMail) and "OE" (SendOEMail) hand the message to the system's sendmail;
// "SMTP" (SendSMTPMail) sends it to the server named in the settings file through libcurl.
class MailDelivery : public Delivery
{
public:
    // Uses the system's credential store for the SMTP password.
    explicit MailDelivery(MainWindow &window);
    // Uses the given store (which must outlive this object) and SMTP time limits.
    MailDelivery(MainWindow &window, CredentialStore &store,
                 const SmtpTimeouts &timeouts = SmtpTimeouts());
    ~MailDelivery() override;

    bool SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                  QString &FileName) override;
    bool SendOEMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                    QString &FileName) override;
    bool SendSMTPMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                      QString &FileName) override;

private:
    MainWindow &m_window;
    std::unique_ptr<CredentialStore> m_ownStore;
    CredentialStore &m_store;
    SmtpTimeouts m_timeouts;
};

} // namespace quire
