/*
 * Copies a sent message into an IMAP folder with libcurl, and checks that the folder can be
 * opened. Both public calls go the same way: refuse an empty user or an unusable folder name,
 * build the server URL (imaps on 993, imap otherwise), make an easy handle with the timeouts and
 * login options, then run it through perform. perform attaches onDebug to a Conversation, which
 * keeps the server's last tagged reply, and turns a libcurl failure into a sentence, setting
 * serverDown when the server cannot be reached or refuses TLS or the login. The append streams the
 * bytes through onRead; the check sends EXAMINE and reports a refusal as a missing folder.
 */
#include "ImapCopy.h"

#include "ProfileFile.h"
#include "ServerText.h"
#include "SmtpLoginOptions.h"
#include "SmtpSettings.h"

#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace quire {

namespace {

// The port on which the connection is TLS from the first byte; serverUrl also picks it when the
// setting names no port.
constexpr int kImplicitTlsPort = 993;

// Lets unique_ptr free the easy handle with curl_easy_cleanup on every return path of the callers.
struct CurlDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

// What one IMAP conversation showed: the server's last answer (cleaned before it is shown)
// and the message being uploaded.
struct Conversation
{
    // Points at the caller's bytes for one perform and is null for the check, which uploads
    // nothing; sent is how far onRead has got into them.
    const QByteArray *message = nullptr;
    qsizetype sent = 0;
    QString lastReply;
    bool loggingOut = false; // the reply to LOGOUT tells nothing of what went wrong
};

// libcurl calls this for every traced line because perform sets CURLOPT_VERBOSE; it always returns
// 0. Outgoing lines are read only in their first 16 bytes, enough for a tag and a verb. Incoming
// lines are cut to 512 bytes and reduced by textOnly.
int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto &talk = *static_cast<Conversation *>(user);
    // Only the command's tag and verb are looked at, never its arguments (the login).
    if (type == CURLINFO_HEADER_OUT
        && QByteArray(data, static_cast<qsizetype>(std::min<size_t>(size, 16))).contains(" LOGOUT"))
        talk.loggingOut = true;
    // After LOGOUT has gone out, incoming lines are skipped so that the logout's own answer does
    // not replace the reply that explains a failure.
    if (type != CURLINFO_HEADER_IN || talk.loggingOut)
        return 0;
    const QString line = textOnly(QByteArray(data, static_cast<qsizetype>(std::min<size_t>(size, 512)))).trimmed();
    // Untagged data ("* CAPABILITY ...", "* 3 EXISTS") tells nothing of a failure.
    if (!line.isEmpty() && !line.startsWith(u'*') && !line.startsWith(u'+'))
        talk.lastReply = line;
    return 0;
}

// libcurl's read callback for the upload: it copies at most size*count bytes from where the last
// call stopped, and returning 0 ends the upload. A 10000-byte message read into 4096-byte buffers
// goes as 4096, 4096, 1808, then 0.
size_t onRead(char *buffer, size_t size, size_t count, void *user)
{
    auto &talk = *static_cast<Conversation *>(user);
    const qsizetype left = talk.message->size() - talk.sent;
    const auto n = static_cast<qsizetype>(std::min<size_t>(size * count, static_cast<size_t>(left)));
    std::memcpy(buffer, talk.message->constData() + talk.sent, static_cast<size_t>(n));
    talk.sent += n;
    return static_cast<size_t>(n);
}

} // namespace

QByteArray imapFolderName(const QString &folder)
{
    // Modified UTF-7 (RFC 3501, 5.1.3): printable ASCII as it is ("&" as "&-"), every run of
    // other characters as "&", their UTF-16 in base64 with "," for "/" and no padding, "-".
    QByteArray name;
    // Gathers consecutive characters outside printable ASCII, so that each run becomes a single
    // "&...-" group.
    QString run;
    const auto endRun = [&] {
        if (run.isEmpty())
            return;
        // Big-endian UTF-16, high byte first; a character beyond the BMP arrives as its two
        // surrogate QChars. For example "Boîte & Co" gives "Bo&AO4-te &- Co".
        QByteArray utf16;
        for (const QChar c : std::as_const(run)) {
            utf16.append(static_cast<char>(c.unicode() >> 8));
            utf16.append(static_cast<char>(c.unicode() & 0xff));
        }
        name += '&' + utf16.toBase64(QByteArray::OmitTrailingEquals).replace('/', ',') + '-';
        run.clear();
    };
    for (const QChar c : folder) {
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7e) {
            endRun();
            name += c == u'&' ? QByteArray("&-") : QByteArray(1, static_cast<char>(c.unicode()));
        } else {
            run += c;
        }
    }
    // The loop ends a run only when a printable character follows, so a trailing run is written
    // here.
    endRun();
    return name;
}

