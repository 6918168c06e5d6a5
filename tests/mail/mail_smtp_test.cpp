// SendSMTPMail against a real SMTP server on loopback (aiosmtpd): what the server receives,
// STARTTLS and login, the password from the file or the credential store, and every failure
// raised to the burst with its cause.

#include "Delivery.h"
#include "MachineSkip.h"
#include "MailDelivery.h"
#include "MailTestSupport.h"
#include "SmtpCheck.h"
#include "SmtpSettings.h"
#include "SmtpTransport.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quire;
using namespace quire::test;

namespace {

// Each case writes a settings file, starts a loopback SmtpTestServer in its own folder, sends one
// message through send() and checks what the server recorded. send() returns either the
// DeliveryError text or an empty string. initTestCase must run first: it points HOME at a
// temporary folder, copies the test PDF into the working folder as kPdfName, and makes
// certificates whose authority is trusted through SSL_CERT_FILE. Cases that change SSL_CERT_FILE
// or SSL_CERT_DIR restore them before checking anything. The last two cases call SmtpSession and
// checkSmtpServer directly against a HostileSmtpServer, with a short reply limit.
const QString kPdfName = QStringLiteral("alice@examplecom.pdf");

// One attempt per message: the failures below are about what one attempt says; retries have
// tests of their own.
QByteArray settings(const QString &server, const QString &user = QString(),
                    const QString &pass = QString(),
                    const QString &from = QStringLiteral("Quireline Reports <reports@quireline.test>"))
{
    // The multi-argument arg fills %1 to %4 in one pass, so a percent sign inside a value is
    // copied as it is. An empty user or pass still writes the key, with an empty value.
    return QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=%2\npass=%3\nfrom=%4\n"
                          "[Delivery]\nRetries=0\n")
        .arg(server, user, pass, from)
        .toUtf8();
}

// Sends through a fresh MailDelivery; the error text of a DeliveryError, or the empty text.
QString send(CredentialStore &store, QString address, QString subject = QStringLiteral("Your invoice"),
             QString body = QStringLiteral("Please find it attached."), QString file = kPdfName,
             const SmtpTimeouts &timeouts = SmtpTimeouts())
{
    // The window records any boxes the delivery shows, so a delivery that reports a problem in a
    // box instead of throwing is caught below.
    RecordingWindow window;
    ShownDelivery delivery(window, store, timeouts);
    // The recipient's display name is the address itself.
    QString name = address;
    try {
        delivery.SendSMTPMail(address, name, subject, body, file);
    } catch (const DeliveryError &error) {
        // The thrown text becomes the return value; a non-empty result always means the delivery
        // failed.
        return QString::fromStdString(error.what());
    }
    // A send that returns normally but showed a box still fails the callers' QCOMPARE against
    // QString(), because the box text is returned.
    if (!window.boxes.isEmpty())
        return QStringLiteral("unexpected box: ") + window.boxes.first().text;
    // Callers treat an empty result as success and compare it against QString().
    return {};
}

// A port on loopback where nothing listens: one the system just handed out and took back.
int closedPort()
{
    // Binding to port 0 makes the system choose a free loopback port, and getsockname reads the
    // chosen port back. Closing the socket releases the port, so nothing listens there unless it
    // is handed out again before the test connects.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), length);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    // sin_port is in network byte order, so ntohs converts it before it is returned.
    return ntohs(address.sin_port);
}

} // namespace

// Declaring the metatype lets Options serve as a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(quire::test::SmtpTestServer::Options)

class MailSmtpTest : public QObject
{
    Q_OBJECT

private:
    // The temporary HOME for the whole run, removed when the test object is destroyed.
    QTemporaryDir m_home;
    // The folder holding the test certificates, including ca.pem, which is the authority trusted
    // through SSL_CERT_FILE.
    QString m_certs;
    // The attachment bytes as copied, compared byte for byte with what each server decodes.
    QByteArray m_pdf;
    // Counts the server folders handed out so far.
    int m_serverCount = 0;

