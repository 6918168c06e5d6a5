#pragma once

// Sends one prepared message to one recipient through an SMTP server, with libcurl.
//
// Server: "host" (port 25) or "host:port" ("[v6address]:port" for an IPv6 literal). Port 465
// is implicit TLS (smtps); on any other port STARTTLS is used whenever the server offers it.
// With a user name the program logs in with that name and the password, and only over an
// encrypted connection: STARTTLS is then required, and a server that offers no encryption, or
// no login at all, gets no password and no message. A server whose EHLO names a SIZE smaller
// than the message gets no message either. Certificates are verified against the
// system's store and against SSL_CERT_FILE / SSL_CERT_DIR when they are set.
//
// Every wait is bounded: connecting, each server reply, a transfer that stalls, and the whole
// conversation. The password (or the OAuth2 access token) is never logged, printed or put into
// an error text.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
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
    // Non-empty: log in with SASL XOAUTH2 and this OAuth2 access token instead of the password,
    // under the same rule (encrypted connection only).
    QString bearer;
    QString envelopeFrom;  // one plain address, or empty for the null sender
    QString recipient;     // one plain address: the message's recipient
    // One plain address that gets the same message as a blind copy (a second envelope
    // recipient, in no header); empty: none. A refusal of it fails the message.
    QString archiveRecipient;
    QByteArray message;    // the complete message, lines ended by CR LF
};

// What became of one attempt to send, for the caller's retry rules.
enum class SmtpFailure {
    None,        // the server accepted the message (250 after the data)
    Setting,     // the server setting is not usable; nothing was tried
    Connection,  // no conversation: the server not found, not reached, silent, or refusing service
    Encryption,  // TLS could not be set up: handshake, certificate, or no STARTTLS offered
    Login,       // the login was refused, or the server offers none
    Refused,     // the server answered a command (or the data) with an error reply
    Lost,        // the connection broke or timed out before the message's data was handed over
    NoAnswer,    // the message's data was handed over and no answer came
    HandOver,    // the hand-over callback threw; nothing of the data went
    TooLarge,    // the message is larger than the server takes (its SIZE, or a 552 5.3.4)
};

struct SmtpResult
{
    SmtpFailure failure = SmtpFailure::None;
    QString error;                 // the cause, naming the server's last reply
    int replyCode = 0;             // the error reply's code (4xx, 5xx), 0 when there was none
    QString reply;                 // that error reply as the server gave it
    bool handedOver = false;       // the message's data started to go to the server
    bool reusedConnection = false; // the attempt ran on a connection kept from an earlier one
    bool ok() const { return failure == SmtpFailure::None; }
};

// One SMTP conversation kept across messages: a connection (with its login) serves the next
// message as long as the server keeps it open and the next message names the same server,
// login and sender. Any change there closes the kept connection first.
class SmtpSession
{
public:
    explicit SmtpSession(const SmtpTimeouts &timeouts = SmtpTimeouts());
    ~SmtpSession();
    SmtpSession(const SmtpSession &) = delete;
    SmtpSession &operator=(const SmtpSession &) = delete;

    // Sends one message. beforeData is called once, after the server accepted the envelope
    // and asked for the data, just before the first byte of it goes; when it throws, nothing
    // of the data is sent, the connection is closed and the exception is passed on.
    SmtpResult send(const SmtpRequest &request, const std::function<void()> &beforeData = {});
    // Ends the kept connection (QUIT), if any.
    void close();
    bool connected() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class SmtpTransport
{
public:
    // Sends the message over a connection of its own. False with *error naming the cause and
    // the server's last reply.
    static bool send(const SmtpRequest &request, QString *error,
                     const SmtpTimeouts &timeouts = SmtpTimeouts());
};

} // namespace quire
