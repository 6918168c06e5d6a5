// Documents in the main window: open and close, the viewer, manual and automatic modes, and
// processing and print runs started from the menu, the toolbar and the shortcut, with mail
// going to a loopback SMTP server.

#include "UiFixture.h"

#include "MailTestSupport.h"
#include "PdfFactory.h"
#include "RecipientBurst.h"
#include "ViewerWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

// Character code 13, the carriage return, which the program puts between the lines of a message;
// the expected texts below are compared exactly, so they join their sentences with it.
const QChar cr(13);

// The two recipient addresses used as page tags; the output file names, the manual list and the
// received mails are all checked against them.
const QString alice = QStringLiteral("alice@example.com");
const QString bob = QStringLiteral("bob@example.org");

// Four pages: alice, bob, a print page, alice again.
QList<QStringList> taggedPages()
{
    // Each inner list holds the text lines of one page, with the tag on the second line. Alice
    // tags pages 1 and 4, so her output gathers two pages while Bob and the print set get one
    // each; with the cover page added that is 3, 2 and 2 pages, as automaticRun checks.
    return {{QStringLiteral("Statement for Alice"), QStringLiteral("quire: ") + alice},
            {QStringLiteral("Statement for Bob"), QStringLiteral("quire: ") + bob},
            {QStringLiteral("Office copy"), QStringLiteral("quire: print")},
            {QStringLiteral("Alice, page two"), QStringLiteral("quire: ") + alice}};
}

// Builds the expected path of a recipient's PDF in the fixture's work folder, naming it by
// outputBaseName of the key, so tests need not know how an address becomes a file name.
QString outputFile(const UiFixture &f, const QString &key)
{
    return f.work() + u'/' + outputBaseName(key) + QStringLiteral(".pdf");
}

// Counts the repaints of a widget.
class PaintCounter : public QObject
{
public:
    // Read by the test after the run; it only ever grows.
    int paints = 0;
    // Returning false lets the event go on to the widget, so counting never stops a repaint.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// True only when every one of the eleven document commands is enabled. It is not the negation of
// commandsDisabled: a mixed state fails both, which is why the tests check one or the other rather
// than its opposite.
bool commandsEnabled(const UiFixture &f)
{
    return f.action("mnuProcess")->isEnabled() && f.action("mnuPrint")->isEnabled()
           && f.action("mnuClose")->isEnabled() && f.menu("mnuProcessPDF")->menuAction()->isEnabled()
           && f.toolbarButton("Close")->isEnabled() && f.toolbarButton("Print")->isEnabled()
           && f.toolbarButton("Process")->isEnabled() && f.control<QLineEdit>("EmailText")->isEnabled()
           && f.control<QPushButton>("FindBtn")->isEnabled()
           && f.control<QPushButton>("printpdf")->isEnabled()
           && f.control<QCheckBox>("Email_check")->isEnabled();
}

// True only when all eleven commands are off, the state with no document loaded.
bool commandsDisabled(const UiFixture &f)
{
    return !f.action("mnuProcess")->isEnabled() && !f.action("mnuPrint")->isEnabled()
           && !f.action("mnuClose")->isEnabled() && !f.menu("mnuProcessPDF")->menuAction()->isEnabled()
           && !f.toolbarButton("Close")->isEnabled() && !f.toolbarButton("Print")->isEnabled()
           && !f.toolbarButton("Process")->isEnabled() && !f.control<QLineEdit>("EmailText")->isEnabled()
           && !f.control<QPushButton>("FindBtn")->isEnabled()
           && !f.control<QPushButton>("printpdf")->isEnabled()
           && !f.control<QCheckBox>("Email_check")->isEnabled();
}

// Dark pixels in the rendered page view: the page's text is on the screen.
int darkPixels(QWidget *view)
{
    // grab() paints the widget into a pixmap, so this sees what is actually drawn, not what the
    // view reports.
    const QImage image = view->grab().toImage();
    int dark = 0;
    // Samples every second row and column, so the count is about a quarter of the dark area. A
    // blank page gives 0, and callers ask for more than 50 as proof that text was drawn.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qGray(image.pixel(x, y)) < 80)
                ++dark;
    return dark;
}

} // namespace

