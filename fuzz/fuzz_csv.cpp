// Writes fuzzed text (a key, a file name, an error of a server) as the cells of a delivery
// report in CSV, as --history --csv and the delivery report's export write it.

#include "DeliveryCsv.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// Reads one CSV line of `count` cells back as RFC 4180 says; false when it does not parse.
bool readLine(const QString &text, qsizetype count, QStringList *cells)
{
    qsizetype i = 0;
    while (cells->size() < count) {
        QString cell;
        if (i < text.size() && text[i] == u'"') {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return false;
                if (text[i] == u'"') {
                    if (i + 1 < text.size() && text[i + 1] == u'"') {
                        cell += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != u',' && text[i] != u'\r')
                cell += text[i++];
        }
        cells->append(cell);
        if (i < text.size() && text[i] == u',')
            ++i;
        else
            break;
    }
    return text.mid(i) == QStringLiteral("\r\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString value = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString cell = quire::csvCell(value);
    // No control character a terminal obeys, but for the line breaks the quotes carry; no
    // formula at the start.
    for (const QChar c : cell) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\r' && u != u'\n') || (u >= 0x7f && u < 0xa0))
            __builtin_trap();
    }
    if (!cell.isEmpty() && QStringLiteral("=+-@").contains(cell.front()))
        __builtin_trap();
    // The line reads back as the same number of cells.
    const QString line = quire::csvLine({value, QStringLiteral("x"), value});
    QStringList cells;
    if (!readLine(line, 3, &cells) || cells.size() != 3 || cells[1] != u"x" || cells[0] != cells[2])
        __builtin_trap();
    return 0;
}
