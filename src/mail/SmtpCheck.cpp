/*
 * Runs the SMTP connection test with libcurl in connect-only mode. checkSmtpServer parses the
 * server address, configures one easy handle and performs it. During the transfer, onDebug turns
 * libcurl's verbose trace into the transcript and onProgress aborts a reply that runs too long.
 * Both callbacks share one Talk record holding the last reply, the last command, whether AUTH was
 * sent and the reply clock. Afterwards, cause() and that state turn the libcurl code into a
 * failure text for the user, and any server text showing the password or bearer token is replaced
 * before it is kept.
 */
#include "SmtpCheck.h"

#include "ServerText.h"
#include "SmtpLoginOptions.h"
#include "SmtpReplyClock.h"

#include <QRegularExpression>

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace quire {

namespace {

struct CurlDeleter
{
    // Lets unique_ptr release the handle through curl_easy_cleanup, which also closes an open
    // connection.
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

// This state is shared by both callbacks through their user pointers. It lives on
// checkSmtpServer's stack, which outlasts curl_easy_perform.
struct Talk
{
    QStringList *transcript = nullptr;
    QString lastReply;
    QString lastCommand;
    // True while the last reply line had "-" as its fourth character, meaning further lines of the
    // same reply follow.
    bool replyContinues = false;
    bool authSent = false;
    bool tls = false;
    // What no line of the transcript may show: a server may quote the login back.
    QString password;
    QString bearer;
    SmtpReplyClock replyClock; // the whole time of the reply waited for
    std::chrono::seconds replyLimit{60};

    // A server's text as the transcript and the failure may show it.
    QString shown(const QString &text) const
    {
        const QString clean = cleanServerText(text, password);
        // The text is checked against the password first and, only when that leaves it unchanged,
        // against the bearer. With an empty secret, only the AUTH-with-data pattern can match.
        return clean == text ? cleanServerText(text, bearer) : clean;
    }
};

QString cleanLine(const char *data, size_t size)
{
    // At most 512 bytes of a trace chunk are kept, decoded and trimmed; a 2000-byte chunk, for
    // example, yields the text of its first 512 bytes.
    return textOnly(QByteArray(data, static_cast<qsizetype>(std::min<size_t>(size, 512)))).trimmed();
}

int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto &talk = *static_cast<Talk *>(user);
    // Every command sent starts a new wait on the reply clock, and every incoming line is passed
    // to it.
    if (type == CURLINFO_HEADER_OUT)
        talk.replyClock.waitFor();
    else if (type == CURLINFO_HEADER_IN)
        talk.replyClock.replyLine(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        const QString line = cleanLine(data, size);
        const QString verb = line.section(u' ', 0, 0).toUpper();
        static const QStringList shown{QStringLiteral("EHLO"), QStringLiteral("HELO"),
                                       QStringLiteral("STARTTLS"), QStringLiteral("QUIT")};
        // Only these four verbs are shown in full. AUTH keeps just its mechanism name, and any
        // other outgoing line is shown as hidden credentials.
        if (shown.contains(verb)) {
            talk.transcript->append(QStringLiteral("C: ") + line);
            talk.lastCommand = verb;
        } else if (verb == u"AUTH") {
            talk.authSent = true;
            talk.lastCommand = verb;
            talk.transcript->append(QStringLiteral("C: AUTH %1 (credentials not shown)")
                                        .arg(line.section(u' ', 1, 1)));
        } else {
            talk.transcript->append(QStringLiteral("C: (credentials not shown)"));
        }
    } else if (type == CURLINFO_HEADER_IN) {
        const QString line = cleanLine(data, size);
        talk.transcript->append(QStringLiteral("S: ") + talk.shown(line));
        // The lines of a multi-line reply are joined with spaces, so lastReply holds the whole
        // reply; "250-a" then "250 b" gives "250-a 250 b".
        talk.lastReply = talk.replyContinues ? talk.lastReply + u' ' + line : line;
        talk.replyContinues = line.size() > 3 && line[3] == u'-';
    } else if (type == CURLINFO_TEXT) {
        const QString line = cleanLine(data, size);
        // A trace note starting with this phrase sets tls, and mid(21) drops the 21 characters of
        // "SSL connection using " to keep the rest of the note.
        if (line.startsWith(u"SSL connection using")) {
            talk.tls = true;
            talk.transcript->append(QStringLiteral("-- Encrypted: ") + line.mid(21));
        }
    }
    return 0;
}

// Ends a reply that takes too long as a whole, however often the server sends a byte of it.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto &talk = *static_cast<Talk *>(user);
    // A non-zero return makes libcurl abort the transfer. checkSmtpServer reports it as a time-out
    // when the reply clock says expired().
    return talk.replyClock.overdue(talk.replyLimit) ? 1 : 0;
}

QString cause(CURLcode code, const SmtpCheckRequest &request, const SmtpServerAddress &server,
              const Talk &talk)
{
    const QString where = server.display();
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("The name %1 was not found").arg(server.host);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("The connection to %1 was refused (nothing listens there, or no "
                              "route)").arg(where);
    case CURLE_OPERATION_TIMEDOUT:
        // A time-out before any reply means the server never answered. Once a reply has been seen,
        // it means the server stopped answering midway.
        return talk.lastReply.isEmpty()
            ? QStringLiteral("%1 did not answer in time").arg(where)
            : QStringLiteral("%1 stopped answering").arg(where);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("The certificate of %1 is not trusted").arg(where);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("The encrypted connection to %1 failed").arg(where);
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("%1 offers no encryption (STARTTLS), so no login was tried").arg(where);
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("The login of user \"%1\" was refused").arg(request.user);
    default:
        break;
    }
    // For a code not listed above, a failure after AUTH was the last tracked command is read as a
    // refused login.
    if (talk.lastCommand == u"AUTH")
        return QStringLiteral("The login of user \"%1\" was refused").arg(request.user);
    return QStringLiteral("The conversation with %1 failed").arg(where);
}

} // namespace

