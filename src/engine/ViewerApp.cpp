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
    return static_cast<long>(m_windows.size());
}

ViewerWindowRef ViewerApp::activeViewerWindow() const
{
    return m_windows.empty() ? nullptr : m_windows.back();
}

void ViewerApp::closeAllViewerWindows()
{
    // The windows go; their documents stay open for whoever still holds them.
    const std::vector<ViewerWindowRef> closing = std::exchange(m_windows, {});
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
    m_windows.push_back(window);
    emit windowOpened(window);
    emit windowActivated(window);
}

void ViewerApp::activateWindow(const ViewerWindow *window)
{
    const auto it = std::find_if(m_windows.begin(), m_windows.end(),
                                 [window](const ViewerWindowRef &w) { return w.get() == window; });
    if (it == m_windows.end())
        return;
    ViewerWindowRef chosen = *it;
    m_windows.erase(it);
    m_windows.push_back(chosen);
    emit windowActivated(chosen);
}

void ViewerApp::closeWindow(const ViewerWindow *window)
{
    const auto it = std::find_if(m_windows.begin(), m_windows.end(),
                                 [window](const ViewerWindowRef &w) { return w.get() == window; });
    if (it == m_windows.end())
        return;
    const bool wasActive = std::next(it) == m_windows.end();
    const ViewerWindowRef closing = *it; // alive until the signal is out
    m_windows.erase(it);
    emit windowClosed(closing.get());
    if (wasActive && !m_windows.empty())
        emit windowActivated(m_windows.back());
}

} // namespace quire
