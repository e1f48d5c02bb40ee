// Work on a stream of jobs that must come back in order: jobs are filled one
// after another (by the caller, or by a feeding thread of their own), worked
// on by any of a few worker threads, and taken back in the order they were
// filled. Whatever is made from them in that order is the same for any
// number of threads, which is how both programs use more than one core
// without changing a byte of their output.
//
// A job's slot is reused only once the job has been taken and released, so a
// job's memory (a block read from the file, the rows made from it) is
// allocated once and reused for the whole run.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/stop.h"

namespace protseq {

template <class Job>
struct orderedJobs {
    std::vector<Job> slots;
    std::vector<char> worked;  // per slot: its work is done
    std::size_t filled = 0;    // jobs handed in since the start
    std::size_t claimed = 0;   // jobs a worker has started on
    std::size_t taken = 0;     // jobs released by the consumer
    bool fedAll = false;       // the feeder has handed in its last job
    bool closing = false;
    std::function<void(Job&)> work;  // empty: the jobs need no work
    // The feeding thread's step: fills a job, and returns false with the
    // last one (which is still handed in).
    std::function<bool(Job&)> feed;
    // With a feeding thread: jobs a worker claims at once, and free slots
    // the feeder waits for before it fills them, all in turn. More than one
    // where a job is so small that waking a thread for it costs more than
    // its work (the slots should be several times as many).
    std::size_t batch = 1;
    // A later stage whose jobs this run's workers take first, between jobs
    // of their own (see serveLaterStage): whether one waits for a worker
    // (asked with this run's lock held), and the work of one.
    std::function<bool()> laterWaiting;
    std::function<void()> laterWork;
    // Set on that later stage: wakes the earlier stage's workers for a job
    // handed in (called without the lock).
    std::function<void()> wakeWorkers;
    std::mutex lock;
    // One signal per kind of waiter, so that a change wakes only the thread
    // it concerns: a job handed in wakes one worker, a job done wakes the
    // consumer only when it is the one it waits for, a slot given back wakes
    // the feeder. Each is given once the lock is let go: a thread woken
    // while it is held would wake only to wait for the lock.
    std::condition_variable workToDo;
    std::condition_variable oldestDone;
    std::condition_variable slotFree;
    std::vector<std::thread> threads;
};

namespace orderedDetail {

template <class Job>
bool laterWaits(const orderedJobs<Job>& jobs) {
    return jobs.laterWaiting && jobs.laterWaiting();
}

// Once the jobs are stopping, a worker claims no more of them: what is
// still in flight is not wanted. A later stage's job waiting is taken
// first (see serveLaterStage).
template <class Job>
void workLoop(orderedJobs<Job>& jobs) {
    std::unique_lock<std::mutex> held(jobs.lock);
    for (;;) {
        jobs.workToDo.wait(held, [&] { return jobs.closing || jobs.claimed < jobs.filled || laterWaits(jobs); });
        if (jobs.closing) return;
        if (laterWaits(jobs)) {
            held.unlock();
            jobs.laterWork();
            held.lock();
            continue;
        }
        const std::size_t first = jobs.claimed;
        const std::size_t count = std::min(jobs.batch, jobs.filled - first);
        jobs.claimed += count;
        for (std::size_t i = first; i < first + count; ++i) {
            const std::size_t slot = i % jobs.slots.size();
            held.unlock();
            jobs.work(jobs.slots[slot]);
            held.lock();
            jobs.worked[slot] = 1;
            if (slot == jobs.taken % jobs.slots.size()) {
                held.unlock();
                jobs.oldestDone.notify_one();
                held.lock();
            }
            if (jobs.closing) return;
        }
    }
}

template <class Job>
bool feederMayFill(const orderedJobs<Job>& jobs) {
    return jobs.filled - jobs.taken + jobs.batch <= jobs.slots.size();
}

template <class Job>
void feedLoop(orderedJobs<Job>& jobs) {
    for (bool more = true; more;) {
        std::unique_lock<std::mutex> held(jobs.lock);
        jobs.slotFree.wait(held, [&] { return jobs.closing || feederMayFill(jobs); });
        if (jobs.closing) return;
        // The batch's slots are free until it is handed in: filled without the lock.
        const std::size_t first = jobs.filled;
        held.unlock();
        std::size_t count = 0;
        while (more && count < jobs.batch) more = jobs.feed(jobs.slots[(first + count++) % jobs.slots.size()]);
        held.lock();
        for (std::size_t i = first; i < first + count; ++i) jobs.worked[i % jobs.slots.size()] = jobs.work ? 0 : 1;
        jobs.filled += count;
        if (!more) jobs.fedAll = true;
        held.unlock();
        if (jobs.work && !jobs.wakeWorkers) jobs.workToDo.notify_one();
        if (!jobs.work || !more) jobs.oldestDone.notify_one();
        if (jobs.work && jobs.wakeWorkers) jobs.wakeWorkers();
    }
}

// Works on one job not yet claimed, if there is one; false when none is.
template <class Job>
bool workOneWaiting(orderedJobs<Job>& jobs) {
    std::unique_lock<std::mutex> held(jobs.lock);
    if (jobs.closing || jobs.claimed == jobs.filled) return false;
    const std::size_t slot = jobs.claimed++ % jobs.slots.size();
    held.unlock();
    jobs.work(jobs.slots[slot]);
    held.lock();
    jobs.worked[slot] = 1;
    const bool oldest = slot == jobs.taken % jobs.slots.size();
    held.unlock();
    if (oldest) jobs.oldestDone.notify_one();
    return true;
}

}  // namespace orderedDetail

// Starts `workers` worker threads over `slotCount` slots (at least one
// more slot than workers keeps every worker busy while the oldest job waits
// to be taken). With no workers the work runs on the thread that submits.
// With a feed step, a feeding thread of its own fills the jobs.
template <class Job>
void startOrdered(orderedJobs<Job>& jobs, std::size_t slotCount, unsigned workers, std::function<void(Job&)> work,
                  std::function<bool(Job&)> feed = {}) {
    jobs.slots.resize(slotCount < 1 ? 1 : slotCount);
    jobs.worked.assign(jobs.slots.size(), 0);
    jobs.work = std::move(work);
    jobs.feed = std::move(feed);
    if (jobs.work)
        for (unsigned i = 0; i < workers; ++i) jobs.threads.emplace_back(orderedDetail::workLoop<Job>, std::ref(jobs));
    if (jobs.feed) jobs.threads.emplace_back(orderedDetail::feedLoop<Job>, std::ref(jobs));
}

// The workers of `earlier` work on `later`'s jobs too, before their own: a
// stage whose work comes in short bursts then takes no threads of its own
// that would wait between them. `later` is started with no workers and a
// feeding thread; both are set up before either starts, and `earlier` is
// stopped first.
template <class Earlier, class Later>
void serveLaterStage(orderedJobs<Earlier>& earlier, orderedJobs<Later>& later) {
    earlier.laterWaiting = [&later] {
        std::lock_guard<std::mutex> held(later.lock);
        return !later.closing && later.claimed < later.filled;
    };
    earlier.laterWork = [&later] { orderedDetail::workOneWaiting(later); };
    later.wakeWorkers = [&earlier] {
        // Taken and let go first, so that a worker that has just found no
        // work is waiting by the time it is woken.
        { std::lock_guard<std::mutex> held(earlier.lock); }
        earlier.workToDo.notify_one();
    };
}

// Without a feeding thread: the slot to fill next, once one is free (the
// caller takes the oldest job back first when all are in flight).
template <class Job>
Job& nextFree(orderedJobs<Job>& jobs) {
    std::unique_lock<std::mutex> held(jobs.lock);
    jobs.slotFree.wait(held, [&] { return jobs.filled - jobs.taken < jobs.slots.size(); });
    return jobs.slots[jobs.filled % jobs.slots.size()];
}

// Hands in the job nextFree() gave. With no workers its work runs here.
template <class Job>
void submit(orderedJobs<Job>& jobs) {
    std::unique_lock<std::mutex> held(jobs.lock);
    const std::size_t slot = jobs.filled % jobs.slots.size();
    if (jobs.work && jobs.threads.empty()) {
        held.unlock();
        jobs.work(jobs.slots[slot]);
        held.lock();
        jobs.worked[slot] = 1;
        ++jobs.claimed;
    } else {
        jobs.worked[slot] = jobs.work ? 0 : 1;
    }
    ++jobs.filled;
    held.unlock();
    if (jobs.work && !jobs.threads.empty()) jobs.workToDo.notify_one();
    jobs.oldestDone.notify_one();
}

// How many jobs are handed in and not yet released.
template <class Job>
std::size_t inFlight(orderedJobs<Job>& jobs) {
    std::lock_guard<std::mutex> held(jobs.lock);
    return jobs.filled - jobs.taken;
}

namespace orderedDetail {

// With the lock held: the oldest job's work is done, or there is none to
// wait for (see takeNext).
template <class Job>
bool oldestReady(const orderedJobs<Job>& jobs) {
    if (jobs.closing) return true;
    if (jobs.taken < jobs.filled) return jobs.worked[jobs.taken % jobs.slots.size()] != 0;
    return !jobs.feed || jobs.fedAll;
}

template <class Job>
Job* oldestOrNull(orderedJobs<Job>& jobs) {
    if (jobs.closing || jobs.taken == jobs.filled) return nullptr;
    return &jobs.slots[jobs.taken % jobs.slots.size()];
}

}  // namespace orderedDetail

// The oldest job not yet taken, once its work is done; nullptr when every job
// has been taken and no more will come (the feeder has handed in its last
// job, or, without a feeder, none is in flight), and once the jobs are
// stopping (a consumer that is itself a feeding thread of other jobs may
// still ask).
template <class Job>
Job* takeNext(orderedJobs<Job>& jobs) {
    std::unique_lock<std::mutex> held(jobs.lock);
    jobs.oldestDone.wait(held, [&] { return orderedDetail::oldestReady(jobs); });
    return orderedDetail::oldestOrNull(jobs);
}

// takeNext, for a consumer that would wait: while the oldest job is not
// done, it works on `other`'s jobs that wait for a worker.
template <class Job, class Other>
Job* takeNextHelping(orderedJobs<Job>& jobs, orderedJobs<Other>& other) {
    for (;;) {
        {
            std::lock_guard<std::mutex> held(jobs.lock);
            if (orderedDetail::oldestReady(jobs)) return orderedDetail::oldestOrNull(jobs);
        }
        if (!orderedDetail::workOneWaiting(other)) return takeNext(jobs);
    }
}

// takeNext, for a consumer that may be the caller's thread of a run that
// can be stopped: it wakes every stopAskPeriod to ask (stopWanted), and
// waits on, since a stop ends the run's threads, which hand in their last
// job soon after.
template <class Job>
Job* takeNextAsking(orderedJobs<Job>& jobs, runStop* stop) {
    if (!stop) return takeNext(jobs);
    std::unique_lock<std::mutex> held(jobs.lock);
    while (!jobs.oldestDone.wait_for(held, stopAskPeriod, [&] { return orderedDetail::oldestReady(jobs); })) {
        held.unlock();
        stopWanted(stop);
        held.lock();
    }
    return orderedDetail::oldestOrNull(jobs);
}

// Gives the slot of the job takeNext() gave back for a new job.
template <class Job>
void release(orderedJobs<Job>& jobs) {
    std::unique_lock<std::mutex> held(jobs.lock);
    ++jobs.taken;
    // The consumer itself looks at the next job before it waits; a feeder
    // of batches is woken once a batch fits.
    const bool wakeFeeder = !jobs.feed || orderedDetail::feederMayFill(jobs);
    held.unlock();
    if (wakeFeeder) jobs.slotFree.notify_one();
}

// Stops the threads (a feeder waiting for a free slot too) and waits for them.
template <class Job>
void stopOrdered(orderedJobs<Job>& jobs) {
    {
        std::lock_guard<std::mutex> held(jobs.lock);
        jobs.closing = true;
    }
    jobs.workToDo.notify_all();
    jobs.slotFree.notify_all();
    jobs.oldestDone.notify_all();
    for (std::thread& thread : jobs.threads) thread.join();
    jobs.threads.clear();
}

}  // namespace protseq
