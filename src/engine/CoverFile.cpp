#include "CoverFile.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quire {

namespace {

bool keysWithin(QPDFObjectHandle dictionary, const std::set<std::string> &allowed)
{
    for (const std::string &key : dictionary.getKeys()) {
        if (allowed.count(key) == 0)
            return false;
    }
    return true;
}

bool plainVersion(const std::string &version)
{
    if (version.size() != 3 || version[0] < '0' || version[0] > '9' || version[1] != '.'
        || version[2] < '0' || version[2] > '9')
        return false;
    return version >= "1.3";
}

// What the writing replaces in a trailer (the identifier and the cross-reference entries),
// the catalog and the information dictionary.
const std::set<std::string> &plainTrailerKeys()
{
    static const std::set<std::string> keys {"/Root", "/Info",     "/ID",   "/Size",
                                             "/Prev", "/XRefStm",  "/Type", "/Index",
                                             "/W",    "/Length",   "/Filter", "/DecodeParms"};
    return keys;
}

// True when nothing reached from `start` is a page or a page tree node, but `start` itself
// (whose parent is not followed).
bool reachesNoOtherPage(QPDFObjectHandle start)
{
    std::vector<QPDFObjectHandle> pending {start};
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
        QPDFObjectHandle current = std::move(pending.back());
        pending.pop_back();
        const bool isStart = current.isSameObjectAs(start);
        if (current.isIndirect()) {
            if (!seen.insert(current.getObjGen()).second)
                continue;
            if (!isStart && (current.isPagesObject() || current.isPageObject()))
                return false;
        }
        if (current.isStream())
            current = current.getDict();
        if (current.isDictionary()) {
            for (const auto &item : current.ditems()) {
                if (!(isStart && item.first == "/Parent"))
                    pending.push_back(item.second);
            }
        } else if (current.isArray()) {
            for (const auto &item : current.aitems())
                pending.push_back(item);
        }
    }
    return true;
}

// True when `value` (direct) refers to no other object: then a copy may share it.
bool refersToNothing(QPDFObjectHandle value)
{
    if (value.isIndirect())
        return false;
    if (value.isArray()) {
        for (const auto &item : value.aitems()) {
            if (!refersToNothing(item))
                return false;
        }
    } else if (value.isDictionary()) {
        for (const auto &item : value.ditems()) {
            if (!refersToNothing(item.second))
                return false;
        }
    }
    return true;
}

// A value of the output's own with the value of `shared`, for the calls that refuse a value
// read from another file (a key set in an existing dictionary, a stream's filter and its
// parameters); what it holds stays shared.
QPDFObjectHandle ownValue(QPDFObjectHandle shared)
{
    return shared.isIndirect() ? shared : shared.unsafeShallowCopy();
}

// An empty document as qpdf makes one, in the version `version`.
std::shared_ptr<QPDF> newDocumentLike(const std::string &version)
{
    std::string text = "%PDF-" + version + "\n";
    const std::size_t catalogAt = text.size();
    text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const std::size_t treeAt = text.size();
    text += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const std::size_t xrefAt = text.size();
    const auto entry = [](std::size_t offset) {
        const std::string digits = std::to_string(offset);
        return std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    };
    text += "xref\n0 3\n0000000000 65535 f \n" + entry(catalogAt) + entry(treeAt);
    text += "trailer << /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    auto document = std::make_shared<QPDF>();
    document->setSuppressWarnings(true);
    document->processInputSource(std::make_shared<BufferInputSource>("cover page", text));
    return document;
}

} // namespace

bool plainCoverFile(QPDF &pdf)
{
    if (pdf.isEncrypted() || !plainVersion(pdf.getPDFVersion()))
        return false;
    for (const auto &entry : pdf.getXRefTable()) {
        if (entry.second.getType() == 2)
            return false; // in an object stream
    }
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (!keysWithin(trailer, plainTrailerKeys()))
        return false;
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isNull() && !(info.isIndirect() && info.isDictionary() && reachesNoOtherPage(info)))
        return false;
    QPDFObjectHandle id = trailer.getKey("/ID");
    if (!id.isNull()) {
        if (id.isIndirect() || !id.isArray())
            return false;
        for (QPDFObjectHandle part : id.getArrayAsVector()) {
            if (!part.isString())
                return false;
        }
    }
    QPDFObjectHandle catalog = trailer.getKey("/Root");
    if (!catalog.isDictionary() || !catalog.getKey("/Type").isNameAndEquals("/Catalog")
        || catalog.hasKey("/Extensions") || catalog.hasKey("/Version"))
        return false;
    for (const auto &item : catalog.ditems()) {
        if (item.first != "/Pages" && !reachesNoOtherPage(item.second))
            return false; // an outline, a form, a destination: they lead to the pages
    }
    QPDFObjectHandle tree = catalog.getKey("/Pages");
    if (!tree.isIndirect() || !tree.isDictionary() || !tree.getKey("/Type").isNameAndEquals("/Pages")
        || tree.hasKey("/Parent"))
        return false;
    for (const auto &item : tree.ditems()) {
        if (item.first != "/Kids" && !reachesNoOtherPage(item.second))
            return false;
    }
    QPDFObjectHandle kids = tree.getKey("/Kids");
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    if (!kids.isArray() || kids.getArrayNItems() != static_cast<int>(pages.size()))
        return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!kids.getArrayItem(static_cast<int>(i)).isSameObjectAs(pages[i])
            || !QPDFObjectHandle(pages[i]).getKey("/Parent").isSameObjectAs(tree) || !reachesNoOtherPage(pages[i]))
            return false;
    }
    return true;
}

