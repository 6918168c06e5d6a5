// engine_bench: times the document engine alone on a report made by make_report.
//
//   engine_bench REPORT.pdf COVER.pdf OUTDIR
//
// Opens the report, reads every page's words (as the tag scan does: the words after the
// "quire:" keyword), then assembles and saves one PDF per recipient behind the cover page.
// Prints the time of each step and pages per second.

#include "Document.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>

#include <cstdio>
#include <ctime>

using namespace quire;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: engine_bench REPORT.pdf COVER.pdf OUTDIR\n");
        return 2;
    }
    QElapsedTimer total;
    total.start();
    QElapsedTimer step;
    // Processor time of all threads, in ms, since the last call.
    std::clock_t cpuMark = std::clock();
    const auto cpuStep = [&cpuMark] {
        const std::clock_t now = std::clock();
        const auto ms = static_cast<qint64>((now - cpuMark) * 1000.0 / CLOCKS_PER_SEC);
        cpuMark = now;
        return ms;
    };

    step.start();
    PdfDocument source;
    QString reason;
    if (!source.openDocument(args[1], &reason)) {
        std::fprintf(stderr, "engine_bench: %s\n", qPrintable(reason));
        return 1;
    }
    const qint64 openMs = step.restart();
    const qint64 openCpu = cpuStep();

    // The tag of each page: the word after the first "quire:" word.
    const auto script = source.scriptObject();
    const qint64 pages = script->numPages();
    QMap<QString, QList<qint64>> pagesOf;
    QStringList order;
    qint64 words = 0;
    for (qint64 page = 0; page < pages; ++page) {
        const qint64 count = script->getPageNumWords(page);
        words += count;
        for (qint64 w = 0; w < count; ++w) {
            if (script->getPageNthWord(page, w, false).trimmed().toLower() == QStringLiteral("quire:")) {
                const QString key = script->getPageNthWord(page, w + 1, false).trimmed();
                if (!pagesOf.contains(key))
                    order << key;
                pagesOf[key] << page;
                break;
            }
        }
    }
    const qint64 wordsMs = step.restart();
    const qint64 wordsCpu = cpuStep();

    QDir().mkpath(args[3]);
    for (const QString &key : order) {
        PdfDocument work;
        if (!work.openDocument(args[2], &reason)) {
            std::fprintf(stderr, "engine_bench: cover: %s\n", qPrintable(reason));
            return 1;
        }
        for (qint64 page : pagesOf[key])
            work.insertPages(work.pageCount() - 1, source, page, 1, 0);
        if (!work.saveDocument(33, QDir(args[3]).filePath(key + QStringLiteral(".pdf")), &reason)) {
            std::fprintf(stderr, "engine_bench: %s\n", qPrintable(reason));
            return 1;
        }
    }
    const qint64 assembleMs = step.restart();
    const qint64 assembleCpu = cpuStep();
    const qint64 totalMs = total.elapsed();

    std::printf("pages %lld, words %lld, recipients %lld\n", pages, words, static_cast<qint64>(order.size()));
    std::printf("open        %7lld ms  cpu %7lld ms\n", openMs, openCpu);
    std::printf("read words  %7lld ms  cpu %7lld ms  (%.0f pages/s)\n", wordsMs, wordsCpu,
                wordsMs ? pages * 1000.0 / wordsMs : 0.0);
    std::printf("assemble    %7lld ms  cpu %7lld ms  (%.2f ms per recipient)\n", assembleMs, assembleCpu,
                order.isEmpty() ? 0.0 : double(assembleMs) / order.size());
    std::printf("total       %7lld ms  (%.0f pages/s)\n", totalMs, totalMs ? pages * 1000.0 / totalMs : 0.0);
    return 0;
}
