/*
 * Takes and gives up the working folder's mailing lock through flock on a descriptor kept in m_fd,
 * and tests whether another process holds it. acquire drops any lock this object already holds
 * before trying again, so one object never keeps two descriptors. release does nothing when no
 * lock is held, and the destructor calls it.
 */
#include "JournalLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quire {

JournalLock::~JournalLock()
{
    release();
}

QString JournalLock::lockPathFor(const QString &journalPath)
{
    return journalPath + QStringLiteral(".lock");
}

JournalLock::Result JournalLock::acquire(const QString &lockPath, QString *error)
{
    release();
    const QByteArray name = QFile::encodeName(lockPath);
    // O_NOFOLLOW: a symbolic link at the name is refused, so the lock never creates or
    // touches a file elsewhere.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int cause = errno;
        if (error)
            *error = QStringLiteral("The lock file %1 cannot be opened: %2")
                         .arg(lockPath, cause == ELOOP
                                            ? QStringLiteral("it is a symbolic link, which is not followed")
                                            : QString::fromLocal8Bit(std::strerror(cause)));
        return Result::Failed;
    }
    // LOCK_NB: when the lock is held, the call returns at once with EWOULDBLOCK instead of
    // waiting. That case closes the descriptor and returns HeldElsewhere without touching `error`;
    // any other cause is Failed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        ::close(fd);
        if (cause == EWOULDBLOCK)
            return Result::HeldElsewhere;
        if (error)
            *error = QStringLiteral("The lock file %1 cannot be locked: %2")
                         .arg(lockPath, QString::fromLocal8Bit(std::strerror(cause)));
        return Result::Failed;
    }
    m_fd = fd;
    return Result::Acquired;
}

void JournalLock::release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        // -1 marks "no lock", which held() and the next release() rely on.
        m_fd = -1;
    }
}

bool JournalLock::heldByAnother(const QString &lockPath)
{
    const QByteArray name = QFile::encodeName(lockPath);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Any failure to open, such as a missing file or a symbolic link at the name, reads as not
    // held.
    if (fd < 0)
        return false;
    // A shared lock is refused only while someone holds the exclusive one.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace quire
