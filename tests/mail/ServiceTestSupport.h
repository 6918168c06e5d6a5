#pragma once

// The tests' own stand-in for Microsoft Graph and the Gmail API on loopback HTTPS
// (mail_service_server.py), beside the oauth test server whose access token it accepts.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace quire::test {

class ServiceTestServer
{
public:
    ~ServiceTestServer();
    // Starts the service with mail_service_server.py's options; certDir holds the test
    // certificates (makeTestCertificates), tokenFile the oauth test server's access token.
    bool start(const QString &folder, const QString &certDir, const QString &tokenFile,
               const QStringList &arguments = {});
    void stop();
    int port() const { return m_port; }
    // BaseUrl of the path "Graph" or "Gmail" at this service.
    QString baseUrl(const QString &code) const;
    // The requests so far, one JSON object each (method, path, time, status, size, range, token).
    QList<QJsonObject> requests() const;
    // The requests that send (sendMail, a draft's send, the Gmail API's send).
    QList<QJsonObject> sendingRequests() const;
    // The messages the service took, in order (as MIME), and a draft's uploaded attachment.
    QList<QByteArray> messages() const;
    QByteArray uploadedAttachment(int index) const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_folder;
    int m_port = 0;
};

} // namespace quire::test
