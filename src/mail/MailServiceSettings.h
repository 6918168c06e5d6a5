#pragma once

// The two mail paths that send through a mail service's web interface instead of SMTP, with
// the OAuth2 sign-in: "Graph" (Microsoft Graph, Microsoft 365) and "Gmail" (the Gmail API).
// The sender is the account that signs in, `user` of section SMTP; `from` is not used. Section
// [Graph] or [Gmail] of the settings file may give `BaseUrl` (a national cloud, a test); its
// default is the service's own address.

#include <QString>
#include <QUrl>

namespace quire {

class ProfileFile;

// "Graph" or "Gmail".
bool isServiceMailPath(const QString &code);
// The service's name in texts: "Microsoft Graph", "the Gmail API".
QString serviceName(const QString &code);
// The named OAuth2 provider of the service: "microsoft" for Graph, "google" for Gmail.
QString serviceProvider(const QString &code);
// The scope that provider's sign-in asks for on the service's path.
QString serviceScope(const QString &code);

// The service's base address as the settings file gives it (or its default). Empty with
// *problem when the setting is not an https address (http on loopback only).
QUrl serviceBaseUrl(const ProfileFile &file, const QString &code, QString *problem);
QUrl serviceBaseUrl(const QString &code, QString *problem);

// The service's limits, the [Delivery] defaults of its path when the keys are not set:
// Microsoft's 30 messages a minute and 10,000 recipients a day per mailbox; Google's 2,000
// messages a day per user (no rate a minute).
int serviceMessagesPerMinute(const QString &code);
int serviceMessagesPerDay(const QString &code);

} // namespace quire
