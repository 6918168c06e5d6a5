#include "ServiceTestSupport.h"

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
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral(QUIRELINE_SOURCE_DIR "/tests/mail/mail_service_server.py"),
                                 QStringLiteral("--cert"), certDir + QStringLiteral("/server.pem"),
                                 QStringLiteral("--key"), certDir + QStringLiteral("/server.key"),
                                 QStringLiteral("--log"), folder + QStringLiteral("/requests.jsonl"),
                                 QStringLiteral("--store"), folder + QStringLiteral("/store"),
                                 QStringLiteral("--token-file"), tokenFile}
                         + arguments);
    if (!m_process->waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(20000);
    QByteArray output;
    while (!deadline.hasExpired()) {
        m_process->waitForReadyRead(500);
        output += m_process->readAllStandardOutput();
        const qsizetype ready = output.indexOf("READY ");
        if (ready >= 0 && output.indexOf('\n', ready) > 0) {
            m_port = output.mid(ready + 6, output.indexOf('\n', ready) - ready - 6).trimmed().toInt();
            return m_port > 0;
        }
        if (m_process->state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

void ServiceTestServer::stop()
{
    if (!m_process)
        return;
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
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
    for (const QString &name : store.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile file(store.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    return result;
}

QByteArray ServiceTestServer::uploadedAttachment(int index) const
{
    QFile file(m_folder + QStringLiteral("/store/%1.attachment").arg(index + 1, 3, 10, QLatin1Char('0')));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace quire::test
