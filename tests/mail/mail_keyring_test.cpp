// The SMTP password in the real credential store: gnome-keyring's Secret Service on a private
// session bus started by the test, reached through QtKeychain; then the same store gone.

#include "CredentialStore.h"
#include "Delivery.h"
#include "MailDelivery.h"
#include "MailSettings.h"
#include "MailTestSupport.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

// Set for the run of one case in a process of its own.
const char *const kCaseAlone = "QUIRELINE_TEST_CASE_ALONE";

} // namespace

class MailKeyringTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<PrivateSecretService> m_secrets;
    QString m_certs;
    QString m_pdfName = QStringLiteral("erin@examplecom.pdf");

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("DISPLAY");
        QVERIFY(QDir().mkpath(workingFolder()));
        QVERIFY(!copyTestPdfToWorkingFolder(QStringLiteral("invoices-groff.pdf"), m_pdfName).isEmpty());
        m_certs = m_home.filePath(QStringLiteral("certs"));
        QVERIFY(makeTestCertificates(m_certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
        m_secrets = std::make_unique<PrivateSecretService>(m_home.path());
        QVERIFY(m_secrets->start());
    }

    void keepsReadsAndRemovesASecret()
    {
        KeychainCredentialStore store;
        const QString key = QStringLiteral("smtp:test@example.com");
        QCOMPARE(store.read(key).status, CredentialStore::Status::NotFound);
        QCOMPARE(store.write(key, QStringLiteral("wörd with = and \"quotes\"")), CredentialStore::Status::Ok);
        const auto read = store.read(key);
        QCOMPARE(read.status, CredentialStore::Status::Ok);
        QCOMPARE(read.secret, QStringLiteral("wörd with = and \"quotes\""));
        QCOMPARE(store.remove(key), CredentialStore::Status::Ok);
        QCOMPARE(store.read(key).status, CredentialStore::Status::NotFound);
    }

    void savesLoadsAndSendsWithThePasswordInTheStore()
    {
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"),
                              .password = QStringLiteral("kept in the keyring")},
                             m_home.filePath(QStringLiteral("server1")), m_certs));
        // The dialog's OK, through the system's store.
        QString host = server.localhostAddress(), user = QStringLiteral("mailer"),
                password = QStringLiteral("kept in the keyring"), from = QStringLiteral("desk@quireline.test"),
                code = QStringLiteral("SMTP");
        IniWriteNotes notes;
        QVERIFY(writeIni(host, user, password, from, code, &notes));
        QVERIFY(!notes.passwordKeptInFile);
        QVERIFY(readSettingsFile().contains("\npass=\n"));
        QVERIFY(!readSettingsFile().contains("keyring"));

        RecordingView view;
        LoadIniSettings(view);
        QCOMPARE(view.boxes.value(MailBox::txtmailpassword), QStringLiteral("kept in the keyring"));

        RecordingWindow window;
        ShownDelivery delivery(window);
        QString address = QStringLiteral("erin@example.com"), name = address,
                subject = QStringLiteral("S"), body = QStringLiteral("B"), file = m_pdfName;
        delivery.SendSMTPMail(address, name, subject, body, file);
        const QList<ReceivedMail> mails = server.messages(1);
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails.first().login, QStringLiteral("mailer"));
        QVERIFY(mails.first().tls);
    }

    // The store goes away for good, and this process's keyring client cannot meet another one
    // (it keeps its session with the store it first met): the case runs in a process of its own,
    // this program run for this case alone, with a home, a bus and a store of its own, so the
    // store stays for the other cases whatever their order.
    void keepsThePasswordInTheFileWhenTheStoreIsGone()
    {
        if (qEnvironmentVariableIsEmpty(kCaseAlone)) {
            QProcess alone;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kCaseAlone), QStringLiteral("1"));
            alone.setProcessEnvironment(env);
            alone.setProcessChannelMode(QProcess::MergedChannels);
            alone.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
            QVERIFY(alone.waitForFinished(120000));
            const QByteArray output = alone.readAll();
            QVERIFY2(alone.exitStatus() == QProcess::NormalExit && alone.exitCode() == 0, output.constData());
            QVERIFY2(output.contains("PASS   : MailKeyringTest::keepsThePasswordInTheFileWhenTheStoreIsGone()"),
                     output.constData());
            return;
        }
        m_secrets->stopStore();
        QString host = QStringLiteral("localhost:2525"), user = QStringLiteral("other"),
                password = QStringLiteral("no store today"), from = QStringLiteral("desk@quireline.test"),
                code = QStringLiteral("SMTP");
        IniWriteNotes notes;
        QVERIFY(writeIni(host, user, password, from, code, &notes));
        QVERIFY(notes.passwordKeptInFile);
        QVERIFY(readSettingsFile().contains("\npass=no store today\n"));
        QCOMPARE(QFileInfo(settingsFilePath()).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                 | QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::Permissions());

        // With pass emptied by hand, sending has no password to use and says why.
        QVERIFY(writeSettingsFile("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=localhost:2525\nuser=other\n"
                                  "pass=\nfrom=desk@quireline.test\n"));
        RecordingWindow window;
        ShownDelivery delivery(window);
        QString address = QStringLiteral("erin@example.com"), name = address,
                subject = QStringLiteral("S"), body = QStringLiteral("B"), file = m_pdfName;
        try {
            delivery.SendSMTPMail(address, name, subject, body, file);
            QFAIL("the send went through without a password");
        } catch (const DeliveryError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("credential store cannot be reached")),
                     error.what());
        }
    }

    void cleanupTestCase()
    {
        m_secrets.reset();
    }
};

QTEST_GUILESS_MAIN(MailKeyringTest)
#include "mail_keyring_test.moc"
