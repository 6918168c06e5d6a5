#include "PageWords.h"

#include "ObjectTable.h"
#include "PopplerMessages.h"
#include "PopplerPageRange.h"
#include "TagScan.h"

#include <poppler-qt6.h>

// poppler's core, for reading the words without poppler-qt6's per-page copy of the file's table
// of objects (each reading thread has a document of its own, so none needs a copy).
#include <Catalog.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quire {

namespace {

enum class Separator { None, Blank, LineEnd };

// `box` turned so that text running in direction `rotation` runs left to right, lines going
// down: a quarter turn per step (rotation 1 runs down the page, its next line lies to the
// left; rotation 3 runs up, its next line lies to the right; rotation 2 is upside down).
QRectF readingFrame(const QRectF &box, int rotation)
{
    switch (rotation) {
    case 1:
        return QRectF(QPointF(box.top(), -box.right()), QPointF(box.bottom(), -box.left()));
    case 2:
        return QRectF(QPointF(-box.right(), -box.bottom()), QPointF(-box.left(), -box.top()));
    case 3:
        return QRectF(QPointF(-box.bottom(), box.left()), QPointF(-box.top(), box.right()));
    default:
        return box;
    }
}

Separator separatorBetween(const WordBox &current, const WordBox &next)
{
    if (next.rotation != current.rotation)
        return Separator::LineEnd;
    const QRectF box = readingFrame(current.box, current.rotation);
    const QRectF nextBox = readingFrame(next.box, next.rotation);
    const double nextCentre = nextBox.center().y();
    if (nextCentre < box.top() || nextCentre > box.bottom() || nextBox.left() < box.left())
        return Separator::LineEnd;
    if (current.spaceAfter || nextBox.left() - box.right() > box.height() / 4)
        return Separator::Blank;
    return Separator::None;
}

// Where a word stands, in its reading frame.
struct WordPlace
{
    QRectF frame;
    int rotation = 0;
};

// The nearest word to the right of word `keyword` on its line (same direction, baseline, the
// frame's bottom, within half the keyword's height of the keyword's, starting right of the
// keyword's middle), or -1 when there is none.
qint64 wordBeside(const std::vector<WordPlace> &places, std::size_t keyword)
{
    const WordPlace &own = places[keyword];
    const double reach = own.frame.height() / 2;
    const double middle = own.frame.center().x();
    qint64 nearest = -1;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const WordPlace &other = places[i];
        if (i == keyword || other.rotation != own.rotation
            || std::abs(other.frame.bottom() - own.frame.bottom()) > reach || other.frame.left() <= middle)
            continue;
        if (nearest < 0 || other.frame.left() < places[static_cast<std::size_t>(nearest)].frame.left())
            nearest = static_cast<qint64>(i);
    }
    return nearest;
}

} // namespace

QString expandLigatures(const QString &text)
{
    static const char *const expansions[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    const auto isLigature = [](QChar c) { return c.unicode() >= 0xFB00 && c.unicode() <= 0xFB06; };
    if (std::none_of(text.begin(), text.end(), isLigature))
        return text;
    QString result;
    result.reserve(text.size() + 4);
    for (QChar c : text) {
        if (isLigature(c))
            result += QLatin1String(expansions[c.unicode() - 0xFB00]);
        else
            result += c;
    }
    return result;
}

PageWords PageWords::fromBoxes(const std::vector<WordBox> &boxes)
{
    PageWords words;
    qsizetype length = 0;
    for (const WordBox &box : boxes)
        length += box.text.size() + 1;
    words.m_text.reserve(length);
    std::vector<WordPlace> places;
    std::vector<std::size_t> keywordsAtLineEnds;
    bool wordStarts = true;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const QRectF frame = readingFrame(boxes[i].box, boxes[i].rotation);
        if (wordStarts)
            places.push_back(WordPlace{frame, boxes[i].rotation});
        else
            places.back().frame |= frame;
        const qsizetype start = words.m_ends.empty() ? 0 : words.m_ends.back();
        words.m_text += expandLigatures(boxes[i].text);
        const Separator separator = i + 1 < boxes.size() ? separatorBetween(boxes[i], boxes[i + 1])
                                                         : Separator::LineEnd;
        wordStarts = separator != Separator::None;
        if (separator == Separator::None)
            continue;
        if (separator == Separator::LineEnd
            && isTagKeyword(QStringView(words.m_text).sliced(start)))
            keywordsAtLineEnds.push_back(words.m_ends.size());
        words.m_text += separator == Separator::Blank ? QChar(u' ') : QChar(u'\r');
        words.m_ends.push_back(static_cast<qint32>(words.m_text.size()));
    }
    for (const std::size_t keyword : keywordsAtLineEnds) {
        const qint64 beside = wordBeside(places, keyword);
        if (beside < 0)
            continue;
        words.m_text[words.m_ends[keyword] - 1] = u' ';
        words.m_addressWords.emplace_back(static_cast<qint32>(keyword), static_cast<qint32>(beside));
    }
    words.m_text.squeeze();
    words.m_ends.shrink_to_fit();
    words.m_count = static_cast<qint64>(words.m_ends.size());
    return words;
}

