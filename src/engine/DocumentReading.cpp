#include "DocumentReading.h"

#include "Document.h"
#include "FreeMemory.h"
#include "ObjectTable.h"
#include "PopplerMessages.h"
#include "PopplerPageRange.h"
#include "QpdfFileInput.h"
#include "RegularFile.h"

#include <poppler-qt6.h>

#include <Catalog.h>
#include <PDFDoc.h>
#include <goo/GooString.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>

namespace quire {

namespace {

// Pages of a report whose page tree is walked at open a range at a time.
constexpr int kOpenRange = 5000;

// The first few of many complaints tell enough.
constexpr qsizetype kDamageLines = 8;

void addDamage(QStringList &damage, const QString &line)
{
    if (damage.size() < kDamageLines)
        damage.append(line);
}

// poppler's view of the file: its page objects in order, and its complaints while it opened
// the file and walked the page tree. The poppler-qt6 document is loaded first: it keeps
// poppler's global parameters alive for the core document read beside it. The core document
// walks a flat page tree a range of pages at a time (its catalog keeps every page it walked),
// and is let go before qpdf reads the file.
struct PopplerView
{
    std::shared_ptr<const Poppler::Document> document; // null when the file is not readable
    bool locked = false;
    int pageTotal = 0;
    int qtPageTotal = 0;
    std::vector<std::optional<Ref>> pages; // none: poppler cannot find the page
    QStringList messages;
    std::shared_ptr<const FlatPageTree> tree; // when the page tree is flat
};

// qpdf's pages of a page tree poppler found plain and flat: the kids of the root, when qpdf
// finds the same root with the same kids (each an indirect object); none otherwise.
std::vector<QPDFObjectHandle> kidsOfPlainRoot(QPDF &qpdf, const FlatPageTree &tree)
{
    QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
    if (!root.isIndirect() || root.getObjectID() != tree.root.num || root.getGeneration() != tree.root.gen)
        return {};
    QPDFObjectHandle kids = root.getKey("/Kids");
    if (!kids.isArray() || kids.getArrayNItems() != static_cast<int>(tree.pages.size()))
        return {};
    std::vector<QPDFObjectHandle> pages = kids.getArrayAsVector();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i].isIndirect() || pages[i].getObjectID() != tree.pages[i].num
            || pages[i].getGeneration() != tree.pages[i].gen)
            return {};
    }
    return pages;
}

PopplerView walkWithPoppler(const QString &path)
{
    installPopplerMessageHandler();
    PopplerMessageScope messages;
    PopplerView view;
    std::shared_ptr<const Poppler::Document> poppler = Poppler::Document::load(path);
    if (!poppler)
        return view;
    if (poppler->isLocked()) {
        view.locked = true;
        return view;
    }
    auto core = std::make_unique<PDFDoc>(std::make_unique<GooString>(QFile::encodeName(path).toStdString()));
    if (!core->isOk())
        return view;
    view.pageTotal = core->getNumPages();
    view.qtPageTotal = poppler->numPages();
    view.pages.reserve(static_cast<std::size_t>(std::max(view.pageTotal, 0)));
    const auto walk = [&view](PDFDoc &document, int count) {
        Catalog *catalog = document.getCatalog();
        for (int page = 1; page <= count; ++page) {
            std::optional<Ref> ref;
            if (catalog->getPage(page)) {
                if (const Ref *found = catalog->getPageRef(page))
                    ref = *found;
                else
                    ref = Ref::INVALID();
            }
            view.pages.push_back(ref);
        }
    };
    std::optional<FlatPageTree> flat = flatPageTree(*core);
    if (!flat) {
        walk(*core, view.pageTotal);
    } else {
        // Its table of the file's objects goes before the ranges' documents read theirs.
        core.reset();
        // The same walk a range of pages at a time, each range's document let go before the
        // next is opened: what poppler keeps of the pages it walked never exceeds one range.
        for (int first = 0; first < view.pageTotal; first += kOpenRange) {
            const int count = std::min(kOpenRange, view.pageTotal - first);
            const std::unique_ptr<PDFDoc> range = openPageRange(path, *flat, first, count);
            if (!range)
                break;
            walk(*range, count);
        }
        view.pages.resize(static_cast<std::size_t>(view.pageTotal)); // pages not walked: not found
        view.tree = std::make_shared<const FlatPageTree>(std::move(*flat));
        // The ranges' documents are gone: their memory goes back before qpdf reads the file.
        if (view.pageTotal > kOpenRange)
            returnFreeMemory();
    }
    view.messages = messages.messages();
    view.document = std::move(poppler);
    return view;
}