namespace {

// The folder's name as libcurl takes it in the URL's path, which it quotes for IMAP itself.
// Control characters are refused: they could end the command early.
bool folderProblem(const QString &folder, QString *problem)
{
    // Returns true and fills *problem; on false *problem is left as it was.
    if (folder.isEmpty()) {
        *problem = QStringLiteral("no IMAP folder is named (Folder in [IMAP] is empty)");
        return true;
    }
    // DEL counts as a control character too. Non-ASCII passes, since imapFolderName encodes it.
    for (const QChar c : folder) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            *problem = QStringLiteral("the IMAP folder name holds a control character");
            return true;
        }
    }
    return false;
}

// The server's URL: imaps:// on 993 (also when no port is given), imap:// with STARTTLS
// required on any other port. Empty with *problem when the setting is not usable.
QByteArray serverUrl(const ImapSettings &settings, const QString &folder, QString *problem)
{
    const QString setting = settings.server.trimmed();
    QString error;
    std::optional<SmtpServerAddress> address = SmtpServerAddress::parse(setting, &error);
    if (!address) {
        *problem = QStringLiteral("the IMAP server setting \"%1\" is not usable: %2").arg(setting, error);
        return {};
    }
    // The port counts as given only when the setting ends in ':' and digits and is not a bracketed
    // address without "]:". Anything else gets 993, which selects imaps; any other given port
    // selects imap.
    static const QRegularExpression portAtEnd(QStringLiteral(":\\d+$"));
    const bool bareIpv6 = setting.startsWith(u'[') && !setting.contains(QStringLiteral("]:"));
    if (!portAtEnd.match(setting).hasMatch() || bareIpv6)
        address->port = kImplicitTlsPort;
    const QString scheme = address->port == kImplicitTlsPort ? QStringLiteral("imaps") : QStringLiteral("imap");
    QByteArray url = QStringLiteral("%1://%2/").arg(scheme, address->display()).toUtf8();
    // Only the append passes a folder. It goes in the path as its modified UTF-7 name,
    // percent-encoded so that spaces and '&' survive in the URL.
    if (!folder.isEmpty())
        url += QUrl::toPercentEncoding(QString::fromLatin1(imapFolderName(folder)));
    return url;
}

QString serverName(const ImapSettings &settings)
{
    return settings.server.trimmed();
}

// Runs the prepared handle and words its failure.
ImapResult perform(CURL *handle, Conversation &talk, const ImapSettings &settings,
                   const ImapLogin &login, const QString &doing)
{
    // The buffer lives in this frame, which outlasts curl_easy_perform; libcurl writes its
    // detailed message there when it has one.
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L); // feeds onDebug; nothing is printed
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &talk);
    const CURLcode code = curl_easy_perform(handle);
    ImapResult result;
    if (code == CURLE_OK) {
        result.ok = true;
        return result;
    }
    // The text handed to cleanServerText with every server wording: the access token when the
    // login uses XOAUTH2, otherwise the password.
    const QString secret = login.bearer.isEmpty() ? login.password : login.bearer;
    QString cause;
    // serverDown marks failures that the next copy would meet too: a refused login, no STARTTLS,
    // name or connection failures, timeouts, and TLS or certificate errors. Any other code leaves
    // it false.
    switch (code) {
    case CURLE_LOGIN_DENIED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        result.serverDown = true;
        break;
    default:
        break;
    }
    switch (code) {
    case CURLE_LOGIN_DENIED:
        cause = QStringLiteral("the IMAP server %1 refused the login of \"%2\"").arg(serverName(settings), login.user);
        break;
    case CURLE_USE_SSL_FAILED:
        cause = QStringLiteral("the IMAP server %1 does not offer encryption (STARTTLS); the password is "
                               "not sent without it").arg(serverName(settings));
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        cause = QStringLiteral("the IMAP server %1 could not be reached (%2)")
                    .arg(serverName(settings), QString::fromUtf8(curl_easy_strerror(code)));
        break;
    // Every other code, including the TLS and certificate ones above, uses libcurl's error buffer
    // when it was filled, otherwise the generic curl_easy_strerror text.
    default:
        cause = QStringLiteral("%1 on the IMAP server %2 failed (%3)")
                    .arg(doing, serverName(settings),
                         cleanServerText(QString::fromUtf8(curlError[0] ? curlError : curl_easy_strerror(code)),
                                         secret));
        break;
    }
    if (!talk.lastReply.isEmpty())
        cause += QStringLiteral("; server reply: %1").arg(cleanServerText(talk.lastReply, secret));
    result.error = cause;
    return result;
}

