// The tables a batch at a time: the table is stepped a block at a time until
// a batch is full, a few batches ahead on a thread of the pipeline's own
// when the budget has one to spare, else on the caller's thread when asked.
#include <atomic>
#include <utility>

#include "core/jobs.h"
#include "pipeline/threads.h"
#include "tables/record_table.h"
#include "tables/tail_cut.h"

namespace protseq {

namespace {

// Results a batch holds (16384 rows of the record table, 8192 fragments): few
// hand-overs between threads, and a caller that stops waits for no more
// than one batch to be made, a few milliseconds.
constexpr std::size_t endsPerBatch = 16384;

// Batches made ahead of the caller: one being made, one ready, one taken.
constexpr std::size_t batchesAhead = 3;

struct batchJob {
    tableBatch batch;
    readErr status = readErr::more;
};

}  // namespace

struct tablePull {
    seqFileReader* input = nullptr;
    tableSteps steps;
    tableBatch* current = nullptr;  // where the table puts its results now
    tableBatch scratch;             // where they go once nobody takes them
    bool ended = false;             // the table has ended (steps.end() called)
    readErr status = readErr::more;
    bool ahead = false;
    orderedJobs<batchJob> jobs;
    // Set when the pull is dropped: the batch being made ahead is left
    // unfinished, not read to its end. (A run stopped by the caller's check
    // ends as a failed read instead, which its batch must carry.)
    std::atomic<bool> dropped{false};
};

namespace {

readErr endTable(tablePull& pull) {
    if (!pull.ended) {
        pull.ended = true;
        pull.status = pull.steps.end();
    }
    return pull.status;
}

bool fillBatch(tablePull& pull, batchJob& job) {
    job.batch.text.clear();
    job.batch.ends.clear();
    job.batch.bits.clear();
    pull.current = &job.batch;
    bool more = true;
    while (job.batch.ends.size() < endsPerBatch && !pull.dropped.load(std::memory_order_relaxed) &&
           (more = pull.steps.step())) {}
    job.status = more ? readErr::more : endTable(pull);
    pull.current = &pull.scratch;
    return more;
}

// The plan's thread that makes batches ahead, and the table's share of the budget.
tableSettings startPull(tablePull& pull, seqFileReader& input, const tableSettings& settings) {
    // A pull may be dropped at any moment: its reads must not wait for ever.
    pull.input = &input;
    watchStops(input, settings.stop);
    const threadPlan plan = planThreads({.threads = settings.threads, .kind = sniffReader(input), .pulled = true});
    pull.ahead = plan.pullAhead > 0;
    pull.current = &pull.scratch;
    tableSettings forTable = settings;
    forTable.threads = plan.budget - plan.pullAhead;
    return forTable;
}

void startAhead(tablePull& pull) {
    if (pull.ahead)
        startOrdered<batchJob>(pull.jobs, batchesAhead, 0, {}, [&pull](batchJob& job) { return fillBatch(pull, job); });
}

}  // namespace

void tablePullStop::operator()(tablePull* pull) const {
    // The table's threads stop at their next block or read, even one that
    // waits on a pipe, and so does the batch being made ahead.
    pull->dropped.store(true, std::memory_order_relaxed);
    pull->input->earlyStop.requested.store(true, std::memory_order_relaxed);
    if (pull->ahead) stopOrdered(pull->jobs);
    pull->current = &pull->scratch;
    endTable(*pull);
    delete pull;
}

tablePullPtr pullRecordTable(seqFileReader& input, const tableSettings& settings) {
    const callerOfStop caller(input.earlyStop);  // the first block is read here
    tablePullPtr pull(new tablePull);
    const tableSettings forTable = startPull(*pull, input, settings);
    pull->steps = recordSteps(input, forTable, &pull->current);
    startAhead(*pull);
    return pull;
}

tablePullPtr pullTailCut(seqFileReader& input, std::uint64_t fragLen, const tableSettings& settings) {
    const callerOfStop caller(input.earlyStop);  // the first block is read here
    tablePullPtr pull(new tablePull);
    const tableSettings forTable = startPull(*pull, input, settings);
    pull->steps = tailCutSteps(input, fragLen, forTable, &pull->current);
    startAhead(*pull);
    return pull;
}

readErr nextBatch(tablePull& pull, tableBatch& batch) {
    const callerOfStop caller(pull.input->earlyStop);
    batch.text.clear();
    batch.ends.clear();
    batch.bits.clear();
    if (!pull.ahead) {
        if (pull.ended) return pull.status;
        batchJob job;
        std::swap(job.batch, batch);
        fillBatch(pull, job);
        std::swap(job.batch, batch);
        return job.status;
    }
    batchJob* job = takeNextAsking(pull.jobs, &pull.input->earlyStop);
    if (!job) return pull.status;  // the last batch was taken before
    std::swap(job->batch, batch);
    const readErr status = job->status;
    release(pull.jobs);
    return status;
}

}  // namespace protseq
