// The mail setup dialog, the About window with its links and system information command, and
// the help command.

#include "UiFixture.h"

#include "MailTestSupport.h"
#include "OpenerStandIn.h"
#include "frmAbout.h"
#include "smtpfrm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <QUrl>

#include <functional>

using namespace quire;
using namespace quire::test;

namespace {

// Carriage return joining the parts of a message box text, as the expected strings below are
// built.
const QChar cr(13);

// Runs `inside` while the modal window that `show` opens is up, then closes it.
void whileModal(const std::function<void()> &show, const std::function<void(QWidget *)> &inside)
{
    // ran proves inside got the window; without it a modal that never appeared would pass
    // unnoticed.
    bool ran = false;
    QTimer poll;
    // Polling works because show() blocks in the modal window's event loop, where the timer keeps
    // firing.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Until the window is shown there is no active modal widget, so early ticks just return.
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before inside runs, so it runs once even if inside spins the event loop, as QTRY
        // checks do.
        poll.stop();
        inside(modal);
        ran = true;
        // Closing a window inside left open ends its event loop so show() returns; one inside
        // already closed is left alone.
        if (modal->isVisible())
            modal->close();
    });
    poll.start();
    show();
    // When show() returns without any modal, the timer is stopped before finding one and ran stays
    // false.
    poll.stop();
    QVERIFY(ran);
}

} // namespace

class DialogsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void mailSetupIsSingleAndNotModal();
    void mailSetupShowsSettings_data();
    void mailSetupShowsSettings();
    void mailSetupWritesSettings();
    void mailSetupSwitchToExpressEmptiesSmtpKeys();
    void mailSetupCancelWritesNothing_data();
    void mailSetupCancelWritesNothing();
    void mailSetupWithoutOption();
    void aboutShowsTitleAndVersion();
    void aboutLinks_data();
    void aboutLinks();
    void aboutClosesWithKeys_data();
    void aboutClosesWithKeys();
    void aboutBlocksMainWindow();
    void systemInformation_data();
    void systemInformation();
    void help_data();
    void help();
    void noBrowserSaysSoWithThePath_data();
    void noBrowserSaysSoWithThePath();
};

void DialogsTest::initTestCase()
{
    // No desktop session: the credential store cannot be reached, as on a bare machine.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
}

void DialogsTest::mailSetupIsSingleAndNotModal()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    // A second click must bring back the same dialog rather than make another.
    QVERIFY(f.clickToolbar("MailSetup"));
    ui::smtpfrm *dialog = w->mailSetupDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Not modal, so the main window's menu still works while it is open, as checked below.
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Mail Configuration Form"));
    QVERIFY(f.clickToolbar("MailSetup"));
    QCOMPARE(w->mailSetupDialog(), dialog);
    QCOMPARE(w->findChildren<ui::smtpfrm *>().size(), 1);
    // The main window stays usable beside it.
    QVERIFY(f.clickMenuItem("mnuFile", "mnuOpen"));
    // One file dialog means File > Open ran while the mail dialog was up.
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 1);
    QCOMPARE(dialog->findChild<QLineEdit *>("txtmailpassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog->findChild<QRadioButton *>("rb_smtp")->toolTip(), QStringLiteral("Select mail settings"));
}

void DialogsTest::mailSetupShowsSettings_data()
{
    // Each row: the raw settings file written before start (empty means none), the option that
    // should be checked, and the expected server, user, password and from texts.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("boxes");
    // With no settings file the first option is checked and all four boxes are empty.
    QTest::newRow("no settings file") << QByteArray() << "rb_outlook" << QStringList{"", "", "", ""};
    QTest::newRow("Outlook Express") << QByteArray("[MailClient]\r\nMail=OE\r\n") << "rb_express"
                                     << QStringList{"", "", "", ""};
    QTest::newRow("SMTP, complete")
        << QByteArray("[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=mail.example.net\r\nuser=clerk\r\n"
                      "pass=s3cret\r\nfrom=accounts@example.net\r\n")
        << "rb_smtp" << QStringList{"mail.example.net", "clerk", "s3cret", "accounts@example.net"};
    // Keys absent from the SMTP section show as empty boxes.
    QTest::newRow("SMTP, keys missing")
        << QByteArray("[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=mail.example.net\r\n")
        << "rb_smtp" << QStringList{"mail.example.net", "", "", ""};
}

void DialogsTest::mailSetupShowsSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, option);
    QFETCH(QStringList, boxes);
    UiFixture f;
    if (!file.isEmpty())
        QVERIFY(writeSettingsFile(file));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.clickToolbar("MailSetup"));
    ui::smtpfrm *dialog = w->mailSetupDialog();
    QVERIFY(dialog->findChild<QRadioButton *>(option)->isChecked());
    // Order matches the boxes column: server, user, password, from.
    const char *names[] = {"txtmailserver", "txtmailuser", "txtmailpassword", "txtmailfrom"};
    for (int i = 0; i < 4; ++i) {
        auto *box = dialog->findChild<QLineEdit *>(QLatin1String(names[i]));
        QCOMPARE(box->text(), boxes[i]);
        // The boxes are enabled only when SMTP is the chosen option.
        QCOMPARE(box->isEnabled(), option == QLatin1String("rb_smtp"));
    }
}