// Each test builds its own UiFixture and starts the program afresh. For each slot with a _data
// partner, QtTest runs the slot once per row added there.
class DocumentsTest : public QObject
{
    Q_OBJECT
private slots:
    void openCancelled();
    void openRefusesBadFile_data();
    void openRefusesBadFile();
    void openShowsDocument_data();
    void openShowsDocument();
    void viewerWindowBroughtToFrontBecomesActive();
    void viewerZooms();
    void closeAnsweredNo();
    void closeAnsweredYes_data();
    void closeAnsweredYes();
    void manualModeOnAndOff();
    void automaticRun_data();
    void automaticRun();
    void manualRun_data();
    void manualRun();
    void printRun_data();
    void printRun();
    void runStops_data();
    void runStops();
    void runAnsweredYesEndsProgram();
    void busyPointer();
    void loadWithDocumentsShownClosesThem();
};

void DocumentsTest::openCancelled()
{
    // No file name is queued with queueFileName, so both file dialogs end without a choice.
    UiFixture f;
    f.startProgram();
    QVERIFY(f.clickMenuItem("mnuFile", "mnuOpen"));
    QVERIFY(f.clickToolbar("Open"));
    // Two dialogs, one from the menu and one from the toolbar, show that both routes reached the
    // dialog while the state below stayed at no document.
    QCOMPARE(ui::Dialogs::fileDialogsShown(), 2);
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    QCOMPARE(f.window()->text(Control::pdfName), QStringLiteral("<None>"));
    QVERIFY(commandsDisabled(f));
    QCOMPARE(f.window()->desk().viewerApp->countViewerWindows(), 0L);
    QVERIFY(f.window()->viewer().windows().isEmpty());
}

void DocumentsTest::openRefusesBadFile_data()
{
    // Three ways to fail: plain text, a PDF header with its body cut off, and a path that is never
    // written.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::newRow("text file") << QByteArray("This is not a PDF\n") << true;
    QTest::newRow("truncated PDF") << QByteArray("%PDF-1.4\n1 0 obj\n<< /Type /Catalog") << true;
    QTest::newRow("missing file") << QByteArray() << false;
}

void DocumentsTest::openRefusesBadFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    UiFixture f;
    f.startProgram();
    const QString path = f.home() + QStringLiteral("/report.pdf");
    // For the missing-file row nothing is created, so the dialog returns a path that does not
    // exist.
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QVERIFY(f.openThroughMenu(path));
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    // The fixed prompt is followed by the separator and then the reason reported when loading
    // failed. The message text is printed if the check fails.
    QVERIFY2(shown[0].text.startsWith(QStringLiteral("Please make sure to select a valid PDF file.") + cr),
             qPrintable(shown[0].text));
    // The prompt is 44 characters and the separator one more, so a length above 46 means at least
    // two characters of reason follow.
    QVERIFY(shown[0].text.size() > 46); // the engine's reason follows
    QCOMPARE(shown[0].style, 0);
    QCOMPARE(shown[0].title, QStringLiteral("Quireline 2.00 for Linux"));
    QVERIFY(commandsDisabled(f));
    QCOMPARE(f.window()->text(Control::pdfName), QStringLiteral("<None>"));
    // The refused path is still stored as the chosen path, although no document opened.
    QCOMPARE(f.window()->desk().documentPath, path);
    QVERIFY(f.window()->viewer().windows().isEmpty());
}

void DocumentsTest::openShowsDocument_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu") << "menu";
    QTest::newRow("toolbar") << "toolbar";
    QTest::newRow("Ctrl+O") << "shortcut";
}

