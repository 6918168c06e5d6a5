#pragma once

#include "Delivery.h"

namespace quire {

class MainWindow;

// The three mail paths, reporting to the user through the main window's message boxes.
class MailDelivery : public Delivery
{
public:
    explicit MailDelivery(MainWindow &window);
    bool SendMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                  QString &FileName) override;
    bool SendOEMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                    QString &FileName) override;
    bool SendSMTPMail(QString &emailaddress, QString &Name, QString &Subject, QString &body,
                      QString &FileName) override;

private:
    MainWindow &m_window;
};

} // namespace quire
