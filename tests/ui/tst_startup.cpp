// Start-up: splash, hand-over to the main window, its controls and idle command state, and
// the three ways out of the program.

#include "UiFixture.h"

#include "frmSplash.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quire;
using namespace quire::test;

// Each test builds its own UiFixture, so no window, dialog count or message carries over; the
// _data slots feed their test one row at a time through QFETCH.
class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void splashShowsVersionAndTagLine();
    void splashEnds_data();
    void splashEnds();
    void clickOnSplashLabelDoesNothing();
    void idleStateAfterStart();
    void controlsCaptionsAndToolTips();
    void toolbarButtons();
    void menuShortcuts();
    void toolbarDispatchComparesKeysExactly();
    void missingTemplatesWarnAndHideList_data();
    void missingTemplatesWarnAndHideList();
    void exitRunsExitSequence_data();
    void exitRunsExitSequence();
};

// Main() puts up only the splash; the main window is built when the splash ends, so right after
// Main() the window pointer is still null while the splash timer runs.
void StartupTest::splashShowsVersionAndTagLine()
{
    UiFixture f;
    f.start().Main();
    ui::frmSplash *splash = f.start().splash();
    QVERIFY(splash);
    QCOMPARE(splash->findChild<QLabel *>("lblVersion")->text(), QStringLiteral("Version 2.00"));
    QCOMPARE(splash->findChild<QLabel *>("lblWarning")->text(),
             QStringLiteral("Automaitically burst PDF Files and e-mail the results in pages or groups."));
    QCOMPARE(splash->findChild<QLabel *>("lblProductName")->text(), QStringLiteral("Quireline"));
    QVERIFY(splash->Timer1().isActive());
    QCOMPARE(splash->Timer1().interval(), 2000);
    QVERIFY(!f.window());
}

// The how column picks the branch in splashEnds; any value other than key or frame leaves the
// timer to end the splash.
void StartupTest::splashEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("timer") << "timer";
    QTest::newRow("key") << "key";
    QTest::newRow("frame click") << "frame";
}

void StartupTest::splashEnds()
{
    QFETCH(QString, how);
    UiFixture f;
    f.start().Main();
    // A QPointer goes null when the splash object is destroyed, so the later poll can wait for its
    // deletion without touching a dangling pointer.
    QPointer<ui::frmSplash> splash = f.start().splash();
    // Key and mouse events only reach a window that is mapped, so the test waits for exposure
    // before sending any.
    QVERIFY(QTest::qWaitForWindowExposed(splash.data()));
    if (how == QLatin1String("key")) {
        splash->Timer1().stop(); // only the key may end it
        QTest::keyClick(splash.data(), Qt::Key_Q);
    } else if (how == QLatin1String("frame")) {
        splash->Timer1().stop(); // only the click may end it
        // The point lies just inside the frame's corner, so the click lands on the frame itself;
        // clicks on the labels inside it are tested to do nothing.
        QTest::mouseClick(splash->Frame1(), Qt::LeftButton, {}, QPoint(3, 3));
    }
    // The timer ends the splash by itself; a key or a frame click ends it before then.
    QTRY_VERIFY_WITH_TIMEOUT(f.window() && f.window()->isVisible(), 6000);
    QTRY_VERIFY(!splash);
    // A second request (the timer of the ended splash, another key) changes nothing.
    ui::quiredeskForm *first = f.window();
    // Calling EndSplash after the hand-over must neither replace the window nor build its controls
    // twice; a second toolbar would show the window was set up again.
    f.start().EndSplash();
    QCOMPARE(f.window(), first);
    QCOMPARE(f.window()->findChildren<QToolBar *>().size(), 1);
}

// Clicks on the product label and the picture must not end the splash; the timer is stopped so its
// own expiry cannot be mistaken for an effect of a click.
void StartupTest::clickOnSplashLabelDoesNothing()
{
    UiFixture f;
    f.start().Main();
    ui::frmSplash *splash = f.start().splash();
    QVERIFY(QTest::qWaitForWindowExposed(splash));
    splash->Timer1().stop(); // keep the splash up while the click is looked at
    QTest::mouseClick(splash->findChild<QLabel *>("lblProductName"), Qt::LeftButton);
    QTest::mouseClick(splash->findChild<QLabel *>("Picture1"), Qt::LeftButton);
    // The 50 ms wait lets any queued hand-over run before the checks, so a click that ended the
    // splash through a posted event would still show up.
    QTest::qWait(50);
    QVERIFY(!f.window());
    QVERIFY(f.start().splash());
}