qint64 PageWords::keptPosition(qint64 index) const
{
    if (index < 0 || index >= m_count)
        return -1;
    if (m_allKept)
        return index;
    const auto at = std::lower_bound(m_kept.begin(), m_kept.end(), index);
    return at != m_kept.end() && *at == index ? at - m_kept.begin() : -1;
}

QStringView PageWords::wordView(qint64 index) const
{
    const qint64 position = keptPosition(index);
    if (position < 0)
        return QStringView();
    const qint32 start = position == 0 ? 0 : m_ends[static_cast<std::size_t>(position - 1)];
    const qint32 end = m_ends[static_cast<std::size_t>(position)];
    return QStringView(m_text).sliced(start, end - start);
}

QString PageWords::word(qint64 index) const
{
    return wordView(index).toString();
}

qint64 PageWords::addressStart(qint64 keyword) const
{
    const auto at = std::lower_bound(m_addressWords.begin(), m_addressWords.end(), keyword,
                                     [](const std::pair<qint32, qint32> &entry, qint64 index) {
                                         return entry.first < index;
                                     });
    return at != m_addressWords.end() && at->first == keyword ? at->second : keyword + 1;
}

void PageWords::keepOnly(const std::vector<qint32> &indexes)
{
    QString text;
    std::vector<qint32> ends;
    std::vector<qint32> kept;
    ends.reserve(indexes.size());
    kept.reserve(indexes.size());
    for (const qint32 index : indexes) {
        if (keptPosition(index) < 0 || (!kept.empty() && index <= kept.back()))
            continue;
        text += wordView(index);
        ends.push_back(static_cast<qint32>(text.size()));
        kept.push_back(index);
    }
    text.squeeze();
    m_text = std::move(text);
    m_ends = std::move(ends);
    m_kept = std::move(kept);
    m_allKept = false;
}

namespace {

template<std::size_t N>
bool containsAny(const QString &message, const QLatin1String (&markers)[N])
{
    return std::any_of(std::begin(markers), std::end(markers), [&message](QLatin1String marker) {
        return message.contains(marker, Qt::CaseInsensitive);
    });
}

} // namespace

bool isXrefMessage(const QString &message)
{
    static const QLatin1String markers[] = {QLatin1String("xref"), QLatin1String("trailer"),
                                            QLatin1String("reconstruct")};
    return containsAny(message, markers);
}

bool isStructureMessage(const QString &message)
{
    static const QLatin1String markers[] = {QLatin1String("Kid"), QLatin1String("Pages"),
                                            QLatin1String("page count"), QLatin1String("Catalog")};
    return isXrefMessage(message) || containsAny(message, markers);
}

namespace {

// The words of a page read with `boxes`, and poppler's complaints while they were read.
PageWords finishPage(const std::vector<WordBox> &boxes, bool pageMissing, const QStringList &messages)
{
    PageWords words = PageWords::fromBoxes(boxes);
    if (pageMissing)
        words.error = QStringLiteral("the page cannot be found");
    else if (!messages.isEmpty())
        words.error = messages.constFirst();
    for (const QString &message : messages) {
        if (isStructureMessage(message)) {
            words.structureDamaged = true;
            words.error = message;
            break;
        }
    }
    return words;
}

// True for a character that poppler's UTF-8 text encoding writes and Qt reads back as the
// same character: not a nul (which ends the text), a surrogate, a non-character or beyond
// Unicode.
bool readsBackAsItself(Unicode c)
{
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF))
        return false;
    return (c & 0xFFFE) != 0xFFFE;
}

