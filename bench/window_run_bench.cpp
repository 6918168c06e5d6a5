// window_run_bench: the main window's processing run without mail, timed.
//
//   window_run_bench REPORT.pdf [REPEAT]
//
// Starts the program's windows offscreen in a temporary HOME (quireline/header.pdf and
// quireline/Templates/Default.txt from the assets, a mail path code in qln.ini that names no mail path, message boxes
// answered through the dialog seam), opens REPORT.pdf and runs File > Process REPEAT times
// (default 3), answering the closing question No. Prints the wall time of each run, from the
// click until the run's thread has ended, and their median. Each run bursts into the same
// working folder; the journal records every run (a run without a mail path mails nobody).

#include "Dialogs.h"
#include "MainWindow.h"
#include "basSplash.h"
#include "quiredeskForm.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: window_run_bench REPORT.pdf [REPEAT]\n");
        return 2;
    }
    const QString report = QFileInfo(args[1]).absoluteFilePath();
    const int repeat = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;

    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", home.path().toLocal8Bit());
    QDir::setCurrent(home.path());
    const QString work = home.path() + QStringLiteral("/quireline");
    QDir().mkpath(work + QStringLiteral("/Templates"));
    QFile::copy(QStringLiteral(QUIRELINE_ASSETS "/header.pdf"), work + QStringLiteral("/header.pdf"));
    QFile::copy(QStringLiteral(QUIRELINE_ASSETS "/Templates/Default.txt"),
                work + QStringLiteral("/Templates/Default.txt"));
    // A mail path code that names no mail path: every recipient is burst, nobody is mailed.
    QFile settings(work + QStringLiteral("/qln.ini"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[MailClient]\r\nMail=none\r\n") < 0)
        return 2;
    settings.close();

    quire::ui::Dialogs::setScripted(true);
    quire::ui::Dialogs::reset();
    quire::ui::basSplash start;
    start.setProgramEnd([] {});
    start.Main();
    start.EndSplash();
    quire::ui::quiredeskForm *window = start.mainWindow();
    if (!window)
        return 2;

    std::vector<double> seconds;
    for (int i = 0; i < repeat; ++i) {
        window->openReport(report);
        auto *process = window->findChild<QAction *>(QStringLiteral("mnuProcess"));
        if (!process || !process->isEnabled()) {
            std::fprintf(stderr, "window_run_bench: the report did not open\n");
            return 2;
        }
        quire::ui::Dialogs::queueAnswer(quire::MsgAnswer::No); // "Would you like to Exit?"
        QElapsedTimer clock;
        clock.start();
        process->trigger();
        while (window->runInProgress())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        seconds.push_back(clock.nsecsElapsed() / 1e9);
        const QList<quire::ui::ShownMessage> shown = quire::ui::Dialogs::takeShownMessages();
        std::printf("run %d: %.3f s (%lld boxes; last: %s)\n", i + 1, seconds.back(),
                    static_cast<long long>(shown.size()),
                    shown.isEmpty() ? "none" : qPrintable(shown.last().text.left(40).replace(QChar(13), u' ')));
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    std::printf("median: %.3f s\n", sorted[sorted.size() / 2]);
    return 0;
}
