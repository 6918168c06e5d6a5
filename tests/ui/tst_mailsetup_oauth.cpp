// The mail setup dialog's OAuth2 sign-in and its connection test, against the tests' own
// authorization server and aiosmtpd on loopback. The system browser is played by an xdg-open
// on PATH that takes the address and an HTTP client that follows it; there is no credential
// store.

#include "UiFixture.h"

#include "MailTestSupport.h"
#include "OAuthTestSupport.h"
#include "OpenerStandIn.h"
#include "ServiceTestSupport.h"
#include "smtpfrm.h"

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace quire;
using namespace quire::test;

// Every slot builds its own UiFixture and provider or server, but all slots share one opener made
// in initTestCase. signIn stores the opened address and the browser's visit in the fields below,
// so later checks in the same slot can read them: the PKCE check in signInKeptOnlyWithOk and the
// page status in signInAnswers.
class MailSetupOAuthTest : public QObject
{
    Q_OBJECT
private:
    // Holds the opener's folder for the whole run; m_browser is declared after it, so it is
    // destroyed first.
    QTemporaryDir m_openerFolder;
    // Shared by every slot, so opened() keeps the addresses of earlier tests; signIn counts only
    // what its own click adds.
    std::unique_ptr<OpenerStandIn> m_browser; // the desktop's opener, a browser starting at once
    // Set by signIn just before the visit; signInKeptOnlyWithOk reads its query to check the PKCE
    // method.
    QUrl m_lastAddress;
    // Left unchanged when signIn returns early because no browser opened, so it can still hold an
    // earlier sign-in's visit.
    BrowserVisit m_lastVisit; // what the browser got, last

    // Gives a password-free OAuth2 login on a server nobody answers on, with the test provider's
    // custom section after it; the dialog then loads its endpoints from that section, as the token
    // URL check in signInKeptOnlyWithOk shows.
    static QByteArray settings(const OAuthTestServer &provider, const QString &user)
    {
        // arg binds to the literal only, so a "%1" inside the custom section is left as it is.
        return (QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=localhost:1\nuser=%1\n"
                               "from=reports@quireline.test\nauth=oauth2\n").arg(user)
                + provider.customSection())
            .toUtf8();
    }

    // Clicks "Sign In" and plays the browser; the sign-in label once the dialog has the answer.
    QString signIn(ui::smtpfrm *dialog)
    {
        // Taken before the click so that addresses opened by earlier slots on the shared opener
        // are not counted.
        const qsizetype before = m_browser->opened().size();
        // Real-time polling with qWait keeps the event loop running, so the dialog can start the
        // opener while this loop waits.
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_signin"), Qt::LeftButton);
        QElapsedTimer opening;
        opening.start();
        // Waits up to 15 s of real time for a new address, and stops as soon as one appears.
        while (opening.elapsed() < 15000 && m_browser->opened().size() == before)
            QTest::qWait(20);
        // Anything but exactly one new address returns the label text with a prefix. The caller's
        // startsWith check then fails and prints what the dialog said.
        if (m_browser->opened().size() != before + 1)
            return QStringLiteral("no browser opened: ") + dialog->findChild<QLabel *>("lblsignin")->text();
        // The newest address is the one this click opened, since exactly one was added.
        m_lastAddress = QUrl(m_browser->opened().last());
        // Follows the address and its redirects like a browser, with a 30000 limit. The outcome is
        // kept in m_lastVisit for the caller.
        m_lastVisit = visitInBrowser(m_lastAddress, 30000);
        const BrowserVisit &visit = m_lastVisit;
        // For a refused answer the returned text begins with the label. In the forged-state row
        // the label still reads "Waiting for the sign-in", so that row's startsWith check passes
        // even with the status suffix added.
        auto *label = dialog->findChild<QLabel *>("lblsignin");
        // A redirect the dialog did not take (or a visit that failed): it goes on waiting.
        if (visit.status != 200)
            return label->text() + QStringLiteral(" (the browser got status %1 from %2)")
                                       .arg(visit.status)
                                       .arg(visit.finalUrl.toString(QUrl::RemoveQuery));
        // The dialog took the answer; a code is exchanged for tokens next. The wait is in real
        // time, for a loaded machine.
        QElapsedTimer waited;
        // A second real-time wait, up to 30 s, for the code exchange to change the label.
        waited.start();
        // Only a label beginning with "Waiting" keeps the loop going; any other text, success or
        // failure, ends it at once.
        while (waited.elapsed() < 30000 && label->text().startsWith(QStringLiteral("Waiting")))
            QTest::qWait(50);
        // Returned as it is, even if still waiting after 30 s; the caller decides by the label's
        // opening words.
        return label->text();
    }


    // Device polls that keep the device grant waiting, so that only the browser can answer
    // (the device grant runs beside every browser sign-in where the provider has it).
    static QStringList devicePending(int polls = 60)
    {
        // Example: with polls 3 the result is {"--device-script",
        // "authorization_pending,authorization_pending,authorization_pending"}. It is two
        // arguments to add to the provider's start list.
        QStringList answers;
        for (int i = 0; i < polls; ++i)
            answers.append(QStringLiteral("authorization_pending"));
        // The answers go as one comma-joined argument after the switch.
        return {QStringLiteral("--device-script"), answers.join(u',')};
    }

    // Whether something listens on the port of the address's redirect_uri.
    static bool redirectListening(const QUrl &address)
    {
        // The redirect_uri parameter is decoded fully so that its own port can be read.
        const QUrl redirect(QUrlQuery(address).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(redirect.port()));
        // True only if a connection is made within 2 s. A closed listener gives a refusal, or the
        // time-out, and so false.
        const bool connected = socket.waitForConnected(2000);
        // abort drops the test connection at once, without waiting for a graceful close.
        socket.abort();
        return connected;
    }

