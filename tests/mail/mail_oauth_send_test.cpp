// Sending with the OAuth2 sign-in (SASL XOAUTH2) against the tests' own authorization server and
// aiosmtpd, which accepts only the access token granted last: the access token is fetched with
// the refresh token and fetched again when it expires within a minute; a revoked sign-in ends
// the run's mail with one message asking to sign in again; the token never goes over a
// connection that is not encrypted.

#include "Delivery.h"
#include "MailDelivery.h"
#include "MailTestSupport.h"
#include "OAuthSettings.h"
#include "OAuthTestSupport.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

// QTest::addColumn<MailStop> and QFETCH keep MailStop values in a QVariant, which needs this
// declaration; without it the data table below does not compile.
Q_DECLARE_METATYPE(quire::MailStop)

namespace {

// Used as the SMTP login and as the account half of every refresh-token key the tests fill, so the
// two must agree or the delivery finds no sign-in.
const QString kUser = QStringLiteral("clerk@quireline.test");
// initTestCase copies a test PDF into the working folder under this name, and send() attaches it
// to every message.
const QString kPdfName = QStringLiteral("alice@examplecom.pdf");

QByteArray settings(const QString &server, const OAuthTestServer &provider)
{
    return (QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=%2\n"
                           "from=Accounts <accounts@quireline.test>\nauth=oauth2\n")
                .arg(server, kUser)
            + provider.customSection())
        .toUtf8();
}

// A failed send reports both through a thrown DeliveryError and through lastOutcome(), and the
// tests check both, so one value carries the two.
struct Sent
{
    QString error;     // the DeliveryError's text, empty when sent
    SendOutcome outcome;
};

// Sends one message with a fixed subject, body and the kPdfName attachment, using the address as
// the recipient's name too. A thrown DeliveryError is caught and its text kept, and the outcome is
// read afterwards in either case, so a refused send still returns its state and stop reason.
Sent send(MailDelivery &delivery, QString address)
{
    QString name = address, subject = QStringLiteral("Your invoice"),
            body = QStringLiteral("Attached."), file = kPdfName;
    Sent sent;
    try {
        delivery.SendSMTPMail(address, name, subject, body, file);
    } catch (const DeliveryError &error) {
        sent.error = QString::fromUtf8(error.what());
    }
    sent.outcome = delivery.lastOutcome();
    return sent;
}