// startProgram goes through the splash to the visible main window; with the fixture's template in
// place, start-up shows no message.
void StartupTest::idleStateAfterStart()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(w && w->isVisible());
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    // "Quireline 2.00 for Linux " is exactly 25 characters long, so whatever the title carries
    // after it is not checked.
    QCOMPARE(w->windowTitle().left(25), QStringLiteral("Quireline 2.00 for Linux "));

    // The document commands wait for a document.
    for (const char *name : {"mnuProcess", "mnuClose", "mnuPrint"})
        QVERIFY2(!f.action(name)->isEnabled(), name);
    QVERIFY(!f.menu("mnuProcessPDF")->menuAction()->isEnabled());
    for (const char *key : {"Close", "Print", "Process"})
        QVERIFY2(!f.toolbarButton(key)->isEnabled(), key);
    // The Setup SMTP item starts disabled even though the MailSetup toolbar button is checked as
    // enabled below; they are separate controls with separate states.
    QVERIFY(!f.action("mnuSMTP")->isEnabled());
    for (const char *name : {"mnuOpen", "mnuExit", "mnuQuirelineHelp", "mnuHelpabout"})
        QVERIFY2(f.action(name)->isEnabled(), name);
    for (const char *key : {"Open", "MailSetup", "Help", "Exit"})
        QVERIFY2(f.toolbarButton(key)->isEnabled(), key);
    QVERIFY(f.action("mnuAutomatic")->isChecked());
    QVERIFY(!f.action("mnuManual")->isChecked());

    // The subject box is disabled at idle yet still filled from Default.txt, as the checks on its
    // text further down show.
    QVERIFY(!f.control<QLineEdit>("EmailText")->isEnabled());
    QVERIFY(f.control<QPlainTextEdit>("emailbody")->isEnabled());
    QVERIFY(f.control<QListWidget>("File1")->isEnabled());
    QVERIFY(f.control<QListWidget>("File1")->isVisibleTo(w));
    QVERIFY(f.control<QCheckBox>("nohdrcheck")->isChecked());
    QVERIFY(!f.control<QLineEdit>("InputText")->isEnabled());
    QVERIFY(!f.control<QComboBox>("emaillist")->isEnabled());
    QVERIFY(f.control<QPushButton>("OpenFileBtn")->isEnabled());
    for (const char *name : {"FindBtn", "printpdf"})
        QVERIFY2(!f.control<QPushButton>(name)->isEnabled(), name);
    QVERIFY(!f.control<QCheckBox>("Email_check")->isEnabled());
    QVERIFY(!f.control<QCheckBox>("Email_check")->isChecked());
    QCOMPARE(f.control<QLabel>("pdfName")->text(), QStringLiteral("<None>"));
    QCOMPARE(f.control<QLabel>("LabelInfo")->text(), QString());

    // Default.txt filled subject and body; the list shows the template folder.
    QCOMPARE(w->text(Control::EmailText), QStringLiteral(" Your monthly statement"));
    QVERIFY(w->text(Control::emailbody).startsWith(QStringLiteral("Dear customer,\r\n\r\n")));
    QCOMPARE(w->items(Control::File1), QStringList{QStringLiteral("Default.txt")});
    QCOMPARE(w->desk().mailClientCode, QStringLiteral("OL"));
    QVERIFY(w->desk().viewerApp);
    QVERIFY(!w->desk().documentOpen);
}

