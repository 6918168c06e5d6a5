#include "Document.h"

#include "PdfDocumentData.h" // first: sets up the qpdf headers

#include "CoverFile.h"
#include "DocumentReading.h"
#include "DocumentWords.h"
#include "FreeMemory.h"
#include "ObjectTable.h"
#include "OutputLock.h"
#include "PageWords.h"
#include "PopplerMessages.h"
#include "QpdfFileInput.h"
#include "RegularFile.h"
#include "TemporaryFiles.h"

#include <poppler-qt6.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quire {

namespace {

const QString missingReason = QStringLiteral("The file does not exist.");
const QString unreadableReason = QStringLiteral("The file cannot be read.");
const QString notPdfReason = QStringLiteral("The file is not a PDF document.");
const QString damagedReason = QStringLiteral("The file is damaged and cannot be repaired.");
const QString passwordReason = QStringLiteral("The file is protected by a password.");

// A PDF starts with "%PDF-" within its first kilobyte.
bool hasPdfHeader(QFile &file)
{
    return file.read(1024).contains("%PDF-");
}

// Feeds qpdf's output into a file. qpdf hands over a PDF a few bytes at a time; they are
// gathered here and reach the file in large writes.
//
// A write that fails (a full disk) is never thrown from here: qpdf calls finish() from
// destructors while it unwinds, and an exception leaving one of them ends the process. The
// first failure is kept, everything after it is let go, and the caller asks failure() once
// qpdf is done.
class FilePipeline : public Pipeline
{
public:
    explicit FilePipeline(QFile &file)
        : Pipeline("output file", nullptr)
        , m_file(file)
    {
        m_gathered.reserve(kGather);
    }

    void write(unsigned char const *data, size_t length) override
    {
        if (!m_failure.isEmpty())
            return;
        if (m_gathered.size() + length > kGather)
            drain();
        if (length >= kGather)
            put(data, length);
        else
            m_gathered.insert(m_gathered.end(), data, data + length);
    }

    void finish() override { drain(); }

    // Writes what is gathered.
    void drain()
    {
        if (!m_gathered.empty()) {
            put(m_gathered.data(), m_gathered.size());
            m_gathered.clear();
        }
    }

    // Why the file did not take everything, in the system's words; empty when it did.
    const QString &failure() const { return m_failure; }

private:
    static constexpr size_t kGather = 64 * 1024;

    void put(unsigned char const *data, size_t length)
    {
        if (!m_failure.isEmpty())
            return;
        const auto size = static_cast<qint64>(length);
        errno = 0;
        if (m_file.write(reinterpret_cast<const char *>(data), size) != size) {
            m_failure = writeFailure(m_file, errno);
            if (m_failure.isEmpty())
                m_failure = QStringLiteral("the file did not take all of it");
        }
    }

    QFile &m_file;
    std::vector<unsigned char> m_gathered;
    QString m_failure;
};

// A new file beside `target` under a name no other file has, removed again unless kept.
class TemporaryBeside
{
public:
    explicit TemporaryBeside(const QString &target)
    {
        const QFileInfo info(target);
        for (int attempt = 0; attempt < 100 && !m_file.isOpen(); ++attempt) {
            // A short name whatever the target's, carrying this process's id.
            m_file.setFileName(info.dir().filePath(temporaryFileName(
                QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))));
            // NewOnly: never reuse an existing file; permissions follow the user's umask.
            // Unbuffered: the writes come gathered (FilePipeline).
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                m_created = true;
                break;
            }
            if (m_file.error() != QFileDevice::OpenError || !info.dir().exists())
                break;
        }
    }
    ~TemporaryBeside()
    {
        if (m_created && !m_kept)
            m_file.remove();
    }
    TemporaryBeside(const TemporaryBeside &) = delete;
    TemporaryBeside &operator=(const TemporaryBeside &) = delete;

    QFile &file() { return m_file; }

    // Closes the file and renames it over `target` in one step. The reason when that fails,
    // else empty.
    QString replace(const QString &target)
    {
        // A failed flush says why in the system's words; after close() only "Unknown error"
        // would be left of it.
        errno = 0;
        if (!m_file.flush()) {
            const QString why = writeFailure(m_file, errno);
            m_file.close();
            return why;
        }
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return m_file.errorString();
        if (std::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        m_kept = true;
        return QString();
    }

private:
    QFile m_file;
    bool m_created = false; // only a file made here is ever removed
    bool m_kept = false;
};

