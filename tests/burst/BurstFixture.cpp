/*
 * Finds where a page's content stream lies in a PDF file and writes a copy of the file with 40
 * bytes cut out of that stream. contentStreamSpan gets the object number of the page's first
 * content stream from qpdf, then searches the raw bytes for that object's header; writeCutCopy
 * cuts inside the span it returns.
 */
#include "BurstFixture.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quire::test {

std::pair<qsizetype, qsizetype> contentStreamSpan(const QString &path, int page)
{
    QPDF pdf;
    pdf.processFile(path.toLocal8Bit().constData());
    QPDFObjectHandle pageObject = pdf.getAllPages().at(static_cast<std::size_t>(page));
    QPDFObjectHandle contents = pageObject.getKey("/Contents");
    if (contents.isArray())
        contents = contents.getArrayItem(0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, 0};
    const QByteArray bytes = file.readAll();
    const QByteArray header = QByteArray::number(contents.getObjectID()) + " 0 obj";
    qsizetype at = bytes.indexOf("\n" + header);
    if (at < 0)
        return {-1, 0};
    at = bytes.indexOf("stream", at);
    // Skips matches not followed by a line break, so the search stops at the keyword that opens
    // the data.
    while (at >= 0 && bytes.at(at + 6) != '\n' && bytes.at(at + 6) != '\r')
        at = bytes.indexOf("stream", at + 6);
    const qsizetype start = bytes.indexOf('\n', at) + 1;
    const qsizetype end = bytes.indexOf("endstream", start);
    return {start, end - start};
}

bool writeCutCopy(const QString &source, int page, const QString &target)
{
    const auto [start, length] = contentStreamSpan(source, page);
    if (start <= 0 || length <= 60)
        return false;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    // A span of 300 bytes starting at 1000 loses bytes 1100 to 1139.
    bytes.remove(start + length / 3, 40);
    return WorkingFolderFixture::writeFile(target, bytes);
}

} // namespace quire::test
