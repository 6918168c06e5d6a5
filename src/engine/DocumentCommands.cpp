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

bool openChosenDocument(MainWindow &window)
{
    DeskState &desk = window.desk();
    desk.viewerApp->showViewer();
    desk.sourceDocument = std::make_shared<PdfDocument>();
    QString reason;
    // A FIFO, device or folder is refused by name before anything tries to read it.
    if (const QFileInfo info(desk.documentPath); info.exists() && !info.isFile()) {
        window.messageBox(QStringLiteral("Please make sure to select a valid PDF file.") + CR
                          + QStringLiteral("%1 is not a regular file.")
                                .arg(printableText(QDir::toNativeSeparators(desk.documentPath))));
        return false;
    }
    if (!desk.sourceDocument->openDocument(desk.documentPath, &reason)) {
        // A sound file without pages is not a damaged one: say what it is.
        if (isPdfWithoutPages(desk.documentPath)) {
            window.messageBox(QStringLiteral("The PDF file has no pages."));
            return false;
        }
        QString message = QStringLiteral("Please make sure to select a valid PDF file.");
        if (!reason.isEmpty())
            message += CR + reason;
        window.messageBox(message);
        return false;
    }
    // A sound file without pages is not a damaged one: say what it is.
    if (desk.sourceDocument->pageCount() == 0) {
        desk.sourceDocument->closeDocument();
        window.messageBox(QStringLiteral("The PDF file has no pages."));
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