// Captions and tool tips are compared character for character, spacing and wording included, so
// any change to a caption must be made here too.
void StartupTest::controlsCaptionsAndToolTips()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QCOMPARE(f.control<QCheckBox>("nohdrcheck")->text(), QStringLiteral("No Header"));
    QCOMPARE(f.control<QCheckBox>("nohdrcheck")->toolTip(),
             QStringLiteral("If this box is checked , header.pdf wil not be used."));
    QCOMPARE(f.control<QLabel>("Label4")->text(), QStringLiteral("Select a Template :"));
    QCOMPARE(f.control<QLabel>("Label3")->text(), QStringLiteral("Select an Email :"));
    QCOMPARE(f.control<QLabel>("Label1")->text(), QStringLiteral("Email Subject :"));
    QCOMPARE(f.control<QLabel>("Label2")->text(), QStringLiteral("Email Body :"));
    QCOMPARE(f.control<QLabel>("Label5")->text(), QStringLiteral("current file processing :"));
    QCOMPARE(f.control<QLabel>("lblemail")->text(), QStringLiteral("current email processing :"));
    QCOMPARE(f.control<QComboBox>("emaillist")->toolTip(), QStringLiteral("Select Email Address"));
    QCOMPARE(f.control<QLineEdit>("EmailText")->toolTip(), QStringLiteral("Please Enter A Subject "));
    QCOMPARE(f.control<QLineEdit>("InputText")->toolTip(),
             QStringLiteral("Email that is currently being processed"));
    QCOMPARE(f.control<QLabel>("pdfName")->toolTip(),
             QStringLiteral("This shows the path of the file being processed."));
    QCOMPARE(f.control<QListWidget>("File1")->toolTip(),
             QStringLiteral("These are templates that are located in ") + f.work()
                 + QStringLiteral("/Templates directory. You can change these templates for your own "
                                  "custom needs."));
    // These buttons exist with their captions but are hidden at start; isVisibleTo(w) asks whether
    // each would show once the window shows.
    const QList<QPair<const char *, QString>> hidden{
        {"OpenFileBtn", QStringLiteral("Open PDF File")}, {"FindBtn", QStringLiteral("Process PDF")},
        {"printpdf", QStringLiteral("Print PDF")},        {"CloseBtn", QStringLiteral("Close")},
        {"StopBtn", QStringLiteral("Stop")}};
    for (const auto &[name, caption] : hidden) {
        auto *button = f.control<QPushButton>(name);
        QVERIFY2(button, name);
        QCOMPARE(button->text(), caption);
        QVERIFY(!button->isVisibleTo(w));
    }
    QCOMPARE(f.control<QCheckBox>("Email_check")->text(), QStringLiteral("Manual Email Process"));
    QVERIFY(!f.control<QCheckBox>("Email_check")->isVisibleTo(w));

    const QList<QPair<const char *, QString>> menus{
        {"mnuFile", QStringLiteral("&File")},
        {"mnuProcessPDF", QStringLiteral("&Process Options")},
        {"mnuHelp", QStringLiteral("&Help")}};
    for (const auto &[name, caption] : menus)
        QCOMPARE(f.menu(name)->title(), caption);
    const QList<QPair<const char *, QString>> items{
        {"mnuOpen", QStringLiteral("&Open")},
        {"mnuProcess", QStringLiteral("&Process PDF")},
        {"mnuClose", QStringLiteral("&Close PDF")},
        {"mnuPrint", QStringLiteral("&Print PDF")},
        {"mnuSMTP", QStringLiteral("Setup SMTP")},
        {"mnuExit", QStringLiteral("&Exit")},
        {"mnuAutomatic", QStringLiteral("&Automatic")},
        {"mnuManual", QStringLiteral("&Manual")},
        {"mnuQuirelineHelp", QStringLiteral("&Help on Using Quireline")},
        {"mnuHelpabout", QStringLiteral("&About Quireline")}};
    for (const auto &[name, caption] : items)
        QCOMPARE(f.action(name)->text(), caption);
}

// Actions are compared by position, so the toolbar must hold exactly these eight in this order;
// adding, removing or moving one fails the size or an index check.
void StartupTest::toolbarButtons()
{
    UiFixture f;
    f.startProgram();
    // key is the action's object name and the name toolbarButton looks up; description is compared
    // with the status tip.
    struct Button
    {
        const char *key;
        QString caption;
        QString description;
        QString toolTip;
    };
    const QList<Button> buttons{
        {"Open", "Open", "Opens PDF File Only", "Open PDF "},
        {"Close", "Close PDF", "Close Quireline", "Close "},
        {"Print", "Print PDF", "Process Print", "Print Process"},
        {"Process", "Process PDF", "Process", "Process PDF"},
        {"MailSetup", "MailSetup", "Mail Setup", "Setup Your Mail Client"},
        {"Help", "Help", "Help on Quireline", "Help on Quireline"},
        {"Exit", "Exit", "Exit Application", "Exit Quireline"},
        {"Stop", "Stop", "Stop the run", "Stop the run after the current recipient (Esc)"}};
    auto *bar = f.control<QToolBar>("Toolbar1");
    QCOMPARE(bar->actions().size(), buttons.size());
    for (int i = 0; i < buttons.size(); ++i) {
        QAction *action = bar->actions().at(i);
        QCOMPARE(action->objectName(), QLatin1String(buttons[i].key));
        QCOMPARE(action->text(), buttons[i].caption);
        QCOMPARE(action->statusTip(), buttons[i].description);
        QCOMPARE(action->toolTip(), buttons[i].toolTip);
        QVERIFY(!action->icon().isNull());
    }
    // Stop is for a run only, and Escape reaches it.
    QVERIFY(!f.toolbarButton("Stop")->isEnabled());
    QVERIFY(!f.control<QPushButton>("StopBtn")->isEnabled());
    QCOMPARE(f.toolbarButton("Stop")->shortcut(), QKeySequence(Qt::Key_Escape));
}

