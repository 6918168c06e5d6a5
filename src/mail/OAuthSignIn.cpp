/*
 * Runs the two OAuth2 sign-ins and reduces each provider answer to a SignInResult. BrowserSignIn
 * builds the authorization address with PKCE and a random state and waits for its LoopbackRedirect
 * to report the browser's answer. It then exchanges the code at the token endpoint and emits
 * finished at most once. waitForBrowserSignIn drives it in a local event loop with a timeout.
 * deviceSignIn runs synchronously: it asks for a device code, shows the prompt, then polls the
 * token endpoint between calls to the caller's wait, and both grants turn the final answer into a
 * result through resultOf.
 */
#include "OAuthSignIn.h"

#include "LoopbackRedirect.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace quire {

namespace {

// The tokens of a granted answer; an answer without a refresh token is no usable sign-in, since
// the program has to get new access tokens later without the user.
SignInResult resultOf(const TokenReply &reply)
{
    SignInResult result;
    if (reply.kind != TokenReply::Kind::Granted) {
        result.error = QStringLiteral("The provider refused the sign-in: %1").arg(reply.describe());
        return result;
    }
    result.refreshToken = reply.refreshToken();
    result.accessToken = reply.accessToken();
    result.expiresIn = reply.expiresIn();
    // The email comes from the ID token and stays empty when the answer carries none.
    result.email = idTokenEmail(reply.idToken());
    // ok stays false here even though the access token and expiry are already filled in.
    if (result.refreshToken.isEmpty()) {
        result.error = QStringLiteral("The provider granted no refresh token, so Quireline could "
                                      "not send later without a new sign-in (the scope must allow "
                                      "offline access)");
        return result;
    }
    result.ok = true;
    return result;
}

// Checks the client ID, then the first-leg address (authorization for the browser, device
// authorization otherwise), then the token address. It returns the first problem, or an empty
// string when all are usable.
QString endpointsProblem(const OAuthEndpoints &endpoints, bool browser)
{
    if (endpoints.clientId.isEmpty())
        return QStringLiteral("No client ID is set");
    const QUrl &first = browser ? endpoints.authorizationUrl : endpoints.deviceAuthorizationUrl;
    if (const QString problem = endpointProblem(first); !problem.isEmpty())
        return QStringLiteral("The %1 address is not usable: %2")
            .arg(browser ? QStringLiteral("authorization") : QStringLiteral("device authorization"),
                 problem);
    if (const QString problem = endpointProblem(endpoints.tokenUrl); !problem.isEmpty())
        return QStringLiteral("The token address is not usable: %1").arg(problem);
    return {};
}

} // namespace

// Only stores its arguments; nothing listens or connects until start.
BrowserSignIn::BrowserSignIn(const OAuthEndpoints &endpoints, const QString &loginHint,
                             QObject *parent)
    : QObject(parent), m_endpoints(endpoints), m_loginHint(loginHint)
{
}

// Aborts a token request still in flight while m_network, the reply's owner, still exists.
BrowserSignIn::~BrowserSignIn()
{
    if (m_reply)
        m_reply->abort();
}

