/*
 * Spreads a stop to every thread through one flag, while a thread-local pointer marks the thread
 * that may ask the caller's check.
 */
#include "core/stop.h"

namespace protseq {

namespace {

thread_local runStop* callerRun = nullptr;

}  // namespace

callerOfStop::callerOfStop(runStop& stop) : before(callerRun) { callerRun = &stop; }

callerOfStop::~callerOfStop() { callerRun = before; }

bool stopWanted(runStop* stop, bool now) {
    if (!stop) return false;
    if (stop->requested.load(std::memory_order_relaxed)) return true;
    if (callerRun != stop || !stop->check.stopNow) return false;
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - stop->lastAsked < stopAskPeriod) return false;
    // Stamped before the check runs, so an answer of no also starts a new 5 ms wait.
    stop->lastAsked = at;
    if (!stop->check.stopNow(stop->check.context)) return false;
    stop->requested.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace protseq
