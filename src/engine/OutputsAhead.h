#pragma once

// The outputs of a run's recipients assembled and saved ahead, on worker threads, while the
// run's own thread logs, mails and records them one after the other in the run's order. Each
// worker copies the pages from a qpdf document of the report of its own (each lets its
// reading go and reads the report again every few thousand pages copied; the run's own reading
// is let go meanwhile), or, for a long report, all
// from the run's own, one at a time (a qpdf document is never read by two threads at once),
// and they write their outputs at the same time; each output starts
// from the run's cover page as the burst does (each worker reads it once, where that gives the
// same files) and is saved through a temporary file renamed
// over its name, as every save is. The run's thread takes the outputs in its own order and
// shows, logs, mails and records them as if it had made them itself.

#include "Document.h"

#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quire {

class OutputsAhead
{
public:
    // One output to write: the recipient's key, its pages (from 0) in the order they are
    // placed, the file to save it as, and the password it is locked with, if any.
    struct Job
    {
        QString key;
        QList<qint64> pages;
        QString outputPath;
        std::optional<QByteArray> password;
    };

    // What became of a job, as the burst would have found it making the file itself.
    struct Result
    {
        bool prepared = false; // false: not one of the jobs; the burst makes this file itself
        qint64 pagesTried = 0;    // pages whose copy was started (the last one may have failed)
        qint64 pagesInserted = 0; // pages copied
        QString failure;          // why the recipient gets no file; empty when saved
        QString outputPath;       // the job's
        std::exception_ptr thrown; // an error that ends the run, thrown again where it is taken
    };

    // Starts `threads` workers on `jobs` in their order, never more than a few outputs ahead
    // of the one taken last. `source` (open, its words read) is shared with the workers until
    // this object is gone: it must stay open, and nothing else may use its pages meanwhile.
    // `coverPath` is the run's copy of the cover page (opened as openCoverCopy does, `coverAsIs`
    // as the run's check read it), taken out again (No Header) when `dropCover`. qpdf keeps
    // every object of `source` a copy made it read: after every `renewEvery` pages copied they
    // are let go and the report read again. With `renewEvery` 0 the workers copy from readings
    // of their own instead, each read again after every kOwnRenewal pages it copied, and the
    // qpdf reading of `source` is let go (read again when its pages are next used).
    OutputsAhead(PdfDocument &source, QString coverPath, bool coverAsIs, bool dropCover,
                 QList<Job> jobs, int threads, qint64 renewEvery = 0);

    // How often a run renews the qpdf objects of `source`: every few thousand pages of a
    // long report, never for a shorter one.
    static qint64 renewalFor(const PdfDocument &source);
    // Lets the outputs being written finish, writes no other and gives `source` back.
    ~OutputsAhead();
    OutputsAhead(const OutputsAhead &) = delete;
    OutputsAhead &operator=(const OutputsAhead &) = delete;

    // True when `key` is one of the jobs.
    bool holds(const QString &key) const { return m_index.contains(key); }
    // Waits for the output of `key` (one of the jobs) and returns what became of it.
    Result take(const QString &key);

private:
    // Pages a worker copies from a reading of the report of its own before it lets the
    // reading go and reads the report again.
    static constexpr qint64 kOwnRenewal = 2500;
    // The report length from which a shared reading's batches shrink (renewalFor).
    static constexpr qint64 kTableHeld = 50000;

    // The jobs from `from` on whose pages (added to `pages`, ascending, each once) make up at
    // most m_renewEvery (or kOwnRenewal) pages, at least one job: what one reading of the
    // report serves.
    qsizetype batchEnd(qsizetype from, std::vector<qint64> &pages) const;
    void work();
    // Writes the output of `job` with pages of `source`, on `cover` (the cover page read once,
    // PdfDocument::keepAsCover) or else on the cover page read for it.
    Result write(const Job &job, const PdfDocument &source, const PdfDocument *cover) const;

    PdfDocument &m_source;
    std::mutex m_sourceLock; // held while a worker reads m_source
    const QString m_coverPath;
    const bool m_coverAsIs;
    const bool m_dropCover;
    const QList<Job> m_jobs;
    QHash<QString, qsizetype> m_index;
    const qsizetype m_window; // how far ahead of the last output taken the workers may go
    const qint64 m_renewEvery;

    std::mutex m_lock;
    std::condition_variable m_changed;
    qsizetype m_next = 0;  // the next job a worker takes
    qsizetype m_taken = 0; // jobs before this one have been taken
    bool m_stopping = false;
    qsizetype m_busy = 0;     // workers writing an output
    qint64 m_pagesCopied = 0; // since m_source's qpdf objects were last renewed
    bool m_renewing = false;  // no output is started until they have been
    // m_source is read with only the pages of jobs before m_coveredEnd in reach (from
    // m_renewEvery on: every job); renewed for the next ones when a job needs it.
    bool m_narrowed = false;
    qsizetype m_coveredEnd = 0;
    int m_workersLeft = 0; // workers that have not ended
    std::vector<Result> m_results;
    std::vector<bool> m_done;
    std::vector<std::jthread> m_workers; // last: joined first
};

} // namespace quire
