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
    m_index.reserve(m_jobs.size());
    for (qsizetype i = 0; i < m_jobs.size(); ++i)
        m_index.insert(m_jobs[i].key, i); // keys are distinct: each recipient is burst once
    m_coveredEnd = m_jobs.size();
    if (m_renewEvery == 0) {
        // Each worker copies from a reading of the report of its own: the run's own is let go
        // meanwhile, here on the thread that read it, so that its memory goes back at once.
        m_source.releasePageObjects();
        returnFreeMemory();
    } else {
        // A report whose page tree allows it is read with only the pages of the first outputs
        // in reach; renewed for the next ones once they are written.
        std::vector<qint64> pages;
        const qsizetype end = batchEnd(0, pages);
        try {
            m_narrowed = m_source.renewPageObjects(pages);
        } catch (const std::exception &) {
            m_narrowed = false; // read whole below
        }
        m_coveredEnd = m_narrowed ? end : m_jobs.size();
        m_source.shareForCopying(&m_sourceLock);
    }
    const int workers = static_cast<int>(std::min<qsizetype>(std::max(threads, 1), m_jobs.size()));
    m_workersLeft = workers;
    m_workers.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { work(); });
}

qsizetype OutputsAhead::batchEnd(qsizetype from, std::vector<qint64> &pages) const
{
    const qint64 most = m_renewEvery > 0 ? m_renewEvery : kOwnRenewal;
    qint64 count = 0;
    qsizetype end = from;
    while (end < m_jobs.size() && (end == from || count + m_jobs[end].pages.size() <= most)) {
        pages.insert(pages.end(), m_jobs[end].pages.begin(), m_jobs[end].pages.end());
        count += m_jobs[end].pages.size();
        ++end;
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return end;
}

qint64 OutputsAhead::renewalFor(const PdfDocument &source)
{
    // A report whose page tree lets a reading hold only some of its pages is shared from a few
    // thousand pages on: one reading's objects are held rather than one per worker.
    const qint64 pages = source.pageCount();
    const qint64 shared = source.readsPagesInReach() ? PdfDocument::kLongDocument / 4 : PdfDocument::kLongDocument;
    if (pages < shared)
        return 0;
    // Each reading holds qpdf's table of the whole file (some 320 bytes a page) beside the
    // objects of the pages copied from it (some 5 KB a page). Beyond kTableHeld pages the
    // batches shrink as the table grows (1,250 pages at 100,000): the report is read more
    // often, and the memory it takes grows half as fast.
    constexpr qint64 batch = PdfDocument::kLongDocument / 4;
    if (!source.readsPagesInReach() || pages <= kTableHeld)
        return batch;
    return std::max<qint64>(batch * kTableHeld / pages, batch / 4);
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
    // A reading with only some pages in reach is no reading for anything else: let go, and
    // the whole report read again when its pages are next used.
    if (m_narrowed)
        m_source.releasePageObjects();
}

OutputsAhead::Result OutputsAhead::take(const QString &key)
{
    const qsizetype at = m_index.value(key, -1);
    if (at < 0)
        return Result {};
    std::unique_lock lock(m_lock);
    m_taken = std::max(m_taken, at + 1);
    m_changed.notify_all();
    // The report is read again when the outputs in progress are done and the next one needs
    // it: every few thousand pages copied, or when the next output's pages are out of reach.
    const auto mustRenew = [&] {
        return m_busy == 0
            && (m_renewing || (m_narrowed && m_next < m_jobs.size() && m_next >= m_coveredEnd));
    };
    for (;;) {
        m_changed.wait(lock, [&] {
            return m_done[static_cast<std::size_t>(at)] || mustRenew() || m_workersLeft == 0;
        });
        if (m_done[static_cast<std::size_t>(at)])
            return std::move(m_results[static_cast<std::size_t>(at)]);
        if (m_workersLeft == 0)
            return Result {}; // no worker could read the report again: the burst makes it
        std::vector<qint64> pages;
        const qsizetype end = m_narrowed ? batchEnd(m_next, pages) : m_jobs.size();
        // On this thread, which read the report first: what it reads now takes the place of
        // what it read then.
        lock.unlock();
        bool narrowed = m_narrowed;
        try {
            const std::lock_guard sourceLock(m_sourceLock);
            if (narrowed)
                narrowed = m_source.renewPageObjects(pages);
            else
                m_source.renewPageObjects();
        } catch (const std::exception &) {
            // The report could not be read again: each following copy tries again (the whole
            // report), and fails its recipient when it cannot.
            narrowed = false;
        }
        lock.lock();
        m_narrowed = narrowed;
        m_coveredEnd = narrowed ? end : m_jobs.size();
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
    // With a report whose page tree allows it, the worker's reading has only the pages of a
    // batch of outputs in reach (none to start with), and is renewed for the batch of the next
    // output it takes when that one's pages are out of reach.
    const std::vector<qint64> noPages;
    bool ownNarrowed = false;
    qsizetype ownEnd = 0; // jobs before this one are in reach of ownSource, when narrowed
    if (m_renewEvery == 0) {
        ownSource = std::make_unique<PdfDocument>();
        if (!ownSource->openPagesOf(m_source, nullptr, &noPages))
            ownSource.reset();
        else
            ownNarrowed = ownSource->readsPagesInReach();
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
    // The cover page, read once by this worker for all its outputs where that gives the same
    // files; else each output reads it.
    std::unique_ptr<PdfDocument> cover = std::make_unique<PdfDocument>();
    if (!openCoverCopy(*cover, m_coverPath, m_coverAsIs, nullptr) || !cover->keepAsCover())
        cover.reset();
    for (;;) {
        qsizetype at = 0;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] {
                return m_stopping || m_next >= m_jobs.size()
                    || (!m_renewing && m_next < m_taken + m_window && m_next < m_coveredEnd);
            });
            if (m_stopping || m_next >= m_jobs.size())
                break;
            at = m_next++;
            ++m_busy;
        }
        if (ownNarrowed && at >= ownEnd) {
            std::vector<qint64> pages;
            ownEnd = batchEnd(at, pages);
            try {
                ownNarrowed = ownSource->renewPageObjects(pages);
            } catch (const std::exception &) {
                ownNarrowed = false; // read whole for the copies from here on
            }
        }
        Result result = write(m_jobs[at], ownSource ? *ownSource : m_source, cover.get());
        if (ownSource && !ownNarrowed) {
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
            if (m_renewEvery > 0 && !m_narrowed && m_pagesCopied >= m_renewEvery)
                m_renewing = true;
        }
        m_changed.notify_all();
    }
    leave();
}

OutputsAhead::Result OutputsAhead::write(const Job &job, const PdfDocument &source, const PdfDocument *cover) const
{
    // The steps and the errors of the burst's own making of a file.
    Result result;
    result.prepared = true;
    result.outputPath = job.outputPath;
    try {
        PdfDocument work;
        QString reason;
        if (cover)
            work.openCopyOf(*cover);
        else if (!openCoverCopy(work, m_coverPath, m_coverAsIs, &reason))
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
