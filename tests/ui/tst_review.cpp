// "Review Before Sending": the review window of a run lists the recipients with their pages,
// files and journal states and the warnings of a report made to carry each of them; Cancel
// writes and sends nothing; an unticked recipient is skipped; recipients an earlier run sent
// start unticked. The option is kept in qln.ini, and "Review Recipients..." shows the window
// without a run.

#include "UiFixture.h"

#include "HeldSendmail.h"
#include "PdfFactory.h"
#include "Journal.h"
#include "ProfileFile.h"
#include "ReviewRecipientsWindow.h"
#include "DeliveryReportWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <functional>

using namespace quire;
using namespace quire::test;

namespace {

// Carriage return (13), which joins the lines of the closing box's text in the comparisons below.
const QChar cr(13);

// A report that carries each warning the review knows.
QList<QStringList> warningReport()
{
    return {{QStringLiteral("Statement one"), QStringLiteral("quire: anna@example.com")},
            {QStringLiteral("Statement two"), QStringLiteral("quire: Anna@example.com")},
            {QStringLiteral("Statement three"), QStringLiteral("quire: bob@example.com")},
            {QStringLiteral("Statement four"), QStringLiteral("quire: bob@exampl.com")},
            {QStringLiteral("Notes without any tag")},
            {QStringLiteral("Two tags"), QStringLiteral("quire: carl@example.com"), QStringLiteral("quire: dora@example.com")},
            {QStringLiteral("Office copy"), QStringLiteral("quire: print")},
            {QStringLiteral("Two in one"), QStringLiteral("quire: a,b@example.com")}};
}

// Three one-page recipients: r1 on page 1, r2 on page 2, r3 on page 3.
QList<QStringList> threeRecipients()
{
    return {{QStringLiteral("One"), QStringLiteral("quire: r1@example.com")},
            {QStringLiteral("Two"), QStringLiteral("quire: r2@example.com")},
            {QStringLiteral("Three"), QStringLiteral("quire: r3@example.com")}};
}

// Written before startProgram so the program reads it at start. The result of save() is not
// checked here.
void setReviewOption(const UiFixture &f, bool on)
{
    ProfileFile ini(f.work() + QStringLiteral("/qln.ini"));
    ini.setValue(QStringLiteral("Quireline"), QStringLiteral("ReviewBeforeSending"), on ? QStringLiteral("1") : QStringLiteral("0"));
    ini.save();
}

// Records that an earlier run of `report` sent `key`.
bool journalSent(const QString &report, const QString &key)
{
    // Records a completed run of `report` in the journal at its default path, with one delivery of
    // `key` marked Sent. The report's SHA-256 is stored with the run, so a later review of the
    // same file sees `key` as already sent. Returns false on the first failing step.
    Journal journal;
    QString error;
    QString sha;
    if (!fileSha256(report, sha, &error) || !journal.open(Journal::defaultPath(), Journal::Access::Write, &error))
        return false;
    JournalRun run;
    run.reportPath = report;
    run.reportSha256 = sha;
    run.mode = QStringLiteral("automatic");
    run.frontEnd = QStringLiteral("windows");
    run.mailPath = QStringLiteral("OL");
    QList<JournalDelivery> deliveries(1);
    deliveries[0].key = key;
    deliveries[0].pages = {3};
    // The && chain keeps the journal's order: begin, plan, sending, sent, end. It stops at the
    // first failure, whose message is left in `error` and logged below.
    const bool ok = journal.beginRun(run, &error) && journal.planDeliveries(run.id, sha, deliveries, &error)
        && journal.markSending(deliveries[0].id, &error)
        && journal.markState(deliveries[0].id, DeliveryState::Sent, QString(), &error)
        && journal.endRun(run.id, RunEnding::Completed, &error);
    if (!ok)
        qWarning("%s", qPrintable(error));
    return ok;
}

// Same lookup as in tst_protect_window: the visible review window, or null.
ui::ReviewRecipientsWindow *openReview()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *review = qobject_cast<ui::ReviewRecipientsWindow *>(widget); review && review->isVisible())
            return review;
    return nullptr;
}

// Exact, case-sensitive match on column 0. A null result means no row with that key.
QTreeWidgetItem *rowOf(ui::ReviewRecipientsWindow *review, const QString &key)
{
    auto *list = review->findChild<QTreeWidget *>(QStringLiteral("recipients"));
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == key)
            return list->topLevelItem(i);
    return nullptr;
}