// The signs that poppler does not read the pages qpdf read.
void addPopplerDamage(const PopplerView &view, FileReading &reading)
{
    if (!view.document) {
        addDamage(reading.damage, QStringLiteral("poppler cannot open the file"));
        return;
    }
    const int pageTotal = view.pageTotal;
    if (pageTotal != static_cast<int>(reading.pages.size()) || pageTotal != view.qtPageTotal)
        addDamage(reading.damage, QStringLiteral("poppler reads %1 pages, qpdf %2")
                                      .arg(pageTotal)
                                      .arg(reading.pages.size()));
    for (int page = 1; page <= pageTotal; ++page) {
        const std::optional<Ref> &ref = view.pages[static_cast<std::size_t>(page - 1)];
        if (!ref) {
            addDamage(reading.damage, QStringLiteral("poppler cannot find page %1").arg(page));
            continue;
        }
        if (*ref == Ref::INVALID() || page > static_cast<int>(reading.pages.size()))
            continue;
        const QPDFObjGen qpdfRef = reading.pages[static_cast<std::size_t>(page - 1)].getObjGen();
        if (ref->num != qpdfRef.getObj() || ref->gen != qpdfRef.getGen())
            addDamage(reading.damage, QStringLiteral("page %1 is object %2 %3 for poppler, %4 %5 for qpdf")
                                          .arg(page)
                                          .arg(ref->num)
                                          .arg(ref->gen)
                                          .arg(qpdfRef.getObj())
                                          .arg(qpdfRef.getGen()));
    }
    for (const QString &message : view.messages)
        addDamage(reading.damage, QStringLiteral("poppler: ") + message);
}

// Feeds qpdf's output into a file. A failed write is kept, not thrown (qpdf writes from
// destructors too, where an exception would end the process); the rest is let go.
class FileOutput : public Pipeline
{
public:
    explicit FileOutput(QFile &file)
        : Pipeline("repaired copy", nullptr)
        , m_file(file)
    {
    }
    void write(unsigned char const *data, size_t length) override
    {
        const auto size = static_cast<qint64>(length);
        errno = 0;
        if (m_failure.isEmpty() && m_file.write(reinterpret_cast<const char *>(data), size) != size)
            m_failure = writeFailure(m_file, errno);
    }
    void finish() override {}
    const QString &failure() const { return m_failure; }

private:
    QFile &m_file;
    QString m_failure;
};

} // namespace

QString openFileName(const QFile &file, const QString &fallback)
{
    const QString name = QStringLiteral("/proc/self/fd/%1").arg(file.handle());
    return file.handle() >= 0 && QFileInfo::exists(name) ? name : fallback;
}

