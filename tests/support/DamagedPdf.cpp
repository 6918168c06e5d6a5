#include "DamagedPdf.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QFile>

namespace quire::test {

namespace {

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
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.toLocal8Bit().constData());
    QPDFObjectHandle pageObject = pdf.getAllPages().at(static_cast<std::size_t>(page));
    QPDFObjectHandle contents = pageObject.getKey("/Contents");
    if (contents.isArray())
        contents = contents.getArrayItem(0);
    bool ok = false;
    const QByteArray bytes = readAll(path, &ok);
    if (!ok)
        return {-1, 0};
    const QByteArray header = QByteArray::number(contents.getObjectID()) + " 0 obj";
    qsizetype at = bytes.indexOf("\n" + header);
    if (at < 0)
        return {-1, 0};
    at = bytes.indexOf("stream", at);
    while (at >= 0 && bytes.at(at + 6) != '\n' && bytes.at(at + 6) != '\r')
        at = bytes.indexOf("stream", at + 6);
    if (at < 0)
        return {-1, 0};
    const qsizetype start = bytes.indexOf('\n', at) + 1;
    const qsizetype end = bytes.indexOf("endstream", start);
    return {start, end - start};
}

bool writeCutCopy(const QString &source, int page, const QString &target)
{
    const auto [start, length] = contentStreamSpan(source, page);
    if (start <= 0 || length <= 60)
        return false;
    bool ok = false;
    QByteArray bytes = readAll(source, &ok);
    if (!ok)
        return false;
    bytes.remove(start + length / 3, 40);
    QFile file(target);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace quire::test