// A word's text as poppler-qt6 decodes it: poppler's text encoding (UTF-8), up to a nul. A word
// of characters that read back as themselves is taken from poppler's characters directly,
// without the round trip through its encoding (when that is UTF-8).
QString wordText(const TextWord &word, bool utf8Encoding)
{
    if (!utf8Encoding) {
        const std::unique_ptr<GooString> encoded(word.getText());
        return QString::fromUtf8(encoded->c_str());
    }
    const int length = word.getLength();
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        const Unicode c = *word.getChar(i);
        if (!readsBackAsItself(c)) {
            const std::unique_ptr<GooString> encoded(word.getText());
            return QString::fromUtf8(encoded->c_str());
        }
        if (c < 0x10000) {
            text.append(QChar(static_cast<char16_t>(c)));
        } else {
            text.append(QChar(QChar::highSurrogate(c)));
            text.append(QChar(QChar::lowSurrogate(c)));
        }
    }
    return text;
}

// The page's object and raw content streams (decrypted, not decoded) as this poppler document
// holds them; none when a content stream cannot be read.
std::optional<PageIdentity> popplerPageIdentity(Page &page)
{
    PageIdentity identity;
    const Ref ref = page.getRef();
    identity.objectNumber = ref.num;
    identity.generation = ref.gen;
    ContentDigest digest;
    const auto add = [&digest](Object &content) {
        if (!content.isStream()) {
            digest.addNonStream();
            return true;
        }
        Stream *raw = content.getStream()->getUndecodedStream();
        if (!raw)
            return false;
        raw->reset();
        QByteArray bytes;
        unsigned char buffer[4096];
        for (int read = raw->doGetChars(sizeof buffer, buffer); read > 0;
             read = raw->doGetChars(sizeof buffer, buffer))
            bytes.append(reinterpret_cast<const char *>(buffer), read);
        raw->close();
        digest.addStream(bytes.constData(), bytes.size());
        return true;
    };
    Object contents = page.getContents();
    if (contents.isArray()) {
        for (int i = 0; i < contents.arrayGetLength(); ++i) {
            Object content = contents.arrayGet(i);
            if (!add(content))
                return std::nullopt;
        }
    } else if (!contents.isNull()) {
        if (!add(contents))
            return std::nullopt;
    }
    identity.contentDigest = digest.result();
    return identity;
}

// Pages of a flat page tree a reading thread's poppler document holds at a time.
constexpr int kReadRange = 2500;

// One thread's own poppler core document of the file. For a flat page tree it holds the
// kReadRange pages around the page asked for (opened when first needed, let go for the next
// range): poppler's catalog keeps every page it walked past. For any other tree it is the
// whole file, walked at open up to the last page of the thread's share. Either way the pages
// are walked as the document is opened, so that a table of objects rebuilt by poppler is
// rebuilt there, not while a page is read, as the engine's open does with the poppler-qt6
// document; any other complaint then ends the reader's use. Needs poppler's global
// parameters, which live while any poppler-qt6 document does (the caller's, here).
// The readers of one reading open their documents one at a time (`opening`): two opens at
// once, each reading the file's whole table of objects, made a passing peak of memory (at
// 100,000 pages 154 MB, against 139 MB one at a time).
class CorePageReader
{
public:
    CorePageReader(const QString &path, int pageTotal, int walkedPages, const FlatPageTree *tree,
                   const ObjectTable *table, std::mutex &opening)
        : m_path(path)
        , m_pageTotal(pageTotal)
        , m_tree(tree)
        , m_opening(opening)
        , m_table(tree ? table : nullptr)
    {
        m_utf8Encoding = globalParams->getTextEncodingName() == "UTF-8";
        if (m_tree) {
            m_usable = true; // each range opened when first needed
            return;
        }
        PopplerMessageScope openMessages; // complaints at open concern no page
        std::unique_lock held(m_opening);
        auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(QFile::encodeName(path).toStdString()));
        held.unlock();
        if (!document->isOk() || document->getNumPages() != pageTotal)
            return;
        for (int page = 1; page <= std::min(walkedPages, pageTotal); ++page) {
            if (!document->getPage(page))
                return;
        }
        if (!onlyXrefMessages(openMessages))
            return;
        m_document = std::move(document);
        m_usable = true;
    }

    // False once the reader cannot read its pages: they are read through poppler-qt6.
    bool isOpen() const { return m_usable; }

    // The same reading as poppler-qt6's Page::textList (72 dpi, no rotation, crop box, text
    // in reading order), on this thread's document itself. None when the reader can no longer
    // read (isOpen() false from then on).
    std::optional<PageWords> read(int page)
    {
        Page *popplerPage = nullptr;
        if (m_tree) {
            if (!holdRangeOf(page))
                return std::nullopt;
            popplerPage = m_document->getCatalog()->getPage(page - m_first + 1);
        } else {
            popplerPage = m_document->getPage(page + 1);
        }
        PageWords words = readPage(popplerPage);
        if (!m_compact)
            return words;
        if (words.error.isEmpty()) {
            // Its own number in the report, not the one in the range's file.
            if (words.identity) {
                const Ref &ref = m_tree->pages[static_cast<std::size_t>(page)];
                words.identity->objectNumber = ref.num;
                words.identity->generation = ref.gen;
            }
            return words;
        }
        // A page poppler complains of is read again from the report itself, so that what it
        // says (and where in the file) is what it says of the report.
        if (!holdPlainRange())
            return std::nullopt;
        return readPage(m_plain->getCatalog()->getPage(page - m_first + 1));
    }

