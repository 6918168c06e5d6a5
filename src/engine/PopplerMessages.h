#pragma once

// poppler reports problems through one process-wide text callback. The engine installs it
// once and hands each message to the page-reading context of the thread that caused it;
// messages outside any page read (at open, or from rendering) go to the debug log only,
// never to the terminal.

#include <QString>
#include <QStringList>

#include <memory>

class GlobalParamsIniter;

namespace quire {

// Installs the engine's poppler message handler (once per process; later calls do nothing).
// Must run before the first poppler document is loaded.
void installPopplerMessageHandler();

// Collects poppler's messages raised on this thread while it lives. Contexts nest: the
// innermost one receives the messages.
class PopplerMessageScope
{
public:
    PopplerMessageScope();
    ~PopplerMessageScope();
    PopplerMessageScope(const PopplerMessageScope &) = delete;
    PopplerMessageScope &operator=(const PopplerMessageScope &) = delete;

    void add(const QString &message);
    const QStringList &messages() const { return m_messages; }

private:
    PopplerMessageScope *m_outer;
    QStringList m_messages;
};

// Keeps poppler's process-wide parameters, which its core reading needs, while no poppler-qt6
// document lives (the last one to go takes them with it). Made while one still lives, it
// leaves poppler's message routing as poppler-qt6 set it.
class PopplerParamsHold
{
public:
    PopplerParamsHold();
    ~PopplerParamsHold();
    PopplerParamsHold(const PopplerParamsHold &) = delete;
    PopplerParamsHold &operator=(const PopplerParamsHold &) = delete;

private:
    std::unique_ptr<GlobalParamsIniter> m_hold;
};

} // namespace quire
