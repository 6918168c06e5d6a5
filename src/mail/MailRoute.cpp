#include "MailDelivery.h"

#include "MailMessage.h"
#include "MailServiceSettings.h"
#include "MailSettings.h"
#include "ProfileFile.h"
#include "SmtpSettings.h"

namespace quire {

namespace {

// A [Delivery] limit: a whole number of at least 0; anything else means no limit. A key that
// is not set at all (absent or empty) gives the path's own default.
int limitOf(const ProfileFile &file, const QString &key, int pathDefault)
{
    const QString text = file.value(QStringLiteral("Delivery"), key, QString()).trimmed();
    if (text.isEmpty())
        return pathDefault;
    bool ok = false;
    const int value = text.toInt(&ok);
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
    } else if (isServiceMailPath(code)) {
        // The mail services send as the account that signs in, at the service's address.
        route.server = serviceBaseUrl(file, code, nullptr).toString();
        route.sender = readSmtpSettings().user.trimmed();
    }
    route.messagesPerMinute = limitOf(file, QStringLiteral("MessagesPerMinute"), serviceMessagesPerMinute(code));
    route.messagesPerDay = limitOf(file, QStringLiteral("MessagesPerDay"), serviceMessagesPerDay(code));
    return route;
}

} // namespace quire
