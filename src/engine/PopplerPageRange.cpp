/*
 * Opens a report's pages in poppler a range at a time, in two ways. flatPageTree checks once that
 * the root's kids are all pages and records their references. openPageRange then opens the whole
 * file again and puts, as a modified object, a copy of the root whose Kids and Count hold only the
 * range. openCompactPageRange instead asks the ObjectTable for a small file of the range's objects
 * and serves its bytes through CompactFileStream, which reads each run either from that file's own
 * text in memory or from the report opened again. Both return null when poppler's page count
 * differs from the range asked for.
 */
#include "PopplerPageRange.h"

#include "ObjectTable.h"

#include <Array.h>
#include <Catalog.h>
#include <Dict.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/GooString.h>
#include <goo/gfile.h>

#include <QFile>

#include <algorithm>
#include <string_view>
#include <utility>

namespace quire {

namespace {

// A compact file's bytes: its own text from memory, the report's runs from the open report.
struct CompactSource
{
    ObjectTable::CompactFile file;
    std::unique_ptr<GooFile> report;

    // Up to `count` bytes from `at` into `buffer`; how many there were.
    Goffset read(Goffset at, char *buffer, Goffset count) const
    {
        // Steps back from upper_bound (the first run starting after `at`) to the run holding `at`,
        // then copies run by run until `count` bytes are done or the runs end. Example: runs at 0
        // (length 100) and at 100; read(90, buffer, 20) takes 10 bytes from the first run at its
        // offset 90, finds nothing left in it, and takes 10 from the second at its offset 0.
        Goffset done = 0;
        auto run = std::upper_bound(file.runs.begin(), file.runs.end(), at,
                                    [](Goffset offset, const ObjectTable::CompactFile::Run &r) { return offset < r.at; });
        // `at` lies before the first run, so there is nothing to read.
        if (run == file.runs.begin())
            return 0;
        --run;
        while (done < count && run != file.runs.end()) {
            const Goffset into = at + done - run->at;
            const Goffset take = std::min(count - done, run->length - into);
            // Zero or less when the position is at or past this run's end: move on, and the next
            // run's own start gives the new `into`.
            if (take <= 0) {
                ++run;
                continue;
            }
            if (run->inReport) {
                const int got = report->read(buffer + done, static_cast<int>(take), run->source + into);
                // A failed or short read of the report ends the read with what was got, so poppler
                // sees fewer bytes than it asked for.
                if (got <= 0)
                    return done;
                done += got;
                if (got < take)
                    return done;
            } else {
                // A run of the compact file's own text is copied from memory at the run's source
                // offset.
                std::copy_n(file.text.data() + run->source + into, take, buffer + done);
                done += take;
            }
        }
        return done;
    }
};

// A compact file as poppler reads it, each stream of it with a position of its own.
class CompactFileStream : public BaseSeekInputStream
{
public:
    // Every stream copied or cut from this one shares the same CompactSource, while each keeps its
    // own position, so reading one never moves another's place.
    CompactFileStream(std::shared_ptr<const CompactSource> source, Goffset startA, bool limitedA, Goffset lengthA,
                      Object &&dictA)
        : BaseSeekInputStream(startA, limitedA, lengthA, std::move(dictA))
        , m_source(std::move(source))
    {
    }

    // poppler takes the streams it is given as its own.
    BaseStream *copy() override { return new CompactFileStream(m_source, start, limited, length, dict.copy()); }
    // A sub-stream (an object's stream data) reads the same source within its own start and
    // length.
    Stream *makeSubStream(Goffset startA, bool limitedA, Goffset lengthA, Object &&dictA) override
    {
        return new CompactFileStream(m_source, startA, limitedA, lengthA, std::move(dictA));
    }

private:
    Goffset currentPos() const override { return m_position; }
    void setCurrentPos(Goffset offset) override { m_position = offset; }
    // Reads at this stream's own position and advances it only by the bytes actually got, which
    // can be fewer than asked at the end of the data.
    Goffset read(char *buffer, Goffset count) override
    {
        const Goffset got = m_source->read(m_position, buffer, count);
        m_position += got;
        return got;
    }

