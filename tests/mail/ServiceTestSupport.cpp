/*
 * Runs mail_service_server.py over HTTPS with server.pem and server.key from certDir, and with the
 * oauth test server's token file. The server checks the access token against that file. As with
 * the OAuth server, results are read back from files under the folder: requests.jsonl holds every
 * request, and the store subfolder holds the messages and uploaded attachments it took. start sets
 * m_folder and m_port, and every reader depends on both.
 */
#include "ServiceTestSupport.h"
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace quire::test {

ServiceTestServer::~ServiceTestServer()
{
    stop();
}

bool ServiceTestServer::start(const QString &folder, const QString &certDir, const QString &tokenFile,
                              const QStringList &arguments)
{
    m_folder = folder;
    QDir().mkpath(folder);
    m_process = std::make_unique<QProcess>();
    // Caller arguments go after the fixed options, so a test can add more of the script's options
    // without repeating the paths.
    m_port = startReadyServer(*m_process,
                              QStringList{QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/mail/mail_service_server.py"),
                                 QStringLiteral("--cert"), certDir + QStringLiteral("/server.pem"),
                                 QStringLiteral("--key"), certDir + QStringLiteral("/server.key"),
                                 QStringLiteral("--log"), folder + QStringLiteral("/requests.jsonl"),
                                 QStringLiteral("--store"), folder + QStringLiteral("/store"),
                                 QStringLiteral("--token-file"), tokenFile}
                         + arguments);
    return m_port > 0;
}

void ServiceTestServer::stop()
{
    stopServer(m_process);
}

QString ServiceTestServer::baseUrl(const QString &code) const
{
    return code == u"Graph" ? QStringLiteral("https://localhost:%1/v1.0").arg(m_port)
                            : QStringLiteral("https://localhost:%1").arg(m_port);
}

QList<QJsonObject> ServiceTestServer::requests() const
{
    QList<QJsonObject> result;
    QFile file(m_folder + QStringLiteral("/requests.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // Blank lines are skipped, and a line that does not parse becomes an empty object.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    return result;
}

QList<QJsonObject> ServiceTestServer::sendingRequests() const
{
    QList<QJsonObject> result;
    for (const QJsonObject &request : requests()) {
        const QString path = request.value(QStringLiteral("path")).toString();
        // Only POSTs whose path ends in /sendMail or /send count. A GET on those paths, or a
        // request that creates a draft, is left out.
        if (request.value(QStringLiteral("method")).toString() == u"POST"
            && (path.endsWith(QStringLiteral("/sendMail")) || path.endsWith(QStringLiteral("/send"))))
            result.append(request);
    }
    return result;
}

QList<QByteArray> ServiceTestServer::messages() const
{
    QList<QByteArray> result;
    const QDir store(m_folder + QStringLiteral("/store"));
    // Files are sorted by name, so the order follows the server's file naming. A file that cannot
    // be opened is skipped, which shifts the later indices.
    for (const QString &name : store.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile file(store.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    return result;
}

QByteArray ServiceTestServer::uploadedAttachment(int index) const
{
    // index counts from 0, but the file names count from 1, zero-padded to three digits: index 0
    // reads 001.attachment, and index 11 reads 012.attachment. Empty when there is no such file.
    QFile file(m_folder + QStringLiteral("/store/%1.attachment").arg(index + 1, 3, 10, QLatin1Char('0')));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace quire::test