// The warnings' lines, each kind's heading followed by its rows.
QStringList warningTexts(ui::ReviewRecipientsWindow *review)
{
    // Flattens the tree depth-first, so each heading is followed directly by its child rows.
    QStringList texts;
    auto *tree = review->findChild<QTreeWidget *>(QStringLiteral("warnings"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        texts.append(tree->topLevelItem(i)->text(0));
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
            texts.append(tree->topLevelItem(i)->child(j)->text(0));
    }
    return texts;
}

// The kinds' headings, in their order.
QStringList warningHeadings(ui::ReviewRecipientsWindow *review)
{
    // Top-level items only, so the order of kinds can be compared without their rows.
    QStringList texts;
    auto *tree = review->findChild<QTreeWidget *>(QStringLiteral("warnings"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts.append(tree->topLevelItem(i)->text(0));
    return texts;
}

// `kind` is a heading's position in the tree, not a WarningKind value. It must be below the
// heading count, since topLevelItem returns null past the end.
int warningRows(ui::ReviewRecipientsWindow *review, int kind)
{
    return review->findChild<QTreeWidget *>(QStringLiteral("warnings"))->topLevelItem(kind)->childCount();
}

} // namespace

// Ten slots, each starting its own UiFixture so settings, journal and work folder do not carry
// over between them.
class ReviewTest : public QObject
{
    Q_OBJECT
private slots:
    void optionKeptInSettings();
    void reviewShowsEveryWarningAndCancelSendsNothing();
    void untickedRecipientIsSkipped();
    void reviewedRunResendsOnlyWhatIsTicked();
    void testFromTheReviewMailsTheTestAddressAlone();
    void reviewRecipientsItemSendsNothing();
    void pageListText();
    void warningsScale();
    void nothingToSendAndTheWindowsSize();
    void lookAlikeKeysWarned();
};

// Toggles the review option twice through the menu and checks that qln.ini holds "1" and then "0".
// Each later read uses a fresh ProfileFile from disk.
void ReviewTest::optionKeptInSettings()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    QAction *option = f.action("mnuReviewBeforeSending");
    QVERIFY(option && option->isCheckable());
    QVERIFY(!option->isChecked()); // absent: the Part's run, unchanged
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), threeRecipients())));
    // The first click turns the unchecked option on.
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuReviewBeforeSending"));
    QVERIFY(option->isChecked());
    ProfileFile ini(f.work() + QStringLiteral("/qln.ini"));
    QCOMPARE(ini.value(QStringLiteral("Quireline"), QStringLiteral("ReviewBeforeSending"), QString()), QStringLiteral("1"));
    // The second click turns it back off.
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuReviewBeforeSending"));
    QCOMPARE(ProfileFile(f.work() + QStringLiteral("/qln.ini"))
                 .value(QStringLiteral("Quireline"), QStringLiteral("ReviewBeforeSending"), QString()),
             QStringLiteral("0"));
    // The Parts' sections are untouched.
    QCOMPARE(w->desk().mailClientCode, QStringLiteral("OL"));
}

