#pragma once

// A cover page file read once by an output thread for every output it writes. Each output is
// then a new document holding copies of the file's pages, its document information and its
// identifier, which comes out as the file itself does with its pages replaced, byte for byte,
// when the file is plain (plainCoverFile). The copies share with the file every part of it
// that refers to no other object (a font's encoding, a box, a name): an output neither reads
// nor copies those again, it only writes them.

#include "PdfDocumentData.h" // first: sets up the qpdf headers

#include <qpdf/Buffer.hh>

#include <map>
#include <memory>
#include <string>

namespace quire {

// True when a new document with copies of the file's pages comes out as the file itself does.
// That holds when:
// - it is not encrypted and has no object streams (the writing keeps those of the file it
//   writes);
// - its page tree is one node over its pages;
// - nothing leads to a page or to the tree but the catalog and the tree, and a page to its
//   parent: no outline, form or destination (a copy of the pages could not keep them so);
// - its catalog names no version or extensions (the writing reads them);
// - its trailer holds nothing the writing keeps beside the catalog, an information
//   dictionary (an object of its own) and an identifier;
// - its version reads as digits, a point and a digit, 1.3 or later.
bool plainCoverFile(QPDF &pdf);

// Readies a plain cover file to be copied from: its pages take what they inherit from the tree
// (as adding one of its pages to a document does), every object is read, and every stream's
// data is read into memory, so that copies read nothing of the file. Returns those data.
CoverStreams readyCoverFile(QPDF &pdf);

// One output built on a readied cover file: a new document with no pages, in the file's
// version, holding copies of its document information and identifier; the file's pages are
// copied in as they are asked for. Objects reached twice are copied once; a page's parent is
// not copied (adding the page to the document sets it).
class CoverOutput
{
public:
    CoverOutput(QPDF &cover, const CoverStreams &streams);
    const std::shared_ptr<QPDF> &document() const { return m_target; }
    // The copy in the document of `foreign`, an object of the cover file.
    QPDFObjectHandle copy(const QPDFObjectHandle &foreign);

private:
    QPDFObjectHandle copyIndirect(const QPDFObjectHandle &foreign);
    // A copy of the value of `foreign` (indirect or not) as a direct object.
    QPDFObjectHandle copyValue(const QPDFObjectHandle &foreign);

    const CoverStreams &m_streams;
    std::shared_ptr<QPDF> m_target;
    std::map<QPDFObjGen, QPDFObjectHandle> m_copies;
};

} // namespace quire