void DocumentsTest::openShowsDocument()
{
    QFETCH(QString, how);
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    const QString path = f.makeReport(QStringLiteral("statements.pdf"), taggedPages());
    QVERIFY(!path.isEmpty());
    // The name is queued before the command, so the file dialog the command opens returns it.
    ui::Dialogs::queueFileName(path);
    if (how == QLatin1String("menu")) {
        QVERIFY(f.clickMenuItem("mnuFile", "mnuOpen"));
    } else if (how == QLatin1String("toolbar")) {
        QVERIFY(f.clickToolbar("Open"));
    } else {
        // The key press only reaches the shortcut once the main window is active; without this
        // wait the Ctrl+O row could send the key nowhere.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
    }
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("statements.pdf"));
    QVERIFY(commandsEnabled(f));
    QCOMPARE(w->desk().documentPath, path);

    // The viewer shows the document: one window, its pages rendered, the active window.
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 1L);
    // The active viewer window must show the very document object the form holds, not a second
    // copy of it.
    QCOMPARE(w->desk().viewerApp->activeViewerWindow()->windowDocument(), w->desk().sourceDocument);
    const QList<ui::ViewerWindowWidget *> windows = w->viewer().windows();
    QCOMPARE(windows.size(), 1);
    // Waiting for exposure comes before grabbing, or darkPixels could read a window that was never
    // painted.
    QVERIFY(QTest::qWaitForWindowExposed(windows[0]));
    QVERIFY(windows[0]->windowTitle().contains(QStringLiteral("statements.pdf")));
    // Four pages, matching taggedPages.
    QCOMPARE(windows[0]->pageView()->pageCount(), 4);
    QVERIFY(darkPixels(windows[0]->pageView()) > 50);
}

void DocumentsTest::viewerWindowBroughtToFrontBecomesActive()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    const QString first = f.makeReport(QStringLiteral("first.pdf"), taggedPages());
    const QString second = f.makeReport(QStringLiteral("second.pdf"), {{QStringLiteral("quire: print")}});
    QVERIFY(f.openThroughMenu(first));
    QVERIFY(f.openThroughMenu(second));
    ViewerApp &app = *w->desk().viewerApp;
    // Opening a second file keeps the first open.
    QCOMPARE(app.countViewerWindows(), 2L);
    QCOMPARE(app.activeViewerWindow()->windowDocument()->path(), second);
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("second.pdf"));

    const QList<ui::ViewerWindowWidget *> windows = w->viewer().windows();
    QCOMPARE(windows.size(), 2);
    // The order of windows() is not relied on; the first document's window is picked by its path.
    ui::ViewerWindowWidget *firstWindow = windows[0]->viewerWindow()->windowDocument()->path() == first
                                              ? windows[0]
                                              : windows[1];
    // Activation arrives through window events, so the next check retries until the viewer reports
    // the first document as active.
    QApplication::setActiveWindow(firstWindow);
    QTRY_COMPARE(app.activeViewerWindow()->windowDocument()->path(), first);

    // The user closes the first document's window: the second is active again.
    QVERIFY(firstWindow->close());
    QCOMPARE(app.countViewerWindows(), 1L);
    QCOMPARE(app.activeViewerWindow()->windowDocument()->path(), second);
    QTRY_COMPARE(w->viewer().windows().size(), 1);
}

void DocumentsTest::viewerZooms()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), taggedPages())));
    ui::ViewerWindowWidget *viewer = w->viewer().windows().constFirst();
    // Key presses below go to the active window, so the viewer must be made active first.
    QApplication::setActiveWindow(viewer); // it opens without taking the focus
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    ui::PdfPageView *view = viewer->pageView();
    const int width = view->sizeHint().width();
    QTest::keyClick(viewer, Qt::Key_Plus, Qt::ControlModifier);
    // One Ctrl++ from 1.0 gives 1.25, and two Ctrl+- then give 1.25 → 1.0 → 0.8, consistent with
    // each step multiplying or dividing by 1.25.
    QCOMPARE(view->zoom(), 1.25);
    QVERIFY(view->sizeHint().width() > width);
    QVERIFY(darkPixels(view) > 50);
    QTest::keyClick(viewer, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(viewer, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(view->zoom(), 0.8);
    // Ctrl+0 goes back to 1.0, and the size hint returning to its first width shows the view's
    // size depends only on the zoom.
    QTest::keyClick(viewer, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(view->zoom(), 1.0);
    QCOMPARE(view->sizeHint().width(), width);
}

void DocumentsTest::closeAnsweredNo()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), taggedPages())));
    // Queued before the click, so the confirmation asked by Close is answered No.
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuClose"));
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("You are about to close your current PDF file.") + cr
                                + QStringLiteral("Are you sure you want to close this file?"));
    // The message style is compared as a number, exactly as the program passes it.
    QCOMPARE(shown[0].style, 4);
    // Answering No leaves the document, its viewer window and its name in place.
    QVERIFY(commandsEnabled(f));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 1L);
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("r.pdf"));
}