// The journal is seeded and the review option stored before the program starts. A run then opens a
// review whose rows, ticks, warnings, preview, selection, filter and sorting are checked. Cancel
// must leave no file, no mail and no message box.
void ReviewTest::reviewShowsEveryWarningAndCancelSendsNothing()
{
    UiFixture f;
    HeldSendmail sendmail(f.home());
    setReviewOption(f, true);
    const QString report = f.makeReport(QStringLiteral("statements.pdf"), warningReport());
    QVERIFY(journalSent(report, QStringLiteral("bob@example.com")));
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.action("mnuReviewBeforeSending")->isChecked());
    QVERIFY(f.openThroughMenu(report));
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    ui::ReviewRecipientsWindow *review = openReview();
    QCOMPARE(review->windowTitle(), QStringLiteral("Review Recipients - statements.pdf"));

    // Expected contents of one review row. `journal` is matched as a prefix because "already sent
    // on " is followed by the time of the earlier run.
    struct Row
    {
        QString key;
        QString pages;
        QString journal;
        bool ticked;
    };
    const QList<Row> rows {{"anna@example.com", "1", "new", true},
                           {"Anna@example.com", "2", "new", true},
                           {"bob@example.com", "3", "already sent on ", false},
                           {"bob@exampl.com", "4", "new", true},
                           {"carl@example.com", "6", "new", true},
                           {"print", "7", "print set, not mailed", true},
                           {"a,b@example.com", "8", "new", true}};
    auto *list = review->findChild<QTreeWidget *>(QStringLiteral("recipients"));
    QCOMPARE(list->topLevelItemCount(), rows.size());
    for (const Row &row : rows) {
        QTreeWidgetItem *item = rowOf(review, row.key);
        QVERIFY2(item, qPrintable(row.key));
        QCOMPARE(item->text(1), row.pages);
        // Column 3 is the journal state.
        QVERIFY2(item->text(3).startsWith(row.journal), qPrintable(item->text(3)));
        // Ticks sit in column 0's check state.
        QCOMPARE(item->checkState(0) == Qt::Checked, row.ticked);
    }
    QCOMPARE(rowOf(review, QStringLiteral("anna@example.com"))->text(2), QStringLiteral("anna@examplecom.pdf"));
    QCOMPARE(rowOf(review, QStringLiteral("print"))->text(2), QStringLiteral("print.pdf"));

    const QString warnings = warningTexts(review).join(u'\n');
    for (const QString &expected :
         {QStringLiteral("\"a,b@example.com\" is not one plain address"),
          QStringLiteral("Pages without a tag go to nobody: 5."),
          QStringLiteral("\"Anna@example.com\" differs from \"anna@example.com\" only in letter case."),
          QStringLiteral("\"bob@exampl.com\" differs from \"bob@example.com\" by one character."),
          QStringLiteral("Page 6 has 2 \"quire:\" tags: it goes to the first only (carl@example.com)."),
          QStringLiteral("Pages 7 form a print set"),
          QStringLiteral("never seen in the journal before")})
        QVERIFY2(warnings.contains(expected), qPrintable(expected + QStringLiteral("\n--- in ---\n") + warnings));
    // One line per kind with its count, most serious first.
    QCOMPARE(warningHeadings(review),
             (QStringList{QStringLiteral("1 page carries more than one tag"),
                          QStringLiteral("1 key is not one plain address"),
                          QStringLiteral("2 keys differ only in letter case"),
                          QStringLiteral("2 keys differ from another by one character"),
                          QStringLiteral("1 new key is close to one mailed before"),
                          QStringLiteral("5 keys never seen in the journal"),
                          QStringLiteral("1 page without a tag goes to nobody"),
                          QStringLiteral("1 page forms the print set (print.pdf, never mailed)")}));
    // bob@example.com is known to the journal; the other five are not.
    QStringList neverSeen;
    // Reads the plan behind the window rather than the tree, to check the keys and pages each
    // warning carries.
    for (const ui::ReviewWarning &warning : review->plan().warnings) {
        if (warning.kind == ui::WarningKind::NeverSeen)
            neverSeen += warning.keys;
        if (warning.text.startsWith(QStringLiteral("Pages without a tag")))
            QCOMPARE(warning.pages, QList<qint64>{4});
    }
    QCOMPARE(neverSeen, (QStringList{"anna@example.com", "Anna@example.com", "bob@exampl.com",
                                     "carl@example.com", "a,b@example.com"}));

    // Six of the seven are ticked; the print set is never mailed.
    QCOMPARE(review->findChild<QPushButton *>(QStringLiteral("send"))->text(), QStringLiteral("Send to 5 Recipients"));

    // The first recipient's first page, with its tag marked.
    QCOMPARE(review->previewKey(), QStringLiteral("anna@example.com"));
    QVERIFY(!review->previewImage().isNull());
    QVERIFY(review->previewMarks() >= 2);

    // Choosing a warning's row selects its recipient.
    auto *tree = review->findChild<QTreeWidget *>(QStringLiteral("warnings"));
    tree->setCurrentItem(tree->topLevelItem(3)->child(0));
    QCOMPARE(list->currentItem()->text(0), QStringLiteral("bob@exampl.com"));

    // Sorting and filtering.
    review->setFilter(QStringLiteral("BOB"));
    int shown = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        shown += list->topLevelItem(i)->isHidden() ? 0 : 1;
    QCOMPARE(shown, 2);
    // An empty filter shows every row again before the sorting checks.
    review->setFilter(QString());
    list->sortByColumn(0, Qt::AscendingOrder);
    // Checks each adjacent pair is in non-descending key order after the ascending sort.
    for (int i = 1; i < list->topLevelItemCount(); ++i)
        QVERIFY(list->topLevelItem(i - 1)->text(0) <= list->topLevelItem(i)->text(0));
    // Column 1 holds the page text. Here every row is on a single page numbered 1 to 8, so
    // descending order puts page 8 first.
    list->sortByColumn(1, Qt::DescendingOrder);
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("a,b@example.com")); // page 8

    // Cancel: nothing written, nothing sent, no closing box; the document stays open, and
    // the status shows it as before the run.
    QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("cancel")), Qt::LeftButton);
    // waitForRun also returns once a cancelled run has finished.
    QVERIFY(f.waitForRun());
    QCOMPARE(w->text(Control::LabelInfo), QString());
    QCOMPARE(w->text(Control::InputText), QString());
    QVERIFY(sendmail.sent().isEmpty());
    const QStringList written = QDir(f.work()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    // header.pdf is the only PDF in the work folder, so no recipient file was created.
    QCOMPARE(written, QStringList{QStringLiteral("header.pdf")});
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    // Process is enabled again, so another run can be started on the still-open document.
    QVERIFY(f.action("mnuProcess")->isEnabled());
    QCOMPARE(w->desk().viewerApp->countViewerWindows(), 1L);
}

