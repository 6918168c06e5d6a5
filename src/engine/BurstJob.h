#pragma once

// One burst run from a request: the checks, the tag scan, the review, the bursts with their
// outputs written ahead, and the mailing run with its journal, told through RunEvents and
// ended with a RunReport. Runs on whatever thread calls run(); only requestStop() may be called
// from another thread meanwhile. Shows nothing itself.

#include "Delivery.h"
#include "RunEvents.h"
#include "RunReport.h"
#include "RunRequest.h"
#include "RunState.h"

#include <memory>

namespace quire {

class BurstJob
{
public:
    // A run with a state of its own.
    BurstJob(RunRequest request, Delivery &delivery);
    // A run in the state the front end keeps (the window's: its page table and stop request),
    // which must outlive the job.
    BurstJob(RunRequest request, Delivery &delivery, RunState &state);
    ~BurstJob();
    BurstJob(const BurstJob &) = delete;
    BurstJob &operator=(const BurstJob &) = delete;

    // The run. Notices are told through `events` as the windows show them, in their order.
    RunReport run(RunEvents &events);
    // The plan of the run: the scan, and each recipient with the pages the burst would select
    // and the file name the run would fix for it (a refused key has no file and says why in
    // its error). Writes nothing and mails nobody.
    RunReport plan(RunEvents &events);

    // Asks the run to stop after the recipient in hand (from any thread).
    void requestStop();

    const RunRequest &request() const { return m_request; }
    RunState &state() { return *m_state; }

private:
    bool openReport(RunEvents &events, RunReport &report);

    RunRequest m_request;
    Delivery &m_delivery;
    std::unique_ptr<RunState> m_ownState;
    RunState *m_state;
};

// Opens the report at `path` as the open command does. False with the message the windows
// show ("Please make sure to select a valid PDF file." and why, or "The PDF file has no
// pages.") when it cannot be used.
bool openReportDocument(const QString &path, PdfDocumentRef &document, QString *message);

} // namespace quire
