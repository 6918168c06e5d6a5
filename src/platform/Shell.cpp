#include "Shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace quire {

namespace {

QUrl urlOf(const QString &target)
{
    const bool link = target.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)
                      || target.contains(QStringLiteral("://"));
    return link ? QUrl(target, QUrl::TolerantMode) : QUrl::fromLocalFile(target);
}

} // namespace

bool shellOpen(const QString &target)
{
    const QUrl url = urlOf(target);
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

void shellOpen(const QString &target, QObject *context, std::function<void()> failed)
{
    const QUrl url = urlOf(target);
    const QPointer<QObject> guard(context);
    auto report = [guard, failed = std::move(failed)] {
        if (guard)
            failed();
    };
    if (!url.isValid()) {
        report();
        return;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The desktop's opener tells by its exit status whether it found a program for the target;
    // QDesktopServices only tells whether the opener started.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty() && QCoreApplication::instance()) {
        // Owned by the application, not the caller: closing a window must not stop a start.
        auto *process = new QProcess(QCoreApplication::instance());
        process->setProgram(opener);
        process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
        // No pipes: a browser that outlives this program must not write into a closed one.
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(process, &QProcess::finished, process,
                         [process, report](int exitCode, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit)
                                 return; // stopped with this program: nothing to tell
                             process->deleteLater();
                             if (exitCode != 0)
                                 report();
                         });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, report](QProcess::ProcessError error) {
                             if (error != QProcess::FailedToStart)
                                 return;
                             process->deleteLater();
                             report();
                         });
        process->start();
        return;
    }
#endif
    if (!QDesktopServices::openUrl(url))
        report();
}

} // namespace quire
