#pragma once

// The main window: the controls the burst procedures use as data, the menus and toolbar whose
// items run the window's command procedures, the load procedure, the idle command state and
// the exit sequence.

#include "MailDelivery.h"
#include "MainWindow.h"
#include "smtpfrm.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;

namespace quire::ui {

class ViewerWindows;

class quiredeskForm : public QMainWindow, public quire::MainWindow
{
    Q_OBJECT
public:
    explicit quiredeskForm(QWidget *parent = nullptr);
    ~quiredeskForm() override;

    // quire::MainWindow
    DeskState &desk() override { return m_desk; }
    Delivery &delivery() override { return m_delivery; }
    QString text(Control control) const override;
    void setText(Control control, const QString &text) override;
    int value(Control control) const override;
    void setValue(Control control, int value) override;
    bool isEnabled(Control control) const override;
    void setEnabled(Control control, bool enabled) override;
    QStringList items(Control control) const override;
    void clearItems(Control control) override;
    void addItem(Control control, const QString &item) override;
    void setFocus(Control control) override;
    void repaint(Control control) override;
    void setSystemBackColor(Control control, int systemColour) override;
    int messageBox(const QString &text, int style = MsgStyle::OkOnly,
                   const QString &title = QString()) override;
    void setBusyPointer(bool busy) override;
    void Form_Load() override;
    void Form_Unload(int cancel) override;

    // The idle command state (no document open).
    void setIdleCommandState();

    // Command procedures run by the menus and the toolbar.
    void OpenFileBtn_Click();
    // The open command for a file chosen before (the program's command line).
    void openReport(const QString &path);
    void mnuClose_Click();
    void CloseBtn_Click();
    void mnuSMTP_Click();
    void mnuHelpabout_Click();
    void mnuQuirelineHelp_Click();
    void Toolbar1_ButtonClick(QAction *button);
    void File1_Click();

    // The program's end (last step of the exit sequence). By default every window is hidden
    // and the event loops quit; tests put a recorder here.
    void setProgramEnd(std::function<void()> end) { m_programEnd = std::move(end); }
    bool hasEnded() const { return m_ended; }
    // True when the load procedure failed and ended the program.
    bool loadFailed() const { return m_loadFailed; }

    ViewerWindows &viewer() { return *m_viewer; }
    smtpfrm *mailSetupDialog() const { return m_mailSetup; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void buildToolbar();
    void loadTemplates();
    // Runs a command; an error it raises ends the command and is reported in a message box.
    void runCommand(const std::function<void()> &command);
    void endProgram();
    QWidget *widgetFor(Control control) const;
    QAction *actionFor(Control control) const;

    DeskState m_desk;
    MailDelivery m_delivery;
    std::unique_ptr<ViewerWindows> m_viewer;
    std::function<void()> m_programEnd;
    bool m_ended = false;
    bool m_loadFailed = false;
    bool m_busy = false;
    QPointer<smtpfrm> m_mailSetup;

    // controls
    QToolBar *Toolbar1 = nullptr;
    QCheckBox *nohdrcheck = nullptr;
    QLabel *Label4 = nullptr;
    QListWidget *File1 = nullptr;
    QLabel *manualLabel = nullptr;
    QLabel *Label3 = nullptr;
    QComboBox *emaillist = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *EmailText = nullptr;
    QLabel *Label2 = nullptr;
    QPlainTextEdit *emailbody = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *pdfName = nullptr;
    QLabel *lblemail = nullptr;
    QLineEdit *InputText = nullptr;
    QLabel *LabelInfo = nullptr;
    QLabel *Picture1 = nullptr;
    QPushButton *OpenFileBtn = nullptr;
    QPushButton *FindBtn = nullptr;
    QPushButton *printpdf = nullptr;
    QPushButton *CloseBtn = nullptr;
    QPushButton *StopBtn = nullptr;
    QCheckBox *Email_check = nullptr;

    // menus
    QMenu *mnuFile = nullptr;
    QAction *mnuOpen = nullptr;
    QAction *mnuProcess = nullptr;
    QAction *mnuClose = nullptr;
    QAction *mnuPrint = nullptr;
    QAction *mnuSMTP = nullptr;
    QAction *mnuExit = nullptr;
    QMenu *mnuProcessPDF = nullptr;
    QAction *mnuAutomatic = nullptr;
    QAction *mnuManual = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuQuirelineHelp = nullptr;
    QAction *mnuHelpabout = nullptr;
};

} // namespace quire::ui
