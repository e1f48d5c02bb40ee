// The allocator's settings for a run of either program: process-wide, so the
// program's to make, not the library's.
#pragma once

#include <malloc.h>

namespace protseq {

// Each input's buffers (the decoder's state, the read and block buffers) are
// freed when its table ends. By default glibc returns the top of the heap to
// the system then, and the next file faults the same pages in again: over
// thousands of small compressed files that was most of the run's time. The
// freed memory is kept for the next file instead (never more than a run's
// peak), and buffers up to a few MiB come from the heap, not from a mapping
// of their own.
inline void keepFreedMemoryForTheNextFile() {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace protseq
