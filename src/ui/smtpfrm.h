#pragma once

// The mail setup dialog "Mail Configuration Form": the mail path and the SMTP settings, read
// from and written to the settings file. Not modal; the main window keeps one instance.

#include "MailSettings.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;

namespace quire::ui {

class smtpfrm : public QDialog, public MailSetupView
{
    Q_OBJECT
public:
    explicit smtpfrm(QWidget *parent = nullptr);

    // MailSetupView
    void selectOption(MailOption option) override;
    void setBoxText(MailBox box, const QString &text) override;

    void cb_ok_Click();
    void cb_cancel_Click();

private:
    void optionChosen();
    QLineEdit *box(MailBox which) const;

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
};

} // namespace quire::ui
