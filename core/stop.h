// Stopping a run early: the caller's own check (Ctrl-C, for the Python
// module) and a flag that every thread of the run sees. Only the thread
// that runs the caller's call asks the check; the run's other threads look
// at the flag alone, so a check need not be safe on any thread but the
// caller's.
#pragma once

#include <atomic>
#include <chrono>

#include "protseq/stop.h"

namespace protseq {

// The longest a wait or a read that may last goes on without asking: a
// few milliseconds, which a caller does not notice and a loop of blocks
// does not pay for (the clock is read once a block).
inline constexpr std::chrono::milliseconds stopAskPeriod{5};

struct runStop {
    std::atomic<bool> requested{false};  // set by any thread, never cleared
    stopCheck check;
    std::chrono::steady_clock::time_point lastAsked{};  // on the caller's thread only
};

// While one lives, this thread runs the caller's call on `stop`: its reads
// and waits ask the caller's check. Scopes nest (a table's first block is
// read inside the call that makes a pull).
struct callerOfStop {
    runStop* before;
    explicit callerOfStop(runStop& stop);
    ~callerOfStop();
    callerOfStop(const callerOfStop&) = delete;
    callerOfStop& operator=(const callerOfStop&) = delete;
};

// True once the run is to stop (null: never). On the caller's thread the
// check is asked first: at once with `now` (a signal has just interrupted
// a read or a wait), else when stopAskPeriod has passed since it last was.
bool stopWanted(runStop* stop, bool now = false);

}  // namespace protseq
