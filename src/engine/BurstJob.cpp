#include "BurstJob.h"

#include "DocumentCommands.h"
#include "Journal.h"
#include "MailingRun.h"
#include "OutputsAhead.h"
#include "PrintableText.h"
#include "RecipientBurst.h"
#include "RunContext.h"
#include "RunLog.h"
#include "RunProtection.h"
#include "RunThreads.h"
#include "TagScan.h"
#include "TemporaryFiles.h"
#include "WorkingFolder.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <exception>
#include <optional>

namespace quire {

namespace {

// A message's text as one line: its lines joined by a blank.
QString oneLine(const QString &text)
{
    QString line = text;
    line.replace(CR, u' ');
    return line;
}

// Passes every event on to the front end's observer and keeps what the report needs: each
// recipient's burst, and the last notice told (the reason of a run that could not start).
class KeptEvents : public RunEvents
{
public:
    explicit KeptEvents(RunEvents &front) : m_front(front) {}

    void progress(RunPhase phase, qint64 done, qint64 total) override
    {
        // A burst for every recipient at most: kept to the end of the run, without room to spare.
        if (phase == RunPhase::Recipients && bursts.capacity() < total)
            bursts.reserve(total);
        m_front.progress(phase, done, total);
    }
    void status(const QString &caption, bool paintNow) override { m_front.status(caption, paintNow); }
    void recipient(const QString &key) override { m_front.recipient(key); }
    void burstDone(const BurstReport &report) override
    {
        bursts.append(report);
        m_front.burstDone(report);
    }
    void problem(const RecipientProblem &problem) override { m_front.problem(problem); }
    void mailing(bool handedOver) override { m_front.mailing(handedOver); }
    void mailNotice(const QString &text) override { m_front.mailNotice(text); }
    void notice(const RunNotice &notice) override
    {
        lastNotice = notice.text;
        m_front.notice(notice);
    }
    ReviewChoice reviewRecipients(const QStringList &keys) override { return m_front.reviewRecipients(keys); }
    bool resendUnknown(const QString &question) override { return m_front.resendUnknown(question); }
    bool stopAfterFailure(const RunNotice &failure) override
    {
        lastNotice = failure.text;
        return m_front.stopAfterFailure(failure);
    }

