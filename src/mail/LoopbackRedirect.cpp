#include "LoopbackRedirect.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace quire {

namespace {

// At most this many bytes are kept per connection before the blank line is seen; beyond that the
// connection is dropped.
constexpr qsizetype kRequestLimit = 16 * 1024;
// Each connection is aborted this long after it arrives. The timer's context is the socket, so the
// timer goes away with it.
constexpr int kRequestTimeoutMs = 30000;

} // namespace

LoopbackRedirect::LoopbackRedirect(QObject *parent) : QObject(parent) {}

LoopbackRedirect::~LoopbackRedirect() = default;

bool LoopbackRedirect::listen(QString *error)
{
    // Each call makes a new server and resets m_done, so a listener that was closed can take
    // connections again. Port 0 lets the system choose.
    m_server = std::make_unique<QTcpServer>();
    connect(m_server.get(), &QTcpServer::newConnection, this, &LoopbackRedirect::onConnection);
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        if (error)
            *error = QStringLiteral("No port on 127.0.0.1 could be opened for the sign-in: %1")
                         .arg(m_server->errorString());
        m_server.reset();
        return false;
    }
    m_port = m_server->serverPort();
    m_done = false;
    return true;
}

QString LoopbackRedirect::redirectUri() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

void LoopbackRedirect::close()
{
    // Set first, so that connections already accepted, or still sending, are aborted as well.
    m_done = true;
    if (m_server)
        m_server->close();
}

void LoopbackRedirect::onConnection()
{
    // Drains every pending connection in one signal. Sockets are parented to this object, so they
    // are deleted with the listener.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        if (m_done) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

void LoopbackRedirect::onReadable(QTcpSocket *socket)
{
    if (m_done) {
        socket->abort();
        return;
    }
    // The part read earlier is kept in a property on the socket, so no table of sockets is needed.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    if (request.size() > kRequestLimit) {
        socket->abort();
        return;
    }
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        socket->setProperty("request", request);
        return;
    }
    // "GET /?code=...&state=... HTTP/1.1" splits into three parts. Any other shape gives an empty
    // target, which fails the check.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray target = line.size() == 3 ? line[1] : QByteArray();
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.left(question);
    const FormFields query = decodeForm(question < 0 ? QByteArray() : target.mid(question + 1));
    if (line.size() != 3 || line[0] != "GET" || path != "/" || m_state.isEmpty()
        || formValue(query, QStringLiteral("state")) != m_state) {
        // Not the sign-in's answer: answered, and the wait goes on.
        respond(socket, 404, QStringLiteral("This is not the answer Quireline's sign-in is "
                                            "waiting for."));
        return;
    }
    // This is the one request: nothing after it is taken.
    close();
    // The page shows error_description when given, otherwise the error code. Either way received
    // carries the query, so the sign-in reads the outcome from it.
    const QString error = formValue(query, QStringLiteral("error"));
    if (error.isEmpty())
        respond(socket, 200, QStringLiteral("Quireline has received the sign-in. You can close "
                                            "this window and return to Quireline."));
    else
        respond(socket, 200, QStringLiteral("The sign-in was not completed: %1")
                                 .arg(formValue(query, QStringLiteral("error_description")).isEmpty()
                                          ? error
                                          : formValue(query, QStringLiteral("error_description"))));
    emit received(query);
}

void LoopbackRedirect::respond(QTcpSocket *socket, int status, const QString &text)
{
    const QByteArray page = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                           "<title>Quireline</title></head><body><p>%1</p></body></html>")
                                .arg(text.toHtmlEscaped())
                                .toUtf8();
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status)
                        + (status == 200 ? " OK" : " Not Found") + "\r\n";
    answer += "Content-Type: text/html; charset=utf-8\r\n";
    answer += "Cache-Control: no-store\r\n";
    answer += "Connection: close\r\n";
    answer += "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n";
    answer += page;
    socket->write(answer);
    // Handed to the system now: the sign-in that ends with this answer may delete the listener
    // and its sockets before control is back in an event loop, and a socket deleted with its
    // answer unwritten leaves the browser with a broken connection instead of the page.
    socket->flush();
    socket->disconnectFromHost();
}

} // namespace quire
