#pragma once

// The tests' own OAuth 2.0 authorization server on loopback (oauth_server.py) and a browser
// stand-in that follows an authorization address with an HTTP client.

#include "OAuthSettings.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace quire::test {

class OAuthTestServer
{
public:
    ~OAuthTestServer();
    // Starts the server with oauth_server.py's options; its log and token file go to folder.
    bool start(const QString &folder, const QStringList &arguments = {});
    void stop();
    int port() const { return m_port; }
    QString url(const QString &path) const;
    // The file holding the access token granted last (what the SMTP server accepts).
    QString tokenFile() const { return m_folder + QStringLiteral("/access-token"); }
    QString currentAccessToken() const;
    // The requests so far, one JSON object each (path, grant_type, query, time).
    QList<QJsonObject> requests() const;
    QList<QJsonObject> requests(const QString &path, const QString &grantType = QString()) const;
    // An [OAuth2] section for provider custom with this server's endpoints.
    QString customSection(const QString &extra = QString()) const;
    // The settings for provider custom with this server's endpoints.
    OAuthSettings customSettings() const;
    void revoke(const QString &refreshToken) const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_folder;
    int m_port = 0;
};

// Plays the browser: GETs url and follows its redirects, in the running event loop. The
// status of the last answer and its body, or -1 when it could not be fetched.
struct BrowserVisit
{
    int status = -1;
    QByteArray body;
    QUrl finalUrl;
};
BrowserVisit visitInBrowser(const QUrl &url, int timeoutMs = 10000);

} // namespace quire::test
