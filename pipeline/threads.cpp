#include "pipeline/threads.h"

#include <algorithm>

namespace protseq {

namespace {

// Inflaters past this many find no more work: by then one thread taking the
// members off the file, and the table, are the limit.
constexpr unsigned maxInflaters = 16;
// Ordinary gzip in chunks from this many threads in all: with fewer, one
// thread of ISA-L decodes faster than the chunk decoders.
constexpr unsigned minChunkedThreads = 6;
// Chunk threads past this many wait on the one that confirms the chunks.
constexpr unsigned maxChunkThreads = 32;

}  // namespace

threadPlan planThreads(unsigned threads, inputKind kind, unsigned mostWorkers) {
    threadPlan plan;
    if (threads <= 1) return plan;  // everything on the calling thread
    if (kind == inputKind::plain) {
        plan.workers = std::min(threads - 1, mostWorkers);
        return plan;
    }
    if (kind == inputKind::chunks && threads >= minChunkedThreads) {
        // Inflating is all the cost: a worker for the table for every few
        // threads, every other thread for the chunks.
        plan.workers = std::min((threads - 1) / 6, mostWorkers);
        plan.decoder = std::min(threads - 1 - plan.workers, maxChunkThreads);
        return plan;
    }
    // Decompressing is then the slow part: it gets a thread of its own
    // first, the workers what is left up to their most, and BGZF inflaters
    // the rest.
    plan.decoder = 1;
    plan.workers = std::min(threads - 2, mostWorkers);
    if (kind == inputKind::blocks) plan.decoder += std::min(threads - 2 - plan.workers, maxInflaters);
    return plan;
}

}  // namespace protseq