CoverStreams readyCoverFile(QPDF &pdf)
{
    pdf.pushInheritedAttributesToPage();
    CoverStreams streams;
    std::vector<QPDFObjectHandle> pending {pdf.getTrailer()};
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
        QPDFObjectHandle current = std::move(pending.back());
        pending.pop_back();
        if (current.isIndirect() && !seen.insert(current.getObjGen()).second)
            continue;
        if (current.isStream()) {
            streams.emplace(current.getObjGen(), current.getRawStreamData());
            current = current.getDict();
        }
        if (current.isDictionary()) {
            for (const auto &item : current.ditems())
                pending.push_back(item.second);
        } else if (current.isArray()) {
            for (const auto &item : current.aitems())
                pending.push_back(item);
        }
    }
    return streams;
}

CoverOutput::CoverOutput(QPDF &cover, const CoverStreams &streams)
    : m_streams(streams)
    , m_target(newDocumentLike(cover.getPDFVersion()))
{
    QPDFObjectHandle from = cover.getTrailer();
    QPDFObjectHandle to = m_target->getTrailer();
    if (from.hasKey("/Info"))
        to.replaceKey("/Info", copy(from.getKey("/Info")));
    // What the catalog holds beside the page tree, and the tree beside its pages (what they
    // inherit was given to them).
    QPDFObjectHandle fromCatalog = from.getKey("/Root");
    QPDFObjectHandle toCatalog = m_target->getRoot();
    for (const auto &item : fromCatalog.ditems()) {
        if (item.first != "/Type" && item.first != "/Pages")
            toCatalog.replaceKey(item.first, ownValue(copy(item.second)));
    }
    QPDFObjectHandle fromTree = fromCatalog.getKey("/Pages");
    QPDFObjectHandle toTree = m_target->getRoot().getKey("/Pages");
    for (const auto &item : fromTree.ditems()) {
        if (item.first != "/Type" && item.first != "/Kids" && item.first != "/Count")
            toTree.replaceKey(item.first, ownValue(copy(item.second)));
    }
    if (from.hasKey("/ID")) {
        QPDFObjectHandle id = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle part : from.getKey("/ID").getArrayAsVector())
            id.appendItem(QPDFObjectHandle::newString(part.getStringValue()));
        to.replaceKey("/ID", id);
    }
}

QPDFObjectHandle CoverOutput::copy(const QPDFObjectHandle &foreign)
{
    return foreign.isIndirect() ? copyIndirect(foreign) : copyValue(foreign);
}

QPDFObjectHandle CoverOutput::copyIndirect(const QPDFObjectHandle &foreign)
{
    QPDFObjectHandle object = foreign;
    if (object.isPagesObject())
        return QPDFObjectHandle::newNull(); // a page's parent: set when the page is added
    const QPDFObjGen og = object.getObjGen();
    if (const auto copied = m_copies.find(og); copied != m_copies.end())
        return copied->second;
    if (object.isStream()) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(m_target.get());
        m_copies.emplace(og, stream); // before its dictionary, which may lead back to it
        std::map<std::string, QPDFObjectHandle> items;
        for (const auto &item : object.getDict().ditems())
            items.emplace(item.first, copy(item.second));
        stream.replaceDict(QPDFObjectHandle::newDictionary(items));
        const auto data = m_streams.find(og);
        if (data == m_streams.end())
            throw std::logic_error("A stream of the cover page file was not read.");
        QPDFObjectHandle dictionary = stream.getDict();
        stream.replaceStreamData(data->second, ownValue(dictionary.getKey("/Filter")),
                                 ownValue(dictionary.getKey("/DecodeParms")));
        return stream;
    }
    // Reserved first: what the object holds may lead back to it.
    QPDFObjectHandle reserved = m_target->makeIndirectObject(QPDFObjectHandle::newNull());
    m_copies.emplace(og, reserved);
    m_target->replaceObject(reserved.getObjGen(), copyValue(object));
    return reserved;
}

QPDFObjectHandle CoverOutput::copyValue(const QPDFObjectHandle &foreign)
{
    QPDFObjectHandle value = foreign;
    const bool indirect = value.isIndirect();
    if (value.isArray()) {
        if (!indirect && refersToNothing(value))
            return value; // shared
        std::vector<QPDFObjectHandle> items;
        for (const auto &item : value.aitems())
            items.push_back(copy(item));
        return QPDFObjectHandle::newArray(items);
    }
    if (value.isDictionary()) {
        if (!indirect && refersToNothing(value))
            return value; // shared
        std::map<std::string, QPDFObjectHandle> items;
        for (const auto &item : value.ditems())
            items.emplace(item.first, copy(item.second));
        return QPDFObjectHandle::newDictionary(items);
    }
    return indirect ? value.unsafeShallowCopy() : value;
}

} // namespace quire
