/*
 * Counts processors by the affinity mask, else by hardware_concurrency, whose 0 for unknown
 * becomes 1.
 */
#include "protseq/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace protseq {

unsigned usableProcessors() {
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) return std::max(1, CPU_COUNT(&usable));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace protseq
