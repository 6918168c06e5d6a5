#pragma once

// What the program's command line asks for and the start that follows it.

#include <QString>
#include <QStringList>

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

// Makes a missing working folder from the bundled files, then shows the splash; the main
// window opens the request's report as its open command does once it is up.
void startProgram(basSplash &start, const StartRequest &request);

} // namespace quire::ui
