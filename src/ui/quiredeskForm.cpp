#include "quiredeskForm.h"

#include "AppInfo.h"
#include "Dialogs.h"
#include "DocumentCommands.h"
#include "MailSettings.h"
#include "ModeSwitch.h"
#include "PrintRun.h"
#include "ProcessingRun.h"
#include "Shell.h"
#include "Templates.h"
#include "ViewerWindows.h"
#include "WorkingFolder.h"
#include "frmAbout.h"
#include "smtpfrm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>

namespace quire::ui {

namespace {

// The platform's system colours that the mode switch gives the address list and key box.
QColor systemColour(int index)
{
    switch (index) {
    case 9: // caption text
        return Qt::white;
    case 10: // active border
        return QColor(0xd4, 0xd0, 0xc8);
    default:
        return QApplication::palette().color(QPalette::Base);
    }
}

QFont textBoxFont()
{
    QFont font(QStringLiteral("Courier New"));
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
    if (back.isValid()) {
        pal.setColor(QPalette::Window, back);
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(pal);
}

// Message text keeps its line breaks as lone carriage returns; a text box shows them as lines.
QString toBoxText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(13), QChar(10));
    return text;
}

QString fromBoxText(QString text)
{
    text.replace(QChar(10), QStringLiteral("\r\n"));
    return text;
}

} // namespace

quiredeskForm::quiredeskForm(QWidget *parent)
    : QMainWindow(parent), m_delivery(*this), m_viewer(std::make_unique<ViewerWindows>())
{
    setObjectName(QStringLiteral("quiredeskForm"));
    setWindowTitle(titleLine());
    setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));
    buildControls();
    buildMenus();
    buildToolbar();
    resize(780, 700);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

quiredeskForm::~quiredeskForm()
{
    m_viewer->attach(nullptr);
}

void quiredeskForm::buildControls()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(central);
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
    emailbody->setPlainText(QStringLiteral("enter your e-mail message.\n"));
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
    grid->addWidget(Picture1, 9, 0, 1, 2, Qt::AlignLeft | Qt::AlignBottom);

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
    connect(FindBtn, &QPushButton::clicked, this, [this] { runCommand([this] { FindBtn_Click(*this); }); });
    connect(printpdf, &QPushButton::clicked, this, [this] { runCommand([this] { printpdf_Click(*this); }); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { runCommand([this] { CloseBtn_Click(); }); });
    // A click changes the value; code changes go through setValue, which runs the handling.
    connect(Email_check, &QCheckBox::clicked, this, [this] { runCommand([this] { Email_check_Click(*this); }); });
}

void quiredeskForm::buildMenus()
{
    QMenuBar *bar = menuBar();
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
    mnuProcess = addItem(mnuFile, "mnuProcess", QStringLiteral("&Process PDF"), [this] { FindBtn_Click(*this); });
    mnuClose = addItem(mnuFile, "mnuClose", QStringLiteral("&Close PDF"), [this] { mnuClose_Click(); });
    mnuPrint = addItem(mnuFile, "mnuPrint", QStringLiteral("&Print PDF"), [this] { printpdf_Click(*this); });
    mnuPrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    mnuSMTP = addItem(mnuFile, "mnuSMTP", QStringLiteral("Setup SMTP"), [this] { mnuSMTP_Click(); });
    mnuSMTP->setEnabled(false); // switched off by design; the toolbar's MailSetup runs the command
    mnuFile->addSeparator();
    mnuExit = addItem(mnuFile, "mnuExit", QStringLiteral("&Exit"), [this] { CloseBtn_Click(); });

    mnuProcessPDF = bar->addMenu(QStringLiteral("&Process Options"));
    mnuProcessPDF->setObjectName(QStringLiteral("mnuProcessPDF"));
    mnuAutomatic = addItem(mnuProcessPDF, "mnuAutomatic", QStringLiteral("&Automatic"),
                           [this] { mnuAutomatic_Click(*this); });
    mnuAutomatic->setCheckable(true);
    mnuAutomatic->setChecked(true);
    mnuManual = addItem(mnuProcessPDF, "mnuManual", QStringLiteral("&Manual"),
                        [this] { mnuManual_Click(*this); });
    mnuManual->setCheckable(true);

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
    };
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
    connect(Toolbar1, &QToolBar::actionTriggered, this,
            [this](QAction *button) { runCommand([this, button] { Toolbar1_ButtonClick(button); }); });
}

// ---- the controls as data ----