// The endpoints are checked before any port is opened, and received is connected only once
// listening has succeeded.
QUrl BrowserSignIn::start(QString *error)
{
    if (const QString problem = endpointsProblem(m_endpoints, true); !problem.isEmpty()) {
        if (error)
            *error = problem;
        return {};
    }
    m_redirect = std::make_unique<LoopbackRedirect>();
    if (!m_redirect->listen(error))
        return {};
    connect(m_redirect.get(), &LoopbackRedirect::received, this, &BrowserSignIn::onRedirect);

    m_pkce = Pkce::make();
    // The redirect is told the same fresh state that is sent in the query below.
    m_state = randomUrlSafe(16);
    m_redirect->setExpectedState(m_state);
    FormFields query{{QStringLiteral("response_type"), QStringLiteral("code")},
                     {QStringLiteral("client_id"), m_endpoints.clientId},
                     {QStringLiteral("redirect_uri"), m_redirect->redirectUri()},
                     {QStringLiteral("scope"), m_endpoints.scope},
                     {QStringLiteral("state"), m_state},
                     {QStringLiteral("code_challenge"), m_pkce.challenge},
                     {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    if (!m_loginHint.isEmpty())
        query.append({QStringLiteral("login_hint"), m_loginHint});
    // The named provider's extra parameters go last, after the standard ones and the optional
    // login_hint.
    query.append(m_endpoints.authorizationParameters);

    // Any query already in the authorization address is kept and the form appended after an '&':
    // an AuthorizationUrl ending in "?x=1" yields "?x=1&response_type=code&...".
    QUrl url = m_endpoints.authorizationUrl;
    QByteArray fullQuery = url.query(QUrl::FullyEncoded).toLatin1();
    if (!fullQuery.isEmpty())
        fullQuery += '&';
    fullQuery += encodeForm(query);
    // StrictMode takes the already-encoded query as it is.
    url.setQuery(QString::fromLatin1(fullQuery), QUrl::StrictMode);
    return url;
}

// The checks run in order: state, then the provider's error, then the code. Each failure ends the
// sign-in through finish.
void BrowserSignIn::onRedirect(const FormFields &query)
{
    SignInResult failure;
    // The state comes first: an answer that does not carry ours was not asked for by us.
    if (formValue(query, QStringLiteral("state")) != m_state) {
        failure.error = QStringLiteral("The sign-in answer did not carry the state Quireline sent "
                                       "(it may not come from this sign-in); it was refused");
        finish(failure);
        return;
    }
    // A refusal in the redirect is wrapped as a Refused TokenReply, so resultOf words it like a
    // refusal from the token endpoint.
    if (const QString error = formValue(query, QStringLiteral("error")); !error.isEmpty()) {
        TokenReply reply;
        reply.kind = TokenReply::Kind::Refused;
        reply.error = error;
        reply.errorDescription = formValue(query, QStringLiteral("error_description"));
        finish(resultOf(reply));
        return;
    }
    const QString code = formValue(query, QStringLiteral("code"));
    if (code.isEmpty()) {
        failure.error = QStringLiteral("The sign-in answer carried no authorization code");
        finish(failure);
        return;
    }
    m_network = std::make_unique<QNetworkAccessManager>();
    // The redirect URI must equal the one sent in the authorization request, and the verifier must
    // be the one whose challenge was sent.
    m_reply = postForm(*m_network, m_endpoints.tokenUrl,
                       codeExchangeForm(m_endpoints, code, m_redirect->redirectUri(), m_pkce.verifier));
    connect(m_reply, &QNetworkReply::finished, this, &BrowserSignIn::onTokenReply);
}

void BrowserSignIn::onTokenReply()
{
    // m_reply is cleared first, so the destructor will not abort a reply that has already
    // finished. deleteLater is used because this runs inside the reply's own signal.
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    const TokenReply answer = readTokenReply(*reply);
    reply->deleteLater();
    finish(resultOf(answer));
}

void BrowserSignIn::finish(SignInResult result)
{
    // Guarantees a single finished signal, whichever of the redirect or the token reply ends the
    // sign-in.
    if (m_finished)
        return;
    m_finished = true;
    if (m_redirect)
        m_redirect->close();
    emit finished(result);
}

SignInResult waitForBrowserSignIn(const OAuthEndpoints &endpoints, const QString &loginHint,
                                  const std::function<void(const QUrl &)> &show,
                                  std::chrono::milliseconds timeout)
{
    BrowserSignIn signIn(endpoints, loginHint);
    SignInResult result;
    const QUrl url = signIn.start(&result.error);
    if (url.isEmpty())
        return result;
    QEventLoop loop;
    bool done = false;
    // Records the result and sets done; the local loop then quits.
    QObject::connect(&signIn, &BrowserSignIn::finished, &loop, [&](const SignInResult &finished) {
        result = finished;
        done = true;
        loop.quit();
    });
    // On timeout the loop quits with done still false.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // show is called only after both connections exist. If the sign-in has already finished by the
    // time show returns, exec is skipped.
    show(url);
    if (!done)
        loop.exec();
    // The minutes are truncated: a 90-second timeout reports 1 minute.
    if (!done)
        result.error = QStringLiteral("No sign-in answer came within %1 minutes")
                           .arg(std::chrono::duration_cast<std::chrono::minutes>(timeout).count());
    return result;
}

SignInResult deviceSignIn(const OAuthEndpoints &endpoints,
                          const std::function<void(const DeviceCodePrompt &)> &show,
                          const std::function<bool(std::chrono::milliseconds)> &wait)
{
    SignInResult result;
    if (const QString problem = endpointsProblem(endpoints, false); !problem.isEmpty()) {
        result.error = problem;
        return result;
    }
    // The client secret and scope are sent only when non-empty.
    FormFields request{{QStringLiteral("client_id"), endpoints.clientId}};
    if (!endpoints.clientSecret.isEmpty())
        request.append({QStringLiteral("client_secret"), endpoints.clientSecret});
    if (!endpoints.scope.isEmpty())
        request.append({QStringLiteral("scope"), endpoints.scope});
    // Blocks until the device authorization answer arrives; a Granted answer here means a code was
    // issued.
    const TokenReply codeReply = postFormAndWait(endpoints.deviceAuthorizationUrl, request);
    if (codeReply.kind != TokenReply::Kind::Granted) {
        result.error = QStringLiteral("The provider did not start the sign-in: %1").arg(codeReply.describe());
        return result;
    }
    const QJsonObject &code = codeReply.json;
    DeviceCodePrompt prompt;
    prompt.userCode = code.value(QStringLiteral("user_code")).toString();
    prompt.verificationUri = code.value(QStringLiteral("verification_uri")).toString();
    if (prompt.verificationUri.isEmpty()) // the older spelling some providers use
        prompt.verificationUri = code.value(QStringLiteral("verification_url")).toString();
    prompt.verificationUriComplete = code.value(QStringLiteral("verification_uri_complete")).toString();
    prompt.expiresIn = codeReply.expiresIn(900);
    const QString deviceCode = code.value(QStringLiteral("device_code")).toString();
    // All three are needed: the user code and address for the prompt, the device code for polling.
    if (prompt.userCode.isEmpty() || prompt.verificationUri.isEmpty() || deviceCode.isEmpty()) {
        result.error = QStringLiteral("The provider's answer lacks the user code, the verification "
                                      "address or the device code");
        return result;
    }
    // Polls every 5 seconds unless the provider gives a number, which is truncated to whole
    // seconds with a floor of 1: 2.7 gives 2, and 0 gives 1.
    qint64 interval = 5;
    if (const QJsonValue given = code.value(QStringLiteral("interval")); given.isDouble())
        interval = std::max<qint64>(1, static_cast<qint64>(given.toDouble()));
    // The prompt is shown before the first wait, so the user can act while polling runs.
    show(prompt);

    FormFields poll{{QStringLiteral("grant_type"),
                     QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
                    {QStringLiteral("device_code"), deviceCode},
                    {QStringLiteral("client_id"), endpoints.clientId}};
    if (!endpoints.clientSecret.isEmpty())
        poll.append({QStringLiteral("client_secret"), endpoints.clientSecret});
    QElapsedTimer elapsed;
    elapsed.start();
    const QString expired = QStringLiteral("The code %1 expired before the sign-in was completed; "
                                           "start the sign-in again").arg(prompt.userCode);
    for (;;) {
        // Stops before a wait that would outlast the code: with expiresIn 900, 897 seconds elapsed
        // and interval 5, 902 > 900 ends the sign-in as expired.
        if (elapsed.elapsed() / 1000 + interval > prompt.expiresIn) {
            result.error = expired;
            return result;
        }
        if (!wait(std::chrono::seconds(interval))) {
            result.error = QStringLiteral("The sign-in was stopped");
            return result;
        }
        const TokenReply reply = postFormAndWait(endpoints.tokenUrl, poll);
        // Only these four refusals are handled here. Any other refusal, and every other kind of
        // answer, goes to resultOf.
        if (reply.kind == TokenReply::Kind::Refused) {
            if (reply.error == u"authorization_pending")
                continue;
            if (reply.error == u"slow_down") {
                // Each slow_down lengthens every later wait by 5 seconds: 5 becomes 10, then 15.
                interval += 5;
                continue;
            }
            if (reply.error == u"expired_token") {
                result.error = expired;
                return result;
            }
            if (reply.error == u"access_denied") {
                result.error = QStringLiteral("The sign-in was declined: %1").arg(reply.describe());
                return result;
            }
        }
        return resultOf(reply);
    }
}

} // namespace quire
