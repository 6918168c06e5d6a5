// A processing run on its own thread: the window keeps processing events, shows the run's
// progress, holds the commands that would change what the run reads, and can stop the run or
// be closed during it. The mail goes to a sendmail on PATH that a test can hold, so that the
// run is caught in the middle of a recipient.

#include "UiFixture.h"

#include "DocumentCommands.h"
#include "HeldSendmail.h"
#include "ProcessingRun.h"
#include "RecipientBurst.h"
#include "ViewerWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace quire;
using namespace quire::test;

namespace {

const QChar cr(13);
const QString kPrompt = QStringLiteral("Your Processing has been Completed.") + cr
    + QStringLiteral("Would you like to Exit?");
const QString kExitQuestion = QStringLiteral("Would you like to Exit?");

QString recipient(int i)
{
    return QStringLiteral("r%1@example.com").arg(i, 2, 10, QLatin1Char('0'));
}

// One page per recipient r01, r02, ...
QList<QStringList> recipientPages(int count)
{
    QList<QStringList> pages;
    for (int i = 1; i <= count; ++i)
        pages.append({QStringLiteral("Statement %1").arg(i), QStringLiteral("quire: ") + recipient(i)});
    return pages;
}

QString outputFile(const UiFixture &f, const QString &key)
{
    return f.work() + u'/' + outputBaseName(key) + QStringLiteral(".pdf");
}

bool widgetEnabled(const UiFixture &f, const char *name)
{
    auto *widget = f.window()->findChild<QWidget *>(QLatin1String(name));
    return widget && widget->isEnabled();
}

// A headless window that asks for a stop when the scan reaches a page.
class StopWhileScanning : public HeadlessWindow
{
public:
    qint64 stopAtPage = 0;
    QList<std::pair<RunPhase, qint64>> progress;
    void runProgress(RunPhase phase, qint64 done, qint64 total) override
    {
        Q_UNUSED(total);
        progress.append({phase, done});
        if (phase == RunPhase::Scanning && done == stopAtPage)
            desk().runStop.requestStop();
    }
};

} // namespace

class RunsTest : public QObject
{
    Q_OBJECT
private slots:
    void windowStaysUsableAndStopLeavesTheRest();
    void closingDuringRun_data();
    void closingDuringRun();
    void deliveryErrorBoxOffersStopSending_data();
    void deliveryErrorBoxOffersStopSending();
    void stopWhileScanningWritesNothing();
    void progressCaptions();
    void busyPointerWhileMailing_data();
    void busyPointerWhileMailing();
    void twoOpenReportsAskWhichOne();
    void savedSettingsUsedWithoutRestart();
    void continueAfterErrors_data();
    void continueAfterErrors();
    void stalledServerIsShown();
    void requestToSlowDownIsShown();
};

