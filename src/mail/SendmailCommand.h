#pragma once

// The system's sendmail interface: the program that hands a complete message to the
// machine's mail system. Found on PATH, else at one of the system's usual places
// (/usr/sbin/sendmail, /usr/lib/sendmail).
// It is run without a shell as "sendmail -i -- ADDRESS" with the message on its standard
// input: -i so that a line holding a lone "." does not end the message, and no -t, so the
// one address on the command line is the only recipient whatever the headers say.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace quire {

class SendmailCommand
{
public:
    // The places looked at when PATH holds no sendmail: /usr/sbin/sendmail, /usr/lib/sendmail.
    static QStringList systemPlaces();
    // The sendmail program to use: the one on PATH, else the first of `places` that is a
    // runnable file; empty when none is found.
    static QString locate(const QStringList &places = systemPlaces());

    struct Result
    {
        bool started = false;  // the program ran
        bool handedOver = false; // the message was written to its standard input
        bool finished = false; // it ended by itself within the time allowed
        int exitCode = -1;     // its exit status when it finished normally
        QString error;         // what went wrong, for a failure that has no exit status
    };

    // Runs program with the message on its standard input and waits for it, at most timeout
    // long (then it is killed). The address is passed as one argument after "--", so it can
    // never be read as an option. beforeStarting is called just before the program is
    // started; when it throws, no program is started, so nothing is sent, and the exception
    // is passed on.
    static Result send(const QString &program, const QString &address, const QByteArray &message,
                       std::chrono::milliseconds timeout = std::chrono::minutes(5),
                       const std::function<void()> &beforeStarting = {})
    {
        return send(program, QStringList{address}, message, timeout, beforeStarting);
    }
    // The same with every address of `addresses` as a recipient (the message's recipient and
    // the archive's blind copy), each its own argument after "--".
    static Result send(const QString &program, const QStringList &addresses,
                       const QByteArray &message,
                       std::chrono::milliseconds timeout = std::chrono::minutes(5),
                       const std::function<void()> &beforeStarting = {});
};

} // namespace quire
