#include "ProcessingRun.h"

#include "MailingRun.h"
#include "OutputsAhead.h"
#include "PrintableText.h"
#include "RecipientBurst.h"
#include "RunLog.h"
#include "RunProtection.h"
#include "RunThreads.h"
#include "TagScan.h"
#include "TemporaryFiles.h"
#include "WorkingFolder.h"

#include <QFileInfo>

#include <exception>
#include <optional>

namespace quire {

namespace {

enum class RunEnd { Prompt, Stopped };

// The files the automatic run writes, in its order: every recipient not left out that has
// pages and a file name.
QList<OutputsAhead::Job> outputJobs(DeskState &desk, const BurstRun &run, const QStringList &keys,
                                    const QSet<QString> &leftOut)
{
    QList<OutputsAhead::Job> jobs;
    const std::shared_ptr<DocumentScript> script = desk.sourceDocument->scriptObject();
    for (const QString &key : keys) {
        if (leftOut.contains(key))
            continue;
        const QList<qint64> pages = selectPages(desk, script, key);
        const PlannedOutput *planned = findPlannedOutput(run.outputs(), key);
        const std::optional<FileLock> lock = fileLockFor(desk, key);
        if (pages.isEmpty() || !planned || planned->refused() || (lock && !lock->refusal.isEmpty()))
            continue;
        jobs.append({key, pages, workingPath(QStringLiteral("c:\\QUIRELINE\\") + planned->fileName),
                     lock ? std::optional<QByteArray>(lock->password) : std::nullopt});
    }
    return jobs;
}

// The run from its document check up to the end-of-run prompt.
RunEnd processDocument(MainWindow &window)
{
    DeskState &desk = window.desk();
    OrderedTable<QString, bool> recipientTable;

    if (!desk.viewerApp || desk.viewerApp->countViewerWindows() < 1) {
        window.setText(Control::pdfName, QString());
        window.messageBox(QStringLiteral("Please open a PDF file."));
        return RunEnd::Prompt;
    }

    if (window.text(Control::EmailText) == placeholderSubject()) {
        window.messageBox(QStringLiteral("Please Enter a Subject Heading before Processing"));
        window.setFocus(Control::EmailText);
        return RunEnd::Stopped;
    }

    desk.activeWindow = desk.viewerApp->activeViewerWindow();
    desk.sourceDocument = desk.activeWindow->windowDocument();
    window.setText(Control::pdfName, desk.activeWindow->windowTitle());

    // With more than one report open, a click in the wrong viewer must not mail the wrong one.
    if (desk.viewerApp->countViewerWindows() > 1 && desk.sourceDocument) {
        const int answer = window.messageBox(whichReportQuestion(desk.sourceDocument->documentFileName(),
                                                                 desk.sourceDocument->pageCount()),
                                             MsgStyle::YesNo | MsgStyle::DefaultButton2);
        if (answer != MsgAnswer::Yes)
            return RunEnd::Stopped;
    }

    RunLog runLog(RunLog::fileName(), workingPath(QStringLiteral("C:\\quireline\\") + RunLog::fileName()));
    if (runLog.movedToFallback())
        window.messageBox(runLog.fallbackWarning(), MsgStyle::Exclamation);
    runLog.Writeline(RunLog::startBanner());

    const QString coverPath = workingPath(QStringLiteral("C:\\quireline\\header.pdf"));
    if (!QFileInfo::exists(coverPath)) {
        window.messageBox(QStringLiteral("Please ensure that you have HEADER.pdf in ")
                          + displayWorkingFolder() + QStringLiteral(" folder."));
        return RunEnd::Stopped;
    }

    // What saves of ended processes left behind; never a file a running process still writes.
    removeStaleTemporaries(workingFolder());

    runLog.Writeline(RunLog::timeLine());
    runLog.Writeline(RunLog::recipientsBanner());

    {
        const std::shared_ptr<DocumentScript> script = desk.sourceDocument->scriptObject();
        runScan(window, script, recipientTable);
    }
    // Stopped while scanning: nothing has been written or sent, and the document stays open.
    if (desk.runStop.stopRequested())
        return RunEnd::Stopped;

    desk.pageTagKeys = desk.pageTags->keys();
    desk.pageTagItems = desk.pageTags->Items();

    // The passwords of a run that locks its files, before the review shows who has none.
    if (!readRunPasswords(window))
        return RunEnd::Stopped;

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
        DeskState &desk;
        ~Detach() { desk.mailingRun = nullptr; }
    } detach {desk};
    const auto startMailing = [&](const QStringList &keys, const QString &mode,
                                  const ReviewChoice &review) {
        if (desk.printMode)
            return true;
        const std::shared_ptr<DocumentScript> script = desk.sourceDocument->scriptObject();
        QList<MailingRun::Recipient> recipients;
        for (const QString &key : keys)
            recipients.append({key, selectPages(desk, script, key)});
        mailing.emplace(window);
        // "Send a Test to..." in the review, or a test asked for on the command line.
        const QString testTo = review.testTo.isEmpty() ? desk.deliveryOptions.testTo : review.testTo;
        if (!testTo.isEmpty())
            mailing->setTest(testTo, desk.deliveryOptions.testSample);
        if (!mailing->start(desk.sourceDocument->path(), script->numPages(), mode, recipients)) {
            mailing.reset();
            return false;
        }
        // Recipients ticked in the review are the user's explicit choice, sent before or not;
        // unticked ones are left out.
        if (review.answer == ReviewChoice::Answer::Send)
            mailing->reviewed(review.skipped);
        if (review.continueAfterErrors)
            desk.continueAfterErrors = *review.continueAfterErrors;
        desk.mailingRun = &*mailing;
        return true;
    };

