/*
 * Builds and runs the mail setup dialog: the user picks how mail leaves the program (one of two
 * mail-client paths, an SMTP server, Microsoft Graph or the Gmail API), fills the server and logon
 * boxes, can sign in with OAuth2 and test the connection, and OK writes the choice. The
 * constructor builds the controls, then loads the ini values, then the OAuth settings, then sizes
 * the dialog; m_loaded stays false until that load is over, which keeps resizing and server
 * filling quiet while loading checks the boxes. Every radio toggle goes through optionChosen,
 * which enables the boxes, shows the OAuth frame and drops a pending sign-in made for another
 * path. A sign-in (SignInWait) and a test (a QFutureWatcher over checkMail on a pool thread) each
 * run one at a time and report back by signals. A fresh refresh token waits in m_pendingToken,
 * with the provider and scope it was made for, until OK keeps it in the credential store or a
 * change of provider or path drops it.
 */
#include "smtpfrm.h"

#include "CredentialStore.h"
#include "Dialogs.h"
#include "MailServiceSettings.h"
#include "MainWindow.h"
#include "OAuthSettings.h"
#include "OAuthSignIn.h"
#include "Shell.h"
#include "SmtpSettings.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace quire::ui {

namespace {

// A label made as a child of parent; bold changes only the weight of the font the label already
// has, so the size and family stay as inherited.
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

// An empty line edit whose minimum width of 260 keeps the value column readable when the dialog is
// narrow.
QLineEdit *makeBox(QWidget *parent, const char *name)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setMinimumWidth(260);
    return box;
}

} // namespace

// The order matters: every control exists before the ini values are loaded, the loaded password is
// recorded after that load, and the OAuth settings are read last because they depend on the user
// box being filled.
smtpfrm::smtpfrm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("smtpfrm"));
    setWindowTitle(QStringLiteral("Mail Configuration Form"));
    setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));
    setModal(false);

    // Everything but the buttons scrolls, so that OK and Cancel stay on a small screen.
    auto *outer = new QVBoxLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrollsettings"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(m_scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout;
    auto *Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QIcon(QStringLiteral(":/images/toolbar/mailsetup.svg")).pixmap(QSize(32, 32)));
    head->addWidget(Image1);
    head->addWidget(makeLabel(this, "Label6", QStringLiteral("Quireline Mail Client Configuration Screen"), true));
    head->addStretch(1);
    layout->addLayout(head);

    auto *group = new QButtonGroup(this);
    // Each option joins one exclusive group, so checking one unchecks another. Only the
    // toggled(true) signal goes on to optionChosen, which gives one call per change rather than
    // two.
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
    // Whatever the captions say, mailCode maps these two buttons to "OL" and "OE" on every
    // platform.
    rb_outlook = makeOption("rb_outlook", QStringLiteral("Quireline will use Microsoft Outlook as Default mail client."));
    rb_express = makeOption("rb_express", QStringLiteral("Quireline will use Outlook Express as default mail client."));
#else
    // Both mail-client paths hand the message to the system's mail command here.
    rb_outlook = makeOption("rb_outlook", QStringLiteral("Quireline will use the system mail command as Default mail client."));
    rb_express = makeOption("rb_express", QStringLiteral("Quireline will use the system mail command (attachment first) as default mail client."));
