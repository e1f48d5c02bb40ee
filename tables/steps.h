// A table made a block at a time, for callers that take it in batches.
#pragma once

#include <functional>
#include <memory>

#include "protseq.h"

struct tableSteps {
    std::shared_ptr<void> run;     // the table's own state
    std::function<bool()> step;    // joins the next block; false once the table has ended
    std::function<readErr()> end;  // the record in progress, threads stopped; the run's status
};