// Unticks r2 in the review and turns on Continue After Errors. Send then mails r1 and r3 only. The
// option is carried into Process Options and qln.ini, and the closing box reports one skipped.
void ReviewTest::untickedRecipientIsSkipped()
{
    UiFixture f;
    HeldSendmail sendmail(f.home());
    setReviewOption(f, true);
    f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), threeRecipients())));
    // The answer is queued before the run for the box the run shows, so the test does not block on
    // it.
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickToolbar("Process"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    ui::ReviewRecipientsWindow *review = openReview();
    auto *send = review->findChild<QPushButton *>(QStringLiteral("send"));
    QCOMPARE(send->text(), QStringLiteral("Send to 3 Recipients"));
    // The Send button's count follows the ticks at once: 3 becomes 2.
    rowOf(review, QStringLiteral("r2@example.com"))->setCheckState(0, Qt::Unchecked);
    QCOMPARE(send->text(), QStringLiteral("Send to 2 Recipients"));
    // The review's "Continue After Errors" is the option of Process Options, kept.
    auto *goOn = review->findChild<QCheckBox *>(QStringLiteral("continueAfterErrors"));
    QVERIFY(!goOn->isChecked());
    goOn->setChecked(true);
    QTest::mouseClick(send, Qt::LeftButton);
    QVERIFY(f.waitForRun());
    // The checkbox in the review and the menu item share one setting, written to qln.ini below.
    QVERIFY(f.action("mnuContinueAfterErrors")->isChecked());
    QCOMPARE(ProfileFile(f.work() + QStringLiteral("/qln.ini"))
                 .value(QStringLiteral("Quireline"), QStringLiteral("ContinueAfterErrors"), QString()),
             QStringLiteral("1"));

    QCOMPARE(sendmail.sent(), (QStringList{QStringLiteral("r1@example.com"), QStringLiteral("r3@example.com")}));
    QVERIFY(QFile::exists(f.work() + QStringLiteral("/r1@examplecom.pdf")));
    QVERIFY(!QFile::exists(f.work() + QStringLiteral("/r2@examplecom.pdf")));
    // The closing box counts the recipient left out.
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    // The closing box is the only message of the run.
    QCOMPARE(shown.size(), 1);
    // Left out on purpose: the run completed.
    QCOMPARE(shown[0].text, QStringLiteral("Sent: 2. Skipped: 1.") + cr + QStringLiteral("Your Processing has been Completed.")
                                + cr + QStringLiteral("Would you like to Exit?"));
}

