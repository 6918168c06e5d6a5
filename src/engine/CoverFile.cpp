/*
 * Checks whether a PDF is simple enough to serve as a cover page source, reads such a file once,
 * and rebuilds its structure in new output documents. plainCoverFile admits only unencrypted files
 * of version 1.3 or later that have no object streams, a flat page tree, and no catalog, tree or
 * info entry leading to a page. CoverFile lays the file out as a tree of Values plus a table of
 * indirect objects keyed by object number, keeping fully direct subtrees as the original handles.
 * Each CoverOutput starts an empty document in the same version, rebuilds the info, identifier,
 * catalog and tree entries from that layout, and copies pages on request. Each indirect object is
 * created at most once per output.
 */
#include "CoverFile.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quire {

namespace {

// True for an empty dictionary; false as soon as one key is outside `allowed`.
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
    // Accepts only a single digit, a dot and a single digit, so "1.10" or "10.0" fail on length
    // alone.
    if (version.size() != 3 || version[0] < '0' || version[0] > '9' || version[1] != '.'
        || version[2] < '0' || version[2] > '9')
        return false;
    // Plain string comparison works because both sides have this fixed shape: "1.2" fails, while
    // "1.7" and "2.0" pass.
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
    // Depth-first walk. Only indirect objects are remembered in `seen`, because direct objects
    // cannot form a cycle and are reached just once through their holder.
    std::vector<QPDFObjectHandle> pending {start};
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
        QPDFObjectHandle current = std::move(pending.back());
        pending.pop_back();
        const bool isStart = current.isSameObjectAs(start);
        if (current.isIndirect()) {
            if (!seen.insert(current.getObjGen()).second)
                continue;
            // `start` itself is a page when checking pages, so it is exempt. Any other page or
            // tree node reached means the object leads into the page tree.
            if (!isStart && (current.isPagesObject() || current.isPageObject()))
                return false;
        }
        // A stream is followed through its dictionary only; its data is not parsed for references.
        if (current.isStream())
            current = current.getDict();
        if (current.isDictionary()) {
            for (const auto &item : current.ditems()) {
                // Skipping the start's own /Parent keeps a page from reaching the tree through its
                // parent link. A /Parent deeper in the walk is still followed.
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
    // Builds the file text by hand so the cross-reference offsets are known. With version "1.4"
    // the header "%PDF-1.4\n" is 9 bytes, so the catalog starts at offset 9.
    std::string text = "%PDF-" + version + "\n";
    const std::size_t catalogAt = text.size();
    text += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const std::size_t treeAt = text.size();
    text += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const std::size_t xrefAt = text.size();
    const auto entry = [](std::size_t offset) {
        const std::string digits = std::to_string(offset);
        // Every xref entry must be exactly 20 bytes. Offset 9 becomes "0000000009 00000 n \n".
        return std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    };
    text += "xref\n0 3\n0000000000 65535 f \n" + entry(catalogAt) + entry(treeAt);
    text += "trailer << /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    auto document = std::make_shared<QPDF>();
    // The buffer is parsed like any input file, so the result carries qpdf's usual catalog and
    // page tree objects, numbered 1 and 2.
    document->setSuppressWarnings(true);
    document->processInputSource(std::make_shared<BufferInputSource>("cover page", text));
    return document;
}

} // namespace

bool plainCoverFile(QPDF &pdf)
{
    if (pdf.isEncrypted() || !plainVersion(pdf.getPDFVersion()))
        return false;
    // Type 2 entries are objects stored inside an object stream. Those files are refused.
    for (const auto &entry : pdf.getXRefTable()) {
        if (entry.second.getType() == 2)
            return false; // in an object stream
    }
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (!keysWithin(trailer, plainTrailerKeys()))
        return false;
    QPDFObjectHandle info = trailer.getKey("/Info");
    // /Info may be missing. If present, it must be an indirect dictionary that leads to no page.
    if (!info.isNull() && !(info.isIndirect() && info.isDictionary() && reachesNoOtherPage(info)))
        return false;
    QPDFObjectHandle id = trailer.getKey("/ID");
    if (!id.isNull()) {
        // The identifier must be a direct array of strings; the constructor reads each part with
        // getStringValue.
        if (id.isIndirect() || !id.isArray())
            return false;
        for (QPDFObjectHandle part : id.getArrayAsVector()) {
            if (!part.isString())
                return false;
        }
    }
    QPDFObjectHandle catalog = trailer.getKey("/Root");
    // /Extensions and /Version would override the header version that the output copies.
    if (!catalog.isDictionary() || !catalog.getKey("/Type").isNameAndEquals("/Catalog")
        || catalog.hasKey("/Extensions") || catalog.hasKey("/Version"))
        return false;
    for (const auto &item : catalog.ditems()) {
        if (item.first != "/Pages" && !reachesNoOtherPage(item.second))
            return false; // an outline, a form, a destination: they lead to the pages
    }
    QPDFObjectHandle tree = catalog.getKey("/Pages");
    // The root node must be the top of the tree; its other entries are checked next, except /Kids.
    if (!tree.isIndirect() || !tree.isDictionary() || !tree.getKey("/Type").isNameAndEquals("/Pages")
        || tree.hasKey("/Parent"))
        return false;
    for (const auto &item : tree.ditems()) {
        if (item.first != "/Kids" && !reachesNoOtherPage(item.second))
            return false;
    }
    QPDFObjectHandle kids = tree.getKey("/Kids");
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    // getAllPages flattens the whole tree. Requiring /Kids to list exactly those pages, in order,
    // with this node as each page's parent, rules out nested page tree nodes.
    if (!kids.isArray() || kids.getArrayNItems() != static_cast<int>(pages.size()))
        return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!kids.getArrayItem(static_cast<int>(i)).isSameObjectAs(pages[i])
            || !QPDFObjectHandle(pages[i]).getKey("/Parent").isSameObjectAs(tree) || !reachesNoOtherPage(pages[i]))
            return false;
    }
    return true;
}