    if (window.value(Control::Email_check) == 1) {
        window.setText(Control::InputText, window.text(Control::emaillist));
        if (window.text(Control::InputText).isEmpty()) {
            window.messageBox(QStringLiteral("Please Select an email address or type an email"));
            window.setFocus(Control::emaillist);
            return RunEnd::Stopped;
        }
        const QString key = window.text(Control::InputText);
        const ReviewChoice review = window.reviewRecipients({key});
        if (review.answer == ReviewChoice::Answer::Cancel)
            return RunEnd::Stopped;
        const BurstRun &run = fixedRun({key});
        if (!startMailing({key}, QStringLiteral("manual"), review))
            return RunEnd::Stopped;
        if (!review.skipped.contains(key)) {
            window.runProgress(RunPhase::Recipients, 1, 1);
            BurstRecipient(window, run);
        }
    } else if (!desk.printMode) {
        if (recipientTable.isEmpty()) {
            window.messageBox(QStringLiteral("Cannot Process ") + desk.documentPath
                              + QStringLiteral(".") + CR
                              + QStringLiteral("File contains no valid quire tags."));
            desk.pageTags->RemoveAll();
            return RunEnd::Stopped;
        }
        window.setText(Control::InputText, recipientTable.keys().first());
        if (window.text(Control::InputText).isEmpty()) {
            window.messageBox(QStringLiteral("Please input a word"));
        } else {
            const QStringList keys = recipientTable.keys();
            const ReviewChoice review = window.reviewRecipients(keys);
            if (review.answer == ReviewChoice::Answer::Cancel)
                return RunEnd::Stopped;
            const BurstRun &run = fixedRun(keys);
            if (!startMailing(keys, QStringLiteral("automatic"), review))
                return RunEnd::Stopped;
            // The files are written ahead on every core while this thread logs and mails them
            // in order (QUIRELINE_THREADS=1: each one here, just before its mail).
            std::optional<OutputsAhead> ahead;
            if (const int threads = runThreads(); threads > 1)
                ahead.emplace(*desk.sourceDocument, run.coverCopy(), run.coverAsIs(),
                              window.value(Control::nohdrcheck) == 1,
                              outputJobs(desk, run, keys, review.skipped), threads,
                              OutputsAhead::renewalFor(*desk.sourceDocument));
            for (qsizetype i = 0; i < keys.size(); ++i) {
                // Stop: the recipients after the current one are not tried.
                if (desk.runStop.stopRequested())
                    break;
                const QString &key = keys[i];
                if (review.skipped.contains(key))
                    continue;
                window.runProgress(RunPhase::Recipients, i + 1, keys.size());
                window.setText(Control::InputText, key);
                runLog.Writeline(RunLog::recipientLine(window.text(Control::InputText)));
                BurstRecipient(window, run, ahead ? &*ahead : nullptr);
            }
        }
    }

    if (desk.printMode && !desk.runStop.stopRequested()) {
        window.setText(Control::InputText, printKey());
        window.runProgress(RunPhase::Recipients, 1, 1);
        BurstRecipient(window, fixedRun({}));
    }
    if (mailing)
        mailing->finish(false);
    if (!desk.runProblems.isEmpty())
        window.messageBox(runProblemsMessage(desk.runProblems));
    return RunEnd::Prompt;
}

} // namespace

QString whichReportQuestion(const QString &fileName, qint64 pages)
{
    return QStringLiteral("Process %1 (%2 pages)?").arg(fileName).arg(pages);
}