#endif
    // The only path that enables the server, password and FROM boxes (see optionChosen).
    rb_smtp = makeOption("rb_smtp", QStringLiteral("Quireline will not be used with a mail client but will use an outgoing SMTP mail server."));
    rb_graph = makeOption("rb_graph", QStringLiteral("Quireline will send through Microsoft Graph (Microsoft 365) as the account that signs in."));
    rb_gmail = makeOption("rb_gmail", QStringLiteral("Quireline will send through the Gmail API (Google Workspace, Gmail) as the account that signs in."));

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
    // Shown only while Graph or Gmail is chosen, where optionChosen leaves only the user box
    // enabled.
    lblservicenote = makeLabel(Frame1, "lblservicenote",
                               QStringLiteral("The mail goes from the account that signs in (User Name): "
                                              "Email Address (FROM:) and the server are not used on this path."));
    lblservicenote->setWordWrap(true);
    lblservicenote->setVisible(false);
    grid->addWidget(lblservicenote, 6, 0, 1, 2);
    // Row 7 takes the Password/OAuth2 choice and row 8 the OAuth2 frame (row + 1).
    makeOAuthControls(grid, 7);
    layout->addWidget(Frame1);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    // Hidden until the first test; cb_test_Click shows it and fills it.
    txtcheck = new QPlainTextEdit(this);
    txtcheck->setObjectName(QStringLiteral("txtcheck"));
    txtcheck->setReadOnly(true);
    txtcheck->setMinimumHeight(140);
    txtcheck->setVisible(false);
    layout->addWidget(txtcheck);
    layout->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);
    // When the result area has been laid out and the scroll range grows, scroll to it again, but
    // only while m_followResult holds; a new option choice clears it so that the user's choice is
    // not scrolled away.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_followResult && txtcheck->isVisible())
            showResult();
    });

    // The button row sits outside the scroll area, so Test, OK and Cancel stay visible however far
    // the settings scroll.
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
    outer->addLayout(buttons);
    connect(cb_ok, &QPushButton::clicked, this, &smtpfrm::cb_ok_Click);
    connect(cb_cancel, &QPushButton::clicked, this, &smtpfrm::cb_cancel_Click);

    // No option chosen yet: the boxes wait for one.
    for (MailBox which : {MailBox::txtmailserver, MailBox::txtmailuser, MailBox::txtmailpassword,
                          MailBox::txtmailfrom})
        box(which)->setEnabled(false);

    // Loads the stored mail path and box values into this dialog.
    LoadIniSettings(*this);
    // The password as loaded, recorded before any edit; OK passes it to writeIni together with the
    // box's text.
    m_loadedPassword = txtmailpassword->text();
    // Needs the user box already filled: it looks up a kept sign-in for that user.
    loadOAuthSettings();
    fitToScreen();
}

// Worked example: with 1920x1040 available, the limit is 1880x960. Wanted 600x1200 is cut to
// 600x960; if the visible dialog had been dragged to 700x500, it grows to 700x960, and the second
// boundedTo trims a user size that would pass the screen.
void smtpfrm::fitToScreen()
{
    // As large as the settings shown need, never beyond the screen, and once shown never
    // smaller than the user made it. Only a choice of settings calls this: a test's result
    // scrolls instead.
    QWidget *content = m_scroll->widget();
    // Forces the layout to settle, so that the size hint counts rows just shown or hidden.
    content->layout()->activate();
    // The parent's screen is preferred, so the dialog is sized for the screen the main window is
    // on; 1024x768 is assumed when no screen is known.
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QMargins margins = layout()->contentsMargins();
    QSize wanted = content->sizeHint() + QSize(margins.left() + margins.right(),
                                               margins.top() + margins.bottom());
    // The buttons lie outside the scrolled content, so their row and the layout spacing are added
    // by hand.
    wanted.rheight() += cb_ok->sizeHint().height() + layout()->spacing();
    // Room for a vertical scroll bar, since the horizontal one is always off and anything wider
    // would be clipped.
    wanted.rwidth() += m_scroll->verticalScrollBar()->sizeHint().width();
    // Room for the window's frame and title bar.
    const QSize most(available.width() - 40, available.height() - 80);
    const QSize size = wanted.boundedTo(most).expandedTo(isVisible() ? this->size() : QSize())
                           .boundedTo(most);
    // Resizing only on a real change avoids a resize and relayout when nothing moved.
    if (size != this->size())
        resize(size);
}

smtpfrm::~smtpfrm() = default;

