// quireline-burst --sign-in and --check-mail run as a program against the tests' own
// authorization server and aiosmtpd on loopback, without a credential store: what they print,
// their exit status, and where the sign-in is kept.

#include "MailTestSupport.h"
#include "OAuthTestSupport.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

// Holds what runCli saw. Exit code -1 and empty output mean the program did not finish in time or
// did not exit normally, and no test here expects -1.
struct CliResult
{
    int exitCode = -1;
    QString out;
};

// Starts from this process's environment at call time, which initTestCase has already given the
// temporary HOME and the test certificates. The program therefore sees the same home and settings
// file as the test, and it trusts the test servers' TLS certificates.
QProcessEnvironment cliEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // no credential store
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

// The macro and the literal are joined at compile time into the path of the built program. The
// tests run that binary as a separate process rather than calling its code.
const QString kProgram = QStringLiteral(QUIRELINE_BINARY_DIR "/src/cli/quireline-burst");

// Merges stdout and stderr into one stream, so checks on out see errors, warnings and the SMTP
// transcript together. The output is read only after the process has ended, so it is whole.
CliResult runCli(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(cliEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kProgram, arguments);
    CliResult result;
    // A program that runs past 60 s or crashes gives back the default result, not partial output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAll());
    return result;
}

QByteArray smtpSection(const QString &server, const QString &user, const QString &extra = QString())
{
    return QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=%1\nuser=%2\nfrom=reports@quireline.test\n%3")
        .arg(server, user, extra)
        .toUtf8();
}

} // namespace

// Each case writes a fresh settings file, starts its own loopback servers and runs the program as
// a child process.
class MailOAuthCliTest : public QObject
{
    Q_OBJECT

private:
    // Becomes HOME for this process and for every child it starts. It is removed with its contents
    // when the test object is destroyed.
    QTemporaryDir m_home;
    // Made once for all cases and shared by every SMTP server these tests start.
    QString m_certs;
    int m_folders = 0;

