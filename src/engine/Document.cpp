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
#include <QSaveFile>

#include <algorithm>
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

// Feeds qpdf's output into a QSaveFile.
class SaveFilePipeline : public Pipeline
{
public:
    explicit SaveFilePipeline(QSaveFile &file)
        : Pipeline("save file", nullptr)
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
    QSaveFile &m_file;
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(unreadableReason);
    if (!hasPdfHeader(file))
        return fail(notPdfReason);
    file.close();

    installPopplerMessageHandler();
    std::shared_ptr<const Poppler::Document> poppler = Poppler::Document::load(path);
    if (!poppler)
        return fail(damagedReason);
    // A locked document must not be asked for pages: poppler cannot read them.
    if (poppler->isLocked())
        return fail(passwordReason);
    // Walk the page tree now, so that a damaged table of objects is rebuilt while opening
    // (where a repair is harmless) and not halfway through reading the words. Damaged page
    // objects are not repaired: poppler and qpdf could then see different pages under one
    // number, and one recipient's words would select another recipient's pages.
    {
        PopplerMessageScope openMessages;
        for (int page = 0; page < poppler->numPages(); ++page) {
            if (!poppler->page(page))
                return fail(damagedReason);
        }
        const QStringList &messages = openMessages.messages();
        if (!std::all_of(messages.begin(), messages.end(), isXrefMessage))
            return fail(damagedReason);
    }

    auto qpdf = std::make_shared<QPDF>();
    qpdf->setSuppressWarnings(true);
    try {
        qpdf->processFile(path.toLocal8Bit().constData());
        // The words come from poppler and the pages from qpdf: both must see the same pages.
        if (static_cast<qint64>(qpdf->getAllPages().size()) != poppler->numPages())
            return fail(damagedReason);
    } catch (const QPDFExc &error) {
        return fail(error.getErrorCode() == qpdf_e_password ? passwordReason : damagedReason);
    } catch (const std::exception &) {
        return fail(damagedReason);
    }

    m_data->path = info.absoluteFilePath();
    m_data->poppler = std::move(poppler);
    m_data->qpdf = std::move(qpdf);
    return true;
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

    try {
        QPDFPageDocumentHelper pages(*target);
        for (qint64 i = 0; i < count; ++i) {
            QPDFPageObjectHelper page(sourcePages[static_cast<std::size_t>(firstPage + i)]);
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

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    try {
        SaveFilePipeline output(file);
        QPDFWriter writer(*m_data->qpdf);
        writer.setOutputPipeline(&output);
        if (m_data->encryptionSource)
            writer.copyEncryptionParameters(*m_data->encryptionSource);
        else if (!m_data->qpdf->isEncrypted())
            writer.setDeterministicID(true); // same pages, same bytes
        writer.write();
    } catch (const std::exception &failure) {
        file.cancelWriting();
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, QString::fromLocal8Bit(failure.what())));
    }
    if (!file.commit())
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    return true;
}

std::shared_ptr<DocumentScript> PdfDocument::scriptObject()
{
    if (!m_data->poppler)
        return nullptr;
    if (!m_data->script)
        m_data->script = std::make_shared<DocumentWords>(m_data->poppler, m_data->path);
    return m_data->script;
}

ViewerWindow::ViewerWindow(PdfDocumentRef document, QString title)
    : m_document(std::move(document))
    , m_title(std::move(title))
{
}

} // namespace quire
