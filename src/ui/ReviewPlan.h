#pragma once

// What the review of a run's recipients shows: each recipient with the report's pages it will
// get, the file it will be written to and its standing in the delivery journal, and the
// warnings, each with the recipients or pages it concerns. Built without widgets (a run builds
// it on its own thread) from the document's words, read as the run reads them.

#include "Document.h"
#include "Journal.h"
#include "RecipientPasswords.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace quire::ui {

struct ReviewRecipient
{
    QString key;
    QList<qint64> pages;  // counted from 0, in order
    QString fileName;     // the output file it will be written to, without folder
    bool printSet = false; // the print set: written, never mailed
    EarlierDelivery::Kind earlier = EarlierDelivery::Kind::None;
    QDateTime earlierWhen; // sent (or handed over, for unknown)
    bool ticked = true;   // sent (or unknown) by an earlier run: unticked
    bool noPassword = false; // a run that locks its files finds it no password: not written

    // "new", "already sent on DATE" or "unknown".
    QString journalText() const;
};

// The kinds of warning, each shown as one line with its count (see warningGroups). Their
// headings and order (most serious first) are in the table in ReviewPlan.cpp: a new kind is
// a value here and a row there.
enum class WarningKind {
    OtherContent,  // an earlier run of the same file with other content left recipients
    ManyTags,      // a page carries more than one tag
    NotPlain,      // a key is not one plain address
    LooksLikeAnother, // a key is not the same text after Unicode normalisation (NFC)
    Invisible,     // a key holds an invisible (format) character
    NoPassword,    // a run that locks its files has no password for a key
    NoFile,        // a key gets no file
    Unknown,       // an earlier run handed the message over without an answer
    LetterCase,    // two keys differ only in letter case
    NearDuplicate, // two keys differ by one character
    CloseToKnown,  // a new key is close to one mailed before
    NeverSeen,     // a key the journal has never seen
    NoPage,        // a key tagged on no page
    Untagged,      // pages without a tag
    PrintSet,      // pages of the print set
};

struct ReviewWarning
{
    QString text;
    QStringList keys;    // the recipients it concerns
    QList<qint64> pages; // the pages it concerns, counted from 0
    WarningKind kind = WarningKind::OtherContent;
};

// One kind's line: its heading with the count, and its rows (none when too many to list).
struct WarningGroup
{
    WarningKind kind;
    QString heading;
    QList<ReviewWarning> rows;
};

struct ReviewPlan
{
    QString documentPath;
    QString readingPath; // the file the pages are read from (a damaged report's repaired copy)
    qint64 pageCount = 0;
    QList<ReviewRecipient> recipients;
    QList<ReviewWarning> warnings;
    QHash<qint64, qint64> tagWord; // page -> word index of its (first) tag keyword
    QString journalError;          // the journal could not be read (states then unknown)
    int nearDuplicatePairs = 0;    // found; listed only up to kNearDuplicatesListed

    int tickedForMail() const; // ticked recipients other than the print set
};

// The plan for `keys` (the run's recipients in order; empty: every key the document's tags
// name) over the document `document`, with the standing of each key in the journal at
// `journalPath` (read only; a missing journal holds nothing).
ReviewPlan buildReviewPlan(PdfDocument &document, const QStringList &keys, const QString &journalPath);

// Marks the recipients of `plan` that `passwords` gives no password (the print set and keys
// without a file aside) and warns of each: a run that locks its files writes and mails
// nothing for them.
void markMissingPasswords(ReviewPlan &plan, const RecipientPasswords &passwords);

// Pairs of keys one character apart are listed up to this many; beyond it only counted.
inline constexpr int kNearDuplicatesListed = 200;

// The plan's warnings by kind, most serious first, each with its heading ("1,000 keys never
// seen in the journal").
QList<WarningGroup> warningGroups(const ReviewPlan &plan);

// True when a and b differ by one character that is a digit among digits (customer0001 and
// customer0002): a numbered series, not a typing slip.
bool numberedSeries(const QString &a, const QString &b);

// Pages counted from 0 as the user reads them: "1, 3-5, 9".
QString pageListText(const QList<qint64> &pages);

// True when a and b differ by exactly one character inserted, removed or replaced.
bool oneCharacterApart(const QString &a, const QString &b);

} // namespace quire::ui
