#pragma once

// The redirect target of a browser sign-in: an HTTP listener on 127.0.0.1 only, on a port the
// system picks, that waits for the sign-in's answer: a GET of the path "/" that carries the
// state the sign-in sent. It answers that one with a short page, hands on its query and
// closes. Any other request (another method or path, no state or another one: a stray
// browser tab, a port scanner, a page of another site) is answered as not found and
// ignored; the listener goes on waiting until the right one comes or the sign-in gives up.
// Connections that close without sending a request (a browser's speculative ones) do not
// count either.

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
    // The state the sign-in sent: only an answer carrying it is taken.
    void setExpectedState(const QString &state) { m_state = state; }
    void close();

signals:
    // The sign-in's answer (its query, on the path "/", with the expected state), already
    // answered.
    void received(const quire::FormFields &query);

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void respond(QTcpSocket *socket, int status, const QString &text);

    std::unique_ptr<QTcpServer> m_server;
    quint16 m_port = 0;
    bool m_done = false;
    QString m_state;
};

} // namespace quire