private:
    // The same reading as poppler-qt6's Page::textList (72 dpi, no rotation, crop box, text
    // in reading order).
    PageWords readPage(Page *popplerPage) const
    {
        PopplerMessageScope messages;
        std::vector<WordBox> boxes;
        bool pageMissing = false;
        std::optional<PageIdentity> identity;
        if (popplerPage) {
            identity = popplerPageIdentity(*popplerPage);
            TextOutputDev output(nullptr, false, 0, false, false);
            // As PDFDoc::displayPageSlice shows the page.
            popplerPage->displaySlice(&output, 72, 72, 0, false, false, -1, -1, -1, -1, false);
            if (const std::unique_ptr<TextWordList> list = output.makeWordList()) {
                boxes.reserve(static_cast<std::size_t>(list->getLength()));
                for (int i = 0; i < list->getLength(); ++i) {
                    const TextWord &word = *list->get(i);
                    double xMin = 0;
                    double yMin = 0;
                    double xMax = 0;
                    double yMax = 0;
                    word.getBBox(&xMin, &yMin, &xMax, &yMax);
                    boxes.push_back(WordBox{wordText(word, m_utf8Encoding), QRectF(xMin, yMin, xMax - xMin, yMax - yMin),
                                            word.hasSpaceAfter(), word.getRotation()});
                }
            }
        } else {
            pageMissing = true;
        }
        PageWords words = finishPage(boxes, pageMissing, messages.messages());
        words.identity = std::move(identity);
        return words;
    }

    static bool onlyXrefMessages(const PopplerMessageScope &scope)
    {
        // Any other complaint concerns a page, and must reach that page's reading: such a file
        // is read through poppler-qt6 (which the open also refuses once it has walked the pages).
        const QStringList &messages = scope.messages();
        return std::all_of(messages.begin(), messages.end(), isXrefMessage);
    }

    // Opens the range of `page` unless it is the one held: as a file of its own where it can
    // be, else from the report; false (and the reader unusable) when neither opens cleanly.
    bool holdRangeOf(int page)
    {
        if (m_document && page >= m_first && page < m_first + m_count)
            return true;
        m_document.reset(); // the range before goes first
        m_plain.reset();
        const int first = page / kReadRange * kReadRange;
        const int count = std::min(kReadRange, m_pageTotal - first);
        std::unique_ptr<PDFDoc> document;
        if (m_table)
            document = openCleanly([&] { return openCompactPageRange(m_path, *m_table, *m_tree, first, count); }, count);
        m_compact = document != nullptr;
        if (!document)
            document = openCleanly([&] { return openPageRange(m_path, *m_tree, first, count); }, count);
        if (!document) {
            m_usable = false;
            return false;
        }
        m_document = std::move(document);
        m_first = first;
        m_count = count;
        return true;
    }

    // The range held, read from the report itself, beside its compact file: opened when a page
    // is first read again. False (and the reader unusable) when it cannot be opened cleanly.
    bool holdPlainRange()
    {
        if (!m_plain)
            m_plain = openCleanly([this] { return openPageRange(m_path, *m_tree, m_first, m_count); }, m_count);
        m_usable = m_plain != nullptr;
        return m_usable;
    }

    // The document `open` gives (one reader opening at a time), with its `count` pages walked;
    // null when it cannot be opened or poppler complains of anything but its table of objects.
    template <typename Open>
    std::unique_ptr<PDFDoc> openCleanly(const Open &open, int count)
    {
        PopplerMessageScope openMessages; // complaints at open concern no page
        std::unique_lock held(m_opening);
        std::unique_ptr<PDFDoc> document = open();
        held.unlock();
        bool clean = document != nullptr;
        for (int i = 1; clean && i <= count; ++i)
            clean = document->getCatalog()->getPage(i) != nullptr;
        if (!clean || !onlyXrefMessages(openMessages))
            return nullptr;
        return document;
    }

    const QString m_path;
    const int m_pageTotal;
    const FlatPageTree *m_tree; // null: the whole file in m_document
    std::mutex &m_opening;
    bool m_usable = false;
    int m_first = 0; // the range held, with a flat tree
    int m_count = 0;
    std::unique_ptr<PDFDoc> m_document;
    const ObjectTable *m_table; // null: no range is read as a compact file
    bool m_compact = false;     // m_document is the range's compact file
    std::unique_ptr<PDFDoc> m_plain; // the range from the report, for pages read again
    bool m_utf8Encoding = false; // poppler's text encoding, which its words are given in
};

} // namespace

