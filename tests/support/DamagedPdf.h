#pragma once

// Damaged copies of good PDFs, for the engine's checks on unreadable page content, and PDFs
// written byte by byte, for pages no producer here makes (turned pages, text drawn turned,
// objects placed and numbered by hand).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace quire::test {

// The byte span (offset, length) of the first content stream of `page` (from 0) in the file;
// {-1, 0} when it cannot be found.
std::pair<qsizetype, qsizetype> contentStreamSpan(const QString &path, int page);

// A copy of `source` with 40 bytes cut from the middle of page `page`'s content: poppler then
// reads garbled words for that page and complains while doing so. False when the page's
// content is too short to cut or a file cannot be read or written.
bool writeCutCopy(const QString &source, int page, const QString &target);

// One page of a hand-written PDF.
struct HandPage
{
    QByteArray content; // the page's content stream; Helvetica is its font /F1
    int rotate = 0; // its /Rotate entry
    QByteArray mediaBox = "0 0 612 792";
};

// Writes `pages` as a PDF with a correct cross-reference table. Object 1 is the catalog, 2 the
// page tree, 3 the font; page i (from 0) is object 4 + 2i and its content stream 5 + 2i.
// `extraObjects` (whole "N G obj ... endobj" texts) go after the pages, before the table, and
// are not listed in it. False when the file cannot be written.
bool writeHandPdf(const QString &path, const QList<HandPage> &pages, const QByteArray &extraObjects = {});

// A content stream object "N G obj ... endobj" holding `content`, for writeHandPdf's extras.
QByteArray streamObject(int number, int generation, const QByteArray &content);

// Content setting `lines` in 12 pt Helvetica, the first line starting at (x, y) in the page's
// own coordinates, the text turned by `angle` degrees counterclockwise (0, 90, 180 or 270),
// each line 16 points below the last as the text reads.
QByteArray textContent(const QStringList &lines, int angle, double x, double y);

} // namespace quire::test