    std::shared_ptr<const CompactSource> m_source;
    Goffset m_position = 0;
};

} // namespace

std::optional<FlatPageTree> flatPageTree(PDFDoc &document)
{
    XRef *xref = document.getXRef();
    Object catalog = xref->getCatalog();
    if (!catalog.isDict())
        return std::nullopt;
    // The root has to be an indirect object, since openPageRange replaces it by its object number.
    const Object &rootRef = catalog.dictLookupNF("Pages");
    if (!rootRef.isRef())
        return std::nullopt;
    Object root = catalog.dictLookup("Pages");
    if (!root.isDict())
        return std::nullopt;
    Object kids = root.dictLookup("Kids");
    if (!kids.isArray())
        return std::nullopt;
    FlatPageTree tree;
    tree.root = rootRef.getRef();
    tree.plain = true;
    Dict *rootDict = root.getDict();
    for (int i = 0; i < rootDict->getLength(); ++i) {
        // What a page inherits from a node of the tree (the rest of the root's entries, such
        // as a list of procedure sets, concern no page).
        const std::string_view key = rootDict->getKey(i);
        if (key == "MediaBox" || key == "CropBox" || key == "Resources" || key == "Rotate")
            tree.plain = false;
    }
    // A root whose Type is not Pages still gives a tree, only not a plain one.
    if (!root.isDict("Pages"))
        tree.plain = false;
    const int count = kids.arrayGetLength();
    tree.pages.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Object &kidRef = kids.arrayGetNF(i);
        // An inline kid, or the root listing itself, cannot stand for a page by reference, so
        // there is no flat tree.
        if (!kidRef.isRef() || kidRef.getRef() == tree.root)
            return std::nullopt;
        const Object kid = kids.arrayGet(i);
        // Any other kid (a node with Kids, or no dictionary) returns none; a dictionary without
        // Kids whose Type is not Page is taken, only not plain.
        if (!kid.isDict("Page") && !(kid.isDict() && !kid.getDict()->hasKey("Kids")))
            return std::nullopt;
        if (!kid.isDict("Page"))
            tree.plain = false;
        tree.pages.push_back(kidRef.getRef());
    }
    if (tree.plain) {
        // Sorting a copy by object, then generation number, puts a page listed twice side by side
        // for adjacent_find: kids 5 0, 9 0, 5 0 sort to 5 0, 5 0, 9 0, and the tree is not plain.
        std::vector<Ref> sorted = tree.pages;
        std::sort(sorted.begin(), sorted.end(), [](const Ref &a, const Ref &b) {
            return a.num != b.num ? a.num < b.num : a.gen < b.gen;
        });
        tree.plain = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }
    // The catalog's count of the whole document must equal the kids found, or the ranges would not
    // line up with poppler's pages.
    if (document.getCatalog()->getNumPages() != count)
        return std::nullopt;
    return tree;
}

std::unique_ptr<PDFDoc> openPageRange(const QString &path, const FlatPageTree &tree, int first, int count)
{
    // A document of its own for each range: the narrowing below changes this document's table of
    // objects only, and never the file.
    auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(QFile::encodeName(path).toStdString()));
    if (!document->isOk())
        return nullptr;
    XRef *xref = document->getXRef();
    const Object root = xref->fetch(tree.root);
    if (!root.isDict())
        return nullptr;
    // The root as it is, with only the range's pages among its kids.
    Object narrowed(root.getDict()->copy(xref));
    auto *kids = new Array(xref);
    Object kidList(kids); // owns it
    // Takes first >= 0 and first + count within tree.pages.
    for (int i = first; i < first + count; ++i)
        kids->add(Object(tree.pages[static_cast<std::size_t>(i)]));
    narrowed.dictSet("Kids", std::move(kidList));
    // Count follows the range: first = 10, count = 3 gives a root counting 3 pages, numbered 1 to
    // 3.
    narrowed.dictSet("Count", Object(count));
    // Set before anything asks the catalog for pages, so poppler walks only the narrowed kids.
    xref->setModifiedObject(&narrowed, tree.root);
    // A different count means poppler did not take the narrowed root as its page tree.
    if (document->getCatalog()->getNumPages() != count)
        return nullptr;
    return document;
}

std::unique_ptr<PDFDoc> openCompactPageRange(const QString &path, const ObjectTable &table,
                                             const FlatPageTree &tree, int first, int count)
{
    // The range's pages in qpdf's numbering, which the ObjectTable works in.
    std::vector<QPDFObjGen> pages;
    pages.reserve(static_cast<std::size_t>(count));
    for (int i = first; i < first + count; ++i) {
        const Ref &page = tree.pages[static_cast<std::size_t>(i)];
        pages.emplace_back(page.num, page.gen);
    }
    // A report's page reaches a handful of objects of its own, and the resources it shares.
    const std::size_t mostObjects = 16 * static_cast<std::size_t>(count) + 4096;
    // The cap grows with the range: 10 pages allow 16 × 10 + 4096 = 4256 objects.
    std::optional<ObjectTable::CompactFile> file
        = table.compactFile(path, pages, QPDFObjGen(tree.root.num, tree.root.gen), mostObjects);
    if (!file)
        return nullptr;
    auto source = std::make_shared<CompactSource>();
    source->file = std::move(*file);
    // The report is opened again for the runs whose bytes are the report's own.
    source->report = GooFile::open(QFile::encodeName(path).toStdString());
    if (!source->report)
        return nullptr;
    const Goffset size = source->file.size();
    // The compact file as one stream from 0 to its size; the PDFDoc takes the stream as its own.
    auto document = std::make_unique<PDFDoc>(new CompactFileStream(std::move(source), 0, false, size, Object(objNull)));
    // poppler must find exactly `count` pages, numbered 1 to count in the range's order.
    if (!document->isOk() || document->getCatalog()->getNumPages() != count)
        return nullptr;
    return document;
}

} // namespace quire