namespace {

// The direction a poppler-qt6 word runs in (which it does not report): from its first
// character's box to its last; a word of one character runs as the word before it.
int textBoxRotation(const Poppler::TextBox &textBox, int previous)
{
    const qsizetype length = textBox.text().size();
    if (length < 2)
        return previous;
    const QPointF run = textBox.charBoundingBox(static_cast<int>(length - 1)).center()
        - textBox.charBoundingBox(0).center();
    if (run.isNull())
        return previous;
    if (std::abs(run.x()) >= std::abs(run.y()))
        return run.x() >= 0 ? 0 : 2;
    return run.y() > 0 ? 1 : 3;
}

} // namespace

PageWords readPageWords(const Poppler::Document &document, int page)
{
    PopplerMessageScope messages;
    std::vector<WordBox> boxes;
    bool pageMissing = false;
    if (const std::unique_ptr<Poppler::Page> popplerPage = document.page(page)) {
        const std::vector<std::unique_ptr<Poppler::TextBox>> list = popplerPage->textList();
        boxes.reserve(list.size());
        int rotation = 0;
        for (const std::unique_ptr<Poppler::TextBox> &textBox : list) {
            rotation = textBoxRotation(*textBox, rotation);
            boxes.push_back(WordBox{textBox->text(), textBox->boundingBox(), textBox->hasSpaceAfter(), rotation});
        }
    } else {
        pageMissing = true;
    }
    return finishPage(boxes, pageMissing, messages.messages());
}

namespace {

// The pages handed out to the reading threads, each page to exactly one: a range of pages in
// a row for each thread, so that each thread walks its page tree forwards, one page after the
// other. A thread whose range is done takes the upper half of what is left of the largest
// other range.
class PageRanges
{
public:
    PageRanges(int pageTotal, int parts)
    {
        for (int part = 0; part < parts; ++part) {
            m_ranges.push_back(Range {pageTotal * part / parts, pageTotal * (part + 1) / parts});
            m_firstEnds.push_back(m_ranges.back().end);
        }
    }

    // The end of range `own` as it was first given (the pages before it are the ones its
    // thread reads unless it takes over a share of another range).
    int firstEnd(int own) const { return m_firstEnds[static_cast<std::size_t>(own)]; }

    // The next page of range `own` (from 0), or -1 when no page is left in any.
    int next(int own)
    {
        const std::lock_guard lock(m_lock);
        Range &range = m_ranges[static_cast<std::size_t>(own)];
        if (range.next < range.end)
            return range.next++;
        const auto largest = std::max_element(m_ranges.begin(), m_ranges.end(), [](const Range &a, const Range &b) {
            return a.end - a.next < b.end - b.next;
        });
        const int left = largest->end - largest->next;
        if (left <= 0)
            return -1;
        const int middle = largest->next + left / 2;
        range = Range {middle, largest->end};
        largest->end = middle;
        return range.next++;
    }

private:
    struct Range
    {
        int next;
        int end;
    };
    std::mutex m_lock;
    std::vector<Range> m_ranges;
    std::vector<int> m_firstEnds;
};

} // namespace