private slots:
    // Runs once before all slots; the environment changes here hold for every slot.
    void initTestCase()
    {
        // With no session bus address there is no credential store, so a kept sign-in goes to the
        // settings file; signInKeptOnlyWithOk checks the message that says so.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        QVERIFY(m_openerFolder.isValid());
        // The opener lives in the temporary folder for the whole run.
        m_browser = std::make_unique<OpenerStandIn>(m_openerFolder.path(), 0);
    }

    // The opener goes before its folder is removed.
    void cleanupTestCase() { m_browser.reset(); }

    // A sign-in made in the dialog is written only when OK is pressed. Cancel drops it, and a
    // reopened dialog reports the kept one.
    void signInKeptOnlyWithOk()
    {
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        // Pending device polls keep the device grant from answering first, so the sign-in comes
        // through the browser path.
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider"), devicePending()));
        QVERIFY(writeSettingsFile(settings(provider, QStringLiteral("clerk@quireline.test"))));

        QVERIFY(f.clickToolbar("MailSetup"));
        QPointer<ui::smtpfrm> dialog = w->mailSetupDialog();
        // The dialog opens in the state the file gives: OAuth2 chosen, its group shown and the
        // password box disabled.
        QVERIFY(dialog->findChild<QRadioButton *>("rb_oauth2")->isChecked());
        QVERIFY(dialog->findChild<QGroupBox *>("FrameOAuth")->isVisible());
        QVERIFY(!dialog->findChild<QLineEdit *>("txtmailpassword")->isEnabled());
        // The token endpoint shown comes from the provider's custom section.
        QCOMPARE(dialog->findChild<QLineEdit *>("txttokenurl")->text(), provider.url(QStringLiteral("/token")));
        // Nothing has been signed in yet, so the label starts at its default.
        QCOMPARE(dialog->findChild<QLabel *>("lblsignin")->text(), QStringLiteral("Not signed in"));

        // The first sign-in, on the first dialog; Cancel follows, so none of it is kept.
        QString shown = signIn(dialog);
        QVERIFY2(shown.startsWith(QStringLiteral("Signed in as clerk@quireline.test.")), qPrintable(shown));
        QVERIFY(!shown.contains(QStringLiteral("Warning")));
        // The address asked for the code flow with PKCE and came back to 127.0.0.1.
        QVERIFY(m_lastAddress.query().contains(QStringLiteral("code_challenge_method=S256")));

        // Cancel: the sign-in is not kept.
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_cancel"), Qt::LeftButton);
        // The QPointer becomes null once the dialog is deleted; QTRY waits for that.
        QTRY_VERIFY(!dialog);
        // Cancel left no refresh token in the file.
        QVERIFY(!readSettingsFile().contains("RefreshToken"));

        // OK: kept, in the file since there is no store, for its owner only.
        QVERIFY(f.clickToolbar("MailSetup"));
        // Each toolbar click gives a new dialog, so the pointer is taken again.
        dialog = w->mailSetupDialog();
        // The second sign-in; this time OK keeps it.
        shown = signIn(dialog);
        QVERIFY2(shown.startsWith(QStringLiteral("Signed in")), qPrintable(shown));
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
        // Exactly one message after OK: the warning that the credential store could not take the
        // sign-in, since no bus was given.
        const QList<ui::ShownMessage> messages = ui::Dialogs::takeShownMessages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].text.contains(QStringLiteral("The sign-in could not be kept in the desktop's credential store")),
                 qPrintable(messages[0].text));
        const QByteArray file = readSettingsFile();
        // The token, the OAuth2 login and the custom provider are all in the file.
        QVERIFY2(file.contains("RefreshToken=rt-") && file.contains("auth=oauth2") && file.contains("Provider=custom"),
                 file.constData());
        // Neither group nor others may read the file once it holds the refresh token.
        QCOMPARE(QFile::permissions(settingsFilePath()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // Opened again, the dialog says a sign-in is kept.
        QTRY_VERIFY(!dialog);
        // A new dialog reads the kept sign-in from the file and reports it.
        QVERIFY(f.clickToolbar("MailSetup"));
        QCOMPARE(w->mailSetupDialog()->findChild<QLabel *>("lblsignin")->text(),
                 QStringLiteral("A sign-in of clerk@quireline.test is kept"));
    }

    // Each row starts the provider with other arguments. The expected label text is matched with
    // startsWith, and the browser's final status is checked too.
    void signInAnswers_data()
    {
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("pageStatus"); // of the browser's page
        // The provider signs in another address than the configured user: the sign-in still
        // succeeds, with a warning naming both.
        QTest::newRow("another account") << QStringList{QStringLiteral("--email"), QStringLiteral("boss@quireline.test")}
                                         << "clerk@quireline.test"
                                         << "Signed in as boss@quireline.test. Warning: this is not the user name clerk@quireline.test"
                                         << 200;
        // A refusal ends in a failure label, while the browser still gets a page with status 200.
        QTest::newRow("declined") << QStringList{QStringLiteral("--deny")} << "clerk@quireline.test"
                                  << "Sign-in failed: The provider refused the sign-in: The user declined the consent. (access_denied)."
                                  << 200;
        // An answer with another sign-in's state is not taken: the dialog goes on waiting.
        QTest::newRow("forged state") << QStringList{QStringLiteral("--state-override"), QStringLiteral("x")}
                                      << "clerk@quireline.test" << "Waiting for the sign-in" << 404;
    }

    // Runs one row of signInAnswers_data through signIn and checks the label and the browser's
    // final status.
    void signInAnswers()
    {
        QFETCH(QStringList, serverArguments);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        QFETCH(int, pageStatus);
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        // The row's arguments come first, and pending device polls are added so the browser path
        // decides.
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider"), serverArguments + devicePending()));
        QVERIFY(writeSettingsFile(settings(provider, user)));
        QVERIFY(f.clickToolbar("MailSetup"));
        // The dialog comes straight from the toolbar click; no QPointer is needed, since it is not
        // closed here.
        const QString shown = signIn(w->mailSetupDialog());
        // startsWith lets the forged-state row pass with the status suffix signIn adds.
        QVERIFY2(shown.startsWith(expected), qPrintable(shown));
        // The browser shows the dialog's page, though the refusal ends the wait at once.
        QCOMPARE(m_lastVisit.status, pageStatus);
    }

    // Choosing a provider fills an empty server field only while the OAuth2 login is chosen. The
    // provider also decides whether the tenant or the token URL box is shown.
    void providerChoiceFillsServerAndShowsItsBoxes()
    {
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        // The plain SMTP path is chosen first, and the OAuth2 group is then hidden.
        QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_smtp"), Qt::LeftButton);
        QVERIFY(!dialog->findChild<QGroupBox *>("FrameOAuth")->isVisible());
        auto *provider = dialog->findChild<QComboBox *>("cmbprovider");
        auto *server = dialog->findChild<QLineEdit *>("txtmailserver");
        // The password login is left alone.
        provider->setCurrentIndex(provider->findData(QStringLiteral("google")));
        QCOMPARE(server->text(), QString());
        // Switching to OAuth2 fills the empty server from the provider already picked.
        QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_oauth2"), Qt::LeftButton);
        QVERIFY(dialog->findChild<QGroupBox *>("FrameOAuth")->isVisible());
        QCOMPARE(server->text(), QStringLiteral("smtp.gmail.com:587"));
        // Cleared so the next provider choice has an empty field to fill.
        server->clear();
        provider->setCurrentIndex(provider->findData(QStringLiteral("microsoft")));
        QCOMPARE(server->text(), QStringLiteral("smtp.office365.com:587"));
        // Only this provider shows the tenant box, and it hides the token URL box.
        QVERIFY(dialog->findChild<QLineEdit *>("txttenant")->isVisible());
        QVERIFY(!dialog->findChild<QLineEdit *>("txttokenurl")->isVisible());
        // A server already given stays.
        provider->setCurrentIndex(provider->findData(QStringLiteral("google")));
        // Example: the previous provider's server is still there, so choosing another provider
        // keeps it.
        QCOMPARE(server->text(), QStringLiteral("smtp.office365.com:587"));
        QVERIFY(!dialog->findChild<QLineEdit *>("txttenant")->isVisible());
        server->clear();
        // The custom provider has no server to fill, and it shows the token URL box.
        provider->setCurrentIndex(provider->findData(QStringLiteral("custom")));
        QCOMPARE(server->text(), QString());
        QVERIFY(dialog->findChild<QLineEdit *>("txttokenurl")->isVisible());
    }

    // Each row names a service path and the account line Test Connection should print for it.
    void servicePathSignsInAndSendsAsTheAccount_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("account");
        QTest::newRow("Graph") << "Graph" << "Result: Microsoft Graph accepted the sign-in of \"clerk@quireline.test\"";
        QTest::newRow("Gmail") << "Gmail" << "Result: the Gmail API accepted the sign-in of \"clerk@quireline.test\"";
    }

    // Microsoft Graph and the Gmail API: the sign-in is the only login, the sender is the
    // account (the dialog says so), Test Connection asks the service for the account, and OK
    // keeps the path with the sign-in.
    void servicePathSignsInAndSendsAsTheAccount()
    {
        QFETCH(QString, code);
        QFETCH(QString, account);
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        // Certificates made under the fixture's home are used by the service's TLS.
        const QString certs = f.home() + QStringLiteral("/certs");
        QVERIFY(makeTestCertificates(certs));
        // SSL_CERT_FILE points TLS verification at the test CA, so the service's certificate is
        // accepted.
        qputenv("SSL_CERT_FILE", QFile::encodeName(certs + QStringLiteral("/ca.pem")));
        OAuthTestServer provider;
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider"), devicePending()));
        ServiceTestServer service;
        // The service is given the provider's token file along with the certificates.
        QVERIFY(service.start(f.home() + QStringLiteral("/service"), certs, provider.tokenFile()));
        // Appends a section named after the row's code, holding the service's base URL.
        QVERIFY(writeSettingsFile(settings(provider, QStringLiteral("clerk@quireline.test"))
                                  + QStringLiteral("[%1]\nBaseUrl=%2\n").arg(code, service.baseUrl(code)).toUtf8()));

        QVERIFY(f.clickToolbar("MailSetup"));
        QPointer<ui::smtpfrm> dialog = w->mailSetupDialog();
        auto *note = dialog->findChild<QLabel *>("lblservicenote");
        // The service note is hidden until a service path is chosen.
        QVERIFY(!note->isVisible());
        // Picks the row's service path button by the code.
        QTest::mouseClick(dialog->findChild<QRadioButton *>(code == u"Graph" ? "rb_graph" : "rb_gmail"), Qt::LeftButton);
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains(QStringLiteral("Email Address (FROM:) and the server are not used")));
        // On a service path FROM, server and password are disabled and the user box stays enabled.
        // OAuth2 is forced and the password login cannot be chosen.
        QVERIFY(!dialog->findChild<QLineEdit *>("txtmailfrom")->isEnabled());
        QVERIFY(!dialog->findChild<QLineEdit *>("txtmailserver")->isEnabled());
        QVERIFY(!dialog->findChild<QLineEdit *>("txtmailpassword")->isEnabled());
        QVERIFY(dialog->findChild<QLineEdit *>("txtmailuser")->isEnabled());
        QVERIFY(dialog->findChild<QRadioButton *>("rb_oauth2")->isChecked());
        QVERIFY(!dialog->findChild<QRadioButton *>("rb_password")->isEnabled());
        QVERIFY(dialog->findChild<QGroupBox *>("FrameOAuth")->isVisible());

        // The sign-in must succeed before Test Connection can ask the service for the account.
        const QString shown = signIn(dialog);
        QVERIFY2(shown.startsWith(QStringLiteral("Signed in as clerk@quireline.test.")), qPrintable(shown));
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_test"), Qt::LeftButton);
        auto *output = dialog->findChild<QPlainTextEdit *>("txtcheck");
        // Test Connection runs in the background; the wait of up to 20 s ends once its final
        // "Result:" line appears.
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().contains(QStringLiteral("Result:")), 20000);
        const QString text = output->toPlainText();
        QVERIFY2(text.contains(account), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("-- Account: clerk@quireline.test")), qPrintable(text));
        // The transcript must not contain the access token the provider issued.
        QVERIFY(!text.contains(provider.currentAccessToken()));
        // Testing asks only for the account, so the service records no sending request.
        QCOMPARE(service.sendingRequests().size(), 0);

        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
        ui::Dialogs::takeShownMessages();
        const QByteArray file = readSettingsFile();
        // Example: the Graph row must give "Mail=Graph", with the OAuth2 login, the refresh token
        // and the base URL.
        QVERIFY2(file.contains("Mail=" + code.toLatin1()) && file.contains("auth=oauth2")
                     && file.contains("RefreshToken=rt-") && file.contains("BaseUrl="),
                 file.constData());
        QTRY_VERIFY(!dialog);
        QVERIFY(f.clickToolbar("MailSetup"));
        dialog = w->mailSetupDialog();
        // The reopened dialog comes back on the same service path with the sign-in kept.
        QVERIFY(dialog->findChild<QRadioButton *>(code == u"Graph" ? "rb_graph" : "rb_gmail")->isChecked());
        QCOMPARE(dialog->findChild<QLabel *>("lblsignin")->text(), QStringLiteral("A sign-in of clerk@quireline.test is kept"));
        // Unset so the test CA does not stay in force for later slots.
        qunsetenv("SSL_CERT_FILE");
    }

    // The same server takes one password; each row types the right or a wrong one and expects that
    // outcome.
    void testConnectionWithTheDialogsValues_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::newRow("good") << "pw-right-9" << "Result: the server accepted the login of \"mailer\"";
        QTest::newRow("wrong password") << "pw-wrong-9" << "Result: failed: The login of user \"mailer\" was refused";
    }

    // Test Connection uses the values typed in the dialog, not saved ones, and writes and sends
    // nothing.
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
        // The SMTP server offers STARTTLS and accepts only the user "mailer" with the right
        // password.
        QVERIFY(server.start({.startTls = true, .user = QStringLiteral("mailer"), .password = QStringLiteral("pw-right-9")},
                             f.home() + QStringLiteral("/smtp"), certs));
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_smtp"), Qt::LeftButton);
        // The address is typed into the server box, so the dialog uses exactly what it shows.
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailserver"), server.localhostAddress());
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailuser"), QStringLiteral("mailer"));
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailpassword"), password);
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_test"), Qt::LeftButton);
        auto *output = dialog->findChild<QPlainTextEdit *>("txtcheck");
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().contains(QStringLiteral("Result:")), 20000);
        const QString text = output->toPlainText();
        QVERIFY2(text.contains(expected), qPrintable(text));
        // The transcript includes the server's greeting line.
        QVERIFY2(text.contains(QStringLiteral("S: 220")), qPrintable(text));
        // The typed password never appears in the transcript, whether the login was accepted or
        // refused.
        QVERIFY(!text.contains(password));
        // Nothing was saved and nothing was sent.
        QVERIFY(readSettingsFile().isEmpty());
        // The server received no message: testing only logs in.
        QCOMPARE(server.messages(0, 0).size(), 0);
        qunsetenv("SSL_CERT_FILE");
    }

    // No browser starts: the address is in the dialog at once, can be copied, and signs in
    // when opened by hand.
    void addressShownAndCopiedWithoutBrowser()
    {
        // With no working browser the sign-in address is shown and can be copied. Visiting it by
        // hand completes the sign-in and closes the redirect listener.
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider"), devicePending()));
        QVERIFY(writeSettingsFile(settings(provider, QStringLiteral("clerk@quireline.test"))));
        // A local opener for this test only; its list of opened addresses is compared below.
        const OpenerStandIn noBrowser(f.home(), 3);
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        auto *address = dialog->findChild<QLineEdit *>("txtsigninaddress");
        auto *label = dialog->findChild<QLabel *>("lblsignin");
        // The address box stays hidden until a sign-in starts.
        QVERIFY(!address->isVisible());

        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_signin"), Qt::LeftButton);
        // It is visible straight after the click, before the opener has reported anything.
        QVERIFY(address->isVisible());
        QVERIFY(dialog->findChild<QPushButton *>("cb_copyaddress")->isVisible());
        const QUrl shown(address->text());
        // Without its query the address is the provider's authorize endpoint.
        QCOMPARE(shown.adjusted(QUrl::RemoveQuery).toString(), provider.url(QStringLiteral("/authorize")));
        // The redirect listener is open while the dialog waits.
        QVERIFY(redirectListening(shown));
        // The opener was asked for exactly the address shown, and nothing else.
        QTRY_COMPARE(noBrowser.opened(), QStringList{address->text()});
        // Once opening fails, the label says that no browser could be opened.
        QTRY_VERIFY2(label->text().startsWith(QStringLiteral("No browser could be opened.")), qPrintable(label->text()));

        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_copyaddress"), Qt::LeftButton);
        // Copy puts the address on the clipboard unchanged.
        QCOMPARE(QGuiApplication::clipboard()->text(), address->text());
        // Visiting the copied address plays the user opening it by hand.
        visitInBrowser(QUrl(QGuiApplication::clipboard()->text()));
        QTRY_VERIFY2(label->text().startsWith(QStringLiteral("Signed in as clerk@quireline.test.")), qPrintable(label->text()));
        // After a sign-in the address is hidden and the listener is closed.
        QVERIFY(!address->isVisible());
        QVERIFY(!redirectListening(shown));
    }

    // A browser on another device: the device grant's code and address, as --sign-in prints
    // them; entering the code there signs in, and the browser's wait here ends with it.
    void signInOnAnotherDevice()
    {
        // The device grant's code and address are shown in the dialog, and the device grant alone
        // completes the sign-in; the browser address is never visited here.
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        // A script of one "authorization_pending": the first device poll is kept waiting and the
        // next one succeeds.
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider"),
                               {QStringLiteral("--device-script"), QStringLiteral("authorization_pending")}));
        QVERIFY(writeSettingsFile(settings(provider, QStringLiteral("clerk@quireline.test"))));
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_signin"), Qt::LeftButton);
        // The browser address is read now so that its listener can be checked after the device
        // grant wins.
        const QUrl address(dialog->findChild<QLineEdit *>("txtsigninaddress")->text());
        auto *code = dialog->findChild<QLabel *>("lbldevicecode");
        // The code and device-login address come from the provider's device answer.
        QTRY_COMPARE(code->text(), QStringLiteral("To sign in, open %1 in a browser on any device and enter the code WDJB-MJHT")
                                       .arg(provider.url(QStringLiteral("/device-login"))));
        auto *label = dialog->findChild<QLabel *>("lblsignin");
        // Up to 15 s for the second poll to bring the tokens.
        QTRY_VERIFY_WITH_TIMEOUT(label->text().startsWith(QStringLiteral("Signed in as clerk@quireline.test.")), 15000);
        QVERIFY(!code->isVisible());
        // The device grant's success also closes the browser redirect listener.
        QVERIFY(!redirectListening(address));
        // Worked count from the script: one pending poll plus one successful poll makes 2
        // device-code token requests.
        QCOMPARE(provider.requests(QStringLiteral("/token"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")).size(), 2);

        // A successful sign-in lets OK show the usual configured message and keep the refresh
        // token.
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
        const QList<ui::ShownMessage> messages = ui::Dialogs::takeShownMessages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].text.startsWith(QStringLiteral("Mail settings are configured!")), qPrintable(messages[0].text));
        QVERIFY(readSettingsFile().contains("RefreshToken=rt-"));
    }

    // The rows end the wait by the Cancel button or by a 2 s time-out, each with its own label
    // text.
    void waitEnds_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Cancel") << true << "The sign-in was cancelled.";
        QTest::newRow("time-out") << false
                                  << "No sign-in came within 2 seconds; the wait was given up. Press Sign In to try again.";
    }

    // Cancel and the time-out end the wait: the redirect listener is closed, the device grant
    // stops polling, and Sign In starts again.
    void waitEnds()
    {
        // Either way of ending must close the listener, stop the device polls and enable Sign In
        // again.
        QFETCH(bool, cancel);
        QFETCH(QString, expected);
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider"), devicePending()));
        QVERIFY(writeSettingsFile(settings(provider, QStringLiteral("clerk@quireline.test"))));
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        if (!cancel)
            dialog->setSignInTimeout(std::chrono::seconds(2));
        auto *signInButton = dialog->findChild<QPushButton *>("cb_signin");
        auto *label = dialog->findChild<QLabel *>("lblsignin");
        QTest::mouseClick(signInButton, Qt::LeftButton);
        // Sign In stays disabled while a sign-in is waiting.
        QVERIFY(!signInButton->isEnabled());
        const QUrl address(dialog->findChild<QLineEdit *>("txtsigninaddress")->text());
        QVERIFY(redirectListening(address));
        const QString deviceGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");
        // Waits until the device grant has polled at least once, so the later check that polling
        // stopped means something.
        QTRY_VERIFY(!provider.requests(QStringLiteral("/token"), deviceGrant).isEmpty());

        if (cancel)
            QTest::mouseClick(dialog->findChild<QPushButton *>("cb_signincancel"), Qt::LeftButton);
        // Up to 10 s for Cancel or the time-out to change the label.
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), expected, 10000);
        QVERIFY(!dialog->findChild<QPushButton *>("cb_signincancel")->isVisible());
        QVERIFY(!redirectListening(address));
        // Polls counted at the end of the wait.
        const qsizetype polls = provider.requests(QStringLiteral("/token"), deviceGrant).size();
        QTest::qWait(2500); // more than the provider's interval of 1 s
        // Example: if polls was 2 after the wait ended, it must still be 2 after 2.5 s, or polling
        // went on.
        QCOMPARE(provider.requests(QStringLiteral("/token"), deviceGrant).size(), polls);

        // Sign In is enabled again, and a new sign-in through the browser succeeds.
        QVERIFY(signInButton->isEnabled());
        const QString shown = signIn(dialog);
        QVERIFY2(shown.startsWith(QStringLiteral("Signed in as clerk@quireline.test.")), qPrintable(shown));
    }

    // A provider's long refusal is shown whole, wrapped within the dialog.
    void longRefusalWraps()
    {
        // A long refusal text that the provider returns as the error description.
        const QString reason = QStringLiteral("AADSTS50011: The redirect URI specified in the request does not "
                                              "match the redirect URIs configured for the application. Make sure "
                                              "the redirect URI sent in the request matches one added to your "
                                              "application in the Azure portal, and ask your administrator to "
                                              "check the registration of the application before signing in again.");
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        // The provider refuses with the long description, while device polls stay pending.
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider"),
                               QStringList{QStringLiteral("--deny"), QStringLiteral("--deny-description"), reason}
                                   + devicePending()));
        QVERIFY(writeSettingsFile(settings(provider, QStringLiteral("clerk@quireline.test"))));
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        const QString shown = signIn(dialog);
        // The whole description appears in the label, between the fixed prefix and the error code.
        QCOMPARE(shown, QStringLiteral("Sign-in failed: The provider refused the sign-in: %1 (access_denied).").arg(reason));
        auto *label = dialog->findChild<QLabel *>("lblsignin");
        // The label sits in the settings scroll area, so its width is compared with the viewport.
        QWidget *viewport = dialog->findChild<QScrollArea *>("scrollsettings")->viewport();
        // Within the visible width, and as tall as its wrapped lines.
        QTRY_VERIFY(label->mapTo(viewport, QPoint(label->width(), 0)).x() <= viewport->width());
        // The label is at least as tall as its text needs at its current width.
        QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
        // The text wraps to more than two lines of the label's font.
        QVERIFY(label->heightForWidth(label->width()) > 2 * label->fontMetrics().height());
    }

    // OK warns when no sign-in exists for an OAuth2 login and reports a plain success when one is
    // kept. The style of the message box is checked too.
    void okTellsWhetherSomebodyIsSignedIn_data()
    {
        QTest::addColumn<QString>("extra");      // more of the OAuth2 section
        QTest::addColumn<bool>("chooseOAuth2");  // the file has the password login; OAuth2 chosen here
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("style");
        const QString nobody = QStringLiteral("Nobody is signed in yet: mail cannot be sent until you sign in.");
        const QString configured = QStringLiteral("Mail settings are configured! Please restart Quireline for "
                                                  "these new settings to be effective");
        // Two rows with no refresh token expect the warning with style 48; the row with one kept
        // expects the configured text with style 0.
        QTest::newRow("nobody") << QString() << false << nobody << 48;
        QTest::newRow("OAuth2 chosen here, nobody") << QString() << true << nobody << 48;
        QTest::newRow("a sign-in kept in the file") << "RefreshToken=rt-kept\n" << false << configured << 0;
    }

    // In every row the settings are saved with the OAuth2 login, whichever message is shown.
    void okTellsWhetherSomebodyIsSignedIn()
    {
        QFETCH(QString, extra);
        QFETCH(bool, chooseOAuth2);
        QFETCH(QString, expected);
        QFETCH(int, style);
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider")));
        // The file names the password login when OAuth2 is to be chosen in the dialog, so the
        // click below changes it. The extra text goes into the provider's custom section.
        QString text = QStringLiteral("[MailClient]\nMail=SMTP\n[SMTP]\nMailServer=localhost:1\nuser=clerk@quireline.test\n"
                                      "from=reports@quireline.test\nauth=%1\n").arg(chooseOAuth2 ? "password" : "oauth2")
                       + provider.customSection(extra);
        QVERIFY(writeSettingsFile(text.toUtf8()));
        QVERIFY(f.clickToolbar("MailSetup"));
        QPointer<ui::smtpfrm> dialog = w->mailSetupDialog();
        if (chooseOAuth2)
            QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_oauth2"), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
        const QList<ui::ShownMessage> messages = ui::Dialogs::takeShownMessages();
        // Exactly one message box is shown on OK.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, expected);
        QCOMPARE(messages[0].style, style);
        // The settings are saved all the same.
        QVERIFY(readSettingsFile().contains("auth=oauth2"));
        QTRY_VERIFY(!dialog);
    }

    // On a small screen (the offscreen one, 800x800, has about the room of 1024x768 once the
    // desktop's panels are taken off) the tallest settings with a test's result scroll: the
    // dialog fits, keeps its size when Test Connection shows its result, the result is
    // scrolled into view and OK and Cancel stay on screen.
    void testResultScrollsIntoViewButtonsStay()
    {
        // The tallest settings, the OAuth2 ones, are loaded from the file before the dialog opens.
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        OAuthTestServer provider;
        QVERIFY(provider.start(f.home() + QStringLiteral("/provider")));
        QVERIFY(writeSettingsFile(settings(provider, QStringLiteral("clerk@quireline.test"))));
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        // Waits for the window to be exposed so the sizes below are the laid-out ones.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The screen's available area is the limit the dialog must fit in.
        const QRect screen = dialog->screen()->availableGeometry();
        const QSize size = dialog->size();
        QVERIFY2(size.height() <= screen.height() && size.width() <= screen.width(),
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        auto *scroll = dialog->findChild<QScrollArea *>("scrollsettings");

        // The connection test fails against the unanswered server, but any "Result:" line is
        // enough here.
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_test"), Qt::LeftButton);
        auto *output = dialog->findChild<QPlainTextEdit *>("txtcheck");
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().contains(QStringLiteral("Result:")), 20000);
        // A maximum above zero shows the settings overflow the viewport and scroll.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0); // the settings do not fit: they scroll
        QWidget *viewport = scroll->viewport();
        // Recomputed on each call because scrolling moves the output within the viewport.
        const auto resultInView = [&] {
            return QRect(output->mapTo(viewport, QPoint(0, 0)), output->size());
        };
        // QTRY retries until the scroll area has brought the whole output into view. The failure
        // text gives the positions and sizes.
        QTRY_VERIFY2(viewport->rect().contains(resultInView()),
                     qPrintable(QStringLiteral("result at %1,%2 %3x%4 in a view of %5x%6, dialog %7x%8 on %9x%10")
                                    .arg(resultInView().x()).arg(resultInView().y())
                                    .arg(resultInView().width()).arg(resultInView().height())
                                    .arg(viewport->width()).arg(viewport->height())
                                    .arg(dialog->width()).arg(dialog->height())
                                    .arg(screen.width()).arg(screen.height())));
        // Showing the result did not resize the dialog.
        QCOMPARE(dialog->size(), size);
        // OK, Cancel and Test stay visible and wholly inside the dialog, outside the scrolled
        // part.
        for (const char *name : {"cb_ok", "cb_cancel", "cb_test"}) {
            auto *button = dialog->findChild<QPushButton *>(name);
            QVERIFY(button->isVisible());
            QVERIFY2(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size())), name);
        }
    }

    // A server that quotes the login back: the dialog's transcript shows it without it.
    void testConnectionShowsNothingOfTheLogin_data()
    {
        // Each mode makes the server quote the login back in its own way.
        QTest::addColumn<QString>("mode");
        QTest::newRow("refusal repeats the AUTH PLAIN line") << "echo-plain";
        QTest::newRow("refusal repeats the AUTH LOGIN lines") << "echo-login";
        QTest::newRow("refusal spells out the password") << "echo-decoded";
    }
    // Whatever form the server quotes the login in, that line is replaced by a notice, and no form
    // of the user and password remains.
    void testConnectionShowsNothingOfTheLogin()
    {
        QFETCH(QString, mode);
        UiFixture f;
        ui::quiredeskForm *w = f.startProgram();
        const QString certs = f.home() + QStringLiteral("/certs");
        QVERIFY(makeTestCertificates(certs));
        qputenv("SSL_CERT_FILE", QFile::encodeName(certs + QStringLiteral("/ca.pem")));
        // The server behaves according to the mode, over the test certificates.
        HostileSmtpServer server;
        QVERIFY(server.start(mode, certs));
        // A distinct password, so any form of it in the transcript can be searched for.
        const QString password = QStringLiteral("S3cret-pw-7");
        QVERIFY(f.clickToolbar("MailSetup"));
        ui::smtpfrm *dialog = w->mailSetupDialog();
        QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_smtp"), Qt::LeftButton);
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailserver"),
                         QStringLiteral("localhost:%1").arg(server.port()));
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailuser"), QStringLiteral("mailer"));
        QTest::keyClicks(dialog->findChild<QLineEdit *>("txtmailpassword"), password);
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_test"), Qt::LeftButton);
        auto *output = dialog->findChild<QPlainTextEdit *>("txtcheck");
        QTRY_VERIFY_WITH_TIMEOUT(output->toPlainText().contains(QStringLiteral("Result:")), 20000);
        const QString text = output->toPlainText();
        // A quoted line is replaced by this fixed notice.
        QVERIFY2(text.contains(QStringLiteral("S: (not shown: it quotes the login)")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Result: failed: The login of user \"mailer\" was refused")),
                 qPrintable(text));
        // Each encoded or plain form of the login must be missing from the transcript's bytes.
        for (const QByteArray &form : loginForms(QStringLiteral("mailer"), password))
            QVERIFY2(!text.toUtf8().contains(form), qPrintable(text));
        // Unset so later slots do not use the test CA.
        qunsetenv("SSL_CERT_FILE");
    }
};

// Builds the application and runs initTestCase, then each test slot and its data rows in order of
// declaration, then cleanupTestCase.
QTEST_MAIN(MailSetupOAuthTest)
#include "tst_mailsetup_oauth.moc"