void DialogsTest::mailSetupWritesSettings()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.clickToolbar("MailSetup"));
    // QPointer turns null once the dialog is deleted, which is how the test sees OK close and
    // destroy it.
    QPointer<ui::smtpfrm> dialog = w->mailSetupDialog();
    // Choosing SMTP enables the boxes; type() checks that before typing.
    QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_smtp"), Qt::LeftButton);
    auto type = [&](const char *name, const QString &text) {
        auto *box = dialog->findChild<QLineEdit *>(QLatin1String(name));
        QVERIFY(box->isEnabled());
        QTest::keyClicks(box, text);
    };
    type("txtmailserver", QStringLiteral("smtp.example.net:587"));
    // Leading and trailing spaces are typed on purpose; the file must keep them as typed.
    type("txtmailuser", QStringLiteral(" clerk "));
    type("txtmailpassword", QStringLiteral("pa55word"));
    type("txtmailfrom", QStringLiteral("accounts@example.net"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);

    // Exactly one box after OK, the notice and the password note joined by a CR.
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    // The store is out of reach here: the password stays in the file, for this user only.
    QCOMPARE(shown[0].text, QStringLiteral("Mail settings are configured! Please restart Quireline for "
                                           "these new settings to be effective")
                                + cr
                                + QStringLiteral("The password could not be kept in the desktop's "
                                                 "credential store; it was kept in the settings file, "
                                                 "readable by this user only."));
    QCOMPARE(shown[0].style, 0);
    // QTRY waits for the dialog's deletion, which comes after OK returns.
    QTRY_VERIFY(!dialog);
    QVERIFY(!w->mailSetupDialog());

    const QByteArray file = readSettingsFile();
    QVERIFY2(file.contains("Mail=SMTP"), file.constData());
    QVERIFY(file.contains("MailServer=smtp.example.net:587"));
    QVERIFY(file.contains("user= clerk "));
    QVERIFY(file.contains("pass=pa55word"));
    QVERIFY(file.contains("from=accounts@example.net"));
    // The settings file has no group or other read bit, as the message promises.
    QCOMPARE(QFile::permissions(f.work() + QStringLiteral("/qln.ini"))
                 & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    // The main window keeps the code it read until its next load.
    QCOMPARE(w->desk().mailClientCode, QStringLiteral("OL"));

    // Opened again, the dialog shows what was saved, the password masked.
    QVERIFY(f.clickToolbar("MailSetup"));
    // Reopening builds a fresh dialog, the first being deleted, and it reads the saved file.
    auto *password = w->mailSetupDialog()->findChild<QLineEdit *>("txtmailpassword");
    QCOMPARE(password->text(), QStringLiteral("pa55word"));
    // Eight characters typed, eight asterisks shown.
    QCOMPARE(password->displayText(), QStringLiteral("********"));
}

void DialogsTest::mailSetupSwitchToExpressEmptiesSmtpKeys()
{
    UiFixture f;
    QVERIFY(writeSettingsFile("[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=mail.example.net\r\n"
                              "user=clerk\r\npass=s3cret\r\nfrom=accounts@example.net\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    // The password lies in a file others can read: one warning at start.
    const QList<ui::ShownMessage> atStart = ui::Dialogs::takeShownMessages();
    // Exactly one message at start, naming the chmod command that would restrict the file.
    QCOMPARE(atStart.size(), 1);
    QVERIFY2(atStart[0].text.contains(QStringLiteral("chmod 600")), qPrintable(atStart[0].text));
    QVERIFY(f.clickToolbar("MailSetup"));
    ui::smtpfrm *dialog = w->mailSetupDialog();
    QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_express"), Qt::LeftButton);
    // Switching to Outlook Express disables the SMTP boxes but leaves their text in place.
    QVERIFY(!dialog->findChild<QLineEdit *>("txtmailserver")->isEnabled());
    QCOMPARE(dialog->findChild<QLineEdit *>("txtmailserver")->text(), QStringLiteral("mail.example.net"));
    QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    // Only the restart notice, without the credential store sentence seen when an SMTP password is
    // saved.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Mail settings are configured! Please restart Quireline for "
                                           "these new settings to be effective"));
    const QByteArray file = readSettingsFile();
    QVERIFY2(file.contains("Mail=OE"), file.constData());
    // The SMTP values are removed from the file, not just ignored.
    QVERIFY(!file.contains("mail.example.net"));
    QVERIFY(!file.contains("s3cret"));
}

void DialogsTest::mailSetupCancelWritesNothing_data()
{
    // false clicks Cancel; true closes the dialog as its close box would.
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Cancel") << false;
    QTest::newRow("close box") << true;
}

void DialogsTest::mailSetupCancelWritesNothing()
{
    QFETCH(bool, closeBox);
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.clickToolbar("MailSetup"));
    QPointer<ui::smtpfrm> dialog = w->mailSetupDialog();
    // SMTP is chosen first so there is an unsaved change to throw away.
    QTest::mouseClick(dialog->findChild<QRadioButton *>("rb_smtp"), Qt::LeftButton);
    if (closeBox)
        dialog->close();
    else
        QTest::mouseClick(dialog->findChild<QPushButton *>("cb_cancel"), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    // Neither way out shows a message or creates a settings file.
    QVERIFY(!QFile::exists(f.work() + QStringLiteral("/qln.ini")));
}

void DialogsTest::mailSetupWithoutOption()
{
    UiFixture f;
    // A mail code matching none of the three options.
    QVERIFY(writeSettingsFile("[MailClient]\r\nMail=XYZ\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.clickToolbar("MailSetup"));
    ui::smtpfrm *dialog = w->mailSetupDialog();
    // No radio button is checked for the unknown code.
    for (const char *name : {"rb_outlook", "rb_express", "rb_smtp"})
        QVERIFY(!dialog->findChild<QRadioButton *>(name)->isChecked());
    QTest::mouseClick(dialog->findChild<QPushButton *>("cb_ok"), Qt::LeftButton);
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Error Setting up mail configuration. Please contact your "
                                           "system Administrator."));
    // The error stops the write: the file keeps its bytes exactly.
    QCOMPARE(readSettingsFile(), QByteArray("[MailClient]\r\nMail=XYZ\r\n"));
}

void DialogsTest::aboutShowsTitleAndVersion()
{
    UiFixture f;
    f.startProgram();
    QString caption, title, version;
    // Values are captured inside and compared once the window has closed.
    whileModal([&] { QVERIFY(f.clickMenuItem("mnuHelp", "mnuHelpabout")); },
               [&](QWidget *about) {
                   caption = about->windowTitle();
                   title = about->findChild<QLabel *>("lblTitle")->text();
                   version = about->findChild<QLabel *>("lblVersion")->text();
                   QCOMPARE(about->findChild<QLabel *>("lblTitle")->toolTip(),
                            QStringLiteral("Application Version Number"));
                   QCOMPARE(about->findChild<QPushButton *>("cmdSysInfo")->text(),
                            QStringLiteral("&System Info..."));
               });
    // The caption prefixes About to the title label's text.
    QCOMPARE(caption, QStringLiteral("About Quireline 2.00 for Linux"));
    QCOMPARE(title, QStringLiteral("Quireline 2.00 for Linux"));
    QCOMPARE(version, QStringLiteral("Version 2.0.0"));
}

void DialogsTest::aboutLinks_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("url");
    // Each row names a label in the About window and the target its click must hand to the desktop
    // opener.
    QTest::newRow("contact") << "Label7" << "mailto:info@quireline.example";
    QTest::newRow("web site") << "Label8" << "http://www.quireline.example";
    QTest::newRow("support") << "Label9" << "mailto:support@quireline.example";
}