// Reads the data of every stream reachable from `object` (not through a page's /Parent) into
// memory, as it is: raw, with the same filters. A copied stream otherwise reads the document
// it was copied from when it is written.
void readStreamsOf(const QPDFObjectHandle &object, std::set<QPDFObjGen> &seen)
{
    std::vector<QPDFObjectHandle> pending {object};
    while (!pending.empty()) {
        QPDFObjectHandle current = std::move(pending.back());
        pending.pop_back();
        if (current.isIndirect() && !seen.insert(current.getObjGen()).second)
            continue;
        if (current.isStream()) {
            QPDFObjectHandle dictionary = current.getDict();
            current.replaceStreamData(current.getRawStreamData(), dictionary.getKey("/Filter"),
                                      dictionary.getKey("/DecodeParms"));
            pending.push_back(std::move(dictionary));
        } else if (current.isDictionary()) {
            for (auto item : current.ditems()) {
                if (item.first != "/Parent")
                    pending.push_back(item.second);
            }
        } else if (current.isArray()) {
            for (auto item : current.aitems())
                pending.push_back(item);
        }
    }
}

// qpdf's reading of a file: the document and its pages in order. Throws std::exception when
// qpdf cannot read it.
struct QpdfPages
{
    std::shared_ptr<QPDF> qpdf;
    std::vector<QPDFObjectHandle> pages;
};

QpdfPages readQpdfPages(const QString &path)
{
    QpdfPages reading {std::make_shared<QPDF>(), {}};
    reading.qpdf->setSuppressWarnings(true);
    processFileInBlocks(*reading.qpdf, path);
    reading.pages = reading.qpdf->getAllPages();
    return reading;
}

// qpdf's reading of a file whose page tree is plain and flat (its root `root`, its pages
// `objects`) with only pages `wanted` (ascending, each once) as kids of a new root in place of
// the old one: qpdf walks and keeps only those, and the copy of a page from it reads only
// what that page needs. Every other entry of `pages` is a null handle. Throws
// std::exception when the file does not read as it did.
QpdfPages readQpdfPagesWithin(const std::shared_ptr<InputSource> &input, QPDFObjGen root,
                              const std::vector<QPDFObjGen> &objects, const std::vector<qint64> &wanted)
{
    QpdfPages reading {std::make_shared<QPDF>(), {}};
    QPDF &qpdf = *reading.qpdf;
    qpdf.setSuppressWarnings(true);
    qpdf.processInputSource(input);
    const QPDFObjectHandle found = qpdf.getRoot().getKey("/Pages");
    if (!found.isIndirect() || found.getObjGen() != root)
        throw std::runtime_error("its page tree is not where it was");
    std::vector<QPDFObjectHandle> kids;
    kids.reserve(wanted.size());
    for (const qint64 page : wanted)
        kids.push_back(qpdf.getObject(objects.at(static_cast<std::size_t>(page))));
    // The root held nothing for its pages to inherit, so they read as they read in the whole
    // tree.
    QPDFObjectHandle narrowed = QPDFObjectHandle::newDictionary();
    narrowed.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    narrowed.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    narrowed.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
    qpdf.replaceObject(root, narrowed);
    const std::vector<QPDFObjectHandle> pages = qpdf.getAllPages();
    if (pages.size() != wanted.size() || !qpdf.getWarnings().empty())
        throw std::runtime_error("its pages do not read as they did");
    reading.pages.assign(objects.size(), QPDFObjectHandle());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto page = static_cast<std::size_t>(wanted[i]);
        if (pages[i].getObjGen() != objects[page])
            throw std::runtime_error("its pages do not read as they did");
        reading.pages[page] = pages[i];
    }
    return reading;
}

