#pragma once

// The mail setup dialog "Mail Configuration Form": the mail path and the SMTP settings, read
// from and written to the settings file. Not modal; the main window keeps one instance.

#include "MailCheck.h"
#include "MailSettings.h"

#include <QDialog>
#include <QFutureWatcher>

#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;
class QGridLayout;

namespace quire {
class BrowserSignIn;
struct MailCheckReport;
struct OAuthSettings;
struct SignInResult;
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
    // Signs in with OAuth2 in the system browser; the token is kept only with OK.
    void cb_signin_Click();
    // Tests the values in the dialog (saved or not): connect, encrypt, log in, quit.
    void cb_test_Click();

private:
    void optionChosen();
    QLineEdit *box(MailBox which) const;
    void makeOAuthControls(QGridLayout *grid, int row);
    void loadOAuthSettings();
    void providerChosen();
    void fillProviderServer();
    void signInFinished(const quire::SignInResult &result);
    void checkFinished();
    OAuthSettings oauthSettingsOfBoxes() const;
    QString mailCode() const;

    QRadioButton *rb_outlook = nullptr;
    QRadioButton *rb_express = nullptr;
    QRadioButton *rb_smtp = nullptr;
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
    QPushButton *cb_test = nullptr;
    QPlainTextEdit *txtcheck = nullptr;

    std::unique_ptr<BrowserSignIn> m_signIn;
    QString m_pendingToken;     // from "Sign In", kept only when the dialog is closed with OK
    QString m_pendingProvider;
    bool m_loaded = false;      // the settings are shown; later changes are the user's
    QFutureWatcher<MailCheckReport> *m_check = nullptr;
};

} // namespace quire::ui