// The Password/OAuth2 choice has a button group of its own, apart from the mail path group, and
// starts on Password. The OAuth2 frame holds the provider, client ID, tenant (Microsoft only),
// client secret, four custom rows (custom only), the Sign In button with its status, and the
// address and code rows that appear while a sign-in is waited for.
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
    // toggled fires on both check and uncheck of rb_oauth2, so moving either way between Password
    // and OAuth2 reruns optionChosen and the server fill.
    connect(rb_oauth2, &QRadioButton::toggled, this, [this] {
        optionChosen();
        fillProviderServer();
    });

    FrameOAuth = new QGroupBox(QStringLiteral("OAuth2 Sign-In"), Frame1);
    FrameOAuth->setObjectName(QStringLiteral("FrameOAuth"));
    auto *oauth = new QGridLayout(FrameOAuth);
    int line = 0;
    // Returns the label and field so callers can show or hide the whole row; line is captured by
    // reference and counts the grid rows.
    auto addRow = [&](const char *labelName, const QString &caption, QWidget *field) {
        QLabel *label = makeLabel(FrameOAuth, labelName, caption);
        oauth->addWidget(label, line, 0);
        oauth->addWidget(field, line, 1);
        ++line;
        return QList<QWidget *>{label, field};
    };
    cmbprovider = new QComboBox(FrameOAuth);
    cmbprovider->setObjectName(QStringLiteral("cmbprovider"));
    // The item data ("microsoft", "google", "custom") is the provider key that findData, the
    // visibility tests and the stored settings use; the captions are display only.
    cmbprovider->addItem(QStringLiteral("Microsoft 365"), QStringLiteral("microsoft"));
    cmbprovider->addItem(QStringLiteral("Google"), QStringLiteral("google"));
    cmbprovider->addItem(QStringLiteral("Other (custom)"), QStringLiteral("custom"));
    addRow("LabelProvider", QStringLiteral("Provider : "), cmbprovider);
    txtclientid = makeBox(FrameOAuth, "txtclientid");
    txtclientid->setToolTip(QStringLiteral("The application (client) ID your administrator registered"));
    addRow("LabelClientId", QStringLiteral("Client ID : "), txtclientid);
    txttenant = makeBox(FrameOAuth, "txttenant");
    // Only a placeholder: oauthSettingsOfBoxes reads the text, which stays empty until something
    // is typed.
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
    // The provider's texts can be long: they wrap within the dialog and can be copied.
    lblsignin->setWordWrap(true);
    lblsignin->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignored horizontally, so a long provider message wraps inside the column instead of widening
    // the dialog.
    lblsignin->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    oauth->addWidget(cb_signin, line, 0);
    oauth->addWidget(lblsignin, line, 1);
    ++line;

    // While a sign-in is waited for: its address (for a browser that did not open, or one
    // started by hand), the device grant's code for another device, and the way out.
    txtsigninaddress = new QLineEdit(FrameOAuth);
    txtsigninaddress->setObjectName(QStringLiteral("txtsigninaddress"));
    txtsigninaddress->setReadOnly(true);
    cb_copyaddress = new QPushButton(QStringLiteral("Copy Address"), FrameOAuth);
    cb_copyaddress->setObjectName(QStringLiteral("cb_copyaddress"));
    cb_copyaddress->setToolTip(QStringLiteral("Copy the sign-in address, to open it in a browser on this computer"));
    cb_signincancel = new QPushButton(QStringLiteral("Cancel"), FrameOAuth);
    cb_signincancel->setObjectName(QStringLiteral("cb_signincancel"));
    cb_signincancel->setToolTip(QStringLiteral("Stop waiting for the sign-in"));
    auto *address = new QHBoxLayout;
    address->addWidget(txtsigninaddress, 1);
    address->addWidget(cb_copyaddress);
    address->addWidget(cb_signincancel);
    QLabel *addressLabel = makeLabel(FrameOAuth, "LabelSignInAddress", QStringLiteral("Sign-in address : "));
    oauth->addWidget(addressLabel, line, 0);
    oauth->addLayout(address, line, 1);
    ++line;
    lbldevicecode = new QLabel(FrameOAuth);
    lbldevicecode->setObjectName(QStringLiteral("lbldevicecode"));
    lbldevicecode->setWordWrap(true);
    lbldevicecode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbldevicecode->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    oauth->addWidget(lbldevicecode, line, 1);
    // The wait rows stay hidden until a sign-in starts; showSignInWait shows and hides them as
    // one.
    m_addressRow = {addressLabel, txtsigninaddress, cb_copyaddress, cb_signincancel, lbldevicecode};
    for (QWidget *widget : m_addressRow)
        widget->setVisible(false);
    grid->addWidget(FrameOAuth, row + 1, 0, 1, 2);

    connect(cmbprovider, &QComboBox::currentIndexChanged, this, [this] { providerChosen(); });
    connect(cb_signin, &QPushButton::clicked, this, &smtpfrm::cb_signin_Click);
    connect(cb_copyaddress, &QPushButton::clicked, this, &smtpfrm::cb_copyaddress_Click);
    connect(cb_signincancel, &QPushButton::clicked, this, &smtpfrm::cb_signincancel_Click);
    // Called once here to set the first visibility (Microsoft is the first item, so the tenant row
    // shows and the custom rows hide); m_loaded is still false, so no resize happens.
    providerChosen();
}

