/*
 * Watches one folder and runs each settled report in it, one at a time, then moves it into done/
 * or failed/ and prints one line for it. run() checks the folder, makes the two subfolders and
 * takes the mailing lock before polling. On each poll, m_arriving names the files it leaves alone
 * and hands out the next ready report to take(), which runs it through runWatchedReport. take()
 * releases the lock around the run and takes it back afterwards, so the watcher holds it between
 * runs. Once a report has been moved, or has changed during its run, it is forgotten in
 * m_arriving; a failed or refused run mails a notice with its companion file attached.
 */
#include "FolderWatch.h"

#include "JournalLock.h"
#include "Journal.h"
#include "MailingRun.h"
#include "SmtpSettings.h"
#include "PrintableText.h"
#include "ProfileFile.h"
#include "WatchFolder.h"
#include "WatchNotice.h"
#include "WatchRun.h"
#include "WatchStop.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFileInfo>

#include <thread>

namespace quire {

namespace {

using Clock = std::chrono::steady_clock;

// Exit codes of run(): this one once the loop has begun and a report cannot be moved out or an
// exception leaves take(); the next one when a check before the loop fails.
constexpr int kWatchFailed = 1;
constexpr int kCannotStart = 2;

QString doneFolder(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("done"));
}

// Holds refused reports and reports whose runs did not complete, each beside a companion file of
// the same name ending in .txt or .csv.
QString failedFolder(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("failed"));
}

// The one line of a run: report, recipients, sent, failed, deferred, how it ended, where the
// report went.
QString runLine(const QString &name, const WatchedRun &run, const QString &movedTo)
{
    // The name comes from the folder, so it is passed through printableText like every other
    // outside text here. Example: "a.pdf: 3 recipients, 2 sent, 0 already sent, 1 failed, 0
    // deferred; " followed by the ending text and "; moved to failed/a.pdf".
    QString line = printableText(name) + QStringLiteral(": ");
    // A report that was never started or that is waiting on the lock has no counts, so only its
    // ending and its place are printed.
    if (run.ending != WatchedRun::Ending::NotStarted && run.ending != WatchedRun::Ending::Busy) {
        line += QStringLiteral("%1 recipients, %2 sent, %3 already sent, %4 failed, %5 deferred; ")
                    .arg(run.recipients())
                    .arg(run.count(QStringLiteral("sent")))
                    .arg(run.count(QStringLiteral("already-sent")))
                    .arg(run.failed())
                    .arg(run.count(QStringLiteral("deferred")));
    }
    line += printableText(run.endingText());
    if (!movedTo.isEmpty())
        line += QStringLiteral("; moved to ") + printableText(movedTo);
    else
        line += QStringLiteral("; left in the folder");
    return line;
}

class FolderWatch
{
public:
    // m_arriving is built from the settle and give-up times; the lock path is derived from the
    // default journal path.
    FolderWatch(const WatchSettings &settings, QTextStream &out, QTextStream &err)
        : m_settings(settings)
        , m_out(out)
        , m_err(err)
        , m_arriving(settings.settle, settings.giveUp)
        , m_lockPath(JournalLock::lockPathFor(Journal::defaultPath()))
    {
    }

    int run();

private:
    bool takeLock();
    void say(const QString &line) { m_out << line << Qt::endl; }
    void complain(const QString &line)
    {
        // The line is escaped before it is written, because it can carry file names and server
        // errors.
        m_err << QStringLiteral("quireline-burst: ") << printableText(line) << Qt::endl;
    }
    // Runs the report and moves it; false when the watch cannot go on.
    bool take(const ArrivingReports::Ready &ready);
    bool refuse(const QString &path, const QString &name, const QString &reason);
    // Mails the notify address, when one is set, about the report `name`.
    void notify(const QString &name, const QString &subject, const QString &body,
                const QString &attachmentPath);

    // A copy, because run() rewrites folder as an absolute path.
    WatchSettings m_settings;
    QTextStream &m_out;
    QTextStream &m_err;
    WatchStop m_stop;
    ArrivingReports m_arriving;
    QString m_lockPath;
    // Held from the start of the loop to its end, except while a report's run is going on.
    JournalLock m_lock;
};

// True when acquired and false when another process holds the lock; any other failure throws, so
// run() reports it as a failure to start and take() lets it reach run()'s loop, which ends with
// kWatchFailed.
bool FolderWatch::takeLock()
{
    QString error;
    switch (m_lock.acquire(m_lockPath, &error)) {
    case JournalLock::Result::Acquired:
        return true;
    case JournalLock::Result::HeldElsewhere:
        return false;
    case JournalLock::Result::Failed:
        throw std::runtime_error(error.toStdString());
    }
    return false;
}

