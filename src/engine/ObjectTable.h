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
#include <optional>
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

    // A file of its own holding pages `pages` (in that order) of the file at `path`, for a
    // reader that keeps a table as long as the highest object number it meets (poppler): the
    // catalog as object 1 (without what concerns no page: outline, names, viewer settings,
    // structure), the page tree's root `root` as object 2 with those pages alone as its kids,
    // the pages from object 3 on, and every object they reach after them. Every value is as
    // the file holds it; each stream's data is the file's own bytes, never copied. None when
    // something cannot be carried over as it is (an object not where the table says, a
    // reference to a free object or one of another generation, a stream whose length does not
    // end at its endstream, anything qpdf's parser warns of) or when the pages reach more than
    // `mostObjects` objects.
    struct CompactFile
    {
        // A stretch of the file: `length` bytes from `source`, in the report or in `text`.
        struct Run
        {
            qpdf_offset_t at = 0;
            qpdf_offset_t length = 0;
            qpdf_offset_t source = 0;
            bool inReport = false;
        };
        std::string text;
        std::vector<Run> runs; // end to end, from 0
        qpdf_offset_t size() const { return runs.empty() ? 0 : runs.back().at + runs.back().length; }
    };
    std::optional<CompactFile> compactFile(const QString &path, const std::vector<QPDFObjGen> &pages,
                                           QPDFObjGen root, std::size_t mostObjects) const;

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
    QPDFObjGen m_catalog;                    // its /Root
};

} // namespace quire
