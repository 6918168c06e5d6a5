/*
 * Decodes the bytes as UTF-8, then walks the text one character at a time, building each record
 * field by field and counting lines so that an error can name where it happened. Quoted and
 * unquoted fields take separate paths, and each field ends at a comma, a line end or the end of
 * the text. Any failure clears what was already collected, so a false return never leaves a
 * partial table.
 */
#include "CsvReading.h"

#include <QStringDecoder>

namespace quire {

namespace {

// Clears the records so every false return leaves *records empty, and puts the line number before
// the reason.
bool fail(QList<CsvRecord> *records, QString *error, qsizetype line, const QString &what)
{
    records->clear();
    if (error)
        *error = QStringLiteral("line %1: %2").arg(line).arg(what);
    return false;
}

} // namespace

bool readCsv(const QByteArray &bytes, QList<CsvRecord> *records, QString *error)
{
    records->clear();
    QByteArrayView view(bytes);
    // Cut here because ConvertInitialBom would otherwise keep the mark as U+FEFF at the front of
    // the first field.
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(view);
    if (decoder.hasError()) {
        if (error)
            *error = QStringLiteral("the file is not UTF-8 text");
        return false;
    }

    const qsizetype size = text.size();
    qsizetype i = 0;
    qsizetype line = 1;
    while (i < size) {
        // A line with nothing on it.
        if (text[i] == u'\n') {
            ++i;
            ++line;
            continue;
        }
        if (text[i] == u'\r' && i + 1 < size && text[i + 1] == u'\n') {
            i += 2;
            ++line;
            continue;
        }
        CsvRecord record;
        record.line = line;
        for (;;) {
            QString field;
            if (i < size && text[i] == u'"') {
                // An unclosed quote is reported at the line where it opened, not at the last line
                // read.
                const qsizetype opened = line;
                ++i;
                for (;;) {
                    if (i >= size)
                        return fail(records, error, opened, QStringLiteral("a quoted field is not closed"));
                    const QChar c = text[i];
                    if (c == u'"') {
                        if (i + 1 < size && text[i + 1] == u'"') {
                            field += u'"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // A line break inside quotes belongs to the field but still advances the
                    // count, so later records and errors get their true line.
                    if (c == u'\n')
                        ++line;
                    field += c;
                    ++i;
                }
                // For example, "ab"c fails here, while "ab", and "ab" at the end of the text pass.
                if (i < size && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n')
                    return fail(records, error, line, QStringLiteral("text follows the closing double quote of a field"));
            } else {
                while (i < size && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n') {
                    if (text[i] == u'"')
                        return fail(records, error, line,
                                    QStringLiteral("a double quote stands inside a field that does not begin with one"));
                    field += text[i++];
                }
            }
            record.fields.append(field);
            if (i < size && text[i] == u',') {
                ++i;
                continue;
            }
            break;
        }
        // The record's end: CR LF, LF or the end of the text.
        if (i < size && text[i] == u'\r') {
            // Outside quotes a CR counts only as the first half of CR LF; inside quotes it was
            // already kept as field text.
            if (i + 1 >= size || text[i + 1] != u'\n')
                return fail(records, error, line, QStringLiteral("a carriage return is not followed by a line feed"));
            ++i;
        }
        // At the end of the text there is no line feed to skip, so a last record without a line
        // end is taken as well.
        if (i < size) {
            ++i; // the line feed
            ++line;
        }
        // The first record sets the width: a first line a,b,c and a later line x,y fail with "2
        // fields where the first line has 3".
        if (!records->isEmpty() && record.fields.size() != records->first().fields.size())
            return fail(records, error, record.line,
                        QStringLiteral("%1 fields where the first line has %2")
                            .arg(record.fields.size())
                            .arg(records->first().fields.size()));
        records->append(std::move(record));
    }
    return true;
}

} // namespace quire
