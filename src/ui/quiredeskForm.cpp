/*
 * Main window that builds the template list, the mail fields, the status labels, hidden command
 * buttons, menus and toolbar, and gives shared command code access to them through Control values
 * (text, value, enabled state, items, focus). Commands go through runCommand, which turns a thrown
 * std::exception into a message box. A Process or Print run is checked and its request built on
 * the window's thread in startRun; a BurstJob then runs on its own QThread, and JobEvents carries
 * its progress back as queued calls, while its questions and the review keep the run waiting.
 * While a run goes on, holdCommandsForRun disables controls and records their states in
 * m_heldEnabled, so setEnabled only updates the record until runFinished restores it.
 */
#include "quiredeskForm.h"

#include "AppInfo.h"
#include "BurstJob.h"
#include "DeliveryReportWindow.h"
#include "ReviewRecipientsWindow.h"
#include "Dialogs.h"
#include "DocumentCommands.h"
#include "MailSettings.h"
#include "ModeSwitch.h"
#include "PrintRun.h"
#include "PrintableText.h"
#include "ProcessingRun.h"
#include "RecipientPasswords.h"
#include "Shell.h"
#include "Templates.h"
#include "ViewerWindows.h"
#include "WorkingFolder.h"
#include "frmAbout.h"
#include "smtpfrm.h"

#include "ProfileFile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>

#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <type_traits>

namespace quire::ui {

// The job's events, told on the run's thread and shown on the window's: captions, progress and
// notices are queued in the order they were told (a notice box waits for the one before it);
// only the questions keep the run waiting for their answer.
class quiredeskForm::JobEvents : public RunEvents
{
public:
    // Holds the form by reference: the form resets this object in runFinished or its destructor,
    // only after the run's thread has ended.
    explicit JobEvents(quiredeskForm &form) : m_form(form) {}

    void progress(RunPhase phase, qint64 done, qint64 total) override
    {
        // Each forwarder copies its arguments into the lambda, so the values outlive the run's
        // call; the window sees them later, in the order told.
        tell([phase, done, total](WindowEvents &window) { window.progress(phase, done, total); });
    }
    void status(const QString &caption, bool paintNow) override
    {
        tell([caption, paintNow](WindowEvents &window) { window.status(caption, paintNow); });
    }
    void recipient(const QString &key) override
    {
        tell([key](WindowEvents &window) { window.recipient(key); });
    }
    void burstDone(const BurstReport &report) override
    {
        tell([report](WindowEvents &window) { window.burstDone(report); });
    }
    void problem(const RecipientProblem &problem) override
    {
        tell([problem](WindowEvents &window) { window.problem(problem); });
    }
    void mailing(bool handedOver) override
    {
        tell([handedOver](WindowEvents &window) { window.mailing(handedOver); });
    }
    void mailNotice(const QString &text) override
    {
        tell([text](WindowEvents &window) { window.mailNotice(text); });
    }
    void notice(const RunNotice &notice) override
    {
        // Unlike tell, a notice goes through showInTurn, so its box waits behind any box or
        // question already open; the run itself does not wait for it.
        quiredeskForm *form = &m_form;
        QMetaObject::invokeMethod(
            form,
            [form, notice] { form->showInTurn([form, notice] { WindowEvents(*form).notice(notice); }); },
            Qt::QueuedConnection);
    }
    // The review window is shown on the window's thread; the plan is read here.
    ReviewChoice reviewRecipients(const QStringList &keys) override { return m_form.reviewRecipients(keys); }
    bool resendUnknown(const QString &question) override
    {
        // Blocks the run until the question's box on the window's thread is answered.
        return ask([question](WindowEvents &window) { return window.resendUnknown(question); });
    }
    bool stopAfterFailure(const RunNotice &failure) override
    {
        return ask([failure](WindowEvents &window) { return window.stopAfterFailure(failure); });
    }

private:
    template <typename Call>
    void tell(Call call)
    {
        // Queued to the form's own object, so the call runs on the window's thread; a fresh
        // WindowEvents wraps the form for each call.
        quiredeskForm *form = &m_form;
        QMetaObject::invokeMethod(
            form,
            [form, call = std::move(call)] {
                WindowEvents window(*form);
                call(window);
            },
            Qt::QueuedConnection);
    }
    // Asked in turn after the notices told before it; the run waits for the answer.
    template <typename Question>
    bool ask(Question question)
    {
        // The promise is shared because the lambda is copied into the queue of showInTurn; the
        // future stays here on the run's thread.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        quiredeskForm *form = &m_form;
        QMetaObject::invokeMethod(
            form,
            [form, question = std::move(question), answer] {
                form->showInTurn([form, question, answer] {
                    try {
                        WindowEvents window(*form);
                        answer->set_value(question(window));
                    } catch (...) {
                        // An exception from the question is stored in the promise, so
                        // answered.get() throws it again on the run's thread instead of it
                        // escaping into showInTurn.
                        answer->set_exception(std::current_exception());
                    }
                });
            },
            Qt::QueuedConnection);
        // The run's thread stops here until the window's thread sets the answer; the destructor
        // keeps processing events while it waits for the run for this reason.
        return answered.get();
    }

    quiredeskForm &m_form;
};


namespace {

// The platform's system colours that the mode switch gives the address list and key box.
QColor systemColour(int index)
{
    // Only CaptionText and ActiveBorder have fixed colours; any other index gets the palette's
    // Base colour.
    switch (index) {
    case SystemColour::CaptionText:
        return Qt::white;
    case SystemColour::ActiveBorder:
        return QColor(0xd4, 0xd0, 0xc8);
    default:
        return QApplication::palette().color(QPalette::Base);
    }
}

QFont textBoxFont()
{
    QFont font(QStringLiteral("Courier New"));
    // The style hint picks a monospace face if the named family is not installed.
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(9);
    return font;
}

QFont labelFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(labelFont());
    return label;
}

void setColours(QWidget *widget, const QColor &text, const QColor &back)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    // An invalid back colour, such as a default QColor(), leaves the background alone; a valid one
    // needs autoFillBackground, or the Window colour is not painted.
    if (back.isValid()) {
        pal.setColor(QPalette::Window, back);
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(pal);
}

// Message text keeps its line breaks as lone carriage returns; a text box shows them as lines.
QString toBoxText(QString text)
{
    // CR LF pairs are replaced before lone CRs: "a\r\nb\rc" becomes "a\nb\rc", then "a\nb\nc". The
    // other order would turn each CR LF into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(13), QChar(10));
    return text;
}

QString fromBoxText(QString text)
{
    // Every LF becomes CR LF: "a\nb" reads back as "a\r\nb", so a body read back has CR LF breaks
    // whatever it was set with.
    text.replace(QChar(10), QStringLiteral("\r\n"));
    return text;
}

} // namespace

quiredeskForm::quiredeskForm(QWidget *parent)
    : QMainWindow(parent), m_viewer(std::make_unique<ViewerWindows>())
{
    setObjectName(QStringLiteral("quiredeskForm"));
    setWindowTitle(titleLine());
    setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));
    // Controls come before menus and toolbar, and readReviewOption runs after buildMenus because
    // it sets the check marks on menu actions made there.
    buildControls();
    buildMenus();
    buildToolbar();
    buildRunProgress();
    readReviewOption();
    setAcceptDrops(true);
    m_viewer->setAnchor(this);
    resize(780, 700);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

// The form owns the run's thread, the job and its events, so they are all ended here before the
// members they refer to are destroyed.
quiredeskForm::~quiredeskForm()
{
    if (m_runThread) {
        // The run may be waiting for an answer from this thread: keep answering until it ends.
        m_desk.runStop.requestStop();
        m_exitAfterRun = true;
        if (m_review)
            m_review->reject();
        // Waits in 10 ms slices while events run, so a queued question or review from the run can
        // still be answered; the thread's finished signal reaches runFinished, which clears
        // m_runThread and ends the loop.
        while (m_runThread && !m_runThread->wait(10))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Still set when runFinished held back for open boxes; the remaining report is finished here.
    if (m_runThread) {
        // A run that went through to its end ends the program, as the exit asked.
        if (const std::optional<RunReport> report = std::exchange(m_jobReport, std::nullopt)) {
            try {
                // Nothing may escape the destructor: an exception leaving it would end the
                // program.
                finishRun(*this, *report);
            } catch (const std::exception &) {
            }
        }
        m_job.reset();
        m_jobEvents.reset();
        m_runThread.reset();
    }
    m_viewer->attach(nullptr);
}

void quiredeskForm::buildRunProgress()
{
    // Shown in the status area while a run goes on; LabelInfo keeps its captions.
    m_progressText = new QLabel(this);
    m_progressText->setObjectName(QStringLiteral("runProgressText"));
    m_progressText->setTextFormat(Qt::PlainText);
    m_progressText->setAutoFillBackground(true); // a new text never lands on the old one
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("runProgress"));
    m_progressBar->setTextVisible(false);
    m_progressBar->setMaximumWidth(260);
    statusBar()->setObjectName(QStringLiteral("statusArea"));
    m_problemCount = new QLabel(this);
    m_problemCount->setObjectName(QStringLiteral("runProblemCount"));
    // Stretch 1 lets the progress text take the free width; the permanent widgets stay at the
    // right edge.
    statusBar()->addWidget(m_progressText, 1);
    statusBar()->addPermanentWidget(m_problemCount);
    statusBar()->addPermanentWidget(m_progressBar);
    // Shown by recipientProblem from the first failed recipient on; startRun hides it again.
    m_problemCount->hide();
    // A message kept with the mail path longer than this is told in the status area.
    m_mailWaitTicker = new QTimer(this);
    // Ticks once a second; showMailWait shows the wait only after kMailWaitShownAfter seconds have
    // passed.
    m_mailWaitTicker->setInterval(1000);
    connect(m_mailWaitTicker, &QTimer::timeout, this, &quiredeskForm::showMailWait);
    m_progressText->hide();
    m_progressBar->hide();
}