void DialogsTest::aboutLinks()
{
    QFETCH(QString, label);
    QFETCH(QString, url);
    UiFixture f;
    f.startProgram();
    // shell records each target the desktop opener is asked to open; opened() lists them.
    const OpenerStandIn shell(f.home(), 0);
    whileModal([&] { QVERIFY(f.clickMenuItem("mnuHelp", "mnuHelpabout")); },
               [&](QWidget *about) {
                   QTest::mouseClick(about->findChild<QLabel *>(label), Qt::LeftButton);
                   // After the click the About window's cursor is the arrow shape.
                   QCOMPARE(about->cursor().shape(), Qt::ArrowCursor);
               });
    // The opener runs apart from the click, so QTRY waits for exactly this one target.
    QTRY_COMPARE(shell.opened(), QStringList{url});
    QTest::qWait(100); // a box would come once the opener has ended
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
}

void DialogsTest::aboutClosesWithKeys_data()
{
    // 0 means clicking the OK button instead of pressing a key.
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    QTest::newRow("OK button") << 0;
}

void DialogsTest::aboutClosesWithKeys()
{
    QFETCH(int, key);
    UiFixture f;
    f.startProgram();
    bool closed = false;
    whileModal([&] { QVERIFY(f.clickMenuItem("mnuHelp", "mnuHelpabout")); },
               [&](QWidget *about) {
                   if (key == 0)
                       QTest::mouseClick(about->findChild<QPushButton *>("cmdOK"), Qt::LeftButton);
                   else
                       QTest::keyClick(about, Qt::Key(key));
                   // Read inside, before whileModal would close the window itself, so it shows
                   // whether the key or button closed it.
                   closed = !about->isVisible();
               });
    QVERIFY(closed);
}

