#pragma once

// The program's start: Main shows the splash; EndSplash hands over to the main window.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace quire::ui {

class frmSplash;
class quiredeskForm;

class basSplash : public QObject
{
    Q_OBJECT
public:
    basSplash();
    ~basSplash() override;

    // Shows the splash, not modal, and returns.
    void Main();
    // Unloads the splash, creates and shows the main window (running its load procedure
    // first) and sets the idle command state. Runs once.
    void EndSplash();

    frmSplash *splash() const { return m_splash.get(); }
    quiredeskForm *mainWindow() const { return m_main.get(); }
    // Passed to the main window when it is created (tests record the program's end).
    void setProgramEnd(std::function<void()> end) { m_programEnd = std::move(end); }
    // A report the main window opens, as its open command does, once it is shown.
    void setStartReport(const QString &path) { m_startReport = path; }

private:
    std::unique_ptr<frmSplash> m_splash;
    std::unique_ptr<quiredeskForm> m_main;
    std::function<void()> m_programEnd;
    QString m_startReport;
    bool m_ended = false;
};

} // namespace quire::ui
