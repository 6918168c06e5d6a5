#pragma once

// The program's windows in a private working folder: HOME points at a temporary folder
// holding quireline/header.pdf and quireline/Templates/Default.txt, the current directory is
// that folder (the run log lands there), message boxes and the file dialog are answered
// through the dialog seam, and the program's end is recorded instead of quitting.

#include "Dialogs.h"
#include "ViewerWindows.h"
#include "basSplash.h"
#include "quiredeskForm.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolBar>

#include <memory>

namespace quire::test {

class UiFixture
{
public:
    struct Options
    {
        bool header = true;
        bool templates = true;
        QByteArray defaultTemplate; // empty: the shipped Default.txt
    };

    UiFixture();
    explicit UiFixture(const Options &options);
    ~UiFixture();
    UiFixture(const UiFixture &) = delete;
    UiFixture &operator=(const UiFixture &) = delete;

    bool isValid() const { return m_home.isValid(); }
    QString home() const { return m_home.path(); }
    QString work() const { return m_home.path() + QStringLiteral("/quireline"); }

    // Main, then EndSplash at once: the main window after its load, in its idle state.
    ui::quiredeskForm *startProgram();
    ui::basSplash &start() { return *m_start; }
    ui::quiredeskForm *window() const { return m_start ? m_start->mainWindow() : nullptr; }
    int programEnds() const { return m_ends; }

    QAction *action(const char *name) const;
    QAction *toolbarButton(const char *key) const;
    QMenu *menu(const char *name) const;
    template <typename T>
    T *control(const char *name) const
    {
        return window()->findChild<T *>(QLatin1String(name));
    }

    // The user's click on a menu item: opens its menu and clicks the item. False when the item
    // is disabled (nothing runs then).
    bool clickMenuItem(const char *menuName, const char *itemName);
    // The user's click on a toolbar button. False when the button is disabled.
    bool clickToolbar(const char *key);

    // Writes a template file into the template folder.
    bool writeTemplate(const QString &name, const QByteArray &bytes) const;
    // A report PDF (one entry per page) in the temporary folder; returns its path.
    QString makeReport(const QString &name, const QList<QStringList> &pages) const;
    // Opens a PDF through File > Open with the dialog answered.
    bool openThroughMenu(const QString &path);
    // The open viewer of the report named `fileName` (no folder), or null.
    ui::ViewerWindowWidget *viewerOf(const QString &fileName) const;
    // Waits until the processing or print run started last (on its own thread) has ended.
    bool waitForRun(int timeoutMs = 30000) const;

private:
    QTemporaryDir m_home;
    QByteArray m_savedHome;
    QString m_savedDir;
    std::unique_ptr<ui::basSplash> m_start;
    int m_ends = 0;
};

} // namespace quire::test
