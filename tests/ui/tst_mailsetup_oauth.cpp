// The mail setup dialog's OAuth2 sign-in and its connection test, against the tests' own
// authorization server and aiosmtpd on loopback. The system browser is played by a URL
// handler that follows the address with an HTTP client; there is no credential store.

#include "UiFixture.h"

#include "MailTestSupport.h"
#include "OAuthTestSupport.h"
#include "smtpfrm.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace quire;
using namespace quire::test;

// Stands in for the system browser: takes the address the dialog opens.
class BrowserStandIn : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class MailSetupOAuthTest : public QObject
{
    Q_OBJECT
private:
    BrowserStandIn m_browser;

    static QByteArray settings(const OAuthTestServer &provider, const QString &user)
    {
        return (QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=localhost:1\nuser=%1\n"
                               "from=reports@quireline.test\nauth=oauth2\n").arg(user)
                + provider.customSection())
            .toUtf8();
    }

    // Clicks "Sign In" and plays the browser; the sign-in label once the dialog has the answer.
    QString signIn(ui::smtpfrm *dialog)
    {
        m_browser.opened.clear();
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_signin"), Qt::LeftButton);
        if (m_browser.opened.size() != 1)
            return QStringLiteral("no browser opened: ") + dialog->findChild<QLabel *>("lblsignin")->text();
        visitInBrowser(m_browser.opened.first());
        auto *label = dialog->findChild<QLabel *>("lblsignin");
        for (int waited = 0; waited < 10000 && label->text().startsWith(QStringLiteral("Waiting")); waited += 50)
            QTest::qWait(50);
        return label->text();
    }

