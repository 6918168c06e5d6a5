#pragma once

// The [Delivery] section of the settings file qln.ini: pacing and retries of a mailing run.
// A key that is absent, not a whole number or negative means its default.

#include <QString>

#include <chrono>

namespace quire {

struct DeliverySettings
{
    int messagesPerMinute = 0; // 0: no limit
    int messagesPerDay = 0;    // 0: no limit
    int retries = 2;           // further attempts after the first, for a transient failure
    int retryDelaySeconds = 5;
    // ArchiveBcc: an address every message also goes to as a blind copy (an extra envelope
    // recipient, named in no header); empty: none.
    QString archiveBcc;

    // The wait before retry number `retry` (1 for the first): the delay, and six times as
    // long from the second retry on.
    std::chrono::milliseconds retryDelay(int retry) const;
};

DeliverySettings readDeliverySettings();

} // namespace quire
