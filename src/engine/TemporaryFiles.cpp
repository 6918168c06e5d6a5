/*
 * Temporary files are named after the writing process's id and a tag, and a folder is swept of
 * such files whose process has ended. Only processGone decides what is stale. On Unix it probes
 * the id with a null signal; elsewhere it never reports a process gone, so nothing is removed
 * there.
 */
#include "TemporaryFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace quire {

namespace {

// True only when the system says for certain that no process has this id.
bool processGone(qint64 pid)
{
#ifdef Q_OS_UNIX
    // Never 0 or less: kill() would then address groups of processes.
    if (pid <= 0 || pid != static_cast<qint64>(static_cast<pid_t>(pid)))
        return false;
    // Signal 0 only tests whether the process exists. EPERM means it exists but belongs to someone
    // else, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#else
    Q_UNUSED(pid);
    return false;
#endif
}

} // namespace

QString temporaryFileName(const QString &tag)
{
    return QStringLiteral(".quireline-%1-%2.part").arg(QCoreApplication::applicationPid()).arg(tag);
}

QStringList removeStaleTemporaries(const QString &folder)
{
    // This rechecks what the glob let through: a process id of up to ten digits and a tag of
    // letters and digits. ".quireline-4242-a1.part" passes with pid 4242, while
    // ".quireline-x-a1.part" is skipped.
    const QRegularExpression pattern(QStringLiteral("^\\.quireline-([0-9]{1,10})-[0-9A-Za-z]+\\.part$"));
    QStringList removed;
    QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".quireline-*.part")},
                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid == QCoreApplication::applicationPid() || !processGone(pid))
            continue;
        if (dir.remove(name))
            removed.append(name);
    }
    return removed;
}

} // namespace quire
