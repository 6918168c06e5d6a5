#include "smtpfrm.h"

#include "CredentialStore.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "OAuthSettings.h"
#include "OAuthSignIn.h"
#include "SmtpSettings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QtConcurrent/QtConcurrentRun>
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
    makeOAuthControls(grid, 6);
    layout->addWidget(Frame1);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    txtcheck = new QPlainTextEdit(this);
    txtcheck->setObjectName(QStringLiteral("txtcheck"));
    txtcheck->setReadOnly(true);
    txtcheck->setMinimumHeight(140);
    txtcheck->setVisible(false);
    layout->addWidget(txtcheck);

    auto *buttons = new QHBoxLayout;
    cb_test = new QPushButton(QStringLiteral("Test Connection"), this);
    cb_test->setObjectName(QStringLiteral("cb_test"));
    cb_test->setToolTip(QStringLiteral("Connect, encrypt and log in with the values shown, sending nothing"));
    buttons->addWidget(cb_test);
    connect(cb_test, &QPushButton::clicked, this, &smtpfrm::cb_test_Click);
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
    loadOAuthSettings();
}

smtpfrm::~smtpfrm() = default;

void smtpfrm::makeOAuthControls(QGridLayout *grid, int row)
{
    auto *methods = new QButtonGroup(this);
    auto *choice = new QHBoxLayout;
    rb_password = new QRadioButton(QStringLiteral("Password"), Frame1);
    rb_password->setObjectName(QStringLiteral("rb_password"));
    rb_oauth2 = new QRadioButton(QStringLiteral("OAuth2 sign-in (Microsoft 365, Google, other)"), Frame1);
    rb_oauth2->setObjectName(QStringLiteral("rb_oauth2"));
    methods->addButton(rb_password);
    methods->addButton(rb_oauth2);
    rb_password->setChecked(true);
    choice->addWidget(rb_password);
    choice->addWidget(rb_oauth2);
    choice->addStretch(1);
    grid->addWidget(makeLabel(Frame1, "LabelLogin", QStringLiteral("Log in with : ")), row, 0);
    grid->addLayout(choice, row, 1);
    connect(rb_oauth2, &QRadioButton::toggled, this, [this] {
        optionChosen();
        fillProviderServer();
    });

    FrameOAuth = new QGroupBox(QStringLiteral("OAuth2 Sign-In"), Frame1);
    FrameOAuth->setObjectName(QStringLiteral("FrameOAuth"));
    auto *oauth = new QGridLayout(FrameOAuth);
    int line = 0;
    auto addRow = [&](const char *labelName, const QString &caption, QWidget *field) {
        QLabel *label = makeLabel(FrameOAuth, labelName, caption);
        oauth->addWidget(label, line, 0);
        oauth->addWidget(field, line, 1);
        ++line;
        return QList<QWidget *>{label, field};
    };
    cmbprovider = new QComboBox(FrameOAuth);
    cmbprovider->setObjectName(QStringLiteral("cmbprovider"));
    cmbprovider->addItem(QStringLiteral("Microsoft 365"), QStringLiteral("microsoft"));
    cmbprovider->addItem(QStringLiteral("Google"), QStringLiteral("google"));
    cmbprovider->addItem(QStringLiteral("Other (custom)"), QStringLiteral("custom"));
    addRow("LabelProvider", QStringLiteral("Provider : "), cmbprovider);
    txtclientid = makeBox(FrameOAuth, "txtclientid");
    txtclientid->setToolTip(QStringLiteral("The application (client) ID your administrator registered"));
    addRow("LabelClientId", QStringLiteral("Client ID : "), txtclientid);
    txttenant = makeBox(FrameOAuth, "txttenant");
    txttenant->setPlaceholderText(QStringLiteral("organizations"));
    m_tenantRow = addRow("LabelTenant", QStringLiteral("Tenant : "), txttenant);
    txtclientsecret = makeBox(FrameOAuth, "txtclientsecret");
    txtclientsecret->setToolTip(QStringLiteral("Only where the provider gave the desktop client one (Google)"));
    addRow("LabelClientSecret", QStringLiteral("Client Secret : "), txtclientsecret);
    txtauthurl = makeBox(FrameOAuth, "txtauthurl");
    m_customRows += addRow("LabelAuthUrl", QStringLiteral("Authorization URL : "), txtauthurl);
    txttokenurl = makeBox(FrameOAuth, "txttokenurl");
    m_customRows += addRow("LabelTokenUrl", QStringLiteral("Token URL : "), txttokenurl);
    txtdeviceurl = makeBox(FrameOAuth, "txtdeviceurl");
    m_customRows += addRow("LabelDeviceUrl", QStringLiteral("Device URL : "), txtdeviceurl);
    txtscope = makeBox(FrameOAuth, "txtscope");
    m_customRows += addRow("LabelScope", QStringLiteral("Scope : "), txtscope);
    cb_signin = new QPushButton(QStringLiteral("Sign In"), FrameOAuth);
    cb_signin->setObjectName(QStringLiteral("cb_signin"));
    cb_signin->setToolTip(QStringLiteral("Sign in in your browser as the user named above"));
    lblsignin = new QLabel(QStringLiteral("Not signed in"), FrameOAuth);
    lblsignin->setObjectName(QStringLiteral("lblsignin"));
    lblsignin->setWordWrap(true);
    oauth->addWidget(cb_signin, line, 0);
    oauth->addWidget(lblsignin, line, 1);
    grid->addWidget(FrameOAuth, row + 1, 0, 1, 2);

    connect(cmbprovider, &QComboBox::currentIndexChanged, this, [this] { providerChosen(); });
    connect(cb_signin, &QPushButton::clicked, this, &smtpfrm::cb_signin_Click);
    providerChosen();
}

