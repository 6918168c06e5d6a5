/*
 * Drives one processing run from the main window. FindBtn_Click calls beginRun, which clears the
 * last run's counts and problems and lets prepareRun check that a viewer is open, that a subject
 * was entered and, with several viewers, that the right report was chosen, then builds a
 * RunRequest from the controls. A BurstJob runs it, reporting back through WindowEvents, which
 * turns its callbacks into the window's text, progress and dialogs. finishRun leaves the window as
 * it is after a run that did not reach its end, and otherwise closeRun asks the closing question
 * made by closingQuestion. The desk's printMode is cleared when prepareRun turns a run back or the
 * run stops before its end.
 */
#include "ProcessingRun.h"

#include "BurstJob.h"
#include "MailingRun.h"

namespace quire {

namespace {

// Warnings get the exclamation style; any other severity a plain OK box.
int styleOf(const RunNotice &notice)
{
    return notice.severity == NoticeSeverity::Warning ? MsgStyle::Exclamation : MsgStyle::OkOnly;
}

} // namespace

WindowEvents::WindowEvents(MainWindow &window) : m_window(window) {}

void WindowEvents::progress(RunPhase phase, qint64 done, qint64 total)
{
    m_window.runProgress(phase, done, total);
}

void WindowEvents::status(const QString &caption, bool paintNow)
{
    m_window.setText(Control::LabelInfo, caption);
    if (paintNow)
        m_window.repaint(Control::LabelInfo);
}

void WindowEvents::recipient(const QString &key)
{
    m_window.setText(Control::InputText, key);
}

void WindowEvents::burstDone(const BurstReport &report)
{
    m_window.desk().documentOpen = true;
    m_window.burstDone(report);
}

void WindowEvents::problem(const RecipientProblem &problem)
{
    m_window.recipientProblem(problem);
}

// The wait state goes on before the busy pointer while mail is handed over, and both come off in
// the reverse order afterwards.
void WindowEvents::mailing(bool handedOver)
{
    if (handedOver) {
        m_window.mailWait(true);
        m_window.setBusyPointer(true);
    } else {
        m_window.setBusyPointer(false);
        m_window.mailWait(false);
    }
}

void WindowEvents::mailNotice(const QString &text)
{
    m_window.mailNotice(text);
}

void WindowEvents::notice(const RunNotice &notice)
{
    m_window.messageBox(notice.text, styleOf(notice), notice.title);
}

ReviewChoice WindowEvents::reviewRecipients(const QStringList &keys)
{
    return m_window.reviewRecipients(keys);
}

// Only Yes resends; No is the default button, so Enter declines.
bool WindowEvents::resendUnknown(const QString &question)
{
    return m_window.messageBox(question, MsgStyle::YesNo | MsgStyle::DefaultButton2) == MsgAnswer::Yes;
}

// True only when the user picks the stop-sending button; any other answer lets the run go on.
bool WindowEvents::stopAfterFailure(const RunNotice &failure)
{
    return m_window.messageBox(failure.text, styleOf(failure) | MsgStyle::StopSendingButton, failure.title)
        == MsgAnswer::StopSending;
}

RunRequest requestFromControls(MainWindow &window)
{
    const DeskState &desk = window.desk();
    RunRequest request;
    request.report = desk.documentPath;
    request.document = desk.sourceDocument;
    // A checked Email_check (value 1) comes first and mails one key; otherwise print mode gives
    // Print, and else All.
    request.mode = window.value(Control::Email_check) == 1 ? RunMode::One
        : desk.printMode                                   ? RunMode::Print
                                                           : RunMode::All;
    // The print command in manual mode: the one key's file, mailed to nobody.
    request.printOnly = desk.printMode;
    // Only a run for one key reads the key, from emaillist's text.
    if (request.mode == RunMode::One)
        request.key = window.text(Control::emaillist);
    request.subject = window.text(Control::EmailText);
    request.body = window.text(Control::emailbody);
    // A checked nohdrcheck (value 1) leaves the cover page out; any other value keeps it.
    request.coverPage = window.value(Control::nohdrcheck) != 1;
    request.mailPath = desk.mailClientCode;
    request.delivery = desk.deliveryOptions;
    request.protect = desk.protect;
    // The window asks its own option whether to show the review (reviewRecipients).
    request.review = true;
    request.continueAfterErrors = desk.continueAfterErrors;
    return request;
}

RunStart prepareRun(MainWindow &window)
{
    DeskState &desk = window.desk();
    // With no viewer window open, the step is Closing with an empty request, and beginRun answers
    // it with closeRun.
    if (!desk.viewerApp || desk.viewerApp->countViewerWindows() < 1) {
        window.setText(Control::pdfName, QString());
        window.messageBox(QStringLiteral("Please open a PDF file."));
        return {RunStart::Step::Closing, {}};
    }

    // A subject still the placeholder stops the run before anything is read from the viewer, and
    // focus goes to the subject box.
    if (window.text(Control::EmailText) == placeholderSubject()) {
        window.messageBox(QStringLiteral("Please Enter a Subject Heading before Processing"));
        window.setFocus(Control::EmailText);
        return {};
    }

    // The report is taken from the active viewer now, so the request and the question below name
    // the same document.
    desk.activeWindow = desk.viewerApp->activeViewerWindow();
    desk.sourceDocument = desk.activeWindow->windowDocument();
    window.setText(Control::pdfName, desk.activeWindow->windowTitle());

    // With more than one report open, a click in the wrong viewer must not mail the wrong one.
    if (desk.viewerApp->countViewerWindows() > 1 && desk.sourceDocument) {
        // No is the default; any answer but Yes returns without a run.
        const int answer = window.messageBox(whichReportQuestion(desk.sourceDocument->documentFileName(),
                                                                 desk.sourceDocument->pageCount()),
                                             MsgStyle::YesNo | MsgStyle::DefaultButton2);
        if (answer != MsgAnswer::Yes)
            return {};
    }

    return {RunStart::Step::Run, requestFromControls(window)};
}

void finishRun(MainWindow &window, const RunReport &report)
{
    DeskState &desk = window.desk();
    // No address: focus goes to the recipient list so one can be entered.
    if (report.startProblem == StartProblem::NoAddress)
        window.setFocus(Control::emaillist);
    if (!report.reachedEnd) {
        // A print run that stopped before its burst ended (a check, or an error) must not
        // turn the next run into a print run that mails nothing.
        desk.printMode = false;
        return;
    }
    // Only a run that reached its end asks the closing question.
    closeRun(window);
}

void closeRun(MainWindow &window)
{
    DeskState &desk = window.desk();
    // The user closed the window during the run and chose to stop it and exit.
    if (window.exitRequested()) {
        // Form_Unload(1) exits without the closing question.
        window.Form_Unload(1);
        return;
    }
    // lastRunCounts, cleared by beginRun, is empty unless the run recorded counts; it chooses the
    // words and the default button.
    const ClosingQuestion closing = closingQuestion(desk.lastRunCounts);
    const int answer = window.messageBox(closing.text, closing.style);
    // Yes exits; otherwise the window goes back to no document, forgets the report's path and
    // loads again.
    if (answer == MsgAnswer::Yes) {
        window.Form_Unload(1);
        return;
    }
    returnToNoDocumentState(window);
    desk.documentPath.clear();
    window.Form_Load();
}

QString whichReportQuestion(const QString &fileName, qint64 pages)
{
    // A report.pdf of 12 pages gives "Process report.pdf (12 pages)?".
    return QStringLiteral("Process %1 (%2 pages)?").arg(fileName).arg(pages);
}

QString runCountsLine(const RunCounts &counts)
{
    // Every count is listed, with the not-sent total taken from RunCounts::notSent.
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
    // The shorter line for a run without problems leaves out zero already-sent and skipped counts:
    // 5 sent and nothing else gives "Sent: 5.".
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
    // A test run without problems puts testRunMessage's line before the usual words.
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
    // The processing controls are disabled and Email_check unchecked, while the file and open
    // menus stay enabled so that another report can be opened.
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

    // pageTags may be absent; when present, all of its tags are removed.
    if (desk.pageTags)
        desk.pageTags->RemoveAll();

    // A window in manual mode is put back to automatic, with the manual label blanked and
    // Email_check unchecked.
    if (window.value(Control::mnuManual) == 1) {
        window.setText(Control::manualLabel, QStringLiteral(" "));
        window.setValue(Control::Email_check, 0);
        window.setValue(Control::mnuManual, 0);
        window.setValue(Control::mnuAutomatic, 1);
    }
}

std::optional<RunRequest> beginRun(MainWindow &window)
{
    DeskState &desk = window.desk();
    // Cleared first, so closingQuestion and the problem list reflect this run alone.
    desk.lastRunCounts.reset();
    desk.runProblems.clear();
    RunStart start = prepareRun(window);
    if (start.step == RunStart::Step::Closing) {
        closeRun(window);
        return std::nullopt;
    }
    // prepareRun turned the run back (no subject, or the report question declined): print mode is
    // dropped, as after a stopped run.
    if (start.step != RunStart::Step::Run) {
        desk.printMode = false;
        return std::nullopt;
    }
    return std::move(start.request);
}

void FindBtn_Click(MainWindow &window)
{
    std::optional<RunRequest> request = beginRun(window);
    if (!request)
        return;
    WindowEvents events(window);
    // The request is moved into the job, and the job's report goes straight to finishRun.
    BurstJob job(std::move(*request), window.delivery(), window.desk());
    finishRun(window, job.run(events));
}

} // namespace quire
