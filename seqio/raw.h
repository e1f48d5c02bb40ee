// The raw input under every format: the bytes read from the descriptor and
// not yet used, refilled by one function. Everything that reads the file,
// the decoders and the plain reading alike, comes down to here.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stop.h"

namespace protseq {

// The raw read under every format. Tests put faults here (EINTR, short
// counts, EIO); it is called from whichever thread reads the file.
using rawReadFn = ssize_t (*)(int fd, void* to, std::size_t size);
extern rawReadFn seqRawRead;

// The raw read by offset under readAgain (a plain file read again), on the
// thread that runs the table. Tests put faults here too.
using rawPreadFn = ssize_t (*)(int fd, void* to, std::size_t size, off_t offset);
extern rawPreadFn seqRawPread;

// The raw read by offset of a plain file's blocks (readBlockAt), on
// whichever worker reads the block. Tests put faults here too.
extern rawPreadFn seqRawBlockPread;

// Bytes read from the descriptor and not yet used. `failed` holds the errno
// of a failed read once one has happened: every later fill fails too.
struct rawInput {
    int fd = -1;
    std::vector<char> buf;
    std::size_t start = 0, stop = 0;  // unused bytes are buf[start, stop)
    bool atEnd = false;
    int failed = 0;
    std::atomic<std::uint64_t>* bytesIn = nullptr;
    // Bytes the descriptor may still give: a part of a file ends before the
    // file does (openSeqInputPart).
    std::uint64_t left = UINT64_MAX;
    // When set, a read of a descriptor that may wait (`mayWait`: not a
    // regular file) waits in periods, and one a signal interrupts asks
    // before it is tried again; once the run is to stop, the read fails
    // with EINTR. `nonBlocking`: the descriptor is (its own open file
    // description, opened by the reader), so that a read that finds bytes
    // costs no wait before it.
    runStop* earlyStop = nullptr;
    bool mayWait = false;
    bool nonBlocking = false;
};

// Why a read failed: an errno value and a few words.
struct failNote {
    int err = 0;
    const char* what = nullptr;
};

// A compressed stream that stops before its end, in every format's words.
inline constexpr failNote streamEndsEarly{EBADMSG, "the compressed stream ends early (truncated?)"};

// Raw input: more bytes behind those held (growing the buffer when it is
// full). The count read, 0 at the end of the file, -1 on failure.
ssize_t rawMore(rawInput& raw, failNote& note);

// Whether a failure note says the file itself could not be read (rather
// than a broken compressed stream).
bool isReadFailure(const char* what);

// Plain bytes straight into `to`: those held first, then from the file,
// with no copy through the buffer. As rawMore for its result.
ssize_t rawDirect(rawInput& raw, char* to, std::size_t size, failNote& note);

// Up to `size` bytes of the file at `offset` by seqRawPread: their count,
// fewer at the file's end or when a read fails (`note` then says why).
// Touches no shared state: any thread may call it.
std::size_t rawReadAt(int fd, char* to, std::size_t size, std::uint64_t offset, failNote& note);

}  // namespace protseq
