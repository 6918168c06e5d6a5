#pragma once

// The working folder's mailing lock: one mailing run at a time per working folder. The lock
// is an exclusive advisory lock (flock) on a lock file beside the journal, held while the
// file stays open, so it goes with the process that held it, however that process ended.
// The file is opened close-on-exec: a sendmail started by the run does not inherit it.

#include <QString>

namespace quire {

class JournalLock
{
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    JournalLock() = default;
    ~JournalLock();
    JournalLock(const JournalLock &) = delete;
    JournalLock &operator=(const JournalLock &) = delete;

    // The lock file beside a journal file.
    static QString lockPathFor(const QString &journalPath);

    // Takes the lock without waiting. Failed: the lock file cannot be made or opened
    // (`error` says why, naming the file).
    Result acquire(const QString &lockPath, QString *error = nullptr);
    void release();
    bool held() const { return m_fd >= 0; }

    // True when some process holds the lock on lockPath now (the caller does not).
    static bool heldByAnother(const QString &lockPath);

private:
    int m_fd = -1;
};

} // namespace quire