// A second run of a report: what the first run sent starts unticked, the question about
// sending again is not asked (the ticks are the answer), and a recipient ticked again is sent
// again.
void ReviewTest::reviewedRunResendsOnlyWhatIsTicked()
{
    // Runs the same report twice through the review. The second run's initial ticks must reflect
    // the first run's sends. Re-ticking r1 must send it again, and the closing box must count r3
    // as already sent.
    UiFixture f;
    HeldSendmail sendmail(f.home());
    setReviewOption(f, true);
    f.startProgram();
    const QString report = f.makeReport(QStringLiteral("r.pdf"), threeRecipients());

    // Returns bool instead of using QVERIFY/QTRY_VERIFY, whose early return fits only void
    // functions. QTest::qWaitFor gives the same 20-second poll for the review.
    const auto runWithReview = [&](const std::function<void(ui::ReviewRecipientsWindow *)> &choose) -> bool {
        if (!f.openThroughMenu(report))
            return false;
        ui::Dialogs::queueAnswer(MsgAnswer::No);
        if (!f.clickToolbar("Process"))
            return false;
        if (!QTest::qWaitFor([] { return openReview() != nullptr; }, 20000))
            return false;
        ui::ReviewRecipientsWindow *review = openReview();
        // The caller's changes to the ticks happen before Send is clicked.
        choose(review);
        QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("send")), Qt::LeftButton);
        return f.waitForRun();
    };

    QVERIFY(runWithReview([](ui::ReviewRecipientsWindow *review) {
        rowOf(review, QStringLiteral("r2@example.com"))->setCheckState(0, Qt::Unchecked);
    }));
    ui::Dialogs::takeShownMessages();
    QCOMPARE(sendmail.sent(), (QStringList{QStringLiteral("r1@example.com"), QStringLiteral("r3@example.com")}));

    QList<Qt::CheckState> ticks;
    QVERIFY(runWithReview([&](ui::ReviewRecipientsWindow *review) {
        for (const char *key : {"r1@example.com", "r2@example.com", "r3@example.com"})
            ticks.append(rowOf(review, QLatin1String(key))->checkState(0));
        rowOf(review, QStringLiteral("r1@example.com"))->setCheckState(0, Qt::Checked);
    }));
    // r2 was never sent, so it starts ticked. r1 and r3, sent by the first run, start unticked.
    QCOMPARE(ticks, (QList<Qt::CheckState>{Qt::Unchecked, Qt::Checked, Qt::Unchecked}));
    // r1 again by choice, r2 for the first time; r3 stays as the first run left it.
    QCOMPARE(sendmail.sent(), (QStringList{QStringLiteral("r1@example.com"), QStringLiteral("r3@example.com"),
                                           QStringLiteral("r1@example.com"), QStringLiteral("r2@example.com")}));
    const QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    // No question; r3, left out as sent before, counts as already sent, so nothing is left
    // unsent and the closing box is the usual one.
    QCOMPARE(shown[0].text, QStringLiteral("Sent: 2. Already sent: 1.") + cr
                                + QStringLiteral("Your Processing has been Completed.") + cr
                                + QStringLiteral("Would you like to Exit?"));
}

// "Send a Test to...": the ticked recipients' messages go to the address given, nobody else is
// mailed, and the next run offers every recipient as never sent.
void ReviewTest::testFromTheReviewMailsTheTestAddressAlone()
{
    // A test send from the review mails the two ticked recipients' messages to one address. An
    // invalid address is refused first. The delivery report labels the run as a test, and the
    // following real run starts with all three ticked and mails them.
    UiFixture f;
    HeldSendmail sendmail(f.home());
    setReviewOption(f, true);
    ui::quiredeskForm *w = f.startProgram();
    const QString report = f.makeReport(QStringLiteral("r.pdf"), threeRecipients());
    QVERIFY(f.openThroughMenu(report));
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickToolbar("Process"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    ui::ReviewRecipientsWindow *review = openReview();
    rowOf(review, QStringLiteral("r2@example.com"))->setCheckState(0, Qt::Unchecked);
    auto *test = review->findChild<QPushButton *>(QStringLiteral("sendTest"));
    QCOMPARE(test->text(), QStringLiteral("Send a Test to..."));
    // Not an address: said so, and the review stays.
    ui::Dialogs::queueTextLine(QStringLiteral("me at example"));
    QTest::mouseClick(test, Qt::LeftButton);
    QVERIFY(review->isVisible());
    QCOMPARE(ui::Dialogs::takeShownMessages().size(), 1);
    ui::Dialogs::queueTextLine(QStringLiteral("me@example.com"));
    QTest::mouseClick(test, Qt::LeftButton);
    QVERIFY(f.waitForRun());
    // Two messages because r1 and r3 were ticked; both go to the test address and none to a
    // recipient.
    QCOMPARE(sendmail.sent(), (QStringList{QStringLiteral("me@example.com"), QStringLiteral("me@example.com")}));
    // The recipient files are written even though only the test address is mailed.
    QVERIFY(QFile::exists(f.work() + QStringLiteral("/r1@examplecom.pdf")));
    QList<ui::ShownMessage> shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Test run: 2 messages sent to me@example.com; no recipient was mailed.")
                                + cr + QStringLiteral("Your Processing has been Completed.") + cr
                                + QStringLiteral("Would you like to Exit?"));
    // The delivery report tells the test run apart.
    QVERIFY(f.clickMenuItem("mnuFile", "mnuDeliveryReport"));
    auto *runs = w->deliveryReportWindow()->findChild<QComboBox *>(QStringLiteral("runList"));
    // The run list's entry ends with "(test run, completed)", telling it apart from a real run.
    QVERIFY2(runs->currentText().endsWith(QStringLiteral(" - r.pdf (test run, completed)")), qPrintable(runs->currentText()));
    w->deliveryReportWindow()->close();

    // The real run: every recipient starts ticked and is mailed.
    QVERIFY(f.openThroughMenu(report));
    ui::Dialogs::queueAnswer(MsgAnswer::No);
    QVERIFY(f.clickToolbar("Process"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    review = openReview();
    for (const char *key : {"r1@example.com", "r2@example.com", "r3@example.com"})
        QCOMPARE(rowOf(review, QLatin1String(key))->checkState(0), Qt::Checked);
    QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("send")), Qt::LeftButton);
    QVERIFY(f.waitForRun());
    // mid(2) skips the two test messages.
    QCOMPARE(sendmail.sent().mid(2), (QStringList{QStringLiteral("r1@example.com"), QStringLiteral("r2@example.com"),
                                                  QStringLiteral("r3@example.com")}));
    shown = ui::Dialogs::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].text.startsWith(QStringLiteral("Sent: 3.")), qPrintable(shown[0].text));
}


