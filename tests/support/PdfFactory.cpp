/*
 * Produces PDF test inputs in three ways: Qt's QPdfWriter drawing text at given points, a
 * hand-assembled file whose Helvetica font carries a ToUnicode map so non-ASCII text reads back,
 * and groff source piped through groff and ps2pdf. pdfPageTexts and pdfPageCount read results back
 * through the pdftotext and qpdf programs. Every maker reports failure by returning false, and the
 * reader helpers return an empty list or -1. The external programs are started by name, so they
 * must be found on the path.
 */
#include "PdfFactory.h"

#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

namespace quire::test {

bool makeQtPdf(const QString &path, const QList<QStringList> &pages)
{
    // Each line at the left margin, 20 points below the one before.
    QList<QList<PlacedText>> placed;
    placed.reserve(pages.size());
    for (const QStringList &lines : pages) {
        QList<PlacedText> page;
        // Baselines start at 60 and step by 20, so the third line of a page is drawn at y = 100.
        int y = 60;
        for (const QString &line : lines) {
            page.append(PlacedText{50, y, line});
            y += 20;
        }
        placed.append(page);
    }
    return makeQtPlacedPdf(path, placed);
}

bool makeQtPlacedPdf(const QString &path, const QList<QList<PlacedText>> &pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one device unit is one point, so PlacedText coordinates are in points.
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("quireline tests"));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(12);
    painter.setFont(font);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        // A new page is started only between pages, so the drawn page count matches the list
        // length.
        if (p > 0)
            writer.newPage();
        for (const PlacedText &placed : pages[p])
            painter.drawText(placed.x, placed.y, placed.text);
    }
    // The result of end() reports whether the document was finished and written.
    return painter.end();
}

bool makeRawTextPdf(const QString &path, const QList<QStringList> &pages)
{
    // Each distinct non-ASCII character gets the next code from 0x80 in first-seen order: a first
    // "é" gets 0x80 and every later "é" reuses it.
    QList<QChar> extra; // code 0x80 + index
    QList<QByteArray> contents;
    for (const QStringList &lines : pages) {
        // The ' operator moves down one leading before showing, so the first line lands at y =
        // 760, 20 points below the Td start.
        QByteArray content = "BT /F1 12 Tf 50 780 Td 20 TL\n";
        for (const QString &line : lines) {
            content += '(';
            for (const QChar c : line) {
                // A single-byte code maps to one 16-bit value in the map, so characters needing
                // surrogate pairs are refused.
                if (c.isSurrogate())
                    return false;
                int code = c.unicode();
                if (code >= 0x80) {
                    if (!extra.contains(c))
                        extra.append(c);
                    code = 0x80 + int(extra.indexOf(c));
                    // Codes 0x80 to 0xFF allow 128 distinct extra characters; a 129th would need
                    // 0x100.
                    if (code > 0xFF)
                        return false;
                }
                // Control bytes, bytes from 0x7F up and the string delimiters are written as
                // three-digit octal escapes, e.g. '(' as "\050" and code 0x80 as "\200".
                if (code < 0x20 || code >= 0x7F || c == u'(' || c == u')' || c == u'\\')
                    content += QByteArray::number(code, 8).rightJustified(3, '0').prepend('\\');
                else
                    content += char(code);
            }
            content += ") '\n";
        }
        contents.append(content + "ET\n");
    }
    // The bfrange maps codes 00 to 7F to the same Unicode values; the bfchar entries map each
    // extra code to its character.
    QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                      "/CMapName /Quire-Raw-UCS def /CMapType 2 def\n"
                      "1 begincodespacerange <00> <FF> endcodespacerange\n"
                      "1 beginbfrange <00> <7F> <0000> endbfrange\n";
    if (!extra.isEmpty()) {
        cmap += QByteArray::number(extra.size()) + " beginbfchar\n";
        for (qsizetype i = 0; i < extra.size(); ++i)
            cmap += '<' + QByteArray::number(0x80 + int(i), 16) + "> <"
                    + QByteArray::number(extra[i].unicode(), 16).rightJustified(4, '0') + ">\n";
        cmap += "endbfchar\n";
    }
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end\n";

    // 1 catalog, 2 page tree, 3 font, 4 its map, then page and content for each page.
    QList<QByteArray> objects;
    QByteArray kids;
    for (qsizetype p = 0; p < pages.size(); ++p)
        kids += QByteArray::number(5 + 2 * p) + " 0 R ";
    // The font points at its map as object 4, so page p is object 5 + 2p and its content 6 + 2p.
    objects << "<< /Type /Catalog /Pages 2 0 R >>"
            << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>"
            << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 4 0 R >>"
            << "<< /Length " + QByteArray::number(cmap.size()) + " >>\nstream\n" + cmap + "endstream";
    for (qsizetype p = 0; p < pages.size(); ++p) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents "
                       + QByteArray::number(6 + 2 * p) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>"
                << "<< /Length " + QByteArray::number(contents[p].size()) + " >>\nstream\n" + contents[p]
                       + "endstream";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(pdf) == pdf.size();
}

