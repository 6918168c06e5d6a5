// Opens fuzzed bytes as a report and reads the words of its pages, as a run does.

#include "Document.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.pdf"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    quire::PdfDocument document;
    if (!document.openDocument(path))
        return 0;
    const auto script = document.scriptObject();
    if (!script)
        return 0;
    // A few pages are enough: every page is read the same way.
    const qint64 pages = std::min<qint64>(script->numPages(), 4);
    for (qint64 page = 0; page < pages; ++page) {
        try {
            const qint64 words = std::min<qint64>(script->getPageNumWords(page), 2000);
            for (qint64 word = 0; word <= words; ++word)
                script->getPageNthWord(page, word, false);
        } catch (const quire::PageTextError &) {
            // A page whose text cannot be read reliably is refused: a result, not a fault.
        }
    }
    return 0;
}
