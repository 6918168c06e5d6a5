#pragma once

// The main window as the burst procedures see it: its shared state, its controls as data,
// its message boxes, focus and status repaint. The Qt window, the tests and the command-line
// front end implement it.

#include "DeliveryOutcome.h"
#include "Document.h"
#include "OrderedTable.h"
#include "ProtectOptions.h"
#include "TagReadingCache.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quire {

class Delivery;
class MailingRun;
class RecipientPasswords;

// What a mailing run does with a recipient that an earlier run of the same report sent or
// left unknown: ask once per run (the windows), never mail it again, or mail it again.
enum class ResendChoice { Ask, Never, Every };

// How the front end wants its mailing runs: its name in the journal, the resend choice, and
// a rate that replaces the settings' MessagesPerMinute.
struct DeliveryOptions
{
    QString frontEnd = QStringLiteral("windows");
    ResendChoice resend = ResendChoice::Ask;
    std::optional<int> messagesPerMinute;
    // A test run: every message to this address alone (empty: a real run), `testSample` of the
    // recipients when more than 0.
    QString testTo;
    int testSample = 0;
};

// The main window's controls that the procedures read or change, by their names.
enum class Control {
    InputText,
    EmailText,
    emailbody,
    nohdrcheck,
    Email_check,
    emaillist,
    LabelInfo,
    pdfName,
    manualLabel,
    OpenFileBtn,
    FindBtn,
    printpdf,
    CloseBtn,
    File1,
    mnuFile,
    mnuOpen,
    mnuProcess,
    mnuPrint,
    mnuProcessPDF,
    mnuClose,
    mnuManual,
    mnuAutomatic,
    // toolbar buttons of Toolbar1, by key
    ToolbarOpen,
    ToolbarClose,
    ToolbarPrint,
    ToolbarProcess,
    ToolbarMailSetup,
    ToolbarHelp,
    ToolbarExit,
};

// Message box styles and answers, as the platform numbers them.
namespace MsgStyle {
constexpr int OkOnly = 0;
constexpr int YesNo = 4;
constexpr int Exclamation = 48;
// This program's own: an OK box that also offers "Stop Sending" (answered MsgAnswer::StopSending).
constexpr int StopSendingButton = 0x1000;
constexpr int DefaultButton2 = 256; // the second button (No) is the default
} // namespace MsgStyle
namespace MsgAnswer {
constexpr int Ok = 1;
constexpr int Yes = 6;
constexpr int No = 7;
constexpr int StopSending = 100;
} // namespace MsgAnswer

// What a run is doing when it tells its progress.
enum class RunPhase {
    Scanning,   // reading page `done` of `total`
    Recipients, // bursting (and mailing) recipient `done` of `total`
};

// Lines inside a message are joined by a lone carriage return.
inline constexpr QChar CR = QChar(13);

// The subject box's placeholder: a run does not start while the box holds exactly this.
inline QString placeholderSubject() { return QStringLiteral("Please Enter a Subject"); }
// The status line while the scan or a burst looks for tags.
inline QString searchingCaption() { return QStringLiteral("Search ... "); }

// What became of the recipients a run was to mail (the print set is none of them).
struct RunCounts
{
    int sent = 0;
    int alreadySent = 0; // by an earlier run of the report, and not sent again
    int failed = 0;
    int unknown = 0; // handed over without an answer, in this run or an earlier one
    int deferred = 0;
    int skipped = 0;
    bool stopped = false; // the user stopped the run (Stop, Escape, "Stop Sending")
    QString testAddress;  // a test run's address (its messages went there alone); empty: a real run

    int notSent() const { return failed + unknown + deferred + skipped; }
    // Recipients meant to be mailed that were not (skipped ones were meant to be left out).
    int problems() const { return failed + unknown + deferred; }
};

// A recipient's failure noted without a box ("Continue After Errors"): its key, the cause,
// and the lines its box would have shown.
struct RecipientProblem
{
    QString key;
    QString error;
    QString text;
};

// The state the main window holds for the procedures, under the names they share.
struct DeskState
{
    std::unique_ptr<ViewerApp> viewerApp;
    PdfDocumentRef sourceDocument;
    ViewerWindowRef activeWindow;
    PdfDocumentRef workDocument;
    QString documentPath;
    QString mailClientCode;
    bool printMode = false;
    std::unique_ptr<OrderedTable<qint64, qint64>> pageTags; // page index -> tag's word index
    QList<qint64> pageTagKeys;
    QList<qint64> pageTagItems;
    bool documentOpen = false;
    TagReadingCache tagReadings; // the burst's reading of each page's tag, per document script
    RunStop runStop;             // asked for by the window's Stop; read by the run and its waits
    DeliveryOptions deliveryOptions;
    MailingRun *mailingRun = nullptr; // the journal's side of the run in progress, if any
    qint64 lastRunId = 0;             // the journal's id of the last run (0: none recorded)
    std::optional<RunCounts> lastRunCounts; // what became of the last mailing run's recipients
    // Set before a run starts: a recipient's failure is noted and the run goes on without a
    // box; the run's end lists them all in one. What stops the mail still has its box.
    bool continueAfterErrors = false;
    QList<RecipientProblem> runProblems; // the run's failures noted so far
    // Set before a run starts; the passwords are read by the run (see RunProtection.h).
    ProtectOptions protect;
    std::shared_ptr<const RecipientPasswords> recipientPasswords;
};