namespace {

// groff's PostScript for `source` made into a PDF at `path` by Ghostscript.
bool runGroff(const QString &path, const QString &source, const QStringList &options)
{
    QProcess groff;
    // With no file arguments groff reads the source from standard input and writes PostScript to
    // standard output.
    groff.start(QStringLiteral("groff"), options + QStringList{QStringLiteral("-Tps")});
    // Starting fails when groff is not installed, which yields false.
    if (!groff.waitForStarted())
        return false;
    groff.write(source.toUtf8());
    groff.closeWriteChannel();
    if (!groff.waitForFinished(60000) || groff.exitCode() != 0)
        return false;
    const QByteArray ps = groff.readAllStandardOutput();
    QProcess ps2pdf;
    // The "-" argument makes ps2pdf read PostScript from standard input.
    ps2pdf.start(QStringLiteral("ps2pdf"), {QStringLiteral("-"), path});
    if (!ps2pdf.waitForStarted())
        return false;
    ps2pdf.write(ps);
    ps2pdf.closeWriteChannel();
    // The file's existence is checked as well as the exit code before reporting success.
    return ps2pdf.waitForFinished(60000) && ps2pdf.exitCode() == 0 && QFile::exists(path);
}

} // namespace

bool makeGroffPdf(const QString &path, const QList<QStringList> &pages)
{
    // No-fill mode keeps each given line as one output line; .ft H selects Helvetica.
    QString source = QStringLiteral(".nf\n.ft H\n");
    for (qsizetype p = 0; p < pages.size(); ++p) {
        // .bp ends each page before the next one begins.
        if (p > 0)
            source += QStringLiteral(".bp\n");
        if (pages[p].isEmpty())
            source += QStringLiteral("\\&\n"); // an empty page still needs output to exist
        for (QString line : pages[p]) {
            // \e prints a literal backslash, so text backslashes are not read as escapes.
            line.replace(u'\\', QStringLiteral("\\e"));
            if (line.startsWith(u'.') || line.startsWith(u'\''))
                line.prepend(QStringLiteral("\\&"));
            source += line + u'\n';
        }
    }
    return runGroff(path, source, {});
}

bool makeGroffTablePdf(const QString &path, const QList<QList<QStringList>> &pages, int gap)
{
    QString source = QStringLiteral(".ft H\n");
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (p > 0)
            source += QStringLiteral(".bp\n");
        // tbl reads '|' as the cell separator; the first column is left-aligned with a minimum
        // width of gap points.
        source += QStringLiteral(".TS\ntab(|);\nlw(%1p) l.\n").arg(gap);
        for (const QStringList &row : pages[p]) {
            QStringList cells;
            for (QString cell : row) {
                cell.replace(u'\\', QStringLiteral("\\e"));
                // Every cell gets \& so a leading '.' or other special text stays literal.
                cells << QStringLiteral("\\&") + cell;
            }
            source += cells.join(u'|') + u'\n';
        }
        source += QStringLiteral(".TE\n");
    }
    // -t runs the tbl preprocessor before formatting.
    return runGroff(path, source, {QStringLiteral("-t")});
}

QStringList pdfPageTexts(const QString &path)
{
    QProcess p;
    // -layout keeps the column positions; "-" sends the text to standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    // pdftotext ends each page with a form feed, so "a\fb\f" splits into "a", "b" and an empty
    // piece that is dropped below.
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QChar(12));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

int pdfPageCount(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const int n = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt(&ok);
    // Output that does not parse as a number gives -1, like a failed run.
    return ok ? n : -1;
}

} // namespace quire::test