void RunsTest::windowStaysUsableAndStopLeavesTheRest()
{
    const int count = 30;
    UiFixture f;
    HeldSendmail sendmail(f.home());
    ui::quiredeskForm *w = f.startProgram();
    QCOMPARE(w->desk().mailClientCode, QStringLiteral("OL"));
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("payslips.pdf"), recipientPages(count))));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));

    sendmail.hold();
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    // The click came back while the run goes on; the first recipient is in sendmail's hands.
    QVERIFY(w->runInProgress());
    QTRY_COMPARE_WITH_TIMEOUT(sendmail.sent(), QStringList{recipient(1)}, 20000);

    // The window processes events: a timer fires and a menu opens.
    bool fired = false;
    QTimer::singleShot(10, w, [&fired] { fired = true; });
    QTRY_VERIFY(fired);
    QMenu *help = f.menu("mnuHelp");
    help->popup(w->mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(help));
    help->hide();
    QVERIFY(w->runInProgress());

    // What the run reads is held; Help, About and Exit stay usable, Stop is offered.
    for (const char *name : {"EmailText", "emailbody", "File1", "nohdrcheck", "InputText",
                             "emaillist", "FindBtn", "printpdf", "OpenFileBtn"})
        QVERIFY2(!widgetEnabled(f, name), name);
    for (const char *name : {"mnuOpen", "mnuClose", "mnuProcess", "mnuPrint", "mnuAutomatic", "mnuManual"})
        QVERIFY2(!f.action(name)->isEnabled(), name);
    for (const char *key : {"Open", "Close", "Print", "Process", "MailSetup"})
        QVERIFY2(!f.toolbarButton(key)->isEnabled(), key);
    for (const char *name : {"mnuQuirelineHelp", "mnuHelpabout", "mnuExit"})
        QVERIFY2(f.action(name)->isEnabled(), name);
    QVERIFY(f.toolbarButton("Help")->isEnabled());
    QVERIFY(f.toolbarButton("Stop")->isEnabled());
    QVERIFY(widgetEnabled(f, "StopBtn"));
    // The procedures still see the states they set.
    QVERIFY(w->isEnabled(Control::EmailText));
    QVERIFY(w->isEnabled(Control::mnuProcess));

    auto *progress = w->findChild<QProgressBar *>(QStringLiteral("runProgress"));
    QVERIFY(progress && progress->isVisible());
    QCOMPARE(progress->maximum(), count);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("runProgressText"))->text(),
             QStringLiteral("Recipient 1 of %1").arg(count));

    // Escape during the mailing asks first; No (the default) goes on sending.
    QTest::keyClick(w, Qt::Key_Escape);
    QList<ui::ShownMessage> asked = ui::Dialogs::takeShownMessages();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].text, QStringLiteral("Stop sending? %1 recipients have not been sent yet.").arg(count));
    QCOMPARE(asked[0].style, MsgStyle::YesNo | MsgStyle::DefaultButton2);
    QVERIFY(!w->desk().runStop.stopRequested());
    QVERIFY(w->runInProgress());

    // Yes stops: the message in sendmail's hands finishes, no later recipient is tried.
    ui::Dialogs::queueAnswer(MsgAnswer::Yes);
    QTest::keyClick(w, Qt::Key_Escape);
    QCOMPARE(ui::Dialogs::takeShownMessages().size(), 1);
    QVERIFY(w->desk().runStop.stopRequested());
    sendmail.release();
    QVERIFY(f.waitForRun());
    QCOMPARE(sendmail.sent(), QStringList{recipient(1)});
    QVERIFY(QFile::exists(outputFile(f, recipient(1))));
    // Files written ahead for the later recipients stay, each whole; none was mailed.
    for (int i = 2; i <= count; ++i) {
        if (QFile::exists(outputFile(f, recipient(i))))
            QVERIFY(test::pdfPageTexts(outputFile(f, recipient(i))).constLast().contains(recipient(i)));
    }

    // The closing box came; answered No, the window is back in its no-document state with
    // the controls the run held given back as the procedures left them.
    // It counts the recipients the stop left: deferred, not sent.
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text,
             QStringLiteral("Stopped.") + cr
                 + QStringLiteral("Sent: 1. Already sent: 0. Not sent: %1 (failed 0, unknown 0, "
                                  "deferred %1, skipped 0).")
                       .arg(count - 1)
                 + cr + cr + kExitQuestion);
    QCOMPARE(shown[0].style, MsgStyle::YesNo | MsgStyle::DefaultButton2); // Enter does not exit
    QVERIFY(!progress->isVisible());
    QVERIFY(!f.toolbarButton("Stop")->isEnabled());
    QVERIFY(!widgetEnabled(f, "StopBtn"));
    QVERIFY(!f.action("mnuProcess")->isEnabled());
    QVERIFY(!widgetEnabled(f, "EmailText"));
    for (const char *name : {"emailbody", "File1", "nohdrcheck", "OpenFileBtn"})
        QVERIFY2(widgetEnabled(f, name), name);
    QVERIFY(f.action("mnuOpen")->isEnabled());
    QVERIFY(f.toolbarButton("MailSetup")->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(f.programEnds(), 0);
}

void RunsTest::closingDuringRun_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("byExitItem");
    QTest::newRow("title bar, Yes") << int(MsgAnswer::Yes) << false;
    QTest::newRow("title bar, No") << int(MsgAnswer::No) << false;
    QTest::newRow("Exit item, Yes") << int(MsgAnswer::Yes) << true;
}