CoverFile::CoverFile(std::shared_ptr<QPDF> pdf)
    : m_pdf(std::move(pdf))
    , m_version(m_pdf->getPDFVersion())
{
    QPDF &file = *m_pdf;
    // Moves inherited attributes such as resources and boxes onto each page. This matters because
    // a copied page loses its link to the tree (see layOut) and must carry them itself.
    file.pushInheritedAttributesToPage();
    std::vector<QPDFObjectHandle> pending;
    QPDFObjectHandle trailer = file.getTrailer();
    m_info.kind = Value::Kind::Null;
    if (trailer.hasKey("/Info"))
        m_info = layOut(trailer.getKey("/Info"), pending);
    if (trailer.hasKey("/ID")) {
        m_hasId = true;
        // Only the string values are kept; the output rebuilds them as new strings.
        for (QPDFObjectHandle part : trailer.getKey("/ID").getArrayAsVector())
            m_id.push_back(part.getStringValue());
    }
    QPDFObjectHandle catalog = trailer.getKey("/Root");
    for (const auto &item : catalog.ditems()) {
        if (item.first != "/Type" && item.first != "/Pages")
            m_catalogItems.emplace_back(item.first, layOut(item.second, pending));
    }
    for (const auto &item : catalog.getKey("/Pages").ditems()) {
        if (item.first != "/Type" && item.first != "/Kids" && item.first != "/Count")
            m_treeItems.emplace_back(item.first, layOut(item.second, pending));
    }
    // Pages are queued so that every page and everything it reaches is laid out, ready for
    // copyPage.
    for (const QPDFObjectHandle &page : file.getAllPages())
        pending.push_back(page);
    // Each pending handle is indirect, because only layOut's reference branch and the page list
    // feed this queue. A repeated object number is laid out once.
    while (!pending.empty()) {
        QPDFObjectHandle object = std::move(pending.back());
        pending.pop_back();
        const QPDFObjGen og = object.getObjGen();
        if (m_objects.count(og) != 0)
            continue;
        Object &laid = m_objects[og]; // entered first: what it holds may lead back to it
        if (object.isStream()) {
            laid.stream = true;
            // Raw data is kept still encoded, together with its dictionary, so the copy keeps the
            // original filter.
            laid.data = object.getRawStreamData();
            laid.value = layOutItems(object.getDict(), pending);
        } else if (object.isDictionary() || object.isArray()) {
            laid.value = layOutItems(object, pending);
        } else {
            laid.scalar = object;
        }
    }
}

CoverFile::Value CoverFile::layOut(QPDFObjectHandle value, std::vector<QPDFObjectHandle> &pending)
{
    Value laid;
    if (value.isIndirect()) {
        // Under the checks of plainCoverFile, the only tree node met here is a page's /Parent. It
        // becomes null rather than pulling in the source tree.
        if (value.isPagesObject()) {
            laid.kind = Value::Kind::Null; // a page's parent
        } else {
            laid.kind = Value::Kind::Reference;
            laid.reference = value.getObjGen();
            pending.push_back(value);
        }
        return laid;
    }
    if (value.isDictionary() || value.isArray()) {
        laid = layOutItems(value, pending);
        // all_of is also true for an empty container. So [0 0 612 792] or << >> collapse to one
        // Shared handle, while a dictionary holding any reference stays rebuilt item by item.
        const bool shared = std::all_of(laid.items.begin(), laid.items.end(), [](const auto &item) {
            return item.second.kind == Value::Kind::Shared;
        });
        if (!shared)
            return laid;
        // Clears the items gathered above, so a Shared value holds only the original handle.
        laid = Value {};
    }
    laid.kind = Value::Kind::Shared;
    laid.shared = value;
    return laid;
}

