#include "SmtpTransport.h"

#include "ServerText.h"
#include "SmtpCheck.h"
#include "SmtpLoginOptions.h"
#include "SmtpReplies.h"
#include "SmtpReplyClock.h"

#include <QRegularExpression>

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace quire {

namespace {

struct CurlDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

// What the conversation showed, for the error text. Only command verbs are kept from what the
// program sent, never their arguments, so no credential can end up here.
// One Conversation serves every message of a kept connection: startMessage() clears what
// belongs to one message; the login state belongs to the connection.
struct Conversation
{
    const QByteArray *message = nullptr;
    const std::function<void()> *beforeData = nullptr;
    std::exception_ptr handOverError; // what beforeData threw
    qsizetype sent = 0;
    bool loginRequired = false;
    bool loggedIn = false;     // an AUTH command was sent on this connection (a refusal ends it)
    qint64 sizeLimit = 0;      // the largest message the server takes (EHLO's SIZE), 0: none named
    bool tooLarge = false;     // the message was kept back: it is larger than sizeLimit
    bool dataStarted = false;  // the server asked for the message text
    QString lastCommand;
    int recipientsNamed = 0;   // RCPT commands sent for this message
    QString lastReply;
    bool quitting = false;
    bool replyContinues = false; // the last reply line was "NNN-...", more lines follow
    QString abortReason;
    SmtpReplyClock replyClock;       // the whole time of the reply waited for
    std::chrono::seconds replyLimit{60};

    void startMessage(const QByteArray &text, const std::function<void()> &handOver, bool login)
    {
        message = &text;
        beforeData = &handOver;
        handOverError = nullptr;
        sent = 0;
        recipientsNamed = 0;
        loginRequired = login;
        dataStarted = false;
        tooLarge = false;
        lastCommand.clear();
        lastReply.clear();
        quitting = false;
        replyContinues = false;
        abortReason.clear();
        replyClock.waitFor(); // the greeting, on a new connection
    }
};

const QStringList kVerbs = {QStringLiteral("EHLO"), QStringLiteral("HELO"),
                            QStringLiteral("STARTTLS"), QStringLiteral("AUTH"),
                            QStringLiteral("MAIL"), QStringLiteral("RCPT"),
                            QStringLiteral("DATA")};

int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto &talk = *static_cast<Conversation *>(user);
    if (type == CURLINFO_HEADER_OUT)
        talk.replyClock.waitFor();
    else if (type == CURLINFO_HEADER_IN)
        talk.replyClock.replyLine(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        const QString verb = QString::fromLatin1(data, static_cast<qsizetype>(std::min<size_t>(size, 8)))
                                 .section(u' ', 0, 0).trimmed().toUpper();
        if (verb == u"QUIT") {
            talk.quitting = true; // the conversation is over; keep the reply that ended it
        } else if (kVerbs.contains(verb)) {
            talk.lastCommand = verb;
            if (verb == u"RCPT")
                ++talk.recipientsNamed;
            if (verb == u"EHLO" || verb == u"HELO") {
                talk.loggedIn = false; // a new connection, or a new start after STARTTLS
                talk.sizeLimit = 0;
            }
            if (verb == u"AUTH")
                talk.loggedIn = true;
        }
    } else if (type == CURLINFO_HEADER_IN && !talk.quitting) {
        const QString line
            = textOnly(QByteArray(data, static_cast<qsizetype>(std::min<size_t>(size, 512))))
                  .trimmed();
        // A multi-line reply ("250-...", "250 ...") is kept whole, one reply at a time.
        talk.lastReply = talk.replyContinues ? talk.lastReply + u' ' + line : line;
        talk.replyContinues = line.size() > 3 && line[3] == u'-';
        // EHLO's "250-SIZE 10240000": the largest message the server takes.
        static const QRegularExpression sizeLine(QStringLiteral("^250[ -]SIZE\\s+(\\d{1,18})\\s*$"),
                                             QRegularExpression::CaseInsensitiveOption);
        if (talk.lastCommand == u"EHLO") {
            if (const QRegularExpressionMatch match = sizeLine.match(line); match.hasMatch())
                talk.sizeLimit = match.captured(1).toLongLong();
        }
    }
    return 0;
}

// Called once the connection is set up (greeting, encryption and login done), before the
// sender is named: the last point at which nothing of the message has reached the server.
int onPrerequest(void *user, char *, char *, int, int)
{
    auto &talk = *static_cast<Conversation *>(user);
    if (talk.loginRequired && !talk.loggedIn) {
        talk.abortReason = QStringLiteral("the server offers no login (AUTH), so the message was "
                                          "not sent");
        return CURL_PREREQFUNC_ABORT;
    }
    if (talk.sizeLimit > 0 && talk.message->size() > talk.sizeLimit) {
        talk.tooLarge = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// libcurl asks for the message text only once the server has accepted DATA.
size_t onRead(char *buffer, size_t size, size_t count, void *user)
{
    auto &talk = *static_cast<Conversation *>(user);
    if (!talk.dataStarted) {
        talk.dataStarted = true;
        if (talk.beforeData && *talk.beforeData) {
            try {
                (*talk.beforeData)();
            } catch (...) {
                talk.handOverError = std::current_exception();
                return CURL_READFUNC_ABORT;
            }
        }
    }
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype chunk = std::min(room, talk.message->size() - talk.sent);
    std::memcpy(buffer, talk.message->constData() + talk.sent, static_cast<size_t>(chunk));
    talk.sent += chunk;
    if (talk.sent == talk.message->size())
        talk.replyClock.waitFor(); // the answer to the data, once its end has gone
    return static_cast<size_t>(chunk);
}

// Called by libcurl at least once a second while it waits: ends a reply that takes too long
// as a whole, however often the server sends a byte of it.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto &talk = *static_cast<Conversation *>(user);
    return talk.replyClock.overdue(talk.replyLimit) ? 1 : 0;
}

int replyCodeOf(const QString &reply);

QString tooLargeText(const SmtpRequest &request, qint64 limit)
{
    const QString text = QStringLiteral("The message to %1 (%2 bytes) is larger than the server "
                                        "accepts")
                             .arg(request.recipient)
                             .arg(request.message.size());
    // The limit the server named, where the message is over it.
    return limit > 0 && request.message.size() > limit ? text + QStringLiteral(" (%1 bytes).").arg(limit)
                                                       : text + u'.';
}

// A refusal of MAIL FROM, worded by its enhanced status: x.1.x is about the sender's address,
// x.7.x a policy of the server, x.3.x and x.4.x the server or the network for now.
QString refusedAtMail(const QString &where, const SmtpRequest &request, const QString &reply)
{
    if (replyCodeOf(reply) == 530) // RFC 4954: authentication required
        return QStringLiteral("The SMTP server %1 takes mail only after a login (no user name is set)")
            .arg(where);
    const QString status = enhancedStatus(reply);
    const QString subject = status.section(u'.', 1, 1);
    if (subject == u"7")
        return QStringLiteral("The SMTP server %1 refused mail from \"%2\" by its policy")
            .arg(where, request.envelopeFrom);
    if (subject == u"3" || subject == u"4")
        return QStringLiteral("The SMTP server %1 cannot take mail now").arg(where);
    if (subject == u"2")
        return QStringLiteral("The SMTP server %1 refused mail from \"%2\" (its mailbox)")
            .arg(where, request.envelopeFrom);
    return QStringLiteral("The SMTP server %1 refused the sender \"%2\"").arg(where, request.envelopeFrom);
}

QString cause(CURLcode code, const SmtpRequest &request, const SmtpServerAddress &server,
              const Conversation &talk, const SmtpTimeouts &timeouts)
{
    const QString where = server.display();
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("The SMTP server %1 could not be found").arg(server.host);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("The SMTP server %1 could not be reached (connection refused or "
                              "no route)").arg(where);
    case CURLE_OPERATION_TIMEDOUT:
        if (talk.lastReply.isEmpty())
            return QStringLiteral("The SMTP server %1 did not answer in time (connection "
                                  "time-out %2 s, reply time-out %3 s)")
                .arg(where).arg(timeouts.connect.count()).arg(timeouts.reply.count());
        return QStringLiteral("The SMTP server %1 stopped answering (after %2)")
            .arg(where, talk.lastCommand.isEmpty() ? QStringLiteral("its greeting")
                                                   : talk.lastCommand);
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("The SMTP server %1 refused the login of user \"%2\"")
            .arg(where, request.user);
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("The server at %1 does not offer encryption (STARTTLS); the "
                              "password is not sent without it.").arg(where);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("The encrypted connection to the SMTP server %1 failed (its "
                              "certificate could not be verified or encryption failed)").arg(where);
    case CURLE_ABORTED_BY_CALLBACK:
        if (talk.tooLarge)
            return tooLargeText(request, talk.sizeLimit);
        return QStringLiteral("The SMTP server %1: %2").arg(where, talk.abortReason);
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("The SMTP server setting \"%1\" is not usable").arg(request.server);
    default:
        break;
    }
    if (talk.lastCommand == u"AUTH")
        return QStringLiteral("The SMTP server %1 refused the login of user \"%2\"")
            .arg(where, request.user);
    switch (replyMeaning(talk.lastReply)) {
    case ReplyMeaning::TooLarge:
        return tooLargeText(request, talk.sizeLimit);
    case ReplyMeaning::Throttle:
        return QStringLiteral("The SMTP server %1 asks to slow down").arg(where);
    case ReplyMeaning::SendingLimit:
        return QStringLiteral("The SMTP server %1 says the sender's sending limit is reached").arg(where);
    case ReplyMeaning::Other:
        break;
    }
    if (talk.lastCommand == u"MAIL")
        return refusedAtMail(where, request, talk.lastReply);
    if (talk.lastCommand == u"RCPT" && talk.recipientsNamed > 1 && !request.archiveRecipient.isEmpty())
        return QStringLiteral("The SMTP server %1 refused the archive address \"%2\" (ArchiveBcc); "
                              "the message was not sent without its copy")
            .arg(where, request.archiveRecipient);
    if (talk.lastCommand == u"RCPT")
        return QStringLiteral("The SMTP server %1 refused the recipient \"%2\"")
            .arg(where, request.recipient);
    if (talk.dataStarted && replyCodeOf(talk.lastReply) < 400)
        return QStringLiteral("The SMTP server %1 gave no answer after the message was handed "
                              "over, so it may or may not have been delivered").arg(where);
    if (talk.dataStarted || talk.lastCommand == u"DATA")
        return QStringLiteral("The SMTP server %1 refused the message").arg(where);
    return QStringLiteral("Sending through the SMTP server %1 failed").arg(where);
}

// The code of a reply ("451 4.7.1 ..." gives 451); 0 when it does not start with one.
int replyCodeOf(const QString &reply)
{
    if (reply.size() < 3 || !reply[0].isDigit() || !reply[1].isDigit() || !reply[2].isDigit())
        return 0;
    if (reply.size() > 3 && reply[3] != u' ' && reply[3] != u'-')
        return 0;
    return reply.first(3).toInt();
}

SmtpFailure classify(CURLcode code, const Conversation &talk, int errorReply)
{
    if (talk.dataStarted)
        return errorReply != 0 ? SmtpFailure::Refused : SmtpFailure::NoAnswer;
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_USE_SSL_FAILED: // no STARTTLS where a login needs it: the port is the wrong one
        return SmtpFailure::Setting;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return SmtpFailure::Connection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        return SmtpFailure::Encryption;
    case CURLE_LOGIN_DENIED:
        return SmtpFailure::Login;
    case CURLE_ABORTED_BY_CALLBACK: // the server offers no login, or the message is too large
        return talk.tooLarge ? SmtpFailure::TooLarge : SmtpFailure::Login;
    default:
        break;
    }
    if (talk.lastCommand == u"AUTH")
        return SmtpFailure::Login;
    if (talk.lastCommand == u"STARTTLS")
        return SmtpFailure::Encryption;
    if (talk.lastCommand.isEmpty()) // no greeting, or a greeting refusing service
        return SmtpFailure::Connection;
    return errorReply != 0 ? SmtpFailure::Refused : SmtpFailure::Lost;
}

} // namespace