// As above, reading the file at `path`; with the file's own table of objects (`table`, where
// it has one) qpdf is given only the objects the wanted pages reach. Should that reading fail,
// the file is read with qpdf's table of every object, as a file without one is.
QpdfPages readQpdfPagesWithin(const QString &path, const ObjectTable *table, QPDFObjGen root,
                              const std::vector<QPDFObjGen> &objects, const std::vector<qint64> &wanted)
{
    if (table) {
        std::vector<QPDFObjGen> pages;
        pages.reserve(wanted.size());
        for (const qint64 page : wanted)
            pages.push_back(objects.at(static_cast<std::size_t>(page)));
        try {
            return readQpdfPagesWithin(table->narrowedInput(path, pages, root), root, objects, wanted);
        } catch (const std::exception &) {
            // read as a file without a table of its own
        }
    }
    return readQpdfPagesWithin(openFileInBlocks(path), root, objects, wanted);
}

// A released document takes a new reading of its file as the pages it holds.
void takeReading(PdfDocumentData &data, QpdfPages reading)
{
    data.openedPages = std::move(reading.pages);
    data.pages = data.openedPages;
    data.qpdf = std::move(reading.qpdf);
    data.releasedPages.clear();
    data.pagesReleased = false;
}

EngineError readAgainError(const PdfDocumentData &data, const std::exception &error)
{
    return EngineError(QStringLiteral("%1 cannot be read again: %2")
                           .arg(data.path, QString::fromLocal8Bit(error.what()))
                           .toStdString());
}

std::vector<QPDFObjGen> objectsOf(const std::vector<QPDFObjectHandle> &pages)
{
    std::vector<QPDFObjGen> objects;
    objects.reserve(pages.size());
    for (const QPDFObjectHandle &page : pages)
        objects.push_back(page.getObjGen());
    return objects;
}

bool sameObjects(const std::vector<QPDFObjectHandle> &pages, const std::vector<QPDFObjGen> &objects)
{
    return std::equal(pages.begin(), pages.end(), objects.begin(), objects.end(),
                      [](const QPDFObjectHandle &page, const QPDFObjGen &object) { return page.getObjGen() == object; });
}

// True when the document's pages are the ones it was opened with, in their order.
bool pagesAsOpened(const PdfDocumentData &data)
{
    return std::equal(data.pages.begin(), data.pages.end(), data.openedPages.begin(), data.openedPages.end(),
                      [](const QPDFObjectHandle &a, const QPDFObjectHandle &b) { return a.isSameObjectAs(b); });
}

// The pages the document was opened with, each its own page.
void setOpenedPages(PdfDocumentData &data, std::vector<QPDFObjectHandle> pages,
                    std::vector<QPDFObjGen> objects = {})
{
    data.pageTotal = static_cast<qint64>(pages.size());
    data.pageObjects = objects.empty() ? objectsOf(pages) : std::move(objects);
    data.openedPages = std::move(pages);
    data.pages = data.openedPages;
    data.origins.assign(data.pages.size(), PageOrigin {});
    for (std::size_t page = 0; page < data.origins.size(); ++page)
        data.origins[page].ownPage = static_cast<qint64>(page);
}

std::shared_ptr<QPDF> &requireOpen(const std::unique_ptr<PdfDocumentData> &data)
{
    if (!data->qpdf)
        throw EngineError("The document is not open.");
    return data->qpdf;
}

} // namespace

PageTextError::PageTextError(qint64 page, const QString &detail)
    : EngineError(QStringLiteral("The text of page %1 cannot be read reliably; the file may be damaged (%2).")
                      .arg(page + 1)
                      .arg(detail)
                      .toStdString())
    , m_page(page)
{
}

PageCheckError::PageCheckError(qint64 page, const QString &detail)
    : EngineError(QStringLiteral("Page %1 cannot be copied: it is not the page whose words were read (%2).")
                      .arg(page + 1)
                      .arg(detail)
                      .toStdString())
    , m_page(page)
{
}

PdfDocument::PdfDocument()
    : m_data(std::make_unique<PdfDocumentData>())
{
}

PdfDocument::~PdfDocument() = default;

