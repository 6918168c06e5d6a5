#include "TagReadingCache.h"

namespace quire {

void TagReadingCache::useScript(const std::shared_ptr<DocumentScript> &script)
{
    // An expired script whose memory was reused must not pass for the same one: lock() of an
    // expired pointer gives null, which never equals a live script.
    if (m_script.lock() != script) {
        clear();
        m_script = script;
    }
}

const std::optional<QString> *TagReadingCache::find(qint64 page, qint64 word) const
{
    if (page < 0 || page >= qint64(m_pages.size()))
        return nullptr;
    const Entry &entry = m_pages[size_t(page)];
    return entry.word == word ? &entry.reading : nullptr;
}

void TagReadingCache::store(qint64 page, qint64 word, std::optional<QString> reading)
{
    if (page < 0)
        return;
    if (page >= qint64(m_pages.size()))
        m_pages.resize(size_t(page) + 1);
    Entry &entry = m_pages[size_t(page)];
    entry.word = word;
    entry.reading = std::move(reading);
    m_selections.reset();
}

void TagReadingCache::clear()
{
    m_script.reset();
    m_pages.clear();
    m_selections.reset();
}

const QHash<QString, QList<qint64>> *TagReadingCache::selections(const QList<qint64> &pages,
                                                                 const QList<qint64> &words) const
{
    // A list changed in place, or assigned anew, no longer shares the data kept here.
    if (!m_selections || !m_selections->pages.isSharedWith(pages) || !m_selections->words.isSharedWith(words))
        return nullptr;
    return &m_selections->byKey;
}

void TagReadingCache::storeSelections(const QList<qint64> &pages, const QList<qint64> &words,
                                      QHash<QString, QList<qint64>> byKey)
{
    // Each page's reading takes its key's text from here: a recipient's pages then hold its key
    // once, not once a page.
    for (Entry &entry : m_pages) {
        if (!entry.reading)
            continue;
        if (const auto it = byKey.constFind(*entry.reading); it != byKey.cend())
            entry.reading = it.key();
    }
    m_selections = Selections{pages, words, std::move(byKey)};
}

} // namespace quire