void quiredeskForm::buildControls()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(central);
    // Rows: 0 No Header, 1 templates, 2 manual label, 3 address, 4 subject, 5 body, 6 report name,
    // 7 current address, 8 info line, 9 problems, 10 logo; only row 5 stretches.
    auto *grid = new QGridLayout(central);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(10);
    grid->setColumnMinimumWidth(0, 170);
    grid->setColumnStretch(1, 1);

    nohdrcheck = new QCheckBox(QStringLiteral("No Header"), central);
    nohdrcheck->setObjectName(QStringLiteral("nohdrcheck"));
    nohdrcheck->setToolTip(QStringLiteral("If this box is checked , header.pdf wil not be used."));
    nohdrcheck->setFont(labelFont());
    setColours(nohdrcheck, QColor(0x00, 0x80, 0x00), QColor());
    grid->addWidget(nohdrcheck, 0, 0, 1, 2);

    Label4 = makeLabel(central, "Label4", QStringLiteral("Select a Template :"));
    grid->addWidget(Label4, 1, 0, Qt::AlignTop);
    File1 = new QListWidget(central);
    File1->setObjectName(QStringLiteral("File1"));
    File1->setFixedHeight(96);
    grid->addWidget(File1, 1, 1);
    // A change of the selected entry, by mouse or arrow keys, loads that template.
    connect(File1, &QListWidget::itemSelectionChanged, this, [this] {
        // An emptied selection loads nothing; loadTemplates refills the list under a signal
        // blocker, so its clear does not come here either.
        if (!File1->selectedItems().isEmpty())
            runCommand([this] { File1_Click(); });
    });

    manualLabel = makeLabel(central, "manualLabel", QString());
    setColours(manualLabel, QColor(0xc0, 0x00, 0x00), QColor());
    grid->addWidget(manualLabel, 2, 0, 1, 2);

    Label3 = makeLabel(central, "Label3", QStringLiteral("Select an Email :"));
    grid->addWidget(Label3, 3, 0);
    emaillist = new QComboBox(central);
    emaillist->setObjectName(QStringLiteral("emaillist"));
    emaillist->setEditable(true);
    emaillist->setInsertPolicy(QComboBox::NoInsert);
    emaillist->setToolTip(QStringLiteral("Select Email Address"));
    emaillist->setFont(textBoxFont());
    grid->addWidget(emaillist, 3, 1);

    Label1 = makeLabel(central, "Label1", QStringLiteral("Email Subject :"));
    grid->addWidget(Label1, 4, 0);
    EmailText = new QLineEdit(central);
    EmailText->setObjectName(QStringLiteral("EmailText"));
    EmailText->setToolTip(QStringLiteral("Please Enter A Subject "));
    EmailText->setFont(textBoxFont());
    grid->addWidget(EmailText, 4, 1);

    Label2 = makeLabel(central, "Label2", QStringLiteral("Email Body :"));
    grid->addWidget(Label2, 5, 0, Qt::AlignTop);
    emailbody = new QPlainTextEdit(central);
    emailbody->setObjectName(QStringLiteral("emailbody"));
    emailbody->setToolTip(QStringLiteral("You can select your e-mail message using the Templates "
                                         "or type in our own e-mail message."));
    emailbody->setFont(textBoxFont());
    // Replaced when a template is applied.
    emailbody->setPlainText(QStringLiteral("enter your e-mail message.\n"));
    // Tab and Shift+Tab move on, as in a classic multi-line text box; Ctrl+Tab types a tab.
    emailbody->setTabChangesFocus(true);
    // On the box itself for the Ctrl+Tab keys in eventFilter; drag and drop events of a scroll
    // area arrive on its viewport, hence the second filter.
    emailbody->installEventFilter(this);
    // Files dropped on the body open as reports, as on the rest of the window; only text is
    // typed into it.
    emailbody->viewport()->installEventFilter(this);
    grid->addWidget(emailbody, 5, 1);
    grid->setRowStretch(5, 1);

    Label5 = makeLabel(central, "Label5", QStringLiteral("current file processing :"));
    Label5->setToolTip(QStringLiteral("Shows the path of the file being under process."));
    grid->addWidget(Label5, 6, 0);
    pdfName = new QLabel(QStringLiteral("<None>"), central);
    pdfName->setObjectName(QStringLiteral("pdfName"));
    pdfName->setToolTip(QStringLiteral("This shows the path of the file being processed."));
    pdfName->setTextFormat(Qt::PlainText);
    pdfName->setFont(labelFont());
    pdfName->setFrameShape(QFrame::Panel);
    pdfName->setFrameShadow(QFrame::Sunken);
    setColours(pdfName, QColor(0x00, 0x00, 0x80), QColor(0xe0, 0xe0, 0xe0));
    grid->addWidget(pdfName, 6, 1);

    lblemail = makeLabel(central, "lblemail", QStringLiteral("current email processing :"));
    lblemail->setToolTip(QStringLiteral("Shows the current email address being processed by Quireline"));
    grid->addWidget(lblemail, 7, 0);
    InputText = new QLineEdit(central);
    InputText->setObjectName(QStringLiteral("InputText"));
    InputText->setToolTip(QStringLiteral("Email that is currently being processed"));
    QFont inputFont = textBoxFont();
    inputFont.setBold(true);
    InputText->setFont(inputFont);
    // Not reached by Tab; a click still gives it the focus.
    InputText->setFocusPolicy(Qt::ClickFocus);
    setColours(InputText, QColor(0x00, 0x00, 0xff), QColor());
    grid->addWidget(InputText, 7, 1);

    LabelInfo = new QLabel(central);
    LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    LabelInfo->setTextFormat(Qt::PlainText);
    LabelInfo->setFont(labelFont());
    LabelInfo->setMinimumHeight(22);
    LabelInfo->setFrameShape(QFrame::Panel);
    LabelInfo->setFrameShadow(QFrame::Sunken);
    setColours(LabelInfo, QColor(0x00, 0x80, 0x00), QColor(0xe0, 0xe0, 0xe0));
    grid->addWidget(LabelInfo, 8, 0, 1, 2);

    Picture1 = new QLabel(central);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setPixmap(QIcon(QStringLiteral(":/images/logo.svg")).pixmap(QSize(200, 56)));
    grid->addWidget(Picture1, 10, 0, 1, 2, Qt::AlignLeft | Qt::AlignBottom);

    // "Continue After Errors": the run's failed recipients, shown from the first one on.
    m_problemsLabel = makeLabel(central, "problemsLabel", QStringLiteral("Problems :"));
    grid->addWidget(m_problemsLabel, 9, 0, Qt::AlignTop);
    m_problems = new QListWidget(central);
    m_problems->setObjectName(QStringLiteral("runProblems"));
    m_problems->setFixedHeight(80);
    grid->addWidget(m_problems, 9, 1);
    m_problemsLabel->hide();
    m_problems->hide();

    // The hidden controls: command procedures and the mode value live on them.
    auto *hidden = new QWidget(central);
    hidden->setObjectName(QStringLiteral("hiddenControls"));
    hidden->hide();
    auto makeButton = [hidden](const char *name, const QString &caption) {
        auto *button = new QPushButton(caption, hidden);
        button->setObjectName(QLatin1String(name));
        return button;
    };
    OpenFileBtn = makeButton("OpenFileBtn", QStringLiteral("Open PDF File"));
    OpenFileBtn->setToolTip(QStringLiteral("Select PDF File"));
    FindBtn = makeButton("FindBtn", QStringLiteral("Process PDF"));
    printpdf = makeButton("printpdf", QStringLiteral("Print PDF"));
    CloseBtn = makeButton("CloseBtn", QStringLiteral("Close"));
    StopBtn = makeButton("StopBtn", QStringLiteral("Stop"));
    Email_check = new QCheckBox(QStringLiteral("Manual Email Process"), hidden);
    Email_check->setObjectName(QStringLiteral("Email_check"));
    connect(OpenFileBtn, &QPushButton::clicked, this, [this] { runCommand([this] { OpenFileBtn_Click(); }); });
    connect(FindBtn, &QPushButton::clicked, this, [this] { startRun(RunKind::Process); });
    connect(printpdf, &QPushButton::clicked, this, [this] { startRun(RunKind::Print); });
    connect(StopBtn, &QPushButton::clicked, this, [this] { StopBtn_Click(); });
    // Enabled only by holdCommandsForRun while a run goes on.
    StopBtn->setEnabled(false);
    connect(CloseBtn, &QPushButton::clicked, this, [this] { runCommand([this] { CloseBtn_Click(); }); });
    // A click changes the value; code changes go through setValue, which runs the handling.
    connect(Email_check, &QCheckBox::clicked, this, [this] { runCommand([this] { Email_check_Click(*this); }); });
}

void quiredeskForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    // Every menu procedure runs through runCommand, so an exception from it becomes a message box
    // instead of leaving the slot.
    auto addItem = [this](QMenu *menu, const char *name, const QString &caption,
                          const std::function<void()> &procedure) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, procedure] { runCommand(procedure); });
        return action;
    };

    mnuFile = bar->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuOpen = addItem(mnuFile, "mnuOpen", QStringLiteral("&Open"), [this] { OpenFileBtn_Click(); });
    mnuOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mnuProcess = addItem(mnuFile, "mnuProcess", QStringLiteral("&Process PDF"),
                         [this] { startRun(RunKind::Process); });
    mnuClose = addItem(mnuFile, "mnuClose", QStringLiteral("&Close PDF"), [this] { mnuClose_Click(); });
    mnuPrint = addItem(mnuFile, "mnuPrint", QStringLiteral("&Print PDF"),
                       [this] { startRun(RunKind::Print); });
    mnuPrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    mnuSMTP = addItem(mnuFile, "mnuSMTP", QStringLiteral("Setup SMTP"), [this] { mnuSMTP_Click(); });
    mnuSMTP->setEnabled(false); // switched off by design; the toolbar's MailSetup runs the command
    // Always usable, during a run too: it only reads the delivery journal.
    mnuDeliveryReport = addItem(mnuFile, "mnuDeliveryReport", QStringLiteral("Delivery Report..."),
                                [this] { mnuDeliveryReport_Click(); });
    mnuFile->addSeparator();
    mnuExit = addItem(mnuFile, "mnuExit", QStringLiteral("&Exit"), [this] { CloseBtn_Click(); });

    mnuProcessPDF = bar->addMenu(QStringLiteral("&Process Options"));
    mnuProcessPDF->setObjectName(QStringLiteral("mnuProcessPDF"));
    mnuAutomatic = addItem(mnuProcessPDF, "mnuAutomatic", QStringLiteral("&Automatic"),
                           [this] { mnuAutomatic_Click(*this); });
    mnuAutomatic->setCheckable(true);
    // Automatic starts checked and Manual unchecked; they are in no action group, so nothing here
    // unchecks one when the other is chosen.
    mnuAutomatic->setChecked(true);
    mnuManual = addItem(mnuProcessPDF, "mnuManual", QStringLiteral("&Manual"),
                        [this] { mnuManual_Click(*this); });
    mnuManual->setCheckable(true);
    mnuProcessPDF->addSeparator();
    // Kept in qln.ini ([Quireline] ReviewBeforeSending: 1 checked, 0 or absent unchecked).
    mnuReviewBeforeSending = addItem(mnuProcessPDF, "mnuReviewBeforeSending", QStringLiteral("Review Before Sending"),
                                     [this] { mnuReviewBeforeSending_Click(); });
    // Its starting check mark comes from readReviewOption, run after the menus are built.
    mnuReviewBeforeSending->setCheckable(true);
    mnuReviewRecipients = addItem(mnuProcessPDF, "mnuReviewRecipients", QStringLiteral("Review Recipients..."),
                                  [this] { mnuReviewRecipients_Click(); });
    mnuContinueAfterErrors = addItem(mnuProcessPDF, "mnuContinueAfterErrors", QStringLiteral("Continue After Errors"),
                                     [this] { mnuContinueAfterErrors_Click(); });
    mnuContinueAfterErrors->setCheckable(true);
    // Kept in qln.ini ([Protect] Encrypt: 1 checked, 0 or absent unchecked).
    mnuProtectPdfs = addItem(mnuProcessPDF, "mnuProtectPdfs", QStringLiteral("Protect PDFs with Passwords"),
                             [this] { mnuProtectPdfs_Click(); });
    mnuProtectPdfs->setCheckable(true);

    mnuHelp = bar->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuQuirelineHelp = addItem(mnuHelp, "mnuQuirelineHelp", QStringLiteral("&Help on Using Quireline"),
                               [this] { mnuQuirelineHelp_Click(); });
    mnuHelpabout = addItem(mnuHelp, "mnuHelpabout", QStringLiteral("&About Quireline"),
                           [this] { mnuHelpabout_Click(); });
}

void quiredeskForm::buildToolbar()
{
    Toolbar1 = addToolBar(QStringLiteral("Toolbar1"));
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setMovable(false);
    Toolbar1->setIconSize(QSize(16, 16));
    Toolbar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    struct Button
    {
        const char *key;
        const char *caption;
        const char *description;
        const char *toolTip;
        const char *image;
    };
    const Button buttons[] = {
        {"Open", "Open", "Opens PDF File Only", "Open PDF ", "open"},
        {"Close", "Close PDF", "Close Quireline", "Close ", "close"},
        {"Print", "Print PDF", "Process Print", "Print Process", "print"},
        {"Process", "Process PDF", "Process", "Process PDF", "process"},
        {"MailSetup", "MailSetup", "Mail Setup", "Setup Your Mail Client", "mailsetup"},
        {"Help", "Help", "Help on Quireline", "Help on Quireline", "help"},
        {"Exit", "Exit", "Exit Application", "Exit Quireline", "exit"},
        {"Stop", "Stop", "Stop the run", "Stop the run after the current recipient (Esc)", "stop"},
    };
    // Each button's key is both its object name, used by actionFor, holdCommandsForRun and the
    // Stop lookup below, and its data, used by Toolbar1_ButtonClick to dispatch.
    for (const Button &b : buttons) {
        QAction *action = Toolbar1->addAction(
            QIcon(QStringLiteral(":/images/toolbar/%1.svg").arg(QLatin1String(b.image))),
            QLatin1String(b.caption));
        action->setObjectName(QLatin1String(b.key));
        action->setData(QLatin1String(b.key));
        action->setToolTip(QLatin1String(b.toolTip));
        action->setStatusTip(QLatin1String(b.description));
        action->setWhatsThis(QLatin1String(b.description));
    }
    // Found by name, so the Stop entry must stay in the table; without it ToolbarStop is null and
    // the next line fails.
    ToolbarStop = Toolbar1->findChild<QAction *>(QStringLiteral("Stop"), Qt::FindDirectChildrenOnly);
    // Escape with a window context triggers Stop wherever the focus is in this window.
    ToolbarStop->setShortcut(QKeySequence(Qt::Key_Escape));
    ToolbarStop->setShortcutContext(Qt::WindowShortcut);
    ToolbarStop->setEnabled(false); // only while a run goes on
    // actionTriggered fires for every toolbar button, Stop included, and each goes through
    // runCommand.
    connect(Toolbar1, &QToolBar::actionTriggered, this,
            [this](QAction *button) { runCommand([this, button] { Toolbar1_ButtonClick(button); }); });
}

// ---- the review, asked from the run's thread ----

bool quiredeskForm::onRunThread() const
{
    // True on any thread but the form's own, which during a run means the run's thread.
    return QThread::currentThread() != thread();
}