// The review opened from the menu without a run: Send is hidden and Cancel reads Close, yet the
// plan still holds all three recipients. No run is in progress, and closing it writes and sends
// nothing.
void ReviewTest::reviewRecipientsItemSendsNothing()
{
    UiFixture f;
    HeldSendmail sendmail(f.home());
    ui::quiredeskForm *w = f.startProgram();
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("r.pdf"), threeRecipients())));
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuReviewRecipients"));
    QTRY_VERIFY(openReview());
    ui::ReviewRecipientsWindow *review = openReview();
    QVERIFY(!review->findChild<QPushButton *>(QStringLiteral("send"))->isVisible());
    QCOMPARE(review->findChild<QPushButton *>(QStringLiteral("cancel"))->text(), QStringLiteral("Close"));
    QCOMPARE(review->plan().recipients.size(), 3);
    QVERIFY(!w->runInProgress());
    review->close();
    QVERIFY(sendmail.sent().isEmpty());
    QCOMPARE(QDir(f.work()).entryList({QStringLiteral("*.pdf")}, QDir::Files), QStringList{QStringLiteral("header.pdf")});
}

// pageListText takes 0-based pages and prints 1-based ranges: {0,1,2,4,6,7} gives "1-3, 5, 7-8",
// and an empty list gives an empty string.
void ReviewTest::pageListText()
{
    QCOMPARE(ui::pageListText({}), QString());
    QCOMPARE(ui::pageListText({0}), QStringLiteral("1"));
    QCOMPARE(ui::pageListText({0, 1, 2, 4, 6, 7}), QStringLiteral("1-3, 5, 7-8"));
    // oneCharacterApart holds for one deletion (example/exampl), one substitution (p/b) or one
    // insertion (ab/xab).
    QVERIFY(ui::oneCharacterApart(QStringLiteral("bob@example.com"), QStringLiteral("bob@exampl.com")));
    QVERIFY(ui::oneCharacterApart(QStringLiteral("bob@example.com"), QStringLiteral("bob@examble.com")));
    QVERIFY(ui::oneCharacterApart(QStringLiteral("ab"), QStringLiteral("xab")));
    // It fails for identical keys, for a swap of two letters (ab/ba, two changes) and for keys two
    // characters apart (abc/a).
    QVERIFY(!ui::oneCharacterApart(QStringLiteral("ab"), QStringLiteral("ab")));
    QVERIFY(!ui::oneCharacterApart(QStringLiteral("ab"), QStringLiteral("ba")));
    QVERIFY(!ui::oneCharacterApart(QStringLiteral("abc"), QStringLiteral("a")));
}

