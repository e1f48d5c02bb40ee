// The MotifBits program as a function, for tests and fuzzers.
#pragma once

#include <cstddef>

// How the file is read: in blocks of `blockSize` bytes (small enough to
// stay in the processor's cache; a line longer than a block comes in
// pieces), on `threads` threads (0: as --threads says, or one per processor
// this process may run on). The output is the same for any of them.
struct motifSettings {
    unsigned threads = 0;
    std::size_t blockSize = std::size_t{128} << 10;
};

// The whole program; writes to outFd. Returns the exit status.
int motifBits(int argc, char** argv, int outFd, const motifSettings& settings = {});
