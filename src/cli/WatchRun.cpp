/*
 * Runs one report for the folder watcher and sums up how it went. runWatchedReport builds the
 * command-line request, marks it as the folder watcher's with no resending, and opens the
 * document. It then runs a BurstJob over a MailDelivery while a StopLink lets the shared WatchStop
 * reach that job. The returned WatchedRun carries the RunResult, an Ending chosen from the exit
 * code and the stop state, and a reason; its counting methods read the result's recipients. runCsv
 * reads one journal run's deliveries as CSV.
 */
#include "WatchRun.h"

#include "DeliveryCsv.h"
#include "MailDelivery.h"
#include "Journal.h"
#include "MailingRun.h"
#include "RecipientBurstNames.h"
#include "WatchStop.h"

#include <algorithm>
#include <exception>

namespace quire {

namespace {

// Takes the run's stop for as long as the run goes.
class StopLink
{
public:
    // The lambda holds `job` by reference, so it is valid only while the job lives. In
    // runWatchedReport the link is declared after the job and so is destroyed before it. setRun
    // calls the lambda at once when a stop was already asked for.
    StopLink(WatchStop &stop, BurstJob &job)
        : m_stop(stop)
    {
        m_stop.setRun([&job] { job.requestStop(); });
    }
    // Clears the stop function before the job is destroyed, so a later request never calls into a
    // dead job.
    ~StopLink() { m_stop.setRun({}); }
    StopLink(const StopLink &) = delete;
    StopLink &operator=(const StopLink &) = delete;

private:
    WatchStop &m_stop;
};

} // namespace

// The print set's entry is not counted.
int WatchedRun::recipients() const
{
    return static_cast<int>(std::count_if(result.recipients.cbegin(), result.recipients.cend(),
                                          [](const RecipientResult &r) { return r.key != printKey(); }));
}

int WatchedRun::count(const QString &delivery) const
{
    return static_cast<int>(std::count_if(result.recipients.cbegin(), result.recipients.cend(),
                                          [&](const RecipientResult &r) { return r.delivery == delivery; }));
}

// Example: 10 recipients with 6 sent, 1 already-sent and 2 deferred gives 1 failed.
int WatchedRun::failed() const
{
    return recipients() - count(QStringLiteral("sent")) - count(QStringLiteral("already-sent"))
        - count(QStringLiteral("deferred"));
}

QString WatchedRun::endingText() const
{
    // Busy shows the shared another-run message, while NotStarted falls through to the stored
    // reason.
    switch (ending) {
    case Ending::Completed:
        return QStringLiteral("completed");
    case Ending::Problems:
        return QStringLiteral("finished with problems");
    case Ending::Stopped:
        return QStringLiteral("stopped");
    case Ending::Busy:
        return QStringLiteral("could not start: ") + anotherRunMessage();
    case Ending::NotStarted:
        break;
    }
    return QStringLiteral("could not start: ") + reason;
}

WatchedRun runWatchedReport(const QString &path, WatchStop &stop)
{
    WatchedRun run;
    CommandLineEvents events;
    try {
        RunRequest request = commandLineRequest(events, true);
        request.delivery.frontEnd = QStringLiteral("folder watcher");
        // Deliveries made by earlier runs are not mailed again.
        request.delivery.resend = ResendChoice::Never;
        request.report = path;
        request.documentReadOnce = true;
        QString message;
        // An unopened report leaves the ending at NotStarted, with the notice as one line as its
        // reason, or a fixed text when that line is empty.
        if (!openReportDocument(path, request.document, &message)) {
            events.notice({message, NoticeSeverity::Information, {}});
            run.reason = CommandLineEvents::oneLine(message);
            if (run.reason.isEmpty())
                run.reason = QStringLiteral("The report cannot be opened.");
            return run;
        }
        MailDelivery mail;
        BurstJob job(request, mail);
        StopLink link(stop, job);
        run.result = runBurst(job, events);
        // Exit code 2 is a run that did not start. It is Busy when its reason is the another-run
        // message, Stopped when a stop was asked for, and otherwise stays NotStarted.
        if (run.result.exitCode == 2) {
            run.reason = CommandLineEvents::oneLine(run.result.reason);
            if (run.reason == anotherRunMessage())
                run.ending = WatchedRun::Ending::Busy;
            else if (stop.requested())
                run.ending = WatchedRun::Ending::Stopped;
            return run;
        }
    } catch (const std::exception &error) {
        run.reason = QString::fromUtf8(error.what());
        return run;
    }
    // Exit code 0 is Completed. Any other code is Stopped when a stop was asked for, and Problems
    // otherwise.
    run.ending = run.result.exitCode == 0 ? WatchedRun::Ending::Completed
        : stop.requested()                ? WatchedRun::Ending::Stopped
                                          : WatchedRun::Ending::Problems;
    return run;
}

QByteArray runCsv(qint64 run, QString *error)
{
    Journal journal;
    QList<JournalDelivery> deliveries;
    // Returns an empty array when the journal cannot be opened for reading or the run's deliveries
    // cannot be read; those calls fill `error`.
    if (!journal.open(Journal::defaultPath(), Journal::Access::Read, error)
        || !journal.deliveries(run, deliveries, error))
        return QByteArray();
    return deliveryCsv(deliveries);
}

} // namespace quire
