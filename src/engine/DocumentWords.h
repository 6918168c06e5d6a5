#pragma once

// The script bridge of an open document: every page's words, read once (all pages at the
// first request, on as many threads as the machine offers). What is kept while the document
// is open is what a run reads of a page: its number of words, each tag keyword and the
// kWordsAfterTag words from where its address begins; every other word reads as the empty
// text.

#include "Document.h"
#include "PageWords.h"

#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace Poppler {
class Document;
}

namespace quire {

class DocumentWords : public DocumentScript
{
public:
    // `path` names `file` (held open so that the name keeps naming the same file).
    // `tree`, when given, is poppler's flat page tree of `document`: its pages are read a range
    // at a time.
    DocumentWords(std::shared_ptr<const Poppler::Document> document,
                  std::shared_ptr<const FlatPageTree> tree, std::shared_ptr<QFile> file, QString path);

    qint64 numPages() const override;
    qint64 getPageNumWords(qint64 page) override;
    QString getPageNthWord(qint64 page, qint64 word, bool strip) override;
    qint64 addressStart(qint64 page, qint64 keyword) override;

    // Reads every page's words if that has not been done yet (never throws for a page).
    void readPages();
    // The page as poppler saw it when its words were read (after readPages); none for a page
    // that does not exist or was read without that record.
    std::optional<PageIdentity> pageIdentity(qint64 page) const;
    // Lets go of every page's words once a run has taken all it reads of them, keeping each
    // page's identity for the checks of its copies. Asking for a word afterwards throws
    // EngineError: nothing may read the words as empty.
    void letWordsGo();

private:
    // The page's words, or nullptr for a page that does not exist. Throws PageTextError for
    // a page whose text poppler could not read cleanly.
    const PageWords *page(qint64 page);

    // Held until every page's words are read, then let go (its table of the file's objects
    // grows with the report).
    std::shared_ptr<const Poppler::Document> m_document;
    qint64 m_pageTotal = 0;
    std::shared_ptr<const FlatPageTree> m_tree;
    std::shared_ptr<QFile> m_file;
    QString m_path;
    bool m_read = false;
    std::vector<PageWords> m_pages;
    // After letWordsGo: each page's identity, the words gone.
    bool m_wordsGone = false;
    std::vector<std::optional<PageIdentity>> m_identities;
    // The first page whose reading found the file's structure damaged, or -1.
    qint64 m_structurePage = -1;
};

} // namespace quire
