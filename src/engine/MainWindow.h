#pragma once

// The main window as its form procedures see it: its shared state, its controls as data, its
// message boxes, focus and status repaint. The Qt window implements it (and the tests, without
// a display). A run itself sees none of it: the form procedures make its request from the
// controls and show what it tells (see BurstJob and ProcessingRun.h).

#include "DeliveryOutcome.h"
#include "Document.h"
#include "RunEvents.h"
#include "RunReport.h"
#include "RunRequest.h"
#include "RunState.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quire {

class Delivery;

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

// The platform's system colours the mode switch gives the address list and the key box, by
// their indexes.
namespace SystemColour {
constexpr int CaptionText = 9;
constexpr int ActiveBorder = 10;
} // namespace SystemColour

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

// The state the main window holds for the procedures, under the names they share: the run's
// state (shared with the runs the window starts) and the window's own.
struct DeskState : RunState
{
    std::unique_ptr<ViewerApp> viewerApp;
    ViewerWindowRef activeWindow;
    QString documentPath;
    QString mailClientCode;
    bool documentOpen = false;
    DeliveryOptions deliveryOptions;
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
    // Background colour of a control, as the platform's system colour index (SystemColour).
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