int FolderWatch::run()
{
    const QFileInfo folder(m_settings.folder);
    // Checked before isDir so that an empty setting gets a message naming both places it can be
    // given.
    if (m_settings.folder.isEmpty()) {
        complain(QStringLiteral("No folder to watch: give one after --watch, or set Folder in the "
                                "[Watch] section of %1.")
                     .arg(settingsFilePath()));
        return kCannotStart;
    }
    if (!folder.isDir()) {
        complain(QStringLiteral("The folder to watch %1 is not there.").arg(m_settings.folder));
        return kCannotStart;
    }
    // The recipients' files are written to the working folder: watched, they would be taken
    // for reports and mailed again.
    if (folder.canonicalFilePath() == QFileInfo(workingFolder()).canonicalFilePath()) {
        complain(QStringLiteral("The folder to watch cannot be the working folder %1, where the "
                                "recipients' files are written.")
                     .arg(workingFolder()));
        return kCannotStart;
    }
    // Made absolute so that relativeFilePath later gives short paths such as "done/a.pdf",
    // whatever the current directory is.
    m_settings.folder = folder.absoluteFilePath();
    // mkpath also succeeds when the folder already exists, so a restarted watch reuses both
    // subfolders.
    for (const QString &sub : {doneFolder(m_settings.folder), failedFolder(m_settings.folder)}) {
        if (!QDir().mkpath(sub)) {
            complain(QStringLiteral("The folder %1 cannot be made.").arg(sub));
            return kCannotStart;
        }
    }
    // The lock is taken before watching starts, so a watch never begins while another run is
    // mailing.
    try {
        if (!takeLock()) {
            complain(anotherRunMessage());
            return kCannotStart;
        }
    } catch (const std::exception &error) {
        complain(QString::fromStdString(error.what()));
        return kCannotStart;
    }

    // Kept for the rest of run(), so a stop request can end the loop below through m_stop.
    const StopSignals stopSignals(m_stop);
    say(QStringLiteral("Watching %1 (working folder %2).")
            .arg(printableText(m_settings.folder), printableText(workingFolder())));
    while (!m_stop.requested()) {
        // One reading of the clock serves both look and next, so they judge settling against the
        // same moment.
        const Clock::time_point now = Clock::now();
        for (const QString &other : m_arriving.look(m_settings.folder, now))
            complain(QStringLiteral("%1 is not a report (its name does not end in .pdf): left alone.").arg(other));
        const std::optional<ArrivingReports::Ready> ready = m_arriving.next(m_settings.folder, now);
        if (!ready) {
            // The result of wait is not needed: the loop condition checks for a stop request
            // again.
            m_stop.wait(m_settings.poll);
            continue;
        }
        // When take() returns false or throws, the watch ends and the report stays where it is.
        try {
            if (!take(*ready))
                return kWatchFailed;
        } catch (const std::exception &error) {
            complain(QString::fromStdString(error.what()));
            return kWatchFailed;
        }
    }
    say(QStringLiteral("Stopped watching %1.").arg(printableText(m_settings.folder)));
    return 0;
}

// The report moves into failed/ first; if that fails the watch stops, since the report is still in
// the folder. The note is written only after the move, as name.txt beside the moved report; if
// writing it fails, the refusal still stands, but notify then sends nothing because it finds no
// attachment.
bool FolderWatch::refuse(const QString &path, const QString &name, const QString &reason)
{
    QString error;
    const QString moved = moveInto(path, failedFolder(m_settings.folder), QStringLiteral(".txt"), &error);
    if (moved.isEmpty()) {
        complain(error);
        return false;
    }
    const QString note = companionPath(moved, QStringLiteral(".txt"));
    if (!writeNewFile(note, (reason + u'\n').toUtf8(), &error))
        complain(error);
    m_arriving.forget(name);
    WatchedRun run;
    run.reason = reason;
    notify(name, QStringLiteral("Quireline: %1 could not be run").arg(name),
           QStringLiteral("The report %1 in %2 could not be run:\n\n%3\n\n"
                          "It is now in %4; the reason is attached.\n")
               .arg(name, m_settings.folder, reason, failedFolder(m_settings.folder)),
           note);
    say(runLine(name, run, QDir(m_settings.folder).relativeFilePath(moved)));
    return true;
}

