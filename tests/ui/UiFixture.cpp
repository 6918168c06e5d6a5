/*
 * A temporary folder becomes HOME and the current directory, with a quireline work folder holding
 * the header PDF and templates. The dialog seam is switched to scripted answers, and the splash
 * object is created with its program end counted instead of quitting. The destructor puts HOME and
 * the directory back. Helpers find actions, menus and toolbar buttons by object name and click
 * them with QTest.
 */
#include "UiFixture.h"

#include "PdfFactory.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

namespace quire::test {

UiFixture::UiFixture() : UiFixture(Options()) {}

UiFixture::UiFixture(const Options &options)
    : m_savedHome(qgetenv("HOME")), m_savedDir(QDir::currentPath())
{
    // If the temporary folder could not be made, nothing changes and m_start stays null, so
    // window() returns null.
    if (!m_home.isValid())
        return;
    qputenv("HOME", m_home.path().toLocal8Bit());
    QDir::setCurrent(m_home.path());
    QDir().mkpath(work());
    if (options.header)
        QFile::copy(QStringLiteral(QUIRELINE_ASSETS "/header.pdf"), work() + QStringLiteral("/header.pdf"));
    if (options.templates) {
        QDir().mkpath(work() + QStringLiteral("/Templates"));
        // An empty defaultTemplate means the shipped Default.txt is copied. Otherwise the given
        // bytes are written.
        if (options.defaultTemplate.isEmpty())
            QFile::copy(QStringLiteral(QUIRELINE_ASSETS "/Templates/Default.txt"),
                        work() + QStringLiteral("/Templates/Default.txt"));
        else
            writeTemplate(QStringLiteral("Default.txt"), options.defaultTemplate);
    }
    ui::Dialogs::setScripted(true);
    ui::Dialogs::reset();
    m_start = std::make_unique<ui::basSplash>();
    m_start->setProgramEnd([this] { ++m_ends; });
}

UiFixture::~UiFixture()
{
    // The splash and its windows go first, before the dialogs are reset and the environment
    // restored.
    m_start.reset();
    ui::Dialogs::reset();
    QDir::setCurrent(m_savedDir);
    qputenv("HOME", m_savedHome);
}

ui::quiredeskForm *UiFixture::startProgram()
{
    m_start->Main();
    m_start->EndSplash();
    return m_start->mainWindow();
}

QAction *UiFixture::action(const char *name) const
{
    return window()->findChild<QAction *>(QLatin1String(name));
}

QAction *UiFixture::toolbarButton(const char *key) const
{
    auto *bar = window()->findChild<QToolBar *>(QStringLiteral("Toolbar1"));
    return bar ? bar->findChild<QAction *>(QLatin1String(key), Qt::FindDirectChildrenOnly) : nullptr;
}

QMenu *UiFixture::menu(const char *name) const
{
    return window()->findChild<QMenu *>(QLatin1String(name));
}

bool UiFixture::clickMenuItem(const char *menuName, const char *itemName)
{
    QMenu *m = menu(menuName);
    QAction *item = action(itemName);
    // The menu's own action must be enabled as well as the item. A disabled one returns false
    // without clicking.
    if (!m || !item || !m->menuAction()->isEnabled() || !item->isEnabled())
        return false;
    // The menu pops up near the window's corner and must be exposed before its item geometry is
    // usable. The click lands on the item's centre.
    m->popup(window()->mapToGlobal(QPoint(10, 10)));
    if (!QTest::qWaitForWindowExposed(m))
        return false;
    const QRect place = m->actionGeometry(item);
    QTest::mouseClick(m, Qt::LeftButton, {}, place.center());
    // The menu is hidden if the click left it open.
    if (m->isVisible())
        m->hide();
    return true;
}

bool UiFixture::clickToolbar(const char *key)
{
    auto *bar = window()->findChild<QToolBar *>(QStringLiteral("Toolbar1"));
    QAction *button = toolbarButton(key);
    if (!bar || !button)
        return false;
    QWidget *widget = bar->widgetForAction(button);
    if (!widget)
        return false;
    // The enabled state is read before the click, because the click itself can change it. The
    // click is sent either way.
    const bool enabled = widget->isEnabled();
    QTest::mouseClick(widget, Qt::LeftButton);
    return enabled;
}

bool UiFixture::writeTemplate(const QString &name, const QByteArray &bytes) const
{
    QDir().mkpath(work() + QStringLiteral("/Templates"));
    QFile file(work() + QStringLiteral("/Templates/") + name);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString UiFixture::makeReport(const QString &name, const QList<QStringList> &pages) const
{
    const QString path = home() + u'/' + name;
    // An empty string means the PDF could not be made.
    return makeQtPdf(path, pages) ? path : QString();
}

ui::ViewerWindowWidget *UiFixture::viewerOf(const QString &fileName) const
{
    // Names are compared exactly against each viewer document's file name.
    for (ui::ViewerWindowWidget *viewer : window()->viewer().windows())
        if (viewer->viewerWindow()->windowDocument()->documentFileName() == fileName)
            return viewer;
    return nullptr;
}

bool UiFixture::openThroughMenu(const QString &path)
{
    // The queued path is what the scripted open dialog returns.
    ui::Dialogs::queueFileName(path);
    return clickMenuItem("mnuFile", "mnuOpen");
}

bool UiFixture::waitForRun(int timeoutMs) const
{
    ui::quiredeskForm *w = window();
    // False when there is no window, or when the run is still going when the timeout ends.
    return w && QTest::qWaitFor([w] { return !w->runInProgress(); }, timeoutMs);
}

} // namespace quire::test
