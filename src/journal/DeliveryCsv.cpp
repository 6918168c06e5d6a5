/*
 * Builds the delivery report as CSV text. Each value is escaped with printableText except for its
 * line breaks, then guarded against formula starts, then quoted where needed. csvLine joins the
 * cells of one row, and deliveryCsv writes the header and one row per delivery. For a skipped
 * delivery the sent time and message id come from the earlier delivery when the row has none of
 * its own.
 */
#include "DeliveryCsv.h"

#include "PrintableText.h"

namespace quire {

namespace {

QString csvTime(const QDateTime &time)
{
    // An invalid time gives an empty cell instead of a text for an unset date.
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

// The value with every control and format character escaped as the text history shows it, but
// for its line breaks (CR LF or LF), which the quoting carries.
QString escapedValue(const QString &value)
{
    QString escaped;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A CR not followed by LF is not a break and goes to printableText with the rest. For
        // example, "a\r\nb" gives printableText("a"), then CR LF, then printableText("b").
        const bool crlf = value[i] == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n';
        if (value[i] != u'\n' && !crlf)
            continue;
        escaped += printableText(value.mid(start, i - start));
        escaped += crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
        if (crlf)
            ++i;
        start = i + 1;
    }
    return escaped + printableText(value.mid(start));
}

} // namespace

QString csvCell(const QString &value)
{
    QString cell = escapedValue(value);
    // The guard is checked on the escaped text, so a value that began with a control character now
    // starts with its escape, not with a formula sign. "=SUM(A1)" becomes "'=SUM(A1)".
    if (!cell.isEmpty() && QStringLiteral("=+-@").contains(cell.front()))
        cell.prepend(u'\'');
    // Quoting comes after the guard, so the apostrophe ends up inside the quotes: "-1,2" becomes
    // "'-1,2" wrapped in double quotes.
    if (cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\r') || cell.contains(u'\n')) {
        cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        cell = u'"' + cell + u'"';
    }
    return cell;
}

QString csvLine(const QStringList &cells)
{
    QStringList written;
    written.reserve(cells.size());
    for (const QString &cell : cells)
        written.append(csvCell(cell));
    return written.join(u',') + QStringLiteral("\r\n");
}

QByteArray deliveryCsv(const QList<JournalDelivery> &deliveries)
{
    QString text = csvLine({QStringLiteral("key"), QStringLiteral("pages"), QStringLiteral("file"),
                            QStringLiteral("state"), QStringLiteral("attempts"),
                            QStringLiteral("error"), QStringLiteral("planned"),
                            QStringLiteral("sent"), QStringLiteral("message_id")});
    for (const JournalDelivery &d : deliveries) {
        QStringList pages;
        // The pages form one cell joined by commas, which csvCell then quotes: pages 3 and 4
        // become "3,4" in double quotes.
        for (const qint64 page : d.pages)
            pages.append(QString::number(page));
        // A delivery skipped for an earlier run's sending shows when that one was sent.
        const QDateTime sent = d.sent.isValid() ? d.sent : d.earlierSent;
        text += csvLine({d.key, pages.join(u','), d.file, d.label(), QString::number(d.attempts),
                         d.error, csvTime(d.planned), csvTime(sent),
                         d.messageId.isEmpty() ? d.earlierMessageId : d.messageId});
    }
    return text.toUtf8();
}

} // namespace quire
