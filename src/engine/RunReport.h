#pragma once

// The result of a burst run as a value: every recipient with its pages, file and delivery,
// the counts, and how the run ended.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quire {

// What became of the recipients a run was to mail (the print set is none of them).
struct RunCounts
{
    int sent = 0;
    int alreadySent = 0; // by an earlier run of the report, and not sent again
    int failed = 0;
    int unknown = 0; // handed over without an answer, in this run or an earlier one
    int deferred = 0;
    int skipped = 0;
    bool stopped = false; // the user stopped the run (Stop, Escape, "Stop Sending")
    QString testAddress;  // a test run's address (its messages went there alone); empty: a real run

    int notSent() const { return failed + unknown + deferred + skipped; }
    // Recipients meant to be mailed that were not (skipped ones were meant to be left out).
    int problems() const { return failed + unknown + deferred; }
};

// One recipient of a run (or of a plan), in run order. Pages count from 0. `file` is the
// output's name without folder (empty when no file is or was written). `delivery` is one of
// "sent", "failed", "unknown", "deferred", "already-sent", "skipped" or "none" (nothing to
// mail, or the mail path was not called). `attempts`, `messageId` and `sentAt` (for sent and
// already-sent) are the delivery journal's.
struct RecipientReport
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
    bool mailMeant = false; // the run was to mail this recipient's file
};

// How a run ended.
enum class RunEnd {
    Completed,            // everyone got a file and, where mail was meant, the mail
    FinishedWithProblems, // went to its end; some recipient did not
    Stopped,              // the user stopped it (or cancelled the review)
    CouldNotStart,        // a check failed before anything was written or mailed
    Failed,               // an error of the engine ended it
};

// Why a run could not start (RunEnd::CouldNotStart).
enum class StartProblem {
    None,
    NoReport,        // the report cannot be opened (or has no page)
    NoSubject,       // the subject is the placeholder
    NoCoverPage,     // header.pdf is missing
    NoAddress,       // manual mode without a key
    NoTags,          // no page carries a tag
    MailCannotStart, // the journal or the mailing lock could not be had
    NoPasswords,     // a run that locks its files cannot read the recipients file
};

struct RunReport
{
    QString document;
    qint64 pages = 0;
    QList<qint64> untagged; // pages (from 0) that carry no tag: they go to nobody
    QList<RecipientReport> recipients;
    qint64 runId = 0; // the run's id in the delivery journal (0: not recorded)
    std::optional<RunCounts> counts; // of a mailing run, from the journal
    QList<RecipientProblem> problems; // failures noted without a box
    QStringList warnings;             // a plan's: the recipients file's warning
    RunEnd end = RunEnd::CouldNotStart;
    StartProblem startProblem = StartProblem::None;
    // For CouldNotStart and Failed: why, as the notice that told it said (empty: nothing told).
    QString reason;
    // The run went through to its end: the windows ask their closing question.
    bool reachedEnd = false;
    qsizetype bursts = 0; // recipients burst, with or without a file

};

} // namespace quire
