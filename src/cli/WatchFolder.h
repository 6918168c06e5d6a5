#pragma once

// The watched folder's files: which names are reports, when a report has arrived whole, the
// order they arrived in, and where a report goes after its run (done/ or failed/, with its
// delivery report or its reason beside it).

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace quire {

// Names the watcher never takes, whatever they hold: beginning with "." (hidden, or a copy in
// progress), ending in ".part", ".tmp" or "~".
bool isIgnoredName(const QString &name);
// Names the watcher takes as reports: ending in ".pdf" (any case), not ignored.
bool isReportName(const QString &name);

// Empty when the file looks like a whole PDF: "%PDF-" within its first 1024 bytes and
// "%%EOF" within its last 1024 (a PDF still being written has no end yet); otherwise why not.
QString incompletePdfReason(const QString &path);

// What tells a file's content apart from a later one at the same name.
struct FileStamp
{
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool regular = false;
    bool operator==(const FileStamp &) const = default;
};
// The stamp of the file at path (a symbolic link is followed); nullopt when there is none.
std::optional<FileStamp> fileStampOf(const QString &path);

// The reports of one folder from their arrival until they are taken. A report is ready once
// it has not changed for `settle` and looks like a whole PDF; one that stays unchanged for
// `giveUp` and still does not look like one is ready to be refused.
class ArrivingReports
{
public:
    using Clock = std::chrono::steady_clock;

    struct Ready
    {
        QString name;
        FileStamp stamp;
        QString refusal; // empty: a report to run; otherwise why it cannot be run
    };

    ArrivingReports(std::chrono::milliseconds settle, std::chrono::milliseconds giveUp);

    // Looks at the folder: a new name gets the next place in the arrival order (the files of
    // one look in the order of their modification times), a changed file waits anew, a gone
    // one is forgotten. Names that are not reports are returned the first time they are seen.
    QStringList look(const QString &folder, Clock::time_point now);
    // The earliest arrived report that is ready (a report still being copied does not hold up
    // the later ones).
    std::optional<Ready> next(const QString &folder, Clock::time_point now);
    // The report at name is dealt with: the next look takes whatever is there as new.
    void forget(const QString &name);

private:
    struct Arrival
    {
        qint64 order = 0;
        FileStamp stamp;
        Clock::time_point since;
    };

    std::chrono::milliseconds m_settle;
    std::chrono::milliseconds m_giveUp;
    QHash<QString, Arrival> m_reports;
    QSet<QString> m_others; // names seen that are not reports, told once
    qint64 m_nextOrder = 0;
};

// The file name a report and its companion (".csv", ".txt", or none) take in `folder`: the
// report's own name while it and the companion are free there, otherwise the name with the
// date and time in front ("2026-12-13_101500_name.pdf"), then with a number too.
QString freeNameIn(const QString &folder, const QString &name, const QString &companionSuffix,
                   const QDateTime &now);
// The companion of a report in the same folder: its name without ".pdf", with `suffix`.
QString companionPath(const QString &reportPath, const QString &suffix);

// Moves the file at `path` into `folder` (made when missing) under freeNameIn's name, never
// over a file that is there. The new path, or empty with `error` saying why.
QString moveInto(const QString &path, const QString &folder, const QString &companionSuffix,
                 QString *error);

// Writes `bytes` as a new file (never over one); false with `error` when it cannot.
bool writeNewFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace quire