void smtpfrm::loadOAuthSettings()
{
    const OAuthSettings settings = readOAuthSettings();
    const int index = cmbprovider->findData(settings.provider);
    if (index >= 0)
        cmbprovider->setCurrentIndex(index);
    txtclientid->setText(settings.clientId);
    txtclientsecret->setText(settings.clientSecret);
    txttenant->setText(settings.tenant);
    txtauthurl->setText(settings.authorizationUrl);
    txttokenurl->setText(settings.tokenUrl);
    txtdeviceurl->setText(settings.deviceAuthorizationUrl);
    txtscope->setText(settings.scope);
    const bool oauth = readSmtpAuth() == SmtpAuth::OAuth2;
    (oauth ? rb_oauth2 : rb_password)->setChecked(true);
    if (oauth && !txtmailuser->text().isEmpty()) {
        KeychainCredentialStore store;
        QString error;
        const bool kept = !readRefreshToken(store, settings, txtmailuser->text(), &error).isEmpty();
        lblsignin->setText(kept ? QStringLiteral("A sign-in of %1 is kept").arg(txtmailuser->text())
                                : QStringLiteral("Not signed in"));
    }
    optionChosen();
    m_loaded = true;
}

void smtpfrm::providerChosen()
{
    const QString provider = cmbprovider->currentData().toString();
    for (QWidget *widget : m_tenantRow)
        widget->setVisible(provider == u"microsoft");
    for (QWidget *widget : m_customRows)
        widget->setVisible(provider == u"custom");
    fillProviderServer();
    if (!m_pendingToken.isEmpty() && m_pendingProvider != provider) {
        m_pendingToken.clear();
        lblsignin->setText(QStringLiteral("Not signed in"));
    }
}

void smtpfrm::fillProviderServer()
{
    // Choosing a provider of its own for the sign-in fills the server where none is given.
    if (m_loaded && rb_smtp->isChecked() && rb_oauth2->isChecked()
        && txtmailserver->text().trimmed().isEmpty())
        txtmailserver->setText(providerMailServer(cmbprovider->currentData().toString()));
}

OAuthSettings smtpfrm::oauthSettingsOfBoxes() const
{
    OAuthSettings settings;
    settings.provider = cmbprovider->currentData().toString();
    settings.clientId = txtclientid->text().trimmed();
    settings.clientSecret = txtclientsecret->text().trimmed();
    if (settings.provider == u"microsoft")
        settings.tenant = txttenant->text().trimmed();
    // The named providers use their own endpoints and scope.
    if (settings.provider == u"custom") {
        settings.authorizationUrl = txtauthurl->text().trimmed();
        settings.tokenUrl = txttokenurl->text().trimmed();
        settings.deviceAuthorizationUrl = txtdeviceurl->text().trimmed();
        settings.scope = txtscope->text().trimmed();
    }
    return settings;
}

QString smtpfrm::mailCode() const
{
    if (rb_outlook->isChecked())
        return QStringLiteral("OL");
    if (rb_express->isChecked())
        return QStringLiteral("OE");
    if (rb_smtp->isChecked())
        return QStringLiteral("SMTP");
    return {};
}

void smtpfrm::cb_signin_Click()
{
    OAuthEndpoints endpoints;
    QString error;
    const QString user = txtmailuser->text().trimmed();
    if (user.isEmpty()) {
        lblsignin->setText(QStringLiteral("Enter the user name of the account that signs in first."));
        return;
    }
    if (!resolveEndpoints(oauthSettingsOfBoxes(), &endpoints, &error)) {
        lblsignin->setText(QStringLiteral("Cannot sign in: %1.").arg(error));
        return;
    }
    m_signIn = std::make_unique<BrowserSignIn>(endpoints, user);
    connect(m_signIn.get(), &BrowserSignIn::finished, this, &smtpfrm::signInFinished);
    const QUrl address = m_signIn->start(&error);
    if (address.isEmpty()) {
        m_signIn.reset();
        lblsignin->setText(QStringLiteral("Cannot sign in: %1.").arg(error));
        return;
    }
    m_pendingProvider = cmbprovider->currentData().toString();
    lblsignin->setText(QStringLiteral("Waiting for the sign-in in the browser..."));
    if (!QDesktopServices::openUrl(address))
        lblsignin->setText(QStringLiteral("No browser could be opened. Open this address in a "
                                          "browser on this computer: %1").arg(address.toString()));
}

