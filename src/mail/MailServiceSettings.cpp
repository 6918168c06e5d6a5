/*
 * Answers, for the two service mail paths, everything that depends only on the path code: display
 * name, OAuth2 provider and scope, base address and default sending limits. Each function compares
 * the code with the two constants. An unknown code gets empty text or 0, except that serviceName
 * and serviceBaseUrl fall back to the Gmail values.
 */
#include "MailServiceSettings.h"

#include "OAuthClient.h"
#include "ProfileFile.h"
#include "SmtpSettings.h"

namespace quire {

namespace {

const QString kGraph = QStringLiteral("Graph");
const QString kGmail = QStringLiteral("Gmail");

} // namespace

bool isServiceMailPath(const QString &code)
{
    return code == kGraph || code == kGmail;
}

QString serviceName(const QString &code)
{
    // Any code other than Graph gets the Gmail name.
    return code == kGraph ? QStringLiteral("Microsoft Graph") : QStringLiteral("the Gmail API");
}

QString serviceProvider(const QString &code)
{
    if (code == kGraph)
        return QStringLiteral("microsoft");
    if (code == kGmail)
        return QStringLiteral("google");
    return {};
}

QString serviceScope(const QString &code)
{
    if (code == kGraph)
        return QStringLiteral("https://graph.microsoft.com/Mail.Send offline_access openid email");
    if (code == kGmail)
        return QStringLiteral("https://www.googleapis.com/auth/gmail.send openid email");
    return {};
}

QUrl serviceBaseUrl(const ProfileFile &file, const QString &code, QString *problem)
{
    const QString fallback = code == kGraph ? QStringLiteral("https://graph.microsoft.com/v1.0")
                                            : QStringLiteral("https://gmail.googleapis.com");
    QString text = file.value(code, QStringLiteral("BaseUrl"), QString()).trimmed();
    if (text.isEmpty())
        text = fallback;
    while (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text);
    if (const QString why = endpointProblem(url); !why.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("BaseUrl of the %1 settings is not usable: %2").arg(code, why);
        return {};
    }
    return url;
}

QUrl serviceBaseUrl(const QString &code, QString *problem)
{
    return serviceBaseUrl(ProfileFile(settingsFilePath()), code, problem);
}

int serviceMessagesPerMinute(const QString &code)
{
    // Gmail gets 0 because it has no per-minute rate, and 0 is the [Delivery] value for no limit.
    return code == kGraph ? 30 : 0;
}

int serviceMessagesPerDay(const QString &code)
{
    if (code == kGraph)
        return 10000;
    if (code == kGmail)
        return 2000;
    return 0;
}

} // namespace quire
