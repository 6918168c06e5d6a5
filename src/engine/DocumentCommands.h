#pragma once

// The main window's command states and the open step, shared by every front end.

#include "MainWindow.h"

namespace quire {

// The idle command state: before a document is open only Open (and what never needs a
// document) can be used; the subject box is disabled.
void setIdleCommandState(MainWindow &window);

// The open step once a file is chosen (documentPath set): the file opened as the source
// document and shown in the viewer, its name in pdfName, and the commands that need a document
// enabled. False, after "Please make sure to select a valid PDF file." with the reason on a
// new line, when the file cannot be opened; after "The PDF file has no pages." when it opens
// but holds no page.
bool openChosenDocument(MainWindow &window);

// The open step without a window: `document` is the opened file. False with the message the
// windows show when it cannot be used (as openChosenDocument's).
bool openReportFile(const QString &path, PdfDocumentRef &document, QString *message);

} // namespace quire