std::optional<SmtpServerAddress> SmtpServerAddress::parse(const QString &setting, QString *error)
{
    static const QRegularExpression form(QStringLiteral(
        "^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9_](?:[A-Za-z0-9_.-]*[A-Za-z0-9_])?))(?::([0-9]{1,5}))?$"));
    const QString text = setting.trimmed();
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("No SMTP server is set (MailServer is empty)");
        return std::nullopt;
    }
    const QRegularExpressionMatch match = form.match(text);
    const int port = match.hasMatch() && match.hasCaptured(3) ? match.captured(3).toInt() : 25;
    if (!match.hasMatch() || port < 1 || port > 65535) {
        if (error)
            *error = QStringLiteral("The SMTP server setting \"%1\" is not a server name with an "
                                    "optional port (host or host:port)").arg(setting);
        return std::nullopt;
    }
    SmtpServerAddress address;
    address.host = match.hasCaptured(1) ? u'[' + match.captured(1) + u']' : match.captured(2);
    address.port = port;
    return address;
}

QString SmtpServerAddress::display() const
{
    return host + u':' + QString::number(port);
}

struct SmtpSession::State
{
    SmtpTimeouts timeouts;
    CurlHandle curl;
    // What the kept connection was opened for.
    QString server;
    QString user;
    QString password;
    bool bearer = false; // logged in with XOAUTH2 (a newer access token keeps the connection)
    QString envelopeFrom;
    CurlList recipients; // libcurl keeps the list itself, not a copy
    Conversation talk;
    char curlError[CURL_ERROR_SIZE] = {};
};