    // The counter is incremented before formatting, so the first call gives server1 and the second
    // server2. No two servers share a folder.
    QString serverFolder() { return m_home.filePath(QStringLiteral("server%1").arg(++m_serverCount)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // HOME is changed before the working folder or any settings file is touched.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir().mkpath(workingFolder()));
        // An empty result means the copy failed, which the next line checks.
        m_pdf = copyTestPdfToWorkingFolder(QStringLiteral("invoices-groff.pdf"), kPdfName);
        QVERIFY(!m_pdf.isEmpty());
        m_certs = m_home.filePath(QStringLiteral("certs"));
        // These certificates are passed to every server that uses TLS.
        QVERIFY(makeTestCertificates(m_certs));
        // The test authority is trusted the way a user adds one: through SSL_CERT_FILE.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
    }

    // Checks the envelope, each header, the MIME parts, the exact body and attachment, and the
    // wire format of a plain, unauthenticated send.
    void deliversOneMessageToExactlyTheAddress()
    {
        SmtpTestServer server;
        QVERIFY(server.start({}, serverFolder()));
        QVERIFY(writeSettingsFile(settings(server.address())));
        MemoryStore store;
        // The body mixes non-ASCII text, a line that is only a dot (SMTP would otherwise read it
        // as the end of the data) and a line starting with "From". The exact bodyText comparison
        // shows all three arrive unchanged.
        const QString body = QStringLiteral("Dear Alice,\n\nyour invoice for März.\n.\nFrom the team\n");
        QCOMPARE(send(store, QStringLiteral("alice@example.com"), QStringLiteral("Rechnung für März"), body),
                 QString());
        QCOMPARE(store.reads, 0); // no user, no login, no password asked for

        const QList<ReceivedMail> mails = server.messages(1);
        QCOMPARE(mails.size(), 1);
        const ReceivedMail &mail = mails.first();
        // The envelope sender is the bare address taken from inside the angle brackets of the from
        // setting. The From header keeps the display name.
        QCOMPARE(mail.mailFrom, QStringLiteral("reports@quireline.test"));
        QCOMPARE(mail.rcptTos, QStringList{QStringLiteral("alice@example.com")});
        // The server was started without STARTTLS, so the session stays unencrypted.
        QVERIFY(!mail.tls);
        QCOMPARE(mail.header(QStringLiteral("To")), QStringList{QStringLiteral("alice@example.com")});
        QCOMPARE(mail.header(QStringLiteral("From")),
                 QStringList{QStringLiteral("Quireline Reports <reports@quireline.test>")});
        QCOMPARE(mail.header(QStringLiteral("Subject")), QStringList{QStringLiteral("Rechnung für März")});
        QCOMPARE(mail.header(QStringLiteral("Date")).size(), 1);
        QCOMPARE(mail.header(QStringLiteral("Message-ID")).size(), 1);
        // The Message-ID domain matches the sender's domain, quireline.test.
        QVERIFY(mail.header(QStringLiteral("Message-ID")).first().endsWith(QStringLiteral("@quireline.test>")));
        QCOMPARE(mail.partTypes(), (QStringList{QStringLiteral("text/plain"), QStringLiteral("application/pdf")}));
        QCOMPARE(mail.bodyText(), body);
        QCOMPARE(mail.attachmentName(), kPdfName);
        QCOMPARE(mail.attachmentData(), m_pdf);
        // Every line of what went over the wire is plain ASCII, within the line limit.
        for (const QByteArray &line : mail.raw.split('\n')) {
            // Lines are split on LF, so a line kept within 78 characters plus CR gives at most 79
            // bytes. For example, 78 characters followed by CR is 79 bytes and passes, while 79
            // characters without CR fail.
            QVERIFY2(line.size() <= 79 && (line.size() < 79 || line.endsWith('\r')), line.constData());
            for (const char c : line)
                QVERIFY(static_cast<unsigned char>(c) < 0x80);
        }
    }

    void logsInOverStartTlsWithThePasswordFromTheStore()
    {
        SmtpTestServer server;
        // The password holds a colon, a blank and a non-ASCII letter, so the login must carry it
        // intact.
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("pa:ss wörd")}, serverFolder(),
                             m_certs));
        // The localhost form of the address is used with TLS. The "certificate for another name"
        // row below shows that the plain address fails verification.
        QVERIFY(writeSettingsFile(settings(server.localhostAddress(), QStringLiteral("mailer"))));
        MemoryStore store;
        // The store key is built from the same server text and user as the settings, so the lookup
        // during send finds this entry.
        store.entries.insert(credentialKey(server.localhostAddress(), QStringLiteral("mailer")),
                             QStringLiteral("pa:ss wörd"));
        QCOMPARE(send(store, QStringLiteral("bob@example.com")), QString());
        const QList<ReceivedMail> mails = server.messages(1);
        QCOMPARE(mails.size(), 1);
        QVERIFY(mails.first().tls);
        QCOMPARE(mails.first().login, QStringLiteral("mailer"));
        QCOMPARE(mails.first().rcptTos, QStringList{QStringLiteral("bob@example.com")});
        QCOMPARE(mails.first().attachmentData(), m_pdf);
    }

    void usesAPasswordInTheFileWithoutAskingTheStore()
    {
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("in-file")}, serverFolder(),
                             m_certs));
        QVERIFY(writeSettingsFile(settings(server.localhostAddress(), QStringLiteral("mailer"),
                                           QStringLiteral("in-file"))));
        // This store counts its calls. Zero calls shows that a password in the file means the
        // store is never asked.
        UnreachableStore store;
        QCOMPARE(send(store, QStringLiteral("carol@example.com")), QString());
        QCOMPARE(store.calls, 0);
        QCOMPARE(server.messages(1).size(), 1);
        QCOMPARE(server.messages(1).first().login, QStringLiteral("mailer"));
    }

    void encryptsWheneverOfferedEvenWithoutLogin()
    {
        SmtpTestServer server;
        // STARTTLS is offered but no user is set. The next checks expect encryption without a
        // login.
        QVERIFY(server.start({.startTls = true}, serverFolder(), m_certs));
        QVERIFY(writeSettingsFile(settings(server.localhostAddress())));
        MemoryStore store;
        QCOMPARE(send(store, QStringLiteral("dave@example.com")), QString());
        QCOMPARE(server.messages(1).size(), 1);
        QVERIFY(server.messages(1).first().tls);
        QVERIFY(server.messages(1).first().login.isEmpty());
    }

    void usesImplicitTlsOnPort465()
    {
        SmtpTestServer server;
        // When this server cannot start, the case is skipped instead of failed.
        if (!server.start({.user = QStringLiteral("mailer"), .password = QStringLiteral("right"),
                           .implicitTls = true, .port = 465},
                          serverFolder(), m_certs))
            QUIRE_SKIP_ON_THIS_MACHINE("port 465 on loopback is taken or not open to this user");
        // The server has implicitTls set and no STARTTLS, so a TLS session can only come from
        // connecting encrypted because the port is 465.
        QVERIFY(writeSettingsFile(settings(QStringLiteral("localhost:465"), QStringLiteral("mailer"),
                                           QStringLiteral("right"))));
        MemoryStore store;
        QCOMPARE(send(store, QStringLiteral("erin@example.com")), QString());
        const ReceivedMail mail = server.messages(1).value(0);
        QCOMPARE(mail.rcptTos, QStringList{QStringLiteral("erin@example.com")});
        QVERIFY(mail.tls);
        QCOMPARE(mail.login, QStringLiteral("mailer"));
    }

    void trustsAnAuthorityFolderNamedInTheEnvironment()
    {
        // A folder of hashed certificates, as SSL_CERT_DIR names one.
        const QString folder = m_home.filePath(QStringLiteral("authorities"));
        // The folder holds a copy of the test authority. openssl rehash adds the hash-named links
        // that an SSL_CERT_DIR lookup expects.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(m_certs + QStringLiteral("/ca.pem"), folder + QStringLiteral("/test-ca.pem")));
        QProcess rehash;
        rehash.start(QStringLiteral("openssl"), {QStringLiteral("rehash"), folder});
        // The wait allows up to 30 seconds, and the rehash must exit with status 0.
        QVERIFY(rehash.waitForFinished(30000) && rehash.exitCode() == 0);

        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true}, serverFolder(), m_certs));
        QVERIFY(writeSettingsFile(settings(server.localhostAddress())));
        // SSL_CERT_FILE is saved and removed, so only the folder in SSL_CERT_DIR can vouch for the
        // server. Both variables are restored before QCOMPARE, because a failing check returns at
        // once and would otherwise leave them changed for later cases.
        const QByteArray file = qgetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_DIR", QFile::encodeName(folder));
        MemoryStore store;
        const QString error = send(store, QStringLiteral("frank@example.com"));
        qunsetenv("SSL_CERT_DIR");
        qputenv("SSL_CERT_FILE", file);
        QCOMPARE(error, QString());
        QVERIFY(server.messages(1).value(0).tls);
    }

    void readsTheSettingsAfreshForEveryMessage()
    {
        // Two servers run at once. Rewriting the settings between the two sends must redirect the
        // second message.
        SmtpTestServer first, second;
        QVERIFY(first.start({}, serverFolder()));
        QVERIFY(second.start({}, serverFolder()));
        MemoryStore store;
        QVERIFY(writeSettingsFile(settings(first.address())));
        QCOMPARE(send(store, QStringLiteral("one@example.com")), QString());
        QVERIFY(writeSettingsFile(settings(second.address(), {}, {}, QStringLiteral("other@quireline.test"))));
        QCOMPARE(send(store, QStringLiteral("two@example.com")), QString());
        QCOMPARE(first.messages(1).size(), 1);
        QCOMPARE(second.messages(1).size(), 1);
        QCOMPARE(first.messages().first().rcptTos, QStringList{QStringLiteral("one@example.com")});
        QCOMPARE(second.messages().first().rcptTos, QStringList{QStringLiteral("two@example.com")});
        QCOMPARE(second.messages().first().mailFrom, QStringLiteral("other@quireline.test"));
    }

    void keepsLineBreaksOutOfTheHeaders_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("received");
        // Each CR and each LF becomes one blank, so CR LF leaves two blanks between "Report" and
        // "Bcc".
        QTest::newRow("CR LF") << "Report\r\nBcc: eve@evil.test" << "Report  Bcc: eve@evil.test";
        // Here "\n\n" becomes two blanks before "body", and the single LF before X-Injected
        // becomes one blank.
        QTest::newRow("LF and text") << "Report\nX-Injected: 1\n\nbody" << "Report X-Injected: 1  body";
        QTest::newRow("non-ASCII and break") << "Prüfung\r\nTo: eve@evil.test" << "Prüfung  To: eve@evil.test";
    }
    void keepsLineBreaksOutOfTheHeaders()
    {
        QFETCH(QString, subject);
        QFETCH(QString, received);
        SmtpTestServer server;
        QVERIFY(server.start({}, serverFolder()));
        QVERIFY(writeSettingsFile(settings(server.address())));
        MemoryStore store;
        QCOMPARE(send(store, QStringLiteral("alice@example.com"), subject), QString());
        const ReceivedMail mail = server.messages(1).value(0);
        QCOMPARE(mail.rcptTos, QStringList{QStringLiteral("alice@example.com")});
        QCOMPARE(mail.header(QStringLiteral("Subject")), QStringList{received});
        // The injected text stays inside the Subject value and never becomes a header of its own.
        QVERIFY(mail.header(QStringLiteral("Bcc")).isEmpty());
        QVERIFY(mail.header(QStringLiteral("X-Injected")).isEmpty());
        QCOMPARE(mail.header(QStringLiteral("To")), QStringList{QStringLiteral("alice@example.com")});
    }

    void carriesTheTextExactly_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("fileName");
        // The text is 38 characters repeated 8 times, giving 304 characters, far beyond one
        // 78-character line, so it must be wrapped and rejoined exactly.
        const QString longLine = QStringLiteral("Zeile mit Umlauten äöü und mehr Text, ").repeated(8);
        // The subject is 300 ASCII characters long.
        QTest::newRow("long ASCII subject") << QStringLiteral("Statement ").repeated(30) << "x" << kPdfName;
        QTest::newRow("long non-ASCII subject") << QStringLiteral("Übersicht für Jürgen – ").repeated(10)
                                                << "x" << kPdfName;
        // A subject that already looks like an encoded word must come back literally, not decoded.
        QTest::newRow("subject that looks encoded") << "=?UTF-8?B?SGk=?= plain" << "x" << kPdfName;
        // A template's "Subject: Your statement" gives " Your statement": one blank in the header.
        QTest::newRow("subject after a template's blank") << " Your statement" << "x" << kPdfName;
        QTest::newRow("long body lines") << "S" << longLine + "\n" + longLine << kPdfName;
        // Covers trailing blanks and tabs, a line that is only blanks, a literal "=3D", a line
        // starting with "From" and a lone dot, each of which must survive encoding untouched.
        QTest::newRow("blanks at line ends") << "S" << "a  \n\tb\t\n  \n=3D\nFrom me\n.\n" << kPdfName;
        QTest::newRow("empty body") << "S" << "" << kPdfName;
        // The file name has a non-ASCII letter.
        QTest::newRow("non-ASCII file name") << "S" << "x" << QStringLiteral("jürgen@beispielde.pdf");
        // The file name contains a double quote.
        QTest::newRow("file name with a quote") << "S" << "x" << QStringLiteral("o\"brien@examplecom.pdf");
    }
    void carriesTheTextExactly()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, fileName);
        // The copy puts the PDF under the row's file name. For rows using kPdfName the target
        // already exists, so the copy does nothing, and its result is not checked.
        QFile::copy(workingFolder() + u'/' + kPdfName, workingFolder() + u'/' + fileName);
        SmtpTestServer server;
        QVERIFY(server.start({}, serverFolder()));
        QVERIFY(writeSettingsFile(settings(server.address())));
        MemoryStore store;
        QCOMPARE(send(store, QStringLiteral("alice@example.com"), subject, body, fileName), QString());
        const ReceivedMail mail = server.messages(1).value(0);
        // Blanks around the subject are dropped, as on the system mail path.
        QCOMPARE(mail.header(QStringLiteral("Subject")), QStringList{subject.trimmed()});
        // No double blank after "Subject:" shows that the leading blank of " Your statement" was
        // not kept.
        QVERIFY(!mail.raw.contains("Subject:  "));
        QCOMPARE(mail.bodyText(), body);
        QCOMPARE(mail.attachmentName(), fileName);
        QCOMPARE(mail.attachmentData(), m_pdf);
        for (const QByteArray &line : mail.raw.split('\n')) {
            QVERIFY2(line.size() <= 79 && (line.size() < 79 || line.endsWith('\r')), line.constData());
            for (const char c : line)
                QVERIFY(static_cast<unsigned char>(c) < 0x80);
        }
    }

    void dropsBlanksAroundTheAddress()
    {
        SmtpTestServer server;
        QVERIFY(server.start({}, serverFolder()));
        QVERIFY(writeSettingsFile(settings(server.address())));
        MemoryStore store;
        // Blanks around the address are removed before it reaches RCPT TO.
        QCOMPARE(send(store, QStringLiteral("  alice@example.com ")), QString());
        QCOMPARE(server.messages(1).value(0).rcptTos, QStringList{QStringLiteral("alice@example.com")});
    }

    void raisesEveryFailureWithItsCause_data()
    {
        QTest::addColumn<SmtpTestServer::Options>("options");
        QTest::addColumn<QString>("serverSetting"); // "%1" stands for the server's address
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("trustTestAuthority");
        QTest::addColumn<QStringList>("expected"); // parts of the error text

        const QString from = QStringLiteral("reports@quireline.test");
        const SmtpTestServer::Options plain;
        const SmtpTestServer::Options tls{.startTls = true};
        const SmtpTestServer::Options tlsNoAuth{.startTls = true, .offerAuth = false};
        const SmtpTestServer::Options tlsLogin{.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("right")};
        const SmtpTestServer::Options plainLogin{.user = QStringLiteral("mailer"), .password = QStringLiteral("right")};
        const QString alice = QStringLiteral("alice@example.com");

        // closedPort runs while the rows are built, so the port is chosen before the case itself
        // starts.
        QTest::newRow("server down")
            << plain << QStringLiteral("127.0.0.1:%1").arg(closedPort()) << "" << "" << from << alice
            << kPdfName << true << QStringList{"could not be reached"};
        QTest::newRow("no server set") << plain << "" << "" << "" << from << alice << kPdfName << true
                                       << QStringList{"No SMTP server is set"};
        // A server setting with a path after the address must be rejected before any connection is
        // made.
        QTest::newRow("server setting with a path") << plain << "%1/x" << "" << "" << from << alice
                                                    << kPdfName << true << QStringList{"is not a server name"};
        QTest::newRow("refused login") << tlsLogin << "localhost:%1" << "mailer" << "wrong" << from << alice
                                       << kPdfName << true << QStringList{"refused the login", "535"};
        // The server takes a login but has no STARTTLS, and a password is set, so the send is
        // refused rather than sending the password unencrypted.
        QTest::newRow("password without encryption")
            << plainLogin << "%1" << "mailer" << "right" << from << alice << kPdfName << true
            << QStringList{"does not offer encryption (STARTTLS)", "the password is not sent without it"};
        QTest::newRow("no login offered") << tlsNoAuth << "localhost:%1" << "mailer" << "right" << from << alice
                                          << kPdfName << true << QStringList{"offers no login"};
        QTest::newRow("login required, no user") << tlsLogin << "localhost:%1" << "" << "" << from << alice
                                                 << kPdfName << true << QStringList{"takes mail only after a login", "530"};
        QTest::newRow("refused recipient")
            << SmtpTestServer::Options{.refusedRecipients = {QStringLiteral("nobody@example.com")}} << "%1" << ""
            << "" << from << "nobody@example.com" << kPdfName << true
            << QStringList{"refused the recipient \"nobody@example.com\"", "550"};
        // Passing false here removes SSL_CERT_FILE, so the test authority is not trusted for this
        // row.
        QTest::newRow("untrusted certificate") << tls << "localhost:%1" << "" << "" << from << alice
                                               << kPdfName << false << QStringList{"certificate"};
        // "%1" is the numeric address, not localhost, so certificate verification fails even
        // though the authority is trusted.
        QTest::newRow("certificate for another name")
            << tlsLogin << "%1" << "mailer" << "right" << from << alice << kPdfName << true
            << QStringList{"encrypted connection", "failed"};
        QTest::newRow("two addresses") << plain << "%1" << "" << "" << from << "a@x.com,b@y.com" << kPdfName
                                       << true << QStringList{"not one plain e-mail address", "comma"};
        QTest::newRow("two addresses by semicolon")
            << plain << "%1" << "" << "" << from << "a@x.com;b@y.com" << kPdfName << true
            << QStringList{"semicolon"};
        QTest::newRow("address with a line break")
            << plain << "%1" << "" << "" << from << "a@x.com\r\nRCPT TO:<b@y.com>" << kPdfName << true
            << QStringList{"not one plain e-mail address", "control character", "a@x.com\\u{000D}\\u{000A}RCPT"};
        QTest::newRow("blank inside") << plain << "%1" << "" << "" << from << "a@x.com b@y.com" << kPdfName
                                      << true << QStringList{"blank"};
        QTest::newRow("angle brackets") << plain << "%1" << "" << "" << from << "<a@x.com>" << kPdfName
                                        << true << QStringList{"angle bracket"};
        QTest::newRow("quote") << plain << "%1" << "" << "" << from << "\"a b\"@x.com" << kPdfName
                               << true << QStringList{"quote"};
        QTest::newRow("two at signs") << plain << "%1" << "" << "" << from << "a@b@x.com" << kPdfName
                                      << true << QStringList{"exactly one \"@\""};
        QTest::newRow("nothing after the at sign") << plain << "%1" << "" << "" << from << "a@" << kPdfName
                                                   << true << QStringList{"nothing before or after"};
        QTest::newRow("no at sign") << plain << "%1" << "" << "" << from << "print" << kPdfName << true
                                    << QStringList{"exactly one \"@\""};
        // An empty from setting must fail before any connection is made.
        QTest::newRow("empty sender") << plain << "%1" << "" << "" << "" << alice << kPdfName << true
                                      << QStringList{"No sender address"};
        QTest::newRow("sender with two addresses")
            << plain << "%1" << "" << "" << "a@x.com,b@y.com" << alice << kPdfName << true
            << QStringList{"sender"};
        // The named attachment does not exist in the working folder.
        QTest::newRow("attachment missing") << plain << "%1" << "" << "" << from << alice << "missing.pdf"
                                            << true << QStringList{"missing.pdf", "could not be read"};
    }
    void raisesEveryFailureWithItsCause()
    {
        QFETCH(SmtpTestServer::Options, options);
        QFETCH(QString, serverSetting);
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(QString, from);
        QFETCH(QString, address);
        QFETCH(QString, file);
        QFETCH(bool, trustTestAuthority);
        QFETCH(QStringList, expected);

        SmtpTestServer server;
        // Every row passes the certificates, even for plain servers, so one start call covers all
        // options.
        QVERIFY(server.start(options, serverFolder(), m_certs));
        QString setting = serverSetting;
        setting.replace(QStringLiteral("%1"), server.address()).replace(QStringLiteral("%2"),
                                                                          QString::number(server.port()));
        setting.replace(QStringLiteral("localhost:127.0.0.1:"), QStringLiteral("localhost:"));
        QVERIFY(writeSettingsFile(settings(setting, user, pass, from)));
        // Only rows with trustTestAuthority false drop the trusted authority. It is put back right
        // after sending, before any check can return early.
        const QByteArray trusted = qgetenv("SSL_CERT_FILE");
        if (!trustTestAuthority)
            qunsetenv("SSL_CERT_FILE");
        MemoryStore store;
        const QString error = send(store, address, QStringLiteral("Subject"), QStringLiteral("Body"), file);
        qputenv("SSL_CERT_FILE", trusted);
        // The error text is logged so each row's wording shows in the test output.
        qInfo("%s", qPrintable(error));
        QVERIFY(!error.isEmpty());
        for (const QString &part : expected)
            QVERIFY2(error.contains(part), qPrintable(error));
        // Every login row uses the password "right", so its absence shows that no error text
        // repeats the password.
        QVERIFY(!error.contains(QStringLiteral("right"))); // never the password
        // Every failure row ends with nothing delivered to the server.
        QCOMPARE(server.messages().size(), 0);
    }

    void failsWhenTheStoreCannotGiveThePassword()
    {
        SmtpTestServer server;
        // The server needs a login, and the settings name a user but no password, so the store
        // must be asked.
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("right")}, serverFolder(), m_certs));
        QVERIFY(writeSettingsFile(settings(server.localhostAddress(), QStringLiteral("mailer"))));
        UnreachableStore store;
        const QString error = send(store, QStringLiteral("alice@example.com"));
        // An unreachable store stops the send before any message is handed to the server.
        QVERIFY2(error.contains(QStringLiteral("credential store cannot be reached")), qPrintable(error));
        QCOMPARE(server.messages().size(), 0);
    }

    void givesUpOnAStalledServer()
    {
        SmtpTestServer server;
        QVERIFY(server.start({.stall = true}, serverFolder()));
        QVERIFY(writeSettingsFile(settings(server.address())));
        MemoryStore store;
        // The stalling server never answers, and all three limits are short so the case ends
        // within seconds.
        SmtpTimeouts timeouts;
        timeouts.reply = std::chrono::seconds(2);
        timeouts.stalled = std::chrono::seconds(2);
        timeouts.total = std::chrono::seconds(4);
        QElapsedTimer clock;
        clock.start();
        const QString error = send(store, QStringLiteral("alice@example.com"), QStringLiteral("S"),
                                   QStringLiteral("B"), kPdfName, timeouts);
        // The elapsed time is only logged. The check below concerns the error wording alone.
        qInfo("gave up after %lld ms: %s", clock.elapsed(), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("did not answer in time")), qPrintable(error));
    }

    // A server that answers one byte a second is never silent for long: each reply is given
    // its time as a whole. The drip would take far longer than the stall and total limits
    // allow a reply here, so only the reply's own limit can end it.
    void givesUpOnAReplyThatDrips_data()
    {
        // mode chooses which reply the HostileSmtpServer drips. handedOver says whether the
        // message data had already been sent when the drip began.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("EHLO answer drips") << "drip-ehlo" << false;
        QTest::newRow("answer to the data drips") << "drip-data" << true;
    }
    void givesUpOnAReplyThatDrips()
    {
        QFETCH(QString, mode);
        QFETCH(bool, handedOver);
        HostileSmtpServer server;
        QVERIFY(server.start(mode, m_certs));
        SmtpTimeouts timeouts;
        timeouts.reply = std::chrono::seconds(2);
        timeouts.stalled = std::chrono::seconds(120);
        timeouts.total = std::chrono::seconds(600);
        // SmtpSession is driven directly with an SmtpRequest, so no settings file or MailDelivery
        // is involved.
        SmtpSession session(timeouts);
        SmtpRequest request;
        request.server = QStringLiteral("127.0.0.1:%1").arg(server.port());
        request.envelopeFrom = QStringLiteral("reports@quireline.test");
        request.recipient = QStringLiteral("alice@example.com");
        request.message = QByteArrayLiteral("Subject: drip\r\n\r\nHello.\r\n");
        const SmtpResult result = session.send(request);
        QVERIFY(!result.ok());
        QCOMPARE(result.handedOver, handedOver);
        // A drip after the data was handed over is reported as NoAnswer, and a drip during EHLO as
        // Lost.
        QCOMPARE(result.failure, handedOver ? SmtpFailure::NoAnswer : SmtpFailure::Lost);
        QVERIFY2(result.error.contains(QStringLiteral("no complete reply within 2 seconds")), qPrintable(result.error));

        // Only the EHLO drip is repeated through checkSmtpServer, with no login and the same
        // limits. It must hit the same 2-second reply limit.
        if (!handedOver) {
            SmtpCheckRequest noLogin;
            noLogin.server = request.server;
            const SmtpCheckResult check = checkSmtpServer(noLogin, timeouts);
            QVERIFY(!check.ok);
            QVERIFY2(check.failure.contains(QStringLiteral("no complete reply within 2 seconds")),
                     qPrintable(check.failure));
        }
    }
};

// This uses a QCoreApplication with no GUI. The moc include that follows is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(MailSmtpTest)
#include "mail_smtp_test.moc"