    // Pre-increments, so the first call gives run1, then run2 and so on. Each server therefore
    // gets a directory not used before in this run, data rows included.
    QString folder() { return m_home.filePath(QStringLiteral("run%1").arg(++m_folders)); }

private slots:
    // HOME is set first, so the working folder, the certificates and every later child process all
    // land in the temporary home.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(QDir().mkpath(workingFolder()));
        m_certs = m_home.filePath(QStringLiteral("certs"));
        QVERIFY(makeTestCertificates(m_certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
    }

    // The provider is scripted with authorization_pending. The two /token requests expected at the
    // end fit one pending answer followed by the grant.
    void signInByDeviceGrantKeepsTheTokenForTheOwnerOnly()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--device-script"), QStringLiteral("authorization_pending")}));
        QVERIFY(writeSettingsFile(smtpSection(QStringLiteral("127.0.0.1:1"), QStringLiteral("clerk@quireline.test"),
                                              QStringLiteral("auth=oauth2\n") + provider.customSection())));
        const CliResult result = runCli({QStringLiteral("--sign-in")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("open %1 in a browser on any device and enter the code WDJB-MJHT")
                                         .arg(provider.url(QStringLiteral("/device-login")))),
                 qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("Signed in as clerk@quireline.test.")), qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("kept in the settings file, readable by its owner only")),
                 qPrintable(result.out));
        QVERIFY(!result.out.contains(QStringLiteral("Warning")));
        const QByteArray file = readSettingsFile();
        // The refresh token is found in the file by pattern. It and the current access token must
        // then be absent from what the program printed.
        const QRegularExpressionMatch kept = QRegularExpression(QStringLiteral("RefreshToken=(rt-\\S+)")).match(QString::fromUtf8(file));
        QVERIFY2(kept.hasMatch(), file.constData());
        QVERIFY(!result.out.contains(kept.captured(1)));
        QVERIFY(!result.out.contains(provider.currentAccessToken()));
        // Masks only the group and other read bits. Both must be clear, which matches the printed
        // claim that only the owner can read the file.
        QCOMPARE(QFile::permissions(settingsFilePath()) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        QCOMPARE(provider.requests(QStringLiteral("/token")).size(), 2);
    }

    // The provider reports a different email from the SMTP user. Sign-in still succeeds, but it
    // must print a warning naming both accounts.
    void signInByBrowserForGoogleWarnsOfAnotherAccount()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--email"), QStringLiteral("someone.else@quireline.test")}));
        QVERIFY(writeSettingsFile(smtpSection(QString(), QStringLiteral("clerk@quireline.test"),
                                              QStringLiteral("auth=oauth2\n[OAuth2]\nProvider=google\nClientId=quireline-test\n"
                                                             "AuthorizationUrl=%1\nTokenUrl=%2\n")
                                                  .arg(provider.url(QStringLiteral("/authorize")),
                                                       provider.url(QStringLiteral("/token"))))));
        QProcess process;
        process.setProcessEnvironment(cliEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(kProgram, {QStringLiteral("--sign-in")});
        QVERIFY(process.waitForStarted());
        QString out;
        QUrl address;
        for (int tries = 0; tries < 100 && address.isEmpty(); ++tries) {
            process.waitForReadyRead(200);
            out += QString::fromUtf8(process.readAll());
            const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("^(http://\\S+)$"),
                                                                    QRegularExpression::MultilineOption).match(out);
            if (line.hasMatch())
                address = QUrl(line.captured(1));
        }
        QVERIFY2(!address.isEmpty(), qPrintable(out));
        QVERIFY2(address.query().contains(QStringLiteral("access_type=offline")), qPrintable(address.toString()));
        // The @ of the hint is percent-encoded as %40, and the query is compared as raw text.
        QVERIFY2(address.query().contains(QStringLiteral("login_hint=clerk%40quireline.test")), qPrintable(address.toString()));
        const BrowserVisit visit = visitInBrowser(address);
        QCOMPARE(visit.status, 200);
        // After the browser visit, the program must finish on its own within 20 s.
        QVERIFY(process.waitForFinished(20000));
        out += QString::fromUtf8(process.readAll());
        QVERIFY2(process.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("Signed in as someone.else@quireline.test.")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("Warning: the account signed in (someone.else@quireline.test) is not the SMTP user (clerk@quireline.test)")),
                 qPrintable(out));
        // The account mismatch only warns; the token is still kept.
        QVERIFY(readSettingsFile().contains("RefreshToken=rt-"));
    }

    // A "custom" section inserts the provider's own OAuth2 section, and "none" writes no provider
    // at all. Exit 1 means the provider refused or let the code expire. Exit 2 means the settings
    // cannot start a sign-in.
    void signInExitStatus_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("declined") << "custom" << "clerk@quireline.test"
                                  << QStringList{QStringLiteral("--device-script"), QStringLiteral("access_denied")} << 1
                                  << "Sign-in failed: The sign-in was declined: The user declined the sign-in. (access_denied).";
        QTest::newRow("expired") << "custom" << "clerk@quireline.test"
                                 << QStringList{QStringLiteral("--device-script"), QStringLiteral("expired_token")} << 1
                                 << "Sign-in failed: The code WDJB-MJHT expired";
        QTest::newRow("no user") << "custom" << "" << QStringList() << 2 << "Cannot sign in: no user is set";
        QTest::newRow("no provider") << "none" << "clerk@quireline.test" << QStringList() << 2
                                     << "Cannot sign in: No OAuth2 provider is set";
    }

    void signInExitStatus()
    {
        QFETCH(QString, section);
        QFETCH(QString, user);
        QFETCH(QStringList, serverArguments);
        QFETCH(int, exit);
        QFETCH(QString, expected);
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), serverArguments));
        QVERIFY(writeSettingsFile(smtpSection(QStringLiteral("127.0.0.1:1"), user,
                                              section == u"custom" ? provider.customSection() : QString())));
        const CliResult result = runCli({QStringLiteral("--sign-in")});
        QCOMPARE(result.exitCode, exit);
        QVERIFY2(result.out.contains(expected), qPrintable(result.out));
        // No row, failing in any of these ways, may leave a RefreshToken in the file.
        QVERIFY(!readSettingsFile().contains("RefreshToken"));
    }

    // What the provider sends is printed escaped: no escape sequence reaches the terminal.
    void signInPrintsTheProvidersTextsEscaped()
    {
        OAuthTestServer provider;
        QVERIFY(provider.start(folder(), {QStringLiteral("--hostile-texts"), QStringLiteral("--device-script"),
                                          QStringLiteral("access_denied")}));
        QVERIFY(writeSettingsFile(smtpSection(QStringLiteral("127.0.0.1:1"), QStringLiteral("clerk@quireline.test"),
                                              provider.customSection())));
        const CliResult result = runCli({QStringLiteral("--sign-in")});
        QCOMPARE(result.exitCode, 1);
        // The backslashes are doubled in the literal, so the search is for the printed text form
        // of the escape and bell characters, not the raw control characters.
        QVERIFY2(result.out.contains(QStringLiteral("enter the code WDJB-MJHT\\u{001B}]0;owned\\u{0007}")),
                 qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("/device-login\\u{001B}]0;owned")), qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("\\u{001B}[2J")), qPrintable(result.out));
        // Every character must be a newline or printable. Tab, carriage return, any other control
        // character below 0x20, and DEL all fail.
        for (const QChar c : result.out)
            QVERIFY2(c == u'\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7f), qPrintable(result.out));
    }

    void checkMail_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("expected");
        // Exit 0 for an accepted login, and 1 both for a refused login and for a server that
        // cannot be reached.
        QTest::newRow("works") << "pw-right-7" << true << 0 << "Result: the server accepted the login of \"mailer\"";
        QTest::newRow("wrong password") << "pw-wrong-7" << true << 1
                                        << "Result: failed: The login of user \"mailer\" was refused";
        QTest::newRow("nothing listening") << "pw-right-7" << false << 1 << "was refused (nothing listens there";
    }

    void checkMail()
    {
        QFETCH(QString, password);
        QFETCH(bool, listening);
        QFETCH(int, exit);
        QFETCH(QString, expected);
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("pw-right-7")},
                             folder(), m_certs));
        const QString address = server.localhostAddress();
        // The address is read before stopping the server, so the settings point at a loopback port
        // where nothing listens any more.
        if (!listening)
            server.stop();
        QVERIFY(writeSettingsFile(smtpSection(address, QStringLiteral("mailer"), QStringLiteral("pass=%1\n").arg(password))));
        const CliResult result = runCli({QStringLiteral("--check-mail")});
        QCOMPARE(result.exitCode, exit);
        QVERIFY2(result.out.contains(expected), qPrintable(result.out));
        // S: and C: prefix the server's and the client's transcript lines. The transcript is
        // checked only when a server answered.
        if (listening)
            QVERIFY2(result.out.contains(QStringLiteral("S: 220")) && result.out.contains(QStringLiteral("C: STARTTLS")),
                     qPrintable(result.out));
        // The password is in the settings file the program read, but it must never appear in what
        // it prints, transcript included.
        QVERIFY(!result.out.contains(password));
    }

    // A server that quotes the login back: its reply is shown without it, on every line.
    void checkMailTranscriptShowsNothingOfTheLogin_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("refusal repeats the AUTH PLAIN line") << "echo-plain";
        QTest::newRow("refusal repeats the AUTH LOGIN lines") << "echo-login";
        QTest::newRow("refusal spells out the password") << "echo-decoded";
    }
    void checkMailTranscriptShowsNothingOfTheLogin()
    {
        QFETCH(QString, mode);
        // The mode chooses how the server's refusal quotes back the login it received.
        HostileSmtpServer server;
        QVERIFY(server.start(mode, m_certs));
        // The password has a non-ASCII letter, so its encoded forms differ from plain ASCII text.
        const QString password = QStringLiteral("S3cret-p\u00e4ss");
        QVERIFY(writeSettingsFile(smtpSection(QStringLiteral("localhost:%1").arg(server.port()),
                                              QStringLiteral("mailer"),
                                              QStringLiteral("pass=%1\n").arg(password))));
        const CliResult result = runCli({QStringLiteral("--check-mail")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.out.contains(QStringLiteral("S: (not shown: it quotes the login)")), qPrintable(result.out));
        QVERIFY2(result.out.contains(QStringLiteral("Result: failed: The login of user \"mailer\" was refused")),
                 qPrintable(result.out));
        // Compares bytes, checking each form that loginForms gives for this user and password.
        for (const QByteArray &form : loginForms(QStringLiteral("mailer"), password))
            QVERIFY2(!result.out.toUtf8().contains(form), qPrintable(result.out));
    }

    // Both runs must stop before any connection, with exit 2: first for an empty MailServer, then
    // for a report argument given with --check-mail.
    void checkMailCannotStart()
    {
        QVERIFY(writeSettingsFile(smtpSection(QString(), QStringLiteral("mailer"))));
        CliResult result = runCli({QStringLiteral("--check-mail")});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.out.contains(QStringLiteral("No SMTP server is set")), qPrintable(result.out));
        result = runCli({QStringLiteral("--check-mail"), QStringLiteral("report.pdf")});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.out.contains(QStringLiteral("take no report")), qPrintable(result.out));
    }
};

QTEST_GUILESS_MAIN(MailOAuthCliTest)
#include "mail_oauth_cli_test.moc"
