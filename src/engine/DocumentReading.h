#pragma once

// One reading of a PDF file by both libraries: qpdf (whose pages are copied) and poppler (whose
// words select them), with every sign that the two do not read the same pages cleanly. A file
// with such signs is written again by qpdf into a repaired copy, and both read that copy.

#include "PdfDocumentData.h" // first of the qpdf headers: sets them up

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QPDF;

namespace Poppler {
class Document;
}

namespace quire {

struct FlatPageTree;
class ObjectTable;

struct FileReading
{
    enum class Refusal { None, Damaged, Password };
    Refusal refusal = Refusal::None; // the file cannot be read at all; nothing else is set
    std::shared_ptr<QPDF> qpdf;
    std::vector<QPDFObjectHandle> pages; // qpdf's pages, in order
    // The pages are the kids of the root of a plain flat tree (PopplerPageRange.h), taken
    // without qpdf's walk of the tree.
    bool flatTree = false;
    std::shared_ptr<const Poppler::Document> poppler;
    std::shared_ptr<const FlatPageTree> popplerTree; // poppler's pages, when its page tree is flat
    // The file's own table of its objects, when its page tree is plain and flat and the file
    // plain enough (ObjectTable.h); `qpdf` then holds only the catalog, the tree's root and
    // the pages (not what they reach) where the file has `narrowFrom` pages or more.
    std::shared_ptr<const ObjectTable> objectTable;
    bool narrowed = false; // `qpdf` holds the tree's pages alone: to be let go before any copy
    // Signs of damage or disagreement (qpdf's warnings, poppler's complaints, page counts or
    // page objects that differ), each in one line; empty when both read the same pages cleanly.
    QStringList damage;
};

// Reads the file at `path` with both libraries. A plain flat tree of `narrowFrom` pages or
// more is read by qpdf through the file's own table (objectTable), narrowed to the tree: a
// reading that is let go at once, and holds the pages as they stand. Should that reading
// find anything amiss, qpdf reads the file whole, as for every other file.
FileReading readWithBothLibraries(const QString &path, qint64 narrowFrom = -1);

// qpdf's reading of a file written out again (plain objects, one flat page tree, streams as
// they are, encryption kept) into a new temporary file, held open and already removed from its folder where the
// system allows (read through `readPath`). Nullptr with *error set when it cannot be written.
struct RepairedCopy
{
    std::shared_ptr<QFile> file;
    QString readPath;
};
RepairedCopy writeRepairedCopy(QPDF &qpdf, QString *error);

// The name under which an open file can be read again (its /proc/self/fd entry), or
// `fallback` where the system has none.
QString openFileName(const QFile &file, const QString &fallback);

} // namespace quire
