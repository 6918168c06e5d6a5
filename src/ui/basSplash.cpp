/*
 * Shows the splash and, on its first request to end, replaces it with the main window, loads the
 * main window, and opens a start report if one was set.
 */
#include "basSplash.h"

#include "frmSplash.h"
#include "quiredeskForm.h"

namespace quire::ui {

basSplash::basSplash() = default;
basSplash::~basSplash() = default;

void basSplash::Main()
{
    m_splash = std::make_unique<frmSplash>();
    // Queued, because EndSplash deletes the splash and must not run inside the splash's own emit.
    connect(m_splash.get(), &frmSplash::endRequested, this, &basSplash::EndSplash,
            Qt::QueuedConnection);
    m_splash->show();
    m_splash->activateWindow();
    m_splash->setFocus();
}

void basSplash::EndSplash()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_splash) {
        m_splash->Timer1().stop();
        m_splash->hide();
        // release() gives ownership to deleteLater, so the unique_ptr does not delete the splash
        // as well.
        m_splash.release()->deleteLater();
    }
    if (!m_main) {
        m_main = std::make_unique<quiredeskForm>();
        if (m_programEnd)
            m_main->setProgramEnd(m_programEnd);
    }
    m_main->Form_Load();
    // When the load procedure has ended the program, the window is not shown and no start report
    // is opened.
    if (m_main->hasEnded())
        return;
    m_main->show();
    m_main->setIdleCommandState();
    if (!m_startReport.isEmpty())
        m_main->openReport(m_startReport);
}

} // namespace quire::ui
