#pragma once

// The About window: title, version, purpose, three contact links and the system information
// command. Shown modal; built anew each time it is shown.

#include <QDialog>

class QLabel;
class QPushButton;

namespace quire::ui {

class frmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit frmAbout(QWidget *parent = nullptr);

    void cmdOK_Click();
    void cmdSysInfo_Click();
    void Label7_Click();
    void Label8_Click();
    void Label9_Click();
    // Starts the system information program, or says it is unavailable.
    void StartSysInfo();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void openLink(const QString &link);

    QLabel *lblTitle = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label9 = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdSysInfo = nullptr;
};

} // namespace quire::ui