bool PdfDocument::openDocument(const QString &path, QString *reason)
{
    // Before anything (the viewer too) loads the file into poppler: its complaints go to the
    // engine, not to the terminal.
    installPopplerMessageHandler();
    closeDocument();
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };

    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return fail(missingReason);
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return fail(unreadableReason);
    if (!hasPdfHeader(*file))
        return fail(notPdfReason);
    // From here on the file is read through the open file: a file saved under the same name
    // meanwhile does not mix in.
    const QString readPath = openFileName(*file, info.absoluteFilePath());

    // The words (poppler) must come from the pages that are copied (qpdf). A file either
    // library had to repair, or that they read differently, is written again by qpdf and
    // both read the copy: then both see qpdf's reading of the file.
    FileReading reading = readWithBothLibraries(readPath, kLongDocument / 4);
    QString usedPath = readPath;
    if (reading.refusal == FileReading::Refusal::None && !reading.damage.isEmpty()) {
        QString error;
        RepairedCopy copy = writeRepairedCopy(*reading.qpdf, &error);
        if (!copy.file)
            return fail(damagedReason);
        reading = readWithBothLibraries(copy.readPath);
        file = std::move(copy.file);
        usedPath = copy.readPath;
        m_data->repaired = true;
        if (reading.refusal == FileReading::Refusal::None && !reading.damage.isEmpty())
            return fail(damagedReason);
    }
    if (reading.refusal == FileReading::Refusal::Password)
        return fail(passwordReason);
    if (reading.refusal == FileReading::Refusal::Damaged)
        return fail(damagedReason);

    m_data->path = info.absoluteFilePath();
    m_data->originalPath = usedPath;
    m_data->original = std::move(file);
    setOpenedPages(*m_data, std::move(reading.pages));
    m_data->poppler = std::move(reading.poppler);
    m_data->popplerTree = std::move(reading.popplerTree);
    if (reading.flatTree) {
        m_data->flatTree = true;
        m_data->flatRoot = reading.qpdf->getRoot().getKey("/Pages").getObjGen();
        m_data->objectTable = std::move(reading.objectTable);
    }
    m_data->qpdf = std::move(reading.qpdf);
    if (m_data->flatTree && m_data->pageTotal >= kLongDocument / 4) {
        // A report of many pages has them read as they are needed: whole, or some in reach of
        // each reading (renewPageObjects). The kids of the root read at open hold some hundred
        // bytes a page.
        const bool released = dropPageObjects();
        returnFreeMemory();
        if (!released && reading.narrowed)
            return fail(damagedReason); // not reached: a reading just made is let go
    } else if (reading.narrowed) {
        return fail(damagedReason); // not reached: only such a report is read narrowed
    }
    return true;
}

bool PdfDocument::openPagesOf(const PdfDocument &source, QString *reason, const std::vector<qint64> *inReach)
{
    closeDocument();
    const PdfDocumentData &from = *source.m_data;
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!from.qpdf && !from.pagesReleased)
        return fail(QStringLiteral("The document is not open."));
    const bool within = inReach && from.flatTree;
    QpdfPages reading;
    try {
        reading = within ? readQpdfPagesWithin(from.originalPath, from.objectTable.get(), from.flatRoot,
                                               from.pageObjects, *inReach)
                         : readQpdfPages(from.originalPath);
    } catch (const std::exception &error) {
        return fail(QString::fromLocal8Bit(error.what()));
    }
    if (!within && !sameObjects(reading.pages, from.pageObjects))
        return fail(QStringLiteral("The pages read again are not the pages of the open document."));

    m_data->path = from.path;
    m_data->originalPath = from.originalPath;
    m_data->original = from.original;
    m_data->flatTree = from.flatTree;
    m_data->flatRoot = from.flatRoot;
    m_data->objectTable = from.objectTable;
    setOpenedPages(*m_data, std::move(reading.pages), from.pageObjects);
    m_data->script = from.script;
    m_data->qpdf = std::move(reading.qpdf);
    return true;
}