void smtpfrm::signInFinished(const SignInResult &result)
{
    m_signIn.release()->deleteLater(); // it is still sending this signal
    if (!result.ok) {
        lblsignin->setText(QStringLiteral("Sign-in failed: %1.").arg(result.error));
        return;
    }
    m_pendingToken = result.refreshToken;
    const QString user = txtmailuser->text().trimmed();
    QString text = QStringLiteral("Signed in as %1.").arg(
        result.email.isEmpty() ? QStringLiteral("(the provider did not say)") : result.email);
    if (!result.email.isEmpty() && result.email.compare(user, Qt::CaseInsensitive) != 0)
        text += u' ' + QStringLiteral("Warning: this is not the user name %1; the server is likely "
                                      "to refuse the login.").arg(user);
    text += u' ' + QStringLiteral("Press OK to keep the sign-in.");
    lblsignin->setText(text);
}

void smtpfrm::cb_test_Click()
{
    if (m_check)
        return; // one test at a time
    MailCheckInput input;
    input.mailClient = mailCode();
    input.smtp.mailServer = txtmailserver->text().trimmed();
    input.smtp.user = txtmailuser->text().trimmed();
    input.smtp.pass = txtmailpassword->text();
    input.auth = rb_oauth2->isChecked() ? SmtpAuth::OAuth2 : SmtpAuth::Password;
    input.oauth = oauthSettingsOfBoxes();
    if (input.mailClient == u"SMTP" && input.auth == SmtpAuth::OAuth2) {
        // The sign-in just made, else the one kept; read here, where the store is used.
        input.refreshToken = m_pendingToken;
        if (input.refreshToken.isEmpty() && !input.smtp.user.isEmpty()) {
            KeychainCredentialStore store;
            OAuthSettings kept = input.oauth;
            kept.refreshToken = readOAuthSettings().refreshToken;
            input.refreshToken = readRefreshToken(store, kept, input.smtp.user, nullptr);
        }
    }
    txtcheck->setVisible(true);
    txtcheck->setPlainText(QStringLiteral("Testing..."));
    cb_test->setEnabled(false);
    m_check = new QFutureWatcher<MailCheckReport>(this);
    connect(m_check, &QFutureWatcher<MailCheckReport>::finished, this, &smtpfrm::checkFinished);
    m_check->setFuture(QtConcurrent::run([input] {
        // The secrets are in the input already; nothing else is read from a store.
        class NoStore : public CredentialStore
        {
        public:
            ReadResult read(const QString &) override { return {Status::NotFound, {}}; }
            Status write(const QString &, const QString &) override { return Status::Unreachable; }
            Status remove(const QString &) override { return Status::Unreachable; }
        } none;
        return checkMail(input, none);
    }));
}

void smtpfrm::checkFinished()
{
    const MailCheckReport report = m_check->result();
    m_check->deleteLater();
    m_check = nullptr;
    cb_test->setEnabled(true);
    txtcheck->setPlainText(report.lines.join(u'\n'));
    // A provider that replaced the refresh token: the new one is what OK keeps.
    if (!report.rotatedRefreshToken.isEmpty()) {
        m_pendingToken = report.rotatedRefreshToken;
        m_pendingProvider = cmbprovider->currentData().toString();
    }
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
    if (!rb_oauth2) // still being built
        return;
    const bool oauth = rb_oauth2->isChecked();
    rb_password->setEnabled(smtp);
    rb_oauth2->setEnabled(smtp);
    txtmailpassword->setEnabled(smtp && !oauth);
    FrameOAuth->setVisible(smtp && oauth);
}

void smtpfrm::cb_ok_Click()
{
    QString code = mailCode();
    QString server = txtmailserver->text();
    QString user = txtmailuser->text();
    QString password = txtmailpassword->text();
    QString sender = txtmailfrom->text();
    IniWriteNotes notes;
    const SmtpAuth auth = rb_smtp->isChecked() && rb_oauth2->isChecked() ? SmtpAuth::OAuth2
                                                                          : SmtpAuth::Password;
    bool tokenInFile = false;
    bool written = writeIni(server, user, password, sender, code, &notes)
                   && writeOAuthSettings(auth, oauthSettingsOfBoxes(), nullptr);
    if (written && auth == SmtpAuth::OAuth2 && !m_pendingToken.isEmpty()) {
        KeychainCredentialStore store;
        written = keepRefreshToken(store, m_pendingProvider, user.trimmed(), m_pendingToken,
                                   &tokenInFile, nullptr);
    }
    m_pendingToken.clear();
    if (written) {
        QString message = QStringLiteral("Mail settings are configured! Please restart Quireline "
                                         "for these new settings to be effective");
        if (notes.passwordKeptInFile)
            message += CR + QStringLiteral("The password could not be kept in the desktop's "
                                           "credential store; it was kept in the settings file, "
                                           "readable by this user only.");
        if (tokenInFile)
            message += CR + QStringLiteral("The sign-in could not be kept in the desktop's "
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