// A stored provider that is not in the list leaves the current item unchanged. OAuth2 is checked
// when the stored SMTP login is OAuth2 or the stored path is a mail service. With a user name
// present, it records whether the file held a token, whether a token is found for that user, and
// the key it looked under, so signInKept can reuse the answer without reading the store again.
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
    const bool oauth = readSmtpAuth() == SmtpAuth::OAuth2 || isServiceMailPath(settings.mailPath);
    (oauth ? rb_oauth2 : rb_password)->setChecked(true);
    if (oauth && !txtmailuser->text().isEmpty()) {
        const QString user = txtmailuser->text();
        KeychainCredentialStore store;
        m_keptSignInInFile = !settings.refreshToken.isEmpty();
        m_keptSignInFound = !readRefreshToken(store, settings, user, nullptr).isEmpty();
        m_lookedSignInKey = refreshTokenKey(settings.provider, user);
        lblsignin->setText(m_keptSignInFound ? QStringLiteral("A sign-in of %1 is kept").arg(user)
                                             : QStringLiteral("Not signed in"));
    }
    // Runs before m_loaded is set, so this and the toggles above cause no resize; the constructor
    // sizes the dialog once afterwards.
    optionChosen();
    m_loaded = true;
}

// Drops a pending sign-in when the provider or the path's scope no longer matches the one it was
// made for: for example, signing in with Google for SMTP and then choosing Microsoft 365 clears it
// and shows "Not signed in".
void smtpfrm::providerChosen()
{
    const QString provider = cmbprovider->currentData().toString();
    for (QWidget *widget : m_tenantRow)
        widget->setVisible(provider == u"microsoft");
    for (QWidget *widget : m_customRows)
        widget->setVisible(provider == u"custom");
    fillProviderServer();
    if (!m_pendingToken.isEmpty() && (m_pendingProvider != provider || m_pendingScope != signInScope())) {
        m_pendingToken.clear();
        lblsignin->setText(QStringLiteral("Not signed in"));
    }
    // Shown or hidden rows change the height, so the dialog is sized again, but only once loading
    // is over.
    if (m_loaded)
        fitToScreen();
}

void smtpfrm::fillProviderServer()
{
    // Choosing a provider of its own for the sign-in fills the server where none is given.
    if (m_loaded && rb_smtp->isChecked() && rb_oauth2->isChecked()
        && txtmailserver->text().trimmed().isEmpty())
        txtmailserver->setText(providerMailServer(cmbprovider->currentData().toString()));
}

// The tenant is taken only for Microsoft and the URLs and scope only for custom; other providers
// get them empty even when their hidden boxes hold text. The refresh token is left unset here; the
// callers that need it add the one from the file.
OAuthSettings smtpfrm::oauthSettingsOfBoxes() const
{
    OAuthSettings settings;
    settings.provider = cmbprovider->currentData().toString();
    settings.clientId = txtclientid->text().trimmed();
    settings.clientSecret = txtclientsecret->text().trimmed();
    if (settings.provider == u"microsoft")
        settings.tenant = txttenant->text().trimmed();
    settings.mailPath = mailCode();
    // The named providers use their own endpoints and scope.
    if (settings.provider == u"custom") {
        settings.authorizationUrl = txtauthurl->text().trimmed();
        settings.tokenUrl = txttokenurl->text().trimmed();
        settings.deviceAuthorizationUrl = txtdeviceurl->text().trimmed();
        settings.scope = txtscope->text().trimmed();
    }
    return settings;
}

// Empty when no option is checked, as when the dialog opens before any path has been loaded or
// chosen.
QString smtpfrm::mailCode() const
{
    if (rb_outlook->isChecked())
        return QStringLiteral("OL");
    if (rb_express->isChecked())
        return QStringLiteral("OE");
    if (rb_smtp->isChecked())
        return QStringLiteral("SMTP");
    if (rb_graph->isChecked())
        return QStringLiteral("Graph");
    if (rb_gmail->isChecked())
        return QStringLiteral("Gmail");
    return {};
}

