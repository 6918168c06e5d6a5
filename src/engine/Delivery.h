#pragma once

// The delivery signature: the three mail paths the burst calls for the mail path codes "OL",
// "OE" and "SMTP". Each takes the recipient address twice, the subject, the body and the PDF's
// file name without folder (the path puts the working folder in front of it). The result is
// not read by any caller. A path that fails throws DeliveryError with a description naming
// the cause; the burst reports it and goes on with the next recipient.

#include <QString>

#include <stdexcept>

namespace quire {

class DeliveryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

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
};

} // namespace quire