QWidget *quiredeskForm::widgetFor(Control control) const
{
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
    case Control::emailbody: return fromBoxText(emailbody->toPlainText());
    case Control::emaillist: return emaillist->currentText();
    case Control::LabelInfo: return LabelInfo->text();
    case Control::pdfName: return pdfName->text();
    case Control::manualLabel: return manualLabel->text();
    case Control::nohdrcheck: return nohdrcheck->text();
    case Control::Email_check: return Email_check->text();
    default:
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
    case Control::pdfName: pdfName->setText(text); break;
    case Control::manualLabel: manualLabel->setText(text); break;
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
    const bool checked = value == 1;
    switch (control) {
    case Control::nohdrcheck: nohdrcheck->setChecked(checked); break;
    case Control::Email_check:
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
    if (QWidget *widget = widgetFor(control))
        return widget->isEnabled();
    if (QAction *action = actionFor(control))
        return action->isEnabled();
    return false;
}

void quiredeskForm::setEnabled(Control control, bool enabled)
{
    if (QWidget *widget = widgetFor(control))
        widget->setEnabled(enabled);
    else if (QAction *action = actionFor(control))
        action->setEnabled(enabled);
}

QStringList quiredeskForm::items(Control control) const
{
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
    if (selected < 0) {
        emaillist->setCurrentIndex(-1);
        emaillist->setEditText(typed);
    }
}

void quiredeskForm::setFocus(Control control)
{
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
        d.mailClientCode = readIni();
        // The engine's application object is the one viewer of this program: a reset takes
        // the running viewer again, with whatever windows it shows.
        if (!d.viewerApp)
            d.viewerApp = std::make_unique<ViewerApp>();
        m_viewer->attach(d.viewerApp.get());
        d.pageTags = std::make_unique<OrderedTable<qint64, qint64>>();
        d.viewerApp->showViewer();
        d.viewerApp->setViewerWindowState(1);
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
        setSystemBackColor(Control::InputText, 10);
        setSystemBackColor(Control::emaillist, 10);
        InputText->setEnabled(false);
        emaillist->setEnabled(false);
        printpdf->setEnabled(false);
        d.printMode = false;
        pdfName->setText(QStringLiteral("<None>"));
        if (d.sourceDocument && d.sourceDocument->isOpen())
            d.sourceDocument->closeDocument();
        d.viewerApp->closeAllViewerWindows();
    } catch (const std::exception &error) {
        messageBox(QStringLiteral("Quireline cannot start its document viewer.") + CR
                       + QString::fromUtf8(error.what()),
                   MsgStyle::Exclamation);
        m_loadFailed = true;
        endProgram();
        return;
    }
    EmailText->setText(placeholderSubject());
    loadTemplates();
    nohdrcheck->setChecked(true);
}

void quiredeskForm::setIdleCommandState()
{
    quire::setIdleCommandState(*this);
}

void quiredeskForm::Form_Unload(int /*cancel*/)
{
    if (m_ended)
        return;
    DeskState &d = m_desk;
    try {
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
        messageBox(QString::fromUtf8(error.what()), MsgStyle::Exclamation);
    }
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
    m_ended = true;
    if (m_programEnd) {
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
    if (!m_ended)
        Form_Unload(0);
    event->accept();
}

void quiredeskForm::runCommand(const std::function<void()> &command)
{
    if (m_ended)
        return;
    try {
        command();
    } catch (const std::exception &error) {
        setBusyPointer(false);
        messageBox(QString::fromUtf8(error.what()), MsgStyle::Exclamation);
    }
}

// ---- templates ----

void quiredeskForm::loadTemplates()
{
    const QString folder = templateFolder();
    File1->setToolTip(QStringLiteral("These are templates that are located in %1 directory. You can "
                                     "change these templates for your own custom needs.")
                          .arg(QDir::toNativeSeparators(folder)));
    if (QFileInfo::exists(folder) && QFileInfo::exists(templatePath(QStringLiteral("Default.txt")))) {
        const QSignalBlocker blocker(File1);
        File1->clear();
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
    if (!readTemplate(templatePath(selected.constFirst()->text()), read, &error)) {
        messageBox(error, MsgStyle::Exclamation); // subject and body stay as they were
        return;
    }
    EmailText->setText(placeholderSubject());
    applyTemplate(*this, read);
}

// ---- commands ----

void quiredeskForm::OpenFileBtn_Click()
{
    DeskState &d = m_desk;
    d.documentPath.clear();
    d.documentPath = Dialogs::openFileName(this, QStringLiteral("Open"),
                                           QStringLiteral("PDF Files (*.pdf)"), QStringLiteral("pdf"));
    if (d.documentPath.isEmpty())
        return;
    openChosenDocument(*this);
}

void quiredeskForm::openReport(const QString &path)
{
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
    const QString path = d.documentPath; // Close keeps the path of the last choice
    step([this] { returnToNoDocumentState(*this); });
    d.documentPath = path;
    d.sourceDocument.reset();
    d.activeWindow.reset();
    d.workDocument.reset();
    step([this] { Form_Load(); });
}

void quiredeskForm::CloseBtn_Click() { Form_Unload(1); }

void quiredeskForm::mnuSMTP_Click()
{
    if (!m_mailSetup) {
        m_mailSetup = new smtpfrm(this);
        m_mailSetup->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_mailSetup->show();
    m_mailSetup->raise();
    m_mailSetup->activateWindow();
}

void quiredeskForm::mnuHelpabout_Click()
{
    frmAbout about(this);
    about.exec();
}

void quiredeskForm::mnuQuirelineHelp_Click()
{
    const QString help = workingPath(QStringLiteral("C:\\quireline\\QUIRELINEHLP.html"));
    if (QFileInfo(help).isFile())
        shellOpen(help);
}

void quiredeskForm::Toolbar1_ButtonClick(QAction *button)
{
    const QString key = button->data().toString();
    if (key == QLatin1String("Open"))
        OpenFileBtn_Click();
    else if (key == QLatin1String("Close"))
        mnuClose_Click();
    else if (key == QLatin1String("Print"))
        printpdf_Click(*this);
    else if (key == QLatin1String("Process"))
        FindBtn_Click(*this);
    else if (key == QLatin1String("MailSetup"))
        mnuSMTP_Click();
    else if (key == QLatin1String("Help"))
        mnuQuirelineHelp_Click();
    else if (key == QLatin1String("Exit"))
        CloseBtn_Click();
}

} // namespace quire::ui
