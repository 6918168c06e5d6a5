/*
 * Builds damaged and hand-made PDFs at the byte level. contentStreamSpan asks qpdf which object
 * holds a page's first content stream, then finds that object's header and its stream data in the
 * raw file bytes. writeCutCopy uses that span to cut bytes out of a copy. writeHandPdf lays out
 * numbered objects and a cross-reference table from offsets taken as it appends them, with
 * textContent and streamObject producing the content and extra objects it takes.
 */
#include "DamagedPdf.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QFile>

namespace quire::test {

namespace {

// Sets *ok to whether the file opened; an empty file also yields empty bytes, so callers test ok,
// not the size.
QByteArray readAll(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

} // namespace

std::pair<qsizetype, qsizetype> contentStreamSpan(const QString &path, int page)
{
    QPDF pdf;
    // Warnings are silenced so that odd or damaged input does not print while being parsed.
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toLocal8Bit().constData());
    QPDFObjectHandle pageObject = pdf.getAllPages().at(static_cast<std::size_t>(page));
    QPDFObjectHandle contents = pageObject.getKey("/Contents");
    // When /Contents is an array of streams, only the first one is located.
    if (contents.isArray())
        contents = contents.getArrayItem(0);
    bool ok = false;
    const QByteArray bytes = readAll(path, &ok);
    if (!ok)
        return {-1, 0};
    // Generation 0 is assumed; for object 12 the header is "12 0 obj", and the leading newline
    // searched for keeps "112 0 obj" from matching.
    const QByteArray header = QByteArray::number(contents.getObjectID()) + " 0 obj";
    qsizetype at = bytes.indexOf("\n" + header);
    if (at < 0)
        return {-1, 0};
    at = bytes.indexOf("stream", at);
    // Only an occurrence followed directly by a line break counts as the keyword; any other is
    // skipped by searching again 6 bytes on.
    while (at >= 0 && bytes.at(at + 6) != '\n' && bytes.at(at + 6) != '\r')
        at = bytes.indexOf("stream", at + 6);
    if (at < 0)
        return {-1, 0};
    // Taking the byte after '\n' also passes over a "\r\n" ending, so start is the first data
    // byte.
    const qsizetype start = bytes.indexOf('\n', at) + 1;
    // The length runs up to "endstream", so it includes the end-of-line written before that
    // keyword.
    const qsizetype end = bytes.indexOf("endstream", start);
    return {start, end - start};
}

bool writeCutCopy(const QString &source, int page, const QString &target)
{
    const auto [start, length] = contentStreamSpan(source, page);
    // start <= 0 covers the {-1, 0} result; over 60 bytes keeps the cut inside the stream, since
    // length/3 + 40 <= length once length reaches 60 (for 90: bytes 30 to 69).
    if (start <= 0 || length <= 60)
        return false;
    bool ok = false;
    QByteArray bytes = readAll(source, &ok);
    if (!ok)
        return false;
    // Neither /Length nor the cross-reference offsets are adjusted, so the stream and every later
    // object shift by 40 bytes.
    bytes.remove(start + length / 3, 40);
    QFile file(target);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeHandPdf(const QString &path, const QList<HandPage> &pages, const QByteArray &extraObjects)
{
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    // Page i is object 4 + 2i, so three pages give kids "4 0 R 6 0 R 8 0 R ".
    for (qsizetype i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [ " + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const HandPage &page = pages[i];
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [ " + page.mediaBox + " ] /Rotate "
                + QByteArray::number(page.rotate) + " /Resources << /Font << /F1 3 0 R >> >> /Contents "
                + QByteArray::number(5 + 2 * i) + " 0 R >>";
        // /Length counts only the content; the newline added before "endstream" is outside it.
        objects << "<< /Length " + QByteArray::number(page.content.size()) + " >>\nstream\n" + page.content
                + "\nendstream";
    }
    QByteArray bytes = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each offset is taken before the "N 0 obj" header, which is where a cross-reference entry
        // must point; the first is 9, the length of "%PDF-1.4\n".
        offsets << bytes.size();
        bytes += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    bytes += extraObjects;
    const qsizetype table = bytes.size();
    // Entry 0 is the free-list head; each entry is exactly 20 bytes, the trailing space included,
    // e.g. offset 9 becomes "0000000009 00000 n \n".
    bytes += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        bytes += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Size counts entry 0 too; startxref gives the byte offset of the "xref" keyword.
    bytes += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(table) + "\n%%EOF\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray streamObject(int number, int generation, const QByteArray &content)
{
    return QByteArray::number(number) + ' ' + QByteArray::number(generation) + " obj\n<< /Length "
        + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
}

QByteArray textContent(const QStringList &lines, int angle, double x, double y)
{
    // The text matrix turns the text; "up" for the text is (-sin, cos), and each line goes the
    // other way.
    int cosine = 1;
    int sine = 0;
    // Any angle other than 90, 180 or 270 keeps the unturned matrix.
    switch (angle) {
    case 90:
        cosine = 0;
        sine = 1;
        break;
    case 180:
        cosine = -1;
        break;
    case 270:
        cosine = 0;
        sine = -1;
        break;
    default:
        break;
    }
    QByteArray content = "BT /F1 12 Tf\n";
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Each line moves opposite to the text's up direction; at 90 degrees (cosine 0, sine 1)
        // line i sits at (x + 16i, y), and at 0 degrees at (x, y - 16i).
        const double lineX = x + sine * 16.0 * static_cast<double>(i);
        const double lineY = y - cosine * 16.0 * static_cast<double>(i);
        QByteArray text = lines[i].toLatin1();
        // Backslashes are doubled first so the ones added before parentheses are not doubled
        // again; toLatin1 turns characters outside Latin-1 into '?'.
        text.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
        // Tm sets an absolute matrix [cos sin -sin cos x y] for every line, so no line-advance
        // operators are needed.
        content += QByteArray::number(cosine) + ' ' + QByteArray::number(sine) + ' ' + QByteArray::number(-sine)
            + ' ' + QByteArray::number(cosine) + ' ' + QByteArray::number(lineX) + ' '
            + QByteArray::number(lineY) + " Tm (" + text + ") Tj\n";
    }
    return content + "ET";
}

} // namespace quire::test