void DocumentsTest::closeAnsweredYes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("manual");
    // When true, the user closes the viewer window before Close, so Close must also cope with a
    // document that has no window.
    QTest::addColumn<bool>("viewerClosedFirst");
    QTest::newRow("menu") << "menu" << false << false;
    QTest::newRow("toolbar") << "toolbar" << false << false;
    QTest::newRow("menu, manual mode") << "menu" << true << false;
    QTest::newRow("toolbar, viewer window closed by the user") << "toolbar" << false << true;
}

void DocumentsTest::closeAnsweredYes()
{
    QFETCH(QString, how);
    QFETCH(bool, manual);
    QFETCH(bool, viewerClosedFirst);
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    const QString path = f.makeReport(QStringLiteral("r.pdf"), taggedPages());
    QVERIFY(f.openThroughMenu(path));
    // The subject is edited so the check below can show that Close puts the default text back.
    w->setText(Control::EmailText, QStringLiteral("Edited subject"));
    if (manual) {
        QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuManual"));
        QCOMPARE(w->items(Control::emaillist), (QStringList{alice, bob}));
    }
    if (viewerClosedFirst) {
        QVERIFY(w->viewer().windows().constFirst()->close());
        QCOMPARE(w->desk().viewerApp->countViewerWindows(), 0L);
    }
    ui::Dialogs::queueAnswer(MsgAnswer::Yes);
    QVERIFY(how == QLatin1String("menu") ? f.clickMenuItem("mnuFile", "mnuClose") : f.clickToolbar("Close"));
    QCOMPARE(ui::Dialogs::takeShownMessages().size(), 1);

    QVERIFY(commandsDisabled(f));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 0L);
    QTRY_VERIFY(w->viewer().windows().isEmpty());
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("<None>"));
    // The default subject, with its leading space, replaces the edit.
    QCOMPARE(w->text(Control::EmailText), QStringLiteral(" Your monthly statement"));
    QVERIFY(w->items(Control::emaillist).isEmpty());
    QVERIFY(!w->desk().sourceDocument);
    QVERIFY(!w->desk().activeWindow);
    // After Close the tag list exists but is empty; a null pointer here fails the test.
    QVERIFY(w->desk().pageTags && w->desk().pageTags->isEmpty());
    QCOMPARE(w->desk().documentPath, path); // Close keeps the last chosen path
    // Close also leaves manual mode, so the manual row ends in automatic mode too.
    QVERIFY(f.action("mnuAutomatic")->isChecked());
    QVERIFY(!f.action("mnuManual")->isChecked());
    QCOMPARE(w->value(Control::Email_check), 0);
    QVERIFY(!f.control<QComboBox>("emaillist")->isEnabled());
    QVERIFY(f.action("mnuOpen")->isEnabled());
}

void DocumentsTest::manualModeOnAndOff()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), taggedPages())));
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuManual"));
    QCOMPARE(w->text(Control::manualLabel), QStringLiteral("Manual Process ON"));
    QCOMPARE(w->value(Control::Email_check), 1);
    QVERIFY(f.action("mnuManual")->isChecked());
    QVERIFY(!f.action("mnuAutomatic")->isChecked());
    // The list holds each tagged address once, in the order it first appears: Alice's second page
    // adds no entry, and the print tag is not listed.
    QCOMPARE(w->items(Control::emaillist), (QStringList{alice, bob}));
    // No address is chosen yet; the user picks one before a manual run.
    QCOMPARE(w->text(Control::emaillist), QString());
    QVERIFY(f.control<QComboBox>("emaillist")->isEnabled());
    QVERIFY(f.control<QLineEdit>("InputText")->isEnabled());
    // Only the hidden print button is switched off: the menu item and the toolbar still print.
    QVERIFY(!f.control<QPushButton>("printpdf")->isEnabled());
    QVERIFY(f.action("mnuPrint")->isEnabled());
    QVERIFY(f.toolbarButton("Print")->isEnabled());

    // Choosing Manual again rebuilds the list, with the same result.
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuManual"));
    QCOMPARE(w->items(Control::emaillist), (QStringList{alice, bob}));
    QVERIFY(f.action("mnuManual")->isChecked());

    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuAutomatic"));
    QCOMPARE(w->text(Control::manualLabel), QStringLiteral(" "));
    QCOMPARE(w->value(Control::Email_check), 0);
    QVERIFY(f.action("mnuAutomatic")->isChecked());
    QVERIFY(!f.action("mnuManual")->isChecked());
    // Automatic mode empties the list and switches it off again.
    QVERIFY(w->items(Control::emaillist).isEmpty());
    QVERIFY(!f.control<QComboBox>("emaillist")->isEnabled());
    QVERIFY(!f.control<QLineEdit>("InputText")->isEnabled());
    QVERIFY(f.control<QPushButton>("printpdf")->isEnabled());
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
}