bool PdfDocument::openCheckedFile(const QString &path, QString *reason)
{
    closeDocument();
    const auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QFileInfo info(path);
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return fail(unreadableReason);
    const QString readPath = openFileName(*file, info.absoluteFilePath());
    // As readWithBothLibraries has qpdf read it.
    QpdfPages reading;
    try {
        reading = readQpdfPages(readPath);
    } catch (const std::exception &) {
        return fail(damagedReason);
    }
    if (!reading.qpdf->getWarnings().empty())
        return fail(damagedReason); // not the file that was checked
    m_data->path = info.absoluteFilePath();
    m_data->originalPath = readPath;
    m_data->original = std::move(file);
    setOpenedPages(*m_data, std::move(reading.pages));
    m_data->qpdf = std::move(reading.qpdf);
    return true;
}

bool PdfDocument::readAsIs() const
{
    return isOpen() && !m_data->repaired;
}

bool PdfDocument::keepAsCover()
{
    PdfDocumentData &data = *m_data;
    if (!data.qpdf || data.pagesReleased || !pagesAsOpened(data) || !data.pageSources.empty()
        || data.standsFor)
        return false;
    try {
        if (!plainCoverFile(*data.qpdf))
            return false;
        data.coverFile = std::make_shared<const CoverFile>(data.qpdf);
    } catch (const std::exception &) {
        return false; // each output reads the file, and fails there as it did before
    }
    return true;
}

void PdfDocument::openCopyOf(const PdfDocument &cover)
{
    const PdfDocumentData &from = *cover.m_data;
    if (!from.coverFile)
        throw EngineError("The cover page was not read to be copied from.");
    closeDocument();
    PdfDocumentData &data = *m_data;
    // A document of no pages of its own: the cover's pages are copied in when it is saved.
    data.qpdf = std::make_shared<QPDF>();
    data.qpdf->setSuppressWarnings(true);
    data.qpdf->emptyPDF();
    data.path = from.path;
    data.originalPath = from.originalPath;
    data.pages = from.pages;
    data.origins.assign(data.pages.size(), PageOrigin {});
    data.standsFor = from.coverFile;
}

void PdfDocument::shareForCopying(std::mutex *lock)
{
    if (lock)
        readPagesAgain(); // before any other thread reads it
    m_data->copyLock = lock;
}

bool PdfDocument::isOpen() const
{
    return m_data->qpdf != nullptr || m_data->pagesReleased;
}

void PdfDocument::releasePageObjects()
{
    if (!m_data->copyLock)
        dropPageObjects();
}

void PdfDocument::renewPageObjects()
{
    if (dropPageObjects())
        readPagesAgain();
}

bool PdfDocument::readsPagesInReach() const
{
    return m_data->flatTree;
}

bool PdfDocument::renewPageObjects(const std::vector<qint64> &pages)
{
    PdfDocumentData &data = *m_data;
    if (!data.flatTree) {
        renewPageObjects();
        return false;
    }
    if (data.qpdf) {
        if (!dropPageObjects())
            return false; // pages edited: as they are
        // The reading let go makes room for the next one before that is read.
        if (data.pageTotal >= kLongDocument)
            returnFreeMemory();
    }
    if (!data.pagesReleased)
        return false;
    QpdfPages reading;
    try {
        reading = readQpdfPagesWithin(data.originalPath, data.objectTable.get(), data.flatRoot, data.releasedPages,
                                      pages);
    } catch (const std::exception &error) {
        throw readAgainError(data, error);
    }
    takeReading(data, std::move(reading));
    return true;
}

bool PdfDocument::dropPageObjects()
{
    PdfDocumentData &data = *m_data;
    if (!data.qpdf || !pagesAsOpened(data) || !data.pageSources.empty() || data.encryptionSource)
        return false;
    data.releasedPages = data.pageObjects;
    data.pages.clear();
    data.openedPages.clear();
    data.qpdf.reset();
    data.pagesReleased = true;
    return true;
}

void PdfDocument::readPagesAgain() const
{
    PdfDocumentData &data = *m_data;
    if (!data.pagesReleased)
        return;
    QpdfPages reading;
    try {
        reading = readQpdfPages(data.originalPath);
    } catch (const std::exception &error) {
        throw readAgainError(data, error);
    }
    if (!sameObjects(reading.pages, data.releasedPages))
        throw EngineError(QStringLiteral("%1 read again does not hold the pages it was opened with.")
                              .arg(data.path)
                              .toStdString());
    takeReading(data, std::move(reading));
}