// What the user chose in the review of a run's recipients ("Review Before Sending").
// NotAsked: no review was shown and the run goes as it would. Cancel: nothing is written or
// sent. Send: the keys in `skipped` are left out (skipped: no file, no mail); every other key
// is burst and mailed, one that an earlier run sent or left unknown included: the review
// showed those unticked, so a tick is the user's explicit choice to send it again, and the
// run asks no question about them.
struct ReviewChoice
{
    enum class Answer { NotAsked, Send, Cancel };
    Answer answer = Answer::NotAsked;
    QSet<QString> skipped;
    std::optional<bool> continueAfterErrors; // the review's own check box, when it has one
    QString testTo; // "Send a Test to...": the run is a test to this address
};

// What one recipient burst did, told to the window when the burst has read the document: the
// key, the pages placed behind the cover page (counted from 0, in order), the file written
// (empty when no page was selected or no file could be made) and, when pages were selected
// but no file made, why. Told before delivery starts.
struct BurstReport
{
    QString key;
    QList<qint64> pages;
    QString filePath;
    QString error;
};

class MainWindow
{
public:
    virtual ~MainWindow() = default;

    virtual DeskState &desk() = 0;
    virtual Delivery &delivery() = 0;

    // Text of a text box, caption of a label, or the edit text of emaillist.
    virtual QString text(Control control) const = 0;
    virtual void setText(Control control, const QString &text) = 0;
    // Check boxes and menu check marks: 1 checked, 0 not. Setting a check box to a new value
    // runs its click handling (Email_check: the mode switch), as a click does.
    virtual int value(Control control) const = 0;
    virtual void setValue(Control control, int value) = 0;
    virtual bool isEnabled(Control control) const = 0;
    virtual void setEnabled(Control control, bool enabled) = 0;
    // Entries of the address list emaillist.
    virtual QStringList items(Control control) const = 0;
    virtual void clearItems(Control control) = 0;
    virtual void addItem(Control control, const QString &item) = 0;
    virtual void setFocus(Control control) = 0;
    // Repaints a control at once (the status line during a scan or burst).
    virtual void repaint(Control control) = 0;
    // Background colour of a control, as the platform's system colour index (9 or 10).
    virtual void setSystemBackColor(Control control, int systemColour) = 0;

    // A modal message box. An empty title shows the application's title. Returns the answer
    // (MsgAnswer::Ok, Yes or No).
    virtual int messageBox(const QString &text, int style = MsgStyle::OkOnly,
                           const QString &title = QString()) = 0;
    // The screen's mouse pointer: busy while mail is sent.
    virtual void setBusyPointer(bool busy) = 0;

    // A recipient burst has selected its pages and saved its file (see BurstReport). The
    // windows need not follow it; the headless front end reports it.
    virtual void burstDone(const BurstReport &report) { Q_UNUSED(report); }

    // A run's progress, told as it goes: `done` counts from 1 up to `total`. The windows show
    // it beside the status line; the default does nothing.
    virtual void runProgress(RunPhase phase, qint64 done, qint64 total)
    {
        Q_UNUSED(phase);
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // A recipient's failure noted without a box ("Continue After Errors"); the windows list it.
    virtual void recipientProblem(const RecipientProblem &problem) { Q_UNUSED(problem); }
    // A message is with the mail path (true) or back from it (false): the windows tell a
    // server that keeps it waiting.
    virtual void mailWait(bool waiting) { Q_UNUSED(waiting); }
    // A passing notice of the mail path while a run mails ("The server asks to slow down; next
    // message in n s"), told from the run's thread; an empty text ends it. The windows show it
    // in the status area, the command line on standard error; the default does nothing.
    virtual void mailNotice(const QString &text) { Q_UNUSED(text); }

    // True when the user asked to end the program once the running run has stopped: the run
    // then ends the program instead of asking whether to exit.
    virtual bool exitRequested() const { return false; }

    // The user's review of a run's recipients (automatic or manual mode), asked after the scan
    // and its snapshot, before any file is written or mail sent. The default asks nothing.
    virtual ReviewChoice reviewRecipients(const QStringList &keys)
    {
        Q_UNUSED(keys);
        return {};
    }

    // The window's load procedure (start-up state; also the reset after a run or a close).
    virtual void Form_Load() = 0;
    // The exit sequence; ends the program.
    virtual void Form_Unload(int cancel) = 0;
};

} // namespace quire