namespace {

// A working folder whose settings send by SMTP to the loopback server.
bool useSmtpServer(SmtpTestServer &server, const UiFixture &f)
{
    // The server starts with default options and keeps received mail in a mailbox folder under the
    // fixture's home; if it does not start, no settings are written.
    if (!server.start({}, f.home() + QStringLiteral("/mailbox")))
        return false;
    // Writes CRLF-separated settings choosing SMTP, pointing at the server's address with an empty
    // user and password. Every caller runs this before startProgram, and automaticRun checks right
    // after start that SMTP was read.
    return writeSettingsFile("[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=" + server.address().toLatin1()
                             + "\r\nuser=\r\npass=\r\nfrom=accounts@example.net\r\n");
}

} // namespace

void DocumentsTest::automaticRun_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu") << "menu";
    QTest::newRow("toolbar") << "toolbar";
}

void DocumentsTest::automaticRun()
{
    QFETCH(QString, how);
    UiFixture f;
    SmtpTestServer server;
    QVERIFY(useSmtpServer(server, f));
    ui::quiredeskForm *w = f.startProgram();
    QCOMPARE(w->desk().mailClientCode, QStringLiteral("SMTP"));
    const QString path = f.makeReport(QStringLiteral("statements.pdf"), taggedPages());
    QVERIFY(f.openThroughMenu(path));
    // Load ticks this box, so unticking it adds the cover page to each output.
    f.control<QCheckBox>("nohdrcheck")->setChecked(false); // with the cover page

    PaintCounter paints;
    // The filter goes on before the run, so every repaint of the status line during the run is
    // counted.
    f.control<QLabel>("LabelInfo")->installEventFilter(&paints);
    // Answers the final "Would you like to Exit?" question, so the program stays running.
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(how == QLatin1String("menu") ? f.clickMenuItem("mnuFile", "mnuProcess") : f.clickToolbar("Process"));
    QVERIFY(f.waitForRun());

    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    // "Sent: 2." counts the two distinct addresses, not the three pages they tag.
    QCOMPARE(shown[0].text, QStringLiteral("Sent: 2.") + cr + QStringLiteral("Your Processing has been Completed.") + cr
                                + QStringLiteral("Would you like to Exit?"));
    // The status line was repainted while the run went on, once per tag at least.
    QVERIFY2(paints.paints >= 4, qPrintable(QString::number(paints.paints)));

    // One PDF per recipient (cover page first) and the print set; a mail to each address.
    QCOMPARE(pdfPageCount(outputFile(f, alice)), 3);
    QCOMPARE(pdfPageCount(outputFile(f, bob)), 2);
    QCOMPARE(pdfPageCount(f.work() + QStringLiteral("/print.pdf")), 2);
    // Mails arrive in the order the addresses first appear, Alice before Bob.
    const QList<ReceivedMail> mails = server.messages(2);
    QCOMPARE(mails.size(), 2);
    QCOMPARE(mails[0].rcptTos, QStringList{alice});
    QCOMPARE(mails[1].rcptTos, QStringList{bob});
    QVERIFY(mails[0].header(QStringLiteral("Subject")).join(QString()).contains(QStringLiteral("Your monthly statement")));
    QVERIFY(mails[0].bodyText().contains(QStringLiteral("Dear customer,")));
    // The attachment carries the same name as the output file built for Alice.
    QCOMPARE(mails[0].attachmentName(), outputBaseName(alice) + QStringLiteral(".pdf"));

    // The run log in the current directory: three head lines, one line per recipient.
    QFile log(f.home() + QStringLiteral("/quireerrlog.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Lines are split on '\n' only, so each keeps its '\r'; the expected lines below include it.
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Alice tags two pages but gets one log line, so lines are written per recipient.
    QCOMPARE(lines.count(QByteArray("*** Email Processed **** ----->") + alice.toLatin1() + '\r'), 1);
    QCOMPARE(lines.count(QByteArray("*** Email Processed **** ----->print\r")), 1);

    // Answered No: back to the idle state, reloaded.
    QVERIFY(commandsDisabled(f));
    QCOMPARE(w->text(Control::pdfName), QStringLiteral("<None>"));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 0L);
    // After a run the chosen path is cleared, unlike Close, which keeps it.
    QVERIFY(w->desk().documentPath.isEmpty());
    QCOMPARE(f.programEnds(), 0);
    // No busy cursor is left once the run has ended.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void DocumentsTest::manualRun_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu") << "menu";
    QTest::newRow("toolbar") << "toolbar";
}

void DocumentsTest::manualRun()
{
    QFETCH(QString, how);
    UiFixture f;
    SmtpTestServer server;
    QVERIFY(useSmtpServer(server, f));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("statements.pdf"), taggedPages())));
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuManual"));
    auto *list = f.control<QComboBox>("emaillist");
    // Only Bob is chosen, so the run mails him alone.
    list->setCurrentIndex(list->findText(bob));
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(how == QLatin1String("menu") ? f.clickMenuItem("mnuFile", "mnuProcess") : f.clickToolbar("Process"));
    QVERIFY(f.waitForRun());
    QCOMPARE(ui::Dialogs::takeShownMessages().size(), 1);
    const QList<ReceivedMail> mails = server.messages(1);
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails[0].rcptTos, QStringList{bob});
    // Bob tags one page and the box stays ticked, so no cover is added: one page.
    QCOMPARE(pdfPageCount(outputFile(f, bob)), 1); // "No Header" is ticked at load
    // The other recipient's file is never written in a manual run.
    QVERIFY(!QFile::exists(outputFile(f, alice)));
    // Answered No after a manual run: automatic mode again, print button off after the reload.
    QVERIFY(f.action("mnuAutomatic")->isChecked());
    QVERIFY(!f.action("mnuManual")->isChecked());
    QCOMPARE(w->value(Control::Email_check), 0);
    // The reload after the run leaves the print button off even in automatic mode, unlike
    // switching to Automatic from the menu.
    QVERIFY(!f.control<QPushButton>("printpdf")->isEnabled());
}

