// The SMTP path around one message, against the loopback server with faults it is told to
// make: retries of transient failures, the sender's sending limit, outages, what became of the
// message (lastOutcome), the hand-over hook, the Message-ID given by the caller, and one kept
// connection and login for consecutive messages.

#include "Delivery.h"
#include "MailDelivery.h"
#include "MailTestSupport.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

using namespace quire;
using namespace quire::test;

Q_DECLARE_METATYPE(quire::SendState)
Q_DECLARE_METATYPE(quire::MailStop)

namespace {

// File name under which initTestCase copies the test PDF into the working folder; send and the
// size test attach it by this name, so the two must stay the same text.
const QString kPdfName = QStringLiteral("alice@examplecom.pdf");
// Default sender address written by settingsFor; wordsRepliesToTheSenderByTheirStatus expects
// exactly this text, in quotes, inside the error.
const QString kFrom = QStringLiteral("reports@quireline.test");

QByteArray settingsFor(const QString &server, const QString &delivery, const QString &user = {},
                       const QString &pass = {}, const QString &from = kFrom)
{
    // %1 to %4 are filled by the first arg call in order server, user, pass, from; %5 takes the
    // delivery lines, which carry their own line ends.
    return QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=%2\npass=%3\nfrom=%4\n"
                          "[Delivery]\n%5")
        .arg(server, user, pass, from, delivery)
        .toUtf8();
}

// Notes, at each call, how many messages the server had stored by then; throws when told to.
class RecordingHook : public HandOverHook
{
public:
    // Without a server each call records -1, so only the number of calls is meaningful. The server
    // is not owned: every test declares it before the hook, so it outlives the hook.
    explicit RecordingHook(const SmtpTestServer *server = nullptr) : m_server(server) {}
    // One entry per call of handingOver, in call order; its size is the number of hand-overs the
    // test compares.
    QList<qsizetype> storedAtCall;
    // When set, handingOver throws after recording, so the call still counts in storedAtCall.
    bool refuse = false;
    void handingOver() override
    {
        // messages(0, 0) reads how many messages the server holds at this moment, so the entry
        // shows whether the data had already been stored when the hook ran.
        storedAtCall.append(m_server ? m_server->messages(0, 0).size() : -1);
        if (refuse)
            throw std::runtime_error("the journal could not be written");
    }

private:
    // Read-only pointer to the server whose stored count is recorded; null when the hook only
    // counts calls.
    const SmtpTestServer *m_server;
};

// Sends one message; the error text of a DeliveryError, or the empty text.
QString send(MailDelivery &delivery, QString address)
{
    QString name = address;
    QString subject = QStringLiteral("Your statement");
    QString body = QStringLiteral("Attached.");
    QString file = kPdfName;
    // Only DeliveryError is caught here; any other exception, such as the hook's
    // std::runtime_error, passes up to the test unchanged.
    try {
        delivery.SendSMTPMail(address, name, subject, body, file);
    } catch (const DeliveryError &error) {
        return QString::fromStdString(error.what());
    }
    // An empty text means no DeliveryError was thrown; followsTheRulesForEachReply checks that
    // this happens only when the outcome is Sent.
    return {};
}

// Finds a loopback port with nothing listening. Binding to port 0 lets the system choose a free
// port, getsockname reads that choice back, and the socket is closed without ever listening, so a
// connection to the port gets no SMTP server.
int closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), length);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace

// Each slot starts its own loopback SmtpTestServer and writes the settings file it needs. It then
// builds a ShownDelivery over a RecordingWindow and a MemoryStore and reads the result from
// lastOutcome, the window and the server's stored messages. Only the temporary home, the
// certificate folder and the server counter are shared between slots.
class MailSmtpDeliveryTest : public QObject
{
    Q_OBJECT

private:
    // Temporary home for the whole run; its path becomes HOME in initTestCase, and the directory
    // is removed when the test object is destroyed.
    QTemporaryDir m_home;
    // Folder of the generated test certificates. Servers that offer STARTTLS are started with it,
    // and its ca.pem is the file SSL_CERT_FILE points to.
    QString m_certs;
    // Counts the servers started so far, so each one gets a folder of its own.
    int m_serverCount = 0;

