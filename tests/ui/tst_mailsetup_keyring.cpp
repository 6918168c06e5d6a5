// The mail setup dialog over the real credential store: gnome-keyring's Secret Service on a
// private session bus started by this test. The password goes to the store, not the file, and
// the dialog shows it from there.

#include "UiFixture.h"

#include "MailTestSupport.h"
#include "smtpfrm.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace quire;
using namespace quire::test;

class MailSetupKeyringTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_runtime;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;

    bool startBus();
    bool startKeyring();
    static void stop(std::unique_ptr<QProcess> &process);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void passwordKeptInStoreAndShownFromIt();
};

bool MailSetupKeyringTest::startBus()
{
    // A bus of our own without service activation, so nothing starts behind our back.
    const QString config = m_runtime.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                              "</busconfig>\n")
                   .arg(m_runtime.filePath(QStringLiteral("bus")))
                   .toUtf8());
    file.close();
    m_bus = std::make_unique<QProcess>();
    m_bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus->waitForStarted(5000) || !m_bus->waitForReadyRead(10000))
        return false;
    const QByteArray address = m_bus->readLine().trimmed();
    if (address.isEmpty())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

bool MailSetupKeyringTest::startKeyring()
{
    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProcessChannelMode(QProcess::MergedChannels);
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keyring->waitForStarted(5000))
        return false;
    m_keyring->write("keyring test password");
    m_keyring->closeWriteChannel();
    KeychainCredentialStore store(std::chrono::seconds(2));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (store.read(QStringLiteral("probe")).status != CredentialStore::Status::Unreachable)
            return true;
        QThread::msleep(200);
    }
    return false;
}

void MailSetupKeyringTest::stop(std::unique_ptr<QProcess> &process)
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

void MailSetupKeyringTest::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // The keyring keeps its files under HOME: a private one for the whole test.
    qputenv("HOME", QFile::encodeName(m_runtime.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("DISPLAY");
    QVERIFY(startBus());
    QVERIFY(startKeyring());
}

void MailSetupKeyringTest::cleanupTestCase()
{
    stop(m_keyring);
    stop(m_bus);
}

void MailSetupKeyringTest::passwordKeptInStoreAndShownFromIt()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.clickToolbar("MailSetup"));
    QPointer<ui::smtpfrm> dialog = w->mailSetupDialog();
    QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_smtp"), Qt::LeftButton);
    QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailserver"), QStringLiteral("smtp.example.net"));
    QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailuser"), QStringLiteral("clerk"));
    QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailpassword"), QStringLiteral("in the store"));
    QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailfrom"), QStringLiteral("clerk@example.net"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Mail settings are configured! Please restart Quireline for "
                                           "these new settings to be effective"));
    QTRY_VERIFY(!dialog);
    const QByteArray file = readSettingsFile();
    QVERIFY2(file.contains("user=clerk"), file.constData());
    QVERIFY(!file.contains("in the store"));

    QVERIFY(f.clickToolbar("MailSetup"));
    auto *password = w->mailSetupDialog()->findChild<QLineEdit *>("txtmailpassword");
    QCOMPARE(password->text(), QStringLiteral("in the store"));
    QCOMPARE(password->displayText(), QString(12, u'*'));
}

QTEST_MAIN(MailSetupKeyringTest)
#include "tst_mailsetup_keyring.moc"
