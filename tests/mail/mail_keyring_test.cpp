// The SMTP password in the real credential store: gnome-keyring's Secret Service on a private
// session bus started by the test, reached through QtKeychain; then the same store gone.

#include "CredentialStore.h"
#include "Delivery.h"
#include "MailDelivery.h"
#include "MailSettings.h"
#include "MailTestSupport.h"
#include "SmtpSettings.h"
#include "WorkingFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace quire;
using namespace quire::test;

namespace {

class RecordingView : public MailSetupView
{
public:
    QList<MailOption> selected;
    QMap<MailBox, QString> boxes;
    void selectOption(MailOption option) override { selected.append(option); }
    void setBoxText(MailBox box, const QString &text) override { boxes[box] = text; }
};

void stopProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

} // namespace

class MailKeyringTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_certs;
    QString m_pdfName = QStringLiteral("erin@examplecom.pdf");

    bool startBus()
    {
        // A bus of our own without service activation, so nothing starts behind our back.
        const QString config = m_home.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral(
                       "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                       "</busconfig>\n")
                       .arg(m_home.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        m_bus = std::make_unique<QProcess>();
        m_bus->start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        if (!m_bus->waitForStarted(5000) || !m_bus->waitForReadyRead(10000))
            return false;
        const QByteArray address = m_bus->readLine().trimmed();
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }

    bool startKeyring()
    {
        m_keyring = std::make_unique<QProcess>();
        m_keyring->setProcessChannelMode(QProcess::MergedChannels);
        m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                         {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                          QStringLiteral("--components=secrets")});
        if (!m_keyring->waitForStarted(5000))
            return false;
        m_keyring->write("keyring test password");
        m_keyring->closeWriteChannel();
        // Ready once the store answers at all.
        KeychainCredentialStore store(std::chrono::seconds(2));
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (store.read(QStringLiteral("probe")).status != CredentialStore::Status::Unreachable)
                return true;
            QThread::msleep(200);
        }
        qWarning("gnome-keyring: %s", m_keyring->readAll().constData());
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("DISPLAY");
        QVERIFY(QDir().mkpath(workingFolder()));
        QFile source(QStringLiteral(QUIRELINE_TEST_DATA "/invoices-groff.pdf"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(source.copy(workingFolder() + u'/' + m_pdfName));
        m_certs = m_home.filePath(QStringLiteral("certs"));
        QVERIFY(makeTestCertificates(m_certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs + QStringLiteral("/ca.pem")));
        QVERIFY(startBus());
        QVERIFY(startKeyring());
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
        MailDelivery delivery(window);
        QString address = QStringLiteral("erin@example.com"), name = address,
                subject = QStringLiteral("S"), body = QStringLiteral("B"), file = m_pdfName;
        delivery.SendSMTPMail(address, name, subject, body, file);
        const QList<ReceivedMail> mails = server.messages(1);
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails.first().login, QStringLiteral("mailer"));
        QVERIFY(mails.first().tls);
    }

    // Last: the store goes away.
    void keepsThePasswordInTheFileWhenTheStoreIsGone()
    {
        stopProcess(m_keyring);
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
        MailDelivery delivery(window);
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
        stopProcess(m_keyring);
        stopProcess(m_bus);
    }
};

QTEST_GUILESS_MAIN(MailKeyringTest)
#include "mail_keyring_test.moc"
