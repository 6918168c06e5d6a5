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
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("quireline tests"));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(12);
    painter.setFont(font);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (p > 0)
            writer.newPage();
        int y = 60;
        for (const QString &line : pages[p]) {
            painter.drawText(50, y, line);
            y += 20;
        }
    }
    return painter.end();
}

bool makeGroffPdf(const QString &path, const QList<QStringList> &pages)
{
    QString source = QStringLiteral(".nf\n.ft H\n");
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (p > 0)
            source += QStringLiteral(".bp\n");
        if (pages[p].isEmpty())
            source += QStringLiteral("\\&\n"); // an empty page still needs output to exist
        for (QString line : pages[p]) {
            line.replace(u'\\', QStringLiteral("\\e"));
            if (line.startsWith(u'.') || line.startsWith(u'\''))
                line.prepend(QStringLiteral("\\&"));
            source += line + u'\n';
        }
    }
    QProcess groff;
    groff.start(QStringLiteral("groff"), {QStringLiteral("-Tps")});
    if (!groff.waitForStarted())
        return false;
    groff.write(source.toUtf8());
    groff.closeWriteChannel();
    if (!groff.waitForFinished(60000) || groff.exitCode() != 0)
        return false;
    const QByteArray ps = groff.readAllStandardOutput();
    QProcess ps2pdf;
    ps2pdf.start(QStringLiteral("ps2pdf"), {QStringLiteral("-"), path});
    if (!ps2pdf.waitForStarted())
        return false;
    ps2pdf.write(ps);
    ps2pdf.closeWriteChannel();
    return ps2pdf.waitForFinished(60000) && ps2pdf.exitCode() == 0 && QFile::exists(path);
}

QStringList pdfPageTexts(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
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
    return ok ? n : -1;
}

} // namespace quire::test
