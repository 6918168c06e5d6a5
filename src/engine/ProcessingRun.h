#pragma once

#include "MainWindow.h"

#include <optional>

namespace quire {

// The processing run ("Process PDF") as the window runs it: the window's checks, the run's
// request made from its controls, the run itself (BurstJob) with its events shown in the
// window, and the end-of-run question. An engine error ends the run with a message box naming
// it; a page whose text cannot be read reliably stops it before any file is written or mail
// sent. Everything on the caller's thread.
void FindBtn_Click(MainWindow &window);

// A run's events shown in the window: captions in the status line and the input box, notices
// and questions in message boxes, progress, problems and waits told to the window.
class WindowEvents : public RunEvents
{
public:
    explicit WindowEvents(MainWindow &window);
    void progress(RunPhase phase, qint64 done, qint64 total) override;
    void status(const QString &caption, bool paintNow) override;
    void recipient(const QString &key) override;
    void burstDone(const BurstReport &report) override;
    void problem(const RecipientProblem &problem) override;
    void mailing(bool handedOver) override;
    void mailNotice(const QString &text) override;
    void notice(const RunNotice &notice) override;
    ReviewChoice reviewRecipients(const QStringList &keys) override;
    bool resendUnknown(const QString &question) override;
    bool stopAfterFailure(const RunNotice &failure) override;

private:
    MainWindow &m_window;
};

// The window's part before a run: its checks ("Please open a PDF file.", the subject, which
// report when more than one is open), in their order, and the request made from the controls.
// Closing: no run, but the end-of-run question is asked (no report open); Stop: no run.
struct RunStart
{
    enum class Step { Stop, Closing, Run };
    Step step = Step::Stop;
    std::optional<RunRequest> request;
};
RunStart prepareRun(MainWindow &window);
// The run command's part before the run: the last run's counts and problems forgotten, then
// prepareRun; a closing start asks the end-of-run question, a stopped one leaves print mode.
// The request when the run goes on.
std::optional<RunRequest> beginRun(MainWindow &window);
// The request as the controls and the window's state give it now.
RunRequest requestFromControls(MainWindow &window);
// The window's part after a run: the focus a failed check asks for, and the end-of-run
// question for a run that went through to its end.
void finishRun(MainWindow &window, const RunReport &report);
// The end-of-run question and what its answer does (exit, or back to the no-document state).
void closeRun(MainWindow &window);

// Returns the window to its no-document state (after a finished run answered No, and after
// Close answered Yes): command state, mode, address list, subject placeholder, pageTags.
// Neither empties documentPath (the run does that itself) nor runs Form_Load.
void returnToNoDocumentState(MainWindow &window);

// Asked before a run when more than one report is open: "Process name.pdf (n pages)?".
QString whichReportQuestion(const QString &fileName, qint64 pages);

// The line that opens the end-of-run box when recipients were left unsent: "Sent: a. Already
// sent: b. Not sent: c (failed d, unknown e, deferred f, skipped g)."
QString runCountsLine(const RunCounts &counts);
// The line above "Your Processing has been Completed." when everyone meant to be mailed was
// sent: "Sent: n." (and the recipients already sent or left out, when there were any).
QString runSentLine(const RunCounts &counts);

// The end-of-run question: its text and its style (No the default after a stop or a problem).
struct ClosingQuestion
{
    QString text;
    int style = MsgStyle::YesNo;
};
ClosingQuestion closingQuestion(const std::optional<RunCounts> &counts);

} // namespace quire
