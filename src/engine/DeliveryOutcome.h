#pragma once

// What became of one message a mail path was asked to send, beyond the Part's true/false, and
// the hook through which the delivery journal learns the moment a message's data is handed
// over. The mail paths fill the outcome; the burst reads it after each call and records it.

#include "RunEvents.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quire {

// sent: the server accepted it (250 after the data) or sendmail exited 0.
// failed: refused, or given up after the retries; `error` says why.
// unknown: the data was handed over and no answer came.
// deferred: not tried (the run's mail was stopped: quota, outage, stop, sign in again).
enum class SendState { Sent, Failed, Unknown, Deferred };

// Why a mail path asks the run to stop mailing: every later recipient is deferred untried.
enum class MailStop {
    None,
    Quota,        // the sender's quota or rate limit was reached
    Throttled,    // the server asked to slow down time after time and took no message
    Unreachable,  // the server could not be reached, or TLS or the login was refused
    SignInAgain,  // the provider no longer accepts the refresh token
};

struct SendOutcome
{
    SendState state = SendState::Failed;
    int attempts = 0;          // connections that got as far as trying this message
    QString error;             // the cause, in the server's words where it gave any (cleaned)
    MailStop stop = MailStop::None;
    // Why the recipients after this one are not tried, when `stop` is set ("the server could
    // not be reached"); empty: the run words it from `stop`.
    QString stopReason;
    // Replies asking to slow down that this message met, and the wait before its last retry.
    int throttles = 0;
    std::chrono::milliseconds throttleWait{0};
    // The copy of a sent message kept in the IMAP folder: empty when none is kept, "copied",
    // or why it could not be kept (which never changes the message's own state).
    QString copy;
    QString copyFolder; // the IMAP folder the copy was for
    // What the path asks the front end to show of this message's failure (its own words and
    // title); none when the caller words the failure itself.
    std::optional<RunNotice> notice;
};

// Told by a mail path just before the message's data is handed to the server or to sendmail
// (after the server accepted the envelope). The journal commits the `sending` state to disk
// before it returns. When that state cannot be recorded (the journal cannot be written) it
// throws; the path then keeps the data back and lets the exception pass to its caller.
class HandOverHook
{
public:
    virtual ~HandOverHook() = default;
    virtual void handingOver() = 0;
};

// A run's stop request, shared between the window's thread and the run: waits (pacing,
// retries) end at once when a stop is asked for.
class RunStop
{
public:
    void requestStop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    bool stopRequested() const
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    // Waits for `duration`; false when a stop was asked for before or during the wait.
    bool wait(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(m_mutex);
        return !m_changed.wait_for(lock, duration, [this] { return m_stopped; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
};

} // namespace quire
