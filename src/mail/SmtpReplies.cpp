#include "SmtpReplies.h"

#include <QRegularExpression>

#include <array>

namespace quire {

namespace {

// One kind of reply as a server words it: its code (0: any), its enhanced status (empty: any)
// and words it holds (empty: any; letter case ignored).
struct KnownReply
{
    int code;
    const char *status;
    const char *words;
    ReplyMeaning meaning;
};

// Replies taken from the servers' own texts.
constexpr std::array kKnownReplies{
    // Postfix: the client's message rate and connection count limits (anvil).
    KnownReply{450, "4.7.1", "too much mail", ReplyMeaning::Throttle},
    KnownReply{421, "4.7.0", "too many connections", ReplyMeaning::Throttle},
    // Exchange Online: the sender's submission threads and connections, its quota.
    KnownReply{432, "4.3.2", "sender thread limit exceeded", ReplyMeaning::Throttle},
    KnownReply{421, "4.3.2", "concurrent connections", ReplyMeaning::Throttle},
    KnownReply{554, "5.2.0", "SubmissionQuotaExceeded", ReplyMeaning::SendingLimit},
    KnownReply{0, "5.4.5", "", ReplyMeaning::SendingLimit},
    KnownReply{0, "4.4.5", "", ReplyMeaning::Throttle},
    // Gmail: the sending rate, and the daily limit (5.4.5 above).
    KnownReply{421, "4.7.0", "rate limited", ReplyMeaning::Throttle},
    KnownReply{421, "4.7.28", "", ReplyMeaning::Throttle},
    // Any server: a message over its size limit.
    KnownReply{0, "5.3.4", "", ReplyMeaning::TooLarge},
    KnownReply{552, "", "size", ReplyMeaning::TooLarge},
};

int codeOf(const QString &reply)
{
    if (reply.size() < 3 || !reply[0].isDigit() || !reply[1].isDigit() || !reply[2].isDigit())
        return 0;
    if (reply.size() > 3 && reply[3] != u' ' && reply[3] != u'-')
        return 0;
    return reply.first(3).toInt();
}

} // namespace

QString enhancedStatus(const QString &reply)
{
    static const QRegularExpression status(
        QStringLiteral("^\\d{3}[ -]([245]\\.\\d{1,3}\\.\\d{1,3})(?:\\s|$)"));
    const QRegularExpressionMatch match = status.match(reply);
    return match.hasMatch() ? match.captured(1) : QString();
}

ReplyMeaning replyMeaning(const QString &reply)
{
    const int code = codeOf(reply);
    if (code < 400)
        return ReplyMeaning::Other;
    const QString status = enhancedStatus(reply);
    for (const KnownReply &known : kKnownReplies) {
        if ((known.code == 0 || known.code == code)
            && (*known.status == '\0' || status == QLatin1String(known.status))
            && reply.contains(QLatin1String(known.words), Qt::CaseInsensitive))
            return known.meaning;
    }
    // A full mailbox of the recipient (x.2.2) is about that one recipient, whatever words it
    // uses. Other servers' words for a sender's limit: a quota or a rate limit, temporary or
    // not as the code says.
    if (status.endsWith(QLatin1String(".2.2")))
        return ReplyMeaning::Other;
    if (reply.contains(QLatin1String("quota"), Qt::CaseInsensitive)
        || reply.contains(QLatin1String("rate limit"), Qt::CaseInsensitive))
        return code < 500 ? ReplyMeaning::Throttle : ReplyMeaning::SendingLimit;
    return ReplyMeaning::Other;
}

} // namespace quire
