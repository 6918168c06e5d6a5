#pragma once

// Sends one prepared message to one recipient through an SMTP server, with libcurl.
//
// Server: "host" (port 25) or "host:port" ("[v6address]:port" for an IPv6 literal). Port 465
// is implicit TLS (smtps); on any other port STARTTLS is used whenever the server offers it.
// With a user name the program logs in with that name and the password, and only over an
// encrypted connection: STARTTLS is then required, and a server that offers no encryption, or
// no login at all, gets no password and no message. Certificates are verified against the
// system's store and against SSL_CERT_FILE / SSL_CERT_DIR when they are set.
//
// Every wait is bounded: connecting, each server reply, a transfer that stalls, and the whole
// conversation. The password is never logged, printed or put into an error text.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace quire {

struct SmtpServerAddress
{
    QString host;
    int port = 25;

    // Parses the MailServer setting; nullopt with *error set when it is not a host name or
    // address with an optional port.
    static std::optional<SmtpServerAddress> parse(const QString &setting, QString *error);
    QString display() const;
};

struct SmtpTimeouts
{
    std::chrono::seconds connect{10};  // establishing the connection
    std::chrono::seconds reply{60};    // each answer of the server
    std::chrono::seconds stalled{60};  // a transfer that moves no data at all for this long
    std::chrono::seconds total{600};   // the whole conversation
};

struct SmtpRequest
{
    QString server;        // the MailServer setting
    QString user;          // empty: no login
    QString password;      // sent only over an encrypted connection, only with a user name
    QString envelopeFrom;  // one plain address, or empty for the null sender
    QString recipient;     // one plain address: the only envelope recipient
    QByteArray message;    // the complete message, lines ended by CR LF
};

class SmtpTransport
{
public:
    // Sends the message. False with *error naming the cause and the server's last reply.
    static bool send(const SmtpRequest &request, QString *error,
                     const SmtpTimeouts &timeouts = SmtpTimeouts());
};

} // namespace quire
