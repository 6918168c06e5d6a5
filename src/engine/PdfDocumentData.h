#pragma once

// What an open PdfDocument holds: the poppler document its words come from and the qpdf
// document its pages are assembled in, both read from the same file.

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <memory>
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

class DocumentWords;

class PdfDocumentData
{
public:
    QString path;
    // The file as it was opened, held open so that poppler (loaded later, and once per reading
    // thread) reads the same file even when another one has been saved under its name since.
    std::shared_ptr<QFile> original;
    QString originalPath; // a name for that open file, or the path where there is none
    qint64 pageTotal = 0; // as the file was opened
    // Loaded when the words are first needed (or at open, for a file that needed repair).
    std::shared_ptr<const Poppler::Document> poppler;
    // The file as qpdf read it. Its pages are not moved while the document is edited: the edits
    // change `pages`, and the file's page tree follows only when the document is saved.
    std::shared_ptr<QPDF> qpdf;
    std::vector<QPDFObjectHandle> openedPages;
    // The document's pages in order; pages inserted from other documents are theirs.
    std::vector<QPDFObjectHandle> pages;
    std::shared_ptr<DocumentWords> script;
    // Documents whose pages were copied in: qpdf reads their objects while writing, so they
    // live as long as this one.
    std::vector<std::shared_ptr<QPDF>> pageSources;
    // The first encrypted document whose pages were copied in: its encryption is kept on save.
    std::shared_ptr<QPDF> encryptionSource;
};

} // namespace quire
