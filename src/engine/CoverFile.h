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
#include <utility>
#include <vector>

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

// A plain cover file read whole, and every object of it laid out as its copies rebuild it.
class CoverFile
{
public:
    // Reads `pdf`, which plainCoverFile found plain: its pages take what they inherit from the
    // tree (as adding one of its pages to a document does), and every stream's data is read
    // into memory, so that copies read nothing of the file. Throws std::exception when the
    // file cannot be read.
    explicit CoverFile(std::shared_ptr<QPDF> pdf);

    const std::shared_ptr<QPDF> &document() const { return m_pdf; }

private:
    friend class CoverOutput;

    // A value of the file as a copy makes it: taken as it is (it refers to no other object),
    // the copy of an object of the file, null (a page's parent: adding the page sets it), or a
    // dictionary or array made of its items' copies.
    struct Value
    {
        enum class Kind { Shared, Reference, Null, Dictionary, Array };
        Kind kind = Kind::Shared;
        QPDFObjectHandle shared;  // Shared
        QPDFObjGen reference;     // Reference
        std::vector<std::pair<std::string, Value>> items; // Dictionary (by key), Array (no keys)
    };
    // An object of the file: its value (a stream's dictionary), a scalar taken as it is, and a
    // stream's data as the file holds it.
    struct Object
    {
        Value value;
        QPDFObjectHandle scalar;
        std::shared_ptr<Buffer> data;
        bool stream = false;
    };

    Value layOut(QPDFObjectHandle value, std::vector<QPDFObjectHandle> &pending);
    Value layOutItems(QPDFObjectHandle container, std::vector<QPDFObjectHandle> &pending);

    std::shared_ptr<QPDF> m_pdf;
    std::map<QPDFObjGen, Object> m_objects;
    std::string m_version;
    Value m_info;                   // Null when there is none
    std::vector<std::string> m_id;  // the identifier's strings
    bool m_hasId = false;
    std::vector<std::pair<std::string, Value>> m_catalogItems; // beside /Type and /Pages
    std::vector<std::pair<std::string, Value>> m_treeItems;    // beside /Type, /Kids, /Count
};

// One output built on a cover file: a new document with no pages, in the file's version,
// holding copies of its document information and identifier, and of what its catalog and page
// tree hold beside the pages; the file's pages are copied in as they are asked for. Objects
// reached twice are copied once.
class CoverOutput
{
public:
    explicit CoverOutput(const CoverFile &cover);
    const std::shared_ptr<QPDF> &document() const { return m_target; }
    // The copy in the document of `page`, a page of the cover file.
    QPDFObjectHandle copyPage(const QPDFObjectHandle &page);

private:
    QPDFObjectHandle make(const CoverFile::Value &value);
    QPDFObjectHandle copyObject(QPDFObjGen og);

    const CoverFile &m_cover;
    std::shared_ptr<QPDF> m_target;
    std::map<QPDFObjGen, QPDFObjectHandle> m_copies;
};

} // namespace quire
