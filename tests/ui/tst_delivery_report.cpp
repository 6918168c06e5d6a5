// The "Delivery Report" window over a real delivery journal in the working folder: the last
// run first, any run from the list, and the CSV export in the journal's format.

#include "UiFixture.h"

#include "DeliveryCsv.h"
#include "DeliveryReportWindow.h"
#include "Journal.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

using namespace quire;
using namespace quire::test;

namespace {

// Writes a run of `report` with the given keys and their final states; returns its id.
qint64 writeRun(const QString &report, const QList<std::pair<QString, DeliveryState>> &keys,
                const QString &errorText = QString())
{
    // Each call opens the default journal itself for writing, so runs from separate calls land in
    // the journal the window later reads; a failure to open, begin or plan returns 0, which the
    // tests reject through their id checks.
    Journal journal;
    QString error;
    if (!journal.open(Journal::defaultPath(), Journal::Access::Write, &error))
        return 0;
    JournalRun run;
    run.reportPath = report;
    // The digest field gets qHash of the path written as 64 hex digits, zero-padded on the left,
    // so the same path always gives the same value of digest length.
    run.reportSha256 = QStringLiteral("%1").arg(qHash(report), 64, 16, QLatin1Char('0'));
    run.pageCount = keys.size();
    run.mode = QStringLiteral("automatic");
    run.frontEnd = QStringLiteral("windows");
    run.mailPath = QStringLiteral("SMTP");
    run.server = QStringLiteral("127.0.0.1:2525");
    // The run's id is read from run after this call, both for planning and as the return value.
    if (!journal.beginRun(run, &error))
        return 0;
    QList<JournalDelivery> deliveries;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        JournalDelivery d;
        d.key = keys[i].first;
        // Delivery i gets page i + 1, so three keys show pages 1, 2 and 3 in the table.
        d.pages = {i + 1};
        d.file = QStringLiteral("/work/%1.pdf").arg(i);
        deliveries.append(d);
    }
    // The loop below uses deliveries[i].id, so it depends on planning having filled in each
    // delivery's id.
    if (!journal.planDeliveries(run.id, run.reportSha256, deliveries, &error))
        return 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const DeliveryState state = keys[i].second;
        // Only Sent and Failed go through sending first; Deferred and Skipped are set straight
        // from planned. The error text is kept for Failed only.
        if (state == DeliveryState::Sent || state == DeliveryState::Failed)
            journal.markSending(deliveries[i].id, &error);
        journal.markState(deliveries[i].id, state,
                          state == DeliveryState::Failed ? errorText : QString(), &error);
    }
    // Every run is ended as completed; the window's wording for a run comes from its recipients'
    // states, as the tests check.
    journal.endRun(run.id, RunEnding::Completed, &error);
    return run.id;
}

// Collects column c from top to bottom; a table with no rows gives an empty list.
QStringList column(QTableWidget *table, int c)
{
    QStringList cells;
    for (int row = 0; row < table->rowCount(); ++row)
        cells.append(table->item(row, c)->text());
    return cells;
}

} // namespace

class DeliveryReportTest : public QObject
{
    Q_OBJECT
private slots:
    void showsLastRunAndChosenRun();
    void exportsCsvInJournalFormat();
    void emptyJournal();
};