void DocumentsTest::printRun_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("menu") << "menu";
    QTest::newRow("toolbar") << "toolbar";
    QTest::newRow("Ctrl+P") << "shortcut";
}

void DocumentsTest::printRun()
{
    QFETCH(QString, how);
    UiFixture f;
    SmtpTestServer server;
    QVERIFY(useSmtpServer(server, f));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("statements.pdf"), taggedPages())));
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    if (how == QLatin1String("menu")) {
        QVERIFY(f.clickMenuItem("mnuFile", "mnuPrint"));
    } else if (how == QLatin1String("toolbar")) {
        QVERIFY(f.clickToolbar("Print"));
    } else {
        // The window is activated before waiting, as Ctrl+P only reaches an active window.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_P, Qt::ControlModifier);
    }
    QVERIFY(f.waitForRun());
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    // A print run has no "Sent:" line, as it sends no mail.
    QCOMPARE(shown[0].text, QStringLiteral("Your Processing has been Completed.") + cr
                                + QStringLiteral("Would you like to Exit?"));
    // One print-tagged page and no cover page give one page.
    QCOMPARE(pdfPageCount(f.work() + QStringLiteral("/print.pdf")), 1);
    QVERIFY(!QFile::exists(outputFile(f, alice)));
    // No mail reached the server.
    QVERIFY(server.messages(0, 0).isEmpty());
    QVERIFY(commandsDisabled(f));
}

