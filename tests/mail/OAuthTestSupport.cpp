/*
 * Runs oauth_server.py as a child process through startReadyServer, taking its positive result as
 * the port, and reads back what the server leaves in files. Each request becomes one JSON line in
 * requests.jsonl under the folder, and the last granted access token goes to the token file. start
 * must come first, because url, the request readers, revoke and the settings builders all use
 * m_folder and m_port; the destructor stops the process. visitInBrowser is separate from the
 * server class: it fetches an address with its own network manager and waits in a nested event
 * loop until the answer arrives or a timeout ends the wait.
 */
#include "OAuthTestSupport.h"
#include "ServerProcess.h"

#include "OAuthClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace quire::test {

OAuthTestServer::~OAuthTestServer()
{
    stop();
}

// The script path comes first, then --log and --token-file, and the caller's arguments are
// appended after them. Success means only that startReadyServer gave back a positive port.
bool OAuthTestServer::start(const QString &folder, const QStringList &arguments)
{
    m_folder = folder;
    // The folder must exist before the server writes its log and token file into it.
    QDir().mkpath(folder);
    m_process = std::make_unique<QProcess>();
    m_port = startReadyServer(*m_process,
                              QStringList{QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/mail/oauth_server.py"),
                                 QStringLiteral("--log"), folder + QStringLiteral("/requests.jsonl"),
                                 QStringLiteral("--token-file"), tokenFile()}
                         + arguments);
    return m_port > 0;
}

void OAuthTestServer::stop()
{
    stopServer(m_process);
}

QString OAuthTestServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QString OAuthTestServer::currentAccessToken() const
{
    QFile file(tokenFile());
    // Trimmed, so a trailing newline in the file does not become part of the token; empty when the
    // file is missing, for example before any grant.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

QList<QJsonObject> OAuthTestServer::requests() const
{
    QList<QJsonObject> result;
    QFile file(m_folder + QStringLiteral("/requests.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // The whole log is read again on every call. Blank lines are skipped, such as the empty piece
    // after a final newline, and a line that does not parse as JSON becomes an empty object.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    return result;
}

QList<QJsonObject> OAuthTestServer::requests(const QString &path, const QString &grantType) const
{
    QList<QJsonObject> result;
    // An empty grantType matches any grant type, so requests("/token") returns every request to
    // /token.
    for (const QJsonObject &request : requests())
        if (request.value(QStringLiteral("path")).toString() == path
            && (grantType.isEmpty() || request.value(QStringLiteral("grant_type")).toString() == grantType))
            result.append(request);
    return result;
}

QString OAuthTestServer::customSection(const QString &extra) const
{
    // Gives the same endpoints, client id and scope as customSettings. extra is appended after the
    // Scope line, so its keys fall inside [OAuth2] unless it opens a new section.
    return QStringLiteral("[OAuth2]\nProvider=custom\nClientId=quireline-test\nAuthorizationUrl=%1\n"
                          "TokenUrl=%2\nDeviceAuthorizationUrl=%3\nScope=mail openid email offline_access\n")
               .arg(url(QStringLiteral("/authorize")), url(QStringLiteral("/token")),
                    url(QStringLiteral("/device")))
           + extra;
}

OAuthSettings OAuthTestServer::customSettings() const
{
    OAuthSettings settings;
    settings.provider = QStringLiteral("custom");
    settings.clientId = QStringLiteral("quireline-test");
    settings.authorizationUrl = url(QStringLiteral("/authorize"));
    settings.tokenUrl = url(QStringLiteral("/token"));
    settings.deviceAuthorizationUrl = url(QStringLiteral("/device"));
    settings.scope = QStringLiteral("mail openid email offline_access");
    return settings;
}

void OAuthTestServer::revoke(const QString &refreshToken) const
{
    // The client id matches customSettings; the result of postFormAndWait is not looked at.
    postFormAndWait(QUrl(url(QStringLiteral("/revoke"))),
                    {{QStringLiteral("client_id"), QStringLiteral("quireline-test")},
                     {QStringLiteral("token"), refreshToken}});
}

BrowserVisit visitInBrowser(const QUrl &url, int timeoutMs)
{
    BrowserVisit visit;
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Redirects are followed, except from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The transfer timeout ends a stalled transfer. The timer one second later is a backstop that
    // quits the loop even if no finished signal comes.
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
    // Connected before this check, so a reply that is already finished needs no loop at all.
    if (!reply->isFinished())
        loop.exec();
    // Still unfinished after the wait: the visit keeps status -1 and an empty body.
    if (!reply->isFinished())
        return visit;
    visit.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    visit.body = reply->readAll();
    // After redirects, the reply's url is the address that gave the last answer.
    visit.finalUrl = reply->url();
    return visit;
}

} // namespace quire::test