void PdfDocument::closeDocument()
{
    m_data = std::make_unique<PdfDocumentData>();
}

std::vector<PageOrigin> PdfDocument::checkedOrigins(const PdfDocument &source, qint64 firstPage, qint64 count)
{
    const PdfDocumentData &from = *source.m_data;
    // A document whose words have been asked for has them read now: every one of its pages
    // that goes out is checked against what poppler saw of it.
    if (from.script)
        from.script->readPages();
    std::vector<PageOrigin> origins;
    origins.reserve(static_cast<std::size_t>(count));
    for (qint64 page = firstPage; page < firstPage + count; ++page) {
        const PageOrigin &origin = from.origins[static_cast<std::size_t>(page)];
        PageOrigin copied = origin;
        if (&source != this)
            copied.ownPage = -1;
        if (origin.ownPage >= 0 && from.script) {
            copied.wordsPage = origin.ownPage;
            const std::optional<PageIdentity> seen = from.script->pageIdentity(origin.ownPage);
            if (!seen)
                throw PageCheckError(origin.ownPage, QStringLiteral("poppler kept no record of the page"));
            copied.expected = std::make_shared<const PageIdentity>(*seen);
        }
        const QPDFObjectHandle &pageObject = from.pages[static_cast<std::size_t>(page)];
        if (!pageObject.isInitialized())
            throw EngineError(QStringLiteral("Page %1 is not in reach of the reading it is copied from.")
                                  .arg(page + 1)
                                  .toStdString());
        if (copied.expected) {
            PageIdentity actual;
            try {
                actual = qpdfPageIdentity(pageObject);
            } catch (const std::exception &failure) {
                throw PageCheckError(copied.wordsPage, QStringLiteral("qpdf cannot read the page: %1")
                                                           .arg(QString::fromLocal8Bit(failure.what())));
            }
            if (actual != *copied.expected)
                throw PageCheckError(copied.wordsPage, QStringLiteral("poppler read %1, qpdf copies %2")
                                                           .arg(copied.expected->describe(), actual.describe()));
        }
        origins.push_back(std::move(copied));
    }
    return origins;
}

void PdfDocument::insertPages(qint64 afterPage, const PdfDocument &source, qint64 firstPage,
                              qint64 count, int /*bookmarks*/)
{
    // A shared source is read (its pages checked) by one thread at a time.
    std::unique_lock<std::mutex> sharedSource;
    if (source.m_data->copyLock && &source != this)
        sharedSource = std::unique_lock(*source.m_data->copyLock);
    readPagesAgain();
    source.readPagesAgain();
    requireOpen(m_data);
    requireOpen(source.m_data);
    // Copied from the list first: inserting a document's own pages changes the list.
    const std::vector<QPDFObjectHandle> &sourcePages = source.m_data->pages;
    const auto sourceCount = static_cast<qint64>(sourcePages.size());
    if (firstPage < 0 || count < 0 || firstPage + count > sourceCount)
        throw EngineError("The pages to insert do not exist in the source document.");
    if (afterPage < -1 || afterPage >= pageCount())
        throw EngineError("The place to insert the pages does not exist in the document.");
    const auto firstIt = sourcePages.begin() + static_cast<std::ptrdiff_t>(firstPage);
    const std::vector<QPDFObjectHandle> inserted(firstIt, firstIt + static_cast<std::ptrdiff_t>(count));
    const std::vector<PageOrigin> origins = checkedOrigins(source, firstPage, count);
    const auto at = static_cast<std::ptrdiff_t>(afterPage + 1);
    m_data->pages.insert(m_data->pages.begin() + at, inserted.begin(), inserted.end());
    m_data->origins.insert(m_data->origins.begin() + at, origins.begin(), origins.end());

    if (&source == this)
        return;
    // The documents the pages live in must outlive this one (qpdf reads them while writing).
    const auto keep = [this](const std::shared_ptr<QPDF> &pdf) {
        if (pdf != m_data->qpdf
            && std::find(m_data->pageSources.begin(), m_data->pageSources.end(), pdf) == m_data->pageSources.end())
            m_data->pageSources.push_back(pdf);
    };
    keep(source.m_data->qpdf);
    for (const std::shared_ptr<QPDF> &pdf : source.m_data->pageSources)
        keep(pdf);
    // The copies are made on save: then the shared source is read again.
    std::vector<std::mutex *> &locks = m_data->sourceLocks;
    const auto keepLock = [&locks](std::mutex *lock) {
        if (lock && std::find(locks.begin(), locks.end(), lock) == locks.end())
            locks.insert(std::upper_bound(locks.begin(), locks.end(), lock, std::less<>()), lock);
    };
    keepLock(source.m_data->copyLock);
    for (std::mutex *lock : source.m_data->sourceLocks)
        keepLock(lock);
    if (!m_data->encryptionSource) {
        m_data->encryptionSource = source.m_data->encryptionSource
            ? source.m_data->encryptionSource
            : (source.m_data->qpdf->isEncrypted() ? source.m_data->qpdf : nullptr);
    }
}