void StartupTest::menuShortcuts()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QCOMPARE(f.action("mnuOpen")->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(f.action("mnuPrint")->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    // Shortcuts fire only for the active window, so the key clicks below wait until the window has
    // focus.
    QVERIFY(QTest::qWaitForWindowActive(w));

    // Ctrl+P does nothing while no document is open; Ctrl+O opens the dialog.
    QTest::keyClick(w, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 0);
    QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 1);
}

// Toolbar1_ButtonClick chooses the command from the action's data string, so a free-standing
// QAction works; keys differing in case or by a trailing space, unknown keys and the empty key all
// do nothing.
void StartupTest::toolbarDispatchComparesKeysExactly()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QAction other(QStringLiteral("Other"));
    for (const char *key : {"open", "Open ", "Unknown", ""}) {
        other.setData(QLatin1String(key));
        w->Toolbar1_ButtonClick(&other);
    }
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 0);
    QCOMPARE(f.programEnds(), 0);
    // Only the exact key Open reaches the open command, which shows one file dialog.
    other.setData(QStringLiteral("Open"));
    w->Toolbar1_ButtonClick(&other);
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 1);
}

void StartupTest::missingTemplatesWarnAndHideList_data()
{
    // One row has no Templates folder at all, the other an empty one; both must give the same
    // warning.
    QTest::addColumn<bool>("folder");
    QTest::newRow("no template folder") << false;
    QTest::newRow("folder without Default.txt") << true;
}

void StartupTest::missingTemplatesWarnAndHideList()
{
    QFETCH(bool, folder);
    UiFixture::Options options;
    options.templates = false;
    UiFixture f(options);
    if (folder)
        QVERIFY(QDir().mkpath(f.work() + QStringLiteral("/Templates")));
    ui::quiredeskForm *w = f.startProgram();
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QStringLiteral("Warning - Quireline Version 2.00 For Linux"));
    QCOMPARE(shown[0].style, 0);
    // The warning's lines are joined by a lone carriage return, character 13, not CR LF.
    const QChar cr(13);
    QCOMPARE(shown[0].text,
             QStringLiteral("You are missing Templates directory or Default.txt File.") + cr
                 + QStringLiteral("Please check to see if you have the following path and file:") + cr
                 + QStringLiteral("*** ") + f.work() + QStringLiteral("/Templates/Default.txt ***") + cr
                 + QStringLiteral("Without these files, no templates can be selected."));
    // With the templates missing the list is hidden and the boxes get the placeholder subject and
    // body.
    QVERIFY(!f.control<QListWidget>("File1")->isVisibleTo(w));
    QCOMPARE(w->text(Control::EmailText), QStringLiteral("Please Enter a Subject"));
    QCOMPARE(w->text(Control::emailbody), QStringLiteral("enter your e-mail message.\r\n"));

    // A later reset with the files in place fills the list but leaves it hidden.
    QVERIFY(f.writeTemplate(QStringLiteral("Default.txt"), "Subject:Later\r\nBody\r\n"));
    // Form_Load runs the reset again; now Default.txt is found, so there is no warning and its
    // subject loads, but the list hidden at start is not shown again.
    w->Form_Load();
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    QCOMPARE(w->text(Control::EmailText), QStringLiteral("Later"));
    QVERIFY(!f.control<QListWidget>("File1")->isVisibleTo(w));
}

void StartupTest::exitRunsExitSequence_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu") << "menu";
    QTest::newRow("toolbar") << "toolbar";
    QTest::newRow("title bar") << "title bar";
}

// The menu item, the toolbar button and closing the window must all run the same exit sequence,
// ending the program once.
void StartupTest::exitRunsExitSequence()
{
    QFETCH(QString, how);
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    // The spy is attached before exit because the sequence releases viewerApp, and get() hands it
    // the raw object the signal comes from.
    QSignalSpy exited(w->desk().viewerApp.get(), &ViewerApp::viewerExited);
    if (how == QLatin1String("menu"))
        QVERIFY(f.clickMenuItem("mnuFile", "mnuExit"));
    else if (how == QLatin1String("toolbar"))
        QVERIFY(f.clickToolbar("Exit"));
    else
        QVERIFY(w->close());
    QCOMPARE(f.programEnds(), 1);
    // No document was open at load: the viewer is told to exit in step 1 and again in step 3.
    QCOMPARE(exited.count(), 2);
    // After exit the viewer application and the page tags are released and the window records that
    // it has ended.
    QVERIFY(!w->desk().viewerApp);
    QVERIFY(!w->desk().pageTags);
    QVERIFY(w->hasEnded());
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    // Nothing more runs once the program has ended.
    w->close();
    // A second close after the end leaves the count at 1, so the exit sequence runs at most once.
    QCOMPARE(f.programEnds(), 1);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
