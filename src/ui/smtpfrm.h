#pragma once

// The mail setup dialog "Mail Configuration Form": the mail path and the SMTP settings (which
// the paths of Microsoft Graph and the Gmail API use for the account that signs in), read
// from and written to the settings file. Not modal; the main window keeps one instance.

#include "MailCheck.h"
#include "MailSettings.h"

#include "SignInWait.h"

#include <QDialog>
#include <QFutureWatcher>

#include <chrono>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;
class QGridLayout;
class QScrollArea;

namespace quire {
struct MailCheckReport;
struct OAuthSettings;
} // namespace quire

namespace quire::ui {

class smtpfrm : public QDialog, public MailSetupView
{
    Q_OBJECT
public:
    explicit smtpfrm(QWidget *parent = nullptr);
    ~smtpfrm() override;

    // MailSetupView
    void selectOption(MailOption option) override;
    void setBoxText(MailBox box, const QString &text) override;

    void cb_ok_Click();
    void cb_cancel_Click();
    // Signs in with OAuth2 in the system browser (and, where the provider has the device
    // grant, with a code on another device); the token is kept only with OK.
    void cb_signin_Click();
    // Copies the sign-in address shown to the clipboard.
    void cb_copyaddress_Click();
    // Ends the wait for the sign-in.
    void cb_signincancel_Click();
    // How long a sign-in is waited for (5 minutes unless set).
    void setSignInTimeout(std::chrono::milliseconds timeout) { m_signInTimeout = timeout; }
    // Tests the values in the dialog (saved or not): connect, encrypt, log in, quit.
    void cb_test_Click();

private:
    void optionChosen();
    void fitToScreen();
    void scrollToResult();
    void showResult();
    QLineEdit *box(MailBox which) const;
    void makeOAuthControls(QGridLayout *grid, int row);
    void loadOAuthSettings();
    void providerChosen();
    void fillProviderServer();
    void signInFinished(const quire::SignInResult &result, SignInWait::End end);
    void showDeviceCode(const quire::DeviceCodePrompt &prompt);
    void showSignInWait(bool waiting);
    bool signInKept(const QString &provider, const QString &user);
    void checkFinished();
    OAuthSettings oauthSettingsOfBoxes() const;
    QString mailCode() const;
    bool serviceChosen() const;   // Graph or Gmail
    QString signInScope() const;  // the path whose permission a sign-in asks for

    QRadioButton *rb_outlook = nullptr;
    QRadioButton *rb_express = nullptr;
    QRadioButton *rb_smtp = nullptr;
    QRadioButton *rb_graph = nullptr;
    QRadioButton *rb_gmail = nullptr;
    QLabel *lblservicenote = nullptr; // the sender of the mail services' paths
    QGroupBox *Frame1 = nullptr;
    QLineEdit *txtmailserver = nullptr;
    QLineEdit *txtmailuser = nullptr;
    QLineEdit *txtmailpassword = nullptr;
    QLineEdit *txtmailfrom = nullptr;
    QPushButton *cb_ok = nullptr;
    QPushButton *cb_cancel = nullptr;

    // The login: password (as before) or OAuth2 sign-in.
    QRadioButton *rb_password = nullptr;
    QRadioButton *rb_oauth2 = nullptr;
    QGroupBox *FrameOAuth = nullptr;
    QComboBox *cmbprovider = nullptr;
    QLineEdit *txtclientid = nullptr;
    QLineEdit *txtclientsecret = nullptr;
    QLineEdit *txttenant = nullptr;
    QLineEdit *txtauthurl = nullptr;
    QLineEdit *txttokenurl = nullptr;
    QLineEdit *txtdeviceurl = nullptr;
    QLineEdit *txtscope = nullptr;
    QList<QWidget *> m_tenantRow;
    QList<QWidget *> m_customRows;
    QPushButton *cb_signin = nullptr;
    QLabel *lblsignin = nullptr;
    QList<QWidget *> m_addressRow;     // shown while a sign-in is waited for
    QLineEdit *txtsigninaddress = nullptr;
    QPushButton *cb_copyaddress = nullptr;
    QPushButton *cb_signincancel = nullptr;
    QLabel *lbldevicecode = nullptr;
    QScrollArea *m_scroll = nullptr;   // everything but the buttons: they stay on screen
    bool m_followResult = false;       // keep the connection test's result in view
    QPushButton *cb_test = nullptr;
    QPlainTextEdit *txtcheck = nullptr;

    SignInWait *m_signIn = nullptr;
    std::chrono::milliseconds m_signInTimeout = std::chrono::minutes(5);
    // The sign-in looked for when the dialog opened: the credential store's entry looked at
    // and whether a sign-in was found (in the file, used whoever the user is, or the store).
    QString m_lookedSignInKey;
    bool m_keptSignInInFile = false;
    bool m_keptSignInFound = false;
    QString m_loadedPassword;   // the password box as loaded: unchanged, it is not stored again
    QString m_pendingToken;     // from "Sign In", kept only when the dialog is closed with OK
    QString m_pendingProvider;
    QString m_pendingScope;
    bool m_loaded = false;      // the settings are shown; later changes are the user's
    QFutureWatcher<MailCheckReport> *m_check = nullptr;
};

} // namespace quire::ui
