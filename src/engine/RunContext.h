#pragma once

// What the steps of a burst run work with: the request, the run's state, the mail path and
// the observer. Made by BurstJob for one run.

#include "Delivery.h"
#include "RunEvents.h"
#include "RunRequest.h"
#include "RunState.h"

namespace quire {

struct RunContext
{
    const RunRequest &request;
    RunState &state;
    Delivery &delivery;
    RunEvents &events;
};

} // namespace quire
