// words_compare: reads every page's words of each PDF given with the engine's two routes and
// reports any difference.
//
//   words_compare FILE.pdf...
//
// The routes: readPageWords (poppler-qt6's Page::textList, page by page on one document) and
// readAllPageWords (poppler's core on a document of each reading thread's own). Every word
// with its separator, the error text and the structure flag of every page must agree. Prints
// one line per file and the time of each route; exits with 1 on any difference.

#include "PageWords.h"
#include "PopplerMessages.h"

#include <poppler-qt6.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace quire;

namespace {

QString visible(QString word)
{
    return word.replace(QChar(u'\r'), QStringLiteral("\\r"));
}

// Prints the first few differences between two readings of one page; returns their number.
int comparePage(const QString &path, int page, const PageWords &old, const PageWords &fresh)
{
    int differences = 0;
    const auto report = [&](const QString &what) {
        if (differences++ < 5)
            std::printf("  %s page %d: %s\n", qPrintable(path), page + 1, qPrintable(what));
    };
    if (old.error != fresh.error)
        report(QStringLiteral("error \"%1\" / \"%2\"").arg(old.error, fresh.error));
    if (old.structureDamaged != fresh.structureDamaged)
        report(QStringLiteral("structure flag %1 / %2").arg(old.structureDamaged).arg(fresh.structureDamaged));
    if (old.count() != fresh.count())
        report(QStringLiteral("%1 / %2 words").arg(old.count()).arg(fresh.count()));
    for (qint64 i = 0; i < std::max(old.count(), fresh.count()); ++i) {
        if (old.word(i) != fresh.word(i))
            report(QStringLiteral("word %1: \"%2\" / \"%3\"").arg(i).arg(visible(old.word(i)), visible(fresh.word(i))));
    }
    return differences;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    installPopplerMessageHandler();
    const QStringList files = QCoreApplication::arguments().mid(1);
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: words_compare FILE.pdf...\n");
        return 2;
    }
    int differingFiles = 0;
    qint64 totalPages = 0;
    qint64 totalWords = 0;
    for (const QString &path : files) {
        std::unique_ptr<Poppler::Document> document;
        {
            PopplerMessageScope openMessages;
            document = Poppler::Document::load(path);
        }
        if (!document || document->isLocked()) {
            std::printf("skipped (%s): %s\n", document ? "locked" : "not opened", qPrintable(path));
            continue;
        }
        QElapsedTimer timer;
        timer.start();
        std::vector<PageWords> old;
        for (int page = 0; page < document->numPages(); ++page)
            old.push_back(readPageWords(*document, page));
        const qint64 oldMs = timer.elapsed();
        // A document of its own: poppler keeps the pages it has read, and complains about a
        // damaged page dictionary only the first time.
        std::unique_ptr<Poppler::Document> second;
        {
            PopplerMessageScope openMessages;
            second = Poppler::Document::load(path);
        }
        timer.restart();
        const std::vector<PageWords> fresh = readAllPageWords(*second, path, 2);
        const qint64 freshMs = timer.restart();

        int differences = 0;
        qint64 words = 0;
        if (old.size() != fresh.size()) {
            std::printf("  %s: %zu / %zu pages\n", qPrintable(path), old.size(), fresh.size());
            ++differences;
        }
        for (std::size_t page = 0; page < std::min(old.size(), fresh.size()); ++page) {
            differences += comparePage(path, static_cast<int>(page), old[page], fresh[page]);
            words += old[page].count();
        }
        totalPages += static_cast<qint64>(old.size());
        totalWords += words;
        if (differences)
            ++differingFiles;
        std::printf("%s: %zu pages, %lld words, %d differences (textList %lld ms on one thread, "
                    "core %lld ms on two): %s\n",
                    differences ? "DIFFERENT" : "same", old.size(), words, differences, oldMs, freshMs,
                    qPrintable(path));
    }
    std::printf("%lld pages, %lld words, %d files with differences\n", totalPages, totalWords, differingFiles);
    return differingFiles ? 1 : 0;
}
