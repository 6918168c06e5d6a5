#pragma once

// The command-line front end's run: the burst job's report as the command line tells it (one
// line per recipient, or JSON) with its exit code, and the job's events on standard error.

#include "BurstJob.h"

#include <QJsonObject>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace quire {

// One recipient of a plan or a run (see RecipientReport).
using RecipientResult = RecipientReport;

struct RunResult
{
    QString document;
    qint64 pages = 0;
    QList<RecipientResult> recipients;
    QList<qint64> untagged; // pages (from 0) that carry no tag: they go to nobody
    QStringList warnings;   // a plan's: keys that read like another one
    qint64 run = 0;         // the run's id in the delivery journal (0: not recorded)
    QString testTo;         // a test run's address (empty: a real run) and its messages sent
    int testsSent = 0;
    // 0 every recipient got its file and (where mail was meant) its mail; 1 some did not;
    // 2 the run could not start. `reason` says why for 2.
    int exitCode = 0;
    QString reason;
    bool reasonShown = false; // the reason has been printed as the run's notice
};

// The command line's side of a run: every notice printed as one line on standard error
// ("quireline-burst: " in front), the mail path's passing notices too; nothing is asked (the
// resend choice comes from the options, a failure never pauses the run).
class CommandLineEvents : public RunEvents
{
public:
    void mailNotice(const QString &text) override;
    void notice(const RunNotice &notice) override;
    // A notice's text as one line: its lines joined by a blank.
    static QString oneLine(const QString &text);
};

// A request as the command line starts one: the mail path code of the settings, the subject
// and body of the default template (the placeholder subject without one), no cover page. The
// settings' notes and the template's warnings are told to `events` when `tell`.
RunRequest commandLineRequest(RunEvents &events, bool tell);

// A run's exit code as its recipients give it: 1 when a recipient got no file or, where mail was
// meant, no mail (a test run's recipients left out of its sample excepted); 0 otherwise.
int runExitCode(const RunResult &result);

// The plan of the job's run: the recipients in run order with the pages the burst would
// select and the file names the run would fix for them (a refused key has no file and says
// why in its error). Writes nothing. Engine errors (a page whose text cannot be read reliably)
// give exit code 2 with the reason.
RunResult planRun(BurstJob &job, CommandLineEvents &events);

// The job's run, and what became of each recipient of its plan; the exit code from the run's
// report.
RunResult runBurst(BurstJob &job, CommandLineEvents &events);

// {"document": ..., "pages": N, "untagged": [pages from 1], "recipients": [{"key", "pages"
// (from 1), "file", "delivery", "error"}]}; a missing file or error is null. A plan with
// warnings has them as "warnings": [texts].
QJsonObject toJson(const RunResult &result);
// One line per recipient: key, pages (from 1), file and delivery, separated by tabs; then
// one line telling how many pages carry no tag.
QString toText(const RunResult &result);

} // namespace quire