void PdfDocument::deletePages(qint64 first, qint64 last)
{
    readPagesAgain();
    const qint64 total = pageCount();
    if (first < 0 || last < first || last >= total)
        throw EngineError("The pages to delete do not exist in the document.");
    if (last - first + 1 == total)
        throw EngineError("A document must keep at least one page.");
    m_data->pages.erase(m_data->pages.begin() + static_cast<std::ptrdiff_t>(first),
                        m_data->pages.begin() + static_cast<std::ptrdiff_t>(last + 1));
    m_data->origins.erase(m_data->origins.begin() + static_cast<std::ptrdiff_t>(first),
                          m_data->origins.begin() + static_cast<std::ptrdiff_t>(last + 1));
}

qint64 PdfDocument::pageCount() const
{
    if (m_data->pagesReleased)
        return static_cast<qint64>(m_data->releasedPages.size());
    requireOpen(m_data);
    return static_cast<qint64>(m_data->pages.size());
}

QString PdfDocument::documentFileName() const
{
    return QFileInfo(m_data->path).fileName();
}

QString PdfDocument::path() const
{
    return m_data->path;
}

QString PdfDocument::readingPath() const
{
    return m_data->originalPath;
}

std::shared_ptr<QPDF> PdfDocument::assemble()
{
    const std::shared_ptr<QPDF> &own = m_data->qpdf;
    const std::vector<QPDFObjectHandle> &pages = m_data->pages;
    if (pagesAsOpened(*m_data))
        return own; // as opened

    const bool keepsOwnPage = std::any_of(pages.begin(), pages.end(), [&own](const QPDFObjectHandle &page) {
        return page.getOwningQPDF() == own.get();
    });
    std::shared_ptr<QPDF> target = own;
    std::optional<CoverOutput> cover;
    if (keepsOwnPage) {
        // The file's own document (its outline, forms, names) with a new page list.
        QPDFPageDocumentHelper tree(*own);
        for (const QPDFPageObjectHelper &page : tree.getAllPages())
            tree.removePage(page);
    } else if (m_data->standsFor && std::any_of(pages.begin(), pages.end(), [this](const QPDFObjectHandle &page) {
                   return page.getOwningQPDF() == m_data->standsFor->document().get();
               })) {
        // A copy of a cover page file that keeps one of its pages: a new document that goes
        // out as that file would, with its pages replaced.
        cover.emplace(*m_data->standsFor);
        target = cover->document();
    } else {
        // None of the file's pages is left (a cover page taken out again): nothing of it goes
        // out, so the pages go into a new empty document and the file is never read further.
        target = std::make_shared<QPDF>();
        target->setSuppressWarnings(true);
        target->emptyPDF();
    }
    // Pages of other documents are copied; a cover page file's, as it copies them.
    const QPDF *coverFile = cover ? m_data->standsFor->document().get() : nullptr;
    QPDFPageDocumentHelper tree(*target);
    for (const QPDFObjectHandle &page : pages)
        tree.addPage(QPDFPageObjectHelper(page.getOwningQPDF() == coverFile ? cover->copyPage(page) : page), false);
    if (!m_data->sourceLocks.empty()) {
        // Some pages come from a document other threads read too: their copies' streams are
        // read now, while it is held, so that writing reads nothing of it.
        const std::vector<QPDFPageObjectHelper> copies = tree.getAllPages();
        std::set<QPDFObjGen> seen;
        for (std::size_t i = 0; i < pages.size() && i < copies.size(); ++i) {
            if (pages[i].getOwningQPDF() != target.get() && pages[i].getOwningQPDF() != coverFile)
                readStreamsOf(copies[i].getObjectHandle(), seen);
        }
    }
    return target;
}