private slots:
    void initTestCase()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    void signInKeptOnlyWithOk()
    {
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider")));
        QVERIFY(writeSettingsFile(settings(provider, QStringLiteral("clerk@quireline.test"))));

        QVERIFY(f.clickToolbar("MailSetup"));
        QPointer<ui::smtpfrm> dialog = w->mailSetupDialog();
        QVERIFY(dialog->findChild<QRadioButton *>("rb_oauth2")->isChecked());
        QVERIFY(dialog->findChild<QGroupBox *>("FrameOAuth")->isVisible());
        QVERIFY(!dialog->findChild<QLineEdit *>("txtmailpassword")->isEnabled());
        QCOMPARE(dialog->findChild<QLineEdit *>("txttokenurl")->text(), provider.url(QStringLiteral("/token")));
        QCOMPARE(dialog->findChild<QLabel *>("lblsignin")->text(), QStringLiteral("Not signed in"));

        QString shown = signIn(dialog);
        QVERIFY2(shown.startsWith(QStringLiteral("Signed in as clerk@quireline.test.")), qPrintable(shown));
        QVERIFY(!shown.contains(QStringLiteral("Warning")));
        // The address asked for the code flow with PKCE and came back to 127.0.0.1.
        QVERIFY(m_browser.opened.first().query().contains(QStringLiteral("code_challenge_method=S256")));

        // Cancel: the sign-in is not kept.
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_cancel"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        QVERIFY(!readSettingsFile().contains("RefreshToken"));

        // OK: kept, in the file since there is no store, for its owner only.
        QVERIFY(f.clickToolbar("MailSetup"));
        dialog = w->mailSetupDialog();
        shown = signIn(dialog);
        QVERIFY2(shown.startsWith(QStringLiteral("Signed in")), qPrintable(shown));
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
        const QList<ui::ShownMessage> messages = ui::Dialogs::takeShownMessages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].text.contains(QStringLiteral("The sign-in could not be kept in the desktop's credential store")),
                 qPrintable(messages[0].text));
        const QByteArray file = readSettingsFile();
        QVERIFY2(file.contains("RefreshToken=rt-") && file.contains("auth=oauth2") && file.contains("Provider=custom"),
                 file.constData());
        QCOMPARE(QFile::permissions(settingsFilePath()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // Opened again, the dialog says a sign-in is kept.
        QTRY_VERIFY(!dialog);
        QVERIFY(f.clickToolbar("MailSetup"));
        QCOMPARE(w->mailSetupDialog()->findChild<QLabel *>("lblsignin")->text(),
                 QStringLiteral("A sign-in of clerk@quireline.test is kept"));
    }

    void signInAnswers_data()
    {
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("another account") << QStringList{QStringLiteral("--email"), QStringLiteral("boss@quireline.test")}
                                         << "clerk@quireline.test"
                                         << "Signed in as boss@quireline.test. Warning: this is not the user name clerk@quireline.test";
        QTest::newRow("declined") << QStringList{QStringLiteral("--deny")} << "clerk@quireline.test"
                                  << "Sign-in failed: The provider refused the sign-in: The user declined the consent. (access_denied).";
        QTest::newRow("forged state") << QStringList{QStringLiteral("--state-override"), QStringLiteral("x")}
                                      << "clerk@quireline.test" << "Sign-in failed: The sign-in answer did not carry the state";
    }

    void signInAnswers()
    {
        QFETCH(QStringList, serverArguments);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider"), serverArguments));
        QVERIFY(writeSettingsFile(settings(provider, user)));
        QVERIFY(f.clickToolbar("MailSetup"));
        const QString shown = signIn(w->mailSetupDialog());
        QVERIFY2(shown.startsWith(expected), qPrintable(shown));
    }

    void providerChoiceFillsServerAndShowsItsBoxes()
    {
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_smtp"), Qt::LeftButton);
        QVERIFY(!dialog->findChild<QGroupBox *>("FrameOAuth")->isVisible());
        auto *provider = dialog->findChild<QComboBox *>("cmbprovider");
        auto *server = dialog->findChild<QLineEdit *>("txtmailserver");
        // The password login is left alone.
        provider->setCurrentIndex(provider->findData(QStringLiteral("google")));
        QCOMPARE(server->text(), QString());
        QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_oauth2"), Qt::LeftButton);
        QVERIFY(dialog->findChild<QGroupBox *>("FrameOAuth")->isVisible());
        QCOMPARE(server->text(), QStringLiteral("smtp.gmail.com:587"));
        server->clear();
        provider->setCurrentIndex(provider->findData(QStringLiteral("microsoft")));
        QCOMPARE(server->text(), QStringLiteral("smtp.office365.com:587"));
        QVERIFY(dialog->findChild<QLineEdit *>("txttenant")->isVisible());
        QVERIFY(!dialog->findChild<QLineEdit *>("txttokenurl")->isVisible());
        // A server already given stays.
        provider->setCurrentIndex(provider->findData(QStringLiteral("google")));
        QCOMPARE(server->text(), QStringLiteral("smtp.office365.com:587"));
        QVERIFY(!dialog->findChild<QLineEdit *>("txttenant")->isVisible());
        server->clear();
        provider->setCurrentIndex(provider->findData(QStringLiteral("custom")));
        QCOMPARE(server->text(), QString());
        QVERIFY(dialog->findChild<QLineEdit *>("txttokenurl")->isVisible());
    }

    void testConnectionWithTheDialogsValues_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::newRow("good") << "pw-right-9" << "Result: the server accepted the login of \"mailer\"";
        QTest::newRow("wrong password") << "pw-wrong-9" << "Result: failed: The login of user \"mailer\" was refused";
    }

    void testConnectionWithTheDialogsValues()
    {
        QFETCH(QString, password);
        QFETCH(QString, expected);
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        const QString certs = f.home() + QStringLiteral("/certs");
        QVERIFY(makeTestCertificates(certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(certs + QStringLiteral("/ca.pem")));
        SmtpTestServer server;
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("pw-right-9")},
                             f.home() + QStringLiteral("/smtp"), certs));
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_smtp"), Qt::LeftButton);
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailserver"), server.localhostAddress());
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailuser"), QStringLiteral("mailer"));
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailpassword"), password);
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_test"), Qt::LeftButton);
        auto *output = dialog->findChild<QPlainTextEdit *>("txtcheck");
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().contains(QStringLiteral("Result:")), 20000);
        const QString text = output->toPlainText();
        QVERIFY2(text.contains(expected), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("S: 220")), qPrintable(text));
        QVERIFY(!text.contains(password));
        // Nothing was saved and nothing was sent.
        QVERIFY(readSettingsFile().isEmpty());
        QCOMPARE(server.messages(0, 0).size(), 0);
        qunsetenv("SSL_CERT_FILE");
    }
};

QTEST_MAIN(MailSetupOAuthTest)
#include "tst_mailsetup_oauth.moc"