// Returns null when curl_easy_init fails. libcurl reads each timeout option as seconds. The
// low-speed pair aborts when under one byte per second flows for timeouts.stalled, which catches a
// stalled server that stays connected.
std::unique_ptr<CURL, CurlDeleter> newHandle(const QByteArray &url, const ImapLogin &login,
                                             const SmtpTimeouts &timeouts)
{
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return handle;
    CURL *h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Only imap and imaps are allowed, so the URL cannot lead libcurl into another protocol.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "imap,imaps");
    // Keeps libcurl's timeouts from relying on signals, which a threaded program cannot use.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(timeouts.reply.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stalled.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeouts.total.count()));
    // A user name always: the login is required, and with it encryption.
    setSmtpLoginOptions(h, login.user, login.password, login.bearer);
    return handle;
}

} // namespace

ImapSettings readImapSettings()
{
    const ProfileFile file(settingsFilePath());
    const QString section = QStringLiteral("IMAP");
    ImapSettings settings;
    // A missing Server or user gives an empty string. A missing Folder keeps the struct's default,
    // but "Folder=" with nothing after it gives an empty name, which folderProblem later refuses.
    settings.server = file.value(section, QStringLiteral("Server")).value_or(QString()).trimmed();
    settings.folder = file.value(section, QStringLiteral("Folder")).value_or(settings.folder).trimmed();
    settings.user = file.value(section, QStringLiteral("user")).value_or(QString()).trimmed();
    return settings;
}

ImapResult appendToImapFolder(const ImapSettings &settings, const ImapLogin &login,
                              const QByteArray &message, const SmtpTimeouts &timeouts)
{
    // Every early return below leaves ok and serverDown false, with only error set.
    ImapResult result;
    if (login.user.isEmpty()) {
        result.error = QStringLiteral("no user is set for the IMAP login (user in [IMAP] or [SMTP])");
        return result;
    }
    if (folderProblem(settings.folder, &result.error))
        return result;
    const QByteArray url = serverUrl(settings, settings.folder, &result.error);
    if (url.isEmpty())
        return result;
    const auto handle = newHandle(url, login, timeouts);
    if (!handle) {
        result.error = QStringLiteral("the IMAP connection could not be set up");
        return result;
    }
    Conversation talk;
    talk.message = &message;
    CURL *h = handle.get();
    // libcurl's APPEND flags the message \Seen.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // libcurl puts the size in the APPEND command before reading any byte, so it must equal
    // exactly what onRead hands over.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &talk);
    return perform(h, talk, settings, login, QStringLiteral("Keeping the copy in %1").arg(settings.folder));
}

ImapResult checkImapFolder(const ImapSettings &settings, const ImapLogin &login,
                           const SmtpTimeouts &timeouts)
{
    ImapResult result;
    if (login.user.isEmpty()) {
        result.error = QStringLiteral("no user is set for the IMAP login (user in [IMAP] or [SMTP])");
        return result;
    }
    if (folderProblem(settings.folder, &result.error))
        return result;
    // No folder goes in the URL here, so libcurl only logs in, and the custom command below does
    // the work.
    const QByteArray url = serverUrl(settings, QString(), &result.error);
    if (url.isEmpty())
        return result;
    const auto handle = newHandle(url, login, timeouts);
    if (!handle) {
        result.error = QStringLiteral("the IMAP connection could not be set up");
        return result;
    }
    // The name as an IMAP quoted string: backslash and double quote escaped.
    QByteArray quoted = imapFolderName(settings.folder);
    // imapFolderName leaves '"' and '\' as they are, since both are printable ASCII; for example
    // a"b becomes "a\"b" inside the quotes.
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    const QByteArray command = "EXAMINE \"" + quoted + '"';
    Conversation talk;
    CURL *h = handle.get();
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command.constData());
    // What the server lists in answer is not needed.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char *, size_t size, size_t count, void *) { return size * count; });
    result = perform(h, talk, settings, login, QStringLiteral("Opening the folder %1").arg(settings.folder));
    // A tagged NO is read as a missing folder, unless perform's wording names the login, as the
    // text for a refused login does.
    if (!result.ok && talk.lastReply.contains(QStringLiteral(" NO "), Qt::CaseInsensitive)
        && !result.error.contains(QStringLiteral("login")))
        result.error = QStringLiteral("the IMAP server %1 has no folder \"%2\"; server reply: %3")
                           .arg(serverName(settings), settings.folder,
                                cleanServerText(talk.lastReply,
                                                login.bearer.isEmpty() ? login.password : login.bearer));
    return result;
}


} // namespace quire
