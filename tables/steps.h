// A table made a block at a time, for callers that take it in batches.
#pragma once

#include <functional>
#include <memory>

#include "pipeline/blocks.h"
#include "protseq.h"

namespace protseq {

struct tableSteps {
    std::shared_ptr<void> run;     // the table's own state
    std::function<bool()> step;    // joins the next block; false once the table has ended
    std::function<readErr()> end;  // the record in progress, threads stopped; the run's status
};

// The part of a table's settings its run of blocks takes.
inline blockSettings blockSettingsOf(const tableSettings& settings) {
    return {settings.threads, settings.blockSize, settings.progress, settings.progName, settings.stop};
}

static_assert(idRuleBound == headerHeadBytes, "a rule sees what a long header keeps");

}  // namespace protseq
