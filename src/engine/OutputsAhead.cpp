#include "OutputsAhead.h"

#include "FreeMemory.h"
#include "RecipientBurst.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace quire {

OutputsAhead::OutputsAhead(PdfDocument &source, QString coverPath, bool coverAsIs, bool dropCover,
                           QList<Job> jobs, int threads, qint64 renewEvery)
    : m_source(source)
    , m_coverPath(std::move(coverPath))
    , m_coverAsIs(coverAsIs)
    , m_dropCover(dropCover)
    , m_jobs(std::move(jobs))
    , m_window(std::max(4, threads * 4))
    , m_renewEvery(renewEvery)
    , m_results(static_cast<std::size_t>(m_jobs.size()))
    , m_done(static_cast<std::size_t>(m_jobs.size()), false)
{
    for (qsizetype i = 0; i < m_jobs.size(); ++i)
        m_index.insert(m_jobs[i].key, i); // keys are distinct: each recipient is burst once
    if (m_renewEvery == 0) {
        // Each worker copies from a reading of the report of its own: the run's own is let go
        // meanwhile, here on the thread that read it, so that its memory goes back at once.
        m_source.releasePageObjects();
        returnFreeMemory();
    } else {
        m_source.shareForCopying(&m_sourceLock);
    }
    const int workers = static_cast<int>(std::min<qsizetype>(std::max(threads, 1), m_jobs.size()));
    m_workersLeft = workers;
    m_workers.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { work(); });
}

qint64 OutputsAhead::renewalFor(const PdfDocument &source)
{
    return source.pageCount() >= PdfDocument::kLongDocument ? PdfDocument::kLongDocument / 4 : 0;
}

OutputsAhead::~OutputsAhead()
{
    {
        const std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_workers.clear(); // joins
    m_source.shareForCopying(nullptr);
}

OutputsAhead::Result OutputsAhead::take(const QString &key)
{
    const qsizetype at = m_index.value(key, -1);
    if (at < 0)
        return Result {};
    std::unique_lock lock(m_lock);
    m_taken = std::max(m_taken, at + 1);
    m_changed.notify_all();
    for (;;) {
        m_changed.wait(lock, [&] {
            return m_done[static_cast<std::size_t>(at)] || (m_renewing && m_busy == 0) || m_workersLeft == 0;
        });
        if (m_done[static_cast<std::size_t>(at)])
            return std::move(m_results[static_cast<std::size_t>(at)]);
        if (m_workersLeft == 0)
            return Result {}; // no worker could read the report again: the burst makes it
        // On this thread, which read the report first: what it reads now takes the place of
        // what it read then.
        lock.unlock();
        try {
            const std::lock_guard sourceLock(m_sourceLock);
            m_source.renewPageObjects();
        } catch (const std::exception &) {
            // The report could not be read again: each following copy tries again, and fails
            // its recipient when it cannot.
        }
        lock.lock();
        m_renewing = false;
        m_pagesCopied = 0;
        m_changed.notify_all();
    }
}

void OutputsAhead::work()
{
    // A report that is not long is read again by each worker, whose copies then wait for no
    // other; a long one is shared, so that its objects are held once. A worker that cannot
    // read the report again writes nothing: the others, or else the run's thread, write the
    // outputs.
    std::unique_ptr<PdfDocument> ownSource;
    if (m_renewEvery == 0) {
        ownSource = std::make_unique<PdfDocument>();
        if (!ownSource->openPagesOf(m_source))
            ownSource.reset();
    }
    const auto leave = [this] {
        {
            const std::lock_guard lock(m_lock);
            --m_workersLeft;
        }
        m_changed.notify_all();
    };
    if (m_renewEvery == 0 && !ownSource) {
        leave();
        return;
    }
    qint64 ownCopied = 0; // pages copied from ownSource since it was last read
    for (;;) {
        qsizetype at = 0;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] {
                return m_stopping || m_next >= m_jobs.size()
                    || (!m_renewing && m_next < m_taken + m_window);
            });
            if (m_stopping || m_next >= m_jobs.size())
                break;
            at = m_next++;
            ++m_busy;
        }
        Result result = write(m_jobs[at], ownSource ? *ownSource : m_source);
        if (ownSource) {
            // Every object of the report a copy made qpdf read stays with the reading: let go
            // every so many pages, and the report read again for the next copy, so that a
            // worker holds what a few outputs need rather than the whole report.
            ownCopied += result.pagesInserted;
            if (ownCopied >= kOwnRenewal) {
                ownSource->releasePageObjects();
                ownCopied = 0;
            }
        }
        {
            const std::lock_guard lock(m_lock);
            m_pagesCopied += result.pagesInserted;
            m_results[static_cast<std::size_t>(at)] = std::move(result);
            m_done[static_cast<std::size_t>(at)] = true;
            --m_busy;
            // qpdf keeps every object of the report a copy made it read: a long report's are
            // let go and the report read again (by the thread taking the outputs) once the
            // outputs in progress are done, when no output holds the objects read before, and
            // before any other is started.
            if (m_renewEvery > 0 && m_pagesCopied >= m_renewEvery)
                m_renewing = true;
        }
        m_changed.notify_all();
    }
    leave();
}

OutputsAhead::Result OutputsAhead::write(const Job &job, const PdfDocument &source) const
{
    // The steps and the errors of the burst's own making of a file.
    Result result;
    result.prepared = true;
    try {
        PdfDocument work;
        QString reason;
        if (!openCoverCopy(work, m_coverPath, m_coverAsIs, &reason))
            throw EngineError(QStringLiteral("The cover page cannot be opened: %1").arg(reason).toStdString());
        try {
            for (const qint64 page : job.pages) {
                ++result.pagesTried;
                work.insertPages(work.pageCount() - 1, source, page, 1, 0);
                ++result.pagesInserted;
            }
            if (m_dropCover)
                work.deletePages(0, 0);
            QString saveError;
            if (!work.saveDocument(33, job.outputPath, &saveError, job.password ? &*job.password : nullptr))
                result.failure = saveError;
        } catch (const PageTextError &) {
            throw;
        } catch (const EngineError &error) {
            result.failure = QString::fromUtf8(error.what());
        }
    } catch (...) {
        result.thrown = std::current_exception();
    }
    return result;
}

} // namespace quire
