/*
 * Shows the delivery journal one mailing run at a time. reload reads every run and its tallies
 * into the run list, and showRun reads one run's deliveries, writes the summary line and calls
 * fillTable. exportCsv writes the shown deliveries as CSV. Each read opens the journal afresh for
 * reading, so Refresh shows whatever was written since. m_runs, m_tallies and m_deliveries hold
 * what was last read. The table and the export button follow m_deliveries.
 */
#include "DeliveryReportWindow.h"

#include "AppInfo.h"
#include "DeliveryCsv.h"
#include "Dialogs.h"
#include "MainWindow.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quire::ui {

namespace {

// The order must match the header labels in the constructor and the cells list in fillTable;
// ColumnCount is the number of columns.
enum Column { KeyColumn, PagesColumn, FileColumn, StateColumn, AttemptsColumn, ErrorColumn,
              PlannedColumn, SentColumn, LastChangeColumn, ColumnCount };

QString localTime(const QDateTime &time)
{
    // An invalid time shows as an empty cell.
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// How the run ended as its recipients tell it: a run that left anyone not delivered did not
// complete, and one that mailed nobody is not called completed either.
QString runOutcome(const JournalRun &run, const RunTally &tally)
{
    // A Completed run with 3 sent and 1 not delivered reads "finished with problems". A Completed
    // run with 0 sent and none undelivered reads "nothing mailed".
    if (run.ending != RunEnding::Completed)
        return runEndingName(run.ending);
    if (tally.notDelivered > 0)
        return QStringLiteral("finished with problems");
    if (tally.sent == 0)
        return QStringLiteral("nothing mailed");
    return runEndingName(run.ending);
}

QString runCaption(const JournalRun &run, const RunTally &tally)
{
    // A test run's messages went to the test address, not to the recipients listed.
    const QString outcome = run.mode == QLatin1String("test")
        ? QStringLiteral("test run, ") + runOutcome(run, tally)
        : runOutcome(run, tally);
    // Fields: the run id, its local start time, the report's file name without its folder, and the
    // outcome in parentheses.
    return QStringLiteral("Run %1 - %2 - %3 (%4)")
        .arg(run.id)
        .arg(localTime(run.started), QFileInfo(run.reportPath).fileName(), outcome);
}

// The latest time the delivery changed state.
QDateTime lastChange(const JournalDelivery &d)
{
    QDateTime latest;
    // Takes the newest valid stage time. When every time is invalid, the result is invalid and the
    // cell stays empty.
    for (const QDateTime &time : {d.planned, d.sending, d.sent, d.failed, d.unknown, d.deferred, d.skipped})
        if (time.isValid() && (!latest.isValid() || time > latest))
            latest = time;
    return latest;
}

} // namespace

DeliveryReportWindow::DeliveryReportWindow(QWidget *parent, const QString &journalPath)
    : QWidget(parent, Qt::Window), m_journalPath(journalPath.isEmpty() ? Journal::defaultPath() : journalPath)
{
    setObjectName(QStringLiteral("DeliveryReport"));
    setWindowTitle(QStringLiteral("Delivery Report"));
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Run:"), this));
    m_runList = new QComboBox(this);
    m_runList->setObjectName(QStringLiteral("runList"));
    m_runList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    top->addWidget(m_runList, 1);
    auto *refresh = new QPushButton(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("refresh"));
    top->addWidget(refresh);
    layout->addLayout(top);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setTextFormat(Qt::PlainText);
    layout->addWidget(m_summary);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("deliveries"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Pages"), QStringLiteral("File"),
                                        QStringLiteral("State"), QStringLiteral("Attempts"),
                                        QStringLiteral("Error"), QStringLiteral("Planned"),
                                        QStringLiteral("Sent"), QStringLiteral("Last change")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // No column is chosen, so rows keep the order in which the deliveries were read until a header
    // is clicked.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // planned order first
    m_table->setSortingEnabled(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_export = new QPushButton(QStringLiteral("Export CSV..."), this);
    m_export->setObjectName(QStringLiteral("exportCsv"));
    buttons->addWidget(m_export);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Index -1, meaning no selection, is ignored.
    connect(m_runList, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < m_runList->count())
            showRun(m_runList->itemData(index).toLongLong());
    });
    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
    connect(m_export, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    resize(900, 480);
}

bool DeliveryReportWindow::reload()
{
    // Remembered so that the run shown before a refresh is selected again if it is still in the
    // journal.
    const qint64 before = shownRun();
    m_runs.clear();
    Journal journal;
    QString error;
    m_tallies.clear();
    // A failing step skips the later ones, so error holds the text of the first failure.
    if (!journal.open(m_journalPath, Journal::Access::Read, &error) || !journal.runs(m_runs, &error)
        || !journal.runTallies(m_tallies, &error)) {
        Dialogs::messageBox(this, error, MsgStyle::Exclamation);
        m_runs.clear();
    }
    {
        // Blocked so that adding items does not call showRun for each one; only the wanted run is
        // shown below.
        const QSignalBlocker blocker(m_runList);
        m_runList->clear();
        for (const JournalRun &run : std::as_const(m_runs))
            m_runList->addItem(runCaption(run, m_tallies.value(run.id)), run.id);
    }
    if (m_runs.isEmpty()) {
        m_deliveries.clear();
        m_summary->setText(error.isEmpty() ? QStringLiteral("The journal holds no mailing run yet.") : error);
        fillTable();
        // With no runs, the result is true only when the journal was read without error, and the
        // summary then shows the error instead of the empty notice.
        return error.isEmpty();
    }
    const int again = m_runList->findData(before);
    // When the earlier run is gone, or nothing was shown (0), the first entry is taken.
    const int index = again >= 0 ? again : 0; // the newest run first
    m_runList->setCurrentIndex(index);
    // Called directly because setCurrentIndex emits nothing when the index is already the one
    // filling left current, such as 0.
    return showRun(m_runList->itemData(index).toLongLong());
}

bool DeliveryReportWindow::showRun(qint64 runId)
{
    const auto found = std::find_if(m_runs.cbegin(), m_runs.cend(),
                                    [runId](const JournalRun &run) { return run.id == runId; });
    // An unknown id returns false and leaves the shown run and table unchanged.
    if (found == m_runs.cend())
        return false;
    {
        // Keeps the list in step when showRun is called directly; blocked so that the signal does
        // not call showRun a second time.
        const QSignalBlocker blocker(m_runList);
        m_runList->setCurrentIndex(m_runList->findData(runId));
    }
    m_deliveries.clear();
    Journal journal;
    QString error;
    if (!journal.open(m_journalPath, Journal::Access::Read, &error)
        || !journal.deliveries(runId, m_deliveries, &error)) {
        Dialogs::messageBox(this, error, MsgStyle::Exclamation);
        m_deliveries.clear();
    }
    // QMap keeps its keys sorted, so the per-state counts appear in the order of their label text.
    QMap<QString, int> counts;
    for (const JournalDelivery &d : std::as_const(m_deliveries))
        ++counts[d.label()];
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
    // The first arg fills %1 to %4 in one call, and the next two fill %5 and %6. The server part
    // and the count part are omitted when empty.
    m_summary->setText(QStringLiteral("%1: %2, mail path %3%4. Recipients: %5%6")
                           .arg(found->reportPath, runOutcome(*found, m_tallies.value(found->id)), found->mailPath,
                                found->server.isEmpty() ? QString() : QStringLiteral(" (") + found->server + u')')
                           .arg(m_deliveries.size())
                           .arg(parts.isEmpty() ? QString() : QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + u')'));
    fillTable();
    return true;
}

qint64 DeliveryReportWindow::shownRun() const
{
    const int index = m_runList->currentIndex();
    return index >= 0 ? m_runList->itemData(index).toLongLong() : 0;
}

void DeliveryReportWindow::fillTable()
{
    // Sorting is off while filling; otherwise each setItem could re-sort the table and move rows
    // under the row index being written.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(static_cast<int>(m_deliveries.size()));
    int row = 0;
    for (const JournalDelivery &d : std::as_const(m_deliveries)) {
        QStringList pages;
        for (const qint64 page : d.pages)
            pages.append(QString::number(page));
        // When this delivery has no sent time of its own, earlierSent is shown.
        const QDateTime sent = d.sent.isValid() ? d.sent : d.earlierSent;
        const QStringList cells {d.key,
                                 pages.join(u','),
                                 d.file,
                                 d.label(),
                                 QString::number(d.attempts),
                                 d.error,
                                 localTime(d.planned),
                                 localTime(sent),
                                 localTime(lastChange(d))};
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Stored as a number so that sorting puts 10 after 9 rather than after 1.
            if (column == AttemptsColumn)
                item->setData(Qt::DisplayRole, d.attempts);
            m_table->setItem(row, column, item);
        }
        ++row;
    }
    m_table->setSortingEnabled(true);
    m_table->resizeColumnsToContents();
    // Export is offered only when there are rows; exportCsv refuses an empty list as well.
    m_export->setEnabled(!m_deliveries.isEmpty());
}

bool DeliveryReportWindow::exportCsv()
{
    if (m_deliveries.isEmpty())
        return false;
    const QString path = Dialogs::saveFileName(this, QStringLiteral("Export Delivery Report"),
                                               QStringLiteral("CSV Files (*.csv)"), QStringLiteral("csv"),
                                               QStringLiteral("delivery-report-run-%1.csv").arg(shownRun()));
    if (path.isEmpty())
        return false;
    // QSaveFile replaces the target only on commit, so a failed write leaves any existing file at
    // path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(deliveryCsv(m_deliveries)) < 0 || !file.commit()) {
        Dialogs::messageBox(this, QStringLiteral("The delivery report could not be written to %1: %2")
                                      .arg(path, file.errorString()),
                            MsgStyle::Exclamation);
        return false;
    }
    return true;
}

} // namespace quire::ui
