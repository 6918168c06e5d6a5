#include "frmAbout.h"

#include "AppInfo.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "Shell.h"
#include "SystemInfo.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace quire::ui {

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    // Plain text, so a caption is shown exactly as written and is never read as rich text.
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

frmAbout::frmAbout(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    // Modal, so the dialog blocks the windows behind it while it is open.
    setModal(true);
    setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));

    auto *layout = new QHBoxLayout(this);
    auto *Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setPixmap(QIcon(QStringLiteral(":/images/quireline.svg")).pixmap(QSize(64, 64)));
    layout->addWidget(Picture1, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    layout->addLayout(column, 1);
    lblTitle = makeLabel(this, "lblTitle", QString());
    lblTitle->setToolTip(QStringLiteral("Application Version Number"));
    QFont titleFont = lblTitle->font();
    // The title is half again the default size, and bold.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    column->addWidget(lblTitle);
    lblVersion = makeLabel(this, "lblVersion", QString());
    column->addWidget(lblVersion);
    QLabel *Label10 = makeLabel(
        this, "Label10",
        QStringLiteral("Quireline can burst PDF files into PDF pages and then automatically send your "
                       "PDF pages via email using a mail client or SMTP. Quireline can also assist "
                       "you in faxing multiple PDF pages."));
    Label10->setWordWrap(true);
    // Without a minimum width, the word-wrapped description could be laid out very narrow and
    // tall.
    Label10->setMinimumWidth(380);
    column->addWidget(Label10);

    auto *contacts = new QGridLayout;
    // Each row holds a caption in column 0 and a link label in column 1. QLabel has no click
    // signal, so the dialog filters the label's mouse events instead. The returned pointer is what
    // eventFilter compares against.
    auto addLink = [this, contacts](int row, const char *captionName, const QString &caption,
                                    const char *linkName, const QString &link) {
        contacts->addWidget(makeLabel(this, captionName, caption), row, 0);
        QLabel *label = makeLabel(this, linkName, link);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0xcc));
        label->setPalette(pal);
        QFont font = label->font();
        font.setUnderline(true);
        label->setFont(font);
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
        contacts->addWidget(label, row, 1);
        return label;
    };
    Label7 = addLink(0, "Label1", QStringLiteral("Contact us:"), "Label7", QStringLiteral("info@quireline.example"));
    Label8 = addLink(1, "Label2", QStringLiteral("Visit us:"), "Label8", QStringLiteral("www.quireline.example"));
    Label9 = addLink(2, "Label6", QStringLiteral("Support:"), "Label9", QStringLiteral("support@quireline.example"));
    // Column 1 takes the spare width.
    contacts->setColumnStretch(1, 1);
    column->addLayout(contacts);

    QLabel *Label5 = makeLabel(
        this, "Label5",
        QStringLiteral("Warning: this program is protected by copyright law. Quireline is free "
                       "software; you may copy, change and share it under the terms of its licence."));
    Label5->setWordWrap(true);
    QFont small = Label5->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    Label5->setFont(small);
    column->addWidget(Label5);

    auto *buttons = new QVBoxLayout;
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(true);
    cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    // With auto-default off, Enter still presses OK while System Info has the focus.
    cmdSysInfo->setAutoDefault(false);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdSysInfo);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

    // Called last, because it fills labels that must already exist.
    Form_Load();
}

void frmAbout::Form_Load()
{
    setWindowTitle(QStringLiteral("About ") + applicationTitle());
    lblVersion->setText(aboutVersion());
    lblTitle->setText(applicationTitle());
}

// Esc rejects the dialog, Enter presses the default button OK: both close the window.
void frmAbout::cmdOK_Click() { accept(); }

void frmAbout::cmdSysInfo_Click() { StartSysInfo(); }

void frmAbout::StartSysInfo()
{
    try {
        QString program;
        // The registry's PATH value names the program directly. Otherwise, the MSINFO folder from
        // the second key is used, but only if MSINFO32.EXE exists there as a file.
        if (!GetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                         QStringLiteral("PATH"), program)) {
            QString folder;
            if (GetKeyValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                            QStringLiteral("MSINFO"), folder)
                && QFileInfo(folder + QStringLiteral("/MSINFO32.EXE")).isFile())
                program = folder + QStringLiteral("/MSINFO32.EXE");
        }
        // An empty path or a failed start falls through to the message.
        if (!program.isEmpty() && startProgram(program))
            return;
    } catch (const std::exception &) {
        // Every failure ends in the one message below.
    }
    Dialogs::messageBox(this, QStringLiteral("System Information Is Unavailable At This Time"),
                        MsgStyle::OkOnly);
}

void frmAbout::openLink(const QString &link)
{
    // The wait cursor lasts only while shellOpen runs. The callback's message uses mail wording
    // for mailto: links and browser wording otherwise.
    setCursor(Qt::WaitCursor);
    shellOpen(link, this, [this, link] {
        const bool mail = link.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive);
        Dialogs::messageBox(this, (mail ? QStringLiteral("No mail program could be started to write to:")
                                        : QStringLiteral("No browser could be started to show:"))
                                      + CR + link,
                            MsgStyle::Exclamation);
    });
    setCursor(Qt::ArrowCursor);
}

void frmAbout::Label7_Click() { openLink(QStringLiteral("mailto:") + Label7->text()); }
void frmAbout::Label8_Click() { openLink(QStringLiteral("http://") + Label8->text()); }
void frmAbout::Label9_Click() { openLink(QStringLiteral("mailto:") + Label9->text()); }

bool frmAbout::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left-button release on one of the three link labels counts as a click.
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == Label7)
            Label7_Click();
        else if (watched == Label8)
            Label8_Click();
        else if (watched == Label9)
            Label9_Click();
    }
    // The event is always passed on to QDialog's filter, so the label still gets it.
    return QDialog::eventFilter(watched, event);
}

} // namespace quire::ui