namespace {

// qpdf's reading of the file beside poppler's `view`: through `table`, narrowed to the flat
// tree's pages, where given; whole otherwise.
FileReading readBeside(const PopplerView &view, const QString &path, const ObjectTable *table)
{
    FileReading reading;
    auto qpdf = std::make_shared<QPDF>();
    qpdf->setSuppressWarnings(true);
    try {
        if (table) {
            std::vector<QPDFObjGen> pages;
            pages.reserve(view.tree->pages.size());
            for (const Ref &page : view.tree->pages)
                pages.emplace_back(page.num, page.gen);
            qpdf->processInputSource(table->narrowedInput(
                path, pages, QPDFObjGen(view.tree->root.num, view.tree->root.gen), ObjectTable::Pages::Listed));
        } else {
            processFileInBlocks(*qpdf, path);
        }
        // A plain flat tree (as poppler found it) is taken from its root's kids as they stand:
        // qpdf's walk of the tree would read and keep every page (some kilobytes a page) and
        // find nothing to repair in it. Its pages are read as they are copied.
        if (view.tree && view.tree->plain)
            reading.pages = kidsOfPlainRoot(*qpdf, *view.tree);
        if (reading.pages.empty())
            reading.pages = qpdf->getAllPages(); // walks the page tree
        else
            reading.flatTree = true;
    } catch (const QPDFExc &error) {
        reading.refusal = error.getErrorCode() == qpdf_e_password ? FileReading::Refusal::Password
                                                                  : FileReading::Refusal::Damaged;
        return reading;
    } catch (const std::exception &) {
        reading.refusal = FileReading::Refusal::Damaged;
        return reading;
    }
    for (const QPDFExc &warning : qpdf->getWarnings())
        addDamage(reading.damage, QStringLiteral("qpdf: ") + QString::fromLocal8Bit(warning.what()));
    reading.qpdf = std::move(qpdf);
    if (view.locked) {
        FileReading refused;
        refused.refusal = FileReading::Refusal::Password;
        return refused;
    }
    addPopplerDamage(view, reading);
    return reading;
}

} // namespace

FileReading readWithBothLibraries(const QString &path, qint64 narrowFrom)
{
    PopplerView view = walkWithPoppler(path);
    const bool plainTree = view.tree && view.tree->plain;
    const std::shared_ptr<const ObjectTable> table = plainTree ? ObjectTable::read(path) : nullptr;
    FileReading reading;
    bool read = false;
    if (table && narrowFrom >= 0 && view.pageTotal >= narrowFrom) {
        reading = readBeside(view, path, table.get());
        // Only a clean reading of the flat tree is taken narrowed: anything else is read
        // whole, and a repaired copy is written from the whole reading.
        read = reading.refusal == FileReading::Refusal::None && reading.flatTree && reading.damage.isEmpty();
    }
    if (read)
        reading.narrowed = true;
    else
        reading = readBeside(view, path, nullptr);
    if (reading.flatTree)
        reading.objectTable = table;
    reading.poppler = std::move(view.document);
    reading.popplerTree = std::move(view.tree);
    return reading;
}

RepairedCopy writeRepairedCopy(QPDF &qpdf, QString *error)
{
    auto file = std::make_shared<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("quireline-repaired-XXXXXX.pdf")));
    if (!file->open()) {
        *error = file->errorString();
        return {};
    }
    try {
        // One flat page tree whose count is its number of pages: the attributes pages inherit
        // moved onto each page, every page a kid of the root (qpdf has already given a page
        // listed twice an object of its own).
        qpdf.pushInheritedAttributesToPage();
        const std::vector<QPDFObjectHandle> pages = qpdf.getAllPages();
        QPDFObjectHandle tree = qpdf.getRoot().getKey("/Pages");
        tree.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
        for (QPDFObjectHandle page : pages)
            page.replaceKey("/Parent", tree);

        FileOutput output(*file);
        QPDFWriter writer(qpdf);
        writer.setOutputPipeline(&output);
        // Every object written plainly, once: nothing left for either library to repair.
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.setLinearization(false);
        writer.write(); // keeps the file's encryption
        if (!output.failure().isEmpty()) {
            *error = output.failure();
            return {};
        }
    } catch (const std::exception &failure) {
        *error = QString::fromLocal8Bit(failure.what());
        return {};
    }
    if (!file->flush()) {
        *error = file->errorString();
        return {};
    }
    // Read through the open file; its name goes at once, so nothing is left behind.
    const QString readPath = openFileName(*file, file->fileName());
    if (readPath != file->fileName() && QFile::remove(file->fileName()))
        file->setAutoRemove(false);
    return RepairedCopy {std::move(file), readPath};
}

} // namespace quire
