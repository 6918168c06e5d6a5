/*
 * Starts a test server script under /usr/bin/python3 and returns the port from the "READY <port>"
 * line it prints. The server is stopped later by closing its input, with a kill if it does not
 * end.
 */
#include "ServerProcess.h"

#include <QByteArray>
#include <QDeadlineTimer>

namespace quire::test {

int startReadyServer(QProcess &process, const QStringList &arguments)
{
    // The server's standard error goes straight to the test's, so only standard output is searched
    // for the READY line.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's python with its modules, not whatever python comes first on PATH.
    process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process.waitForStarted(10000))
        return 0;
    const QDeadlineTimer deadline(20000);
    QByteArray output;
    // Output is collected across reads because the line can arrive in pieces. The port is parsed
    // only once a newline follows "READY ", so all its digits are there. Example: for "READY
    // 4321\n", mid(6, 10 - 0 - 6) gives "4321". Text that is not a number parses to 0.
    while (!deadline.hasExpired()) {
        process.waitForReadyRead(500);
        output += process.readAllStandardOutput();
        const qsizetype ready = output.indexOf("READY ");
        if (ready >= 0 && output.indexOf('\n', ready) > 0)
            return output.mid(ready + 6, output.indexOf('\n', ready) - ready - 6).trimmed().toInt();
        // If the server exits before announcing itself, 0 is returned at once rather than after
        // the full 20 s.
        if (process.state() == QProcess::NotRunning)
            return 0;
    }
    return 0;
}

void stopServer(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    process->closeWriteChannel(); // the server ends when its input closes
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

} // namespace quire::test