bool smtpfrm::serviceChosen() const
{
    return rb_graph->isChecked() || rb_gmail->isChecked();
}

// For example, Graph gives "Graph", while SMTP, either mail-client path, or no choice at all gives
// "SMTP".
QString smtpfrm::signInScope() const
{
    // A sign-in is made for one path's scope: SMTP's, Graph's or Gmail's.
    return serviceChosen() ? mailCode() : QStringLiteral("SMTP");
}

// Needs a user name and endpoints that resolve; otherwise the reason appears in the status label
// and nothing starts. On success it records the provider and scope of this sign-in, shows the
// address and waiting rows, and asks the shell to open the address.
void smtpfrm::cb_signin_Click()
{
    if (m_signIn)
        return; // one sign-in at a time
    QString error;
    const QString user = txtmailuser->text().trimmed();
    if (user.isEmpty()) {
        lblsignin->setText(QStringLiteral("Enter the user name of the account that signs in first."));
        return;
    }
    const OAuthSettings settings = oauthSettingsOfBoxes();
    OAuthEndpoints endpoints;
    if (!resolveEndpoints(settings, &endpoints, &error)) {
        lblsignin->setText(QStringLiteral("Cannot sign in: %1.").arg(error));
        return;
    }
    // A browser on another device signs in with the device grant, where the provider has it
    // (as quireline-burst --sign-in does; Google's allows no mail scope).
    std::optional<OAuthEndpoints> device;
    // The last argument set to true asks resolveEndpoints for the device grant's endpoints; the
    // null error pointer means a provider without them just offers no code for another device.
    if (OAuthEndpoints deviceEndpoints; settings.provider != u"google"
                                        && resolveEndpoints(settings, &deviceEndpoints, nullptr, true))
        device = deviceEndpoints;
    m_signIn = new SignInWait(endpoints, device, user, m_signInTimeout, this);
    connect(m_signIn, &SignInWait::finished, this, &smtpfrm::signInFinished);
    connect(m_signIn, &SignInWait::deviceCodeReady, this, &smtpfrm::showDeviceCode);
    connect(m_signIn, &SignInWait::deviceUnavailable, this, [this](const QString &reason) {
        lbldevicecode->setText(QStringLiteral("No code for another device: %1.").arg(reason));
    });
    const QUrl address = m_signIn->start(&error);
    // An empty address means the wait never began: it is freed and the pointer cleared, so Sign In
    // can be pressed again.
    if (address.isEmpty()) {
        m_signIn->deleteLater();
        m_signIn = nullptr;
        lblsignin->setText(QStringLiteral("Cannot sign in: %1.").arg(error));
        return;
    }
    m_pendingProvider = cmbprovider->currentData().toString();
    m_pendingScope = signInScope();
    const QString shown = address.toString(QUrl::FullyEncoded);
    txtsigninaddress->setText(shown);
    // Shows the beginning of a long address rather than its end.
    txtsigninaddress->setCursorPosition(0);
    lbldevicecode->setText(device ? QStringLiteral("Asking the provider for a code for another device...")
                                  : QString());
    lblsignin->setText(QStringLiteral("Waiting for the sign-in in the browser..."));
    showSignInWait(true);
    // The browser-failure callback may come after this wait has ended and been freed, or after a
    // newer one started; the QPointer and the comparison keep it from touching another wait's
    // status.
    const QPointer<SignInWait> wait(m_signIn);
    shellOpen(shown, this, [this, wait] {
        if (wait && wait == m_signIn)
            lblsignin->setText(QStringLiteral("No browser could be opened. Open the sign-in address "
                                              "in a browser on this computer (Copy Address), or "
                                              "sign in on another device where a code is shown."));
    });
}

void smtpfrm::cb_copyaddress_Click()
{
    QGuiApplication::clipboard()->setText(txtsigninaddress->text());
}

// Does nothing when no sign-in is being waited for.
void smtpfrm::cb_signincancel_Click()
{
    if (m_signIn)
        m_signIn->cancel();
}