void DialogsTest::aboutBlocksMainWindow()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    bool blocked = false;
    whileModal([&] { QVERIFY(f.clickMenuItem("mnuHelp", "mnuHelpabout")); },
               [&](QWidget *about) {
                   // The About window must be the active modal widget, modal, and a child of the
                   // main window.
                   blocked = QApplication::activeModalWidget() == about && about->isModal()
                             && about->parentWidget() == w;
                   // A click on the main window's toolbar, as the window system delivers it,
                   // does not reach the button while the About window is up.
                   QWidget *open = f.control<QToolBar>("Toolbar1")->widgetForAction(f.toolbarButton("Open"));
                   // The Open toolbar button's centre in main window coordinates.
                   const QPoint place = open->mapTo(w, open->rect().center());
                   // Sent to the main window's QWindow, not the widget, so the click takes Qt's
                   // window system path, where a modal window blocks input to others.
                   QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, place);
               });
    QVERIFY(blocked);
    // No file dialog: the blocked click never reached Open.
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 0);
    // The same click once the About window is closed opens the file dialog.
    QWidget *open = f.control<QToolBar>("Toolbar1")->widgetForAction(f.toolbarButton("Open"));
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, open->mapTo(w, open->rect().center()));
    // After closing, the identical click opens exactly one file dialog.
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 1);
}

void DialogsTest::systemInformation_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("a system information program is installed") << true;
    QTest::newRow("none is installed") << false;
}

