#pragma once

// What an SMTP server's error reply means beyond its code, read from the code, the enhanced
// status ("4.7.1") and the words of real servers' replies: a request to slow down for a while,
// the sender's sending limit reached for the day, or a message too large for the server.

#include <QString>

namespace quire {

enum class ReplyMeaning {
    Other,
    Throttle,     // temporary: the server takes more mail after a wait
    SendingLimit, // the sender may send no more for now (a quota): nothing more goes today
    TooLarge,     // the message is larger than the server takes
};

// The meaning of a server's reply ("450 4.7.1 Error: too much mail from ...").
ReplyMeaning replyMeaning(const QString &reply);

// The enhanced status code of a reply ("5.3.4"), or an empty text when it carries none.
QString enhancedStatus(const QString &reply);

} // namespace quire