void DocumentsTest::runStops_data()
{
    QTest::addColumn<QString>("defaultTemplate");
    QTest::addColumn<bool>("tags");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QString>("message");
    // Without a "Subject:" line the template gives no subject, and the run refuses to start.
    QTest::newRow("placeholder subject") << "Just a body\r\n" << true << true
                                         << "Please Enter a Subject Heading before Processing";
    // The cover file is left out of the work folder; %W stands for that folder until the test
    // fills it in.
    QTest::newRow("no cover page") << "Subject:Hi\r\n" << true << false
                                   << "Please ensure that you have HEADER.pdf in %W folder.";
    // The "\r" here is the same separator as cr, and %P stands for the document path.
    QTest::newRow("no tags") << "Subject:Hi\r\n" << false << true
                             << "Cannot Process %P.\rFile contains no valid quire tags.";
}

void DocumentsTest::runStops()
{
    QFETCH(QString, defaultTemplate);
    QFETCH(bool, tags);
    QFETCH(bool, header);
    QFETCH(QString, message);
    UiFixture::Options options;
    // Options must be set before the fixture is built, as it prepares the folders and template
    // from them.
    options.header = header;
    options.defaultTemplate = defaultTemplate.toUtf8();
    UiFixture f(options);
    ui::quiredeskForm *w = f.startProgram();
    // For the no-tags row the report has one page with text but no tag.
    const QString path = f.makeReport(QStringLiteral("r.pdf"), tags ? taggedPages()
                                                                     : QList<QStringList>{{QStringLiteral("No tags here")}});
    QVERIFY(f.openThroughMenu(path));
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QVERIFY(f.waitForRun());
    // Puts the real folder and path into the expected text before the exact comparison.
    message.replace(QStringLiteral("%W"), f.work()).replace(QStringLiteral("%P"), path);
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, message);
    // The run simply ended: the document stays open, the commands usable.
    QVERIFY(commandsEnabled(f));
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 1L);
    // Only the no-tags stop writes this status text.
    if (!tags)
        QCOMPARE(w->text(Control::LabelInfo), QStringLiteral("Not found in the document"));
}

void DocumentsTest::runAnsweredYesEndsProgram()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), {{QStringLiteral("quire: print")}})));
    // Answering Yes to the exit question ends the program.
    ui::Dialogs::queueAnswer(MsgAnswer::Yes);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuPrint"));
    QVERIFY(f.waitForRun());
    // programEnds counts program endings: exactly one here.
    QCOMPARE(f.programEnds(), 1);
    QVERIFY(w->hasEnded());
    // Ending the program drops the viewer application, so its pointer is null.
    QVERIFY(!w->desk().viewerApp);
    QTRY_VERIFY(w->viewer().windows().isEmpty());
}

void DocumentsTest::busyPointer()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    // The second true must not stack a second cursor: one false clears it, as the next checks
    // show.
    w->setBusyPointer(true);
    w->setBusyPointer(true);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    w->setBusyPointer(false);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // An extra false with no busy cursor left keeps the state unchanged.
    w->setBusyPointer(false);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void DocumentsTest::loadWithDocumentsShownClosesThem()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("a.pdf"), taggedPages())));
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("b.pdf"), taggedPages())));
    // The reference is kept to check that load closes this very document rather than replacing it.
    const PdfDocumentRef shown = w->desk().sourceDocument;
    // The load procedure (as run by a reset) finds two documents in the viewer and closes them.
    w->Form_Load();
    // Load closes the documents' windows but keeps the flag saying a document is open, and keeps
    // the reference.
    QVERIFY(w->desk().documentOpen);
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 0L);
    QTRY_VERIFY(w->viewer().windows().isEmpty());
    QCOMPARE(w->desk().sourceDocument, shown);
    // The document object still exists but is no longer open.
    QVERIFY(!shown->isOpen());
    // The exit sequence then skips its first step: the viewer is told to exit once.
    QSignalSpy exited(w->desk().viewerApp.get(), &ViewerApp::viewerExited);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuExit"));
    // The viewer is told to exit once; the first exit step is skipped because load already closed
    // the documents.
    QCOMPARE(exited.count(), 1);
    QCOMPARE(f.programEnds(), 1);
}

// QTEST_MAIN creates the QApplication these widget tests need and runs every private slot; the moc
// include is required because the Q_OBJECT class is declared in this file.
QTEST_MAIN(DocumentsTest)
#include "tst_documents.moc"
