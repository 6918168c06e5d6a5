#include "PopplerPageRange.h"

#include <Array.h>
#include <Catalog.h>
#include <Dict.h>
#include <PDFDoc.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <QFile>

#include <algorithm>
#include <string_view>
#include <utility>

namespace quire {

std::optional<FlatPageTree> flatPageTree(PDFDoc &document)
{
    XRef *xref = document.getXRef();
    Object catalog = xref->getCatalog();
    if (!catalog.isDict())
        return std::nullopt;
    const Object &rootRef = catalog.dictLookupNF("Pages");
    if (!rootRef.isRef())
        return std::nullopt;
    Object root = catalog.dictLookup("Pages");
    if (!root.isDict())
        return std::nullopt;
    Object kids = root.dictLookup("Kids");
    if (!kids.isArray())
        return std::nullopt;
    FlatPageTree tree;
    tree.root = rootRef.getRef();
    tree.plain = true;
    Dict *rootDict = root.getDict();
    for (int i = 0; i < rootDict->getLength(); ++i) {
        // What a page inherits from a node of the tree (the rest of the root's entries, such
        // as a list of procedure sets, concern no page).
        const std::string_view key = rootDict->getKey(i);
        if (key == "MediaBox" || key == "CropBox" || key == "Resources" || key == "Rotate")
            tree.plain = false;
    }
    if (!root.isDict("Pages"))
        tree.plain = false;
    const int count = kids.arrayGetLength();
    tree.pages.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Object &kidRef = kids.arrayGetNF(i);
        if (!kidRef.isRef() || kidRef.getRef() == tree.root)
            return std::nullopt;
        const Object kid = kids.arrayGet(i);
        if (!kid.isDict("Page") && !(kid.isDict() && !kid.getDict()->hasKey("Kids")))
            return std::nullopt;
        if (!kid.isDict("Page"))
            tree.plain = false;
        tree.pages.push_back(kidRef.getRef());
    }
    if (tree.plain) {
        std::vector<Ref> sorted = tree.pages;
        std::sort(sorted.begin(), sorted.end(), [](const Ref &a, const Ref &b) {
            return a.num != b.num ? a.num < b.num : a.gen < b.gen;
        });
        tree.plain = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }
    if (document.getCatalog()->getNumPages() != count)
        return std::nullopt;
    return tree;
}

std::unique_ptr<PDFDoc> openPageRange(const QString &path, const FlatPageTree &tree, int first, int count)
{
    auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(QFile::encodeName(path).toStdString()));
    if (!document->isOk())
        return nullptr;
    XRef *xref = document->getXRef();
    const Object root = xref->fetch(tree.root);
    if (!root.isDict())
        return nullptr;
    // The root as it is, with only the range's pages among its kids.
    Object narrowed(root.getDict()->copy(xref));
    auto *kids = new Array(xref);
    Object kidList(kids); // owns it
    for (int i = first; i < first + count; ++i)
        kids->add(Object(tree.pages[static_cast<std::size_t>(i)]));
    narrowed.dictSet("Kids", std::move(kidList));
    narrowed.dictSet("Count", Object(count));
    xref->setModifiedObject(&narrowed, tree.root);
    if (document->getCatalog()->getNumPages() != count)
        return nullptr;
    return document;
}

} // namespace quire
