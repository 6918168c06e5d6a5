#pragma once

// Real PDFs for tests, made by the tests themselves.

#include <QList>
#include <QString>
#include <QStringList>

namespace quire::test {

// One page per entry; each page draws its lines top to bottom with QPdfWriter (A4, 12 pt
// Helvetica-like font). An empty line list gives a page without text.
bool makeQtPdf(const QString &path, const QList<QStringList> &pages);

// The same through groff and Ghostscript's pdf device (a second producer: other word
// splitting and spacing). Lines are set literally (no filling); each page ends with a page
// break. Returns false when groff is missing or fails.
bool makeGroffPdf(const QString &path, const QList<QStringList> &pages);

// The text of each page of a PDF as pdftotext reads it (poppler-utils), pages split on form
// feeds; empty list when pdftotext fails.
QStringList pdfPageTexts(const QString &path);

// The number of pages of a PDF (qpdf --show-npages), -1 on failure.
int pdfPageCount(const QString &path);

} // namespace quire::test