    // The counter is raised before use, so the first server gets "server1", the next "server2",
    // and servers started in the same slot never share a folder.
    QString serverFolder() { return m_home.filePath(QStringLiteral("server%1").arg(++m_serverCount)); }

private slots:
    // Runs once before all slots. Later slots rely on the home, the working folder with the PDF,
    // and the certificates it sets up.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // HOME is set before the working folder is made, so workingFolder() and the later settings
        // files land inside the temporary directory and not in the real home.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir().mkpath(workingFolder()));
        // copyTestPdfToWorkingFolder returns an empty text on failure; without the PDF every send
        // would fail for a reason unrelated to SMTP.
        QVERIFY(!copyTestPdfToWorkingFolder(QStringLiteral("invoices-groff.pdf"), kPdfName).isEmpty());
        m_certs = m_home.filePath(QStringLiteral("certs"));
        QVERIFY(makeTestCertificates(m_certs));
        // SSL_CERT_FILE is the variable OpenSSL reads for trusted authorities. Pointing it at the
        // generated ca.pem lets TLS to the test server verify; the untrusted-certificate row
        // removes it again for one send.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
    }

    // Each row names one fault the server injects and the outcome expected under Retries=2, which
    // allows up to three attempts for ordinary transient replies.
    void followsTheRulesForEachReply_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<SendState>("state");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<MailStop>("stop");
        QTest::addColumn<int>("stored");    // messages the server kept
        QTest::addColumn<int>("handOvers"); // calls of the hook
        QTest::addColumn<QString>("inError");

        const QString bob = QStringLiteral("bob@example.com");
        auto fault = [&bob](const char *when, int times, const char *reply) {
            return QStringList{QStringLiteral("%1:%2:%3:%4").arg(QLatin1String(when), bob).arg(times).arg(QLatin1String(reply))};
        };
        // Refused at RCPT TO, the first attempt never reaches the data, so the hook runs only
        // once, on the retry that delivers.
        QTest::newRow("451 to the recipient once, delivered on the retry")
            << fault("rcpt", 1, "451 4.3.0 Try again later") << SendState::Sent << 2 << MailStop::None << 1 << 1 << "";
        // Both attempts reach the data stage, so the hook runs twice, yet only the second attempt
        // is stored.
        QTest::newRow("451 after the data once, delivered on the retry")
            << fault("data", 1, "451 4.3.0 Queue full") << SendState::Sent << 2 << MailStop::None << 1 << 2 << "";
        // With times 0 the reply never stops. Three attempts is Retries (2) plus the first try,
        // and the last reply becomes the error.
        QTest::newRow("451 every time: given up after the retries")
            << fault("rcpt", 0, "451 4.3.0 Try again later") << SendState::Failed << 3 << MailStop::None << 0 << 0
            << "451 4.3.0 Try again later";
        QTest::newRow("connection closed at the recipient once: retried")
            << fault("rcpt", 1, "drop") << SendState::Sent << 2 << MailStop::None << 1 << 1 << "";
        QTest::newRow("550 to the recipient: not retried")
            << fault("rcpt", 0, "550 5.1.1 No such user") << SendState::Failed << 1 << MailStop::None << 0 << 0
            << "550 5.1.1 No such user";
        QTest::newRow("554 after the data: not retried")
            << fault("data", 0, "554 5.6.0 Message refused") << SendState::Failed << 1 << MailStop::None << 0 << 1
            << "554 5.6.0 Message refused";
        // The server kept the message before the connection dropped. The state is Unknown with a
        // single attempt, so a retry does not store it a second time; the error text is not empty,
        // but the empty inError is contained in any text.
        QTest::newRow("connection closed after the data: unknown, not retried")
            << fault("data", 1, "drop") << SendState::Unknown << 1 << MailStop::None << 1 << 1 << "";
        // A 5.4.5 reply to MAIL FROM is taken as the sender's limit: Deferred with MailStop::Quota
        // after one attempt, not Failed.
        QTest::newRow("550 5.4.5 to the sender: the sending limit")
            << QStringList{QStringLiteral("mail:*:0:550 5.4.5 Daily user sending limit exceeded")}
            << SendState::Deferred << 1 << MailStop::Quota << 0 << 0 << "5.4.5";
        // Temporary limits ask to slow down: tried again after a wait, five in a row stop.
        QTest::newRow("451 4.4.5 to the recipient every time: five in a row stop the mail")
            << fault("rcpt", 0, "451 4.4.5 Too many messages") << SendState::Deferred << 5 << MailStop::Throttled
            << 0 << 0 << "4.4.5";
        // The reply has no enhanced status. "Rate Limit" in its text alone is read as a request to
        // slow down, and five such replies make 5 attempts, beyond the Retries=2 count.
        QTest::newRow("rate limit in the text only, any case, every time")
            << QStringList{QStringLiteral("mail:*:0:421 Rate Limit reached, try again later")}
            << SendState::Deferred << 5 << MailStop::Throttled << 0 << 0 << "Rate Limit";
        // Two temporary limits and then acceptance make three attempts, and the row does not end
        // in a stop.
        QTest::newRow("451 4.4.5 twice, then taken")
            << fault("rcpt", 2, "451 4.4.5 Too many messages") << SendState::Sent << 3 << MailStop::None << 1 << 1 << "";
        // The word QUOTA in the text after the data counts as the sender's limit, like 5.4.5. The
        // hook had already run once because the data stage was reached.
        QTest::newRow("quota in the text after the data")
            << fault("data", 0, "554 Message refused: sender QUOTA exceeded") << SendState::Deferred << 1
            << MailStop::Quota << 0 << 1 << "QUOTA";
        // 5.2.2 concerns the recipient's mailbox. The word "quota" in it does not make it a
        // sending limit, so the send fails without a stop.
        QTest::newRow("the recipient's full mailbox is no sending limit")
            << fault("rcpt", 0, "552 5.2.2 Mailbox over quota") << SendState::Failed << 1 << MailStop::None << 0 << 0
            << "5.2.2";
    }
    // Runs one data row and checks the outcome, the thrown text, the server's store and the hook
    // calls against the row's columns.
    void followsTheRulesForEachReply()
    {
        QFETCH(QStringList, faults);
        QFETCH(SendState, state);
        QFETCH(int, attempts);
        QFETCH(MailStop, stop);
        QFETCH(int, stored);
        QFETCH(int, handOvers);
        QFETCH(QString, inError);

        SmtpTestServer server;
        // The faults go to the server when it starts; each row gets a fresh server and folder, so
        // no fault or stored message carries over.
        QVERIFY(server.start({.faults = faults}, serverFolder()));
        // RetryDelaySeconds=0 lets the retries of this slot run without waiting.
        QVERIFY(writeSettingsFile(settingsFor(server.address(), QStringLiteral("Retries=2\nRetryDelaySeconds=0\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        RecordingHook hook(&server);
        // The hook is set before the send, so every hand-over of every attempt is recorded.
        delivery.setHandOverHook(&hook);

        const QString error = send(delivery, QStringLiteral("bob@example.com"));
        // lastOutcome is read after the send whether or not it threw, which is how a failed send
        // still reports attempts and stop.
        const SendOutcome outcome = delivery.lastOutcome();
        qInfo("%s", qPrintable(outcome.error));
        QCOMPARE(outcome.state, state);
        QCOMPARE(outcome.attempts, attempts);
        QCOMPARE(outcome.stop, stop);
        QCOMPARE(error.isEmpty(), state == SendState::Sent); // as before: thrown unless sent
        QCOMPARE(error, outcome.error);
        // Rows with an empty inError pass this check for any text, so for them only the other
        // columns matter.
        QVERIFY2(outcome.error.contains(inError), qPrintable(outcome.error));
        // A longer bound (10000) is passed when one stored message is expected and a short one
        // (300) when none is, so rows that expect nothing do not hold the run for long.
        QCOMPARE(server.messages(stored, stored ? 10000 : 300).size(), stored);
        QCOMPARE(hook.storedAtCall.size(), handOvers);
        // The hook is told before the data goes: the server had not stored the message yet.
        for (const qsizetype before : std::as_const(hook.storedAtCall))
            QCOMPARE(before, 0);
        // None of these replies should put anything in the window's boxes list.
        QVERIFY(window.boxes.isEmpty());
    }

    // The server address is a port where nothing listens, so every attempt fails while connecting.
    void triesAServerThatIsDownRetriesPlusOneTimesWithTheDelays()
    {
        QVERIFY(writeSettingsFile(settingsFor(QStringLiteral("127.0.0.1:%1").arg(closedPort()),
                                              QStringLiteral("Retries=2\nRetryDelaySeconds=1\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        // The RunStop is set but never triggered here, so each wait before a retry runs its full
        // length.
        RunStop stop;
        delivery.setRunStop(&stop);
        QElapsedTimer clock;
        clock.start();
        const QString error = send(delivery, QStringLiteral("alice@example.com"));
        const qint64 elapsed = clock.elapsed();
        qInfo("%s after %lld ms", qPrintable(error), elapsed);
        QVERIFY2(error.contains(QStringLiteral("could not be reached")), qPrintable(error));
        const SendOutcome outcome = delivery.lastOutcome();
        QCOMPARE(outcome.state, SendState::Failed);
        // Three attempts is Retries=2 plus the first; MailStop::Unreachable marks that the server
        // was never reached.
        QCOMPARE(outcome.attempts, 3);
        QCOMPARE(outcome.stop, MailStop::Unreachable);
        // One second before the first retry, six before the second.
        QVERIFY2(elapsed >= 6900, qPrintable(QString::number(elapsed)));
    }

    // With a 60 s delay, only a stop request can end the first wait in time.
    void aStopEndsTheWaitBeforeARetryAtOnce()
    {
        QVERIFY(writeSettingsFile(settingsFor(QStringLiteral("127.0.0.1:%1").arg(closedPort()),
                                              QStringLiteral("Retries=2\nRetryDelaySeconds=60\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        RunStop stop;
        delivery.setRunStop(&stop);
        // The stop is requested 300 ms in, while the delivery waits after its first failed
        // connect.
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.requestStop();
        });
        QElapsedTimer clock;
        clock.start();
        const QString error = send(delivery, QStringLiteral("alice@example.com"));
        const qint64 elapsed = clock.elapsed();
        // The join comes before the checks because a failed QVERIFY returns from the slot, and
        // destroying a std::thread that is still joinable calls std::terminate.
        stopper.join();
        QVERIFY(!error.isEmpty());
        // A send cut short by a stop is Deferred, not Failed, and counts only the one attempt made
        // before the wait.
        QCOMPARE(delivery.lastOutcome().state, SendState::Deferred);
        QCOMPARE(delivery.lastOutcome().attempts, 1);
        // 10000 ms is far below the 60 s wait, so passing shows the wait ended when the stop was
        // requested.
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
    }

    // Each row names the server's options, the password in the settings, and whether the test
    // authority stays trusted. It also gives the attempts and AUTH commands expected under
    // Retries=2.
    void treatsRefusedEncryptionOrLoginAsAnOutage_data()
    {
        QTest::addColumn<SmtpTestServer::Options>("options");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("trustTestAuthority");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("logins");
        // A STARTTLS server that takes the login mailer/right; the first two rows share it.
        const SmtpTestServer::Options tlsLogin{.startTls = true, .user = QStringLiteral("mailer"),
                                               .password = QStringLiteral("right")};
        // A refused password is final: trying it again only brings a lock-out closer.
        QTest::newRow("login refused") << tlsLogin << "wrong" << true << 1 << 1;
        // An untrusted certificate is retried like an outage: 3 attempts, Retries plus one. No
        // AUTH is ever sent because TLS never comes up.
        QTest::newRow("certificate not trusted") << tlsLogin << "right" << false << 3 << 0;
        // A port without STARTTLS is a settings fault: not tried again, no password sent.
        QTest::newRow("no encryption offered")
            << SmtpTestServer::Options{.user = QStringLiteral("mailer"), .password = QStringLiteral("right")}
            << "right" << true << 1 << 0;
    }
    // In every row the send fails as Unreachable and no message is stored. Only the attempt count
    // and the number of AUTH commands tell the rows apart.
    void treatsRefusedEncryptionOrLoginAsAnOutage()
    {
        QFETCH(SmtpTestServer::Options, options);
        QFETCH(QString, password);
        QFETCH(bool, trustTestAuthority);
        QFETCH(int, attempts);
        QFETCH(int, logins);
        SmtpTestServer server;
        // m_certs lets the server present a certificate from the generated authority when it
        // offers STARTTLS.
        QVERIFY(server.start(options, serverFolder(), m_certs));
        // localhostAddress is used here, and the expected error names the server as
        // localhost:port.
        QVERIFY(writeSettingsFile(settingsFor(server.localhostAddress(), QStringLiteral("Retries=2\nRetryDelaySeconds=0\n"),
                                              QStringLiteral("mailer"), password)));
        // The trusted file is saved so it can be put back for the later slots.
        const QByteArray trusted = qgetenv("SSL_CERT_FILE");
        if (!trustTestAuthority)
            qunsetenv("SSL_CERT_FILE");
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        const QString error = send(delivery, QStringLiteral("alice@example.com"));
        // The variable is restored right after the send, before any check can return early and
        // leave later slots without the test authority.
        qputenv("SSL_CERT_FILE", trusted);
        QVERIFY(!error.isEmpty());
        // No error text may carry the configured good password "right".
        QVERIFY(!error.contains(QStringLiteral("right")));
        const SendOutcome outcome = delivery.lastOutcome();
        QCOMPARE(outcome.state, SendState::Failed);
        QCOMPARE(outcome.stop, MailStop::Unreachable);
        QCOMPARE(outcome.attempts, attempts);
        // eventCount("auth") counts the AUTH commands the server saw: 1 for the refused password,
        // 0 when TLS failed or was never offered.
        QCOMPARE(server.eventCount(QStringLiteral("auth")), logins);
        QCOMPARE(server.messages().size(), 0);
        // Only the row without STARTTLS has a fixed error text; it names the port the server
        // chose.
        if (!options.startTls)
            QCOMPARE(error, QStringLiteral("The server at localhost:%1 does not offer encryption (STARTTLS); "
                                           "the password is not sent without it.")
                                .arg(server.port()));
    }

    // Five messages go out over two connections, then closeConnection forces a third. The server's
    // per-message connection number shows which connection carried each message.
    void keepsOneConnectionAndLoginWhileTheSettingsStayTheSame()
    {
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("right")},
                             serverFolder(), m_certs));
        // An empty delivery text leaves [Delivery] empty, so retry settings are whatever the
        // delivery uses when none are given.
        const QByteArray first = settingsFor(server.localhostAddress(), {}, QStringLiteral("mailer"),
                                             QStringLiteral("right"));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        // No server is given, so the hook only counts calls: one per message sent.
        RecordingHook hook;
        delivery.setHandOverHook(&hook);
        const QStringList addresses{QStringLiteral("a@example.com"), QStringLiteral("b@example.com"),
                                    QStringLiteral("c@example.com")};
        for (const QString &address : addresses) {
            // Read for every message: rewritten unchanged, it keeps the connection.
            QVERIFY(writeSettingsFile(first));
            // An empty text means no DeliveryError; each of these sends must succeed on its first
            // attempt.
            QCOMPARE(send(delivery, address), QString());
            QCOMPARE(delivery.lastOutcome().state, SendState::Sent);
            QCOMPARE(delivery.lastOutcome().attempts, 1);
        }
        // Three calls for three messages show the hook runs for each message, also on a connection
        // that is kept.
        QCOMPARE(hook.storedAtCall.size(), 3);

        // A changed setting closes the kept connection: the next message logs in afresh.
        QVERIFY(writeSettingsFile(settingsFor(server.localhostAddress(), {}, QStringLiteral("mailer"),
                                              QStringLiteral("right"), QStringLiteral("other@quireline.test"))));
        QCOMPARE(send(delivery, QStringLiteral("d@example.com")), QString());
        QCOMPARE(send(delivery, QStringLiteral("e@example.com")), QString());

        const QList<ReceivedMail> mails = server.messages(5);
        QCOMPARE(mails.size(), 5);
        QList<int> connections;
        for (const ReceivedMail &mail : mails) {
            connections.append(mail.connection);
            QVERIFY(mail.tls);
            QCOMPARE(mail.login, QStringLiteral("mailer"));
            QCOMPARE(mail.rcptTos.size(), 1);
        }
        QCOMPARE(connections, (QList<int>{1, 1, 1, 2, 2}));
        // Index 3 is the first message on the second connection, so it already carries the new
        // sender.
        QCOMPARE(mails[3].mailFrom, QStringLiteral("other@quireline.test"));
        // Two connects and two logins for five messages show the login is not repeated on a kept
        // connection.
        QCOMPARE(server.eventCount(QStringLiteral("connect")), 2);
        QCOMPARE(server.eventCount(QStringLiteral("auth")), 2);

        // Closing by hand makes the next send open a new connection even though the settings are
        // unchanged.
        delivery.closeConnection();
        QCOMPARE(send(delivery, QStringLiteral("f@example.com")), QString());
        // value(5) gives a default ReceivedMail if fewer than six messages arrived, so a missing
        // message fails the comparison instead of indexing out of range.
        QCOMPARE(server.messages(6).value(5).connection, 3);
    }

    // The server closes each connection after one message, so the kept connection is already dead
    // at the next send.
    void opensAConnectionTheServerClosedAgainWithoutARetry()
    {
        SmtpTestServer server;
        // closeAfter = 1 makes the server drop the connection once it has taken a message.
        QVERIFY(server.start({.closeAfter = 1}, serverFolder()));
        // No retries at all: a closed kept connection must not need one.
        QVERIFY(writeSettingsFile(settingsFor(server.address(), QStringLiteral("Retries=0\n"))));
        // With Retries=0, reopening the connection the server closed must not count as an attempt
        // or a retry.
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        for (const QString &address : {QStringLiteral("a@example.com"), QStringLiteral("b@example.com"),
                                       QStringLiteral("c@example.com")}) {
            QCOMPARE(send(delivery, address), QString());
            // One attempt each shows that finding the kept connection closed cost no retry.
            QCOMPARE(delivery.lastOutcome().attempts, 1);
            QTest::qWait(200); // the server has closed the connection by now
        }
        QCOMPARE(server.messages(3).size(), 3);
        // Three connects for three messages: each send had to open a new connection.
        QCOMPARE(server.eventCount(QStringLiteral("connect")), 3);
    }

    // The hook is told just before the data would go. When it throws, the message must not reach
    // the server and the error must reach the caller as thrown.
    void aFailingHookKeepsTheDataBack()
    {
        SmtpTestServer server;
        QVERIFY(server.start({}, serverFolder()));
        QVERIFY(writeSettingsFile(settingsFor(server.address(), QStringLiteral("Retries=2\nRetryDelaySeconds=0\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        RecordingHook hook(&server);
        // refuse makes the hook throw std::runtime_error after recording its call.
        hook.refuse = true;
        delivery.setHandOverHook(&hook);
        QString address = QStringLiteral("alice@example.com");
        QString name = address, subject = QStringLiteral("S"), body = QStringLiteral("B"), file = kPdfName;
        // SendSMTPMail is called directly, not through send, because send would catch a
        // DeliveryError and hide which kind of exception came out.
        try {
            delivery.SendSMTPMail(address, name, subject, body, file);
            QFAIL("the hook's failure did not pass through");
        } catch (const DeliveryError &) {
            QFAIL("the hook's failure was turned into a delivery error");
        } catch (const std::runtime_error &error) {
            // The hook's own exception arrives with its message unchanged.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("the journal could not be written"));
        }
        // One recorded call means the delivery did not retry after the hook failed, even with
        // Retries=2.
        QCOMPARE(hook.storedAtCall.size(), 1); // not retried
        QCOMPARE(delivery.lastOutcome().state, SendState::Failed);
        // The pause gives a late message time to arrive; none may, because the data was never
        // sent.
        QTest::qWait(300);
        QCOMPARE(server.messages().size(), 0);

        // The same delivery object is reused, so a failed hook must leave it able to send the next
        // message.
        hook.refuse = false;
        QCOMPARE(send(delivery, QStringLiteral("bob@example.com")), QString());
        const QList<ReceivedMail> mails = server.messages(1);
        QCOMPARE(mails.size(), 1);
        // Only bob's message is stored, so the earlier message to alice never went out.
        QCOMPARE(mails.first().rcptTos, QStringList{QStringLiteral("bob@example.com")});
    }

    // given is the text passed to setNextMessageId; header is the Message-ID header the server
    // must receive.
    void carriesTheMessageIdItIsGiven_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("header");
        QTest::newRow("as given") << "7.alice@quireline.test" << "<7.alice@quireline.test>";
        QTest::newRow("line break, blank and brackets left out") << "<7.a@q.test>\r\nBcc: x"
                                                                << "<7.a@q.testBccx>";
    }
    // The server refuses the data once, so the message goes on the second attempt; the Message-ID
    // given before the send must still be on that retry.
    void carriesTheMessageIdItIsGiven()
    {
        QFETCH(QString, given);
        QFETCH(QString, header);
        SmtpTestServer server;
        // Refused once: the retry carries the same identity.
        QVERIFY(server.start({.faults = {QStringLiteral("data:*:1:451 4.3.0 Later")}}, serverFolder()));
        // The settings name no Retries; the default still allows at least the one retry this slot
        // expects.
        QVERIFY(writeSettingsFile(settingsFor(server.address(), QStringLiteral("RetryDelaySeconds=0\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        // Set before the send it is meant for, so the id belongs to the next message.
        delivery.setNextMessageId(given);
        QCOMPARE(send(delivery, QStringLiteral("alice@example.com")), QString());
        // Two attempts show the stored message is the retried one, which makes the header check
        // below cover the retry.
        QCOMPARE(delivery.lastOutcome().attempts, 2);
        const ReceivedMail mail = server.messages(1).value(0);
        // Exactly one Message-ID header, with the expected text.
        QCOMPARE(mail.header(QStringLiteral("Message-ID")), QStringList{header});
        // No Bcc header appears, so the line break in the given id could not start a new header.
        QVERIFY(mail.header(QStringLiteral("Bcc")).isEmpty());
    }

    // Real servers' replies asking to slow down, each at the point the server gives it, twice:
    // the message waits and goes on the third try, once. Their permanent quotas stop at once.
    void followsRealServersRepliesAboutLimits_data()
    {
        // A single fault entry; the second field is "*" for any address, or the recipient whose
        // step is refused.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<SendState>("state");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<MailStop>("stop");
        QTest::addColumn<int>("notices");
        // Refused at MAIL FROM twice and then accepted: 3 attempts, two waits, two notices.
        QTest::newRow("Postfix: message rate")
            << "mail:*:2:450 4.7.1 Error: too much mail from 127.0.0.1" << SendState::Sent << 3 << MailStop::None << 2;
        // "connect" refuses the greeting itself, twice, before any command is sent.
        QTest::newRow("Postfix: connection count")
            << "connect:*:2:421 4.7.0 localhost Error: too many connections from 127.0.0.1" << SendState::Sent << 3
            << MailStop::None << 2;
        QTest::newRow("Exchange Online: sender thread limit")
            << "data:bob@example.com:2:432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded "
               "[Hostname=AM0PR01MB1234.eurprd01.prod.exchangelabs.com]"
            << SendState::Sent << 3 << MailStop::None << 2;
        QTest::newRow("Exchange Online: concurrent connections")
            << "connect:*:2:421 4.3.2 The maximum number of concurrent connections has exceeded a limit, "
               "closing transmission channel"
            << SendState::Sent << 3 << MailStop::None << 2;
        QTest::newRow("Exchange Online: temporary sending limit")
            << "rcpt:bob@example.com:2:452 4.4.5 Too many recipients, try again later" << SendState::Sent << 3
            << MailStop::None << 2;
        QTest::newRow("Gmail: rate limited")
            << "mail:*:2:421 4.7.0 Try again later, closing connection. (rate limited)" << SendState::Sent << 3
            << MailStop::None << 2;
        QTest::newRow("Gmail: 4.7.28")
            << "data:bob@example.com:2:421 4.7.28 Our system has detected an unusual rate of mail "
               "originating from your IP address. To protect our users, try again later."
            << SendState::Sent << 3 << MailStop::None << 2;
        // Permanent 5.x.x quota replies end the send at once: Deferred with MailStop::Quota, 1
        // attempt, and no slow-down notice.
        QTest::newRow("Exchange Online: submission quota")
            << "data:bob@example.com:0:554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException; "
               "Failed to process message due to a permanent exception with message Cannot submit message."
            << SendState::Deferred << 1 << MailStop::Quota << 0;
        QTest::newRow("Exchange Online: daily quota")
            << "mail:*:0:550 5.4.5 Daily user sending quota exceeded." << SendState::Deferred << 1 << MailStop::Quota << 0;
        QTest::newRow("Gmail: daily limit")
            << "data:bob@example.com:0:550 5.4.5 Daily user sending limit exceeded." << SendState::Deferred << 1
            << MailStop::Quota << 0;
    }
    // Retries=0 in the settings, yet the slow-down rows expect 3 attempts. This shows that such
    // replies are counted apart from ordinary retries.
    void followsRealServersRepliesAboutLimits()
    {
        QFETCH(QString, fault);
        QFETCH(SendState, state);
        QFETCH(int, attempts);
        QFETCH(MailStop, stop);
        QFETCH(int, notices);
        SmtpTestServer server;
        QVERIFY(server.start({.faults = {fault}}, serverFolder()));
        // Retries=0: a reply asking to slow down is no retry of that count.
        QVERIFY(writeSettingsFile(settingsFor(server.address(), QStringLiteral("Retries=0\nRetryDelaySeconds=0\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        // The thrown text is not checked; the outcome and the window carry everything this slot
        // compares.
        send(delivery, QStringLiteral("bob@example.com"));
        const SendOutcome outcome = delivery.lastOutcome();
        qInfo("%s", qPrintable(outcome.error));
        QCOMPARE(outcome.state, state);
        QCOMPARE(outcome.attempts, attempts);
        QCOMPARE(outcome.stop, stop);
        // throttles counts the slow-down replies and must match the notices shown in the window.
        QCOMPARE(outcome.throttles, notices);
        // One identical notice per slow-down reply. With RetryDelaySeconds=0 the wait it names is
        // 0 s.
        QCOMPARE(window.notices,
                 QStringList(notices, QStringLiteral("The server asks to slow down; next message in 0 s")));
        // Only a message that was finally sent is expected on the server; the short bound keeps
        // the quota rows quick.
        const int stored = state == SendState::Sent ? 1 : 0;
        QCOMPARE(server.messages(stored, stored ? 10000 : 300).size(), stored);
        QVERIFY(window.boxes.isEmpty());
    }

    // Each reply asking to slow down in a row waits twice as long as the one before.
    void waitsTwiceAsLongAfterEachRequestToSlowDown()
    {
        // Two slow-down replies at MAIL FROM, then acceptance on the third try.
        SmtpTestServer server;
        QVERIFY(server.start({.faults = {QStringLiteral("mail:*:2:450 4.7.1 Error: too much mail from 127.0.0.1")}},
                             serverFolder()));
        // With RetryDelaySeconds=1 the first wait is 1 s and the second doubles it to 2 s.
        QVERIFY(writeSettingsFile(settingsFor(server.address(), QStringLiteral("Retries=0\nRetryDelaySeconds=1\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        QElapsedTimer clock;
        clock.start();
        // Even after two slow-down replies, the message is delivered without an error.
        QCOMPARE(send(delivery, QStringLiteral("bob@example.com")), QString());
        // The notices name 1 s and then 2 s, in that order.
        QCOMPARE(window.notices, (QStringList{QStringLiteral("The server asks to slow down; next message in 1 s"),
                                              QStringLiteral("The server asks to slow down; next message in 2 s")}));
        QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));
        // throttleWait holds the last wait made, 2000 ms; the clock check above allows 100 ms
        // below the 3 s total of 1 s plus 2 s.
        QCOMPARE(delivery.lastOutcome().throttleWait, std::chrono::milliseconds(2000));
        QCOMPARE(server.messages(1).size(), 1);
    }

    // The server's EHLO names SIZE 24000: the larger message fails alone, without being sent;
    // the smaller one goes. A 552 5.3.4 reply reads the same way, wherever it comes.
    void aMessageLargerThanTheServerTakesFailsAlone()
    {
        // A second, larger PDF is copied into the working folder under the name large.pdf for this
        // slot.
        QVERIFY(!copyTestPdfToWorkingFolder(QStringLiteral("payslips-office.pdf"), QStringLiteral("large.pdf")).isEmpty());
        SmtpTestServer server;
        // sizeLimit makes the server name SIZE 24000 in its EHLO reply.
        QVERIFY(server.start({.sizeLimit = 24000}, serverFolder()));
        QVERIFY(writeSettingsFile(settingsFor(server.address(), QStringLiteral("Retries=2\nRetryDelaySeconds=0\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        // Like send, but the attached file is chosen by the caller, so one delivery can send the
        // large and the small PDF.
        auto sendFile = [&delivery](const QString &address, QString file) {
            QString to = address;
            QString name = address;
            QString subject = QStringLiteral("Your statement");
            QString body = QStringLiteral("Attached.");
            try {
                delivery.SendSMTPMail(to, name, subject, body, file);
            } catch (const DeliveryError &error) {
                return QString::fromStdString(error.what());
            }
            return QString();
        };
        // The too-large message fails before its data is sent; its error gives the message size
        // and the server's limit.
        const QString error = sendFile(QStringLiteral("large@example.com"), QStringLiteral("large.pdf"));
        const QRegularExpression tooLarge(QStringLiteral(
            "^The message to large@example\\.com \\((\\d+) bytes\\) is larger than the server accepts "
            "\\(24000 bytes\\)\\.$"));
        const QRegularExpressionMatch match = tooLarge.match(error);
        QVERIFY2(match.hasMatch(), qPrintable(error));
        // The captured size must exceed 24000, which is why the send was refused before the data.
        QVERIFY(match.captured(1).toInt() > 24000);
        QCOMPARE(delivery.lastOutcome().state, SendState::Failed);
        QCOMPARE(delivery.lastOutcome().attempts, 1);
        // MailStop::None: one message that is too large does not stop the mail for the messages
        // after it.
        QCOMPARE(delivery.lastOutcome().stop, MailStop::None);
        QCOMPARE(sendFile(QStringLiteral("small@example.com"), kPdfName), QString());
        const QList<ReceivedMail> mails = server.messages(1);
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails[0].rcptTos, QStringList{QStringLiteral("small@example.com")});
        // After a pause, still one message: the large one never arrived late.
        QTest::qWait(200);
        QCOMPARE(server.messages().size(), 1);

        // Same check for a 552 5.3.4 reply at MAIL FROM and after the data, from a server whose
        // EHLO names no limit this time.
        for (const char *when : {"mail", "data"}) {
            SmtpTestServer refusing;
            // sizeLimit 0 is passed here, and the expected error then carries the server's reply
            // and no byte limit of its own.
            QVERIFY(refusing.start({.faults = {QStringLiteral("%1:*:0:552 5.3.4 Message size exceeds fixed limit")
                                                   .arg(QLatin1String(when))},
                                    .sizeLimit = 0},
                                   serverFolder()));
            // The server's address changes, so the delivery reads new settings and connects to the
            // refusing server.
            QVERIFY(writeSettingsFile(settingsFor(refusing.address(), QStringLiteral("Retries=2\nRetryDelaySeconds=0\n"))));
            const QString refused = sendFile(QStringLiteral("large@example.com"), QStringLiteral("large.pdf"));
            QVERIFY2(QRegularExpression(QStringLiteral(
                         "^The message to large@example\\.com \\(\\d+ bytes\\) is larger than the server "
                         "accepts\\. Server reply: 552 5\\.3\\.4 Message size exceeds fixed limit$"))
                         .match(refused)
                         .hasMatch(),
                     qPrintable(refused));
            // One attempt under Retries=2: a size refusal is final wherever it comes.
            QCOMPARE(delivery.lastOutcome().attempts, 1);
            QCOMPARE(delivery.lastOutcome().state, SendState::Failed);
        }
    }

    // Replies to MAIL FROM say what their enhanced status says, not "refused the sender".
    void wordsRepliesToTheSenderByTheirStatus_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("words");
        // 5.1.8 concerns the sender's address, so the error names the sender from the settings in
        // quotes.
        QTest::newRow("address") << "553 5.1.8 Sender address rejected: Domain not found"
                                 << "refused the sender \"reports@quireline.test\"";
        QTest::newRow("policy") << "550 5.7.1 Client does not have permissions to send as this sender"
                                << "refused mail from \"reports@quireline.test\" by its policy";
        // 5.3.0 is a fault of the mail system, worded as the server being unable to take mail now.
        QTest::newRow("system") << "554 5.3.0 Mail system error" << "cannot take mail now";
        // Without an enhanced status the wording falls back to refusing the sender.
        QTest::newRow("no enhanced status") << "550 Sender refused" << "refused the sender";
    }
    // The server answers MAIL FROM with the row's reply every time; with Retries=0 the first reply
    // decides the error text.
    void wordsRepliesToTheSenderByTheirStatus()
    {
        QFETCH(QString, reply);
        QFETCH(QString, words);
        SmtpTestServer server;
        // The entry is "mail:*:0:" followed by the reply: at MAIL FROM, for any address, every
        // time.
        QVERIFY(server.start({.faults = {QStringLiteral("mail:*:0:") + reply}}, serverFolder()));
        QVERIFY(writeSettingsFile(settingsFor(server.address(), QStringLiteral("Retries=0\n"))));
        RecordingWindow window;
        MemoryStore store;
        ShownDelivery delivery(window, store);
        const QString error = send(delivery, QStringLiteral("bob@example.com"));
        QVERIFY2(error.contains(words), qPrintable(error));
        // Whatever the wording, the error ends with the server's own reply as it was sent.
        QVERIFY2(error.endsWith(QStringLiteral("Server reply: ") + reply), qPrintable(error));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication with no GUI. The .moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(MailSmtpDeliveryTest)
#include "mail_smtp_delivery_test.moc"
