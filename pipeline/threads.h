// The thread plan: how a run's budget of threads is shared between the
// decoder and the table's workers. Every thread of a run comes out of it.
#pragma once

#include "seqio/source.h"

namespace protseq {

struct threadPlan {
    // Threads the decoder starts: 0 decodes on the thread that reads, 1
    // decodes ahead, each one more inflates BGZF blocks (see startSource).
    unsigned decoder = 0;
    // Threads that work on blocks beside the one that reads and joins them.
    unsigned workers = 0;
};

// The plan for a budget of `threads` in all, the calling one included, on
// an input of `kind`, for a table that can keep up to `mostWorkers` busy.
threadPlan planThreads(unsigned threads, inputKind kind, unsigned mostWorkers);

}  // namespace protseq
