// OAuth2 for the SMTP login against the tests' own authorization server on loopback
// (oauth_server.py): the browser sign-in with PKCE and its loopback redirect, the device
// grant, the settings and where the refresh token is kept, and the connection test against
// aiosmtpd with password and XOAUTH2 logins.

#include "MailCheck.h"
#include "MailTestSupport.h"
#include "OAuthSettings.h"
#include "OAuthSignIn.h"
#include "OAuthTestSupport.h"
#include "ProfileFile.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

using namespace quire;
using namespace quire::test;

namespace {

// Turns the test provider's custom settings into the endpoints that the sign-in and token calls
// take; the error text from resolveEndpoints is dropped.
OAuthEndpoints endpointsOf(const OAuthTestServer &server)
{
    OAuthEndpoints endpoints;
    QString error;
    resolveEndpoints(server.customSettings(), &endpoints, &error, true);
    return endpoints;
}

} // namespace

class MailOAuthTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_certs;
    int m_folders = 0;

    // Each call yields a new path under the temporary HOME, starting with run1, so each server of
    // a test gets its own place.
    QString folder() { return m_home.filePath(QStringLiteral("run%1").arg(++m_folders)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before anything reads HOME, so settings and working folder paths the code takes from
        // HOME lead into the temporary directory.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir().mkpath(workingFolder()));
        m_certs = m_home.filePath(QStringLiteral("certs"));
        // The STARTTLS test servers use these certificates, and SSL_CERT_FILE makes their CA the
        // one TLS verifies against; connectionTest unsets it for one row and sets it again.
        QVERIFY(makeTestCertificates(m_certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
    }

    void browserSignInWithPkceAndOneLoopbackRequest()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder()));
        BrowserSignIn signIn(endpointsOf(provider), QStringLiteral("clerk@quireline.test"));
        QSignalSpy finished(&signIn, &BrowserSignIn::finished);
        QString error;
        // start() returns the address to open in a browser and fills error when it cannot; an
        // invalid or empty address counts as failure.
        const QUrl address = signIn.start(&error);
        QVERIFY2(address.isValid() && !address.isEmpty(), qPrintable(error));

        const QUrlQuery query(address);
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        // S256 sends the SHA-256 digest of the verifier in base64url without padding: 32 bytes are
        // 256 bits, and 256 / 6 rounded up is 43 characters, so any other length means the
        // challenge was not built that way.
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
        QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
        // The state must be at least 16 characters; the listener later takes only a redirect
        // carrying this same value, as loopbackListenerWaitsForTheAnswer checks.
        QVERIFY(query.queryItemValue(QStringLiteral("state")).size() >= 16);
        const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QCOMPARE(redirect.host(), QStringLiteral("127.0.0.1"));
        // The redirect names the IPv4 loopback address with a port chosen for this sign-in, which
        // the sockets below connect to.
        QVERIFY(redirect.port() > 0);

        // Bound to 127.0.0.1 only: the same port on ::1 takes no connection.
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHostIPv6, static_cast<quint16>(redirect.port()));
        QVERIFY(!other.waitForConnected(2000));

        // A connection that sends nothing (a browser's speculative one) does not use up the
        // one request.
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(redirect.port()));
        // This connection stays open through the browser visit, so the listener must serve the
        // real request while another connection sends nothing.
        QVERIFY(idle.waitForConnected(2000));

        const BrowserVisit visit = visitInBrowser(address);
        QCOMPARE(visit.status, 200);
        QVERIFY2(visit.body.contains("received the sign-in"), visit.body.constData());
        // QSignalSpy::wait() returns false when the signal was already emitted before the call;
        // the size check then accepts the one emission recorded.
        QVERIFY(finished.wait(10000) || finished.size() == 1);
        const SignInResult result = finished.first().first().value<SignInResult>();
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(!result.refreshToken.isEmpty());
        QVERIFY(!result.accessToken.isEmpty());
        QCOMPARE(result.email, QStringLiteral("clerk@quireline.test"));
        // The server checked the verifier against the challenge and granted once.
        QCOMPARE(provider.requests(QStringLiteral("/token"), QStringLiteral("authorization_code")).size(), 1);

        // One request only: the listener is closed now.
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(redirect.port()));
        // Passes when the port refuses the connection or, if one is accepted, no reply comes
        // within a second; either way no second answer is given.
        QVERIFY(!late.waitForConnected(2000) || !late.waitForReadyRead(1000));
    }

    void browserSignInRefused_data()
    {
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<QString>("expected");
        // --deny makes the provider refuse consent; the expected text pairs the refusal's
        // description with its code in parentheses.
        QTest::newRow("user declined")
            << QStringList{QStringLiteral("--deny")}
            << QStringLiteral("The user declined the consent. (access_denied)");
    }

    void browserSignInRefused()
    {
        QFETCH(QStringList, serverArguments);
        QFETCH(QString, expected);
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), serverArguments));
        BrowserSignIn signIn(endpointsOf(provider), QString());
        QSignalSpy finished(&signIn, &BrowserSignIn::finished);
        QString error;
        const QUrl address = signIn.start(&error);
        QVERIFY2(!address.isEmpty(), qPrintable(error));
        visitInBrowser(address);
        // The size check comes first here, so a result already emitted during the visit is taken
        // without waiting.
        QVERIFY(finished.size() == 1 || finished.wait(10000));
        const SignInResult result = finished.first().first().value<SignInResult>();
        QVERIFY(!result.ok);
        QVERIFY(result.refreshToken.isEmpty());
        QVERIFY2(result.error.contains(expected), qPrintable(result.error));
        // Nothing was exchanged for tokens.
        QCOMPARE(provider.requests(QStringLiteral("/token")).size(), 0);
    }

    // The return address takes only the sign-in's answer: anything else that reaches it is
    // answered as not found and the sign-in goes on waiting, until the answer comes.
    void loopbackListenerWaitsForTheAnswer_data()
    {
        // Each row is one way a request falls short of the real answer: a forged or absent state,
        // another path, another method, or bytes that are not HTTP at all.
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("another sign-in's state") << QByteArray("GET /?code=c1&state=forged HTTP/1.1\r\n\r\n");
        QTest::newRow("no state") << QByteArray("GET /?code=c1 HTTP/1.1\r\n\r\n");
        QTest::newRow("another path") << QByteArray("GET /favicon.ico?state=STATE HTTP/1.1\r\n\r\n");
        QTest::newRow("POST") << QByteArray("POST /?code=c1&state=STATE HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("HEAD") << QByteArray("HEAD /?code=c1&state=STATE HTTP/1.1\r\n\r\n");
        QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01 hello\r\n\r\n");
    }
    void loopbackListenerWaitsForTheAnswer()
    {
        QFETCH(QByteArray, request);
        OAuthTestServer provider;
        QVERIFY(provider.start(folder()));
        BrowserSignIn signIn(endpointsOf(provider), QString());
        QSignalSpy finished(&signIn, &BrowserSignIn::finished);
        QString error;
        const QUrl address = signIn.start(&error);
        QVERIFY2(!address.isEmpty(), qPrintable(error));
        const QUrlQuery query(address);
        const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        // STATE is replaced by the sign-in's real state, so the path, POST and HEAD rows carry a
        // correct state and are refused for their other difference alone; rows without STATE stay
        // as they are.
        request.replace("STATE", query.queryItemValue(QStringLiteral("state")).toLatin1());

        // Twice: the listener is still there after the first.
        for (int round = 0; round < 2; ++round) {
            QTcpSocket stray;
            stray.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(redirect.port()));
            QVERIFY(stray.waitForConnected(2000));
            stray.write(request);
            // The listener answers in this thread's event loop, which QTRY_ turns.
            QByteArray answer;
            // The comma expression appends whatever has arrived on each try, then tests whether
            // the listener has hung up, so the loop ends with the whole answer gathered.
            QTRY_VERIFY_WITH_TIMEOUT((answer += stray.readAll(), stray.state() == QAbstractSocket::UnconnectedState),
                                     5000);
            QVERIFY2(answer.startsWith("HTTP/1.1 404"), answer.constData());
            // For 200 ms no finished signal may come out of the stray request.
            QVERIFY(!finished.wait(200));
        }
        // None of the stray requests led to a token exchange.
        QCOMPARE(provider.requests(QStringLiteral("/token")).size(), 0);

        // The real visit after the two rounds must still succeed, which shows the listener
        // outlived them.
        const BrowserVisit visit = visitInBrowser(address);
        QCOMPARE(visit.status, 200);
        QVERIFY(finished.size() == 1 || finished.wait(10000));
        const SignInResult result = finished.first().first().value<SignInResult>();
        QVERIFY2(result.ok, qPrintable(result.error));
    }

    void browserGetsThePageWhateverTheAnswer_data()
    {
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("granted") << QStringList() << true << QByteArray("Quireline has received the sign-in.");
        QTest::newRow("declined") << QStringList{QStringLiteral("--deny")} << false
                                  << QByteArray("The sign-in was not completed: The user declined the consent.");
    }

    // The browser is another program: the command line's wait may end, and take the listener
    // with it, before the browser has read the answer. It still gets the page.
    void browserGetsThePageWhateverTheAnswer()
    {
        QFETCH(QStringList, serverArguments);
        QFETCH(bool, signedIn);
        QFETCH(QByteArray, page);
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), serverArguments));
        // Written by the browser thread and read here only after browser->wait() returns, so the
        // two threads never use it at once.
        BrowserVisit visit;
        std::unique_ptr<QThread> browser;
        // The lambda receives the authorization address; the visit runs on its own thread so it
        // can go on before waitForBrowserSignIn, with its 20 s limit, has returned.
        const SignInResult result = waitForBrowserSignIn(
            endpointsOf(provider), QString(),
            [&](const QUrl &address) {
                // address is copied into the thread's lambda because the thread runs on after the
                // callback, and its reference parameter, have returned.
                browser.reset(QThread::create([&visit, address] { visit = visitInBrowser(address); }));
                browser->start();
            },
            std::chrono::seconds(20));
        QVERIFY(browser);
        QVERIFY(browser->wait(30000));
        QCOMPARE(result.ok, signedIn);
        // Checked in both rows: a declined sign-in gets a 200 page too, with the failure in its
        // text.
        QCOMPARE(visit.status, 200);
        QVERIFY2(visit.body.contains(page), visit.body.constData());
    }

    // A redirect that carries another sign-in's state is not taken; the sign-in is left to
    // time out.
    void browserSignInIgnoresAnotherSignInsState()
    {
        OAuthTestServer provider;
        // --state-override makes the redirect carry "forged" in place of the sign-in's state; the
        // 3 s limit keeps the expected timeout short.
        QVERIFY(provider.start(folder(), {QStringLiteral("--state-override"), QStringLiteral("forged")}));
        const SignInResult result = waitForBrowserSignIn(
            endpointsOf(provider), QString(), [](const QUrl &address) { visitInBrowser(address); },
            std::chrono::seconds(3));
        QVERIFY(!result.ok);
        QVERIFY(result.refreshToken.isEmpty());
        QCOMPARE(provider.requests(QStringLiteral("/token")).size(), 0);
    }

    // A token endpoint's answer is read up to 1 MB and for a limited time in all: a server
    // that sends without end, or one byte now and then, is given up.
    void tokenEndpointAnswerIsLimited_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("3 MB, length declared") << "huge" << "answered more than 1 MB";
        QTest::newRow("3 MB, no length") << "huge-unsized" << "answered more than 1 MB";
        QTest::newRow("one byte a second") << "drip" << "did not finish its answer within 3 seconds";
    }
    void tokenEndpointAnswerIsLimited()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--token-answer"), answer}));
        HttpLimits limits;
        limits.total = std::chrono::seconds(3);
        // The refresh form for a token rt-1 is posted straight to /token, so only the reading
        // limits are under test, not a sign-in.
        const TokenReply reply = postFormAndWait(QUrl(provider.url(QStringLiteral("/token"))),
                                                 refreshForm(endpointsOf(provider), QStringLiteral("rt-1")),
                                                 limits);
        // Any limit that is crossed gives a Failed reply with no JSON kept.
        QCOMPARE(reply.kind, TokenReply::Kind::Failed);
        QVERIFY2(reply.failure.contains(expected), qPrintable(reply.failure));
        QVERIFY(reply.json.isEmpty());
    }

    void deviceGrantPollsAtTheIntervalAndSlowsDown()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--device-script"),
                                          QStringLiteral("authorization_pending,slow_down,authorization_pending"),
                                          QStringLiteral("--interval"), QStringLiteral("2")}));
        // The wait callback records each interval and returns true to keep polling without
        // sleeping, so the test runs without real delays.
        QList<qint64> waits;
        DeviceCodePrompt shown;
        const SignInResult result = deviceSignIn(
            endpointsOf(provider), [&shown](const DeviceCodePrompt &prompt) { shown = prompt; },
            [&waits](std::chrono::milliseconds interval) {
                waits.append(interval.count());
                return true;
            });
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY(!result.refreshToken.isEmpty());
        QCOMPARE(result.email, QStringLiteral("clerk@quireline.test"));
        QCOMPARE(shown.userCode, QStringLiteral("WDJB-MJHT"));
        QCOMPARE(shown.verificationUri, provider.url(QStringLiteral("/device-login")));
        // 2 s as given, 2 s, then 5 s more after slow_down for every later poll.
        QCOMPARE(waits, (QList<qint64>{2000, 2000, 7000, 7000}));
        // Four polls: the three scripted answers and then the grant, each preceded by one of the
        // four recorded waits.
        QCOMPARE(provider.requests(QStringLiteral("/token")).size(), 4);
    }

    void deviceGrantEnds_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        // Each row answers one authorization_pending and then ends the grant; the expected texts
        // show how an expired code, a refusal by the user and any other refusal are worded.
        QTest::newRow("expired") << QStringLiteral("expired_token") << QStringLiteral("The code WDJB-MJHT expired");
        QTest::newRow("declined") << QStringLiteral("access_denied")
                                  << QStringLiteral("The sign-in was declined: The user declined the sign-in. (access_denied)");
        QTest::newRow("other refusal") << QStringLiteral("invalid_scope")
                                       << QStringLiteral("The provider refused the sign-in: invalid_scope");
    }

    void deviceGrantEnds()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--device-script"),
                                          QStringLiteral("authorization_pending,") + answer}));
        int polls = 0;
        const SignInResult result = deviceSignIn(
            endpointsOf(provider), [](const DeviceCodePrompt &) {},
            [&polls](std::chrono::milliseconds) { return ++polls < 10; });
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(expected), qPrintable(result.error));
        QCOMPARE(polls, 2); // it stops at the answer, not at the poll limit
    }

    void deviceGrantGivesUpWhenTheCodeRunsOut()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--device-script"),
                                          QStringLiteral("authorization_pending,authorization_pending,authorization_pending"),
                                          QStringLiteral("--interval"), QStringLiteral("1"),
                                          QStringLiteral("--device-expires-in"), QStringLiteral("2")}));
        const SignInResult result = deviceSignIn(
            endpointsOf(provider), [](const DeviceCodePrompt &) {},
            [](std::chrono::milliseconds interval) {
                // Here the wait is real, so the 2 s lifetime of the device code actually runs out.
                QTest::qWait(static_cast<int>(interval.count()));
                return true;
            });
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(QStringLiteral("expired")), qPrintable(result.error));
        // With 1 s between polls and a 2 s code lifetime, at most two polls fit before the code
        // expires, although every scripted answer is still pending.
        QVERIFY(provider.requests(QStringLiteral("/token")).size() <= 2);
    }

    void endpointsOfNamedProvidersAndChecks_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("tokenUrl");
        QTest::addColumn<QString>("expected"); // the token address, or the start of the error
        // An empty tenant gives the default tenant in the token address; a tenant holding a path
        // is refused, and a custom token address has to be https except on loopback, where http
        // passes.
        QTest::newRow("microsoft default tenant") << "microsoft" << "" << ""
            << "https://login.microsoftonline.com/organizations/oauth2/v2.0/token";
        QTest::newRow("microsoft tenant") << "microsoft" << "contoso.onmicrosoft.com" << ""
            << "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token";
        QTest::newRow("tenant with a path") << "microsoft" << "x/../y" << "" << "The tenant";
        QTest::newRow("google") << "google" << "" << "" << "https://oauth2.googleapis.com/token";
        QTest::newRow("custom without token address") << "custom" << "" << "" << "TokenUrl of the OAuth2 settings is not usable";
        QTest::newRow("custom plain http elsewhere") << "custom" << "" << "http://auth.example.com/token"
            << "TokenUrl of the OAuth2 settings is not usable: \"http://auth.example.com/token\" is not an https address";
        QTest::newRow("custom http on loopback") << "custom" << "" << "http://127.0.0.1:9/token" << "http://127.0.0.1:9/token";
        QTest::newRow("custom https") << "custom" << "" << "https://auth.example.com/token" << "https://auth.example.com/token";
        QTest::newRow("unknown provider") << "yahoo" << "" << "" << "The OAuth2 provider \"yahoo\"";
    }

    void endpointsOfNamedProvidersAndChecks()
    {
        QFETCH(QString, provider);
        QFETCH(QString, tenant);
        QFETCH(QString, tokenUrl);
        QFETCH(QString, expected);
        OAuthSettings settings;
        settings.provider = provider;
        settings.clientId = QStringLiteral("app");
        settings.tenant = tenant;
        settings.tokenUrl = tokenUrl;
        // A custom provider also needs a scope and an authorization address; both get usable
        // values so TokenUrl alone decides the custom rows.
        if (provider == u"custom") {
            settings.scope = QStringLiteral("mail");
            settings.authorizationUrl = QStringLiteral("https://auth.example.com/authorize");
        }
        OAuthEndpoints endpoints;
        QString error;
        // One column serves both outcomes: on success it is compared whole with the token address,
        // on failure only as the start of the error, so a row that resolves when it should fail
        // still fails the compare.
        if (resolveEndpoints(settings, &endpoints, &error))
            QCOMPARE(endpoints.tokenUrl.toString(), expected);
        else
            QVERIFY2(error.startsWith(expected), qPrintable(error));
    }

    void namedProvidersFillScopeAndServer()
    {
        // MailServer is empty, so the server checked below can only come from the named provider.
        QVERIFY(writeSettingsFile("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=\nuser=clerk@contoso.com\nauth=oauth2\n"
                                  "[OAuth2]\nProvider=microsoft\nClientId=app\n"));
        OAuthEndpoints endpoints;
        QString error;
        QVERIFY2(resolveEndpoints(readOAuthSettings(), &endpoints, &error, true), qPrintable(error));
        QCOMPARE(endpoints.scope, QStringLiteral("https://outlook.office.com/SMTP.Send offline_access openid email"));
        QCOMPARE(endpoints.deviceAuthorizationUrl.toString(),
                 QStringLiteral("https://login.microsoftonline.com/organizations/oauth2/v2.0/devicecode"));
        const MailCheckInput input = mailCheckInputFromFile();
        QCOMPARE(input.auth, SmtpAuth::OAuth2);
        // With OAuth2 the empty MailServer gives way to the provider's SMTP address and port.
        QCOMPARE(effectiveMailServer(input.smtp, input.auth, input.oauth), QStringLiteral("smtp.office365.com:587"));
        // A password login keeps the server it was given, empty or not.
        QCOMPARE(effectiveMailServer(input.smtp, SmtpAuth::Password, input.oauth), QString());
    }

    void refreshTokenKeptInTheStoreElseTheFileForItsOwnerOnly()
    {
        QVERIFY(writeSettingsFile("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=x:587\nuser=clerk\n"));
        OAuthSettings settings;
        settings.provider = QStringLiteral("google");
        settings.clientId = QStringLiteral("app");
        // The OAuth2 settings are written first, so the last check can show that the later token
        // writes left them in place.
        QVERIFY(writeOAuthSettings(SmtpAuth::OAuth2, settings, nullptr));

        MemoryStore store;
        // Starts true so the next call is seen to set it false when the store takes the token.
        bool inFile = true;
        QVERIFY(keepRefreshToken(store, QStringLiteral("google"), QStringLiteral("clerk"), QStringLiteral("rt+1/="), &inFile, nullptr));
        QVERIFY(!inFile);
        // The store key joins account and provider as oauth2:clerk@google, and the token's +, /
        // and = come back unchanged.
        QCOMPARE(store.entries.value(QStringLiteral("oauth2:clerk@google")), QStringLiteral("rt+1/="));
        QVERIFY(!readSettingsFile().contains("rt+1"));

        UnreachableStore none;
        // With UnreachableStore the token lands in the settings file instead, and inFile reports
        // that.
        QVERIFY(keepRefreshToken(none, QStringLiteral("google"), QStringLiteral("clerk"), QStringLiteral("rt+2/="), &inFile, nullptr));
        QVERIFY(inFile);
        QVERIFY(readSettingsFile().contains("RefreshToken=rt+2/="));
        // Every masked bit must be clear: once the file holds a token, neither group nor others
        // may read or write it.
        QCOMPARE(QFile::permissions(settingsFilePath()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QString error;
        // With no store to ask, readRefreshToken finds the file's copy.
        QCOMPARE(readRefreshToken(none, readOAuthSettings(), QStringLiteral("clerk"), &error), QStringLiteral("rt+2/="));

        // Once the store takes it again, the file's copy goes.
        QVERIFY(keepRefreshToken(store, QStringLiteral("google"), QStringLiteral("clerk"), QStringLiteral("rt+3/="), &inFile, nullptr));
        QVERIFY(!inFile);
        QVERIFY(!readSettingsFile().contains("rt+2"));
        QCOMPARE(readRefreshToken(store, readOAuthSettings(), QStringLiteral("clerk"), &error), QStringLiteral("rt+3/="));

        const QByteArray file = readSettingsFile();
        QVERIFY2(file.contains("auth=oauth2") && file.contains("Provider=google") && file.contains("ClientId=app"),
                 file.constData());
    }

    void passwordSettingsKeepTheirShape()
    {
        const QByteArray before("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=x:587\nuser=clerk\n");
        QVERIFY(writeSettingsFile(before));
        // Choosing password login with empty OAuth settings must leave the file byte for byte as
        // it was, and an absent auth key reads as Password.
        QVERIFY(writeOAuthSettings(SmtpAuth::Password, OAuthSettings(), nullptr));
        QCOMPARE(readSettingsFile(), before);
        QCOMPARE(readSmtpAuth(), SmtpAuth::Password);
    }

    void connectionTest_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("expected");
        // A good login shows the 235 reply; the other rows fail with exit 1 for a wrong password,
        // for a CA no longer named by SSL_CERT_FILE, and for a server without STARTTLS.
        QTest::newRow("good login") << true << true << "right" << 0 << "S: 235";
        QTest::newRow("wrong password") << true << true << "wrong" << 1
                                        << "The login of user \"mailer\" was refused";
        QTest::newRow("untrusted certificate") << true << false << "right" << 1
                                               << "is not trusted";
        QTest::newRow("no encryption offered") << false << true << "right" << 1
                                               << "offers no encryption";
    }

    void connectionTest()
    {
        QFETCH(bool, tls);
        QFETCH(bool, trusted);
        QFETCH(QString, password);
        QFETCH(int, exit);
        QFETCH(QString, expected);
        const QString authLog = folder() + QStringLiteral(".auth");
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = tls, .user = QStringLiteral("mailer"), .password = QStringLiteral("right"),
                              .extraArguments = {QStringLiteral("--auth-log"), authLog}},
                             folder(), m_certs));
        // Without SSL_CERT_FILE the test CA is unknown, so the server's certificate is reported as
        // not trusted.
        if (!trusted)
            qunsetenv("SSL_CERT_FILE");
        MailCheckInput input;
        input.mailClient = QStringLiteral("SMTP");
        input.smtp = {server.localhostAddress(), QStringLiteral("mailer"), password, QString()};
        MemoryStore store;
        const MailCheckReport report = checkMail(input, store);
        // Set again right after checkMail and before any check, since a failing QCOMPARE returns
        // at once and later tests need the CA.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
        const QString all = report.lines.join(u'\n');
        // Compared as int because the row holds a plain int.
        QCOMPARE(static_cast<int>(report.exit), exit);
        QVERIFY2(all.contains(expected), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("S: 220")), qPrintable(all)); // the greeting is shown
        // The password never appears in the protocol lines, in the failing rows too.
        QVERIFY2(!all.contains(password), qPrintable(all));
        QCOMPARE(server.messages(0, 0).size(), 0);
        // Only the wrong-password row must quote the server's 535 reply in the summary.
        if (exit == 1 && password == u"wrong")
            QVERIFY2(report.summary.contains(QStringLiteral("Server reply: 535")), qPrintable(report.summary));
        // Without an encrypted connection, no login was even tried.
        if (!tls || !trusted) {
            QFile log(authLog);
            QVERIFY(!log.exists() || (log.open(QIODevice::ReadOnly) && log.readAll().isEmpty()));
        }
    }

    void connectionTestWithNothingListeningOrNoSuchName_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        // Port 1 on loopback has no listener here, and names under the reserved .invalid domain
        // never resolve, so both rows fail before any SMTP exchange.
        QTest::newRow("nothing listening") << QStringLiteral("127.0.0.1:1") << QStringLiteral("was refused");
        QTest::newRow("name not found") << QStringLiteral("no-such-host.invalid:587")
                                        << QStringLiteral("The name no-such-host.invalid was not found");
    }

    void connectionTestWithNothingListeningOrNoSuchName()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        MailCheckInput input;
        input.mailClient = QStringLiteral("SMTP");
        input.smtp = {server, QStringLiteral("mailer"), QStringLiteral("pw"), QString()};
        MemoryStore store;
        const MailCheckReport report = checkMail(input, store);
        QCOMPARE(report.exit, MailCheckReport::Fails);
        QVERIFY2(report.summary.contains(expected), qPrintable(report.summary));
    }

    void passwordLoginSwitchedOffPointsToSignIn()
    {
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("right"),
                              .extraArguments = {QStringLiteral("--refuse-password"),
                                                 QStringLiteral("535 5.7.139 Authentication unsuccessful, basic "
                                                                "authentication is disabled.")}},
                             folder(), m_certs));
        MailCheckInput input;
        input.mailClient = QStringLiteral("SMTP");
        // The summary has to carry the 5.7.139 code and the advice to switch to OAuth2, as a send
        // does with the same refusal.
        input.smtp = {server.localhostAddress(), QStringLiteral("mailer"), QStringLiteral("right"), QString()};
        MemoryStore store;
        const MailCheckReport report = checkMail(input, store);
        QCOMPARE(report.exit, MailCheckReport::Fails);
        QVERIFY2(report.summary.contains(QStringLiteral("5.7.139")), qPrintable(report.summary));
        QVERIFY2(report.summary.contains(QStringLiteral("switch the mail setup to OAuth2")), qPrintable(report.summary));
    }

    void connectionTestWithOAuth2()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        const QString authLog = folder() + QStringLiteral(".auth");
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("clerk@quireline.test"),
                              .extraArguments = {QStringLiteral("--bearer-file"), provider.tokenFile(),
                                                 QStringLiteral("--auth-log"), authLog}},
                             folder(), m_certs));
        MailCheckInput input;
        input.mailClient = QStringLiteral("SMTP");
        input.smtp = {server.localhostAddress(), QStringLiteral("clerk@quireline.test"), QString(), QString()};
        input.auth = SmtpAuth::OAuth2;
        input.oauth = provider.customSettings();
        MemoryStore store;
        // The refresh token under the custom provider's key is what the check exchanges; the empty
        // store below shows that without it the check cannot start.
        store.entries[refreshTokenKey(QStringLiteral("custom"), QStringLiteral("clerk@quireline.test"))] = QStringLiteral("rt-kept");
        MailCheckReport report = checkMail(input, store);
        QString all = report.lines.join(u'\n');
        QCOMPARE(report.exit, MailCheckReport::Works);
        // The XOAUTH2 command is shown with its credentials masked, and neither the access token
        // nor the refresh token appears in any line.
        QVERIFY2(all.contains(QStringLiteral("C: AUTH XOAUTH2 (credentials not shown)")), qPrintable(all));
        QVERIFY2(!all.contains(provider.currentAccessToken()), qPrintable(all));
        QVERIFY(!all.contains(QStringLiteral("rt-kept")));

        // Not signed in: the test cannot start.
        MemoryStore empty;
        // An empty store means no sign-in, which stops the check before it starts instead of
        // failing it.
        report = checkMail(input, empty);
        QCOMPARE(report.exit, MailCheckReport::CannotStart);
        QVERIFY2(report.summary.contains(QStringLiteral("has not signed in yet")), qPrintable(report.summary));

        // Revoked: refused in the provider's words.
        provider.revoke(QStringLiteral("rt-kept"));
        report = checkMail(input, store);
        QCOMPARE(report.exit, MailCheckReport::Fails);
        QVERIFY2(report.summary.contains(QStringLiteral("The refresh token has been revoked or has expired. (invalid_grant)")),
                 qPrintable(report.summary));
    }

    void connectionTestHandsBackARotatedSignInAndKeepsNothing()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--refresh-token"), QStringLiteral("rt-unsaved"),
                                          QStringLiteral("--rotate")}));
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("clerk@quireline.test"),
                              .extraArguments = {QStringLiteral("--bearer-file"), provider.tokenFile()}},
                             folder(), m_certs));
        // The file names another mail client and holds no SMTP settings, so the check can only
        // work from input; the file is compared unchanged at the end.
        QVERIFY(writeSettingsFile("[MailClient]\nMail=OL\n"));
        MailCheckInput input;
        input.mailClient = QStringLiteral("SMTP");
        input.smtp = {server.localhostAddress(), QStringLiteral("clerk@quireline.test"), QString(), QString()};
        input.auth = SmtpAuth::OAuth2;
        input.oauth = provider.customSettings();
        // The store stays empty, so the check can only use the refresh token given in input.
        input.refreshToken = QStringLiteral("rt-unsaved"); // a sign-in not kept yet
        MemoryStore store;
        const MailCheckReport report = checkMail(input, store);
        QCOMPARE(report.exit, MailCheckReport::Works);
        // With --rotate the provider replaced the token; the report hands the new one back to the
        // caller, and neither the store nor the file receives it.
        QVERIFY(report.rotatedRefreshToken.startsWith(QStringLiteral("rt-")));
        QVERIFY(report.rotatedRefreshToken != QStringLiteral("rt-unsaved"));
        QVERIFY(store.entries.isEmpty());
        QCOMPARE(readSettingsFile(), QByteArray("[MailClient]\nMail=OL\n"));
    }

    void checkForTheSendmailPaths()
    {
        QTemporaryDir bin;
        MailCheckInput input;
        // No SMTP server is started for mail client OE; a script that exits 0 is put into a
        // temporary bin directory and the check looks for it there.
        input.mailClient = QStringLiteral("OE");
        MemoryStore store;
        {
            const QString sendmail = installSendmailScript(bin.path(), QStringLiteral("exit 0"));
            // The inner block limits how long PathGuard lives to this one check; the summary must
            // name the script found.
            PathGuard path(bin.path(), false);
            const MailCheckReport report = checkMail(input, store);
            QCOMPARE(report.exit, MailCheckReport::Works);
            QVERIFY2(report.summary.contains(sendmail), qPrintable(report.summary));
        }
    }
};

QTEST_GUILESS_MAIN(MailOAuthTest)
#include "mail_oauth_test.moc"