    QList<BurstReport> bursts;
    QString lastNotice;

private:
    RunEvents &m_front;
};

// How the run's steps came out, before the report is made of them.
struct Steps
{
    QStringList keys;       // the recipients in run order (as the plan names them)
    bool reachedEnd = false; // through to the end of the run
    StartProblem startProblem = StartProblem::None;
    bool failed = false;     // an engine error ended it
    bool reviewCancelled = false;
};

// The files the automatic run writes, in its order: every recipient not left out that has
// pages and a file name.
QList<OutputsAhead::Job> outputJobs(RunState &state, const BurstRun &run, const QStringList &keys,
                                    const QSet<QString> &leftOut)
{
    QList<OutputsAhead::Job> jobs;
    jobs.reserve(keys.size()); // held for the whole run: no room to spare
    const std::shared_ptr<DocumentScript> script = state.sourceDocument->scriptObject();
    for (const QString &key : keys) {
        if (leftOut.contains(key))
            continue;
        const QList<qint64> pages = selectPages(state, script, key);
        const PlannedOutput *planned = run.output(key);
        const std::optional<FileLock> lock = fileLockFor(state, key);
        if (pages.isEmpty() || !planned || planned->refused() || (lock && !lock->refusal.isEmpty()))
            continue;
        jobs.append({key, pages, workingFile(planned->fileName),
                     lock ? std::optional<QByteArray>(lock->password) : std::nullopt});
    }
    return jobs;
}

// The run from its subject check up to its end. Notices go through `context.events`.
void processDocument(RunContext &context, Steps &steps)
{
    const RunRequest &request = context.request;
    RunState &state = context.state;
    RunEvents &events = context.events;
    const auto cannotStart = [&steps](StartProblem problem) { steps.startProblem = problem; };

    if (request.subject == placeholderSubject()) {
        events.notice({QStringLiteral("Please Enter a Subject Heading before Processing"),
                       NoticeSeverity::Information, {}});
        return cannotStart(StartProblem::NoSubject);
    }

    RunLog runLog(RunLog::fileName(), workingFile(RunLog::fileName()));
    if (runLog.movedToFallback())
        events.notice({runLog.fallbackWarning(), NoticeSeverity::Warning, {}});
    runLog.Writeline(RunLog::startBanner());

    const QString coverPath = coverPagePath();
    if (!QFileInfo::exists(coverPath)) {
        events.notice({QStringLiteral("Please ensure that you have HEADER.pdf in ") + displayWorkingFolder()
                           + QStringLiteral(" folder."),
                       NoticeSeverity::Information, {}});
        return cannotStart(StartProblem::NoCoverPage);
    }

    // What saves of ended processes left behind; never a file a running process still writes.
    removeStaleTemporaries(workingFolder());

    runLog.Writeline(RunLog::timeLine());
    runLog.Writeline(RunLog::recipientsBanner());

    OrderedTable<QString, bool> recipientTable;
    const std::shared_ptr<DocumentScript> script = state.sourceDocument->scriptObject();
    runScan(context, script, recipientTable);
    // Stopped while scanning: nothing has been written or sent.
    if (state.runStop.stopRequested()) {
        steps.reviewCancelled = true;
        return;
    }

    state.pageTagKeys = state.pageTags->keys();
    state.pageTagItems = state.pageTags->Items();

    // The passwords of a run that locks its files, before the review shows who has none.
    if (!readRunPasswords(context))
        return cannotStart(StartProblem::NoPasswords);

    // The cover page is read and every file name fixed once, before the first burst, from
    // the keys this run can burst (the print set's name is kept for it in every run).
    std::optional<BurstRun> burstRun;
    const auto fixedRun = [&](QStringList keys) -> const BurstRun & {
        if (!burstRun) {
            keys.append(printKey());
            burstRun.emplace(coverPath, keys);
        }
        return *burstRun;
    };

    // The journal's side of a run that mails: started after the cover page was read and
    // before the first burst; a run that cannot have it stops before anything is mailed.
    std::optional<MailingRun> mailing;
    struct Detach
    {
        RunState &state;
        ~Detach() { state.mailingRun = nullptr; }
    } detach {state};
    const auto startMailing = [&](const QStringList &keys, const QString &mode, const ReviewChoice &review) {
        if (state.printMode)
            return true;
        QList<MailingRun::Recipient> recipients;
        for (const QString &key : keys)
            recipients.append({key, selectPages(state, script, key)});
        mailing.emplace(context);
        // "Send a Test to..." in the review, or a test asked for by the request.
        const QString testTo = review.testTo.isEmpty() ? request.delivery.testTo : review.testTo;
        if (!testTo.isEmpty())
            mailing->setTest(testTo, request.delivery.testSample);
        if (!mailing->start(state.sourceDocument->path(), script->numPages(), mode, recipients)) {
            mailing.reset();
            return false;
        }
        // Recipients ticked in the review are the user's explicit choice, sent before or not;
        // unticked ones are left out.
        if (review.answer == ReviewChoice::Answer::Send)
            mailing->reviewed(review.skipped);
        if (review.continueAfterErrors)
            state.continueAfterErrors = *review.continueAfterErrors;
        state.mailingRun = &*mailing;
        return true;
    };
    const auto review = [&](const QStringList &keys) {
        return request.review ? events.reviewRecipients(keys) : ReviewChoice();
    };

    if (request.mode == RunMode::One) {
        const QString key = request.key;
        events.recipient(key);
        steps.keys = {key};
        if (key.isEmpty()) {
            events.notice({QStringLiteral("Please Select an email address or type an email"),
                           NoticeSeverity::Information, {}});
            return cannotStart(StartProblem::NoAddress);
        }
        const ReviewChoice choice = review({key});
        if (choice.answer == ReviewChoice::Answer::Cancel) {
            steps.reviewCancelled = true;
            return;
        }
        const BurstRun &run = fixedRun({key});
        if (!startMailing({key}, QStringLiteral("manual"), choice))
            return cannotStart(StartProblem::MailCannotStart);
        if (!choice.skipped.contains(key)) {
            events.progress(RunPhase::Recipients, 1, 1);
            BurstRecipient(context, key, run);
        }
    } else if (request.mode == RunMode::All) {
        if (recipientTable.isEmpty()) {
            events.notice({QStringLiteral("Cannot Process ") + request.report + QStringLiteral(".") + CR
                               + QStringLiteral("File contains no valid quire tags."),
                           NoticeSeverity::Information, {}});
            state.pageTags->RemoveAll();
            return cannotStart(StartProblem::NoTags);
        }
        events.recipient(recipientTable.keys().first());
        if (recipientTable.keys().first().isEmpty()) {
            events.notice({QStringLiteral("Please input a word"), NoticeSeverity::Information, {}});
        } else {
            const QStringList keys = recipientTable.keys();
            steps.keys = keys;
            const ReviewChoice choice = review(keys);
            if (choice.answer == ReviewChoice::Answer::Cancel) {
                steps.reviewCancelled = true;
                return;
            }
            // A report read by this run alone: once every page's tag is read (one pass finds
            // every recipient's pages), its words go before the run's records of its
            // recipients are made.
            if (!request.document || request.documentReadOnce) {
                selectPages(state, script, keys.first());
                state.sourceDocument->letWordsGo();
            }
            const BurstRun &run = fixedRun(keys);
            if (!startMailing(keys, QStringLiteral("automatic"), choice))
                return cannotStart(StartProblem::MailCannotStart);
            // The files are written ahead on every core while this thread logs and mails them
            // in order (QUIRELINE_THREADS=1: each one here, just before its mail).
            std::optional<OutputsAhead> ahead;
            if (const int threads = runThreads(); threads > 1)
                ahead.emplace(*state.sourceDocument, run.coverCopy(), run.coverAsIs(), !request.coverPage,
                              outputJobs(state, run, keys, choice.skipped), threads,
                              OutputsAhead::renewalFor(*state.sourceDocument));
            for (qsizetype i = 0; i < keys.size(); ++i) {
                // Stop: the recipients after the current one are not tried.
                if (state.runStop.stopRequested())
                    break;
                const QString &key = keys[i];
                if (choice.skipped.contains(key))
                    continue;
                events.progress(RunPhase::Recipients, i + 1, keys.size());
                events.recipient(key);
                runLog.Writeline(RunLog::recipientLine(key));
                BurstRecipient(context, key, run, ahead ? &*ahead : nullptr);
            }
        }
    }

    if (state.printMode && !state.runStop.stopRequested()) {
        steps.keys = {printKey()};
        events.recipient(printKey());
        events.progress(RunPhase::Recipients, 1, 1);
        BurstRecipient(context, printKey(), fixedRun({}));
    }
    if (mailing)
        mailing->finish(false);
    if (!state.runProblems.isEmpty())
        events.notice({runProblemsMessage(state.runProblems), NoticeSeverity::Information, {}});
    steps.reachedEnd = true;
}

// What the delivery journal recorded of each recipient of the run: its delivery, attempts,
// error, Message-ID and when it was sent, as the journal holds them (no error where it holds
// none). A recipient left unknown by an earlier run shows that delivery's attempts and error.
// A recipient without a file keeps what the burst said.
void addJournalStates(RunReport &report)
{
    if (report.runId == 0)
        return;
    const bool testRun = report.counts && !report.counts->testAddress.isEmpty();
    Journal journal;
    QString error;
    if (!journal.open(Journal::defaultPath(), Journal::Access::Read, &error)) {
        report.problems.append({QString(), error, error});
        return;
    }
    // Each recipient (the run's keys are distinct) takes the first row of its key, as the rows
    // are read in the run's order: a long run's rows are never all held at once.
    QHash<QString, qsizetype> waiting;
    waiting.reserve(report.recipients.size());
    for (qsizetype i = 0; i < report.recipients.size(); ++i)
        waiting.insert(report.recipients[i].key, i);
    QList<std::pair<qsizetype, qint64>> earlierUnknown; // recipient, the earlier delivery
    const auto take = [&](const JournalDelivery &d) {
        const auto found = waiting.constFind(d.key);
        if (found == waiting.cend())
            return;
        const qsizetype at = found.value();
        waiting.erase(found);
        RecipientReport &r = report.recipients[at];
        // Left out of the mail by the run itself (no mail path, nothing sent, the print set):
        // the burst's own account stands. A test run's recipients outside its sample were
        // meant to be left out.
        if (r.file.isEmpty() || (d.state == DeliveryState::Skipped && !d.earlierState && !testRun))
            return;
        // A row the journal could not take the next state of: never tried, or handed over
        // without its answer recorded.
        r.delivery = d.state == DeliveryState::Planned   ? QStringLiteral("deferred")
                     : d.state == DeliveryState::Sending ? QStringLiteral("unknown")
                                                         : d.label();
        r.attempts = d.attempts;
        r.error = d.error;
        r.copy = d.copy;
        r.messageId = d.messageId.isEmpty() ? d.earlierMessageId : d.messageId;
        if (r.delivery == QLatin1String("sent"))
            r.sentAt = d.sent;
        else if (r.delivery == QLatin1String("already-sent"))
            r.sentAt = d.earlierSent;
        if (d.earlierState == DeliveryState::Unknown && d.earlierId != 0)
            earlierUnknown.append({at, d.earlierId});
    };
    if (!journal.eachDelivery(report.runId, take, &error)) {
        report.problems.append({QString(), error, error});
        return;
    }
    // A recipient left unknown by an earlier run shows that delivery's attempts and error.
    for (const auto &[at, earlierId] : std::as_const(earlierUnknown)) {
        JournalDelivery earlier;
        if (journal.delivery(earlierId, earlier, &error)) {
            report.recipients[at].attempts = earlier.attempts;
            report.recipients[at].error = earlier.error;
        }
    }
}

// The recipients of the run's mode, in run order, before any burst: for the plan and for the
// report of a run.
QStringList keysOf(const RunRequest &request, const OrderedTable<QString, bool> &recipientTable)
{
    if (request.mode == RunMode::Print)
        return {printKey()};
    if (request.mode == RunMode::One)
        return {request.key};
    if (recipientTable.isEmpty() || recipientTable.keys().first().isEmpty())
        return {};
    return recipientTable.keys();
}

} // namespace

bool openReportDocument(const QString &path, PdfDocumentRef &document, QString *message)
{
    return openReportFile(path, document, message);
}

BurstJob::BurstJob(RunRequest request, Delivery &delivery)
    : m_request(std::move(request)), m_delivery(delivery), m_ownState(std::make_unique<RunState>()),
      m_state(m_ownState.get())
{
}

BurstJob::BurstJob(RunRequest request, Delivery &delivery, RunState &state)
    : m_request(std::move(request)), m_delivery(delivery), m_state(&state)
{
}

BurstJob::~BurstJob() = default;

void BurstJob::requestStop()
{
    m_state->runStop.requestStop();
}

bool BurstJob::openReport(RunEvents &events, RunReport &report)
{
    report.document = m_request.report;
    if (m_request.document) {
        m_state->sourceDocument = m_request.document;
        return true;
    }
    QString message;
    if (!openReportDocument(m_request.report, m_state->sourceDocument, &message)) {
        m_state->sourceDocument.reset();
        events.notice({message, NoticeSeverity::Information, {}});
        report.end = RunEnd::CouldNotStart;
        report.startProblem = StartProblem::NoReport;
        report.reason = message;
        return false;
    }
    return true;
}

RunReport BurstJob::plan(RunEvents &events)
{
    RunReport report;
    if (!openReport(events, report))
        return report;
    RunState &state = *m_state;
    const RunRequest &request = m_request;
    try {
        const std::shared_ptr<DocumentScript> script = state.sourceDocument->scriptObject();
        report.pages = script->numPages();
        OrderedTable<QString, bool> recipientTable;
        RunContext context{request, state, m_delivery, events};
        runScan(context, script, recipientTable);
        state.pageTagKeys = state.pageTags->keys();
        state.pageTagItems = state.pageTags->Items();

        if (request.mode == RunMode::All && recipientTable.isEmpty()) {
            report.end = RunEnd::CouldNotStart;
            report.startProblem = StartProblem::NoTags;
            report.reason = oneLine(QStringLiteral("Cannot Process ") + request.report + QStringLiteral(".") + CR
                                    + QStringLiteral("File contains no valid quire tags."));
            return report;
        }
        if (request.mode == RunMode::All && recipientTable.keys().first().isEmpty())
            report.reason = QStringLiteral("Please input a word");
        const QStringList keys = keysOf(request, recipientTable);

        // A run that locks its files: who has no password, before anything is written.
        state.protect = request.protect;
        state.recipientPasswords.reset();
        if (runLocksFiles(state) && request.mode != RunMode::Print) {
            QString warning;
            state.recipientPasswords = readPasswords(state.protect, &report.reason, &warning);
            if (!state.recipientPasswords) {
                report.end = RunEnd::CouldNotStart;
                return report;
            }
            if (!warning.isEmpty())
                report.warnings.append(warning);
        }

        report.untagged = untaggedPages(state, script);
        // Named as the run names them: the print set's name kept for it in every run.
        const QList<PlannedOutput> names = planOutputNames(keys + QStringList{printKey()});
        const QHash<QString, qsizetype> nameIndex = plannedOutputIndex(names);
        for (const QString &key : keys) {
            RecipientReport r;
            r.key = key;
            r.pages = selectPages(state, script, key);
            const auto named = nameIndex.constFind(key);
            const PlannedOutput *planned = named == nameIndex.cend() ? nullptr : &names[named.value()];
            if (!r.pages.isEmpty() && planned) {
                r.file = planned->fileName;
                r.error = planned->refusal;
            }
            if (const std::optional<FileLock> lock = fileLockFor(state, key);
                lock && !r.file.isEmpty() && !lock->refusal.isEmpty()) {
                r.file.clear();
                r.error = lock->refusal;
            }
            if (r.pages.isEmpty())
                r.error = QStringLiteral("No page carries this key.");
            report.recipients.append(r);
        }
    } catch (const PageTextError &error) {
        report.end = RunEnd::Failed;
        report.reason = QStringLiteral("Cannot Process %1. The text of page %2 cannot be read reliably.")
                            .arg(request.report)
                            .arg(error.page() + 1);
        return report;
    } catch (const std::exception &error) {
        report.end = RunEnd::Failed;
        report.reason = QString::fromUtf8(error.what());
        return report;
    }
    report.reachedEnd = true;
    report.end = RunEnd::Completed;
    for (const RecipientReport &r : report.recipients) {
        if (r.file.isEmpty())
            report.end = RunEnd::FinishedWithProblems;
    }
    if (report.recipients.isEmpty())
        report.end = RunEnd::FinishedWithProblems;
    return report;
}

RunReport BurstJob::run(RunEvents &frontEvents)
{
    KeptEvents events(frontEvents);
    RunState &state = *m_state;
    const RunRequest &request = m_request;
    RunReport report;
    if (!openReport(events, report))
        return report;

    state.lastRunCounts.reset();
    state.runProblems.clear();
    state.continueAfterErrors = request.continueAfterErrors;
    state.printMode = request.mode == RunMode::Print || request.printOnly;
    state.lastRunId = 0;
    state.protect = request.protect;
    m_delivery.setPassingNotice([&events](const QString &text) { events.mailNotice(text); });
    struct Unhook
    {
        Delivery &delivery;
        ~Unhook() { delivery.setPassingNotice({}); }
    } unhook {m_delivery};

    RunContext context{request, state, m_delivery, events};
    Steps steps;
    const std::shared_ptr<DocumentScript> script = state.sourceDocument->scriptObject();
    report.pages = script ? script->numPages() : 0;
    try {
        processDocument(context, steps);
    } catch (const PageTextError &error) {
        const QString path = state.sourceDocument ? state.sourceDocument->path() : request.report;
        events.notice({QStringLiteral("Cannot Process ") + path + QStringLiteral(".") + CR
                           + QStringLiteral("The text of page %1 cannot be read reliably.").arg(error.page() + 1),
                       NoticeSeverity::Information, {}});
        steps.failed = true;
    } catch (const std::exception &error) {
        events.notice({QStringLiteral("Quireline could not complete the processing.") + CR
                           + printableText(QString::fromUtf8(error.what())),
                       NoticeSeverity::Warning, {}});
        steps.failed = true;
    }
    state.recipientPasswords.reset(); // kept no longer than the run needs them
    // A print run that stopped before its burst ended must not make the next one a print run.
    if (!steps.reachedEnd)
        state.printMode = false;

    report.reachedEnd = steps.reachedEnd;
    report.bursts = events.bursts.size();
    report.startProblem = steps.startProblem;
    report.runId = state.lastRunId;
    report.counts = state.lastRunCounts;
    report.problems = state.runProblems;
    if (script && state.pageTags)
        report.untagged = untaggedPages(state, script);

    // Every recipient of the run's plan, with what its burst and its mail came to.
    const bool mailMeantForRun = request.mode != RunMode::Print && !request.printOnly && m_delivery.sendsMail();
    QList<BurstReport> bursts = std::move(events.bursts);
    const QString lastNotice = oneLine(events.lastNotice);
    for (const QString &key : std::as_const(steps.keys)) {
        RecipientReport r;
        r.key = key;
        r.mailMeant = mailMeantForRun && key != printKey();
        const auto it = std::find_if(bursts.begin(), bursts.end(),
                                     [&](const BurstReport &b) { return b.key == key; });
        if (it == bursts.end()) {
            r.pages = script ? selectPages(state, script, key) : QList<qint64>();
            r.error = lastNotice.isEmpty() ? QStringLiteral("Not processed.")
                                           : QStringLiteral("Not processed: ") + lastNotice;
            // The run stopped before it (a full disk, a stop): its mail is left to the next run.
            if (steps.reachedEnd && !r.pages.isEmpty() && r.mailMeant)
                r.delivery = QStringLiteral("deferred");
        } else {
            r.pages = it->pages;
            if (!it->filePath.isEmpty())
                r.file = QFileInfo(it->filePath).fileName();
            if (it->filePath.isEmpty() && !it->error.isEmpty())
                r.error = it->error; // no file could be made
            else if (it->filePath.isEmpty())
                r.error = QStringLiteral("No page carries this key.");
            else if (!r.mailMeant)
                r.delivery = QStringLiteral("skipped");
            else if (!isMailPathCode(request.mailPath))
                r.error = QStringLiteral("The mail path code \"%1\" names no mail path.").arg(request.mailPath);
            bursts.erase(it);
        }
        report.recipients.append(r);
    }
    addJournalStates(report);

    if (steps.failed) {
        report.end = RunEnd::Failed;
        report.reason = lastNotice;
    } else if (steps.startProblem != StartProblem::None) {
        report.end = RunEnd::CouldNotStart;
        report.reason = lastNotice;
    } else if (!steps.reachedEnd) {
        report.end = RunEnd::Stopped;
    } else {
        bool problems = report.recipients.isEmpty() || !report.problems.isEmpty();
        for (const RecipientReport &r : std::as_const(report.recipients)) {
            if (r.file.isEmpty()
                || (r.mailMeant && r.delivery != QLatin1String("sent") && r.delivery != QLatin1String("already-sent")))
                problems = true;
        }
        const bool stopped = state.runStop.stopRequested() || (report.counts && report.counts->stopped);
        report.end = stopped ? RunEnd::Stopped : problems ? RunEnd::FinishedWithProblems : RunEnd::Completed;
    }
    return report;
}

} // namespace quire
