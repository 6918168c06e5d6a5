// The mail setup dialog over the real credential store: gnome-keyring's Secret Service on a
// private session bus started by this test. The password goes to the store, not the file, and
// the dialog shows it from there.

#include "UiFixture.h"

#include "MailTestSupport.h"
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
};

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

QTEST_MAIN(MailSetupKeyringTest)
#include "tst_mailsetup_keyring.moc"
