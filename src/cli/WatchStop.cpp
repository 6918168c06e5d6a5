/*
 * Shares one stop request between the watcher's threads and turns SIGTERM and SIGINT into it.
 * WatchStop keeps the flag, a condition variable for waits and the running job's stop function
 * under one mutex; request, setRun and passOn each call that function once a stop is set.
 * StopSignals installs a handler that only writes a byte to a non-blocking pipe. A listener thread
 * polls that pipe and calls request for each signal byte. After the first one it polls with a
 * timeout, so passOn keeps reaching a run that cleared its stop. The destructor restores the
 * default handlers and ends the thread with a quit byte.
 */
#include "WatchStop.h"

#include <QString>
#include <QTextStream>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace quire {

namespace {

// The write end of the pipe the handler writes to: a signal handler can reach nothing else.
std::atomic<int> g_signalPipe{-1};

// The two bytes the pipe carries: a signal arrived, or the destructor tells the listener to end.
constexpr char kSignalled = 's';
constexpr char kQuit = 'q';
// How often a stop asked for is handed again to a run that has just cleared it.
constexpr std::chrono::milliseconds kPassOnInterval{100};

// Saves and restores errno because write may change it under the interrupted code. A failed write
// is ignored, and since the pipe is non-blocking, a full pipe cannot block the handler.
extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const char byte = kSignalled;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts be restarted instead of failing with
    // EINTR, for calls that support restarting.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

void WatchStop::request()
{
    {
        // The run's stop function is called while the lock is held; waiters are woken only after
        // it is released.
        std::lock_guard lock(m_mutex);
        m_requested = true;
        if (m_stopRun)
            m_stopRun();
    }
    m_changed.notify_all();
}

bool WatchStop::requested() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

bool WatchStop::wait(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    // wait_for with a predicate returns true when m_requested became true, so the negation is
    // false on a stop and true when the time ran out.
    return !m_changed.wait_for(lock, duration, [this] { return m_requested; });
}

void WatchStop::setRun(std::function<void()> stopRun)
{
    std::lock_guard lock(m_mutex);
    m_stopRun = std::move(stopRun);
    // A run registered after a stop was asked for is stopped at once.
    if (m_stopRun && m_requested)
        m_stopRun();
}

void WatchStop::passOn()
{
    std::lock_guard lock(m_mutex);
    if (m_stopRun && m_requested)
        m_stopRun();
}

StopSignals::StopSignals(WatchStop &stop)
    : m_stop(stop)
{
    // O_CLOEXEC keeps the pipe out of child processes. O_NONBLOCK means neither the handler's
    // write nor the listener's read loop ever blocks.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("The stop signals cannot be set up: no pipe could be made.");
    // The write end is published before the handlers are installed, so the first signal already
    // finds it.
    g_signalPipe.store(m_pipe[1]);
    setHandler(SIGTERM, onStopSignal);
    setHandler(SIGINT, onStopSignal);
    m_listener = std::thread([this] { listen(); });
}

StopSignals::~StopSignals()
{
    // Handlers off, pipe unpublished, then the quit byte. The thread is joined before the
    // descriptors are closed, so the listener never reads a closed pipe.
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    g_signalPipe.store(-1);
    const char byte = kQuit;
    [[maybe_unused]] const ssize_t written = ::write(m_pipe[1], &byte, 1);
    m_listener.join();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void StopSignals::listen()
{
    bool told = false;
    for (;;) {
        pollfd entry = {m_pipe[0], POLLIN, 0};
        // Once stopped, the run is reminded now and then (see WatchStop::setRun).
        const int timeout = told ? static_cast<int>(kPassOnInterval.count()) : -1;
        const int ready = ::poll(&entry, 1, timeout);
        // A poll error other than EINTR ends the listener thread.
        if (ready < 0 && errno != EINTR)
            return;
        // Timeout or EINTR: passOn hands the stop again, and does nothing while no stop is
        // requested.
        if (ready <= 0) {
            m_stop.passOn();
            continue;
        }
        char byte = 0;
        // Drains every waiting byte. The non-blocking read returns -1 once the pipe is empty, and
        // the loop goes back to poll.
        while (::read(m_pipe[0], &byte, 1) == 1) {
            if (byte == kQuit)
                return;
            // The message is printed once, but every signal byte still calls request.
            if (!told) {
                told = true;
                QTextStream(stderr) << QStringLiteral("quireline-burst: Stopping: the message in flight "
                                                      "is finished, nothing more is started.")
                                    << Qt::endl;
            }
            m_stop.request();
        }
    }
}

} // namespace quire