void RunsTest::closingDuringRun()
{
    QFETCH(int, answer);
    QFETCH(bool, byExitItem);
    const int count = 4;
    UiFixture f;
    HeldSendmail sendmail(f.home());
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("payslips.pdf"), recipientPages(count))));
    sendmail.hold();
    QVERIFY(f.clickToolbar("Process"));
    QTRY_COMPARE_WITH_TIMEOUT(sendmail.sent().size(), 1, 20000);

    ui::Dialogs::queueAnswer(answer);
    if (byExitItem)
        QVERIFY(f.clickMenuItem("mnuFile", "mnuExit"));
    else
        w->close();
    QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("A run is in progress. Stop it and exit?"));
    QCOMPARE(shown[0].style, MsgStyle::YesNo);
    QVERIFY(w->runInProgress()); // nothing ends before the message in hand is done
    QCOMPARE(f.programEnds(), 0);

    ui::Dialogs::queueAnswer(MsgAnswer::No); // the closing box, when it comes
    sendmail.release();
    QVERIFY(f.waitForRun());
    shown = ui::Dialogs::takeShownMessages();
    if (answer == MsgAnswer::Yes) {
        // Stopped after the current recipient, then the program ended without asking again.
        QCOMPARE(sendmail.sent(), QStringList{recipient(1)});
        QVERIFY(shown.isEmpty());
        QCOMPARE(f.programEnds(), 1);
        QVERIFY(w->hasEnded());
    } else {
        QCOMPARE(sendmail.sent().size(), count);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Sent: %1.").arg(count) + cr + kPrompt);
        QCOMPARE(shown[0].style, MsgStyle::YesNo);
        QCOMPARE(f.programEnds(), 0);
    }
}

void RunsTest::deliveryErrorBoxOffersStopSending_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("errorBoxes");
    QTest::addColumn<QString>("counted");
    QTest::newRow("OK goes on")
        << int(MsgAnswer::Ok) << 3
        << QStringLiteral("Finished with problems.") + cr
            + QStringLiteral("Sent: 0. Already sent: 0. Not sent: 3 (failed 3, unknown 0, deferred 0, skipped 0).");
    // An explicit answer: no second question.
    QTest::newRow("Stop Sending")
        << int(MsgAnswer::StopSending) << 1
        << QStringLiteral("Stopped.") + cr
            + QStringLiteral("Sent: 0. Already sent: 0. Not sent: 3 (failed 1, unknown 0, deferred 2, skipped 0).");
}

void RunsTest::deliveryErrorBoxOffersStopSending()
{
    QFETCH(int, answer);
    QFETCH(int, errorBoxes);
    QFETCH(QString, counted);
    UiFixture f;
    // Every recipient is refused by the server: each gets the delivery error box.
    SmtpTestServer server;
    SmtpTestServer::Options options;
    options.refusedRecipients = {recipient(1), recipient(2), recipient(3)};
    QVERIFY(server.start(options, f.home() + QStringLiteral("/mailbox")));
    QVERIFY(WorkingFolderFixture::writeFile(
        f.work() + QStringLiteral("/qln.ini"),
        "[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=" + server.address().toLatin1()
            + "\r\nuser=\r\npass=\r\nfrom=accounts@example.net\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), recipientPages(3))));
    for (int i = 0; i < 3; ++i)
        ui::Dialogs::queueAnswer(answer);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QVERIFY(f.waitForRun());
    Q_UNUSED(w);

    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), errorBoxes + 1);
    for (int i = 0; i < errorBoxes; ++i) {
        QVERIFY(shown[i].text.startsWith(QStringLiteral("Quireline Mail Error:") + cr));
        QVERIFY(shown[i].text.contains(QStringLiteral("for this email: ") + recipient(i + 1) + cr));
        QCOMPARE(shown[i].style, MsgStyle::OkOnly | MsgStyle::StopSendingButton);
    }
    // A run where nothing went out does not end as a success: the closing box says so first.
    QCOMPARE(shown.last().text, counted + cr + cr + kExitQuestion);
    QCOMPARE(shown.last().style, MsgStyle::YesNo | MsgStyle::DefaultButton2);
    // After Stop Sending no later recipient was tried (counted as deferred above); a file
    // written ahead for one stays, whole.
    if (QFile::exists(outputFile(f, recipient(3))))
        QVERIFY(test::pdfPageTexts(outputFile(f, recipient(3))).constLast().contains(recipient(3)));
}

