// The parts of TailCut that tests and fuzzers call directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "seqio/progress.h"
#include "seqio/seqio.h"

// The fragment of a sequence: `fill` copies of "A", then `tail`.
struct fragment {
    std::uint64_t fill;
    std::string_view tail;
};

// The last fragLen bytes of seq, filled on the left with "A" to fragLen.
fragment cTerminalFragment(std::string_view seq, std::uint64_t fragLen);

// The length argument: an optional sign and decimal digits, any other text 0.
// inRange is false for a negative length, a value past the signed 64-bit
// range, or leading digits past the unsigned 64-bit range whatever follows.
struct lengthArg {
    bool inRange;
    std::uint64_t value;
};
lengthArg parseFragLen(std::string_view text);

// How the file is cut: on `threads` threads (0: one per processor this
// process may run on; 1: everything on the calling thread), in blocks of
// `blockSize` bytes (large enough that handing blocks between threads costs
// little, small enough to stay in the processor's cache). The output is the
// same for any of them.
struct cutSettings {
    unsigned threads = 0;
    std::size_t blockSize = std::size_t{256} << 10;
};

// Every record of the file `reader` reads, cut as the program cuts it, to
// `out`. Returns the status of the last read (`failed` also when a long
// header line could not be read again); after a failure the record in
// progress is left out.
readErr cutRecords(seqFileReader& reader, std::uint64_t fragLen, const cutSettings& settings, outWriter& out,
                   progressLine& progress);

// The whole program; writes to outFd. Returns the exit status.
int tailCut(int argc, char** argv, int outFd, const cutSettings& settings = {});