bool FolderWatch::take(const ArrivingReports::Ready &ready)
{
    // A refusal decided by m_arriving, for example a file that never looked like a whole PDF
    // within the give-up time, skips the run.
    const QString path = QDir(m_settings.folder).filePath(ready.name);
    if (!ready.refusal.isEmpty())
        return refuse(path, ready.name, ready.refusal);

    // The run takes the mailing lock itself; the watcher holds it again as soon as it is over.
    m_lock.release();
    // m_stop is passed so that a stop request can reach the run itself.
    const WatchedRun run = runWatchedReport(path, m_stop);
    // A stop request ends the wait without the lock; the result below is still handled, and
    // run()'s loop then exits.
    while (!takeLock()) {
        // A run of the window or the command line mails from the folder now: its end is
        // waited for.
        if (!m_stop.wait(m_settings.poll))
            break;
    }

    // The report is not forgotten and not moved, so it stays known to m_arriving.
    if (run.ending == WatchedRun::Ending::Busy) {
        complain(QStringLiteral("%1 waits: %2").arg(ready.name, anotherRunMessage()));
        return true;
    }
    // A run stopped before its end is finished at the next start: the report stays.
    if (run.ending == WatchedRun::Ending::Stopped) {
        say(runLine(ready.name, run, QString()));
        return true;
    }
    // A report written over during its run is a new arrival; what was run is gone with it.
    if (fileStampOf(path) != std::optional<FileStamp>(ready.stamp)) {
        say(runLine(ready.name, run, QString()) + QStringLiteral(" (it changed during its run)"));
        m_arriving.forget(ready.name);
        return true;
    }
    // Never started and given no run number: refused with the run's reason.
    if (run.ending == WatchedRun::Ending::NotStarted && run.result.run == 0)
        return refuse(path, ready.name, run.reason);

    QString error;
    // Only a completed run goes to done/, without a companion file.
    if (run.ending == WatchedRun::Ending::Completed) {
        const QString moved = moveInto(path, doneFolder(m_settings.folder), QString(), &error);
        if (moved.isEmpty()) {
            complain(error);
            return false;
        }
        m_arriving.forget(ready.name);
        say(runLine(ready.name, run, QDir(m_settings.folder).relativeFilePath(moved)));
        return true;
    }

    // Any other ending gets the run's delivery report as CSV from the journal.
    const QByteArray csv = runCsv(run.result.run, &error);
    // Reason chosen in order: the run's reason, then the CSV error, then the ending text; with
    // both empty, for example, the note holds endingText().
    if (run.result.run == 0 || (csv.isEmpty() && !error.isEmpty())) {
        const QString why = run.reason.isEmpty() ? error : run.reason;
        return refuse(path, ready.name, why.isEmpty() ? run.endingText() : why);
    }
    // The report and its name.csv go to failed/; a CSV that cannot be written is only complained
    // about, and notify then skips the notice.
    const QString moved = moveInto(path, failedFolder(m_settings.folder), QStringLiteral(".csv"), &error);
    if (moved.isEmpty()) {
        complain(error);
        return false;
    }
    m_arriving.forget(ready.name);
    const QString csvPath = companionPath(moved, QStringLiteral(".csv"));
    if (!writeNewFile(csvPath, csv, &error))
        complain(error);
    notify(ready.name, QStringLiteral("Quireline: %1 %2").arg(ready.name, run.endingText()),
           QStringLiteral("The report %1 in %2 was run and %3.\n\n"
                          "Recipients: %4\nSent: %5\nAlready sent: %6\nFailed: %7\nDeferred: %8\n\n"
                          "The report is now in %9; its delivery report is attached.\n")
               .arg(ready.name, m_settings.folder, run.endingText(), QString::number(run.recipients()),
                    QString::number(run.count(QStringLiteral("sent"))),
                    QString::number(run.count(QStringLiteral("already-sent"))),
                    QString::number(run.failed()), QString::number(run.count(QStringLiteral("deferred"))),
                    failedFolder(m_settings.folder)),
           csvPath);
    say(runLine(ready.name, run, QDir(m_settings.folder).relativeFilePath(moved)));
    return true;
}

void FolderWatch::notify(const QString &name, const QString &subject, const QString &body,
                         const QString &attachmentPath)
{
    // Without an address, or without the attachment on disk, nothing is mailed; a mailing failure
    // is only complained about and never ends the watch.
    if (m_settings.notifyAddress.isEmpty() || !QFileInfo::exists(attachmentPath))
        return;
    QString error;
    if (!mailRunNotice(m_settings.notifyAddress, subject, body, attachmentPath, &error))
        complain(QStringLiteral("The notice of %1 to %2 was not sent: %3")
                     .arg(name, m_settings.notifyAddress, error));
}

} // namespace

// Only Folder and NotifyAddress are read, trimmed; the timings keep their defaults. A missing
// Folder gives an empty path, which run() refuses.
WatchSettings readWatchSettings()
{
    const ProfileFile file(settingsFilePath());
    WatchSettings settings;
    settings.folder = file.value(QStringLiteral("Watch"), QStringLiteral("Folder"), QString()).trimmed();
    settings.notifyAddress
        = file.value(QStringLiteral("Watch"), QStringLiteral("NotifyAddress"), QString()).trimmed();
    return settings;
}

int watchFolder(const WatchSettings &settings, QTextStream &out, QTextStream &err)
{
    FolderWatch watch(settings, out, err);
    return watch.run();
}

} // namespace quire