// 1,000 customer numbers in a row are one line of keys never seen, and no "one character"
// pairs; a real slip among them is one. Too many such pairs are counted, not listed.
void ReviewTest::warningsScale()
{
    // Builds 1,002 keys, then 27 keys, and checks how the one-character warning groups, counts or
    // drops its rows at each size. Also pins numberedSeries.
    UiFixture f;
    f.startProgram();
    QList<QStringList> pages;
    // Zero-padded to four digits: customer0001 to customer1000. Neighbours differ by one digit but
    // form a numbered series, so they are not paired.
    for (int i = 1; i <= 1000; ++i)
        pages.append({QStringLiteral("Statement"), QStringLiteral("quire: customer%1@example.com").arg(i, 4, 10, QLatin1Char('0'))});
    pages.append({QStringLiteral("Statement"), QStringLiteral("quire: alice@example.com")});
    pages.append({QStringLiteral("Statement"), QStringLiteral("quire: alicf@example.com")});
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("customers.pdf"), pages)));
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuReviewRecipients"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 60000);
    ui::ReviewRecipientsWindow *review = openReview();
    // Only alice/alicf pair up (2 keys). "1,002" is 1,000 customers plus the two alice keys,
    // printed with a group separator.
    QCOMPARE(warningHeadings(review), (QStringList{QStringLiteral("2 keys differ from another by one character"),
                                                   QStringLiteral("1,002 keys never seen in the journal")}));
    QCOMPARE(warningRows(review, 0), 1);
    QCOMPARE(warningTexts(review)[1],
             QStringLiteral("\"alicf@example.com\" differs from \"alice@example.com\" by one character."));
    // The never-seen heading lists all 1,002 keys as rows.
    QCOMPARE(warningRows(review, 1), 1002);
    review->close();

    QList<QStringList> letters;
    // x a to x z: every pair of these 26 keys differs in one letter, giving 26*25/2 = 325 pairs.
    // The long key is far from all of them.
    for (char c = 'a'; c <= 'z'; ++c)
        letters.append({QStringLiteral("Statement"), QStringLiteral("quire: x%1@example.com").arg(QLatin1Char(c))});
    const QString longKey = QString(30, u'm') + QStringLiteral("@example.com"); // wide, yet on the page
    letters.append({QStringLiteral("Statement"), QStringLiteral("quire: ") + longKey});
    QVERIFY(f.openThroughMenu(f.makeReport(QStringLiteral("letters.pdf"), letters)));
    QVERIFY(f.clickMenuItem("mnuProcessPDF", "mnuReviewRecipients"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    review = openReview();
    QCOMPARE(review->windowTitle(), QStringLiteral("Review Recipients - letters.pdf"));
    QCOMPARE(warningHeadings(review).constFirst(),
             QStringLiteral("325 pairs of keys differ by one character: too many to list"));
    QCOMPARE(warningRows(review, 0), 0);
    // The overlong key is cut in the middle, whole in its tool tip, and leaves the other
    // columns their room.
    auto *list = review->findChild<QTreeWidget *>(QStringLiteral("recipients"));
    QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
    QVERIFY(list->columnWidth(0) <= 320);
    QTreeWidgetItem *longRow = rowOf(review, longKey);
    QVERIFY(longRow);
    QCOMPARE(longRow->toolTip(0), longKey);
    QVERIFY(list->fontMetrics().horizontalAdvance(longKey) > list->columnWidth(0));
    // Columns 0-2 together fit within the viewport plus 320 pixels, so the wide key does not push
    // the other columns out of view.
    QVERIFY(list->columnWidth(0) + list->columnWidth(1) + list->columnWidth(2) < list->viewport()->width() + 320);
    review->close();

    // Pinned cases: customer0001/0002 and c12/c112 count as a numbered series; alice/alicf,
    // bob1/bob2 and a1b/a1c do not.
    QVERIFY(ui::numberedSeries(QStringLiteral("customer0001"), QStringLiteral("customer0002")));
    QVERIFY(ui::numberedSeries(QStringLiteral("c12"), QStringLiteral("c112")));
    QVERIFY(!ui::numberedSeries(QStringLiteral("alice"), QStringLiteral("alicf")));
    QVERIFY(!ui::numberedSeries(QStringLiteral("bob1"), QStringLiteral("bob2")));
    QVERIFY(!ui::numberedSeries(QStringLiteral("a1b"), QStringLiteral("a1c")));
}

// Every recipient sent before: "Send to 0 Recipients" says so as the command line does. The
// journal column tells its whole text in a tool tip; the window keeps the size it was given.
void ReviewTest::nothingToSendAndTheWindowsSize()
{
    // All three keys are journaled as sent, so the review opens with nothing ticked, a note saying
    // so, and the full journal text in a tool tip. A size set on one review carries over to the
    // next review opened in the same session.
    UiFixture f;
    HeldSendmail sendmail(f.home());
    setReviewOption(f, true);
    const QString report = f.makeReport(QStringLiteral("r.pdf"), threeRecipients());
    // One journal run per key, each marking that key sent.
    for (const char *key : {"r1@example.com", "r2@example.com", "r3@example.com"})
        QVERIFY(journalSent(report, QLatin1String(key)));
    f.startProgram();
    QVERIFY(f.openThroughMenu(report));
    // No answer is queued: both runs are cancelled, so no closing box appears.
    QVERIFY(f.clickToolbar("Process"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    ui::ReviewRecipientsWindow *review = openReview();
    QCOMPARE(review->findChild<QPushButton *>(QStringLiteral("send"))->text(), QStringLiteral("Send to 0 Recipients"));
    QCOMPARE(review->findChild<QLabel *>(QStringLiteral("sendNote"))->text(),
             QStringLiteral("Every recipient of this report has already been sent."));
    QTreeWidgetItem *row = rowOf(review, QStringLiteral("r1@example.com"));
    QVERIFY(row->toolTip(3).startsWith(QStringLiteral("already sent on ")));
    QCOMPARE(row->toolTip(3), row->text(3));
    QVERIFY(review->findChild<QCheckBox *>(QStringLiteral("continueAfterErrors"))->isVisible());
    review->resize(812, 577);
    QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("cancel")), Qt::LeftButton);
    QVERIFY(f.waitForRun());

    QVERIFY(f.clickToolbar("Process"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    review = openReview();
    // The new review window opens at the 812 by 577 size given to the previous one.
    QCOMPARE(review->size(), QSize(812, 577));
    QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("cancel")), Qt::LeftButton);
    QVERIFY(f.waitForRun());
    QVERIFY(sendmail.sent().isEmpty());
}

// Keys that pass as plain addresses but read like another: warned of, each with its key.
void ReviewTest::lookAlikeKeysWarned()
{
    // Three keys that look alike: é as one code point (U+00E9), e plus a combining acute (U+0301),
    // and a key with a zero-width space (U+200B). Only the last two are warned of, each with its
    // own key.
    UiFixture f;
    HeldSendmail sendmail(f.home());
    setReviewOption(f, true);
    const QString report = f.home() + QStringLiteral("/lookalike.pdf");
    const QString decomposed = QString::fromUtf8("jose\u0301@example.com");
    const QString hidden = QString::fromUtf8("an\u200bn@example.com");
    // Raw text pages, so the exact code points of each tag reach the program.
    QVERIFY(makeRawTextPdf(report, {{QString::fromUtf8("quire: jos\u00e9@example.com")},
                                    {QStringLiteral("quire: ") + decomposed},
                                    {QStringLiteral("quire: ") + hidden}}));
    f.startProgram();
    QVERIFY(f.openThroughMenu(report));
    QVERIFY(f.clickMenuItem("mnuFile", "mnuProcess"));
    QTRY_VERIFY_WITH_TIMEOUT(openReview(), 20000);
    ui::ReviewRecipientsWindow *review = openReview();
    QStringList found;
    // Picks out only the look-alike and invisible-character warnings, prefixing each with its
    // first key.
    for (const ui::ReviewWarning &warning : review->plan().warnings) {
        if (warning.text.contains(QStringLiteral("looks like another key"))
            || warning.text.contains(QStringLiteral("holds an invisible character")))
            found.append(warning.keys.value(0) + u'|' + warning.text);
    }
    QCOMPARE(found.size(), 2);
    // The warning names the decomposed key, both as its key and quoted in its text.
    QVERIFY2(found[0].startsWith(decomposed + QStringLiteral("|\"") + decomposed + QStringLiteral("\" looks like another key")),
             qPrintable(found[0]));
    QVERIFY2(found[1].startsWith(hidden + QStringLiteral("|\"an\\u{200B}n@example.com\" holds an invisible character (U+200B)")),
             qPrintable(found[1]));
    // The two spellings of one address get two files that cannot be mistaken for one.
    QCOMPARE(rowOf(review, decomposed)->text(2), QString::fromUtf8("jose\u0301@examplecom (2).pdf"));
    QTest::mouseClick(review->findChild<QPushButton *>(QStringLiteral("cancel")), Qt::LeftButton);
    QVERIFY(f.waitForRun());
    QVERIFY(sendmail.sent().isEmpty());
}

// Supplies main(), creating the application object before running the ten slots in declaration
// order.
QTEST_MAIN(ReviewTest)
#include "tst_review.moc"