bool PdfDocument::saveDocument(int /*flags*/, const QString &path, QString *error,
                               const QByteArray *userPassword)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    try {
        readPagesAgain();
    } catch (const EngineError &failure) {
        return fail(QString::fromUtf8(failure.what()));
    }
    if (!m_data->qpdf)
        return fail(QStringLiteral("The document is not open."));

    // The PDF is written beside the target and renamed over it only when complete, so the
    // target is either the old file or the whole new one. (No sync to disk per file: a run
    // writes hundreds of files, and the rename already keeps a crash from leaving half a PDF.)
    TemporaryBeside temporary(path);
    if (!temporary.file().isOpen())
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, temporary.file().errorString()));
    try {
        // Shared documents the pages come from are read while the pages are copied in (their
        // streams with them) and their encryption taken over; the writing reads only the copy.
        // The locks are taken in one order (their addresses) by every thread.
        std::vector<std::unique_lock<std::mutex>> sharedSources;
        for (std::mutex *lock : m_data->sourceLocks)
            sharedSources.emplace_back(*lock);
        const std::shared_ptr<QPDF> document = assemble();
        FilePipeline output(temporary.file());
        QPDFWriter writer(*document);
        writer.setOutputPipeline(&output);
        // Streams go out as they came in: no decoding and compressing again.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        // Never less protected than what went in: the encryption of the documents the pages
        // came from, else that of the file itself.
        if (userPassword)
            lockOutput(writer, *userPassword);
        else if (m_data->encryptionSource)
            writer.copyEncryptionParameters(*m_data->encryptionSource);
        else if (m_data->qpdf->isEncrypted())
            writer.copyEncryptionParameters(*m_data->qpdf);
        else
            writer.setDeterministicID(true); // same pages, same bytes
        sharedSources.clear();
        writer.write();
        output.drain();
        if (!output.failure().isEmpty())
            return fail(QStringLiteral("%1 cannot be written: %2").arg(path, output.failure()));
    } catch (const std::exception &failure) {
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, QString::fromLocal8Bit(failure.what())));
    }
    if (const QString failure = temporary.replace(path); !failure.isEmpty())
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, failure));
    return true;
}

std::shared_ptr<DocumentScript> PdfDocument::scriptObject()
{
    if (!isOpen())
        return nullptr;
    if (!m_data->script) {
        if (!m_data->poppler)
            throw EngineError(damagedReason.toStdString());
        // The words are asked for before any page is copied (the scan comes first): qpdf's
        // reading of a long report is let go while poppler reads it, and read again for the
        // first copy, so that the two are never held at once. Below kLongDocument the
        // second reading would cost more than it saves.
        if (pageCount() >= kLongDocument) {
            releasePageObjects();
            returnFreeMemory();
        }
        // The words' reading holds poppler's document from now on, and lets it go once
        // every page is read.
        m_data->script = std::make_shared<DocumentWords>(std::move(m_data->poppler),
                                                         std::move(m_data->popplerTree),
                                                         m_data->original, m_data->originalPath);
    }
    return m_data->script;
}

void PdfDocument::letWordsGo()
{
    if (m_data->script)
        m_data->script->letWordsGo();
}

ViewerWindow::ViewerWindow(PdfDocumentRef document, QString title)
    : m_document(std::move(document))
    , m_title(std::move(title))
{
}

} // namespace quire
