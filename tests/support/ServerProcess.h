#pragma once

// The tests' loopback servers (python scripts) start the same way: Debian's python runs the
// script, which prints "READY <port>" once it listens, and ends when its input closes.

#include <QProcess>
#include <QStringList>

#include <memory>

namespace quire::test {

// Starts /usr/bin/python3 with `arguments` (the script first) in `process`, its errors passed
// through, and waits up to 20 s for "READY <port>". Returns the port, or 0 when the server
// did not start or ended first.
int startReadyServer(QProcess &process, const QStringList &arguments);

// Closes the server's input, waits for it to end (killing it after 5 s) and lets it go.
void stopServer(std::unique_ptr<QProcess> &process);

} // namespace quire::test