void DialogsTest::systemInformation()
{
    QFETCH(bool, installed);
    UiFixture f;
    f.startProgram();
    QTemporaryDir bin;
    // The script writes this marker, so its existence proves the About window started the program.
    const QString marker = bin.path() + QStringLiteral("/started");
    if (installed) {
        // A shell script named hardinfo, executable by its owner, is placed in the folder.
        QFile script(bin.path() + QStringLiteral("/hardinfo"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QByteArray savedPath = qgetenv("PATH");
    // PATH holds only the temporary folder, so the program is found there or, in the none row,
    // nowhere; PATH is restored right after.
    qputenv("PATH", bin.path().toLocal8Bit());
    bool stillOpen = false;
    whileModal([&] { QVERIFY(f.clickMenuItem("mnuHelp", "mnuHelpabout")); },
               [&](QWidget *about) {
                   QTest::mouseClick(about->findChild<QPushButton *>("cmdSysInfo"), Qt::LeftButton);
                   // The About window stays open after the button is clicked.
                   stillOpen = about->isVisible();
               });
    qputenv("PATH", savedPath);
    QVERIFY(stillOpen);
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    if (installed) {
        QVERIFY(shown.isEmpty());
        // The script runs as its own process, so QTRY waits for the marker.
        QTRY_VERIFY(QFile::exists(marker));
    } else {
        QCOMPARE(shown.size(), 1);
        // Without the program a box says so, with the About title as its caption.
        QCOMPARE(shown[0].text, QStringLiteral("System Information Is Unavailable At This Time"));
        QCOMPARE(shown[0].style, 0);
        QCOMPARE(shown[0].title, QStringLiteral("Quireline 2.00 for Linux"));
    }
}

void DialogsTest::help_data()
{
    // present copies the help file into the working folder; toolbar uses the Help button instead
    // of the menu item.
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("toolbar");
    QTest::newRow("menu") << true << false;
    QTest::newRow("toolbar") << true << true;
    QTest::newRow("help file absent") << false << true;
}

void DialogsTest::help()
{
    QFETCH(bool, present);
    QFETCH(bool, toolbar);
    UiFixture f;
    const QString path = f.work() + QStringLiteral("/QUIRELINEHLP.html");
    if (present)
        QVERIFY(QFile::copy(QStringLiteral(QUIRELINE_ASSETS "/QUIRELINEHLP.html"), path));
    f.startProgram();
    const OpenerStandIn shell(f.home(), 0);
    QVERIFY(toolbar ? f.clickToolbar("Help") : f.clickMenuItem("mnuHelp", "mnuQuirelineHelp"));
    if (present)
        QTRY_COMPARE(shell.opened(), QStringList{path});
    QTest::qWait(100); // a box would come once the opener has ended
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    // A missing help file opens nothing and shows no box.
    if (!present)
        QVERIFY(shell.opened().isEmpty());
}

// A machine without a browser: the desktop's opener finds no program for the help document
// (and says so by its exit status), or there is no opener at all and the desktop refuses it.
// Either way a box says so and gives the path, to open by hand.
void DialogsTest::noBrowserSaysSoWithThePath_data()
{
    QTest::addColumn<bool>("openerThere");
    QTest::addColumn<QString>("link"); // empty: Help, else the About window's label
    QTest::addColumn<QString>("expected");
    // Help rows expect this text followed by CR and the help file's path; link rows expect the
    // full text given in the row.
    const QString help = QStringLiteral("No browser could be started to show the help. The help document is:");
    QTest::newRow("help, opener finds no browser") << true << QString() << help;
    QTest::newRow("help, no opener") << false << QString() << help;
    QTest::newRow("web site, opener finds no browser")
        << true << "Label8" << "No browser could be started to show:\rhttp://www.quireline.example";
    QTest::newRow("contact, no opener")
        << false << "Label7" << "No mail program could be started to write to:\rmailto:info@quireline.example";
}

void DialogsTest::noBrowserSaysSoWithThePath()
{
    QFETCH(bool, openerThere);
    QFETCH(QString, link);
    QFETCH(QString, expected);
    UiFixture f;
    const QString path = f.work() + QStringLiteral("/QUIRELINEHLP.html");
    QVERIFY(QFile::copy(QStringLiteral(QUIRELINE_ASSETS "/QUIRELINEHLP.html"), path));
    f.startProgram();
    // Only one of these is set per row, held until the test ends: an opener built with 3 where it
    // finds no browser, or a PathGuard over an empty-bin folder where no opener exists.
    std::unique_ptr<OpenerStandIn> opener;
    std::unique_ptr<PathGuard> noOpener;
    if (openerThere)
        opener = std::make_unique<OpenerStandIn>(f.home(), 3);
    else
        noOpener = std::make_unique<PathGuard>(f.home() + QStringLiteral("/empty-bin"), false);

    QList<ui::ShownMessage> shown;
    if (link.isEmpty()) {
        QVERIFY(f.clickToolbar("Help"));
        // The comma operator appends new messages to shown and then tests it, so QTRY keeps
        // collecting until the box comes, once the opener has ended.
        QTRY_VERIFY((shown += ui::Dialogs::takeShownMessages(), !shown.isEmpty()));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, expected + cr + path);
    } else {
        whileModal([&] { QVERIFY(f.clickMenuItem("mnuHelp", "mnuHelpabout")); },
                   [&](QWidget *about) {
                       QTest::mouseClick(about->findChild<QLabel *>(link), Qt::LeftButton);
                       // The box comes up while the About window is still open, so it is awaited
                       // inside.
                       QTRY_VERIFY((shown += ui::Dialogs::takeShownMessages(), !shown.isEmpty()));
                   });
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, expected);
    }
    // These boxes use style 48, not the 0 of the notices above.
    QCOMPARE(shown[0].style, 48);
    // When an opener exists it was asked exactly once.
    if (opener)
        QCOMPARE(opener->opened().size(), 1);
}

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
