#include "Document.h"

#include "DocumentWords.h"
#include "PageWords.h"
#include "PdfDocumentData.h"
#include "PopplerMessages.h"

#include <poppler-qt6.h>

// qpdf: no PointerHolder compatibility needed.
#define POINTERHOLDER_TRANSITION 4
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
#include <utility>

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

// Feeds qpdf's output into a file.
class FilePipeline : public Pipeline
{
public:
    explicit FilePipeline(QFile &file)
        : Pipeline("output file", nullptr)
        , m_file(file)
    {
    }

    void write(unsigned char const *data, size_t length) override
    {
        const auto size = static_cast<qint64>(length);
        if (m_file.write(reinterpret_cast<const char *>(data), size) != size)
            throw std::runtime_error(m_file.errorString().toStdString());
    }

    void finish() override {}

private:
    QFile &m_file;
};

// A new file beside `target` under a name no other file has, removed again unless kept.
class TemporaryBeside
{
public:
    explicit TemporaryBeside(const QString &target)
    {
        const QFileInfo info(target);
        for (int attempt = 0; attempt < 100 && !m_file.isOpen(); ++attempt) {
            m_file.setFileName(info.dir().filePath(
                QStringLiteral(".%1.%2.part").arg(info.fileName()).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
            // NewOnly: never reuse an existing file; permissions follow the user's umask.
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                break;
            if (m_file.error() != QFileDevice::OpenError || !info.dir().exists())
                break;
        }
    }
    ~TemporaryBeside()
    {
        if (!m_kept)
            m_file.remove();
    }
    TemporaryBeside(const TemporaryBeside &) = delete;
    TemporaryBeside &operator=(const TemporaryBeside &) = delete;

    QFile &file() { return m_file; }

    // Closes the file and renames it over `target` in one step. The reason when that fails,
    // else empty.
    QString replace(const QString &target)
    {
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
    bool m_kept = false;
};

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

PdfDocument::PdfDocument()
    : m_data(std::make_unique<PdfDocumentData>())
{
}

PdfDocument::~PdfDocument() = default;

bool PdfDocument::openDocument(const QString &path, QString *reason)
{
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

    auto qpdf = std::make_shared<QPDF>();
    qpdf->setSuppressWarnings(true);
    qint64 pages = 0;
    try {
        qpdf->processFile(QFile::encodeName(path).constData());
        pages = static_cast<qint64>(qpdf->getAllPages().size()); // walks the page tree
    } catch (const QPDFExc &error) {
        return fail(error.getErrorCode() == qpdf_e_password ? passwordReason : damagedReason);
    } catch (const std::exception &) {
        return fail(damagedReason);
    }

    m_data->path = info.absoluteFilePath();
    const QString openFile = QStringLiteral("/proc/self/fd/%1").arg(file->handle());
    m_data->originalPath = QFileInfo::exists(openFile) ? openFile : m_data->path;
    m_data->original = std::move(file);
    m_data->pageTotal = pages;
    // poppler is needed only for the words. A file qpdf had to repair is checked with poppler
    // at once; a sound one (the cover page opened for every recipient) only when its words
    // are asked for.
    if (qpdf->anyWarnings()) {
        const QString why = loadPoppler();
        if (!why.isEmpty()) {
            m_data = std::make_unique<PdfDocumentData>();
            return fail(why);
        }
    }
    m_data->qpdf = std::move(qpdf);
    return true;
}

QString PdfDocument::loadPoppler()
{
    installPopplerMessageHandler();
    std::shared_ptr<const Poppler::Document> poppler = Poppler::Document::load(m_data->originalPath);
    if (!poppler)
        return damagedReason;
    // A locked document must not be asked for pages: poppler cannot read them.
    if (poppler->isLocked())
        return passwordReason;
    // Walk the page tree now, so that a damaged table of objects is rebuilt here (where a
    // repair is harmless) and not halfway through reading the words. Damaged page objects
    // are not repaired: poppler and qpdf could then see different pages under one number,
    // and one recipient's words would select another recipient's pages.
    PopplerMessageScope openMessages;
    if (poppler->numPages() != m_data->pageTotal)
        return damagedReason;
    for (int page = 0; page < poppler->numPages(); ++page) {
        if (!poppler->page(page))
            return damagedReason;
    }
    const QStringList &messages = openMessages.messages();
    if (!std::all_of(messages.begin(), messages.end(), isXrefMessage))
        return damagedReason;
    m_data->poppler = std::move(poppler);
    return QString();
}

bool PdfDocument::isOpen() const
{
    return m_data->qpdf != nullptr;
}

void PdfDocument::closeDocument()
{
    m_data = std::make_unique<PdfDocumentData>();
}

void PdfDocument::insertPages(qint64 afterPage, const PdfDocument &source, qint64 firstPage,
                              qint64 count, int /*bookmarks*/)
{
    std::shared_ptr<QPDF> &target = requireOpen(m_data);
    const std::shared_ptr<QPDF> &from = requireOpen(source.m_data);
    // qpdf keeps the page list of a document it has read; the source is never changed here,
    // so looking a page up costs nothing per call.
    const std::vector<QPDFObjectHandle> &sourcePages = from->getAllPages();
    const auto sourceCount = static_cast<qint64>(sourcePages.size());
    if (firstPage < 0 || count < 0 || firstPage + count > sourceCount)
        throw EngineError("The pages to insert do not exist in the source document.");
    if (afterPage < -1 || afterPage >= pageCount())
        throw EngineError("The place to insert the pages does not exist in the document.");

    // The pages to copy, taken before any is added (copying within one document moves the
    // page list under our feet).
    const auto firstIt = sourcePages.begin() + static_cast<std::ptrdiff_t>(firstPage);
    const std::vector<QPDFObjectHandle> copied(firstIt, firstIt + static_cast<std::ptrdiff_t>(count));
    try {
        QPDFPageDocumentHelper pages(*target);
        for (qint64 i = 0; i < count; ++i) {
            QPDFPageObjectHelper page(copied[static_cast<std::size_t>(i)]);
            if (from == target)
                page = page.shallowCopyPage();
            const qint64 after = afterPage + i;
            if (after == pageCount() - 1)
                pages.addPage(page, false);
            else if (after < 0)
                pages.addPage(page, true);
            else
                pages.addPageAt(page, false,
                                QPDFPageObjectHelper(target->getAllPages()[static_cast<std::size_t>(after)]));
        }
    } catch (const std::exception &error) {
        throw EngineError(QStringLiteral("The pages cannot be inserted: %1").arg(QString::fromLocal8Bit(error.what())).toStdString());
    }

    if (from != target) {
        if (std::find(m_data->pageSources.begin(), m_data->pageSources.end(), from) == m_data->pageSources.end())
            m_data->pageSources.push_back(from);
        if (!m_data->encryptionSource && from->isEncrypted())
            m_data->encryptionSource = from;
    }
}

void PdfDocument::deletePages(qint64 first, qint64 last)
{
    std::shared_ptr<QPDF> &target = requireOpen(m_data);
    const qint64 total = pageCount();
    if (first < 0 || last < first || last >= total)
        throw EngineError("The pages to delete do not exist in the document.");
    if (last - first + 1 == total)
        throw EngineError("A document must keep at least one page.");
    try {
        QPDFPageDocumentHelper pages(*target);
        for (qint64 i = last; i >= first; --i)
            pages.removePage(QPDFPageObjectHelper(target->getAllPages()[static_cast<std::size_t>(i)]));
    } catch (const std::exception &error) {
        throw EngineError(QStringLiteral("The pages cannot be deleted: %1").arg(QString::fromLocal8Bit(error.what())).toStdString());
    }
}

qint64 PdfDocument::pageCount() const
{
    return static_cast<qint64>(requireOpen(m_data)->getAllPages().size());
}

QString PdfDocument::documentFileName() const
{
    return QFileInfo(m_data->path).fileName();
}

QString PdfDocument::path() const
{
    return m_data->path;
}

bool PdfDocument::saveDocument(int /*flags*/, const QString &path, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_data->qpdf)
        return fail(QStringLiteral("The document is not open."));

    // The PDF is written beside the target and renamed over it only when complete, so the
    // target is either the old file or the whole new one. (No sync to disk per file: a run
    // writes hundreds of files, and the rename already keeps a crash from leaving half a PDF.)
    TemporaryBeside temporary(path);
    if (!temporary.file().isOpen())
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, temporary.file().errorString()));
    try {
        FilePipeline output(temporary.file());
        QPDFWriter writer(*m_data->qpdf);
        writer.setOutputPipeline(&output);
        // Streams go out as they came in: no decoding and compressing again.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        if (m_data->encryptionSource)
            writer.copyEncryptionParameters(*m_data->encryptionSource);
        else if (!m_data->qpdf->isEncrypted())
            writer.setDeterministicID(true); // same pages, same bytes
        writer.write();
    } catch (const std::exception &failure) {
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, QString::fromLocal8Bit(failure.what())));
    }
    if (const QString failure = temporary.replace(path); !failure.isEmpty())
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, failure));
    return true;
}

std::shared_ptr<DocumentScript> PdfDocument::scriptObject()
{
    if (!m_data->qpdf)
        return nullptr;
    if (!m_data->poppler) {
        if (const QString why = loadPoppler(); !why.isEmpty())
            throw EngineError(why.toStdString());
    }
    if (!m_data->script)
        m_data->script = std::make_shared<DocumentWords>(m_data->poppler, m_data->original,
                                                         m_data->originalPath);
    return m_data->script;
}

ViewerWindow::ViewerWindow(PdfDocumentRef document, QString title)
    : m_document(std::move(document))
    , m_title(std::move(title))
{
}

} // namespace quire
