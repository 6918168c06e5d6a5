#pragma once

// One HTTP request and its answer, over a connection of its own, with libcurl: the mail
// services' plumbing (Microsoft Graph, the Gmail API).
//
// No connection is kept or reused: a request is never sent a second time by the library on
// a connection found closed, so a message goes at most once per call. Redirects are not
// followed. Certificates are checked as for SMTP (see CurlCertificates.h). Every wait is
// bounded: connecting, a transfer that moves no data, and the whole exchange. The access
// token goes in the Authorization header only; no error text quotes it.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace quire {

struct HttpTimeouts
{
    std::chrono::seconds connect{10};  // establishing the connection, TLS included
    std::chrono::seconds stalled{60};  // a transfer that moves no data at all for this long
    std::chrono::seconds total{600};   // the whole exchange
};

struct HttpRequest
{
    QByteArray method = "GET";    // GET, POST, PUT, DELETE
    QUrl url;
    QString bearer;               // the access token; empty: no Authorization header
    QByteArray contentType;       // empty: none
    QByteArray body;              // sent with a Content-Length, also when empty for POST and PUT
    QList<QByteArray> headers;    // further header lines ("Content-Range: bytes 0-9/10")
};

struct HttpAnswer
{
    enum class Failure {
        None,        // an answer came (any status)
        NotReached,  // no request went: the name, the connection or TLS failed
        Lost,        // the request went (or started to) and no complete answer came
    };
    Failure failure = Failure::NotReached;
    int status = 0;
    QString reason;               // the status line's reason phrase
    QByteArray body;              // at most 1 MB of it
    QByteArray retryAfter;        // the Retry-After header's value; empty when there is none
    QString error;                // why no answer came (libcurl's words)
    bool answered() const { return failure == Failure::None; }
    bool ok() const { return answered() && status >= 200 && status < 300; }
};

// Sends the request and waits for its answer. beforeRequest is called once the connection
// (and TLS) stands, just before the first byte of the request goes; when it throws, nothing
// is sent and the exception is passed on.
HttpAnswer exchangeHttp(const HttpRequest &request, const HttpTimeouts &timeouts = HttpTimeouts(),
                        const std::function<void()> &beforeRequest = {});

// Seconds to wait that a Retry-After value asks for: a number of seconds or an HTTP date;
// -1 when the value is neither.
qint64 retryAfterSeconds(const QByteArray &value, const QDateTime &now);

} // namespace quire
