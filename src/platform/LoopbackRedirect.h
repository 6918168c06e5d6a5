#pragma once

// The redirect target of a browser sign-in: an HTTP listener on 127.0.0.1 only, on a port the
// system picks, that takes exactly one request, answers it with a short page and hands on its
// query. Connections that close without sending a request (a browser's speculative ones) do
// not count; once one request has come, the listener closes.

#include "OAuthClient.h"

#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

namespace quire {

class LoopbackRedirect : public QObject
{
    Q_OBJECT
public:
    explicit LoopbackRedirect(QObject *parent = nullptr);
    ~LoopbackRedirect() override;

    // Starts listening; false with *error when no port could be had.
    bool listen(QString *error);
    // "http://127.0.0.1:PORT/", the redirect_uri of the sign-in.
    QString redirectUri() const;
    void close();

signals:
    // The one request's query (on the path "/"), already answered.
    void received(const quire::FormFields &query);
    // The one request was not a redirect (another path or method, or unreadable).
    void failed(const QString &reason);

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void respond(QTcpSocket *socket, int status, const QString &text);

    std::unique_ptr<QTcpServer> m_server;
    quint16 m_port = 0;
    bool m_done = false;
};

} // namespace quire
