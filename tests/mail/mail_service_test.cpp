// The mail paths "Graph" and "Gmail" against the tests' own HTTPS stand-in for Microsoft Graph
// and the Gmail API and the oauth test server: what each answer of the service makes of a
// message (sent, refreshed, throttled, refused, revoked, unknown), a large message through a
// draft and an upload session, the connection test, the services' default limits and the
// settings the mail setup writes for them.

#include "Delivery.h"
#include "MailCheck.h"
#include "MailDelivery.h"
#include "MailTestSupport.h"
#include "OAuthSettings.h"
#include "OAuthTestSupport.h"
#include "ServiceTestSupport.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

// Drives both service mail paths end to end against two local servers started for each case. One
// is an oauth server holding a refresh token; the other is a service server that records every
// request it gets. Each case writes a settings file, builds a ShownDelivery over a RecordingWindow
// and a MemoryStore, and sends through send(). It then checks the outcome against what the servers
// recorded: sending requests, token refreshes, stored MIME messages and uploaded bytes.
// initTestCase must run first, because it sets HOME, places the test PDF and makes the
// certificates every server uses. The two metatype declarations let SendState and MailStop serve
// as data-table columns.
Q_DECLARE_METATYPE(quire::SendState)
Q_DECLARE_METATYPE(quire::MailStop)

namespace {

// The signing-in account. settings() writes it as the SMTP user, startProvider keys the refresh
// token by it, and the cases expect it as the From of each stored message and as the account the
// connection test shows.
const QString kUser = QStringLiteral("clerk@quireline.test");
// Name under which initTestCase copies the test PDF into the working folder. send() attaches it
// unless the caller names another file.
const QString kPdfName = QStringLiteral("alice@examplecom.pdf");

// Builds a settings file that selects the service path code, leaves the SMTP server empty and
// names kUser as the user. It sets a from address other than kUser, points the path's BaseUrl at
// the local server, and appends the given Delivery lines and the provider's custom section. The
// default Delivery text allows one retry after one second. A caller that passes its own text
// replaces both lines, e.g. with only an ArchiveBcc line.
QByteArray settings(const QString &code, const ServiceTestServer &service, const OAuthTestServer &provider,
                    const QString &delivery = QStringLiteral("Retries=1\nRetryDelaySeconds=1\n"))
{
    // The from address differs from kUser, and answersOfTheServiceDecideTheOutcome expects kUser
    // as the From of the stored message, so this value is not what the service paths put in From.
    return (QStringLiteral("[MailClient]\nMail=%1\n[SMTP]\nMailServer=\nuser=%2\n"
                           "from=Someone Else <someone@elsewhere.test>\n[%1]\nBaseUrl=%3\n[Delivery]\n%4")
                .arg(code, kUser, service.baseUrl(code), delivery)
            + provider.customSection())
        .toUtf8();
}

// Result of one send: the text of any thrown error and the delivery's last outcome. Both are kept
// so a case can check a failure's message and its state together.
struct Sent
{
    QString error; // the DeliveryError's text, empty when sent
    // Read from lastOutcome() whether or not the send threw.
    SendOutcome outcome;
};

// Sends a fixed subject and body to address, with file attached, through the named service path.
// DeliveryError is caught so a failed send still returns a Sent; any other exception leaves the
// test.
Sent send(MailDelivery &delivery, const QString &code, QString address = QStringLiteral("alice@example.com"),
          QString file = kPdfName)
{
    QString subject = QStringLiteral("Your invoice"), body = QStringLiteral("Attached.");
    Sent sent;
    // sendThroughService reports failure by throwing. The catch turns that into text, so a case
    // can compare error.isEmpty() with whether the expected state is Sent.
    try {
        delivery.sendThroughService(code, address, subject, body, file);
    } catch (const DeliveryError &error) {
        sent.error = QString::fromUtf8(error.what());
    }
    // Taken after the try block, so failed sends also report their state, stop, throttles and
    // error.
    sent.outcome = delivery.lastOutcome();
    return sent;
}

// Returns the value of the first line in mime that starts with the header name, or an empty string
// when no line does. That lets a case tell a missing Bcc from a present one.
QString headerOf(const QByteArray &mime, const QByteArray &name)
{
    // MultilineOption makes ^ and $ match at every line, and matching ignores case. The name goes
    // into the pattern unescaped, so it must hold no pattern characters; the names used here are
    // letters and one hyphen.
    const QRegularExpression line(QStringLiteral("^%1: *(.*)$").arg(QString::fromLatin1(name)),
                                  QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    // CR LF becomes LF first. $ matches only before \n, and '.' matches \r, so a leftover \r would
    // otherwise end up in the captured value.
    return line.match(QString::fromUtf8(mime).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))).captured(1);
}

} // namespace

