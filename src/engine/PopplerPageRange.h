#pragma once

// Pages of a report read by poppler a range at a time. poppler's catalog keeps every page it
// walked past (some kilobytes a page) for as long as its document is open; a document whose
// page tree is narrowed to a range of the report's pages walks and keeps only those. This
// needs a flat page tree (every kid of the root a page): a narrowed root is the root itself
// with fewer kids, so each page inherits exactly what it inherits in the whole tree.

#include <Object.h>

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class PDFDoc;

namespace quire {

class ObjectTable;

struct FlatPageTree
{
    Ref root = Ref::INVALID();
    std::vector<Ref> pages; // the root's kids, in order
    // Every page a dictionary of type Page, each once, and the root of type Pages with nothing
    // for the pages to inherit from it (no media box, crop box, resources or rotation).
    bool plain = false;
};

// The document's page tree when every kid of its root is a page as poppler's catalog takes it
// (a dictionary of type Page, or one without kids) and they are as many as the root counts;
// none otherwise. Reads each page's dictionary once and keeps none of them.
std::optional<FlatPageTree> flatPageTree(PDFDoc &document);

// Opens `path` (the file `tree` was read from) as a poppler core document whose page tree holds
// pages first..first+count-1 of `tree` only, as its pages 1..count (poppler's catalog: use
// getCatalog()->getPage, not PDFDoc::getPage, which a linearized file answers from its hints).
// nullptr when the file cannot be opened or its root is no longer a dictionary.
std::unique_ptr<PDFDoc> openPageRange(const QString &path, const FlatPageTree &tree, int first, int count);

// The same range as a file of its own (ObjectTable::compactFile) read from the file's bytes:
// poppler's table of objects then holds the range's objects alone, where a document of the
// whole file holds an entry for every object of the file (some 40 bytes each: 20 MB for a
// report of 100,000 pages). Its pages and the objects they reach have other numbers than in
// the file (tree.pages[first + i] is its page i + 1); their values and the streams' bytes are
// the file's. nullptr when the range cannot be carried over as it is, or reaches many more
// objects than its pages' own (a page that links to every other).
std::unique_ptr<PDFDoc> openCompactPageRange(const QString &path, const ObjectTable &table,
                                             const FlatPageTree &tree, int first, int count);

} // namespace quire
