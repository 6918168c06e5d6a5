/*
 * Handles the watched folder's files. It decides which names are reports, whether a file looks
 * like a complete PDF and when each arrived report is ready, then moves a finished report aside.
 * ArrivingReports keeps state per name across calls. look() records new, changed and vanished
 * names at a steady-clock time, next() picks the earliest-arrived report that has settled, and
 * forget() drops a name once the caller has dealt with it. freeNameIn, companionPath and moveInto
 * choose a name in the target folder that clashes neither as a report nor as a companion, and move
 * the file there without replacing anything.
 */
#include "WatchFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quire {

namespace {

// How many bytes at each end of a file are searched for the PDF header and trailer markers.
constexpr qint64 kEndsLookedAt = 1024;

QString systemError(int cause)
{
    return QString::fromLocal8Bit(std::strerror(cause));
}

QString withoutPdfSuffix(const QString &name)
{
    return name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name.chopped(4) : name;
}

bool nameIsTaken(const QString &path)
{
    struct stat info = {};
    // lstat does not follow links, so a dangling link counts as taken. Any lstat failure other
    // than ENOENT also counts as taken, so a name that cannot be checked is never chosen.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

} // namespace

bool isIgnoredName(const QString &name)
{
    return name.startsWith(u'.') || name.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive)
        || name.endsWith(QStringLiteral(".tmp"), Qt::CaseInsensitive) || name.endsWith(u'~');
}

bool isReportName(const QString &name)
{
    // Requiring more than 4 characters rules out a bare ".pdf" with nothing before it.
    return !isIgnoredName(name) && name.size() > 4
        && name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}

QString incompletePdfReason(const QString &path)
{
    // Not blocking on a FIFO put in the report's place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("it cannot be opened: %1").arg(systemError(errno));
    QFile file;
    // Once open succeeds, the QFile owns fd and closes it on every later return; when open fails,
    // the descriptor is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("it cannot be read: %1").arg(file.errorString());
    }
    struct stat info = {};
    // fstat on the opened descriptor checks the very file being read, even if the name is replaced
    // after the open.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return QStringLiteral("it is not a regular file");
    const qint64 size = info.st_size;
    const QByteArray head = file.read(kEndsLookedAt);
    // The header may appear anywhere within the first 1024 bytes, not only at byte 0.
    if (!head.contains("%PDF-"))
        return QStringLiteral("it does not begin as a PDF does (no \"%PDF-\" in its first %1 bytes)")
            .arg(kEndsLookedAt);
    // The tail is read from 1024 bytes before the size fstat gave, or from 0 for smaller files. A
    // 3000-byte file is read from 1976; a 500-byte one is read from 0, so its head and tail are
    // the same bytes.
    if (!file.seek(std::max<qint64>(0, size - kEndsLookedAt)))
        return QStringLiteral("it cannot be read: %1").arg(file.errorString());
    const QByteArray tail = file.read(kEndsLookedAt);
    if (!tail.contains("%%EOF"))
        return QStringLiteral("it does not end as a PDF does (no \"%%EOF\" in its last %1 bytes)")
            .arg(kEndsLookedAt);
    return QString();
}

// stat follows links, so a link's target is stamped. The time is in nanoseconds: 12 s and 5 ns
// give 12000000005.
std::optional<FileStamp> fileStampOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.size = info.st_size;
    stamp.modifiedNs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.inode = info.st_ino;
    stamp.device = info.st_dev;
    stamp.regular = S_ISREG(info.st_mode);
    return stamp;
}

// giveUp is raised to settle when it is shorter, so a regular file is never refused before it
// could have become ready.
ArrivingReports::ArrivingReports(std::chrono::milliseconds settle, std::chrono::milliseconds giveUp)
    : m_settle(settle)
    , m_giveUp(std::max(settle, giveUp))
{
}

QStringList ArrivingReports::look(const QString &folder, Clock::time_point now)
{
    const QDir dir(folder);
    // Unsorted: the order of arrival is this class's own.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    // Gone names are dropped both from the reports and from the set of names already told, so a
    // name that leaves and comes back counts as new.
    const QSet<QString> present(names.cbegin(), names.cend());
    for (auto it = m_reports.begin(); it != m_reports.end();) {
        if (present.contains(it.key()))
            ++it;
        else
            it = m_reports.erase(it);
    }
    m_others.intersect(present);

    struct New
    {
        QString name;
        FileStamp stamp;
    };
    QList<New> arrived;
    QStringList others;
    for (const QString &name : names) {
        if (isIgnoredName(name))
            continue;
        const QString path = dir.filePath(name);
        const std::optional<FileStamp> stamp = fileStampOf(path);
        // A link to a folder is skipped too, since stat follows it. A name whose stat failed is
        // not skipped: it goes on with a default stamp whose regular is false, which next()
        // refuses.
        if (stamp && !stamp->regular && QFileInfo(path).isDir())
            continue; // done/, failed/ and any other folder
        if (!isReportName(name)) {
            if (!m_others.contains(name)) {
                m_others.insert(name);
                others.append(name);
            }
            continue;
        }
        const FileStamp seen = stamp.value_or(FileStamp{});
        const auto known = m_reports.find(name);
        if (known == m_reports.end()) {
            arrived.append({name, seen});
        } else if (!(known->stamp == seen)) {
            known->stamp = seen;
            known->since = now;
        }
    }
    // The reports new in one look are ordered by modification time, ties by name, before they take
    // increasing order numbers. Reports from earlier looks already hold lower numbers, and numbers
    // are never reused.
    std::sort(arrived.begin(), arrived.end(), [](const New &a, const New &b) {
        return a.stamp.modifiedNs != b.stamp.modifiedNs ? a.stamp.modifiedNs < b.stamp.modifiedNs
                                                        : a.name < b.name;
    });
    for (const New &n : arrived)
        m_reports.insert(n.name, Arrival{m_nextOrder++, n.stamp, now});
    return others;
}

