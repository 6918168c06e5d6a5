// The tag scan over a document's words, the words taken from fuzzed bytes: a form feed ends a
// page, line ends and blanks end words, as the word reader hands them over.

#include "RunContext.h"
#include "TagScan.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

class WordsScript : public quire::DocumentScript
{
public:
    explicit WordsScript(const QString &text)
    {
        for (const QString &page : text.split(u'\f')) {
            QStringList words;
            const QStringList lines = page.split(u'\n');
            for (const QString &line : lines) {
                const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
                for (qsizetype i = 0; i < parts.size(); ++i)
                    words << parts[i] + (i + 1 < parts.size() ? QChar(u' ') : quire::CR);
            }
            m_pages << words;
        }
    }
    qint64 numPages() const override { return m_pages.size(); }
    qint64 getPageNumWords(qint64 page) override
    {
        return page >= 0 && page < m_pages.size() ? m_pages[page].size() : 0;
    }
    QString getPageNthWord(qint64 page, qint64 word, bool) override
    {
        if (page < 0 || page >= m_pages.size() || word < 0 || word >= m_pages[page].size())
            return {};
        return m_pages[page][word];
    }

private:
    QList<QStringList> m_pages;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto script = std::make_shared<WordsScript>(text);
    const quire::RunRequest request;
    quire::RunState state;
    quire::NoDelivery delivery;
    quire::RunEvents events;
    quire::RunContext run{request, state, delivery, events};
    quire::OrderedTable<QString, bool> recipients;
    const qint64 tags = quire::runScan(run, script, recipients);
    // Every recipient came from a tag; every page with a tag is in the page table.
    if (recipients.Count() > tags || state.pageTags->Count() > script->numPages())
        __builtin_trap();
    for (qint64 page = 0; page < script->numPages(); ++page) {
        for (qint64 word = 0; word < script->getPageNumWords(page); ++word) {
            if (quire::isTagKeyword(script->getPageNthWord(page, word, false))) {
                quire::ReadTagAddress(*script, page, word, quire::TagScanKind::AddressList);
                break;
            }
        }
    }
    return 0;
}
