/*
 * Prints what the delivery journal holds, for the command line; every function opens the default
 * journal for reading only. printHistory lists each run with its deliveries counted by label, as
 * tab-separated lines or as indented JSON, and given a report it hashes the file, passes the
 * SHA-256 to the journal's run query and adds each recipient's standing. printRunCsv writes one
 * run's deliveries as the delivery report's CSV. unfinishedOtherContentWarning builds a warning
 * line from the journal's unfinished runs of a report's path. Errors go to standard error and give
 * exit code 2.
 */
#include "HeadlessHistory.h"

#include "DeliveryCsv.h"
#include "Journal.h"
#include "PrintableText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace quire {

namespace {

constexpr int kCannotStart = 2;

// Lets a caller write return fail(...), giving the same exit code as a watch that cannot start.
int fail(const QString &reason)
{
    QTextStream(stderr) << QStringLiteral("quireline-burst: ") << reason << Qt::endl;
    return kCannotStart;
}

QString isoTime(const QDateTime &time)
{
    // Invalid times give an empty text column; valid ones are written in UTC in ISO 8601.
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QJsonValue jsonTime(const QDateTime &time)
{
    // An invalid time becomes JSON null rather than an empty string.
    return time.isValid() ? QJsonValue(isoTime(time)) : QJsonValue();
}

QJsonValue jsonText(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The deliveries of a run counted by how reports name them ("sent": 3, ...).
QMap<QString, int> countsOf(const QList<JournalDelivery> &deliveries)
{
    // QMap keeps labels sorted, so {"failed": 1, "sent": 3} prints as "1 failed, 3 sent" in text
    // and in the same key order in JSON.
    QMap<QString, int> counts;
    for (const JournalDelivery &d : deliveries)
        ++counts[d.label()];
    return counts;
}

QString countsText(const QMap<QString, int> &counts)
{
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    return parts.isEmpty() ? QStringLiteral("no recipients") : parts.join(QStringLiteral(", "));
}

// The keys inserted here are the JSON output's field names; server and sender are null when empty.
QJsonObject runJson(const JournalRun &run, const QMap<QString, int> &counts)
{
    QJsonObject deliveries;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        deliveries.insert(it.key(), it.value());
    QJsonObject o;
    o.insert(QStringLiteral("id"), run.id);
    o.insert(QStringLiteral("started"), jsonTime(run.started));
    o.insert(QStringLiteral("ended"), jsonTime(run.ended));
    o.insert(QStringLiteral("ending"), runEndingName(run.ending));
    o.insert(QStringLiteral("report"), run.reportPath);
    o.insert(QStringLiteral("sha256"), run.reportSha256);
    o.insert(QStringLiteral("pages"), run.pageCount);
    o.insert(QStringLiteral("mode"), run.mode);
    o.insert(QStringLiteral("front_end"), run.frontEnd);
    o.insert(QStringLiteral("mail_path"), run.mailPath);
    o.insert(QStringLiteral("server"), jsonText(run.server));
    o.insert(QStringLiteral("sender"), jsonText(run.sender));
    o.insert(QStringLiteral("deliveries"), deliveries);
    return o;
}

QString runLine(const JournalRun &run, const QMap<QString, int> &counts)
{
    // Tab-separated columns: id, start, ending, mode, front end, mail path, escaped report path,
    // counts.
    return QStringList {QString::number(run.id), isoTime(run.started), runEndingName(run.ending),
                        run.mode, run.frontEnd, run.mailPath, printableText(run.reportPath), countsText(counts)}
               .join(u'\t')
        + u'\n';
}

// A recipient's standing for the report: sent when any run sent it, otherwise the newest
// delivery's state.
struct Standing
{
    QString delivery;
    QDateTime sentAt;
    QString messageId;
};

Standing standingOf(const ReportRecipientState &state)
{
    // Only a sent standing carries a send time; otherwise sentAt stays invalid and is printed
    // empty or as null.
    if (state.delivered.kind == EarlierDelivery::Kind::Sent)
        return {QStringLiteral("sent"), state.delivered.when, state.delivered.messageId};
    const JournalDelivery &last = state.last;
    // A message id from an earlier delivery stands in when the newest delivery has none.
    return {last.label(), QDateTime(),
            last.messageId.isEmpty() ? last.earlierMessageId : last.messageId};
}

} // namespace

// Output is gathered first and written only at the end, so a journal error part way through leaves
// nothing on out.
int printHistory(QTextStream &out, bool json, const QString &reportPath)
{
    Journal journal;
    QString error;
    if (!journal.open(Journal::defaultPath(), Journal::Access::Read, &error))
        return fail(error);

    // sha stays empty when no report is given; it is computed before the runs are read because the
    // run query takes it.
    QString sha;
    if (!reportPath.isEmpty() && !fileSha256(reportPath, sha, &error))
        return fail(QStringLiteral("The report ") + error);

    QList<JournalRun> runs;
    if (!journal.runs(runs, &error, sha))
        return fail(error);
    QJsonArray runsJson;
    QString text;
    for (const JournalRun &run : std::as_const(runs)) {
        QList<JournalDelivery> deliveries;
        if (!journal.deliveries(run.id, deliveries, &error))
            return fail(error);
        const QMap<QString, int> counts = countsOf(deliveries);
        runsJson.append(runJson(run, counts));
        text += runLine(run, counts);
    }

    QJsonObject root;
    root.insert(QStringLiteral("journal"), Journal::defaultPath());
    root.insert(QStringLiteral("runs"), runsJson);
    // The recipients section and the report's fields appear only when a report was given.
    if (!reportPath.isEmpty()) {
        QList<ReportRecipientState> states;
        if (!journal.reportStates(sha, states, &error))
            return fail(error);
        QJsonArray recipients;
        text += QStringLiteral("\nRecipients of %1:\n")
                    .arg(printableText(QFileInfo(reportPath).absoluteFilePath()));
        for (const ReportRecipientState &state : std::as_const(states)) {
            const Standing standing = standingOf(state);
            QJsonObject o;
            o.insert(QStringLiteral("key"), state.last.key);
            o.insert(QStringLiteral("delivery"), standing.delivery);
            o.insert(QStringLiteral("run"), state.last.runId);
            o.insert(QStringLiteral("attempts"), state.last.attempts);
            o.insert(QStringLiteral("message_id"), jsonText(standing.messageId));
            o.insert(QStringLiteral("sent_at"), jsonTime(standing.sentAt));
            o.insert(QStringLiteral("error"), jsonText(state.last.error));
            recipients.append(o);
            // Keys and server replies come from outside: printed in their escaped form.
            text += QStringList {printableText(state.last.key), standing.delivery,
                                 isoTime(standing.sentAt), printableText(state.last.error)}
                        .join(u'\t')
                + u'\n';
        }
        root.insert(QStringLiteral("report"), QFileInfo(reportPath).absoluteFilePath());
        root.insert(QStringLiteral("sha256"), sha);
        root.insert(QStringLiteral("recipients"), recipients);
    }
    if (json)
        out << QJsonDocument(root).toJson(QJsonDocument::Indented);
    else
        out << (runs.isEmpty() ? QStringLiteral("The delivery journal holds no runs.\n") : text);
    return 0;
}

int printRunCsv(QTextStream &out, const QString &runId)
{
    // Anything toLongLong cannot parse, such as "12abc", and any number below 1 are refused.
    bool ok = false;
    const qint64 id = runId.toLongLong(&ok);
    if (!ok || id <= 0)
        return fail(QStringLiteral("--csv needs a run number (see --history)."));
    Journal journal;
    QString error;
    JournalRun run;
    QList<JournalDelivery> deliveries;
    // Each step runs only if the one before succeeded, so error holds the first failure, including
    // a run number the journal does not know.
    if (!journal.open(Journal::defaultPath(), Journal::Access::Read, &error)
        || !journal.run(id, run, &error) || !journal.deliveries(id, deliveries, &error))
        return fail(error);
    // deliveryCsv gives UTF-8 bytes, decoded here for the text stream.
    out << QString::fromUtf8(deliveryCsv(deliveries));
    return 0;
}

QString unfinishedOtherContentWarning(const QString &reportPath)
{
    Journal journal;
    QString sha;
    QList<JournalRun> runs;
    // Every step is given nullptr for its error, so any failure, or no matching run, gives an
    // empty string and no warning.
    if (!fileSha256(reportPath, sha, nullptr)
        || !journal.open(Journal::defaultPath(), Journal::Access::Read, nullptr)
        || !journal.unfinishedRunsOfPath(QFileInfo(reportPath).absoluteFilePath(), sha, runs, nullptr)
        || runs.isEmpty())
        return QString();
    // The first run the journal returns is the one named in the warning.
    const JournalRun &last = runs.first();
    return QStringLiteral("warning: run %1 of %2 (%3) had other content and left recipients not "
                          "sent; this run mails the report as it is now")
        .arg(last.id)
        .arg(last.reportPath, isoTime(last.started));
}

} // namespace quire