std::optional<ArrivingReports::Ready> ArrivingReports::next(const QString &folder, Clock::time_point now)
{
    QList<QString> names = m_reports.keys();
    // The names are sorted by arrival order on each call, since QHash keeps no order.
    std::sort(names.begin(), names.end(), [this](const QString &a, const QString &b) {
        return m_reports.value(a).order < m_reports.value(b).order;
    });
    for (const QString &name : names) {
        const Arrival &arrival = m_reports[name];
        const auto unchanged = now - arrival.since;
        // A report that has not yet rested for settle is passed over rather than awaited, so a
        // settled report that arrived later can still be returned.
        if (unchanged < m_settle)
            continue;
        const QString path = QDir(folder).filePath(name);
        // A stamp that is not regular is refused once it has settled, without opening the file.
        const QString incomplete = arrival.stamp.regular ? incompletePdfReason(path)
                                                         : QStringLiteral("it is not a regular file");
        if (incomplete.isEmpty())
            return Ready{name, arrival.stamp, QString()};
        // A file that is no regular one cannot become a report; one that does not look whole
        // may still be written to after a pause, until it has rested for the longer time.
        if (!arrival.stamp.regular || unchanged >= m_giveUp) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(unchanged).count();
            return Ready{name, arrival.stamp,
                         arrival.stamp.regular
                             ? QStringLiteral("%1 is not a whole PDF: %2; it has not changed for %3 seconds.")
                                   .arg(name, incomplete, QString::number(seconds))
                             : QStringLiteral("%1 is not a whole PDF: %2.").arg(name, incomplete)};
        }
    }
    return std::nullopt;
}

// Until it is forgotten, a name stays in the table, and next() returns it again on each call while
// it is ready.
void ArrivingReports::forget(const QString &name)
{
    m_reports.remove(name);
}

// A candidate must be free as itself and, when a suffix is given, as its companion. The retries
// are <stamp>_name, then <stamp>-2_name, <stamp>-3_name and so on, until one is free.
QString freeNameIn(const QString &folder, const QString &name, const QString &companionSuffix,
                   const QDateTime &now)
{
    const QDir dir(folder);
    const auto free = [&](const QString &candidate) {
        return !nameIsTaken(dir.filePath(candidate))
            && (companionSuffix.isEmpty()
                || !nameIsTaken(companionPath(dir.filePath(candidate), companionSuffix)));
    };
    if (free(name))
        return name;
    // The time is kept to the second, so two reports placed in the same second fall through to the
    // numbered forms.
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? QStringLiteral("%1_%2").arg(stamp, name)
                                         : QStringLiteral("%1-%2_%3").arg(stamp, QString::number(n), name);
        if (free(candidate))
            return candidate;
    }
}

QString companionPath(const QString &reportPath, const QString &suffix)
{
    // Only a trailing ".pdf" in any case is removed: Report.PDF with ".csv" gives Report.csv, and
    // a name without ".pdf" just has the suffix added.
    return withoutPdfSuffix(reportPath) + suffix;
}

QString moveInto(const QString &path, const QString &folder, const QString &companionSuffix,
                 QString *error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("The folder %1 cannot be made.").arg(folder);
        return QString();
    }
    const QString name = QFileInfo(path).fileName();
    const QByteArray from = QFile::encodeName(path);
    // Another name is tried when one is taken between the look and the move.
    for (int tries = 0; tries < 100; ++tries) {
        const QString target = QDir(folder).filePath(
            freeNameIn(folder, name, companionSuffix, QDateTime::currentDateTime()));
        const QByteArray to = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return target;
        const int cause = errno;
        if (cause == EEXIST)
            continue;
        // A file system without RENAME_NOREPLACE: a hard link never replaces a file either.
        if (cause == EINVAL || cause == ENOSYS) {
            // Linking and then unlinking moves the file, but fails with EEXIST instead of
            // replacing. Any other link error falls through to the message, which carries the
            // rename's cause.
            if (::link(from.constData(), to.constData()) == 0) {
                ::unlink(from.constData());
                return target;
            }
            if (errno == EEXIST)
                continue;
        }
        *error = QStringLiteral("%1 cannot be moved to %2: %3").arg(path, folder, systemError(cause));
        return QString();
    }
    *error = QStringLiteral("%1 cannot be moved to %2: no free name was found.").arg(path, folder);
    return QString();
}

bool writeNewFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    // NewOnly makes open fail when the path exists, so nothing is overwritten; a short write or a
    // failed flush also counts as a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        *error = QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace quire
