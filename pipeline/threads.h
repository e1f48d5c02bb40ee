// The thread plan: every thread a run starts, and how the budget of
// threads is shared between the decoder, the table's workers and a thread
// that makes batches ahead of a caller that pulls them. The layers below
// start what the plan hands them and decide no count of their own.
#pragma once

#include <cstddef>

#include "seqio/source.h"

namespace protseq {

// The threads of a run in all, the calling one included: `requested`, or
// with 0 the processors this process may run on.
unsigned threadBudget(unsigned requested);

// What a run asks of the plan.
struct threadAsk {
    unsigned threads = 0;  // the budget asked for (0: all processors)
    inputKind kind = inputKind::plain;
    unsigned mostWorkers = 0;  // workers the table can keep busy at most
    bool pulled = false;       // the table is made a few batches ahead of a caller that pulls them
    // On ordinary gzip in chunks: the share of the budget, in percent, for
    // the table's workers, by what its work costs beside the decoding's (0:
    // the thread that joins the blocks does the table's work alone).
    unsigned chunkWorkerPercent = 0;
};

struct threadPlan {
    unsigned budget = 1;     // threads in all, the calling one included
    unsigned pullAhead = 0;  // the thread that makes batches ahead (0 or 1)
    decoderThreads decoder;  // the decoder's threads (all 0: it decodes on the thread that reads)
    unsigned workers = 0;    // threads that work on blocks beside the one that reads and joins them
};

threadPlan planThreads(const threadAsk& ask);

// The threads of the budget a decoder of this plan takes (the chunk
// decoders for the waiting threads' share are not counted).
unsigned decoderThreadCount(const decoderThreads& decoder);

// The threads of a plan that count against its budget, the calling one
// included.
unsigned plannedThreads(const threadPlan& plan);

// For texts held in memory, cut into `jobs` jobs: the workers beside the
// calling thread, which only hands the jobs out (0: it works through them
// alone). No more than the processors this process may run on.
threadPlan planTextThreads(unsigned threads, std::size_t jobs);

}  // namespace protseq
