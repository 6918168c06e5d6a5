#pragma once

// The time a server takes over one reply, counted from the command (or, for the answer to
// the message's data, from its last byte) to the reply's last line. A server that drips its
// reply a byte at a time never falls silent for long, so a time-out on silence alone would
// wait for it for ever; this one ends the wait after the whole reply's time.

#include <curl/curl.h>

#include <chrono>

namespace quire {

class SmtpReplyClock
{
public:
    using Clock = std::chrono::steady_clock;

    // Something the server must answer has been sent (a command, the end of the data, or the
    // connection opened: the greeting).
    void waitFor() { m_waiting = true; m_since = Clock::now(); m_expired = false; }
    // A reply line came: "NNN " (or a bare code) ends the reply, "NNN-" says more follow.
    void replyLine(const char *data, size_t size)
    {
        const bool more = size > 3 && data[3] == '-';
        if (!more)
            m_waiting = false;
    }
    // True, once, when the reply waited for has taken longer than limit.
    bool overdue(std::chrono::seconds limit)
    {
        if (m_waiting && Clock::now() - m_since > limit)
            m_expired = true;
        return m_expired;
    }
    bool expired() const { return m_expired; }
    void reset() { m_waiting = false; m_expired = false; }

private:
    bool m_waiting = false;
    bool m_expired = false;
    Clock::time_point m_since;
};

} // namespace quire
