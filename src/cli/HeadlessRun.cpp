/*
 * Turns a BurstJob's plan or run into the command line's result, its exit code and its printed
 * form. commandLineRequest builds the request from the settings and the default template. planRun
 * and runBurst call the job and map its RunReport to a RunResult, and toJson or toText render that
 * result. Meanwhile CommandLineEvents prints the job's notices to standard error. Pages are
 * counted from 0 in the results and printed from 1. Exit code 2 marks a job that could not start,
 * and its recipient list is cleared.
 */
#include "HeadlessRun.h"

#include "MailAddress.h"
#include "MailSettings.h"
#include "MailingRun.h"
#include "PrintableText.h"
#include "RecipientBurstNames.h"
#include "Templates.h"

#include <QJsonArray>
#include <QTextStream>

namespace quire {

namespace {

// Each call makes its own stream on stderr; Qt::endl flushes it, so the line shows at once while
// the job is still working.
void printLine(const QString &text)
{
    QTextStream(stderr) << QStringLiteral("quireline-burst: ") << text << Qt::endl;
}

// Copies what plans and runs share. The test address and the sent count are taken only when the
// report has counts with a non-empty test address, so a real run leaves testTo empty.
RunResult resultOf(const RunReport &report)
{
    RunResult result;
    result.document = report.document;
    result.pages = report.pages;
    result.untagged = report.untagged;
    result.recipients = report.recipients;
    result.run = report.runId;
    if (report.counts && !report.counts->testAddress.isEmpty()) {
        result.testTo = report.counts->testAddress;
        result.testsSent = report.counts->sent;
    }
    return result;
}

} // namespace

QString CommandLineEvents::oneLine(const QString &text)
{
    QString line = text;
    line.replace(CR, u' ');
    return line;
}

// An empty passing notice from the mail path is dropped rather than printed as a bare prefix.
void CommandLineEvents::mailNotice(const QString &text)
{
    if (!text.isEmpty())
        printLine(text);
}

// Only the text is printed; the severity and title are not. The text is made one line first and
// then escaped.
void CommandLineEvents::notice(const RunNotice &notice)
{
    printLine(printableText(oneLine(notice.text)));
}

// A single recipient is enough to give 1: one without a file, or one meant for mail whose delivery
// is neither sent nor already-sent. In a test run (testTo set), skipped also passes. For example,
// deliveries sent, skipped, skipped give 0 in a test run but 1 in a real one. No recipients at all
// gives 1.
int runExitCode(const RunResult &result)
{
    if (result.recipients.isEmpty())
        return 1;
    for (const RecipientResult &r : result.recipients) {
        if (r.file.isEmpty())
            return 1;
        if (r.mailMeant && r.delivery != QStringLiteral("sent") && r.delivery != QStringLiteral("already-sent")
            && !(!result.testTo.isEmpty() && r.delivery == QStringLiteral("skipped")))
            return 1;
    }
    return 0;
}

// readIni fills notes with a problem line and a warning line. Each non-empty one becomes a Warning
// notice, but only when tell is set, so a caller can build the request without a word.
RunRequest commandLineRequest(RunEvents &events, bool tell)
{
    RunRequest request;
    IniNotes notes;
    request.mailPath = readIni(&notes);
    TemplateText text;
    QString note;
    const TemplateStep step = readDefaultTemplate(text, &note);
    if (tell) {
        for (const QString &line : {notes.problem, notes.warning}) {
            if (!line.isEmpty())
                events.notice({line, NoticeSeverity::Warning, {}});
        }
        // A missing template is told as Information under the missing-templates title; any other
        // template note is a Warning without a title.
        if (!note.isEmpty())
            events.notice({note, step == TemplateStep::Missing ? NoticeSeverity::Information : NoticeSeverity::Warning,
                           step == TemplateStep::Missing ? missingTemplatesTitle() : QString()});
    }
    request.subject = placeholderSubject();
    // The body box's text as the window is drawn, until a template fills it.
    request.body = QStringLiteral("enter your e-mail message.\r\n");
    // Only a Loaded template replaces the body. Its subject replaces the placeholder only when the
    // template has one, so a template without a subject keeps the placeholder subject.
    if (step == TemplateStep::Loaded) {
        request.body = text.body;
        if (text.hasSubject)
            request.subject = text.subject;
    }
    return request;
}

RunResult planRun(BurstJob &job, CommandLineEvents &events)
{
    const RunReport report = job.plan(events);
    RunResult result = resultOf(report);
    // A plan that could not start or failed gives 2 with no recipients; reasonShown is set only
    // for the NoReport start problem.
    if (report.end == RunEnd::CouldNotStart || report.end == RunEnd::Failed) {
        result.recipients.clear();
        result.exitCode = 2;
        result.reason = report.reason;
        result.reasonShown = report.startProblem == StartProblem::NoReport;
        return result;
    }
    result.reason = report.reason;
    result.warnings = report.warnings;
    // Every key other than the print key is checked for reading like another key, and those
    // warnings are added after the report's own.
    for (const RecipientResult &r : std::as_const(result.recipients)) {
        if (r.key != printKey())
            result.warnings.append(keyLookWarnings(r.key));
    }
    // A plan's exit code is 1 when there are no recipients or any recipient has no file (a refused
    // key), else 0. Deliveries are not looked at, since a plan sends nothing.
    result.exitCode = result.recipients.isEmpty() ? 1 : 0;
    for (const RecipientResult &r : std::as_const(result.recipients)) {
        if (r.file.isEmpty())
            result.exitCode = 1;
    }
    return result;
}

RunResult runBurst(BurstJob &job, CommandLineEvents &events)
{
    const RunReport report = job.run(events);
    RunResult result = resultOf(report);
    // A run counts as not started only when it neither reached its end nor made a single burst. A
    // run cut short after one burst keeps its recipients and gets its code from runExitCode. run
    // is reset to 0, so JSON shows it as null.
    if (!report.reachedEnd && report.bursts == 0) {
        result.recipients.clear();
        result.run = 0;
        result.exitCode = 2;
        result.reason = report.reason;
        // reasonShown follows whether the report gave a reason; the stock reason filled in below
        // stays unmarked.
        result.reasonShown = !report.reason.isEmpty();
        if (report.reason.isEmpty())
            result.reason = QStringLiteral("The run did not start.");
        return result;
    }
    result.exitCode = runExitCode(result);
    return result;
}

// Pages gain 1. An empty file, message id or error, and an invalid sentAt, become null; sentAt is
// otherwise written in UTC as ISO text. copy, warnings and test_to are left out entirely when
// empty, and a run of 0 is null.
QJsonObject toJson(const RunResult &result)
{
    QJsonArray recipients;
    for (const RecipientResult &r : result.recipients) {
        QJsonArray pages;
        for (const qint64 page : r.pages)
            pages.append(page + 1);
        QJsonObject o;
        o.insert(QStringLiteral("key"), r.key);
        o.insert(QStringLiteral("pages"), pages);
        o.insert(QStringLiteral("file"), r.file.isEmpty() ? QJsonValue() : QJsonValue(r.file));
        o.insert(QStringLiteral("delivery"), r.delivery);
        o.insert(QStringLiteral("attempts"), r.attempts);
        o.insert(QStringLiteral("message_id"),
                 r.messageId.isEmpty() ? QJsonValue() : QJsonValue(r.messageId));
        o.insert(QStringLiteral("sent_at"),
                 r.sentAt.isValid() ? QJsonValue(r.sentAt.toUTC().toString(Qt::ISODate)) : QJsonValue());
        o.insert(QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error));
        if (!r.copy.isEmpty())
            o.insert(QStringLiteral("copy"), r.copy);
        recipients.append(o);
    }
    QJsonArray untagged;
    for (const qint64 page : result.untagged)
        untagged.append(page + 1);
    QJsonObject root;
    root.insert(QStringLiteral("document"), result.document);
    root.insert(QStringLiteral("pages"), result.pages);
    root.insert(QStringLiteral("untagged"), untagged);
    root.insert(QStringLiteral("run"), result.run == 0 ? QJsonValue() : QJsonValue(result.run));
    root.insert(QStringLiteral("recipients"), recipients);
    if (!result.warnings.isEmpty())
        root.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(result.warnings));
    if (!result.testTo.isEmpty())
        root.insert(QStringLiteral("test_to"), result.testTo);
    return root;
}