// Each slot starts its own servers and writes its own settings file. Cases share only the home
// directory, the certificates and the folder counter.
class MailServiceTest : public QObject
{
    Q_OBJECT

private:
    // Temporary directory used as HOME for the whole run.
    QTemporaryDir m_home;
    // Folder of the certificates made in initTestCase. Every service server gets it, and its
    // ca.pem is exported as SSL_CERT_FILE.
    QString m_certs;
    // Counter for folder(). It starts at zero, so the first path is run1.
    int m_folders = 0;

    // Returns a new path under the home on every call (run1, run2, ...), so no two servers of a
    // run share a folder. The path is only named here; nothing is created.
    QString folder() { return m_home.filePath(QStringLiteral("run%1").arg(++m_folders)); }

    // The oauth test server with a kept refresh token, and the store that keeps it.
    static bool startProvider(OAuthTestServer &provider, const QString &where, MemoryStore &store)
    {
        // The entry is keyed by the provider name "custom" and kUser. The same token is given to
        // the server below, so the kept refresh token is one the server accepts.
        store.entries[refreshTokenKey(QStringLiteral("custom"), kUser)] = QStringLiteral("rt-kept");
        // Returns false when the server does not start; callers wrap it in QVERIFY.
        return provider.start(where, {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before any working-folder path is taken, so workingFolder() resolves inside the
        // temporary directory.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir().mkpath(workingFolder()));
        // The copy returns the file's bytes; an empty result means it failed.
        QVERIFY(!copyTestPdfToWorkingFolder(QStringLiteral("invoices-groff.pdf"), kPdfName).isEmpty());
        m_certs = m_home.filePath(QStringLiteral("certs"));
        QVERIFY(makeTestCertificates(m_certs));
        // OpenSSL reads SSL_CERT_FILE as its trust store, so the service server's certificate,
        // made with this CA, is accepted without any system setting.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
    }

    // Seven rows per service path. Each names the --script the service server plays, an empty
    // script meaning plain acceptance. The other columns give the expected state and stop, the
    // sending requests made, the refresh-token requests, the messages the server stored, and a
    // part of the outcome's error.
    void answersOfTheServiceDecideTheOutcome_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("script");
        QTest::addColumn<SendState>("state");
        QTest::addColumn<MailStop>("stop");
        QTest::addColumn<int>("sendingRequests");
        QTest::addColumn<int>("tokens"); // access tokens asked of the provider
        QTest::addColumn<int>("stored"); // messages the service read
        QTest::addColumn<QString>("errorPart");
        // Default-constructed. contains(none) is true for every error, so rows with no expected
        // text place no demand on it.
        const QString none;
        for (const QString &code : {QStringLiteral("Graph"), QStringLiteral("Gmail")}) {
            // Prefixes each row name with the path code, so the two loops give distinct row names.
            const auto row = [&code](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(code + QStringLiteral(": ") + QLatin1String(name)));
            };
            row("accepted") << code << none << SendState::Sent << MailStop::None << 1 << 1 << 1 << none;
            // One refusal costs one more token request and one more send: 2 sending requests, 2
            // tokens, 1 stored message.
            row("401 once, then accepted with a fresh token")
                << code << QStringLiteral("401") << SendState::Sent << MailStop::None << 2 << 2 << 1 << none;
            // A second 401, after a fresh token, ends Deferred with SignInAgain rather than
            // Failed, and nothing is stored.
            row("401 twice: the sign-in is revoked")
                << code << QStringLiteral("401,401") << SendState::Deferred << MailStop::SignInAgain << 2 << 2 << 0
                << QStringLiteral("refused the access token twice: HTTP 401");
            // 400 and 403 fail this recipient without a retry (one sending request), and the
            // expected text carries the service's error code and message.
            row("400: the recipient fails with the service's words")
                << code << QStringLiteral("400") << SendState::Failed << MailStop::None << 1 << 1 << 0
                << QStringLiteral("(HTTP 400 Bad Request: ErrorInvalidRecipients: At least one recipient is not valid.)");
            row("403: the recipient fails with the service's words")
                << code << QStringLiteral("403") << SendState::Failed << MailStop::None << 1 << 1 << 0
                << QStringLiteral("HTTP 403 Forbidden: ErrorSendAsDenied: The user account");
            // The server stores the message but drops the connection. The expected state is
            // Unknown, not Sent, with one stored message.
            row("connection dropped after the request: unknown")
                << code << QStringLiteral("drop") << SendState::Unknown << MailStop::None << 1 << 1 << 1
                << QStringLiteral("no answer came");
            // The server stores nothing, yet the expected state is still Unknown, not Failed, and
            // there is no retry.
            row("502 from a gateway: unknown")
                << code << QStringLiteral("502") << SendState::Unknown << MailStop::None << 1 << 1 << 0
                << QStringLiteral("may or may not have been sent");
        }
    }

