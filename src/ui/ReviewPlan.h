#pragma once

// What the review of a run's recipients shows: each recipient with the report's pages it will
// get, the file it will be written to and its standing in the delivery journal, and the
// warnings, each with the recipients or pages it concerns. Built without widgets (a run builds
// it on its own thread) from the document's words, read as the run reads them.

#include "Document.h"
#include "Journal.h"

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

    // "new", "already sent on DATE" or "unknown".
    QString journalText() const;
};

struct ReviewWarning
{
    QString text;
    QStringList keys;    // the recipients it concerns
    QList<qint64> pages; // the pages it concerns, counted from 0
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

    int tickedForMail() const; // ticked recipients other than the print set
};

// The plan for `keys` (the run's recipients in order; empty: every key the document's tags
// name) over the document `document`, with the standing of each key in the journal at
// `journalPath` (read only; a missing journal holds nothing).
ReviewPlan buildReviewPlan(PdfDocument &document, const QStringList &keys, const QString &journalPath);

// Pages counted from 0 as the user reads them: "1, 3-5, 9".
QString pageListText(const QList<qint64> &pages);

// True when a and b differ by exactly one character inserted, removed or replaced.
bool oneCharacterApart(const QString &a, const QString &b);

} // namespace quire::ui
