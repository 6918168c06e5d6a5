#include "smtpfrm.h"

#include "Dialogs.h"
#include "MainWindow.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quire::ui {

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption, bool bold = false)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QLineEdit *makeBox(QWidget *parent, const char *name)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setMinimumWidth(260);
    return box;
}

} // namespace

smtpfrm::smtpfrm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("smtpfrm"));
    setWindowTitle(QStringLiteral("Mail Configuration Form"));
    setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));
    setModal(false);

    auto *layout = new QVBoxLayout(this);
    auto *head = new QHBoxLayout;
    auto *Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QIcon(QStringLiteral(":/images/toolbar/mailsetup.svg")).pixmap(QSize(32, 32)));
    head->addWidget(Image1);
    head->addWidget(makeLabel(this, "Label6", QStringLiteral("Quireline Mail Client Configuration Screen"), true));
    head->addStretch(1);
    layout->addLayout(head);

    auto *group = new QButtonGroup(this);
    auto makeOption = [this, group, layout](const char *name, const QString &caption) {
        auto *option = new QRadioButton(caption, this);
        option->setObjectName(QLatin1String(name));
        option->setToolTip(QStringLiteral("Select mail settings"));
        group->addButton(option);
        layout->addWidget(option);
        connect(option, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                optionChosen();
        });
        return option;
    };
#ifdef Q_OS_WIN
    rb_outlook = makeOption("rb_outlook", QStringLiteral("Quireline will use Microsoft Outlook as Default mail client."));
    rb_express = makeOption("rb_express", QStringLiteral("Quireline will use Outlook Express as default mail client."));
#else
    // Both mail-client paths hand the message to the system's mail command here.
    rb_outlook = makeOption("rb_outlook", QStringLiteral("Quireline will use the system mail command as Default mail client."));
    rb_express = makeOption("rb_express", QStringLiteral("Quireline will use the system mail command (attachment first) as default mail client."));
#endif
    rb_smtp = makeOption("rb_smtp", QStringLiteral("Quireline will not be used with a mail client but will use an outgoing SMTP mail server."));

    Frame1 = new QGroupBox(QStringLiteral("SMTP Configuration"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    auto *grid = new QGridLayout(Frame1);
    grid->addWidget(makeLabel(Frame1, "Label4", QStringLiteral("Server Information"), true), 0, 0, 1, 2);
    QLabel *Label1 = makeLabel(Frame1, "Label1", QStringLiteral("Outgoing Mail Server (SMTP):"));
    Label1->setToolTip(QStringLiteral("SMTP Mail Server Name"));
    grid->addWidget(Label1, 1, 0);
    txtmailserver = makeBox(Frame1, "txtmailserver");
    grid->addWidget(txtmailserver, 1, 1);
    grid->addWidget(makeLabel(Frame1, "Label7", QStringLiteral("Logon Information "), true), 2, 0, 1, 2);
    grid->addWidget(makeLabel(Frame1, "Label2", QStringLiteral("User Name : ")), 3, 0);
    txtmailuser = makeBox(Frame1, "txtmailuser");
    grid->addWidget(txtmailuser, 3, 1);
    grid->addWidget(makeLabel(Frame1, "Label5", QStringLiteral("Password : ")), 4, 0);
    txtmailpassword = makeBox(Frame1, "txtmailpassword");
    txtmailpassword->setEchoMode(QLineEdit::Password);
    txtmailpassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    grid->addWidget(txtmailpassword, 4, 1);
    grid->addWidget(makeLabel(Frame1, "Label3", QStringLiteral("Email Address (FROM:)")), 5, 0);
    txtmailfrom = makeBox(Frame1, "txtmailfrom");
    grid->addWidget(txtmailfrom, 5, 1);
    layout->addWidget(Frame1);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cb_ok = new QPushButton(QStringLiteral("OK"), this);
    cb_ok->setObjectName(QStringLiteral("cb_ok"));
    cb_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cb_cancel->setObjectName(QStringLiteral("cb_cancel"));
    buttons->addWidget(cb_ok);
    buttons->addWidget(cb_cancel);
    layout->addLayout(buttons);
    connect(cb_ok, &QPushButton::clicked, this, &smtpfrm::cb_ok_Click);
    connect(cb_cancel, &QPushButton::clicked, this, &smtpfrm::cb_cancel_Click);

    // No option chosen yet: the boxes wait for one.
    for (MailBox which : {MailBox::txtmailserver, MailBox::txtmailuser, MailBox::txtmailpassword,
                          MailBox::txtmailfrom})
        box(which)->setEnabled(false);

    LoadIniSettings(*this);
}

QLineEdit *smtpfrm::box(MailBox which) const
{
    switch (which) {
    case MailBox::txtmailserver: return txtmailserver;
    case MailBox::txtmailuser: return txtmailuser;
    case MailBox::txtmailpassword: return txtmailpassword;
    case MailBox::txtmailfrom: return txtmailfrom;
    }
    return txtmailserver;
}

void smtpfrm::selectOption(MailOption option)
{
    QRadioButton *chosen = option == MailOption::Outlook   ? rb_outlook
                           : option == MailOption::Express ? rb_express
                                                           : rb_smtp;
    chosen->setChecked(true);
    optionChosen();
}

void smtpfrm::setBoxText(MailBox which, const QString &text) { box(which)->setText(text); }

void smtpfrm::optionChosen()
{
    const bool smtp = rb_smtp->isChecked();
    for (MailBox which : {MailBox::txtmailserver, MailBox::txtmailuser, MailBox::txtmailpassword,
                          MailBox::txtmailfrom})
        box(which)->setEnabled(smtp);
}

void smtpfrm::cb_ok_Click()
{
    QString code;
    if (rb_outlook->isChecked())
        code = QStringLiteral("OL");
    if (rb_express->isChecked())
        code = QStringLiteral("OE");
    if (rb_smtp->isChecked())
        code = QStringLiteral("SMTP");
    QString server = txtmailserver->text();
    QString user = txtmailuser->text();
    QString password = txtmailpassword->text();
    QString sender = txtmailfrom->text();
    IniWriteNotes notes;
    if (writeIni(server, user, password, sender, code, &notes)) {
        QString message = QStringLiteral("Mail settings are configured! Please restart Quireline "
                                         "for these new settings to be effective");
        if (notes.passwordKeptInFile)
            message += CR + QStringLiteral("The password could not be kept in the desktop's "
                                           "credential store; it was kept in the settings file, "
                                           "readable by this user only.");
        Dialogs::messageBox(this, message, MsgStyle::OkOnly);
    } else {
        Dialogs::messageBox(this, QStringLiteral("Error Setting up mail configuration. Please "
                                                 "contact your system Administrator."),
                            MsgStyle::OkOnly);
    }
    close();
}

void smtpfrm::cb_cancel_Click() { close(); }

} // namespace quire::ui
