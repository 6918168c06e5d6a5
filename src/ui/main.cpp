// Quireline: bursts a tagged PDF report into one PDF per recipient and mails each.

#include "AppInfo.h"
#include "CoreDumps.h"
#include "ProgramStart.h"
#include "basSplash.h"

#include <QApplication>
#include <QIcon>

#include <optional>

int main(int argc, char *argv[])
{
    quire::turnOffCoreDumps();
    QCoreApplication::setApplicationName(quire::ui::productName());
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                                .arg(QUIRELINE_VERSION_MAJOR)
                                                .arg(QUIRELINE_VERSION_MINOR)
                                                .arg(QUIRELINE_VERSION_PATCH));
    // Help, version and a missing display are answered before any window system is touched.
    if (const std::optional<int> end = quire::ui::answerWithoutWindows(argc, argv))
        return *end;

    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("quireline"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/quireline.svg")));
    QApplication::setQuitOnLastWindowClosed(false);

    const quire::ui::StartRequest request = quire::ui::readCommandLine(QApplication::arguments());
    if (request.end)
        return request.exitCode;

    quire::ui::basSplash start;
    quire::ui::startProgram(start, request);
    return QApplication::exec();
}
