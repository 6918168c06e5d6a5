#include "MailDelivery.h"

#include "MailMessage.h"
#include "MailSettings.h"
#include "ProfileFile.h"
#include "SmtpSettings.h"

namespace quire {

namespace {

// A [Delivery] limit: a whole number of at least 0; anything else means no limit.
int limitOf(const ProfileFile &file, const QString &key)
{
    bool ok = false;
    const int value = file.value(QStringLiteral("Delivery"), key, QString()).toInt(&ok);
    return ok && value > 0 ? value : 0;
}

} // namespace

MailRoute MailDelivery::mailRoute(const QString &code) const
{
    const ProfileFile file(settingsFilePath());
    MailRoute route;
    // The sendmail paths send from the system's own sender; only the SMTP path has both.
    if (code == QLatin1String("SMTP")) {
        const SmtpSettings smtp = readSmtpSettings();
        route.server = smtp.mailServer;
        route.sender = splitSender(smtp.from).address;
    }
    route.messagesPerMinute = limitOf(file, QStringLiteral("MessagesPerMinute"));
    route.messagesPerDay = limitOf(file, QStringLiteral("MessagesPerDay"));
    return route;
}

} // namespace quire
