#pragma once

// The main window: the controls the burst procedures use as data, the menus and toolbar whose
// items run the window's command procedures, the load procedure, the idle command state and
// the exit sequence.
//
// A processing or print run: the window's checks and the run's request are made on the
// window's thread, then the burst job goes on a thread of its own, so that the window keeps
// repainting and its menus open. The job reaches the window only through its events: captions,
// progress and notices are queued to the window's thread in the order told (notice boxes one
// after the other); the questions (the review, mailing unknown recipients again, stopping
// after a failure) keep the job waiting for the answer. The run's end (the end-of-run
// question) comes on the window's thread after the last of its boxes. While a run goes on,
// the commands that would change what it reads are held disabled, and Stop is enabled.

#include "DeliveryReportWindow.h"
#include "MailDelivery.h"
#include "MainWindow.h"
#include "smtpfrm.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class QToolBar;

namespace quire {
class BurstJob;
}

namespace quire::ui {

class ReviewRecipientsWindow;
class ViewerWindows;

class quiredeskForm : public QMainWindow, public quire::MainWindow
{
    Q_OBJECT
public:
    explicit quiredeskForm(QWidget *parent = nullptr);
    ~quiredeskForm() override;

    // quire::MainWindow
    DeskState &desk() override { return m_desk; }
    Delivery &delivery() override { return m_delivery; }
    QString text(Control control) const override;
    void setText(Control control, const QString &text) override;
    int value(Control control) const override;
    void setValue(Control control, int value) override;
    bool isEnabled(Control control) const override;
    void setEnabled(Control control, bool enabled) override;
    QStringList items(Control control) const override;
    void clearItems(Control control) override;
    void addItem(Control control, const QString &item) override;
    void setFocus(Control control) override;
    void repaint(Control control) override;
    void setSystemBackColor(Control control, int systemColour) override;
    int messageBox(const QString &text, int style = MsgStyle::OkOnly,
                   const QString &title = QString()) override;
    void setBusyPointer(bool busy) override;
    void runProgress(RunPhase phase, qint64 done, qint64 total) override;
    void mailNotice(const QString &text) override;
    bool exitRequested() const override { return m_exitAfterRun; }
    // With "Review Before Sending" checked: the review window, shown on the window's thread
    // while the run waits for the answer.
    ReviewChoice reviewRecipients(const QStringList &keys) override;
    void Form_Load() override;
    void Form_Unload(int cancel) override;

    // The idle command state (no document open).
    void setIdleCommandState();

    // Command procedures run by the menus and the toolbar.
    void OpenFileBtn_Click();
    // The open command for a file chosen before (the program's command line).
    void openReport(const QString &path);
    void mnuClose_Click();
    void CloseBtn_Click();
    void mnuSMTP_Click();
    void mnuHelpabout_Click();
    // File > "Delivery Report...": the one delivery report window, showing the last run.
    void mnuDeliveryReport_Click();
    // Process Options > "Review Before Sending" (kept in qln.ini) and "Review Recipients...".
    void mnuReviewBeforeSending_Click();
    void mnuReviewRecipients_Click();
    // Process Options > "Continue After Errors" (kept in qln.ini as ContinueAfterErrors).
    void mnuContinueAfterErrors_Click();
    void mnuProtectPdfs_Click();
    void recipientProblem(const RecipientProblem &problem) override;
    void mailWait(bool waiting) override;
    // Seconds a message may wait for the mail server before the status area says so.
    static constexpr qint64 kMailWaitShownAfter = 10;
    DeliveryReportWindow *deliveryReportWindow() const { return m_deliveryReport; }
    void mnuQuirelineHelp_Click();
    void Toolbar1_ButtonClick(QAction *button);
    void File1_Click();
    // Stop (toolbar key "Stop", Escape): asks the running run to stop.
    void StopBtn_Click();
    // Asked by Stop and Escape while a run mails.
    static QString stopSendingQuestion(qint64 notSent);

    // True from the start of a processing or print run until its thread has ended.
    bool runInProgress() const { return m_runThread != nullptr; }

    // The program's end (last step of the exit sequence). By default every window is hidden
    // and the event loops quit; tests put a recorder here.
    void setProgramEnd(std::function<void()> end) { m_programEnd = std::move(end); }
    bool hasEnded() const { return m_ended; }
    // True when the load procedure failed and ended the program.
    bool loadFailed() const { return m_loadFailed; }

