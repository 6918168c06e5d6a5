#pragma once

// What a burst run tells and asks while it goes, through one observer: its progress, each
// recipient's burst, the notices the windows show as OK boxes (each with its exact text and
// a severity), and the few questions that wait for an answer. Every call comes from the run's
// own thread. A front end that cannot ask answers with the defaults below.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quire {

// Lines inside a message are joined by a lone carriage return.
inline constexpr QChar CR = QChar(13);

// The status line while the scan or a burst looks for tags.
inline QString searchingCaption() { return QStringLiteral("Search ... "); }

// How a notice is shown: a plain OK box, or one with the exclamation mark.
enum class NoticeSeverity { Information, Warning };

// A message for the user. An empty title means the application's title.
struct RunNotice
{
    QString text;
    NoticeSeverity severity = NoticeSeverity::Information;
    QString title;
};

// What a run is doing when it tells its progress.
enum class RunPhase {
    Scanning,   // reading page `done` of `total`
    Recipients, // bursting (and mailing) recipient `done` of `total`
};

// A recipient's failure noted without a box ("Continue After Errors"): its key, the cause,
// and the lines its box would have shown.
struct RecipientProblem
{
    QString key;
    QString error;
    QString text;
};

// What the user chose in the review of a run's recipients ("Review Before Sending").
// NotAsked: no review was shown and the run goes as it would. Cancel: nothing is written or
// sent. Send: the keys in `skipped` are left out (skipped: no file, no mail); every other key
// is burst and mailed, one that an earlier run sent or left unknown included: the review
// showed those unticked, so a tick is the user's explicit choice to send it again, and the
// run asks no question about them.
struct ReviewChoice
{
    enum class Answer { NotAsked, Send, Cancel };
    Answer answer = Answer::NotAsked;
    QSet<QString> skipped;
    std::optional<bool> continueAfterErrors; // the review's own check box, when it has one
    QString testTo; // "Send a Test to...": the run is a test to this address
};

// What one recipient burst did, told when the burst has read the document: the key, the
// pages placed behind the cover page (counted from 0, in order), the file written (empty when
// no page was selected or no file could be made) and, when pages were selected but no file
// made, why. Told before delivery starts.
struct BurstReport
{
    QString key;
    QList<qint64> pages;
    QString filePath;
    QString error;
};

class RunEvents
{
public:
    virtual ~RunEvents() = default;

    // Progress: `done` counts from 1 up to `total`.
    virtual void progress(RunPhase phase, qint64 done, qint64 total)
    {
        Q_UNUSED(phase);
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // The status line's caption ("Search ... ", "# 2 found in page 7", "Total found: 3");
    // `paintNow`: the windows repaint it at once.
    virtual void status(const QString &caption, bool paintNow)
    {
        Q_UNUSED(caption);
        Q_UNUSED(paintNow);
    }
    // The recipient the run turns to next (the key the windows show in their input box).
    virtual void recipient(const QString &key) { Q_UNUSED(key); }
    // A recipient burst has selected its pages and saved its file (see BurstReport).
    virtual void burstDone(const BurstReport &report) { Q_UNUSED(report); }
    // A recipient's failure noted without a box ("Continue After Errors").
    virtual void problem(const RecipientProblem &problem) { Q_UNUSED(problem); }
    // A message goes to the mail path (true) or is back from it (false).
    virtual void mailing(bool handedOver) { Q_UNUSED(handedOver); }
    // A passing notice of the mail path ("The server asks to slow down; next message in n s");
    // an empty text ends it.
    virtual void mailNotice(const QString &text) { Q_UNUSED(text); }
    // A message the windows show in an OK box; the run goes on once it is told.
    virtual void notice(const RunNotice &notice) { Q_UNUSED(notice); }

    // The review of the run's recipients, asked after the scan when the request wants it,
    // before any file is written or mail sent. By default nothing is asked.
    virtual ReviewChoice reviewRecipients(const QStringList &keys)
    {
        Q_UNUSED(keys);
        return {};
    }
    // The question whether to mail again the recipients an earlier run left unknown (the
    // windows' resend choice "ask"). By default: no.
    virtual bool resendUnknown(const QString &question)
    {
        Q_UNUSED(question);
        return false;
    }
    // A recipient's mail failed: the windows show the failure with "Stop Sending" beside OK.
    // True stops the run after this recipient. By default the failure is told as a notice and
    // the run goes on.
    virtual bool stopAfterFailure(const RunNotice &failure)
    {
        notice(failure);
        return false;
    }
};

} // namespace quire