// Runs `function` on the window's thread and waits for it; what it throws is thrown again here.
template <typename Function>
auto quiredeskForm::onWindowThread(Function &&function) const
{
    using Result = std::invoke_result_t<Function>;
    // invokeMethod needs a non-const context object; the function is still only run, not the form
    // changed by this call.
    auto *self = const_cast<quiredeskForm *>(this);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        // The caller waits until the lambda has run, so capturing by reference is sound; called on
        // the window's own thread, a blocking queued call would never return.
        QMetaObject::invokeMethod(
            self,
            [&] {
                try {
                    function();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        // Result must be default-constructible and assignable, since it is filled in by the
        // lambda.
        Result result {};
        QMetaObject::invokeMethod(
            self,
            [&] {
                try {
                    result = function();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return result;
    }
}

// ---- the controls as data ----

QWidget *quiredeskForm::widgetFor(Control control) const
{
    // Menu and toolbar controls have no widget here and get nullptr; actionFor covers them.
    switch (control) {
    case Control::InputText: return InputText;
    case Control::EmailText: return EmailText;
    case Control::emailbody: return emailbody;
    case Control::nohdrcheck: return nohdrcheck;
    case Control::Email_check: return Email_check;
    case Control::emaillist: return emaillist;
    case Control::LabelInfo: return LabelInfo;
    case Control::pdfName: return pdfName;
    case Control::manualLabel: return manualLabel;
    case Control::OpenFileBtn: return OpenFileBtn;
    case Control::FindBtn: return FindBtn;
    case Control::printpdf: return printpdf;
    case Control::CloseBtn: return CloseBtn;
    case Control::File1: return File1;
    default: return nullptr;
    }
}

QAction *quiredeskForm::actionFor(Control control) const
{
    // Found by the object name buildToolbar gave each button.
    auto toolbarButton = [this](const char *key) {
        return Toolbar1->findChild<QAction *>(QLatin1String(key), Qt::FindDirectChildrenOnly);
    };
    switch (control) {
    case Control::mnuFile: return mnuFile->menuAction();
    case Control::mnuOpen: return mnuOpen;
    case Control::mnuProcess: return mnuProcess;
    case Control::mnuPrint: return mnuPrint;
    case Control::mnuProcessPDF: return mnuProcessPDF->menuAction();
    case Control::mnuClose: return mnuClose;
    case Control::mnuManual: return mnuManual;
    case Control::mnuAutomatic: return mnuAutomatic;
    case Control::ToolbarOpen: return toolbarButton("Open");
    case Control::ToolbarClose: return toolbarButton("Close");
    case Control::ToolbarPrint: return toolbarButton("Print");
    case Control::ToolbarProcess: return toolbarButton("Process");
    case Control::ToolbarMailSetup: return toolbarButton("MailSetup");
    case Control::ToolbarHelp: return toolbarButton("Help");
    case Control::ToolbarExit: return toolbarButton("Exit");
    default: return nullptr;
    }
}

QString quiredeskForm::text(Control control) const
{
    switch (control) {
    case Control::InputText: return InputText->text();
    case Control::EmailText: return EmailText->text();
    // The body is read with CR LF line breaks, see fromBoxText.
    case Control::emailbody: return fromBoxText(emailbody->toPlainText());
    case Control::emaillist: return emaillist->currentText();
    case Control::LabelInfo: return LabelInfo->text();
    case Control::pdfName: return pdfName->text();
    case Control::manualLabel: return manualLabel->text();
    // The check boxes give their caption here; their checked state comes from value.
    case Control::nohdrcheck: return nohdrcheck->text();
    case Control::Email_check: return Email_check->text();
    default:
        // Any other control: a hidden button gives its caption, a menu or toolbar action its text,
        // anything else an empty string.
        if (auto *button = qobject_cast<QPushButton *>(widgetFor(control)))
            return button->text();
        if (QAction *action = actionFor(control))
            return action->text();
        return {};
    }
}

void quiredeskForm::setText(Control control, const QString &text)
{
    switch (control) {
    case Control::InputText: InputText->setText(text); break;
    case Control::EmailText: EmailText->setText(text); break;
    case Control::emailbody: emailbody->setPlainText(toBoxText(text)); break;
    case Control::emaillist: emaillist->setEditText(text); break;
    case Control::LabelInfo: LabelInfo->setText(text); break;
    // Goes through showReportName so the window title follows the report name.
    case Control::pdfName: showReportName(text); break;
    case Control::manualLabel: manualLabel->setText(text); break;
    // Setting the text of any other control does nothing.
    default: break;
    }
}

int quiredeskForm::value(Control control) const
{
    switch (control) {
    case Control::nohdrcheck: return nohdrcheck->isChecked() ? 1 : 0;
    case Control::Email_check: return Email_check->isChecked() ? 1 : 0;
    default:
        if (QAction *action = actionFor(control))
            return action->isChecked() ? 1 : 0;
        return 0;
    }
}

void quiredeskForm::setValue(Control control, int value)
{
    // Only 1 means checked: 0, 2 or -1 all uncheck.
    const bool checked = value == 1;
    switch (control) {
    case Control::nohdrcheck: nohdrcheck->setChecked(checked); break;
    case Control::Email_check:
        // The handling runs only on a real change, so setting the same value twice runs it once.
        if (Email_check->isChecked() != checked) {
            Email_check->setChecked(checked);
            Email_check_Click(*this); // a change of value runs the box's handling, as a click does
        }
        break;
    default:
        if (QAction *action = actionFor(control))
            action->setChecked(checked);
        break;
    }
}

bool quiredeskForm::isEnabled(Control control) const
{
    QObject *object = widgetFor(control);
    if (!object)
        object = actionFor(control);
    if (!object)
        return false;
    // During a run the recorded state wins: a button enabled before the run answers true here
    // though its widget is disabled until runFinished.
    if (const auto held = m_heldEnabled.constFind(object); held != m_heldEnabled.cend())
        return *held;
    if (auto *widget = qobject_cast<QWidget *>(object))
        return widget->isEnabled();
    // Objects come only from widgetFor or actionFor, so anything that is not a widget is an
    // action.
    return static_cast<QAction *>(object)->isEnabled();
}

void quiredeskForm::setEnabled(Control control, bool enabled)
{
    QObject *object = widgetFor(control);
    if (!object)
        object = actionFor(control);
    setObjectEnabled(object, enabled);
}

void quiredeskForm::setObjectEnabled(QObject *object, bool enabled)
{
    if (!object)
        return;
    // A control held for the run gets its new state when the run ends.
    if (const auto held = m_heldEnabled.find(object); held != m_heldEnabled.end()) {
        *held = enabled;
        return;
    }
    if (auto *widget = qobject_cast<QWidget *>(object))
        widget->setEnabled(enabled);
    else if (auto *action = qobject_cast<QAction *>(object))
        action->setEnabled(enabled);
}

QStringList quiredeskForm::items(Control control) const
{
    // Only emaillist and File1 have entries; any other control gives an empty list.
    QStringList entries;
    if (control == Control::emaillist) {
        for (int i = 0; i < emaillist->count(); ++i)
            entries.append(emaillist->itemText(i));
    } else if (control == Control::File1) {
        for (int i = 0; i < File1->count(); ++i)
            entries.append(File1->item(i)->text());
    }
    return entries;
}

void quiredeskForm::clearItems(Control control)
{
    if (control == Control::emaillist) {
        emaillist->clear();
        // The edit line is emptied as well as the entries.
        emaillist->setEditText(QString());
    }
}

void quiredeskForm::addItem(Control control, const QString &item)
{
    if (control != Control::emaillist)
        return;
    // Adding an entry leaves the edit text as it was; no entry gets selected by it.
    const QString typed = emaillist->currentText();
    const int selected = emaillist->currentIndex();
    emaillist->addItem(item);
    // With no entry selected, an addItem into an empty combo box selects the new entry and
    // replaces the typed text; index -1 and the typed text are put back. With an entry selected
    // nothing changes.
    if (selected < 0) {
        emaillist->setCurrentIndex(-1);
        emaillist->setEditText(typed);
    }
}

void quiredeskForm::setFocus(Control control)
{
    // A control held disabled for the run takes the focus when the run has ended.
    if (runInProgress()) {
        // Kept for runFinished, which applies it once the held controls are enabled again; only
        // the last request is kept.
        m_pendingFocus = control;
        return;
    }
    if (QWidget *widget = widgetFor(control))
        widget->setFocus(Qt::OtherFocusReason);
}

void quiredeskForm::repaint(Control control)
{
    if (QWidget *widget = widgetFor(control))
        widget->repaint();
}

void quiredeskForm::setSystemBackColor(Control control, int systemColour)
{
    QWidget *widget = widgetFor(control);
    if (!widget)
        return;
    QPalette pal = widget->palette();
    // Base is the background colour of text entry controls.
    pal.setColor(QPalette::Base, ui::systemColour(systemColour));
    widget->setPalette(pal);
}

int quiredeskForm::messageBox(const QString &text, int style, const QString &title)
{
    return Dialogs::messageBox(this, text, style, title);
}

void quiredeskForm::setBusyPointer(bool busy)
{
    // One busy pointer however often it is asked for; the arrow comes back with the first "off".
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// ---- load, idle state, exit ----

void quiredeskForm::Form_Load()
{
    DeskState &d = m_desk;
    try {
        // readIni gets the form itself here; startRun calls it again with an IniNotes so changes
        // saved since load count.
        d.mailClientCode = readIni(*this);
        // The engine's application object is the one viewer of this program: a reset takes
        // the running viewer again, with whatever windows it shows.
        if (!d.viewerApp)
            d.viewerApp = std::make_unique<ViewerApp>();
        m_viewer->attach(d.viewerApp.get());
        followActiveViewerWindow();
        // Each load starts with a new, empty page tag table.
        d.pageTags = std::make_unique<OrderedTable<qint64, qint64>>();
        d.viewerApp->showViewer();
        d.viewerApp->setViewerWindowState(1);
        // Whether a document counts as open depends only on the viewer having at least one window
        // now.
        if (d.viewerApp->countViewerWindows() >= 1) {
            d.documentOpen = true;
            d.activeWindow = d.viewerApp->activeViewerWindow();
            d.sourceDocument = d.activeWindow ? d.activeWindow->windowDocument() : nullptr;
        } else {
            d.documentOpen = false;
        }
        InputText->clear();
        LabelInfo->clear();
        manualLabel->clear();
        setSystemBackColor(Control::InputText, SystemColour::ActiveBorder);
        setSystemBackColor(Control::emaillist, SystemColour::ActiveBorder);
        setEnabled(Control::InputText, false);
        setEnabled(Control::emaillist, false);
        setEnabled(Control::printpdf, false);
        d.printMode = false;
        showReportName(QStringLiteral("<None>"));
        // The document and all viewer windows are then closed, so a load always ends with no
        // report shown and printing off.
        if (d.sourceDocument && d.sourceDocument->isOpen())
            d.sourceDocument->closeDocument();
        d.viewerApp->closeAllViewerWindows();
    } catch (const std::exception &error) {
        messageBox(QStringLiteral("Quireline cannot start its document viewer.") + CR
                       + QString::fromUtf8(error.what()),
                   MsgStyle::Exclamation);
        // The subject, templates and No Header below are skipped once loading has failed and the
        // program is ending.
        m_loadFailed = true;
        endProgram();
        return;
    }
    EmailText->setText(placeholderSubject());
    loadTemplates();
    // No Header is checked again on every load, mnuClose_Click's included.
    nohdrcheck->setChecked(true);
}

void quiredeskForm::setIdleCommandState()
{
    quire::setIdleCommandState(*this);
}

void quiredeskForm::Form_Unload(int)
{
    // A window closed after CloseBtn_Click has already unloaded must not unload twice.
    if (m_ended)
        return;
    DeskState &d = m_desk;
    try {
        // With no document open the viewer windows are closed and the viewer exited here, before
        // the count below is taken.
        if (d.viewerApp && !d.documentOpen) {
            d.viewerApp->closeAllViewerWindows();
            d.viewerApp->exitViewer();
        }
        if (d.viewerApp && d.viewerApp->countViewerWindows() >= 1) {
            // From here on nothing may keep the program from ending.
            try {
                d.viewerApp->closeAllViewerWindows();
            } catch (const std::exception &) {
            }
            try {
                d.viewerApp->exitViewer();
            } catch (const std::exception &) {
            }
        } else if (d.viewerApp) {
            d.viewerApp->exitViewer();
        }
    } catch (const std::exception &error) {
        messageBox(printableText(QString::fromUtf8(error.what())), MsgStyle::Exclamation);
    }
    // The viewer holds the application's raw pointer from attach, so it is detached before the
    // application is destroyed.
    m_viewer->attach(nullptr);
    d.viewerApp.reset();
    d.sourceDocument.reset();
    d.activeWindow.reset();
    d.workDocument.reset();
    d.pageTags.reset();
    endProgram();
}

void quiredeskForm::endProgram()
{
    // Set first, so runCommand, closeEvent and startRun do nothing from here on.
    m_ended = true;
    if (m_programEnd) {
        // An end handler set on the form takes over the ending; without one, every top-level
        // window is hidden and the event loop left with code 0.
        m_programEnd();
        return;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        window->hide();
    QCoreApplication::exit(0);
}

void quiredeskForm::closeEvent(QCloseEvent *event)
{
    if (!m_ended && runInProgress()) {
        // A close during a run is refused; askStopAndExit may set m_exitAfterRun, and runFinished
        // then unloads.
        event->ignore();
        askStopAndExit();
        return;
    }
    if (!m_ended)
        Form_Unload(0);
    event->accept();
}

// Also the body of a run's thread: its message box is carried to the window's thread.
void quiredeskForm::runCommand(const std::function<void()> &command)
{
    // Commands that arrive after the end are dropped.
    if (m_ended)
        return;
    try {
        command();
    } catch (const std::exception &error) {
        // The arrow comes back before the box, which would otherwise sit under a wait cursor; only
        // std::exception is caught here.
        setBusyPointer(false);
        messageBox(printableText(QString::fromUtf8(error.what())), MsgStyle::Exclamation);
    }
}

// ---- templates ----

void quiredeskForm::loadTemplates()
{
    const QString folder = templateFolder();
    File1->setToolTip(QStringLiteral("These are templates that are located in %1 directory. You can "
                                     "change these templates for your own custom needs.")
                          .arg(QDir::toNativeSeparators(folder)));
    // The list is refilled only when the folder and Default.txt both exist; otherwise it keeps
    // what it had.
    if (QFileInfo::exists(folder) && QFileInfo::exists(templatePath(QStringLiteral("Default.txt")))) {
        // Clearing and refilling would change the selection and load a template; the blocker keeps
        // itemSelectionChanged quiet.
        const QSignalBlocker blocker(File1);
        File1->clear();
        // Files only, sorted by name without regard to case.
        File1->addItems(QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase));
    }
    // Once hidden for a missing folder or Default.txt, the list stays hidden.
    if (loadDefaultTemplate(*this) == TemplateStep::Missing)
        File1->hide();
}

void quiredeskForm::File1_Click()
{
    const QList<QListWidgetItem *> selected = File1->selectedItems();
    if (selected.isEmpty())
        return;
    // The folder is the fixed template folder, not asked of the list.
    TemplateText read;
    QString error;
    // The entry's text is a file name within the template folder.
    if (!readTemplate(templatePath(selected.constFirst()->text()), read, &error)) {
        messageBox(error, MsgStyle::Exclamation); // subject and body stay as they were
        return;
    }
    // The subject goes back to its placeholder before applyTemplate fills the fields from the read
    // text.
    EmailText->setText(placeholderSubject());
    applyTemplate(*this, read);
}

// ---- commands ----

void quiredeskForm::OpenFileBtn_Click()
{
    DeskState &d = m_desk;
    // Cleared first, so a cancelled dialog leaves no path behind.
    d.documentPath.clear();
    d.documentPath = Dialogs::openFileName(this, QStringLiteral("Open"),
                                           QStringLiteral("PDF Files (*.pdf)"), QStringLiteral("pdf"),
                                           // the working folder (with the sample report) at first
                                           m_lastFolder.isEmpty() ? workingFolder() : m_lastFolder);
    if (d.documentPath.isEmpty())
        return;
    // Remembered for the next open dialog; dropEvent sets it too.
    m_lastFolder = QFileInfo(d.documentPath).absolutePath();
    openChosenDocument(*this);
}

void quiredeskForm::openReport(const QString &path)
{
    // Through runCommand so a failed open becomes a message box; unlike a drop, this open leaves
    // m_lastFolder as it was.
    runCommand([this, path] {
        m_desk.documentPath = path;
        openChosenDocument(*this);
    });
}

void quiredeskForm::mnuClose_Click()
{
    const int answer = messageBox(QStringLiteral("You are about to close your current PDF file.") + CR
                                      + QStringLiteral("Are you sure you want to close this file?"),
                                  MsgStyle::YesNo);
    if (answer != MsgAnswer::Yes)
        return;
    DeskState &d = m_desk;
    // Decided once, before any step, by whether the viewer has windows now.
    const bool ignoreErrors = d.viewerApp && d.viewerApp->countViewerWindows() >= 1;
    // Once the viewer had windows, every step runs whatever the one before it raised.
    auto step = [ignoreErrors](const std::function<void()> &action) {
        if (!ignoreErrors) {
            action();
            return;
        }
        try {
            action();
        } catch (const std::exception &) {
        }
    };
    if (ignoreErrors)
        step([&d] { d.viewerApp->closeAllViewerWindows(); });
    // returnToNoDocumentState may change the path, so it is saved around that step and put back.
    const QString path = d.documentPath; // Close keeps the path of the last choice
    step([this] { returnToNoDocumentState(*this); });
    d.documentPath = path;
    d.sourceDocument.reset();
    d.activeWindow.reset();
    d.workDocument.reset();
    // The reload brings back the idle state with no document; Form_Load handles its own
    // std::exception.
    step([this] { Form_Load(); });
}

void quiredeskForm::CloseBtn_Click()
{
    // During a run the user is asked to stop and exit instead of unloading at once.
    if (runInProgress()) {
        askStopAndExit();
        return;
    }
    Form_Unload(1);
}

void quiredeskForm::StopBtn_Click()
{
    if (!runInProgress())
        return;
    // While mail goes out a stop is asked about first: Escape is pressed by accident. The
    // scan and the review stop at once.
    if (m_runKind == RunKind::Process && m_runPhase == RunPhase::Recipients && !m_review
        && !m_desk.runStop.stopRequested()) {
        // done counts the recipient being worked on: with total 10 and done 4, recipients 4 to 10
        // are left, 10 - 4 + 1 = 7; max keeps the count from going below 0. No is the default
        // button.
        const int answer = messageBox(stopSendingQuestion(std::max<qint64>(0, m_runTotal - m_runDone + 1)),
                                      MsgStyle::YesNo | MsgStyle::DefaultButton2);
        // The run may end while the box is open, so it is checked again before stopping.
        if (answer != MsgAnswer::Yes || !runInProgress())
            return;
    }
    m_desk.runStop.requestStop();
    if (m_review)
        m_review->reject(); // a stop during the review cancels the run
    showRunProgressText(QStringLiteral("Stopping after the current recipient..."));
}

QString quiredeskForm::stopSendingQuestion(qint64 notSent)
{
    return QStringLiteral("Stop sending? %1 recipients have not been sent yet.").arg(notSent);
}

// ---- the run on its own thread ----


void quiredeskForm::startRun(RunKind kind)
{
    // One run at a time, and none after the program's end has begun.
    if (runInProgress() || m_ended)
        return;
    m_runKind = kind;
    m_reviewCancelled = false;
    // Kept so runFinished can put the status back when the run is cancelled in review or stopped
    // while scanning.
    m_statusBeforeRun = {LabelInfo->text(), InputText->text()};
    // Options are read once per run; their menu items stay held until it ends.
    m_desk.continueAfterErrors = mnuContinueAfterErrors->isChecked();
    m_desk.protect = {mnuProtectPdfs->isChecked(), QString()};
    m_problems->clear();
    m_problems->hide();
    m_problemsLabel->hide();
    m_problemCount->hide();
    // Progress starts in the scanning phase with nothing counted.
    m_runPhase = RunPhase::Scanning;
    m_runDone = 0;
    m_runTotal = 0;
    // The mail path as the settings say now: what the mail setup saved a moment ago counts.
    IniNotes notes;
    m_desk.mailClientCode = readIni(&notes);
    if (!notes.problem.isEmpty())
        messageBox(notes.problem, MsgStyle::Exclamation);
    m_desk.runStop.reset();
    m_exitAfterRun = false;
    m_clockStartedAt = 0;
    m_pacingSeconds = 0;
    // MessagesPerMinute 20 gives 3.0 s per recipient; a missing, non-numeric, zero or negative
    // value leaves no pacing.
    const int perMinute = ProfileFile(settingsPath())
                              .value(QStringLiteral("Delivery"), QStringLiteral("MessagesPerMinute"),
                                     QString())
                              .toInt();
    if (perMinute > 0)
        m_pacingSeconds = 60.0 / perMinute;
    // The controls are held before the request is built, so the held state is in place before the
    // run's thread starts.
    holdCommandsForRun(true);
    // A range of 0 to 0 shows a busy bar until runProgress sets a total.
    m_progressBar->setRange(0, 0);
    m_progressBar->show();
    showRunProgressText(QString());
    m_jobReport.reset();
    m_jobError.clear();
    // Made now but started only once the request exists; finished is connected so runFinished
    // handles the run's end.
    m_runThread.reset(QThread::create([this] { runJob(); }));
    m_runThread->setObjectName(QStringLiteral("run"));
    connect(m_runThread.get(), &QThread::finished, this, &quiredeskForm::runFinished);
    // The window's checks and the request made from its controls, here on the window's
    // thread; only the job itself goes on the run's thread.
    std::optional<RunRequest> request;
    // On the window's thread; an exception from either step becomes a message box and leaves the
    // request empty.
    runCommand([this, kind, &request] {
        if (kind == RunKind::Print)
            enterPrintMode(*this);
        request = beginRun(*this);
    });
    if (!request || m_ended) {
        // The thread was never started, so runFinished's wait returns at once and the held
        // controls are released.
        runFinished();
        return;
    }
    m_job = std::make_unique<BurstJob>(std::move(*request), m_delivery, m_desk);
    // Created before the thread starts, since runJob uses it from its first line.
    m_jobEvents = std::make_unique<JobEvents>(*this);
    m_runThread->start();
}

// On the run's thread: the job, told to the window through m_jobEvents.
void quiredeskForm::runJob()
{
    try {
        // Report and error are written on the run's thread; runFinished reads them only after
        // waiting for the thread.
        m_jobReport = m_job->run(*m_jobEvents);
    } catch (const std::exception &error) {
        m_jobError = printableText(QString::fromUtf8(error.what()));
    }
}

// A box's own event loop may deliver another queued box; that call only queues it, and the loop
// below shows it after the open one. For example, notice A open, question B arrives: B is asked
// when A closes.
void quiredeskForm::showInTurn(std::function<void()> box)
{
    m_boxesInTurn.push_back(std::move(box));
    if (m_showingBox)
        return;
    m_showingBox = true;
    while (!m_boxesInTurn.empty()) {
        const std::function<void()> next = std::move(m_boxesInTurn.front());
        m_boxesInTurn.pop_front();
        try {
            next();
        } catch (const std::exception &error) {
            // One failing box does not stop the ones queued after it.
            messageBox(printableText(QString::fromUtf8(error.what())), MsgStyle::Exclamation);
        }
    }
    m_showingBox = false;
    // The run ended while boxes were open; its finish was put off until the last one closed.
    if (std::exchange(m_finishAfterBoxes, false))
        runFinished();
}

void quiredeskForm::runFinished()
{
    // Nothing to finish: no run, or this run already finished.
    if (!m_runThread)
        return;
    // The boxes the run told come before its end: it is finished once the last is closed.
    if (m_showingBox) {
        // The run's boxes come before its end, so finishing waits for the last to close.
        m_finishAfterBoxes = true;
        return;
    }
    // Returns once the run's thread has ended, so its report or error is complete before it is
    // read.
    m_runThread->wait();
    // The run's end (the focus a check asks for, the end-of-run question) while the commands
    // are still held, as the run left them.
    if (!m_jobError.isEmpty()) {
        setBusyPointer(false);
        messageBox(std::exchange(m_jobError, QString()), MsgStyle::Exclamation);
    } else if (m_jobReport) {
        const RunReport report = *std::exchange(m_jobReport, std::nullopt);
        // Runs while the commands are still held, so the enabled states finishRun sets go into the
        // record and are applied by the release below.
        runCommand([this, &report] { finishRun(*this, report); });
    }
    m_job.reset();
    m_jobEvents.reset();
    m_runThread.reset();
    // Released before the deferred focus, which needs the controls enabled.
    holdCommandsForRun(false);
    if (const std::optional<Control> focus = std::exchange(m_pendingFocus, std::nullopt))
        setFocus(*focus);
    m_progressBar->hide();
    m_progressText->hide();
    m_mailWaitTicker->stop();
    m_mailWaitClock.invalidate();
    // A run cancelled in its review or stopped in its scan did nothing: the status shows the
    // report as before it. No search goes on after a run.
    if (m_reviewCancelled || (m_runPhase == RunPhase::Scanning && m_desk.runStop.stopRequested())) {
        LabelInfo->setText(m_statusBeforeRun.first);
        InputText->setText(m_statusBeforeRun.second);
    } else if (LabelInfo->text() == searchingCaption()) {
        LabelInfo->clear();
    }
    setBusyPointer(false);
    // An exit asked during the run unloads only now that it has ended.
    if (m_exitAfterRun && !m_ended)
        Form_Unload(0);
}

void quiredeskForm::holdCommandsForRun(bool hold)
{
    QList<QObject *> held {EmailText, emailbody, File1, nohdrcheck, InputText, emaillist,
                           Email_check, OpenFileBtn, FindBtn, printpdf, mnuOpen, mnuProcess,
                           mnuClose, mnuPrint, mnuAutomatic, mnuManual, mnuReviewBeforeSending,
                           mnuReviewRecipients, mnuContinueAfterErrors, mnuProtectPdfs};
    for (const char *key : {"Open", "Close", "Print", "Process", "MailSetup"})
        held.append(Toolbar1->findChild<QAction *>(QLatin1String(key), Qt::FindDirectChildrenOnly));
    if (hold) {
        for (QObject *object : held) {
            // Nulls are skipped, and an object already recorded keeps its first state, so holding
            // twice does not record the disabled state.
            if (!object || m_heldEnabled.contains(object))
                continue;
            const bool enabled = qobject_cast<QWidget *>(object)
                ? static_cast<QWidget *>(object)->isEnabled()
                : static_cast<QAction *>(object)->isEnabled();
            m_heldEnabled.insert(object, enabled);
            if (auto *widget = qobject_cast<QWidget *>(object))
                widget->setEnabled(false);
            else
                static_cast<QAction *>(object)->setEnabled(false);
        }
    } else {
        // The record is emptied first, so setObjectEnabled applies each state to its control
        // instead of writing it back into the record.
        const QHash<QObject *, bool> states = std::exchange(m_heldEnabled, {});
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            setObjectEnabled(it.key(), it.value());
    }
    // Stop is usable exactly while the other commands are held.
    StopBtn->setEnabled(hold);
    ToolbarStop->setEnabled(hold);
}

void quiredeskForm::askStopAndExit()
{
    // Exit was already asked for during this run; no second box.
    if (m_exitAfterRun)
        return;
    const int answer = messageBox(QStringLiteral("A run is in progress. Stop it and exit?"),
                                  MsgStyle::YesNo);
    // The run may have ended while the box was open.
    if (answer != MsgAnswer::Yes || !runInProgress())
        return;
    m_exitAfterRun = true;
    m_desk.runStop.requestStop();
    if (m_review)
        m_review->reject();
    showRunProgressText(QStringLiteral("Stopping after the current recipient..."));
}

void quiredeskForm::showRunProgressText(const QString &text)
{
    m_progressText->setText(text);
    // An empty text hides the label instead of showing a blank panel.
    m_progressText->setVisible(!text.isEmpty());
}

namespace {

QString timeLeftText(double seconds)
{
    // 0.4 s gives "about 1 s left", 90 s gives "about 2 min left", and 3700 s, 62 minutes, gives
    // "about 1 h 2 min left".
    if (seconds < 60)
        return QStringLiteral("about %1 s left").arg(std::max(1, qRound(seconds)));
    if (seconds < 3600)
        return QStringLiteral("about %1 min left").arg(qRound(seconds / 60));
    const int minutes = qRound(seconds / 60);
    return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

} // namespace

void quiredeskForm::runProgress(RunPhase phase, qint64 done, qint64 total)
{
    // After a stop request, progress no longer replaces the stopping text.
    if (!runInProgress() || m_desk.runStop.stopRequested())
        return;
    m_runPhase = phase;
    m_runDone = done;
    m_runTotal = total;
    // QProgressBar takes int, so total and done are clamped to its range.
    const int shownTotal = static_cast<int>(std::min<qint64>(total, std::numeric_limits<int>::max()));
    m_progressBar->setRange(0, shownTotal);
    m_progressBar->setValue(static_cast<int>(std::min<qint64>(done, shownTotal)));
    if (phase == RunPhase::Scanning) {
        showRunProgressText(QStringLiteral("Reading page %1 of %2").arg(done).arg(total));
        return;
    }
    QString text = QStringLiteral("Recipient %1 of %2").arg(done).arg(total);
    // The clock starts at the first recipient told, and again when done goes back below its start.
    if (m_clockStartedAt == 0 || done < m_clockStartedAt) {
        m_clockStartedAt = done;
        m_recipientClock.start();
    }
    // The time left: what the recipients so far took each, or the pacing when that is longer.
    const qint64 finished = done - m_clockStartedAt;
    const qint64 left = total - done + 1;
    double perRecipient = m_pacingSeconds;
    if (finished > 0)
        perRecipient = std::max(perRecipient, m_recipientClock.elapsed() / 1000.0 / finished);
    if (perRecipient > 0 && left > 0)
        text += QStringLiteral(", ") + timeLeftText(perRecipient * left);
    showRunProgressText(text);
}

void quiredeskForm::mailNotice(const QString &text)
{
    // Shown in place of the progress text until it ends or the run tells its next recipient;
    // meanwhile it is not the server that keeps the run waiting.
    m_mailNotice = text;
    // When a notice ends, a running wait clock starts again, so the server wait counts from then.
    if (text.isEmpty() && m_mailWaitClock.isValid())
        m_mailWaitClock.start();
    // An empty notice does not clear the text; the next progress or wait message replaces it.
    if (runInProgress() && !m_desk.runStop.stopRequested() && !text.isEmpty())
        showRunProgressText(text);
}

// ---- review before sending ----

void quiredeskForm::readReviewOption()
{
    const ProfileFile ini(settingsPath());
    // Only "1", after trimming, turns an option on; any other value or none leaves it off.
    const bool on = ini.value(QStringLiteral("Quireline"), QStringLiteral("ReviewBeforeSending"), QString()).trimmed()
        == QLatin1String("1");
    mnuReviewBeforeSending->setChecked(on);
    m_reviewBeforeSending = on;
    mnuContinueAfterErrors->setChecked(
        ini.value(QStringLiteral("Quireline"), QStringLiteral("ContinueAfterErrors"), QString()).trimmed()
        == QLatin1String("1"));
    // The protect option comes from the protect settings, not from the [Quireline] section.
    mnuProtectPdfs->setChecked(readProtectSettings().encrypt);
}

void quiredeskForm::keepOption(const QString &key, bool on)
{
    ProfileFile ini(settingsPath());
    // Written as 1 or 0; a failed save is reported but the menu keeps its new check mark.
    ini.setValue(QStringLiteral("Quireline"), key, on ? QStringLiteral("1") : QStringLiteral("0"));
    if (!ini.save())
        messageBox(QStringLiteral("The setting could not be kept in %1: %2").arg(ini.path(), ini.errorString()),
                   MsgStyle::Exclamation);
}

void quiredeskForm::mnuContinueAfterErrors_Click()
{
    keepOption(QStringLiteral("ContinueAfterErrors"), mnuContinueAfterErrors->isChecked());
}

void quiredeskForm::mnuProtectPdfs_Click()
{
    if (const QString error = keepEncryptSetting(mnuProtectPdfs->isChecked()); !error.isEmpty())
        messageBox(QStringLiteral("The setting could not be kept in %1: %2")
                       .arg(settingsPath(), error),
                   MsgStyle::Exclamation);
}

void quiredeskForm::recipientProblem(const RecipientProblem &problem)
{
    // Key and error pass through printableText before they are listed.
    m_problems->addItem(printableText(problem.key) + QStringLiteral(": ") + printableText(problem.error));
    m_problems->scrollToBottom();
    m_problemsLabel->show();
    m_problems->show();
    // The count is the number of listed entries, one per problem told.
    m_problemCount->setText(QStringLiteral("Problems: %1").arg(m_problems->count()));
    m_problemCount->show();
}

void quiredeskForm::mailWait(bool waiting)
{
    // Waiting starts the clock and the once-a-second ticker; any other call stops both.
    if (waiting) {
        m_mailWaitClock.start();
        m_mailWaitTicker->start();
    } else {
        m_mailWaitTicker->stop();
        m_mailWaitClock.invalidate();
    }
}

void quiredeskForm::showMailWait()
{
    // Nothing is shown after a stop request or while a mail notice holds the text.
    if (!runInProgress() || !m_mailWaitClock.isValid() || m_desk.runStop.stopRequested()
        || !m_mailNotice.isEmpty())
        return;
    const qint64 seconds = m_mailWaitClock.elapsed() / 1000;
    // The time left is not counted down meanwhile: it is not known.
    if (seconds > kMailWaitShownAfter)
        showRunProgressText(QStringLiteral("Waiting for the mail server (%1 s)...").arg(seconds));
}

void quiredeskForm::mnuReviewBeforeSending_Click()
{
    const bool on = mnuReviewBeforeSending->isChecked();
    // Also read by reviewRecipients on the run's thread.
    m_reviewBeforeSending = on;
    ProfileFile ini(settingsPath());
    ini.setValue(QStringLiteral("Quireline"), QStringLiteral("ReviewBeforeSending"),
                 on ? QStringLiteral("1") : QStringLiteral("0"));
    if (!ini.save())
        messageBox(QStringLiteral("The setting could not be kept in %1: %2").arg(ini.path(), ini.errorString()),
                   MsgStyle::Exclamation);
}

void quiredeskForm::mnuReviewRecipients_Click()
{
    // The document a run would burst: the active viewer window's.
    const ViewerWindowRef active = m_desk.viewerApp ? m_desk.viewerApp->activeViewerWindow() : nullptr;
    const PdfDocumentRef document = active ? active->windowDocument() : nullptr;
    if (!document || !document->isOpen()) {
        messageBox(QStringLiteral("Please open a PDF file."));
        return;
    }
    // If building the plan throws, runCommand resets the pointer before its box.
    setBusyPointer(true);
    ReviewPlan plan = buildReviewPlan(*document, {}, Journal::defaultPath());
    setBusyPointer(false);
    // Who would get no file for want of a password, as the run would find it.
    if (mnuProtectPdfs->isChecked()) {
        RecipientPasswords passwords;
        QString problem;
        QString warning;
        // Passwords are marked only when the file was read; its problem and warning are shown
        // either way.
        if (passwords.read(recipientsFilePath(), &problem, &warning))
            markMissingPasswords(plan, passwords);
        for (const QString &note : {problem, warning}) {
            if (!note.isEmpty())
                messageBox(note, MsgStyle::Exclamation);
        }
    }
    // A look-only window, not modal, deleted when closed; nothing waits for it.
    auto *review = new ReviewRecipientsWindow(std::move(plan), ReviewRecipientsWindow::Purpose::Look, this);
    review->setAttribute(Qt::WA_DeleteOnClose);
    review->show();
}

ReviewChoice quiredeskForm::reviewRecipients(const QStringList &keys)
{
    // Print runs are not reviewed: they mail nothing.
    if (!m_reviewBeforeSending || m_desk.printMode || !m_desk.sourceDocument)
        return {};
    // Read on the run's thread; only the window is shown on the window's thread.
    ReviewPlan plan = buildReviewPlan(*m_desk.sourceDocument, keys, Journal::defaultPath());
    if (m_desk.recipientPasswords)
        markMissingPasswords(plan, *m_desk.recipientPasswords);
    // On the window's thread the review is modal through exec and answered here.
    if (!onRunThread()) {
        ReviewRecipientsWindow review(std::move(plan), ReviewRecipientsWindow::Purpose::BeforeSending, this);
        review.setContinueAfterErrors(m_desk.continueAfterErrors);
        const bool send = review.exec() == QDialog::Accepted;
        return reviewAnswer(review, send);
    }
    auto answer = std::make_shared<std::promise<ReviewChoice>>();
    std::future<ReviewChoice> chosen = answer->get_future();
    // Returns once the window is shown; the run then waits on the future, which the window's
    // finished signal fills.
    onWindowThread([this, &plan, answer] {
        // A stop asked before the window appears answers Cancel without showing it.
        if (m_desk.runStop.stopRequested()) {
            answer->set_value({ReviewChoice::Answer::Cancel, {}, {}, {}});
            return;
        }
        auto *review = new ReviewRecipientsWindow(std::move(plan), ReviewRecipientsWindow::Purpose::BeforeSending, this);
        review->setAttribute(Qt::WA_DeleteOnClose);
        review->setWindowModality(Qt::WindowModal);
        review->setContinueAfterErrors(m_desk.continueAfterErrors);
        connect(review, &QDialog::finished, review, [this, review, answer](int result) {
            answer->set_value(reviewAnswer(*review, result == QDialog::Accepted));
        });
        // Kept so Stop, exit and the destructor can reject the open review.
        m_review = review;
        review->show();
    });
    return chosen.get();
}

ReviewChoice quiredeskForm::reviewAnswer(const ReviewRecipientsWindow &review, bool send)
{
    if (!send) {
        // runFinished reads this to restore the status as before the run.
        m_reviewCancelled = true;
        return {ReviewChoice::Answer::Cancel, review.skippedKeys(), std::nullopt, {}};
    }
    // The review's "Continue After Errors" is the option itself, kept for the next runs too.
    const bool goOn = review.continueAfterErrors();
    // Written only when the review changed the option.
    if (goOn != mnuContinueAfterErrors->isChecked()) {
        mnuContinueAfterErrors->setChecked(goOn);
        keepOption(QStringLiteral("ContinueAfterErrors"), goOn);
    }
    return {ReviewChoice::Answer::Send, review.skippedKeys(), goOn, review.testAddress()};
}

// ---- the document a run would burst, files dropped on the window, the body's Tab key ----

void quiredeskForm::followActiveViewerWindow()
{
    ViewerApp *app = m_desk.viewerApp.get();
    // Connects once per application object; the same one followed again gets no second connection.
    if (!app || app == m_followedApp)
        return;
    m_followedApp = app;
    // "current file processing" names the document of the active viewer window, which is the
    // one a run would burst; a run names its own document while it goes on.
    connect(app, &ViewerApp::windowActivated, this, [this](const ViewerWindowRef &window) {
        // A run names its own document; windows activated meanwhile do not change the name.
        if (runInProgress() || !window)
            return;
        if (const PdfDocumentRef document = window->windowDocument())
            showReportName(document->documentFileName());
    });
    connect(app, &ViewerApp::windowClosed, this, [this] {
        // The name goes back to <None> only when the last viewer window has closed outside a run.
        if (!runInProgress() && m_desk.viewerApp && m_desk.viewerApp->countViewerWindows() == 0)
            showReportName(QStringLiteral("<None>"));
    });
}

void quiredeskForm::showReportName(const QString &caption)
{
    pdfName->setText(caption);
    // The title names the report a run would burst, so that a second open report is not
    // mailed by mistake.
    const QString name = QFileInfo(caption).fileName();
    // "C:/r/a.pdf" gives "Quireline - a.pdf"; an empty caption, "<None>" or a path ending in a
    // separator gives titleLine().
    if (caption.isEmpty() || caption == QLatin1String("<None>") || name.isEmpty())
        setWindowTitle(titleLine());
    else
        setWindowTitle(QStringLiteral("Quireline - ") + name);
}

QString quiredeskForm::droppedPdf(const QMimeData *data)
{
    // Exactly one dropped item is accepted; several files give an empty path.
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    // The .pdf ending is matched in any case, and the path must be an existing regular file.
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) || !QFileInfo(path).isFile())
        return {};
    return path;
}

void quiredeskForm::dragEnterEvent(QDragEnterEvent *event)
{
    // The same checks as dropEvent, so the pointer shows a drop only where it would be opened.
    if (!m_ended && !runInProgress() && isEnabled(Control::OpenFileBtn)
        && !droppedPdf(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void quiredeskForm::dropEvent(QDropEvent *event)
{
    const QString path = droppedPdf(event->mimeData());
    if (path.isEmpty() || m_ended || runInProgress() || !isEnabled(Control::OpenFileBtn))
        return;
    // The path and folder are set as OpenFileBtn_Click would after its dialog.
    event->acceptProposedAction();
    // Opened as if chosen in the open dialog.
    runCommand([this, path] {
        m_desk.documentPath = path;
        m_lastFolder = QFileInfo(path).absolutePath();
        openChosenDocument(*this);
    });
}

bool quiredeskForm::eventFilter(QObject *watched, QEvent *event)
{
    if (emailbody && watched == emailbody->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // Drops without URLs, such as plain text, get the box's usual handling.
            if (!drop->mimeData() || !drop->mimeData()->hasUrls())
                break; // text goes into the body
            if (event->type() == QEvent::Drop)
                dropEvent(drop);
            else if (!droppedPdf(drop->mimeData()).isEmpty() && !m_ended && !runInProgress()
                     && isEnabled(Control::OpenFileBtn))
                drop->acceptProposedAction();
            else
                drop->ignore();
            return true; // never the file's address as text
        }
        default:
            break;
        }
    }
    if (watched == emailbody
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Only Ctrl alone: Ctrl+Shift+Tab is left to the box.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept(); // no shortcut takes Ctrl+Tab from the box
                // Returning false lets the key go on as a KeyPress, which the branch below turns
                // into a tab.
                return false;
            }
            emailbody->insertPlainText(QStringLiteral("\t"));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void quiredeskForm::mnuSMTP_Click()
{
    // One setup window at a time; when it is already open, it is raised and activated.
    if (!m_mailSetup) {
        m_mailSetup = new smtpfrm(this);
        m_mailSetup->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_mailSetup->show();
    m_mailSetup->raise();
    m_mailSetup->activateWindow();
}

void quiredeskForm::mnuDeliveryReport_Click()
{
    if (!m_deliveryReport) {
        m_deliveryReport = new DeliveryReportWindow(this);
        m_deliveryReport->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Reloaded each time, so a window already open shows the journal as it is now.
    m_deliveryReport->reload();
    m_deliveryReport->show();
    m_deliveryReport->raise();
    m_deliveryReport->activateWindow();
}

void quiredeskForm::mnuHelpabout_Click()
{
    frmAbout about(this);
    about.exec();
}

void quiredeskForm::mnuQuirelineHelp_Click()
{
    const QString help = helpPagePath();
    // Without the help file nothing happens and no box is shown.
    if (!QFileInfo(help).isFile())
        return;
    // The callback's box is shown only if no browser could be started.
    shellOpen(help, this, [this, help] {
        Dialogs::messageBox(this, QStringLiteral("No browser could be started to show the help. "
                                                 "The help document is:")
                                      + CR + QDir::toNativeSeparators(help),
                            MsgStyle::Exclamation);
    });
}

void quiredeskForm::Toolbar1_ButtonClick(QAction *button)
{
    // Dispatches on the key set as data in buildToolbar; an unknown key does nothing.
    const QString key = button->data().toString();
    if (key == QLatin1String("Open"))
        OpenFileBtn_Click();
    else if (key == QLatin1String("Close"))
        mnuClose_Click();
    else if (key == QLatin1String("Print"))
        startRun(RunKind::Print);
    else if (key == QLatin1String("Process"))
        startRun(RunKind::Process);
    else if (key == QLatin1String("MailSetup"))
        mnuSMTP_Click();
    else if (key == QLatin1String("Help"))
        mnuQuirelineHelp_Click();
    else if (key == QLatin1String("Exit"))
        CloseBtn_Click();
    else if (key == QLatin1String("Stop"))
        StopBtn_Click();
}

} // namespace quire::ui