void RunsTest::stopWhileScanningWritesNothing()
{
    WorkingFolderFixture fixture;
    const QString pdf = fixture.path(QStringLiteral("report.pdf"));
    QVERIFY(makeQtPdf(pdf, recipientPages(6)));
    StopWhileScanning window;
    window.start();
    window.OpenFileBtn_Click(pdf);
    window.clearMessages();
    window.stopAtPage = 3;
    FindBtn_Click(window);

    // The scan ended at the page where the stop came; no recipient was burst, no file
    // written, no question asked, and the document is still open for another run.
    QCOMPARE(window.progress.size(), 3);
    for (qsizetype i = 0; i < window.progress.size(); ++i) {
        QCOMPARE(window.progress[i].first, RunPhase::Scanning);
        QCOMPARE(window.progress[i].second, i + 1);
    }
    QVERIFY(window.bursts().isEmpty());
    QVERIFY(fixture.outputs().isEmpty());
    QVERIFY(window.messages().isEmpty());
    QCOMPARE(window.desk().viewerApp->countViewerWindows(), 1L);
    QVERIFY(window.isEnabled(Control::mnuProcess));

    // Without a stop the scan tells every page, then each recipient in turn.
    window.desk().runStop.reset();
    window.stopAtPage = 0;
    window.progress.clear();
    window.queueAnswer(MsgAnswer::No);
    FindBtn_Click(window);
    QCOMPARE(window.progress.size(), 12);
    QCOMPARE(window.progress[5], std::make_pair(RunPhase::Scanning, qint64(6)));
    QCOMPARE(window.progress[6], std::make_pair(RunPhase::Recipients, qint64(1)));
    QCOMPARE(window.progress[11], std::make_pair(RunPhase::Recipients, qint64(6)));
}

void RunsTest::progressCaptions()
{
    UiFixture f;
    HeldSendmail sendmail(f.home());
    // Pacing of 6 messages a minute: 10 s per recipient before any has been measured.
    QVERIFY(WorkingFolderFixture::writeFile(f.work() + QStringLiteral("/qln.ini"),
                                            "[MailClient]\r\nMail=OL\r\n[Delivery]\r\nMessagesPerMinute=6\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), recipientPages(30))));
    sendmail.hold();
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QTRY_COMPARE_WITH_TIMEOUT(sendmail.sent().size(), 1, 20000);
    auto *text = w->findChild<QLabel *>(QStringLiteral("runProgressText"));
    auto *bar = w->findChild<QProgressBar *>(QStringLiteral("runProgress"));
    // The run's progress reaches the window through its event queue: the first message may
    // be with sendmail before the window has taken it.
    QTRY_COMPARE_WITH_TIMEOUT(text->text(), QStringLiteral("Recipient 1 of 30, about 5 min left"), 10000);
    QVERIFY(text->isVisibleTo(w));
    // The status line keeps the burst's own caption.
    QCOMPARE(w->text(Control::LabelInfo), searchingCaption());

    // The scan's own progress, as the run tells it.
    w->runProgress(RunPhase::Scanning, 7, 250);
    QCOMPARE(text->text(), QStringLiteral("Reading page 7 of 250"));
    QCOMPARE(bar->maximum(), 250);
    QCOMPARE(bar->value(), 7);

    ui::Dialogs::queueAnswer(MsgAnswer::Yes); // "Stop sending? ..."
    w->StopBtn_Click();
    QCOMPARE(text->text(), QStringLiteral("Stopping after the current recipient..."));
    sendmail.release();
    QVERIFY(f.waitForRun());
    QVERIFY(!text->isVisibleTo(w));
    QVERIFY(!bar->isVisibleTo(w));
}

void RunsTest::busyPointerWhileMailing_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("OL") << "OL";
    QTest::newRow("OE") << "OE";
}

void RunsTest::busyPointerWhileMailing()
{
    QFETCH(QString, code);
    UiFixture f;
    HeldSendmail sendmail(f.home());
    QVERIFY(WorkingFolderFixture::writeFile(f.work() + QStringLiteral("/qln.ini"),
                                            "[MailClient]\r\nMail=" + code.toLatin1() + "\r\n"));
    f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), recipientPages(2))));
    sendmail.hold();
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QTRY_COMPARE_WITH_TIMEOUT(sendmail.sent().size(), 1, 20000);
    QTRY_VERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    sendmail.release();
    QVERIFY(f.waitForRun());
    QCOMPARE(sendmail.sent().size(), 2);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// With two reports open, the title names the one a run would burst, and Process PDF asks
