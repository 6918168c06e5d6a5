#pragma once

#include "Document.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace quire {

// The run reading of each page's tag, kept for one document's script: the burst compares every
// page with every recipient, and must not read the same words from the engine again for each
// recipient. A reading is the candidate key with blanks at both ends removed, or nothing when
// the recorded word is not the tag keyword.
class TagReadingCache
{
public:
    // Forgets every reading when `script` is not the script the readings were made from.
    void useScript(const std::shared_ptr<DocumentScript> &script);
    // The reading recorded for word `word` of `page`, or nullptr when none is kept.
    const std::optional<QString> *find(qint64 page, qint64 word) const;
    void store(qint64 page, qint64 word, std::optional<QString> reading);
    void clear();

    // Every key's pages as selectPages finds them in the page table (`pages`, `words`) with
    // these readings, kept from one pass over the table for all keys (a pass per recipient
    // would cost pages times recipients); nullptr unless they were made from these very lists
    // (not changed since) and no reading has been stored since.
    const QHash<QString, QList<qint64>> *selections(const QList<qint64> &pages, const QList<qint64> &words) const;
    void storeSelections(const QList<qint64> &pages, const QList<qint64> &words,
                         QHash<QString, QList<qint64>> byKey);

private:
    struct Entry
    {
        qint64 word = -1; // -1: nothing kept for the page
        std::optional<QString> reading;
    };
    std::weak_ptr<DocumentScript> m_script;
    std::vector<Entry> m_pages; // by page index
    struct Selections
    {
        QList<qint64> pages; // the page table they were made from (shared with it)
        QList<qint64> words;
        QHash<QString, QList<qint64>> byKey;
    };
    std::optional<Selections> m_selections;
};

} // namespace quire
