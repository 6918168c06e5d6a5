#include "OutputsAhead.h"

#include <algorithm>
#include <utility>

namespace quire {

OutputsAhead::OutputsAhead(PdfDocument &source, QString coverPath, bool dropCover,
                           QList<Job> jobs, int threads)
    : m_source(source)
    , m_coverPath(std::move(coverPath))
    , m_dropCover(dropCover)
    , m_jobs(std::move(jobs))
    , m_window(std::max(4, threads * 4))
    , m_results(static_cast<std::size_t>(m_jobs.size()))
    , m_done(static_cast<std::size_t>(m_jobs.size()), false)
{
    for (qsizetype i = 0; i < m_jobs.size(); ++i)
        m_index.insert(m_jobs[i].key, i); // keys are distinct: each recipient is burst once
    m_source.shareForCopying(&m_sourceLock);
    const int workers = static_cast<int>(std::min<qsizetype>(std::max(threads, 1), m_jobs.size()));
    m_workers.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { work(); });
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
    m_changed.wait(lock, [&] { return m_done[static_cast<std::size_t>(at)]; });
    return std::move(m_results[static_cast<std::size_t>(at)]);
}

void OutputsAhead::work()
{
    for (;;) {
        qsizetype at = 0;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] {
                return m_stopping || m_next >= m_jobs.size() || m_next < m_taken + m_window;
            });
            if (m_stopping || m_next >= m_jobs.size())
                return;
            at = m_next++;
        }
        Result result = write(m_jobs[at]);
        {
            const std::lock_guard lock(m_lock);
            m_results[static_cast<std::size_t>(at)] = std::move(result);
            m_done[static_cast<std::size_t>(at)] = true;
        }
        m_changed.notify_all();
    }
}

OutputsAhead::Result OutputsAhead::write(const Job &job) const
{
    // The steps and the errors of the burst's own making of a file.
    Result result;
    result.prepared = true;
    try {
        PdfDocument work;
        QString reason;
        if (!work.openDocument(m_coverPath, &reason))
            throw EngineError(QStringLiteral("The cover page cannot be opened: %1").arg(reason).toStdString());
        try {
            for (const qint64 page : job.pages) {
                ++result.pagesTried;
                work.insertPages(work.pageCount() - 1, m_source, page, 1, 0);
                ++result.pagesInserted;
            }
            if (m_dropCover)
                work.deletePages(0, 0);
            QString saveError;
            if (!work.saveDocument(33, job.outputPath, &saveError))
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
