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

// A text drawn at a place of its own: x from the left edge, y its baseline from the top, in
// points.
struct PlacedText
{
    int x = 0;
    int y = 0;
    QString text;
};

// One page per entry, each text drawn where it says, with QPdfWriter (A4, 12 pt
// Helvetica-like font).
bool makeQtPlacedPdf(const QString &path, const QList<QList<PlacedText>> &pages);

// A label and value table per page, rows one under the other, set by groff's tbl (two
// left-aligned columns, the first `gap` points wide) and Ghostscript's pdf device. Returns
// false when groff is missing or fails.
bool makeGroffTablePdf(const QString &path, const QList<QList<QStringList>> &pages, int gap = 250);

// One page per entry, written byte by byte as a PDF of its own: a standard font whose
// ToUnicode map gives codes 0x00 to 0x7F as those characters (control characters too) and
// codes from 0x80 up to the other characters used (at most 128 of them, no surrogate pairs).
// For text no drawing program would put into a PDF as it stands: control and format
// characters. False when the text cannot be mapped or the file cannot be written.
bool makeRawTextPdf(const QString &path, const QList<QStringList> &pages);

// The text of each page of a PDF as pdftotext reads it (poppler-utils), pages split on form
// feeds; empty list when pdftotext fails.
QStringList pdfPageTexts(const QString &path);

// The number of pages of a PDF (qpdf --show-npages), -1 on failure.
int pdfPageCount(const QString &path);

} // namespace quire::test
