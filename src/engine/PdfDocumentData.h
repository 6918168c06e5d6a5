#pragma once

// What an open PdfDocument holds: the poppler document its words come from and the qpdf
// document its pages are assembled in, both read from the same file: the file opened, or the
// repaired copy qpdf wrote of it when the two libraries did not read it alike.

#include "DocumentPageCheck.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4 // qpdf: no PointerHolder compatibility needed
#endif
#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace Poppler {
class Document;
}

namespace quire {

class CoverFile;
class DocumentWords;
class ObjectTable;
struct FlatPageTree;

// Where an entry of PdfDocumentData::pages comes from.
struct PageOrigin
{
    qint64 ownPage = -1; // its place among the document's opened pages; -1: another document's
    // For a page copied from a document whose words had been read: the page as poppler saw it
    // then, and its place in that document (from 0). Checked again at every further copy.
    // Shared by the copies of the page (a report's own pages, one entry each, have none).
    std::shared_ptr<const PageIdentity> expected;
    qint64 wordsPage = -1;
};

class PdfDocumentData
{
public:
    QString path;
    // The file the words and pages are read from (the file as it was opened, or its repaired
    // copy), held open so that poppler (once per reading thread) reads the same file even when
    // another one has been saved under its name since.
    std::shared_ptr<QFile> original;
    QString originalPath; // a name for that open file, or its path where there is none
    qint64 pageTotal = 0; // as the file was opened
    bool repaired = false; // read from qpdf's repaired copy of the file
    // poppler's document of the file, and its pages of a flat page tree (read a range at a
    // time; null for another tree): both handed to the words' reading (`script`) when it is
    // made, null from then on.
    std::shared_ptr<const Poppler::Document> poppler;
    std::shared_ptr<const FlatPageTree> popplerTree;
    // The file as qpdf read it. Its pages are not moved while the document is edited: the edits
    // change `pages`, and the file's page tree follows only when the document is saved.
    std::shared_ptr<QPDF> qpdf;
    std::vector<QPDFObjectHandle> openedPages;
    // The objects of the pages it was opened with, in order.
    std::vector<QPDFObjGen> pageObjects;
    // The file's page tree is plain and flat (PopplerPageRange.h), its root this object: it
    // can be read again with only some of its pages in reach (PdfDocument::renewPageObjects).
    bool flatTree = false;
    QPDFObjGen flatRoot;
    // The file's own table of its objects, for readings with only some pages in reach; null
    // when the file is not plain enough for it (ObjectTable.h).
    std::shared_ptr<const ObjectTable> objectTable;
    // While qpdf's reading is let go (qpdf null, the pages as opened): the page objects it
    // found, to be found again when the file is read again. In a reading with only some pages
    // in reach, the entries of `pages` and `openedPages` of the others are null handles.
    std::vector<QPDFObjGen> releasedPages;
    bool pagesReleased = false;
    // The document's pages in order; pages inserted from other documents are theirs.
    std::vector<QPDFObjectHandle> pages;
    std::vector<PageOrigin> origins; // one per entry of `pages`
    std::shared_ptr<DocumentWords> script;
    // Documents whose pages were copied in: qpdf reads their objects while writing, so they
    // live as long as this one.
    std::vector<std::shared_ptr<QPDF>> pageSources;
    // The first encrypted document whose pages were copied in: its encryption is kept on save.
    std::shared_ptr<QPDF> encryptionSource;
    // The file read whole to be copied from, when this is a cover page kept for its copies
    // (PdfDocument::keepAsCover).
    std::shared_ptr<const CoverFile> coverFile;
    // The cover page file this document stands for (PdfDocument::openCopyOf): while one of its
    // pages is in the document, the document goes out as that file with its pages replaced.
    std::shared_ptr<const CoverFile> standsFor;
    // Held by every copy of this document's pages while other threads may copy them too.
    std::mutex *copyLock = nullptr;
    // The copyLock of every shared document whose pages were copied in: held while the pages
    // are taken over on save.
    std::vector<std::mutex *> sourceLocks;
};

} // namespace quire
