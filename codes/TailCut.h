// The parts of TailCut that tests and fuzzers call directly.
#pragma once

#include <cstdint>
#include <string_view>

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

// The whole program; writes to outFd. Returns the exit status.
int tailCut(int argc, char** argv, int outFd);