    void answersOfTheServiceDecideTheOutcome()
    {
        QFETCH(QString, code);
        QFETCH(QString, script);
        QFETCH(SendState, state);
        QFETCH(MailStop, stop);
        QFETCH(int, sendingRequests);
        QFETCH(int, tokens);
        QFETCH(int, stored);
        QFETCH(QString, errorPart);
        MemoryStore store;
        OAuthTestServer provider;
        QVERIFY(startProvider(provider, folder(), store));
        ServiceTestServer service;
        QStringList options{QStringLiteral("--script"), script};
        // Gmail rows start the server with --gmail-errors. The rows keep the same expected error
        // parts for both paths, so the delivery must give the same text from either.
        if (code == u"Gmail")
            options.append(QStringLiteral("--gmail-errors"));
        QVERIFY(service.start(folder(), m_certs, provider.tokenFile(), options));
        QVERIFY(writeSettingsFile(settings(code, service, provider)));
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        // Fixed id, so the stored message can be checked; the check expects it inside angle
        // brackets.
        delivery.setNextMessageId(QStringLiteral("m1.test@quireline.test"));
        const Sent sent = send(delivery, code);

        QCOMPARE(sent.outcome.state, state);
        QCOMPARE(sent.outcome.stop, stop);
        // The send throws exactly when the expected state is anything but Sent.
        QCOMPARE(sent.error.isEmpty(), state == SendState::Sent);
        QVERIFY2(sent.outcome.error.contains(errorPart), qPrintable(sent.outcome.error));
        // Two sending requests only in the 401 rows; a 502 or a drop is not retried.
        QCOMPARE(service.sendingRequests().size(), sendingRequests);
        // Only refresh_token grants at /token are counted, one per access token asked for.
        QCOMPARE(provider.requests(QStringLiteral("/token"), QStringLiteral("refresh_token")).size(), tokens);
        const QList<QByteArray> messages = service.messages();
        QCOMPARE(messages.size(), stored);
        // Runs only for rows whose message the server stored.
        for (const QByteArray &mime : messages) {
            // The SMTP path's message: its Message-ID, from the account that signs in.
            QCOMPARE(headerOf(mime, "Message-ID"), QStringLiteral("<m1.test@quireline.test>"));
            QCOMPARE(headerOf(mime, "From"), kUser);
            QCOMPARE(headerOf(mime, "To"), QStringLiteral("alice@example.com"));
        }
        // Neither the access token nor the refresh token is quoted anywhere.
        QVERIFY(!sent.outcome.error.contains(QStringLiteral("at-")));
        QVERIFY(!sent.outcome.error.contains(QStringLiteral("rt-kept")));
        // No row opens a message box; every answer reaches the caller only through the returned
        // state and error.
        QVERIFY(window.boxes.isEmpty());
    }

