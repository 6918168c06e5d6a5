// The mail setup dialog over the real credential store: gnome-keyring's Secret Service on a
// private session bus started by this test. The password goes to the store, not the file, and
// the dialog shows it from there; OK asks the store only when there is a secret to keep or
// change (dbus-monitor on the bus sees every request).

#include "UiFixture.h"

#include "CredentialStore.h"
#include "MailTestSupport.h"
#include "SmtpSettings.h"
#include "smtpfrm.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

class MailSetupKeyringTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_runtime;
    std::unique_ptr<PrivateSecretService> m_secrets;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void passwordKeptInStoreAndShownFromIt();
    void okAsksTheStoreOnlyForASecretToKeep_data();
    void okAsksTheStoreOnlyForASecretToKeep();
};

namespace {

// Watches the session bus with dbus-monitor and counts the requests sent to the Secret
// Service (every one of its objects lives under /org/freedesktop/secrets).
class SecretRequests
{
public:
    bool start()
    {
        m_monitor.setProgram(QStringLiteral("dbus-monitor"));
        m_monitor.setArguments({QStringLiteral("--address"), QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"))});
        m_monitor.start();
        // Watching once it has told of its own name.
        return m_monitor.waitForStarted(5000) && m_monitor.waitForReadyRead(5000);
    }
    int stop()
    {
        QTest::qWait(300); // requests already sent reach the monitor
        m_monitor.terminate();
        m_monitor.waitForFinished(5000);
        int requests = 0;
        for (const QByteArray &line : m_monitor.readAll().split('\n'))
            if (line.startsWith("method call") && line.contains("path=/org/freedesktop/secrets"))
                ++requests;
        return requests;
    }

private:
    QProcess m_monitor;
};

} // namespace

void MailSetupKeyringTest::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // The keyring keeps its files under HOME: a private one for the whole test.
    qputenv("HOME", QFile::encodeName(m_runtime.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("DISPLAY");
    m_secrets = std::make_unique<PrivateSecretService>(m_runtime.path());
    QVERIFY(m_secrets->start());
}

void MailSetupKeyringTest::cleanupTestCase()
{
    m_secrets.reset();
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

void MailSetupKeyringTest::okAsksTheStoreOnlyForASecretToKeep_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("stored");   // the password in the store before, if any
    QTest::addColumn<QString>("typed");    // the password box at OK; "=" as loaded
    QTest::addColumn<bool>("asks");
    QTest::newRow("OAuth2, nothing to keep") << "oauth2" << QString() << "=" << false;
    QTest::newRow("password unchanged") << "password" << "kept one" << "=" << false;
    QTest::newRow("password typed") << "password" << QString() << "typed one" << true;
    QTest::newRow("password changed") << "password" << "kept one" << "new one" << true;
    QTest::newRow("password emptied") << "password" << "kept one" << "" << true;
}

void MailSetupKeyringTest::okAsksTheStoreOnlyForASecretToKeep()
{
    QFETCH(QString, auth);
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, asks);
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(writeSettingsFile(QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=smtp.example.net\n"
                                             "user=clerk@example.net\nfrom=clerk@example.net\nauth=%1\n"
                                             "[OAuth2]\nProvider=microsoft\nClientId=client-1\n")
                                  .arg(auth)
                                  .toUtf8()));
    KeychainCredentialStore store;
    const QString key = credentialKey(QStringLiteral("smtp.example.net"), QStringLiteral("clerk@example.net"));
    if (stored.isEmpty())
        store.remove(key);
    else
        QCOMPARE(store.write(key, stored), CredentialStore::Status::Ok);

    QVERIFY(f.clickToolbar("MailSetup"));
    QPointer<ui::smtpfrm> dialog = w->mailSetupDialog();
    auto *password = dialog->findChild<QLineEdit *>("txtmailpassword");
    QCOMPARE(password->text(), stored);
    SecretRequests requests;
    QVERIFY(requests.start());
    if (typed != u"=")
        password->setText(typed);
    QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
    const int seen = requests.stop();
    QCOMPARE(seen > 0, asks);
    QTRY_VERIFY(!dialog);
    ui::Dialogs::takeShownMessages();

    // What the store holds afterwards is what the box held at OK.
    const QString kept = typed == u"=" ? stored : typed;
    const auto after = store.read(key);
    QCOMPARE(after.status, kept.isEmpty() ? CredentialStore::Status::NotFound : CredentialStore::Status::Ok);
    QCOMPARE(after.secret, kept);
    if (!kept.isEmpty())
        QVERIFY(!readSettingsFile().contains(kept.toUtf8()));
}

QTEST_MAIN(MailSetupKeyringTest)
#include "tst_mailsetup_keyring.moc"
