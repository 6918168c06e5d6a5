#pragma once

// The command-line front end's work over the headless window: the plan of a run (the run
// scan and the burst's selection rule, nothing written) and the run itself (the processing
// run or the print run of the engine), each told per recipient.

#include "HeadlessWindow.h"

#include <QJsonObject>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace quire {

enum class RunMode { Automatic, Print, Only };

// One recipient of a plan or a run. Pages count from 0. `file` is the output's name without
// folder (empty when no file is or was written); `delivery` one of "sent", "failed",
// "unknown", "deferred", "already-sent", "skipped" or "none" (no file to mail). `attempts`,
// `messageId` and `sentAt` (for sent and already-sent) come from the delivery journal.
struct RecipientResult
{
    QString key;
    QList<qint64> pages;
    QString file;
    QString delivery = QStringLiteral("none");
    QString error;
    int attempts = 0;
    QString messageId;
    QDateTime sentAt;
    QString copy; // the copy in the IMAP folder: "copied", why not, or empty for none
};

struct RunResult
{
    QString document;
    qint64 pages = 0;
    QList<RecipientResult> recipients;
    QList<qint64> untagged; // pages (from 0) that carry no tag: they go to nobody
    QStringList warnings;   // a plan's: keys that read like another one
    qint64 run = 0;         // the run's id in the delivery journal (0: not recorded)
    QString testTo;         // a test run's address (empty: a real run) and its messages sent
    int testsSent = 0;
    // 0 every recipient got its file and (where mail was meant) its mail; 1 some did not;
    // 2 the run could not start. `reason` says why for 2.
    int exitCode = 0;
    QString reason;
    bool reasonShown = false; // the reason has been shown as a message box
};

// The plan of a run in `mode` over the window's open document: the recipients in run order
// with the pages the burst would select and the file names the run would fix for them (a
// refused key has no file and says why in its error). Writes nothing. Engine errors
// (a page whose text cannot be read reliably) give exit code 2 with the reason.
RunResult planRun(HeadlessWindow &window, RunMode mode, const QString &only);

// Runs the processing run (or the print run) over the window's open document, the end-of-run
// question answered Yes, and tells what became of each recipient of the plan.
RunResult runBurst(HeadlessWindow &window, RunMode mode, const QString &only);

// {"document": ..., "pages": N, "untagged": [pages from 1], "recipients": [{"key", "pages"
// (from 1), "file", "delivery", "error"}]}; a missing file or error is null. A plan with
// warnings has them as "warnings": [texts].
QJsonObject toJson(const RunResult &result);
// One line per recipient: key, pages (from 1), file and delivery, separated by tabs; then
// one line telling how many pages carry no tag.
QString toText(const RunResult &result);

} // namespace quire