// about it by name first; No mails nothing, Yes mails that one's recipients only.
void RunsTest::twoOpenReportsAskWhichOne()
{
    UiFixture f;
    HeldSendmail sendmail(f.home());
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("first.pdf"), recipientPages(2))));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quireline - first.pdf"));
    // A single report is processed without the question.
    QList<QStringList> other = {{QStringLiteral("Other"), QStringLiteral("quire: other@example.com")},
                                {QStringLiteral("More"), QStringLiteral("quire: other@example.com")},
                                {QStringLiteral("Last"), QStringLiteral("quire: other@example.com")}};
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("second.pdf"), other)));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quireline - second.pdf"));
    ui::ViewerWindowWidget *first = f.viewerOf(QStringLiteral("first.pdf"));
    QVERIFY(first);
    QApplication::setActiveWindow(first);
    QTRY_COMPARE(w->windowTitle(), QStringLiteral("Quireline - first.pdf"));

    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QVERIFY(f.waitForRun());
    QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Process first.pdf (2 pages)?"));
    QCOMPARE(shown[0].style, MsgStyle::YesNo | MsgStyle::DefaultButton2);
    QVERIFY(sendmail.sent().isEmpty());
    QVERIFY(!QFile::exists(outputFile(f, recipient(1))));
    QVERIFY(f.action("mnuProcess")->isEnabled()); // both reports stay open

    // Print PDF asks the same.
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuPrint"));
    QVERIFY(f.waitForRun());
    shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Process first.pdf (2 pages)?"));

    ui::Dialogs::queueAnswer(MsgAnswer::Yes);
    ui::Dialogs::queueAnswer(MsgAnswer::No); // the closing box
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QVERIFY(f.waitForRun());
    QCOMPARE(sendmail.sent(), (QStringList{recipient(1), recipient(2)}));
    shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.first().text, QStringLiteral("Process first.pdf (2 pages)?"));
}

// The mail setup's settings are the next run's, without a restart: switched from the system
// mail command to an SMTP server, the run mails through the server.
void RunsTest::savedSettingsUsedWithoutRestart()
{
    UiFixture f;
    HeldSendmail sendmail(f.home());
    SmtpTestServer server;
    QVERIFY(server.start({}, f.home() + QStringLiteral("/mailbox")));
    ui::quiredeskForm *w = f.startProgram();
    QCOMPARE(w->desk().mailClientCode, QStringLiteral("OL"));
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), recipientPages(2))));

    // What the dialog's OK writes.
    QString serverName = server.address();
    QString user;
    QString password;
    QString sender = QStringLiteral("accounts@example.net");
    QString code = QStringLiteral("SMTP");
    QVERIFY(writeIni(serverName, user, password, sender, code));
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QVERIFY(f.waitForRun());
    const QList<ReceivedMail> mails = server.messages(2);
    QCOMPARE(mails.size(), 2);
    QCOMPARE(mails[0].rcptTos, QStringList{recipient(1)});
    QVERIFY(sendmail.sent().isEmpty());
}

void RunsTest::continueAfterErrors_data()
{
    QTest::addColumn<bool>("goOn");
    QTest::newRow("Continue After Errors") << true;
    QTest::newRow("a box per recipient") << false;
}

// One refused address in the middle of 50: with "Continue After Errors" the run does not wait,
// every other recipient is sent, the window lists the refused one and one box at the end
// names it; without it the delivery error box comes for it as always.
void RunsTest::continueAfterErrors()
{
    QFETCH(bool, goOn);
    const int count = 50;
    UiFixture f;
    SmtpTestServer server;
    SmtpTestServer::Options options;
    options.refusedRecipients = {recipient(25)};
    QVERIFY(server.start(options, f.home() + QStringLiteral("/mailbox")));
    QVERIFY(WorkingFolderFixture::writeFile(
        f.work() + QStringLiteral("/qln.ini"),
        "[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=" + server.address().toLatin1()
            + "\r\nuser=\r\npass=\r\nfrom=accounts@example.net\r\n[Delivery]\r\nRetries=0\r\n"
            + (goOn ? "[Quireline]\r\nContinueAfterErrors=1\r\n" : "")));
    ui::quiredeskForm *w = f.startProgram();
    QCOMPARE(f.action("mnuContinueAfterErrors")->isChecked(), goOn);
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), recipientPages(count))));
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QVERIFY(f.waitForRun(120000));
    QCOMPARE(server.messages(count - 1).size(), count - 1);

    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 2);
    const QString refused = QStringLiteral("Quireline will be unable to send an email for this email: ")
        + recipient(25) + cr;
    QVERIFY2(shown[0].text.startsWith(QStringLiteral("Quireline Mail Error:") + cr), qPrintable(shown[0].text));
    QVERIFY2(shown[0].text.contains(refused), qPrintable(shown[0].text));
    auto *problems = w->findChild<QListWidget *>(QStringLiteral("runProblems"));
    if (goOn) {
        // The one box at the end, after the run's last recipient; no Stop Sending to offer.
        QCOMPARE(shown[0].style, MsgStyle::OkOnly);
        QCOMPARE(problems->count(), 1);
        QVERIFY(problems->item(0)->text().startsWith(recipient(25) + QStringLiteral(": ")));
        QVERIFY(problems->isVisibleTo(w));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("runProblemCount"))->text(), QStringLiteral("Problems: 1"));
    } else {
        QCOMPARE(shown[0].style, MsgStyle::OkOnly | MsgStyle::StopSendingButton);
        QCOMPARE(problems->count(), 0);
        QVERIFY(!problems->isVisibleTo(w));
    }
    QCOMPARE(shown[1].text, QStringLiteral("Finished with problems.") + cr
                                + QStringLiteral("Sent: %1. Already sent: 0. Not sent: 1 (failed 1, unknown 0, "
                                                 "deferred 0, skipped 0).")
                                      .arg(count - 1)
                                + cr + cr + kExitQuestion);
}

