#pragma once

// How the folder watcher is told to end: SIGTERM or SIGINT (Ctrl+C) ask it to stop, and the
// run in progress is stopped the way the window's Stop does it: a message already handed to
// the server finishes, every later recipient is left deferred for the next start.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quire {

// The watcher's stop as its threads share it: asked for once, kept until the end.
class WatchStop
{
public:
    WatchStop() = default;
    WatchStop(const WatchStop &) = delete;
    WatchStop &operator=(const WatchStop &) = delete;

    void request();
    bool requested() const;
    // Waits for `duration`; false when a stop was asked for before or during the wait.
    bool wait(std::chrono::milliseconds duration);
    // How to stop the run now going (empty between runs). A run may clear its own stop as it
    // starts, so a stop asked for is handed to it again until the run is over.
    void setRun(std::function<void()> stopRun);
    // Hands the stop to the run now going, when one was asked for.
    void passOn();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_requested = false;
    std::function<void()> m_stopRun;
};

// SIGTERM and SIGINT turned into a request on `stop` while this object lives: the signal
// handler only writes a byte to a pipe (nothing else is safe in a handler); a thread of its
// own reads it, asks for the stop and says so on standard error.
class StopSignals
{
public:
    explicit StopSignals(WatchStop &stop);
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    void listen();

    WatchStop &m_stop;
    int m_pipe[2] = {-1, -1};
    std::thread m_listener;
};

} // namespace quire
