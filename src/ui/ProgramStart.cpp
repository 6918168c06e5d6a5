/*
 * Decides from the command line whether the program starts its windows, then starts it.
 * answerWithoutWindows runs first, before any window system is touched. It scans the raw arguments
 * for help or version and only then reads them with readCommandLine under a short-lived
 * QCoreApplication; it also refuses a Unix start with no display. When it returns nothing,
 * readCommandLine yields the report to open, and startProgram prepares the working folder and
 * hands that report to the splash.
 */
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
    // Marks the request as answered and returns a copy, so each early exit is one line: 0 after
    // help or version, 2 after a usage error.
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

std::optional<int> answerWithoutWindows(int argc, char *argv[])
{
    QStringList arguments;
    bool asksHelpOrVersion = false;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        arguments.append(argument);
        static const QStringList answered = {QStringLiteral("-h"), QStringLiteral("-?"),
                                             QStringLiteral("--help"), QStringLiteral("--help-all"),
                                             QStringLiteral("-v"), QStringLiteral("--version")};
        // argv[0] is the program's own path, so it is never taken for an option.
        if (i > 0 && answered.contains(argument))
            asksHelpOrVersion = true;
    }
    if (asksHelpOrVersion) {
        // Gives the parser the application's arguments and version; it is destroyed at the end of
        // this block, before any window system is touched.
        const QCoreApplication commandLine(argc, argv);
        const StartRequest request = readCommandLine(QCoreApplication::arguments());
        // A help or version word that the parser reads as something else, such as a positional
        // argument after "--", does not end the start here.
        if (request.end)
            return request.exitCode;
    }
    if (const QString message = missingDisplayMessage(arguments); !message.isEmpty()) {
        QTextStream(stderr) << QStringLiteral("quireline: ") << message << Qt::endl;
        return 1;
    }
    return std::nullopt;
}

QString missingDisplayMessage(const QStringList &arguments)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || arguments.contains(QStringLiteral("-platform"))
        || arguments.contains(QStringLiteral("--platform"));
    // A platform named explicitly, or either display variable set, lets the start go on; the
    // answer is then an empty text.
    if (platformChosen || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    return QStringLiteral("No display found (DISPLAY or WAYLAND_DISPLAY is not set). To burst "
                          "without windows use quireline-burst; see quireline-burst --help.");
#else
    Q_UNUSED(arguments);
    return {};
#endif
}

void startProgram(basSplash &start, const StartRequest &request)
{
    // Done before the splash, so the folder exists before anything the splash starts.
    prepareWorkingFolder(QStringLiteral("quireline"));
    // Set before Main so the main window can pick the report up once it is up; an empty path opens
    // nothing.
    start.setStartReport(request.report);
    start.Main();
}

} // namespace quire::ui
