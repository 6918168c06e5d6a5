#pragma once

// Comma-separated values read as RFC 4180 writes them, strictly: a file a spreadsheet or a
// payroll system saved is read as it was meant, and one that is not CSV is refused with the
// line where it goes wrong rather than read as something else.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quire {

struct CsvRecord
{
    QStringList fields;
    qsizetype line = 0; // the line (from 1) the record begins on
};

// Reads `bytes`, UTF-8 with or without a byte-order mark, as RFC 4180 records: fields
// separated by commas, records ended by CR LF (a lone LF is taken as well), a field enclosed
// in double quotes may hold commas, line breaks and doubled double quotes. Lines with nothing
// on them are passed over. False, with `error` naming the line (from 1), when the text is not
// UTF-8, a double quote stands inside a field that does not begin with one, text follows a
// closing double quote, a quoted field is not closed, a carriage return is not followed by a
// line feed, or a record has another number of fields than the first. The error never quotes
// the file's text: a field may be a secret.
bool readCsv(const QByteArray &bytes, QList<CsvRecord> *records, QString *error);

} // namespace quire
