#include "ProgramStart.h"

#include "WorkingFolderSetup.h"
#include "basSplash.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

namespace quire::ui {

StartRequest readCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Bursts a tagged PDF report into one PDF per recipient and mails each."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("REPORT.pdf"),
                                 QStringLiteral("A report to open after the start."),
                                 QStringLiteral("[REPORT.pdf]"));
    StartRequest request;
    const auto end = [&request](int code) {
        request.end = true;
        request.exitCode = code;
        return request;
    };
    if (!parser.parse(arguments)) {
        QTextStream(stderr) << QStringLiteral("quireline: ") << parser.errorText() << Qt::endl;
        return end(2);
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        QTextStream(stdout) << parser.helpText();
        return end(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << QStringLiteral("quireline ") << QCoreApplication::applicationVersion()
                            << Qt::endl;
        return end(0);
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        QTextStream(stderr) << QStringLiteral("quireline: give at most one report (see --help).")
                            << Qt::endl;
        return end(2);
    }
    if (!positional.isEmpty())
        request.report = QFileInfo(positional.first()).absoluteFilePath();
    return request;
}

void startProgram(basSplash &start, const StartRequest &request)
{
    prepareWorkingFolder(QStringLiteral("quireline"));
    start.setStartReport(request.report);
    start.Main();
}

} // namespace quire::ui
