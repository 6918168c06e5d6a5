#pragma once

// A file's own cross-reference table, read without qpdf's copy of it. qpdf keeps an entry of
// some 64 bytes for every object of a file it opens: 32 MB for a report of 100,000 pages, for
// every reading of it. A reading that needs only some pages (a batch of outputs) is given the
// file followed by a small table of its own, listing only the objects those pages reach: qpdf
// then holds those alone, and reads each of them from the same bytes as before.
//
// Only a plain file is read this way: cross-reference tables in the classic form (any number
// of them, one updating the next), not encrypted, no cross-reference streams. Any other file,
// and any file whose table does not match its objects, is left to qpdf's own reading.

#include <QString>

#include <memory>
#include <string>
#include <vector>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4 // qpdf: no PointerHolder compatibility needed
#endif
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/Types.h>

class InputSource;

namespace quire {

class ObjectTable
{
public:
    // The table of the file at `path`; null when the file is not plain as above, or cannot be
    // read.
    static std::shared_ptr<const ObjectTable> read(const QString &path);

    enum class Pages {
        Followed, // the pages and every object they reach (a reading that copies them)
        Listed,   // the pages alone, however reached (a reading that only finds them)
    };
    // The file at `path` as qpdf is to read it: its own bytes, then a table listing only what
    // the trailer reaches (the catalog, the document information), the page tree's root `root`
    // (listed, not followed) and `pages`. Throws std::exception when an object is not where
    // the table says.
    std::shared_ptr<InputSource> narrowedInput(const QString &path, const std::vector<QPDFObjGen> &pages,
                                               QPDFObjGen root, Pages how = Pages::Followed) const;

private:
    struct Subsection
    {
        int first = 0;
        int count = 0;
        qpdf_offset_t entries = 0; // where its first entry starts
    };
    struct Entry
    {
        qpdf_offset_t offset = 0;
        int generation = 0;
    };
    // The entry of an object in use; false for a free or unlisted one. Throws when the entry
    // is not well formed.
    bool entryOf(InputSource &input, int object, Entry *entry) const;
    // The entry at `at`: true for an object in use. Throws when it is not well formed.
    static bool readEntry(InputSource &input, qpdf_offset_t at, Entry *entry);

    // The tables, the newest first (the one the file's startxref names).
    std::vector<std::vector<Subsection>> m_tables;
    std::string m_trailer;                   // the newest trailer's entries, without /Prev and /Size
    std::vector<QPDFObjGen> m_trailerRefers; // the objects it refers to
};

} // namespace quire