// The end box of a run that went on after errors lists 20 of them and tells how many more.
void RunsTest::stalledServerIsShown()
{
    QList<RecipientProblem> problems;
    for (int i = 1; i <= 23; ++i)
        problems.append({recipient(i), QStringLiteral("refused"), deliveryErrorLines(recipient(i), QStringLiteral("refused"))});
    const QString listed = runProblemsMessage(problems);
    QVERIFY(listed.contains(recipient(20) + cr));
    QVERIFY(!listed.contains(recipient(21)));
    QVERIFY(listed.endsWith(cr + QStringLiteral("and 3 more; see the Delivery Report")));

    // A server that takes the first message's data and does not answer: after 10 s the
    // status says so, counting the seconds.
    UiFixture f;
    SmtpTestServer server;
    SmtpTestServer::Options options;
    options.faults = {QStringLiteral("data:%1:1:hang").arg(recipient(1))};
    QVERIFY(server.start(options, f.home() + QStringLiteral("/mailbox")));
    QVERIFY(WorkingFolderFixture::writeFile(
        f.work() + QStringLiteral("/qln.ini"),
        "[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=" + server.address().toLatin1()
            + "\r\nuser=\r\npass=\r\nfrom=accounts@example.net\r\n[Delivery]\r\nRetries=0\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), recipientPages(2))));
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    auto *text = w->findChild<QLabel *>(QStringLiteral("runProgressText"));
    QTRY_VERIFY2_WITH_TIMEOUT(text->text().startsWith(QStringLiteral("Waiting for the mail server (1")),
                              qPrintable(text->text()), 20000);
    QVERIFY(text->text().endsWith(QStringLiteral(" s)...")));
    ui::Dialogs::queueAnswer(MsgAnswer::Yes); // "Stop sending? ..."
    w->StopBtn_Click();
    server.stop(); // the answer never comes
    QVERIFY(f.waitForRun(120000));
}

// A server that asks to slow down: the status tells the wait before the next try, and the
// message goes once after it.
void RunsTest::requestToSlowDownIsShown()
{
    UiFixture f;
    SmtpTestServer server;
    SmtpTestServer::Options options;
    options.faults = {QStringLiteral("mail:*:1:450 4.7.1 Error: too much mail from 127.0.0.1")};
    QVERIFY(server.start(options, f.home() + QStringLiteral("/mailbox")));
    QVERIFY(WorkingFolderFixture::writeFile(
        f.work() + QStringLiteral("/qln.ini"),
        "[MailClient]\r\nMail=SMTP\r\n[SMTP]\r\nMailServer=" + server.address().toLatin1()
            + "\r\nuser=\r\npass=\r\nfrom=accounts@example.net\r\n[Delivery]\r\nRetries=0\r\n"
              "RetryDelaySeconds=3\r\n"));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), recipientPages(2))));
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    auto *text = w->findChild<QLabel *>(QStringLiteral("runProgressText"));
    QTRY_VERIFY2_WITH_TIMEOUT(text->text() == QStringLiteral("The server asks to slow down; next message in 3 s"),
                              qPrintable(text->text()), 20000);
    QVERIFY(f.waitForRun(60000));
    const QList<ReceivedMail> mails = server.messages(2);
    QCOMPARE(mails.size(), 2);
    QCOMPARE(mails[0].rcptTos, QStringList{recipient(1)});
    QCOMPARE(mails[1].rcptTos, QStringList{recipient(2)});
}

QTEST_MAIN(RunsTest)
#include "tst_runs.moc"
