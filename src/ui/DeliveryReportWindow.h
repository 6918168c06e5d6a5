#pragma once

// The "Delivery Report" window: the recipients of one mailing run as the delivery journal
// holds them (key, pages, file, state, attempts, error, times), for the last run or any run
// chosen from the list, and the export of that run as CSV in the journal's format. It reads
// the journal only, so it can stay open beside a run that writes it.

#include "Journal.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace quire::ui {

class DeliveryReportWindow : public QWidget
{
    Q_OBJECT
public:
    // Reads the journal at `journalPath` (the working folder's when empty).
    explicit DeliveryReportWindow(QWidget *parent = nullptr, const QString &journalPath = QString());

    // Reads the runs again and shows the newest (or the one shown before, when it is still
    // listed). False, after a message box naming the cause, when the journal cannot be read.
    bool reload();
    // Shows the run with this id; false when the journal lists no such run.
    bool showRun(qint64 runId);
    qint64 shownRun() const;
    const QList<JournalDelivery> &shownDeliveries() const { return m_deliveries; }
    // Writes the shown run's report as CSV to the file the save dialog names.
    bool exportCsv();

private:
    void fillTable();

    QString m_journalPath;
    QList<JournalRun> m_runs;
    QHash<qint64, RunTally> m_tallies; // what became of each run's recipients
    QList<JournalDelivery> m_deliveries;
    QComboBox *m_runList = nullptr;
    QLabel *m_summary = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_export = nullptr;
};

} // namespace quire::ui
