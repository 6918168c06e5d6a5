#pragma once

// What a burst run keeps while it goes: the report, its page table, the tag readings, the stop
// request and what the run found. The window shares its own with the runs it starts; the
// command line's run has one of its own.

#include "DeliveryOutcome.h"
#include "Document.h"
#include "OrderedTable.h"
#include "RunEvents.h"
#include "RunReport.h"
#include "RunRequest.h"
#include "TagReadingCache.h"

#include <QList>

#include <memory>
#include <optional>

namespace quire {

class MailingRun;
class RecipientPasswords;

struct RunState
{
    PdfDocumentRef sourceDocument;
    PdfDocumentRef workDocument;
    std::unique_ptr<OrderedTable<qint64, qint64>> pageTags; // page index -> tag's word index
    QList<qint64> pageTagKeys;
    QList<qint64> pageTagItems;
    TagReadingCache tagReadings; // the burst's reading of each page's tag, per document script
    RunStop runStop;             // asked for by Stop; read by the run and its waits
    MailingRun *mailingRun = nullptr; // the journal's side of the run in progress, if any
    bool printMode = false;
    qint64 lastRunId = 0;             // the journal's id of the last run (0: none recorded)
    std::optional<RunCounts> lastRunCounts; // what became of the last mailing run's recipients
    // A recipient's failure is noted and the run goes on without a box; the run's end lists
    // them all in one. What stops the mail still has its box.
    bool continueAfterErrors = false;
    QList<RecipientProblem> runProblems; // the run's failures noted so far
    // A run that locks its files: how (set before the run starts), and the passwords the run
    // read (see RunProtection.h).
    ProtectOptions protect;
    std::shared_ptr<const RecipientPasswords> recipientPasswords;
};

} // namespace quire