QString runCountsLine(const RunCounts &counts)
{
    return QStringLiteral("Sent: %1. Already sent: %2. Not sent: %3 (failed %4, unknown %5, "
                          "deferred %6, skipped %7).")
        .arg(counts.sent)
        .arg(counts.alreadySent)
        .arg(counts.notSent())
        .arg(counts.failed)
        .arg(counts.unknown)
        .arg(counts.deferred)
        .arg(counts.skipped);
}

QString runSentLine(const RunCounts &counts)
{
    QString line = QStringLiteral("Sent: %1.").arg(counts.sent);
    if (counts.alreadySent > 0)
        line += QStringLiteral(" Already sent: %1.").arg(counts.alreadySent);
    if (counts.skipped > 0)
        line += QStringLiteral(" Skipped: %1.").arg(counts.skipped);
    return line;
}

ClosingQuestion closingQuestion(const std::optional<RunCounts> &counts)
{
    const QString exit = QStringLiteral("Would you like to Exit?");
    const QString completed = QStringLiteral("Your Processing has been Completed.");
    // A run that mailed nothing (print, or no mail path) ends with the usual words alone.
    if (!counts)
        return {completed + CR + exit, MsgStyle::YesNo};
    // "Completed" only where everyone meant to be mailed was sent; otherwise the truth first.
    // After a stop or a problem Enter does not exit.
    const int style = counts->problems() > 0 || counts->stopped ? MsgStyle::YesNo | MsgStyle::DefaultButton2
                                                                : MsgStyle::YesNo;
    if (!counts->testAddress.isEmpty() && counts->problems() == 0)
        return {testRunMessage(counts->sent, counts->testAddress) + CR + completed + CR + exit, style};
    if (counts->problems() > 0) {
        const QString first = counts->stopped ? QStringLiteral("Stopped.") : QStringLiteral("Finished with problems.");
        return {first + CR + runCountsLine(*counts) + CR + CR + exit, style};
    }
    return {runSentLine(*counts) + CR + completed + CR + exit, style};
}

void returnToNoDocumentState(MainWindow &window)
{
    DeskState &desk = window.desk();
    for (const Control control :
         {Control::FindBtn, Control::printpdf, Control::Email_check, Control::EmailText})
        window.setEnabled(control, false);
    window.setValue(Control::Email_check, 0);

    window.setEnabled(Control::mnuFile, true);
    window.setEnabled(Control::mnuOpen, true);
    for (const Control control :
         {Control::mnuProcess, Control::mnuPrint, Control::mnuProcessPDF, Control::mnuClose})
        window.setEnabled(control, false);

    for (const Control control :
         {Control::ToolbarClose, Control::ToolbarPrint, Control::ToolbarProcess})
        window.setEnabled(control, false);

    window.clearItems(Control::emaillist);
    window.setText(Control::EmailText, placeholderSubject());

    if (desk.pageTags)
        desk.pageTags->RemoveAll();

    if (window.value(Control::mnuManual) == 1) {
        window.setText(Control::manualLabel, QStringLiteral(" "));
        window.setValue(Control::Email_check, 0);
        window.setValue(Control::mnuManual, 0);
        window.setValue(Control::mnuAutomatic, 1);
    }
}

void FindBtn_Click(MainWindow &window)
{
    DeskState &desk = window.desk();
    desk.lastRunCounts.reset();
    desk.runProblems.clear();
    RunEnd end = RunEnd::Stopped;
    try {
        end = processDocument(window);
    } catch (const PageTextError &error) {
        const QString path = desk.sourceDocument ? desk.sourceDocument->path() : desk.documentPath;
        window.messageBox(QStringLiteral("Cannot Process ") + path + QStringLiteral(".") + CR
                          + QStringLiteral("The text of page %1 cannot be read reliably.")
                                .arg(error.page() + 1));
    } catch (const std::exception &error) {
        window.messageBox(QStringLiteral("Quireline could not complete the processing.") + CR
                              + printableText(QString::fromUtf8(error.what())),
                          MsgStyle::Exclamation);
    }
    desk.recipientPasswords.reset(); // kept no longer than the run needs them

    if (end == RunEnd::Stopped) {
        // A print run that stopped before its burst ended (a check, or an error) must not
        // turn the next run into a print run that mails nothing.
        desk.printMode = false;
        return;
    }

    // The user closed the window during the run and chose to stop it and exit.
    if (window.exitRequested()) {
        window.Form_Unload(1);
        return;
    }
    const ClosingQuestion closing = closingQuestion(desk.lastRunCounts);
    const int answer = window.messageBox(closing.text, closing.style);
    if (answer == MsgAnswer::Yes) {
        window.Form_Unload(1);
        return;
    }
    returnToNoDocumentState(window);
    desk.documentPath.clear();
    window.Form_Load();
}

} // namespace quire