// Gives an empty array when the file cannot be opened, so an auth log that was never created reads
// like an empty one; the checks that no login was tried rely on this.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class MailOAuthSendTest : public QObject
{
    Q_OBJECT

private:
    // Serves as HOME for the whole test case; QTemporaryDir removes it and everything under it
    // when the test object goes.
    QTemporaryDir m_home;
    QString m_certs;
    int m_folders = 0;

    // m_folders is raised before use, so calls return run1, run2 and so on, a distinct path each
    // time; callers needing separate places for the provider, the auth log and the SMTP server
    // call it once for each.
    QString folder() { return m_home.filePath(QStringLiteral("run%1").arg(++m_folders)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before anything reads HOME, so paths the delivery code takes from HOME lead into the
        // temporary directory.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir().mkpath(workingFolder()));
        QVERIFY(!copyTestPdfToWorkingFolder(QStringLiteral("invoices-groff.pdf"), kPdfName).isEmpty());
        m_certs = m_home.filePath(QStringLiteral("certs"));
        // These certificates serve the STARTTLS test servers, and SSL_CERT_FILE below makes their
        // CA the one TLS verifies against.
        QVERIFY(makeTestCertificates(m_certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
    }

    void accessTokenFetchedAndFetchedAgainBeforeItExpires_data()
    {
        QTest::addColumn<int>("expiresIn");
        QTest::addColumn<int>("refreshes");
        // An hour's token, fetched for the first message, serves all three, giving one refresh; 30
        // s falls inside the one-minute margin, so each of the three messages fetches again,
        // giving three.
        QTest::newRow("valid for an hour: once for the run") << 3600 << 1;
        QTest::newRow("expires within a minute: before every message") << 30 << 3;
    }

    void accessTokenFetchedAndFetchedAgainBeforeItExpires()
    {
        QFETCH(int, expiresIn);
        QFETCH(int, refreshes);
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept"),
                                          QStringLiteral("--expires-in"), QString::number(expiresIn)}));
        const QString authLog = folder() + QStringLiteral(".auth");
        SmtpTestServer server;
        // The server accepts only the token in the provider's token file and logs each login's
        // mechanism and TLS state to authLog, which is read back below.
        QVERIFY(server.start({.startTls = true, .user = kUser,
                              .extraArguments = {QStringLiteral("--bearer-file"), provider.tokenFile(),
                                                 QStringLiteral("--auth-log"), authLog}},
                             folder(), m_certs));
        QVERIFY(writeSettingsFile(settings(server.localhostAddress(), provider)));
        MemoryStore store;
        // Puts the refresh token where a finished sign-in would leave it, under the key for
        // provider "custom" and kUser; no sign-in runs here.
        store.entries[refreshTokenKey(QStringLiteral("custom"), kUser)] = QStringLiteral("rt-kept");
        RecordingWindow window;
        // One delivery serves all three messages, so an access token it holds carries from one
        // send to the next; that is what lets the hour-long row refresh once.
        ShownDelivery delivery(window, store);
        for (const QString &to : {QStringLiteral("a@example.com"), QStringLiteral("b@example.com"),
                                  QStringLiteral("c@example.com")}) {
            const Sent sent = send(delivery, to);
            QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
            QCOMPARE(sent.outcome.state, SendState::Sent);
        }
        const QList<ReceivedMail> mails = server.messages(3);
        QCOMPARE(mails.size(), 3);
        for (const ReceivedMail &mail : mails) {
            QVERIFY(mail.tls);
            QCOMPARE(mail.login, kUser);
        }
        QCOMPARE(provider.requests(QStringLiteral("/token"), QStringLiteral("refresh_token")).size(), refreshes);
        // Every login was XOAUTH2 over TLS.
        const QByteArray logins = readAll(authLog);
        QVERIFY(!logins.isEmpty());
        // trimmed() drops the last newline, so split() leaves no empty final line that would fail
        // the compare with "XOAUTH2 tls=1".
        for (const QByteArray &line : logins.trimmed().split('\n'))
            QCOMPARE(line, QByteArray("XOAUTH2 tls=1"));
        // A run that sends everything leaves RecordingWindow without any box, so nothing was shown
        // to the user.
        QVERIFY(window.boxes.isEmpty());
    }

    void refreshTokenReplacedByTheProviderIsKept()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--refresh-token"), QStringLiteral("rt-first"),
                                          QStringLiteral("--rotate")}));
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = kUser,
                              .extraArguments = {QStringLiteral("--bearer-file"), provider.tokenFile()}},
                             folder(), m_certs));
        QVERIFY(writeSettingsFile(settings(server.localhostAddress(), provider)));
        const QString key = refreshTokenKey(QStringLiteral("custom"), kUser);
        MemoryStore store;
        store.entries[key] = QStringLiteral("rt-first");
        for (int run = 0; run < 2; ++run) { // the second run needs the token the first one kept
            RecordingWindow window;
            // A new window and delivery each round, sharing only the store, so nothing held in
            // memory can carry the token from the first round to the second.
            ShownDelivery delivery(window, store);
            const Sent sent = send(delivery, QStringLiteral("a@example.com"));
            QVERIFY2(sent.error.isEmpty(), qPrintable(sent.error));
        }
        QVERIFY(store.entries.value(key).startsWith(QStringLiteral("rt-")));
        QVERIFY(store.entries.value(key) != QStringLiteral("rt-first"));
        QCOMPARE(server.messages(2).size(), 2);
        // The rotated token went to the store only; the settings file has no RefreshToken entry.
        QVERIFY(!readSettingsFile().contains("RefreshToken"));
    }

    void revokedSignInAsksToSignInAgainAndStopsTheRunsMail()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        // Revoked before any send, so the first token request already fails with invalid_grant.
        provider.revoke(QStringLiteral("rt-kept"));
        const QString authLog = folder() + QStringLiteral(".auth");
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = kUser,
                              .extraArguments = {QStringLiteral("--bearer-file"), provider.tokenFile(),
                                                 QStringLiteral("--auth-log"), authLog}},
                             folder(), m_certs));
        QVERIFY(writeSettingsFile(settings(server.localhostAddress(), provider)));
        MemoryStore store;
        store.entries[refreshTokenKey(QStringLiteral("custom"), kUser)] = QStringLiteral("rt-kept");
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        const Sent sent = send(delivery, QStringLiteral("a@example.com"));
        QVERIFY2(sent.error.contains(QStringLiteral("Sign in again in the mail setup")), qPrintable(sent.error));
        QVERIFY2(sent.error.contains(QStringLiteral("The refresh token has been revoked or has expired. (invalid_grant)")),
                 qPrintable(sent.error));
        // The error explains the failure but must not carry the refresh token itself.
        QVERIFY(!sent.error.contains(QStringLiteral("rt-kept")));
        QCOMPARE(sent.outcome.stop, MailStop::SignInAgain);
        QCOMPARE(sent.outcome.state, SendState::Deferred);
        QCOMPARE(server.messages(0, 0).size(), 0);
        QVERIFY(readAll(authLog).isEmpty()); // the server was not even asked
    }

    void noSignInOrNoProviderStopsTheRunsMail_data()
    {
        QTest::addColumn<bool>("providerUp");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<MailStop>("stop");
        QTest::newRow("not signed in") << true << "has not signed in yet" << MailStop::SignInAgain;
        QTest::newRow("provider not reachable") << false << "No access token could be had" << MailStop::Unreachable;
    }

    void noSignInOrNoProviderStopsTheRunsMail()
    {
        QFETCH(bool, providerUp);
        QFETCH(QString, expected);
        QFETCH(MailStop, stop);
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        // The mail server address is a loopback port the tests treat as having no listener; both
        // rows have to fail at the token step, before any connection to it.
        QVERIFY(writeSettingsFile(settings(QStringLiteral("127.0.0.1:1"), provider)));
        MemoryStore store;
        // Only the unreachable row stores a refresh token; the other row leaves the store empty,
        // which is what makes it "not signed in" although the provider is running. Stopping the
        // provider then leaves the stored token with nowhere to be exchanged.
        if (!providerUp) {
            store.entries[refreshTokenKey(QStringLiteral("custom"), kUser)] = QStringLiteral("rt-kept");
            provider.stop();
        }
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        const Sent sent = send(delivery, QStringLiteral("a@example.com"));
        QVERIFY2(sent.error.contains(expected), qPrintable(sent.error));
        QCOMPARE(sent.outcome.state, SendState::Deferred);
        QCOMPARE(sent.outcome.stop, stop);
    }

    void tokenNeverGoesOverAPlainConnection()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--refresh-token"), QStringLiteral("rt-kept")}));
        const QString authLog = folder() + QStringLiteral(".auth");
        SmtpTestServer server; // no STARTTLS, yet offering XOAUTH2
        // Started without startTls and without m_certs; the send has to refuse before any login,
        // so the auth log must stay empty.
        QVERIFY(server.start({.user = kUser,
                              .extraArguments = {QStringLiteral("--bearer-file"), provider.tokenFile(),
                                                 QStringLiteral("--auth-log"), authLog}},
                             folder()));
        QVERIFY(writeSettingsFile(settings(server.localhostAddress(), provider)));
        MemoryStore store;
        store.entries[refreshTokenKey(QStringLiteral("custom"), kUser)] = QStringLiteral("rt-kept");
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        const Sent sent = send(delivery, QStringLiteral("a@example.com"));
        QVERIFY(!sent.error.isEmpty());
        QVERIFY2(sent.error.contains(QStringLiteral("does not offer encryption (STARTTLS)")), qPrintable(sent.error));
        QVERIFY(readAll(authLog).isEmpty());
        QCOMPARE(server.messages(0, 0).size(), 0);
    }

    void passwordLoginSwitchedOffSaysToSignIn()
    {
        SmtpTestServer server;
        // The server answers every password login with this 535 5.7.139 reply, so the test sees
        // how that reply is turned into advice.
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("pw"),
                              .extraArguments = {QStringLiteral("--refuse-password"),
                                                 QStringLiteral("535 5.7.139 Authentication unsuccessful, basic "
                                                                "authentication is disabled.")}},
                             folder(), m_certs));
        // The file has no auth key, so the login is by password, as passwordSettingsKeepTheirShape
        // shows readSmtpAuth() reading such a file.
        QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=mailer\npass=pw\n"
                                                 "from=accounts@quireline.test\n")
                                      .arg(server.localhostAddress())
                                      .toUtf8()));
        MemoryStore store;
        RecordingWindow window;
        ShownDelivery delivery(window, store);
        const Sent sent = send(delivery, QStringLiteral("a@example.com"));
        QVERIFY2(sent.error.contains(QStringLiteral("5.7.139")), qPrintable(sent.error));
        // The error keeps the server's status code and adds the advice to move to OAuth2.
        QVERIFY2(sent.error.contains(QStringLiteral("switch the mail setup to OAuth2 and sign in")), qPrintable(sent.error));
    }
};

QTEST_GUILESS_MAIN(MailOAuthSendTest)
#include "mail_oauth_send_test.moc"