SmtpSession::SmtpSession(const SmtpTimeouts &timeouts) : m_state(std::make_unique<State>())
{
    m_state->timeouts = timeouts;
}

SmtpSession::~SmtpSession()
{
    close();
}

void SmtpSession::close()
{
    // Cleaning up the handle says QUIT on a connection still open; the conversation it writes
    // to lives on in the state.
    m_state->curl.reset();
    m_state->talk.loggedIn = false;
}

bool SmtpSession::connected() const
{
    return m_state->curl != nullptr;
}

SmtpResult SmtpSession::send(const SmtpRequest &request, const std::function<void()> &beforeData)
{
    SmtpResult result;
    auto fail = [&result](SmtpFailure failure, const QString &text) {
        result.failure = failure;
        result.error = text;
        return result;
    };
    QString problem;
    const auto server = SmtpServerAddress::parse(request.server, &problem);
    if (!server)
        return fail(SmtpFailure::Setting, problem);

    State &state = *m_state;
    if (state.curl
        && (state.server != request.server || state.user != request.user
            || state.password != request.password || state.bearer != !request.bearer.isEmpty()
            || state.envelopeFrom != request.envelopeFrom))
        close();
    if (!state.curl) {
        state.curl.reset(curl_easy_init());
        if (!state.curl)
            return fail(SmtpFailure::Setting, QStringLiteral("The SMTP library could not be started"));
        state.server = request.server;
        state.user = request.user;
        state.password = request.password;
        state.bearer = !request.bearer.isEmpty();
        state.envelopeFrom = request.envelopeFrom;
        state.talk.loggedIn = false;
    }
    CURL *handle = state.curl.get();
    const SmtpTimeouts &timeouts = state.timeouts;

    const bool implicitTls = server->port == 465;
    const QByteArray url = QStringLiteral("%1://%2/")
                               .arg(implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"),
                                    server->display())
                               .toUtf8();
    const bool login = !request.user.isEmpty();
    // What an error text must never quote: the password, or the access token.
    const QString secret = request.bearer.isEmpty() ? request.password : request.bearer;
    const QByteArray from = '<' + request.envelopeFrom.toUtf8() + '>';
    const QByteArray to = '<' + request.recipient.toUtf8() + '>';
    state.recipients.reset(curl_slist_append(nullptr, to.constData()));
    if (!request.archiveRecipient.isEmpty()) {
        // The blind copy: a second envelope recipient, named in no header. libcurl gives up the
        // message when any recipient is refused, so none leaves without its copy.
        const QByteArray archive = '<' + request.archiveRecipient.toUtf8() + '>';
        curl_slist *const list = curl_slist_append(state.recipients.get(), archive.constData());
        if (!list)
            throw std::bad_alloc();
    }

    Conversation &talk = state.talk;
    talk.startMessage(request.message, beforeData, login);
    talk.replyLimit = timeouts.reply;
    state.curlError[0] = '\0';

    // libcurl copies every text option, so the texts above may go when this call ends.
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, state.curlError);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(timeouts.reply.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stalled.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeouts.total.count()));
    setSmtpLoginOptions(handle, request.user, request.password, request.bearer);
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, state.recipients.get());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.message.size()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(handle, CURLOPT_READDATA, &talk);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, onPrerequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &talk);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L); // feeds onDebug; nothing is printed
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &talk);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &talk);

    const CURLcode performed = curl_easy_perform(handle);
    // A reply that took too long as a whole is a time-out like any other.
    const CURLcode code = talk.replyClock.expired() ? CURLE_OPERATION_TIMEDOUT : performed;
    if (talk.replyClock.expired())
        std::snprintf(state.curlError, sizeof state.curlError,
                      "no complete reply within %lld seconds",
                      static_cast<long long>(timeouts.reply.count()));
    long connects = 0;
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
    result.reusedConnection = connects == 0;
    if (talk.handOverError) {
        const std::exception_ptr error = talk.handOverError;
        close();
        std::rethrow_exception(error);
    }
    result.handedOver = talk.dataStarted;
    if (code == CURLE_OK)
        return result;

    const int reply = replyCodeOf(talk.lastReply);
    if (reply >= 400) {
        result.replyCode = reply;
        result.reply = talk.lastReply;
    }
    result.failure = classify(code, talk, result.replyCode);

    QString text = cause(code, request, *server, talk, timeouts);
    if (code == CURLE_USE_SSL_FAILED || talk.tooLarge) {
        // Said in full by the cause: no library detail, no reply to add.
        result.error = text;
        close();
        return result;
    }
    if (replyMeaning(talk.lastReply) == ReplyMeaning::TooLarge) {
        result.failure = SmtpFailure::TooLarge;
        result.error = text + QStringLiteral(" Server reply: %1").arg(cleanServerText(talk.lastReply, secret));
        close();
        return result;
    }
    if (code != CURLE_ABORTED_BY_CALLBACK) {
        QString detail = textOnly(QByteArray(state.curlError)).trimmed();
        while (detail.endsWith(u'.'))
            detail.chop(1);
        text += QStringLiteral(": %1").arg(detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code))
                                                            : cleanServerText(detail, secret));
    }
    if (!talk.lastReply.isEmpty())
        text += QStringLiteral(". Server reply: %1").arg(cleanServerText(talk.lastReply, secret));
    // A provider that has switched password logins off for the account: only a sign-in works.
    if (result.failure == SmtpFailure::Login && request.bearer.isEmpty()
        && refusesPasswordLogin(talk.lastReply))
        text += QStringLiteral(". ") + switchToSignInText();
    result.error = text;
    // A conversation that went wrong is not continued: the next message starts afresh.
    close();
    return result;
}

bool SmtpTransport::send(const SmtpRequest &request, QString *error, const SmtpTimeouts &timeouts)
{
    SmtpSession session(timeouts);
    const SmtpResult result = session.send(request);
    if (!result.ok() && error)
        *error = result.error;
    return result.ok();
}

} // namespace quire