bool refusesPasswordLogin(const QString &reply)
{
    // Matches the enhanced codes 5.7.30 or 5.7.139 as whole words anywhere in the reply, as in
    // "535 5.7.139 Authentication unsuccessful".
    static const QRegularExpression status(QStringLiteral("\\b5\\.7\\.(30|139)\\b"));
    return status.match(reply).hasMatch();
}

QString switchToSignInText()
{
    return QStringLiteral("The server no longer accepts a password login for this account: switch "
                          "the mail setup to OAuth2 and sign in (\"Sign In\").");
}

SmtpCheckResult checkSmtpServer(const SmtpCheckRequest &request, const SmtpTimeouts &timeouts)
{
    SmtpCheckResult result;
    QString problem;
    const auto server = SmtpServerAddress::parse(request.server, &problem);
    if (!server) {
        result.failure = problem;
        return result;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.failure = QStringLiteral("The SMTP library could not be started");
        return result;
    }
    CURL *handle = curl.get();
    // Only port 465 selects implicit TLS through the smtps scheme, and every other port uses smtp.
    const bool implicitTls = server->port == 465;
    const QByteArray url = QStringLiteral("%1://%2/")
                               .arg(implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"),
                                    server->display())
                               .toUtf8();
    // A non-empty user means a login is expected, so a clean run that never sent AUTH still fails
    // below.
    const bool login = !request.user.isEmpty();
    const QByteArray bearer = request.bearer.toUtf8();
    Talk talk;
    talk.transcript = &result.transcript;
    talk.password = request.password;
    talk.bearer = request.bearer;
    talk.replyLimit = timeouts.reply;
    // The wait starts before connecting, so a slow greeting counts against the reply limit too.
    talk.replyClock.waitFor(); // the greeting
    char curlError[CURL_ERROR_SIZE] = {};

    result.transcript.append(QStringLiteral("-- Connecting to %1").arg(server->display()));
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curlError);
    // All three limits go to libcurl as whole seconds: for connecting, for each server response
    // and for the whole transfer.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(timeouts.reply.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeouts.total.count()));
    setSmtpLoginOptions(handle, request.user, request.password, request.bearer);
    // Greeting, EHLO, encryption and login, then stop: no message is sent. QUIT follows when
    // the handle is cleaned up.
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L); // feeds onDebug; nothing is printed
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &talk);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &talk);

    const CURLcode performed = curl_easy_perform(handle);
    // A reply that took too long as a whole is a time-out like any other.
    const CURLcode code = talk.replyClock.expired() ? CURLE_OPERATION_TIMEDOUT : performed;
    // libcurl's error text is replaced with a note naming the reply limit, for example "no
    // complete reply within 60 seconds" for a 60-second limit.
    if (talk.replyClock.expired())
        std::snprintf(curlError, sizeof curlError, "no complete reply within %lld seconds",
                      static_cast<long long>(timeouts.reply.count()));
    // A clean finish with a user set but no AUTH sent means no login happened. The note names
    // XOAUTH2 when a token was given.
    if (code == CURLE_OK && login && !talk.authSent) {
        result.failure = QStringLiteral("%1 offers no login (AUTH%2), so none was tried")
                             .arg(server->display(),
                                  bearer.isEmpty() ? QString() : QStringLiteral(" XOAUTH2"));
    } else if (code != CURLE_OK) {
        result.failure = cause(code, request, *server, talk);
        // libcurl's error text is filtered like server text. Trailing periods are dropped so that
        // the ": detail" and ". Server reply" parts read as one sentence.
        QString detail = talk.shown(textOnly(QByteArray(curlError)).trimmed());
        while (detail.endsWith(u'.'))
            detail.chop(1);
        if (!detail.isEmpty())
            result.failure += QStringLiteral(": %1").arg(detail);
        if (!talk.lastReply.isEmpty())
            result.failure += QStringLiteral(". Server reply: %1").arg(talk.shown(talk.lastReply));
    }
    // The sign-in hint is appended for any failed password login, that is one without a bearer,
    // whose last reply carries 5.7.30 or 5.7.139.
    if (!result.failure.isEmpty() && bearer.isEmpty() && refusesPasswordLogin(talk.lastReply))
        result.failure += u' ' + switchToSignInText();
    // ok simply means that no failure text was set.
    result.ok = result.failure.isEmpty();
    if (result.ok)
        result.transcript.append(login ? QStringLiteral("-- Logged in; no message is sent")
                                       : QStringLiteral("-- Connected (no login asked for); no message is sent"));
    curl.reset(); // says QUIT on a connection that is still open
    return result;
}

} // namespace quire