    // Two rows keep copies, one per path. The third turns copies off while ArchiveBcc is still
    // set.
    void archiveCopyIsABccTheServiceKeepsToItself_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("keepsCopies");
        QTest::newRow("Graph") << QStringLiteral("Graph") << true;
        QTest::newRow("Gmail") << QStringLiteral("Gmail") << true;
        QTest::newRow("Graph, a test run's message") << QStringLiteral("Graph") << false;
    }

    // The services take the recipients from the message: the archive address goes as a Bcc
    // header (which they show to nobody); a test run's message has none.
    void archiveCopyIsABccTheServiceKeepsToItself()
    {
        QFETCH(QString, code);
        QFETCH(bool, keepsCopies);
        MemoryStore store;
        OAuthTestServer provider;
        QVERIFY(startProvider(provider, folder(), store));
        ServiceTestServer service;
        QVERIFY(service.start(folder(), m_certs, provider.tokenFile()));
        QVERIFY(writeSettingsFile(settings(code, service, provider,
                                           QStringLiteral("ArchiveBcc=archive@quireline.test\n"))));
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        // With keepsCopies false the ArchiveBcc setting is still written, so an empty Bcc comes
        // from this flag alone.
        delivery.setKeepsCopies(keepsCopies);
        const Sent sent = send(delivery, code);
        QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
        const QList<QByteArray> messages = service.messages();
        QCOMPARE(messages.size(), 1);
        // headerOf gives an empty string when no Bcc line exists, so the false row checks that the
        // header is absent.
        QCOMPARE(headerOf(messages[0], "Bcc"), keepsCopies ? QStringLiteral("archive@quireline.test") : QString());
        // The archive address must not be added to To.
        QCOMPARE(headerOf(messages[0], "To"), QStringLiteral("alice@example.com"));
    }

    void namedProviderAsksForTheServicesScope_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("scope");
        // Each scope is compared as a whole string, order included. Gmail's has no offline_access.
        QTest::newRow("Graph") << "Graph" << "microsoft"
                               << "https://graph.microsoft.com/Mail.Send offline_access openid email";
        QTest::newRow("Gmail") << "Gmail" << "google" << "https://www.googleapis.com/auth/gmail.send openid email";
    }

    // Microsoft's and Google's sign-in on a service path asks for that service's permission
    // (their endpoints given here, as for a national cloud, to reach the test server).
    void namedProviderAsksForTheServicesScope()
    {
        QFETCH(QString, code);
        QFETCH(QString, provider);
        QFETCH(QString, scope);
        OAuthTestServer signIn;
        // Started directly rather than through startProvider, because the refresh token here is
        // keyed by the named provider, not "custom".
        QVERIFY(signIn.start(folder(), {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        ServiceTestServer service;
        QVERIFY(service.start(folder(), m_certs, signIn.tokenFile()));
        // A hand-written file with an [OAuth2] section naming only a client id and the local
        // authorize and token URLs. No provider name is written, so the provider must come from
        // the path.
        QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=%1\n[SMTP]\nuser=%2\n[%1]\nBaseUrl=%3\n"
                                                 "[OAuth2]\nClientId=quireline-test\nAuthorizationUrl=%4\nTokenUrl=%5\n")
                                      .arg(code, kUser, service.baseUrl(code), signIn.url(QStringLiteral("/authorize")),
                                           signIn.url(QStringLiteral("/token")))
                                      .toUtf8()));
        MemoryStore store;
        // Keyed by the row's provider name. The single refresh below shows the delivery found the
        // token under that name.
        store.entries[refreshTokenKey(provider, kUser)] = QStringLiteral("rt-kept");
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        const Sent sent = send(delivery, code);
        QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
        const QList<QJsonObject> refreshes = signIn.requests(QStringLiteral("/token"), QStringLiteral("refresh_token"));
        QCOMPARE(refreshes.size(), 1);
        // The scope of that one refresh must equal the row's string exactly.
        QCOMPARE(refreshes[0].value(QStringLiteral("scope")).toString(), scope);
    }

    void throttledOnceThenAccepted_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("Graph") << QStringLiteral("Graph");
        QTest::newRow("Gmail") << QStringLiteral("Gmail");
    }

    // 429 with Retry-After: 2, then accepted: sent once, after a wait of at least 2 s as the
    // service saw it, told to the window and to the run (which slows its pace).
    void throttledOnceThenAccepted()
    {
        QFETCH(QString, code);
        MemoryStore store;
        OAuthTestServer provider;
        QVERIFY(startProvider(provider, folder(), store));
        ServiceTestServer service;
        QVERIFY(service.start(folder(), m_certs, provider.tokenFile(),
                              {QStringLiteral("--script"), QStringLiteral("429:2")}));
        QVERIFY(writeSettingsFile(settings(code, service, provider)));
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        const Sent sent = send(delivery, code);
        QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
        QCOMPARE(sent.outcome.state, SendState::Sent);
        // One throttle, and a wait of exactly 2000 ms taken from the service's answer rather than
        // from a clock.
        QCOMPARE(sent.outcome.throttles, 1);
        QCOMPARE(sent.outcome.throttleWait, std::chrono::milliseconds(2000));
        const QList<QJsonObject> tries = service.sendingRequests();
        QCOMPARE(tries.size(), 2);
        QCOMPARE(tries[0].value(QStringLiteral("status")).toInt(), 429);
        // The server records the status it answered: 202 for Graph and 200 for Gmail.
        QCOMPARE(tries[1].value(QStringLiteral("status")).toInt(), code == u"Graph" ? 202 : 200);
        // Measured on the server's clock between the two requests, so it shows the client really
        // waited the 2 s it was told.
        const double waited = tries[1].value(QStringLiteral("time")).toDouble()
                              - tries[0].value(QStringLiteral("time")).toDouble();
        QVERIFY2(waited >= 2.0, qPrintable(QString::number(waited)));
        QCOMPARE(service.messages().size(), 1);
        // Exactly one notice, the text slowDownNotice builds for 2 seconds.
        QCOMPARE(window.notices, QStringList{slowDownNotice(std::chrono::seconds(2))});
    }

    // A message over 3 MB: a draft of the message without its attachment, an upload session
    // for the attachment in parts of 12 x 320 KiB (the last one the rest), then the draft sent.
    void largeMessageGoesAsDraftAndUploadSession()
    {
        // The copy returns the bytes, which are grown in memory and written back over big.pdf.
        QByteArray pdf = copyTestPdfToWorkingFolder(QStringLiteral("payslips-office.pdf"), QStringLiteral("big.pdf"));
        QVERIFY(!pdf.isEmpty());
        // Grown past 9 MB with a comment at its end, as a scanned statement would be.
        QByteArray padding(9 * 1000 * 1000, Qt::Uninitialized);
        // Fixed seed 7 gives the same padding, and so the same sizes, on every run. Only the
        // letters a to z are used.
        QRandomGenerator random(7);
        for (char &byte : padding)
            byte = static_cast<char>('a' + random.bounded(26));
        // '%' starts a PDF comment, and the line ends on both sides keep it on a line of its own.
        // The file grows by 2 + 9,000,000 + 1 = 9,000,003 bytes.
        pdf += "\n%" + padding + '\n';
        QFile grown(workingFolder() + QStringLiteral("/big.pdf"));
        // Truncate replaces the copied file with the grown bytes.
        QVERIFY(grown.open(QIODevice::WriteOnly | QIODevice::Truncate));
        grown.write(pdf);
        grown.close();

        MemoryStore store;
        OAuthTestServer provider;
        QVERIFY(startProvider(provider, folder(), store));
        ServiceTestServer service;
        QVERIFY(service.start(folder(), m_certs, provider.tokenFile()));
        QVERIFY(writeSettingsFile(settings(QStringLiteral("Graph"), service, provider)));
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        delivery.setNextMessageId(QStringLiteral("big.test@quireline.test"));
        // A bare file name: the delivery takes big.pdf from the working folder, where it was just
        // written.
        const Sent sent = send(delivery, QStringLiteral("Graph"), QStringLiteral("alice@example.com"),
                               QStringLiteral("big.pdf"));
        QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
        QCOMPARE(sent.outcome.state, SendState::Sent);

        const QList<QJsonObject> requests = service.requests();
        QStringList steps;
        QList<qint64> parts;
        QStringList ranges;
        // Each request becomes its method and the last segment of its path, e.g. a POST whose path
        // ends in /send becomes "POST send".
        for (const QJsonObject &request : requests) {
            const QString path = request.value(QStringLiteral("path")).toString();
            steps.append(request.value(QStringLiteral("method")).toString() + u' '
                         + path.section(u'/', -1));
            if (request.value(QStringLiteral("method")).toString() == u"PUT") {
                parts.append(request.value(QStringLiteral("size")).toInteger());
                ranges.append(request.value(QStringLiteral("range")).toString());
                QVERIFY(!request.value(QStringLiteral("token")).toBool()); // the upload address authorizes itself
            }
        }
        const qint64 total = pdf.size();
        // One part is 12 × 327,680 = 3,932,160 bytes, two parts 7,864,320. With total T, the parts
        // are 3,932,160, 3,932,160 and T − 7,864,320, and the first range is "bytes 0-3932159/T"
        // with inclusive ends. Three parts are expected, so T must lie between 7,864,321 and
        // 11,796,480.
        const qint64 part = 12 * 320 * 1024;
        QCOMPARE(parts, (QList<qint64>{part, part, total - 2 * part}));
        QCOMPARE(ranges, (QStringList{QStringLiteral("bytes 0-%1/%2").arg(part - 1).arg(total),
                                      QStringLiteral("bytes %1-%2/%3").arg(part).arg(2 * part - 1).arg(total),
                                      QStringLiteral("bytes %1-%2/%3").arg(2 * part).arg(total - 1).arg(total)}));
        // Order of the six requests: the draft, the upload session, three PUTs, then the send.
        QCOMPARE(steps.first(), QStringLiteral("POST messages"));
        QCOMPARE(steps[1], QStringLiteral("POST createUploadSession"));
        QCOMPARE(steps.last(), QStringLiteral("POST send"));
        QCOMPARE(steps.size(), 6);

        const QList<QByteArray> messages = service.messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(headerOf(messages[0], "Message-ID"), QStringLiteral("<big.test@quireline.test>"));
        QVERIFY(!messages[0].contains("application/pdf")); // the draft holds the text only
        QVERIFY(messages[0].contains("text/plain"));
        // The bytes the upload session received for attachment 0 must equal the grown file, so no
        // part was lost or reordered.
        QCOMPARE(service.uploadedAttachment(0), pdf);
    }

    // Three rows per path: the profile readable (200), the profile refused (403), and the service
    // stopped.
    void connectionTestShowsTheAccount_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("profileStatus");
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("linePart");
        for (const QString &code : {QStringLiteral("Graph"), QStringLiteral("Gmail")}) {
            QTest::newRow(qPrintable(code + QStringLiteral(": the account named")))
                << code << 200 << true << int(MailCheckReport::Works) << QStringLiteral("-- Account: clerk@quireline.test");
            QTest::newRow(qPrintable(code + QStringLiteral(": the account may not be read")))
                << code << 403 << true << int(MailCheckReport::Works)
                << QStringLiteral("-- Account (from the sign-in): clerk@quireline.test");
            // profileStatus does not matter here, because the server is stopped before the check.
            QTest::newRow(qPrintable(code + QStringLiteral(": the service not reached")))
                << code << 200 << false << int(MailCheckReport::Fails) << QStringLiteral("could not be reached");
        }
    }

    void connectionTestShowsTheAccount()
    {
        QFETCH(QString, code);
        QFETCH(int, profileStatus);
        QFETCH(bool, serviceUp);
        QFETCH(int, exit);
        QFETCH(QString, linePart);
        MemoryStore store;
        OAuthTestServer provider;
        QVERIFY(startProvider(provider, folder(), store));
        ServiceTestServer service;
        // The status the server answers the profile request with; it is shown back in the answer
        // line checked below.
        QVERIFY(service.start(folder(), m_certs, provider.tokenFile(),
                              {QStringLiteral("--profile-status"), QString::number(profileStatus)}));
        QVERIFY(writeSettingsFile(settings(code, service, provider)));
        // Stopped after the settings are written, so BaseUrl names an address where nothing
        // answers.
        if (!serviceUp)
            service.stop();
        // Reads its input from the settings file written above and uses the same store, so it
        // refreshes with the kept token.
        const MailCheckReport report = checkMail(mailCheckInputFromFile(), store);
        const QString shown = report.lines.join(u'\n');
        QCOMPARE(int(report.exit), exit);
        QVERIFY2(shown.contains(linePart), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Mail path: %1").arg(code)), qPrintable(shown));
        // Read after the check: the access token the provider issued during it must not appear.
        QVERIFY(!shown.contains(provider.currentAccessToken()));
        QVERIFY(!shown.contains(QStringLiteral("rt-kept")));
        if (serviceUp) {
            // Nothing was sent: one request, and it was a GET.
            const QList<QJsonObject> requests = service.requests();
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests[0].value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
            // The status shown is the one the row set, 200 or 403.
            QVERIFY(shown.contains(QStringLiteral("-- Answer: HTTP %1").arg(profileStatus)));
        }
    }

    // Graph defaults to 30 a minute and 10000 a day, Gmail to 0 and 2000, and SMTP to 0 and 0. A
    // key written in Delivery replaces only its own limit: the Gmail rate row still has 2000 a
    // day.
    void servicesHaveTheirProvidersLimitsUnlessSet_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<int>("perMinute");
        QTest::addColumn<int>("perDay");
        QTest::newRow("Graph, not set") << "Graph" << "" << 30 << 10000;
        QTest::newRow("Graph, set") << "Graph" << "MessagesPerMinute=0\nMessagesPerDay=50\n" << 0 << 50;
        QTest::newRow("Gmail, not set") << "Gmail" << "" << 0 << 2000;
        QTest::newRow("Gmail, a rate set") << "Gmail" << "MessagesPerMinute=20\n" << 20 << 2000;
        QTest::newRow("SMTP, not set") << "SMTP" << "" << 0 << 0;
    }

    void servicesHaveTheirProvidersLimitsUnlessSet()
    {
        QFETCH(QString, code);
        QFETCH(QString, delivery);
        QFETCH(int, perMinute);
        QFETCH(int, perDay);
        // MailServer is set for the SMTP row. The service rows expect their own service address
        // instead, since no BaseUrl is written.
        QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=%1\n[SMTP]\nMailServer=mx:25\nuser=%2\n"
                                                 "from=Accounts <accounts@quireline.test>\n[Delivery]\n%3")
                                      .arg(code, kUser, delivery).toUtf8()));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery mail(window, store);
        // No server runs in this case; the route comes from the settings file alone.
        const MailRoute route = mail.mailRoute(code);
        QCOMPARE(route.messagesPerMinute, perMinute);
        QCOMPARE(route.messagesPerDay, perDay);
        // The day's count is kept per account and service.
        if (code == u"Graph") {
            QCOMPARE(route.sender, kUser);
            // With no BaseUrl the route's server is the service's public address.
            QCOMPARE(route.server, QStringLiteral("https://graph.microsoft.com/v1.0"));
        } else if (code == u"Gmail") {
            QCOMPARE(route.sender, kUser);
            QCOMPARE(route.server, QStringLiteral("https://gmail.googleapis.com"));
        }
    }

    void mailSetupKeepsTheServicePaths_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<MailOption>("option");
        QTest::addColumn<QString>("scope");
        QTest::newRow("Graph") << "Graph" << MailOption::Graph
                               << "https://graph.microsoft.com/Mail.Send offline_access openid email";
        QTest::newRow("Gmail") << "Gmail" << MailOption::Gmail
                               << "https://www.googleapis.com/auth/gmail.send openid email";
    }

    // What the dialog writes for a service path it reads back as that path, and the named
    // provider's sign-in asks for the service's scope.
    void mailSetupKeepsTheServicePaths()
    {
        QFETCH(QString, code);
        QFETCH(MailOption, option);
        QFETCH(QString, scope);
        // An empty file first, so LoadIniSettings reads only what writeIni produces.
        QVERIFY(writeSettingsFile(QByteArray()));
        MemoryStore store;
        // Locals, because writeIni is given variables. No server or password is given for a
        // service path.
        QString server, user = kUser, password, from = QStringLiteral("ignored@quireline.test"), mailclient = code;
        QVERIFY(writeIni(server, user, password, from, mailclient, nullptr, store));
        RecordingView view;
        // Returns the code it read and selects exactly the one option of that path.
        QCOMPARE(LoadIniSettings(view, store), code);
        QCOMPARE(view.selected, QList<MailOption>{option});
        // The user box is the only one this case checks.
        QCOMPARE(view.boxes.value(MailBox::txtmailuser), kUser);

        // A second file with only the path and a client id. The provider must then follow from the
        // path: microsoft for Graph, google for Gmail.
        QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=%1\n[OAuth2]\nClientId=app\n").arg(code).toUtf8()));
        const OAuthSettings settings = readOAuthSettings();
        QCOMPARE(settings.provider, code == u"Graph" ? QStringLiteral("microsoft") : QStringLiteral("google"));
        OAuthEndpoints endpoints;
        QString problem;
        // Fills endpoints and returns true, or returns false with a reason in problem.
        QVERIFY2(resolveEndpoints(settings, &endpoints, &problem), qPrintable(problem));
        QCOMPARE(endpoints.scope, scope);
        // The other provider's sign-in cannot send through this service.
        OAuthSettings other = settings;
        other.provider = code == u"Graph" ? QStringLiteral("google") : QStringLiteral("microsoft");
        // Only the failure and its reason are checked; endpoints is not looked at after it.
        QVERIFY(!resolveEndpoints(other, &endpoints, &problem));
        QVERIFY2(problem.contains(QStringLiteral("signs in with the provider")), qPrintable(problem));
    }
};

// GUI-less main: the cases need an event loop but no display.
QTEST_GUILESS_MAIN(MailServiceTest)
#include "mail_service_test.moc"