    ViewerWindows &viewer() { return *m_viewer; }
    smtpfrm *mailSetupDialog() const { return m_mailSetup; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Starts a processing or print run on its own thread (nothing when one is going on).
    enum class RunKind { Process, Print };
    void startRun(RunKind kind = RunKind::Process);
    void runJob();
    void runFinished();
    // Shows a box the run told after those told before it have been closed.
    void showInTurn(std::function<void()> box);
    class JobEvents;
    // The controls a run must not have changed under it: disabled for the run, their enabled
    // state as the procedures set it kept aside and put back when the run ends.
    void holdCommandsForRun(bool hold);
    void setObjectEnabled(QObject *object, bool enabled);
    // During a run: asks whether to stop it and exit; Yes asks the run to stop and ends the
    // program when it has.
    void askStopAndExit();
    // The file name of a PDF dropped on the window, or empty.
    static QString droppedPdf(const QMimeData *data);
    void followActiveViewerWindow();
    // The "current file processing" caption, and the window's title naming that report.
    void showReportName(const QString &caption);
    void showRunProgressText(const QString &text);
    // The review is asked from the run's thread and shown on the window's.
    bool onRunThread() const;
    template <typename Function>
    auto onWindowThread(Function &&function) const;

    void buildControls();
    void buildMenus();
    void buildToolbar();
    void buildRunProgress();
    void readReviewOption();
    void keepOption(const QString &key, bool on);
    ReviewChoice reviewAnswer(const ReviewRecipientsWindow &review, bool send);
    void showMailWait();
    void loadTemplates();
    // Runs a command; an error it raises ends the command and is reported in a message box.
    void runCommand(const std::function<void()> &command);
    void endProgram();
    QWidget *widgetFor(Control control) const;
    QAction *actionFor(Control control) const;

    DeskState m_desk;
    MailDelivery m_delivery;
    std::unique_ptr<ViewerWindows> m_viewer;
    std::function<void()> m_programEnd;
    std::atomic<bool> m_ended = false; // read by the run's thread too
    bool m_loadFailed = false;
    bool m_busy = false;
    QPointer<smtpfrm> m_mailSetup;
    QPointer<DeliveryReportWindow> m_deliveryReport;
    QPointer<QDialog> m_review;                  // the review of the running run
    std::atomic<bool> m_reviewBeforeSending = false; // read by the run's thread
    std::unique_ptr<QThread> m_runThread;
    std::unique_ptr<BurstJob> m_job;        // the running run's job
    std::unique_ptr<JobEvents> m_jobEvents; // its events, carried to the window's thread
    std::optional<RunReport> m_jobReport;   // written by the run's thread before it ends
    QString m_jobError;                     // likewise: what ended the job with an error
    std::deque<std::function<void()>> m_boxesInTurn;
    bool m_showingBox = false;
    bool m_finishAfterBoxes = false; // the run ended while one of its boxes was open
    std::atomic<bool> m_exitAfterRun = false;
    QHash<QObject *, bool> m_heldEnabled; // held control -> enabled state the procedures gave it
    QPointer<ViewerApp> m_followedApp;
    QString m_lastFolder; // where the open dialog starts
    std::optional<Control> m_pendingFocus; // asked for during the run
    QElapsedTimer m_recipientClock;
    qint64 m_clockStartedAt = 0; // the recipient number when the clock was started
    double m_pacingSeconds = 0;  // the pause between two messages the settings ask for
    RunKind m_runKind = RunKind::Process;
    RunPhase m_runPhase = RunPhase::Scanning; // what the run told last, and how far it got
    qint64 m_runDone = 0;
    qint64 m_runTotal = 0;
    bool m_reviewCancelled = false;               // the running run's review answered Cancel
    std::pair<QString, QString> m_statusBeforeRun; // LabelInfo and InputText as the run found them
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressText = nullptr;
    QLabel *m_problemCount = nullptr;
    QLabel *m_problemsLabel = nullptr;
    QListWidget *m_problems = nullptr;
    QTimer *m_mailWaitTicker = nullptr;
    QElapsedTimer m_mailWaitClock; // since the message in hand went to the mail path
    QString m_mailNotice; // the mail path's notice shown now (the server asks to slow down)

    // controls
    QToolBar *Toolbar1 = nullptr;
    QCheckBox *nohdrcheck = nullptr;
    QLabel *Label4 = nullptr;
    QListWidget *File1 = nullptr;
    QLabel *manualLabel = nullptr;
    QLabel *Label3 = nullptr;
    QComboBox *emaillist = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *EmailText = nullptr;
    QLabel *Label2 = nullptr;
    QPlainTextEdit *emailbody = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *pdfName = nullptr;
    QLabel *lblemail = nullptr;
    QLineEdit *InputText = nullptr;
    QLabel *LabelInfo = nullptr;
    QLabel *Picture1 = nullptr;
    QPushButton *OpenFileBtn = nullptr;
    QPushButton *FindBtn = nullptr;
    QPushButton *printpdf = nullptr;
    QPushButton *CloseBtn = nullptr;
    QPushButton *StopBtn = nullptr;
    QCheckBox *Email_check = nullptr;
    QAction *ToolbarStop = nullptr;

    // menus
    QMenu *mnuFile = nullptr;
    QAction *mnuOpen = nullptr;
    QAction *mnuProcess = nullptr;
    QAction *mnuClose = nullptr;
    QAction *mnuPrint = nullptr;
    QAction *mnuSMTP = nullptr;
    QAction *mnuExit = nullptr;
    QAction *mnuDeliveryReport = nullptr;
    QMenu *mnuProcessPDF = nullptr;
    QAction *mnuAutomatic = nullptr;
    QAction *mnuManual = nullptr;
    QAction *mnuReviewBeforeSending = nullptr;
    QAction *mnuReviewRecipients = nullptr;
    QAction *mnuContinueAfterErrors = nullptr;
    QAction *mnuProtectPdfs = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuQuirelineHelp = nullptr;
    QAction *mnuHelpabout = nullptr;
};

} // namespace quire::ui
