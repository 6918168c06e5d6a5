#pragma once

// What the program's command line asks for and the start that follows it.

#include <QString>
#include <QStringList>

#include <optional>

namespace quire::ui {

class basSplash;

struct StartRequest
{
    QString report;   // the report to open once the main window is up; empty for none
    bool end = false; // the command line was answered (help, version, a usage error)
    int exitCode = 0;
};

// Reads `quireline [REPORT.pdf]` (the arguments as QApplication leaves them). Help, version
// and usage errors are printed; the request then says to end with exitCode.
StartRequest readCommandLine(const QStringList &arguments);

// Answers what needs no window system, before any is touched: help and version (when asked
// for, the command line is read under a QCoreApplication) and a missing display. The exit
// code when the program is to end here; nullopt when the windows may start.
std::optional<int> answerWithoutWindows(int argc, char *argv[]);

// The message for a start without a display, or an empty text when there is one (or the
// environment names a Qt platform itself: QT_QPA_PLATFORM or "-platform" among `arguments`).
QString missingDisplayMessage(const QStringList &arguments);

// Makes a missing working folder from the bundled files, then shows the splash; the main
// window opens the request's report as its open command does once it is up.
void startProgram(basSplash &start, const StartRequest &request);

} // namespace quire::ui
