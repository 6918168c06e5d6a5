#pragma once

// What an open PdfDocument holds: the poppler document its words come from and the qpdf
// document its pages are assembled in, both read from the same file.

#include <QString>

#include <memory>
#include <vector>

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
    std::shared_ptr<const Poppler::Document> poppler;
    std::shared_ptr<QPDF> qpdf;
    std::shared_ptr<DocumentWords> script;
    // Documents whose pages were copied in: qpdf reads their objects while writing, so they
    // live as long as this one.
    std::vector<std::shared_ptr<QPDF>> pageSources;
    // The first encrypted document whose pages were copied in: its encryption is kept on save.
    std::shared_ptr<QPDF> encryptionSource;
};

} // namespace quire