void DeliveryReportTest::showsLastRunAndChosenRun()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    // Written in order after the program starts; ids rise, as checked below, so the third run is
    // the newest.
    const qint64 first = writeRun(QStringLiteral("/reports/march.pdf"),
                                  {{QStringLiteral("a@example.com"), DeliveryState::Sent}});
    const qint64 second = writeRun(QStringLiteral("/reports/april.pdf"),
                                   {{QStringLiteral("b@example.com"), DeliveryState::Sent},
                                    {QStringLiteral("c@example.com"), DeliveryState::Failed},
                                    {QStringLiteral("d@example.com"), DeliveryState::Deferred}},
                                   QStringLiteral("550 mailbox unavailable"));
    // A run that mailed nobody is not called completed.
    const qint64 third = writeRun(QStringLiteral("/reports/may.pdf"),
                                  {{QStringLiteral("e@example.com"), DeliveryState::Skipped}});
    QVERIFY(first > 0 && second > first && third > second);

    // Always usable: no document is open.
    QVERIFY(f.clickMenuItem("mnuFile", "mnuDeliveryReport"));
    ui::DeliveryReportWindow *report = w->deliveryReportWindow();
    QVERIFY(report && report->isVisible());
    QCOMPARE(report->windowTitle(), QStringLiteral("Delivery Report"));
    // With no choice made, the window shows the newest run.
    QCOMPARE(report->shownRun(), third);
    auto *runList = report->findChild<QComboBox *>(QStringLiteral("runList"));
    // A run whose only recipient was skipped reads as nothing mailed.
    QVERIFY(runList->currentText().endsWith(QStringLiteral(" - may.pdf (nothing mailed)")));
    // Each list entry carries its run id as item data, so findData picks a run by id.
    runList->setCurrentIndex(runList->findData(second));
    QCOMPARE(report->shownRun(), second);
    auto *table = report->findChild<QTableWidget *>(QStringLiteral("deliveries"));
    // Columns read here: 0 key, 1 pages, 3 state, 5 error text, 7 sent time.
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(column(table, 0), (QStringList{"b@example.com", "c@example.com", "d@example.com"}));
    QCOMPARE(column(table, 3), (QStringList{"sent", "failed", "deferred"}));
    QCOMPARE(column(table, 1), (QStringList{"1", "2", "3"}));
    QCOMPARE(table->item(1, 5)->text(), QStringLiteral("550 mailbox unavailable"));
    QVERIFY(!table->item(0, 7)->text().isEmpty()); // sent at
    // The deferred row was never sent, so its sent time is blank.
    QVERIFY(table->item(2, 7)->text().isEmpty());
    QVERIFY(report->findChild<QLabel *>(QStringLiteral("summary"))->text().contains(QStringLiteral("april.pdf")));

    // An earlier run chosen from the list.
    auto *runs = report->findChild<QComboBox *>(QStringLiteral("runList"));
    QCOMPARE(runs->count(), 3);
    // Each run says how it ended as its recipients tell it.
    QVERIFY2(runs->itemText(runs->findData(first)).endsWith(QStringLiteral(" - march.pdf (completed)")),
             qPrintable(runs->itemText(runs->findData(first))));
    QVERIFY2(runs->itemText(runs->findData(second)).endsWith(QStringLiteral(" - april.pdf (finished with problems)")),
             qPrintable(runs->itemText(runs->findData(second))));
    // The summary names the shown run's outcome in the same words as its list entry.
    QVERIFY(report->findChild<QLabel *>(QStringLiteral("summary"))->text().contains(QStringLiteral(": finished with problems,")));
    runs->setCurrentIndex(runs->findData(first));
    QCOMPARE(report->shownRun(), first);
    QCOMPARE(column(table, 0), QStringList{"a@example.com"});

    // A second use of the item shows the same window, read again.
    QVERIFY(f.clickMenuItem("mnuFile", "mnuDeliveryReport"));
    QCOMPARE(w->deliveryReportWindow(), report);
    // Reopening keeps the run the user picked rather than going back to the newest.
    QCOMPARE(report->shownRun(), first);
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
}

void DeliveryReportTest::exportsCsvInJournalFormat()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    // A key from a hostile report: the export must not hand a spreadsheet a formula.
    const qint64 run = writeRun(QStringLiteral("/reports/r.pdf"),
                                {{QStringLiteral("=cmd|' /C calc'!A0"), DeliveryState::Failed},
                                 {QStringLiteral("x@example.com"), DeliveryState::Sent}},
                                QStringLiteral("refused, \"twice\""));
    QVERIFY(run > 0);
    w->mnuDeliveryReport_Click();
    ui::DeliveryReportWindow *report = w->deliveryReportWindow();
    const QString path = f.home() + QStringLiteral("/report.csv");
    // The next file dialog answers with this path.
    ui::Dialogs::queueFileName(path);
    QVERIFY(report->exportCsv());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The bytes written are exactly what deliveryCsv makes of the shown deliveries.
    QCOMPARE(written, deliveryCsv(report->shownDeliveries()));
    const QList<QByteArray> lines = written.split('\n');
    // Splitting on newline leaves the carriage return on each line, so records end in CR LF.
    QCOMPARE(lines[0], QByteArray("key,pages,file,state,attempts,error,planned,sent,message_id\r"));
    // A key starting with = gets a leading apostrophe, then its page, 1.
    QVERIFY(lines[1].startsWith("'=cmd|' /C calc'!A0,1,"));
    // The error field is quoted because it holds a comma, and each inner quote is doubled.
    QVERIFY(lines[1].contains("\"refused, \"\"twice\"\"\""));

    // Cancelled: nothing written.
    QFile::remove(path);
    // Nothing is queued now, so the file dialog returns no path and export reports false.
    QVERIFY(!report->exportCsv());
    QVERIFY(!QFile::exists(path));
}

void DeliveryReportTest::emptyJournal()
{
    UiFixture f;
    ui::quiredeskForm *w = f.startProgram();
    w->mnuDeliveryReport_Click();
    ui::DeliveryReportWindow *report = w->deliveryReportWindow();
    // With nothing in the journal the window shows run 0, an empty table, and export refuses.
    QCOMPARE(report->shownRun(), 0);
    QCOMPARE(report->findChild<QTableWidget *>(QStringLiteral("deliveries"))->rowCount(), 0);
    QVERIFY(!report->exportCsv());
    QVERIFY(ui::Dialogs::takeShownMessages().isEmpty());
    // Reading the report wrote no journal.
    QVERIFY(!QFile::exists(Journal::defaultPath()));
}

QTEST_MAIN(DeliveryReportTest)
#include "tst_delivery_report.moc"
