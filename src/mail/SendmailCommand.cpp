/*
 * Finds a sendmail program and hands one message to it. locate searches PATH and then fixed
 * places. send runs the program with the recipients as arguments, writes the message to its
 * standard input and records in a Result how far it got.
 */
#include "SendmailCommand.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace quire {

QStringList SendmailCommand::systemPlaces()
{
    return {QStringLiteral("/usr/sbin/sendmail"), QStringLiteral("/usr/lib/sendmail")};
}

// PATH wins over places, and a place counts only when it is an executable regular file. The result
// is empty when nothing is found.
QString SendmailCommand::locate(const QStringList &places)
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("sendmail"));
    if (!onPath.isEmpty())
        return onPath;
    for (const QString &candidate : places) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return {};
}

SendmailCommand::Result SendmailCommand::send(const QString &program, const QStringList &addresses,
                                              const QByteArray &message,
                                              std::chrono::milliseconds timeout,
                                              const std::function<void()> &beforeStarting)
{
    Result result;
    // The hand-over is recorded before the command exists: when it cannot be, no sendmail is
    // started at all (one killed half-way could still deliver what it had been given, or
    // leave an empty message behind).
    if (beforeStarting)
        beforeStarting();
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded; only standard error is read, as diagnostics.
    process.setStandardOutputFile(QProcess::nullDevice());
    // "-i" keeps a line holding a lone dot from ending the message, and "--" makes sendmail take
    // an address starting with a hyphen as a recipient.
    process.start(program, QStringList{QStringLiteral("-i"), QStringLiteral("--")} + addresses);
    // The same timeout applies separately to starting and to finishing, so a send can take up to
    // twice the timeout.
    if (!process.waitForStarted(static_cast<int>(timeout.count()))) {
        result.error = QStringLiteral("%1 could not be started: %2")
                           .arg(program, process.errorString());
        return result;
    }
    result.started = true;
    // Marked as handed over as soon as the process runs, before any byte is written.
    result.handedOver = true;
    process.write(message);
    process.closeWriteChannel();
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        // After the kill, waits up to 5 seconds more to reap the process.
        process.waitForFinished(5000);
        result.error = QStringLiteral("%1 did not finish within %2 seconds")
                           .arg(program)
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
        return result;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        result.error = QStringLiteral("%1 ended abnormally").arg(program);
        return result;
    }
    result.finished = true;
    result.exitCode = process.exitCode();
    const QByteArray diagnostics = process.readAllStandardError().trimmed();
    // Standard error becomes the error text only on a nonzero exit, cut to its first 500 bytes. A
    // nonzero exit with nothing on standard error leaves error empty, so callers must look at
    // exitCode.
    if (result.exitCode != 0 && !diagnostics.isEmpty())
        result.error = QString::fromLocal8Bit(diagnostics.left(500));
    return result;
}

} // namespace quire