void smtpfrm::showDeviceCode(const DeviceCodePrompt &prompt)
{
    // The words of quireline-burst --sign-in.
    QString text = QStringLiteral("To sign in, open %1 in a browser on any device and enter the code %2")
                       .arg(prompt.verificationUri, prompt.userCode);
    // The complete address, which carries the code within it, is added only when the provider
    // gives one.
    if (!prompt.verificationUriComplete.isEmpty())
        text += u' ' + QStringLiteral("(or open %1)").arg(prompt.verificationUriComplete);
    lbldevicecode->setText(text);
}

// Sign In stays disabled while waiting. When the wait ends, the address and code are cleared so
// that an old code is not shown at the next sign-in.
void smtpfrm::showSignInWait(bool waiting)
{
    for (QWidget *widget : m_addressRow)
        widget->setVisible(waiting);
    cb_signin->setEnabled(!waiting);
    if (!waiting) {
        txtsigninaddress->clear();
        lbldevicecode->clear();
    }
}

// Checks the ending in order: cancelled, timed out, failed, signed in. Only the last case sets a
// pending token.
void smtpfrm::signInFinished(const SignInResult &result, SignInWait::End end)
{
    m_signIn->deleteLater(); // it is still sending this signal
    m_signIn = nullptr;
    showSignInWait(false);
    if (end == SignInWait::End::Cancelled) {
        lblsignin->setText(QStringLiteral("The sign-in was cancelled."));
        return;
    }
    if (end == SignInWait::End::TimedOut) {
        // Worked example: a 5-minute timeout reads "5 minutes", a 90-second one truncates to "1
        // minute", and a 30-second one has 0 whole minutes and reads "30 seconds".
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(m_signInTimeout).count();
        const QString within = minutes >= 1
            ? QStringLiteral("%1 minute%2").arg(minutes).arg(minutes == 1 ? "" : "s")
            : QStringLiteral("%1 seconds").arg(std::chrono::duration_cast<std::chrono::seconds>(m_signInTimeout).count());
        lblsignin->setText(QStringLiteral("No sign-in came within %1; the wait was given up. Press "
                                          "Sign In to try again.").arg(within));
        return;
    }
    if (!result.ok) {
        lblsignin->setText(QStringLiteral("Sign-in failed: %1.").arg(result.error));
        return;
    }
    // Held only in memory; OK writes it to the store, and a change of provider or path drops it.
    m_pendingToken = result.refreshToken;
    const QString user = txtmailuser->text().trimmed();
    QString text = QStringLiteral("Signed in as %1.").arg(
        result.email.isEmpty() ? QStringLiteral("(the provider did not say)") : result.email);
    // Compared without case, so "Bob@x" against the user "bob@x" gives no warning.
    if (!result.email.isEmpty() && result.email.compare(user, Qt::CaseInsensitive) != 0)
        text += u' ' + QStringLiteral("Warning: this is not the user name %1; the server is likely "
                                      "to refuse the login.").arg(user);
    text += u' ' + QStringLiteral("Press OK to keep the sign-in.");
    lblsignin->setText(text);
}

