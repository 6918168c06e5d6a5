#pragma once

// The words of a page as the tag scan reads them: each word with its punctuation and its
// trailing separator (a blank, or a carriage return at the end of a line or of the page).
// A page's words are held in one string with the end offset of each word; a page kept for a
// run may hold only some of its words (keepOnly) and still counts them all.

#include "DocumentPageCheck.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Poppler {
class Document;
}

namespace quire {

struct FlatPageTree;

// One word box as poppler reports it, in reading order. `box` is in the page's coordinates as
// shown (its /Rotate applied, y downwards); `rotation` is the direction the word's text runs
// in, as poppler gives it: 0 left to right, 1 top to bottom, 2 right to left (upside down),
// 3 bottom to top.
struct WordBox
{
    QString text;
    QRectF box;
    bool spaceAfter = false;
    int rotation = 0;
};

class PageWords
{
public:
    // Joins the boxes of one page into words. The separator after a box is rebuilt from the
    // geometry, measured along the text's own direction (the boxes turned so that the text
    // runs left to right; upright text as it stands): a carriage return when the next box
    // runs in another direction, its vertical centre lies outside this box or it starts
    // further left; else a blank when poppler saw a space or the gap to the next box exceeds
    // a quarter of this box's height; else nothing, and the next box continues the word
    // (pieces of one word placed apart for kerning).
    // A tag keyword that would end its line so, while a word stands to its right on the same
    // line (a label and value table, which poppler reads one column after the other), does
    // not end its line: it is followed by a blank, and that word is its address word (the
    // nearest such word: running in the same direction, its baseline within half the
    // keyword's height of the keyword's, starting right of the keyword's middle).
    static PageWords fromBoxes(const std::vector<WordBox> &boxes);

    // The number of words on the page, kept or not.
    qint64 count() const { return m_count; }
    // The word with its separator; empty past the last word and for a word not kept.
    QString word(qint64 index) const;
    // The same, as a view into this object (valid while it lives unchanged).
    QStringView wordView(qint64 index) const;
    // The word where the address of the tag whose keyword is word `keyword` begins: the
    // keyword's address word when it has one (see fromBoxes), else the next word.
    qint64 addressStart(qint64 keyword) const;
    // Keeps the words at `indexes` (ascending, each below count()) and lets the others go:
    // they read as the empty text from then on. The count stays.
    void keepOnly(const std::vector<qint32> &indexes);

    // Set when poppler complained about the page's content while its words were read.
    QString error;
    // Set when the complaint concerns the file's structure (its cross-reference table or page
    // tree, rebuilt while the page was read): then no page of the file can be trusted.
    bool structureDamaged = false;
    // The page as poppler saw it while reading these words; none when the words were read
    // through poppler-qt6 (which does not show the page's objects) or could not be taken.
    std::optional<PageIdentity> identity;

private:
    // The position of word `index` among the kept words, or -1 when it is not kept.
    qint64 keptPosition(qint64 index) const;

    qint64 m_count = 0;
    QString m_text;
    std::vector<qint32> m_ends; // end offset of each kept word in m_text
    bool m_allKept = true;
    std::vector<qint32> m_kept; // the index of each kept word, when not all are
    // Tag keywords whose address word is not the next word: (keyword, address word), by keyword.
    std::vector<std::pair<qint32, qint32>> m_addressWords;
};

// Ligatures U+FB00 to U+FB06 written out as their letters; every other character as is.
QString expandLigatures(const QString &text);

// Reads the words of one page of an open poppler document, collecting poppler's complaints
// about the page into PageWords::error.
PageWords readPageWords(const Poppler::Document &document, int page);

// True for a poppler message about the file's structure (its table of objects or its page
// tree) rather than one page's content.
bool isStructureMessage(const QString &message);
// True for a poppler message about the file's table of objects (which poppler rebuilds).
bool isXrefMessage(const QString &message);

// Reads every page's words of the document at `path`, spreading the pages over up to
// `threads` threads, each with a poppler document of its own opened from `path` (read as
// readPageWords reads a page, without its copy of the file's table of objects). When the file's
// page tree is flat (`tree`, or found here when not given) each thread's document holds a range
// of the pages at a time.
// `document` reads only the pages left when the file cannot be opened again. `keep`, when given, is
// called on each page's words on the thread that read them, as soon as they are read (to let
// go of what will not be needed before the next page is read).
using PageWordsFilter = std::function<void(PageWords &)>;
std::vector<PageWords> readAllPageWords(const Poppler::Document &document, const QString &path,
                                        int threads, const PageWordsFilter &keep = {},
                                        const FlatPageTree *tree = nullptr);
// The same for a document of `pageTotal` pages whose poppler-qt6 document is asked of `whole`
// only when a page is left to it (called once at most, on the calling thread; null when it
// cannot be had: those pages are then read as errors).
using WholeDocument = std::function<const Poppler::Document *()>;
std::vector<PageWords> readAllPageWords(int pageTotal, const WholeDocument &whole, const QString &path,
                                        int threads, const PageWordsFilter &keep = {},
                                        const FlatPageTree *tree = nullptr);

} // namespace quire
