/*
 * Performs one HTTP exchange per call with its own libcurl easy handle, keeping of the answer only
 * the status, reason phrase, Retry-After and at most 1 MiB of body. exchangeHttp sets up the
 * handle and a stack-held Exchange, which the read, write, header and pre-request callbacks share
 * while curl_easy_perform runs. The pre-request callback marks when the request starts to go,
 * which decides between NotReached and Lost.
 */
#include "HttpExchange.h"

#include "CurlCertificates.h"

#include <QDateTime>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

namespace quire {

namespace {

constexpr qsizetype kAnswerLimit = 1024 * 1024;

struct CurlDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// sent counts the body bytes handed out so far; hookError carries an exception out of the
// pre-request callback, since it may not pass through libcurl's C code.
struct Exchange
{
    const QByteArray *body = nullptr;
    qsizetype sent = 0;
    const std::function<void()> *beforeRequest = nullptr;
    std::exception_ptr hookError;
    bool requestWent = false;
    HttpAnswer *answer = nullptr;
};

size_t onRead(char *buffer, size_t size, size_t count, void *data)
{
    auto *exchange = static_cast<Exchange *>(data);
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype left = exchange->body->size() - exchange->sent;
    // Example: a 100-byte body read with 64 bytes of room goes as 64, then 36, then 0, and
    // returning 0 ends the upload.
    const qsizetype part = std::min(room, left);
    std::memcpy(buffer, exchange->body->constData() + exchange->sent, static_cast<size_t>(part));
    exchange->sent += part;
    return static_cast<size_t>(part);
}

size_t onWrite(char *bytes, size_t size, size_t count, void *data)
{
    auto *exchange = static_cast<Exchange *>(data);
    const size_t total = size * count;
    QByteArray &body = exchange->answer->body;
    // With 1,048,000 bytes held, only 576 more are appended and the rest is dropped; returning
    // less than total instead would make libcurl fail the transfer.
    if (body.size() < kAnswerLimit)
        body.append(bytes, std::min<qsizetype>(static_cast<qsizetype>(total), kAnswerLimit - body.size()));
    return total; // the rest is read and let go: the status counts, not a long body
}

size_t onHeader(char *bytes, size_t size, size_t count, void *data)
{
    auto *exchange = static_cast<Exchange *>(data);
    const size_t total = size * count;
    // trimmed() removes the line's CRLF; the blank line ending the header block has no colon and
    // changes nothing.
    const QByteArray line = QByteArray(bytes, static_cast<qsizetype>(total)).trimmed();
    HttpAnswer &answer = *exchange->answer;
    if (line.startsWith("HTTP/")) {
        // A new answer (after an interim one): what the last said is what counts.
        const qsizetype code = line.indexOf(' ');
        const qsizetype phrase = code < 0 ? -1 : line.indexOf(' ', code + 1);
        // For "HTTP/1.1 429 Too Many Requests" the spaces sit at 8 and 12, so reason is "Too Many
        // Requests"; "HTTP/2 200" has no second space and gives an empty reason.
        answer.reason = phrase < 0 ? QString() : QString::fromLatin1(line.sliced(phrase + 1));
        answer.retryAfter.clear();
        return total;
    }
    const qsizetype colon = line.indexOf(':');
    // The header name is compared without case, so retry-after also counts.
    if (colon > 0 && line.first(colon).trimmed().compare("Retry-After", Qt::CaseInsensitive) == 0)
        answer.retryAfter = line.sliced(colon + 1).trimmed();
    return total;
}

int onPrerequest(void *data, char *, char *, int, int)
{
    auto *exchange = static_cast<Exchange *>(data);
    if (exchange->beforeRequest && *exchange->beforeRequest) {
        // The exception is stored and the abort makes curl_easy_perform fail; exchangeHttp
        // rethrows it afterwards.
        try {
            (*exchange->beforeRequest)();
        } catch (...) {
            exchange->hookError = std::current_exception();
            return CURL_PREREQFUNC_ABORT;
        }
    }
    // Reached only once the hook has passed: from here a failure is Lost, before it NotReached.
    exchange->requestWent = true;
    return CURL_PREREQFUNC_OK;
}

} // namespace

HttpAnswer exchangeHttp(const HttpRequest &request, const HttpTimeouts &timeouts,
                        const std::function<void()> &beforeRequest)
{
    HttpAnswer answer;
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        answer.error = QStringLiteral("the HTTP library could not be started");
        return answer;
    }
    CURL *handle = curl.get();
    Exchange exchange;
    exchange.body = &request.body;
    exchange.beforeRequest = &beforeRequest;
    exchange.answer = &answer;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&headers](const QByteArray &line) {
        headers.reset(curl_slist_append(headers.release(), line.constData()));
    };
    if (!request.bearer.isEmpty())
        addHeader("Authorization: Bearer " + request.bearer.toUtf8());
    if (!request.contentType.isEmpty())
        addHeader("Content-Type: " + request.contentType);
    addHeader("Expect:"); // the body follows the header at once: no wait for "100 Continue"
    for (const QByteArray &line : request.headers)
        addHeader(line);

    char curlError[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toString(QUrl::FullyEncoded).toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // NOSIGNAL keeps libcurl's timeouts from using signals, which matters when this runs off the
    // main thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Together these give each call a connection of its own, closed afterwards.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    // Less than 1 byte per second for stalled seconds aborts the transfer.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stalled.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeouts.total.count()));
    setCertificateChecks(handle);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, onPrerequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    // Any method text other than GET, DELETE and PUT is sent as a POST.
    if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "DELETE") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        // POST and PUT: the body from the read callback, its length given beforehand.
        const auto length = static_cast<curl_off_t>(request.body.size());
        if (request.method == "PUT") {
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, length);
        } else {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, length);
        }
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
    }

    const CURLcode code = curl_easy_perform(handle);
    // A hook exception reaches the caller before any answer is built.
    if (exchange.hookError)
        std::rethrow_exception(exchange.hookError);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // CURLE_OK means a whole answer came, whatever its status, so a 404 counts as answered too.
    if (code == CURLE_OK) {
        answer.failure = HttpAnswer::Failure::None;
        answer.status = static_cast<int>(status);
        return answer;
    }
    answer.failure = exchange.requestWent ? HttpAnswer::Failure::Lost : HttpAnswer::Failure::NotReached;
    answer.status = 0;
    // The error buffer holds libcurl's detailed text when it wrote one; otherwise the code's
    // generic text is used.
    answer.error = curlError[0] ? QString::fromUtf8(curlError) : QString::fromUtf8(curl_easy_strerror(code));
    return answer;
}

qint64 retryAfterSeconds(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number)
        return seconds >= 0 ? seconds : -1;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    // An HTTP date in the past gives 0, not a negative wait; text that is neither form gives -1.
    return std::max<qint64>(0, now.secsTo(when));
}

} // namespace quire