// Builds the test input from the boxes as they stand, not from the saved settings. The refresh
// token is read here on the window's thread: the sign-in just made, or else the kept one, found
// with the file's token added to the settings from the boxes. checkMail then runs on a pool thread
// with a store that finds nothing and writes nothing, so the worker never reaches the credential
// store.
void smtpfrm::cb_test_Click()
{
    if (m_check)
        return; // one test at a time
    MailCheckInput input;
    input.mailClient = mailCode();
    input.smtp.mailServer = txtmailserver->text().trimmed();
    input.smtp.user = txtmailuser->text().trimmed();
    input.smtp.pass = txtmailpassword->text();
    // OAuth2 when its button is checked or a mail service is chosen; the token itself is filled in
    // only for SMTP with OAuth2 or for a service.
    input.auth = rb_oauth2->isChecked() || serviceChosen() ? SmtpAuth::OAuth2 : SmtpAuth::Password;
    input.oauth = oauthSettingsOfBoxes();
    if ((input.mailClient == u"SMTP" && input.auth == SmtpAuth::OAuth2) || serviceChosen()) {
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
    scrollToResult();
    // Re-enabled by checkFinished; m_check being non-null also turns away a second press
    // meanwhile.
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

// Runs on the window's thread when the worker ends: it frees the watcher, re-enables Test and
// shows the report one line after another.
void smtpfrm::checkFinished()
{
    const MailCheckReport report = m_check->result();
    m_check->deleteLater();
    m_check = nullptr;
    cb_test->setEnabled(true);
    txtcheck->setPlainText(report.lines.join(u'\n'));
    scrollToResult();
    // A provider that replaced the refresh token: the new one is what OK keeps.
    if (!report.rotatedRefreshToken.isEmpty()) {
        // The new token is stamped with the current provider and scope, so the later checks in
        // providerChosen and optionChosen treat it as one made here.
        m_pendingToken = report.rotatedRefreshToken;
        m_pendingProvider = cmbprovider->currentData().toString();
        m_pendingScope = signInScope();
    }
}

// The zero-delay shot runs after the pending layout pass has given the result area its height.
void smtpfrm::scrollToResult()
{
    // Now, and again once the layout has made room for the result (the range grows then).
    m_followResult = true;
    QTimer::singleShot(0, this, [this] { showResult(); });
}

// Worked example: an area whose top is at 400 and whose height is 140 gives a centre of 470 with a
// margin of 70, so the span from 400 to 540 is brought into view.
void smtpfrm::showResult()
{
    // The whole result area (ensureWidgetVisible would settle for its text cursor).
    const int top = txtcheck->mapTo(m_scroll->widget(), QPoint(0, 0)).y();
    const int half = txtcheck->height() / 2;
    m_scroll->ensureVisible(0, top + half, 0, half);
}

QLineEdit *smtpfrm::box(MailBox which) const
{
    switch (which) {
    case MailBox::txtmailserver: return txtmailserver;
    case MailBox::txtmailuser: return txtmailuser;
    case MailBox::txtmailpassword: return txtmailpassword;
    case MailBox::txtmailfrom: return txtmailfrom;
    }
    // Reached only for a value outside the four named boxes; it falls back to the server box.
    return txtmailserver;
}

// Any option not named maps to SMTP. optionChosen is called outright because setChecked on a
// button that is already checked emits no toggled, and the boxes must still follow.
void smtpfrm::selectOption(MailOption option)
{
    QRadioButton *chosen = option == MailOption::Outlook   ? rb_outlook
                           : option == MailOption::Express ? rb_express
                           : option == MailOption::Graph   ? rb_graph
                           : option == MailOption::Gmail   ? rb_gmail
                                                           : rb_smtp;
    chosen->setChecked(true);
    optionChosen();
}

void smtpfrm::setBoxText(MailBox which, const QString &text) { box(which)->setText(text); }

// Each early return covers a call made while the constructor is still building the dialog. The
// four boxes are enabled only on SMTP, and the user box also for a service. The password box is
// enabled only for SMTP with Password login. The OAuth2 frame shows for SMTP with OAuth2 or for a
// service, so both mail-client paths disable every box and hide the frame.
void smtpfrm::optionChosen()
{
    if (!rb_gmail) // still being built
        return;
    const bool smtp = rb_smtp->isChecked();
    const bool service = serviceChosen();
    for (MailBox which : {MailBox::txtmailserver, MailBox::txtmailuser, MailBox::txtmailpassword,
                          MailBox::txtmailfrom})
        box(which)->setEnabled(smtp);
    // The mail services send as the account that signs in: only its name is asked for.
    txtmailuser->setEnabled(smtp || service);
    lblservicenote->setVisible(service);
    if (!rb_oauth2) // still being built
        return;
    if (service) {
        // When rb_oauth2 was unchecked, checking it here reenters this procedure through its
        // toggled connection, and a change of provider below runs providerChosen as well.
        rb_oauth2->setChecked(true); // the services take no password
        // Each service signs in with its own provider (or one given in full).
        const QString own = serviceProvider(mailCode());
        const QString provider = cmbprovider->currentData().toString();
        // A custom provider is left alone, so a service can use endpoints given in full.
        if (provider != own && provider != u"custom")
            cmbprovider->setCurrentIndex(cmbprovider->findData(own));
    }
    const bool oauth = rb_oauth2->isChecked();
    rb_password->setEnabled(smtp);
    rb_oauth2->setEnabled(smtp);
    txtmailpassword->setEnabled(smtp && !oauth);
    FrameOAuth->setVisible((smtp && oauth) || service);
    // A sign-in is valid only for the scope it was made for: for example, signing in while on SMTP
    // and then choosing Graph (scope "Graph") clears it.
    if (!m_pendingToken.isEmpty() && m_pendingScope != signInScope()) {
        m_pendingToken.clear(); // a sign-in for another path's permission
        lblsignin->setText(QStringLiteral("Not signed in"));
    }
    m_followResult = false; // the user's choice is what to show now
    if (m_loaded)
        fitToScreen();
}

// The login counts as OAuth2 only for SMTP with OAuth2 or for a service, which is narrower than
// the rule the test uses. nobodySignedIn is worked out before the pending token is cleared. The
// OAuth settings are written only when writeIni succeeds, because the && stops at the first
// failure. The pending token is cleared and the dialog closes whatever the outcome.
void smtpfrm::cb_ok_Click()
{
    QString code = mailCode();
    QString server = txtmailserver->text();
    QString user = txtmailuser->text();
    QString password = txtmailpassword->text();
    QString sender = txtmailfrom->text();
    IniWriteNotes notes;
    const SmtpAuth auth = (rb_smtp->isChecked() && rb_oauth2->isChecked()) || serviceChosen()
        ? SmtpAuth::OAuth2
        : SmtpAuth::Password;
    const QString provider = cmbprovider->currentData().toString();
    const bool nobodySignedIn = auth == SmtpAuth::OAuth2 && m_pendingToken.isEmpty()
                                && !signInKept(provider, user);
    bool tokenInFile = false;
    // The credential store is asked only for a password typed or changed here.
    bool written = writeIni(server, user, password, sender, code, &notes, &m_loadedPassword)
                   && writeOAuthSettings(auth, oauthSettingsOfBoxes(), nullptr);
    // The token is stored under the provider it was made with and the trimmed user name;
    // tokenInFile reports when it went to the settings file instead of the store.
    if (written && auth == SmtpAuth::OAuth2 && !m_pendingToken.isEmpty()) {
        KeychainCredentialStore store;
        written = keepRefreshToken(store, m_pendingProvider, user.trimmed(), m_pendingToken,
                                   &tokenInFile, nullptr);
    }
    m_pendingToken.clear();
    if (written) {
        QString message = nobodySignedIn
            ? QStringLiteral("Nobody is signed in yet: mail cannot be sent until you sign in.")
            : QStringLiteral("Mail settings are configured! Please restart Quireline for these "
                             "new settings to be effective");
        if (notes.passwordKeptInFile)
            message += CR + QStringLiteral("The password could not be kept in the desktop's "
                                           "credential store; it was kept in the settings file, "
                                           "readable by this user only.");
        if (tokenInFile)
            message += CR + QStringLiteral("The sign-in could not be kept in the desktop's "
                                           "credential store; it was kept in the settings file, "
                                           "readable by this user only.");
        Dialogs::messageBox(this, message, nobodySignedIn ? MsgStyle::Exclamation : MsgStyle::OkOnly);
    } else {
        Dialogs::messageBox(this, QStringLiteral("Error Setting up mail configuration. Please "
                                                 "contact your system Administrator."),
                            MsgStyle::OkOnly);
    }
    close();
}

// Reuses the answer from loading when the file held a token, or when the provider and user give
// the same key that was looked up then. Otherwise, an empty user counts as signed in only when the
// file holds a token, and any other user is looked up in the store.
bool smtpfrm::signInKept(const QString &provider, const QString &user)
{
    if (m_keptSignInInFile || m_lookedSignInKey == refreshTokenKey(provider, user))
        return m_keptSignInFound;
    // Another account or provider than the one looked at when the dialog opened.
    OAuthSettings settings = oauthSettingsOfBoxes();
    settings.refreshToken = readOAuthSettings().refreshToken;
    if (user.isEmpty())
        return !settings.refreshToken.isEmpty();
    KeychainCredentialStore store;
    return !readRefreshToken(store, settings, user, nullptr).isEmpty();
}

// Closes without writing any setting.
void smtpfrm::cb_cancel_Click() { close(); }

} // namespace quire::ui