// A recipient without pages or without a file prints "-" in that field. An already-sent recipient
// with a valid time gets that time in UTC, and an error follows after ": ". For example, key A on
// pages 0 and 2 with file a.pdf and delivery sent gives "A\t1,3\ta.pdf\tsent".
QString toText(const RunResult &result)
{
    QString out;
    for (const RecipientResult &r : result.recipients) {
        QStringList pages;
        for (const qint64 page : r.pages)
            pages.append(QString::number(page + 1));
        out += printableText(r.key) + u'\t' + (pages.isEmpty() ? QStringLiteral("-") : pages.join(u','))
            + u'\t' + (r.file.isEmpty() ? QStringLiteral("-") : printableText(r.file)) + u'\t'
            + r.delivery;
        if (r.delivery == QLatin1String("already-sent") && r.sentAt.isValid())
            out += u' ' + r.sentAt.toUTC().toString(Qt::ISODate);
        if (!r.error.isEmpty())
            out += QStringLiteral(": ") + printableText(r.error);
        out += u'\n';
    }
    // The untagged count is printed even when it is zero.
    out += QStringLiteral("Pages without a tag (sent to nobody): %1\n").arg(result.untagged.size());
    if (!result.testTo.isEmpty())
        out += testRunMessage(result.testsSent, printableText(result.testTo)) + u'\n';
    return out;
}

} // namespace quire
