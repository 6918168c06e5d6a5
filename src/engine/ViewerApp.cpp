/*
 * Keeps the open viewer windows in a list guarded by m_lock, with the active window always at the
 * back, and reports each change through signals. Every method changes the list under the lock and
 * emits only after leaving the lock's scope, so a slot that calls back into this object does not
 * find the lock held. Windows are held by shared pointers. Closing drops only the list's
 * reference, and a local copy keeps the window alive until its signal has gone out.
 */
#include "Document.h"

#include <algorithm>
#include <utility>

namespace quire {

ViewerApp::ViewerApp(QObject *parent)
    : QObject(parent)
{
}

ViewerApp::~ViewerApp() = default;

void ViewerApp::showViewer()
{
    emit viewerShown();
}

void ViewerApp::setViewerWindowState(long /*state*/)
{
}

long ViewerApp::countViewerWindows() const
{
    const std::lock_guard lock(m_lock);
    return static_cast<long>(m_windows.size());
}

ViewerWindowRef ViewerApp::activeViewerWindow() const
{
    const std::lock_guard lock(m_lock);
    // The back of the list is the active window, because showInViewer and activateWindow both push
    // to the back.
    return m_windows.empty() ? nullptr : m_windows.back();
}

void ViewerApp::closeAllViewerWindows()
{
    // The windows go; their documents stay open for whoever still holds them.
    std::vector<ViewerWindowRef> closing;
    {
        const std::lock_guard lock(m_lock);
        closing = std::exchange(m_windows, {});
    }
    // Windows are announced in reverse order, most recently active first. Each one stays alive in
    // `closing` until its signal has been emitted.
    for (auto it = closing.rbegin(); it != closing.rend(); ++it)
        emit windowClosed(it->get());
}

void ViewerApp::exitViewer()
{
    closeAllViewerWindows();
    emit viewerExited();
}

void ViewerApp::showInViewer(const PdfDocumentRef &document, const QString &title)
{
    auto window = std::make_shared<ViewerWindow>(document, title);
    {
        const std::lock_guard lock(m_lock);
        m_windows.push_back(window);
    }
    emit windowOpened(window);
    emit windowActivated(window);
}

// A window not in the list is ignored without a signal. A known window is moved to the back, which
// makes it the active one.
void ViewerApp::activateWindow(const ViewerWindow *window)
{
    ViewerWindowRef chosen;
    {
        const std::lock_guard lock(m_lock);
        const auto it = std::find_if(m_windows.begin(), m_windows.end(),
                                     [window](const ViewerWindowRef &w) { return w.get() == window; });
        if (it == m_windows.end())
            return;
        chosen = *it;
        m_windows.erase(it);
        m_windows.push_back(chosen);
    }
    emit windowActivated(chosen);
}

void ViewerApp::closeWindow(const ViewerWindow *window)
{
    ViewerWindowRef closing; // alive until the signal is out
    ViewerWindowRef nowActive;
    {
        const std::lock_guard lock(m_lock);
        const auto it = std::find_if(m_windows.begin(), m_windows.end(),
                                     [window](const ViewerWindowRef &w) { return w.get() == window; });
        if (it == m_windows.end())
            return;
        // A new window is activated only when the last entry, the active one, closes. Closing any
        // other window emits no activation, and closing the only window leaves nothing to
        // activate.
        const bool wasActive = std::next(it) == m_windows.end();
        closing = *it;
        m_windows.erase(it);
        if (wasActive && !m_windows.empty())
            nowActive = m_windows.back();
    }
    emit windowClosed(closing.get());
    if (nowActive)
        emit windowActivated(nowActive);
}

} // namespace quire