// Array items get an empty key; make ignores keys for arrays and keeps their order.
CoverFile::Value CoverFile::layOutItems(QPDFObjectHandle container, std::vector<QPDFObjectHandle> &pending)
{
    Value laid;
    if (container.isDictionary()) {
        laid.kind = Value::Kind::Dictionary;
        for (const auto &item : container.ditems())
            laid.items.emplace_back(item.first, layOut(item.second, pending));
    } else {
        laid.kind = Value::Kind::Array;
        for (const auto &item : container.aitems())
            laid.items.emplace_back(std::string(), layOut(item, pending));
    }
    return laid;
}

CoverOutput::CoverOutput(const CoverFile &cover)
    : m_cover(cover)
    , m_target(newDocumentLike(cover.m_version))
{
    QPDFObjectHandle trailer = m_target->getTrailer();
    // A Null info value means the source trailer had no /Info, so none is written.
    if (cover.m_info.kind != CoverFile::Value::Kind::Null)
        trailer.replaceKey("/Info", ownValue(make(cover.m_info)));
    if (cover.m_hasId) {
        QPDFObjectHandle id = QPDFObjectHandle::newArray();
        for (const std::string &part : cover.m_id)
            id.appendItem(QPDFObjectHandle::newString(part));
        trailer.replaceKey("/ID", id);
    }
    QPDFObjectHandle catalog = m_target->getRoot();
    for (const auto &item : cover.m_catalogItems)
        catalog.replaceKey(item.first, ownValue(make(item.second)));
    QPDFObjectHandle tree = catalog.getKey("/Pages");
    for (const auto &item : cover.m_treeItems)
        tree.replaceKey(item.first, ownValue(make(item.second)));
}

// The page must come from the file this CoverFile read; otherwise copyObject throws.
QPDFObjectHandle CoverOutput::copyPage(const QPDFObjectHandle &page)
{
    return copyObject(page.getObjGen());
}

QPDFObjectHandle CoverOutput::make(const CoverFile::Value &value)
{
    using Kind = CoverFile::Value::Kind;
    // A Reference goes through copyObject and its cache, so two references to one source object
    // end up at one output object.
    switch (value.kind) {
    case Kind::Shared:
        return value.shared;
    case Kind::Reference:
        return copyObject(value.reference);
    case Kind::Null:
        return QPDFObjectHandle::newNull();
    case Kind::Dictionary: {
        std::map<std::string, QPDFObjectHandle> items;
        for (const auto &item : value.items)
            items.emplace(item.first, make(item.second));
        return QPDFObjectHandle::newDictionary(items);
    }
    case Kind::Array: {
        std::vector<QPDFObjectHandle> items;
        items.reserve(value.items.size());
        for (const auto &item : value.items)
            items.push_back(make(item.second));
        return QPDFObjectHandle::newArray(items);
    }
    }
    // Reached only for a kind outside the enum.
    return QPDFObjectHandle::newNull();
}

QPDFObjectHandle CoverOutput::copyObject(QPDFObjGen og)
{
    // Repeated copies of one object number return the same output handle.
    if (const auto copied = m_copies.find(og); copied != m_copies.end())
        return copied->second;
    const auto laid = m_cover.m_objects.find(og);
    if (laid == m_cover.m_objects.end())
        throw std::logic_error("An object of the cover page file was not read.");
    const CoverFile::Object &object = laid->second;
    if (object.stream) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(m_target.get());
        m_copies.emplace(og, stream); // before its dictionary, which may lead back to it
        stream.replaceDict(make(object.value));
        QPDFObjectHandle dictionary = stream.getDict();
        // The raw bytes are stored with the copied filter and parameters, so the data is not
        // decoded or re-encoded.
        stream.replaceStreamData(object.data, ownValue(dictionary.getKey("/Filter")),
                                 ownValue(dictionary.getKey("/DecodeParms")));
        return stream;
    }
    // Reserved first: what the object holds may lead back to it.
    QPDFObjectHandle reserved = m_target->makeIndirectObject(QPDFObjectHandle::newNull());
    m_copies.emplace(og, reserved);
    // replaceObject fills the reserved number in place, so references made to it while building
    // the value stay valid. A scalar, such as an indirect length, is copied shallowly into the
    // output.
    m_target->replaceObject(reserved.getObjGen(), object.scalar.isInitialized()
                                                      ? QPDFObjectHandle(object.scalar).unsafeShallowCopy()
                                                      : make(object.value));
    return reserved;
}

} // namespace quire
