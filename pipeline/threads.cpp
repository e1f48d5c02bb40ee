#include "pipeline/threads.h"

#include <algorithm>

#include "protseq/processors.h"

namespace protseq {

namespace {

// Inflaters past this many find no more work: by then one thread taking the
// members off the file, and the table, are the limit.
constexpr unsigned maxInflaters = 16;
// Ordinary gzip in chunks from this many threads in all (one chunk
// decoder planned, and the two the chunk path adds for its waiting
// threads): on 4 processors they beat one thread of ISA-L, at about 2.4
// times its processor time; with fewer there is no decoder left.
constexpr unsigned minChunkedThreads = 4;
// Chunk threads past this many wait on the one that confirms the chunks.
constexpr unsigned maxChunkThreads = 32;
// Below this many chunk decoders and resolvers the confirming thread
// resolves the markers itself; from it on, one thread in five (at least
// one) is counted for resolving, which the decoders do first, between
// chunks (on 6 and 8 cores about a tenth faster than the confirming
// thread resolving alone).
constexpr unsigned minResolvingShare = 3;
constexpr unsigned decodersPerResolver = 5;
// The reading thread waits most of the time: on a file read by offset it
// only plans the chunks, on a pipe it waits for the writer (less than half
// a core at 1 GB/s). Its share goes to one more decoder (on 4 threads, a
// pipe had one decoder and was slower than one thread). Up to this many
// decoders (up to 8 cores), another for the confirming thread's share: it
// and the reader of the content left a core idle (on 4, 0.55 s against
// 0.38 s with it).
constexpr unsigned smallDecoderShare = 3;

// The chunk path's threads out of `threads` for the decoder.
decoderThreads chunkShare(unsigned threads) {
    decoderThreads decoder;
    const unsigned rest = threads - chunkFixedThreads;
    decoder.chunkResolvers = rest >= minResolvingShare ? std::max(rest / decodersPerResolver, 1u) : 0;
    decoder.chunkDecoders = rest - decoder.chunkResolvers;
    decoder.chunkDecodersForWaits = decoder.chunkDecoders <= smallDecoderShare ? 2 : 1;
    return decoder;
}

}  // namespace

unsigned threadBudget(unsigned requested) { return requested != 0 ? requested : usableProcessors(); }

unsigned decoderThreadCount(const decoderThreads& decoder) {
    const unsigned chunked =
        decoder.chunkDecoders > 0 ? chunkFixedThreads + decoder.chunkDecoders + decoder.chunkResolvers : 0;
    return decoder.readAhead + decoder.bgzfInflaters + chunked;
}

unsigned plannedThreads(const threadPlan& plan) {
    return 1 + plan.pullAhead + decoderThreadCount(plan.decoder) + plan.workers;
}

threadPlan planThreads(const threadAsk& ask) {
    threadPlan plan;
    plan.budget = threadBudget(ask.threads);
    if (plan.budget <= 1) return plan;  // everything on the calling thread
    unsigned threads = plan.budget;
    if (ask.pulled) {
        // Batches are made ahead on a thread of their own; the table has the rest.
        plan.pullAhead = 1;
        if (--threads <= 1) return plan;
    }
    if (ask.kind == inputKind::plain) {
        plan.workers = std::min(threads - 1, ask.mostWorkers);
        return plan;
    }
    if (ask.kind == inputKind::chunks && threads >= minChunkedThreads) {
        // Inflating is most of the cost: the table's share of workers,
        // every other thread for the chunks. A lone worker is not worth
        // it: the joining thread does the work faster on the bytes it has
        // just taken (MotifBits --records on 6 to 8 cores 12 to 25 % slower
        // with one than with none).
        const unsigned workers = std::min((threads - 1) * ask.chunkWorkerPercent / 100, ask.mostWorkers);
        plan.workers = workers >= 2 ? workers : 0;
        plan.decoder = chunkShare(std::min(threads - 1 - plan.workers, maxChunkThreads));
        return plan;
    }
    // Decompressing is then the slow part: it gets a thread of its own
    // first, the workers what is left up to their most, and BGZF inflaters
    // the rest.
    plan.decoder.readAhead = 1;
    plan.workers = std::min(threads - 2, ask.mostWorkers);
    if (ask.kind == inputKind::blocks) plan.decoder.bgzfInflaters = std::min(threads - 2 - plan.workers, maxInflaters);
    return plan;
}

threadPlan planTextThreads(unsigned threads, std::size_t jobs) {
    threadPlan plan;
    // More threads than processors go no faster.
    plan.budget = std::min(threadBudget(threads), usableProcessors());
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(plan.budget - 1, jobs));
    // One worker beside an idle caller is no faster than the caller.
    plan.workers = workers >= 2 ? workers : 0;
    return plan;
}

}  // namespace protseq