std::vector<PageWords> readAllPageWords(const Poppler::Document &document, const QString &path,
                                        int threads, const PageWordsFilter &keep, const FlatPageTree *tree)
{
    return readAllPageWords(document.numPages(), [&document] { return &document; }, path, threads, keep, tree);
}

std::vector<PageWords> readAllPageWords(int pageTotal, const WholeDocument &whole, const QString &path,
                                        int threads, const PageWordsFilter &keep, const FlatPageTree *tree)
{
    std::vector<PageWords> pages(static_cast<std::size_t>(std::max(pageTotal, 0)));

    std::optional<FlatPageTree> found;
    if (!tree) {
        PopplerMessageScope quiet; // the readers' own opens tell what matters
        PDFDoc file(std::make_unique<GooString>(QFile::encodeName(path).toStdString()));
        if (file.isOk())
            found = flatPageTree(file);
        if (found)
            tree = &*found;
    }
    if (tree && tree->pages.size() != static_cast<std::size_t>(std::max(pageTotal, 0)))
        tree = nullptr;
    // A report of more than one range is read a range at a time as a file of its own, when the
    // file's table of objects can be read without poppler.
    std::shared_ptr<const ObjectTable> table;
    if (tree && pageTotal > kReadRange)
        table = ObjectTable::read(path);

    // A helper thread pays for a poppler document of its own: worth it from a few dozen pages
    // on (32 pages a thread).
    const int helpers = std::clamp(std::min(threads, pageTotal / 32) - 1, 0, 7);
    PageRanges ranges(std::max(pageTotal, 0), helpers + 1);

    // Each thread takes the next page it is given until none is left; each page is written by
    // exactly one thread. Helper i reads range i, the calling thread the last one. A page a
    // thread took and could not read is left over for poppler-qt6, and the thread takes no more.
    std::mutex leftLock;
    std::vector<int> leftOver;
    std::mutex opening; // held while a reader opens its document
    const auto readPages = [&](int own, const auto &readPage) {
        for (int page = ranges.next(own); page >= 0; page = ranges.next(own)) {
            try {
                std::optional<PageWords> words = readPage(page);
                if (!words) {
                    const std::lock_guard lock(leftLock);
                    leftOver.push_back(page);
                    return;
                }
                if (keep)
                    keep(*words);
                pages[static_cast<std::size_t>(page)] = std::move(*words);
            } catch (const std::exception &error) {
                pages[static_cast<std::size_t>(page)].error = QString::fromLocal8Bit(error.what());
            }
        }
    };
    const auto readOwn = [&](int own) {
        CorePageReader reader(path, pageTotal, ranges.firstEnd(own), tree, table.get(), opening);
        if (reader.isOpen())
            readPages(own, [&reader](int page) { return reader.read(page); });
    };
    // poppler-qt6's document of the whole file, asked for only when a page is left to it.
    const Poppler::Document *document = nullptr;
    bool asked = false;
    const auto wholeDocument = [&]() -> const Poppler::Document * {
        if (!asked) {
            document = whole();
            asked = true;
        }
        return document;
    };
    const auto readWhole = [&](int page) {
        const Poppler::Document *reading = wholeDocument();
        if (!reading)
            throw std::runtime_error("poppler cannot open the file again");
        return readPageWords(*reading, page);
    };
    const auto readQt = [&readWhole](int page) { return std::optional<PageWords>(readWhole(page)); };

    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(helpers));
    for (int i = 0; i < helpers; ++i) {
        workers.emplace_back([&readOwn, own = i] {
            // Whatever this thread does not read, the calling thread reads.
            try {
                readOwn(own);
            } catch (const std::exception &) {
            }
        });
    }
    try {
        readOwn(helpers);
    } catch (const std::exception &) {
    }
    // Pages left when the file could not be opened again: read through `document`.
    readPages(helpers, readQt);
    workers.clear(); // joins
    for (const int page : leftOver) {
        try {
            PageWords words = readWhole(page);
            if (keep)
                keep(words);
            pages[static_cast<std::size_t>(page)] = std::move(words);
        } catch (const std::exception &error) {
            pages[static_cast<std::size_t>(page)].error = QString::fromLocal8Bit(error.what());
        }
    }
    return pages;
}

} // namespace quire
