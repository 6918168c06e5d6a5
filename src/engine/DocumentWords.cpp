#include "DocumentWords.h"

#include "Document.h"
#include "FreeMemory.h"
#include "PopplerMessages.h"
#include "PopplerPageRange.h"
#include "RunThreads.h"
#include "TagScan.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <utility>

namespace quire {

DocumentWords::DocumentWords(std::shared_ptr<const Poppler::Document> document,
                             std::shared_ptr<const FlatPageTree> tree, std::shared_ptr<QFile> file,
                             QString path)
    : m_document(std::move(document))
    , m_pageTotal(m_document->numPages())
    , m_tree(std::move(tree))
    , m_file(std::move(file))
    , m_path(std::move(path))
{
}

qint64 DocumentWords::numPages() const
{
    return m_pageTotal;
}

namespace {

// Lets go of the words no reading of a tag takes.
void keepTagWords(PageWords &words)
{
    std::vector<qint32> kept;
    const qint64 count = words.count();
    for (qint64 word = 0; word < count; ++word) {
        if (!isTagKeyword(words.wordView(word)))
            continue;
        kept.push_back(static_cast<qint32>(word));
        const qint64 address = words.addressStart(word);
        for (qint64 i = address; i < address + kWordsAfterTag && i < count; ++i)
            kept.push_back(static_cast<qint32>(i));
    }
    // keepOnly takes them in ascending order, each once.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    words.keepOnly(kept);
}

} // namespace

void DocumentWords::readPages()
{
    if (m_read)
        return;
    // With a flat page tree each reading thread opens the file a range of pages at a time, and
    // poppler-qt6's document of the whole file (its table of the file's objects some 200 bytes
    // a page) serves only the pages they cannot read: it goes first, and is opened again for
    // those.
    const PopplerParamsHold params; // while poppler-qt6's document may be gone
    std::shared_ptr<const Poppler::Document> whole = std::move(m_document);
    if (m_tree && m_tree->pages.size() == static_cast<std::size_t>(std::max<qint64>(m_pageTotal, 0)))
        whole.reset();
    const auto wholeDocument = [&whole, this]() -> const Poppler::Document * {
        if (!whole) {
            PopplerMessageScope quiet; // the file's open already told what it had to
            whole = Poppler::Document::load(m_path);
        }
        return whole.get();
    };
    m_pages = readAllPageWords(static_cast<int>(m_pageTotal), wholeDocument, m_path, runThreads(), keepTagWords,
                               m_tree.get());
    whole.reset();
    m_read = true;
    // Nothing reads the file through poppler again. Its document and the reading threads'
    // are gone: for a long report their memory goes back before the pages are copied.
    m_tree.reset();
    if (static_cast<qint64>(m_pages.size()) >= PdfDocument::kLongDocument)
        returnFreeMemory();
    const auto damaged = std::find_if(m_pages.begin(), m_pages.end(),
                                      [](const PageWords &words) { return words.structureDamaged; });
    if (damaged != m_pages.end())
        m_structurePage = damaged - m_pages.begin();
}

std::optional<PageIdentity> DocumentWords::pageIdentity(qint64 page) const
{
    if (m_wordsGone) {
        if (page < 0 || page >= static_cast<qint64>(m_identities.size()))
            return std::nullopt;
        return m_identities[static_cast<std::size_t>(page)];
    }
    if (!m_read || page < 0 || page >= static_cast<qint64>(m_pages.size()))
        return std::nullopt;
    return m_pages[static_cast<std::size_t>(page)].identity;
}

void DocumentWords::letWordsGo()
{
    if (m_wordsGone || !m_read)
        return;
    m_identities.reserve(m_pages.size());
    for (const PageWords &words : m_pages)
        m_identities.push_back(words.identity);
    std::vector<PageWords>().swap(m_pages);
    m_wordsGone = true;
    if (static_cast<qint64>(m_identities.size()) >= PdfDocument::kLongDocument)
        returnFreeMemory();
}

const PageWords *DocumentWords::page(qint64 page)
{
    if (page < 0 || page >= numPages())
        return nullptr;
    if (m_wordsGone)
        throw EngineError(QStringLiteral("The words of page %1 were let go after the run read them.")
                              .arg(page + 1)
                              .toStdString());
    readPages();
    // A structure rebuilt while pages were read may have moved words between pages.
    if (m_structurePage >= 0)
        throw PageTextError(page, m_pages[static_cast<std::size_t>(m_structurePage)].error);
    const PageWords &words = m_pages[static_cast<std::size_t>(page)];
    if (!words.error.isEmpty())
        throw PageTextError(page, words.error);
    return &words;
}

qint64 DocumentWords::getPageNumWords(qint64 pageIndex)
{
    const PageWords *words = page(pageIndex);
    return words ? words->count() : 0;
}

QString DocumentWords::getPageNthWord(qint64 pageIndex, qint64 word, bool /*strip*/)
{
    const PageWords *words = page(pageIndex);
    return words ? words->word(word) : QString();
}

qint64 DocumentWords::addressStart(qint64 pageIndex, qint64 keyword)
{
    const PageWords *words = page(pageIndex);
    return words ? words->addressStart(keyword) : keyword + 1;
}

} // namespace quire
