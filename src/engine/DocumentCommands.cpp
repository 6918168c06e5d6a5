#include "DocumentCommands.h"

#include "PdfDocumentData.h" // first: sets up the qpdf headers
#include "PrintableText.h"
#include "QpdfFileInput.h"

#include <qpdf/QPDF.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quire {

namespace {

// True when the file is a PDF whose structure reads soundly and holds no page at all: told
// apart from a damaged file when opening it fails.
bool isPdfWithoutPages(const QString &path)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        processFileInBlocks(pdf, path);
        return pdf.getAllPages().empty() && !pdf.anyWarnings();
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

void setIdleCommandState(MainWindow &window)
{
    window.setEnabled(Control::OpenFileBtn, true);
    for (const Control control : {Control::FindBtn, Control::printpdf, Control::Email_check,
                                  Control::EmailText})
        window.setEnabled(control, false);
    window.setEnabled(Control::mnuFile, true);
    window.setEnabled(Control::mnuOpen, true);
    for (const Control control : {Control::mnuProcess, Control::mnuPrint, Control::mnuProcessPDF,
                                  Control::mnuClose, Control::ToolbarClose, Control::ToolbarPrint,
                                  Control::ToolbarProcess})
        window.setEnabled(control, false);
}

bool openReportFile(const QString &path, PdfDocumentRef &document, QString *message)
{
    document = std::make_shared<PdfDocument>();
    QString reason;
    const auto refuse = [message](const QString &text) {
        if (message)
            *message = text;
        return false;
    };
    // A FIFO, device or folder is refused by name before anything tries to read it.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        return refuse(QStringLiteral("Please make sure to select a valid PDF file.") + CR
                      + QStringLiteral("%1 is not a regular file.")
                            .arg(printableText(QDir::toNativeSeparators(path))));
    }
    if (!document->openDocument(path, &reason)) {
        // A sound file without pages is not a damaged one: say what it is.
        if (isPdfWithoutPages(path))
            return refuse(QStringLiteral("The PDF file has no pages."));
        QString text = QStringLiteral("Please make sure to select a valid PDF file.");
        if (!reason.isEmpty())
            text += CR + reason;
        return refuse(text);
    }
    // A sound file without pages is not a damaged one: say what it is.
    if (document->pageCount() == 0) {
        document->closeDocument();
        return refuse(QStringLiteral("The PDF file has no pages."));
    }
    return true;
}

bool openChosenDocument(MainWindow &window)
{
    DeskState &desk = window.desk();
    desk.viewerApp->showViewer();
    QString message;
    if (!openReportFile(desk.documentPath, desk.sourceDocument, &message)) {
        window.messageBox(message);
        return false;
    }
    desk.viewerApp->showInViewer(desk.sourceDocument, desk.documentPath);
    window.setText(Control::pdfName, desk.sourceDocument->documentFileName());
    for (const Control control :
         {Control::FindBtn, Control::printpdf, Control::Email_check, Control::EmailText,
          Control::mnuProcess, Control::mnuProcessPDF, Control::mnuPrint, Control::mnuClose,
          Control::ToolbarClose, Control::ToolbarPrint, Control::ToolbarProcess})
        window.setEnabled(control, true);
    return true;
}

} // namespace quire
