// The deflate decoder of the chunked inflater: block by block from a bit of
// the input, into bytes (the window known) or 16-bit symbols (a byte, or a
// marker of a position in a window not known yet).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "seqio/gzip/huffman.h"

namespace protseq {

constexpr std::size_t windowSize = std::size_t{1} << 15;
// Bytes readable past every input buffer's end, so that the bit reader
// loads whole words without a bounds check; the decoder looks at most a
// symbol (48 bits) or a code length past the end before it checks.
constexpr std::size_t inputPadding = 64;
// Room past an output limit: a decoder checks the limit before each
// symbol, and a stored block's 64 KiB are copied at once.
constexpr std::size_t outputSlack = 65536 + 258;

// Where a decoder is in its input: a bit, and the tables of the block it
// is in.
struct inflateCursor {
    std::uint64_t bit = 0;  // in the input
    bool inBlock = false;   // inside a Huffman block: the tables hold
    bool finalBlock = false;
    huffmanTable literals;
    distanceTable distances;
};

// 64 bits from bit `bit` on (at least 57 of them the input's).
inline std::uint64_t peekBits(const std::uint8_t* in, std::uint64_t bit) {
    std::uint64_t word;
    std::memcpy(&word, in + (bit >> 3), sizeof word);
    return word >> (bit & 7);
}

enum class headerRead { ok, needInput, invalid };

// The Kraft sum, in units of 2^-7, of 4 code lengths of the code-length
// code (3 bits each, 12 bits), for every 12 bits: most bit positions tried
// as a block start fail on this sum, so it is taken 4 lengths a lookup.
inline constexpr std::array<std::uint16_t, 4096> kraftOfFourLengths = [] {
    std::array<std::uint16_t, 4096> sums{};
    for (unsigned v = 0; v < 4096; ++v)
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned length = v >> (3 * k) & 7;
            sums[v] = static_cast<std::uint16_t>(sums[v] + (length ? 128u >> length : 0));
        }
    return sums;
}();

// The Kraft sum (128 for a complete code) of the first `lengthCount` code
// lengths of the code-length code, packed 3 bits each from bit 0 of `bits`.
inline unsigned codeLengthKraft(std::uint64_t bits, unsigned lengthCount) {
    const std::uint64_t packed = bits & ((std::uint64_t{1} << (3 * lengthCount)) - 1);
    return kraftOfFourLengths[packed & 4095] + kraftOfFourLengths[packed >> 12 & 4095] +
           kraftOfFourLengths[packed >> 24 & 4095] + kraftOfFourLengths[packed >> 36 & 4095] +
           kraftOfFourLengths[packed >> 48 & 4095];
}

// The code lengths of a dynamic block's header after its first 3 bits (the
// block starts at cursor.bit), into the cursor's tables; on ok the cursor
// is at the block's first symbol. The codes are taken by `rule`.
headerRead readDynamicHeader(inflateCursor& cursor, const std::uint8_t* in, std::uint64_t inBits, codeRule rule);

enum class inflateEnd {
    boundary,   // at a block boundary at or past the stop bit
    finalEnd,   // after the last block of the member
    outFull,    // the output reached its limit (inside a block or between blocks)
    needInput,  // more input is needed to go on (the cursor stays where it was)
    invalid,    // the data are no deflate stream
};

// Inflates from the cursor into out[produced...], up to a block boundary at
// or past `stopBit` (only checked between blocks), the final block's end, or
// `limit` symbols. out[0, produced) is the history a distance may reach:
// the known window (bytes), or 32 KiB of markers then what came after.
// `inBits` bits of `in` are the input, `inputPadding` bytes readable past.
// Sym: std::uint8_t or std::uint16_t.
template <class Sym>
inflateEnd inflateRun(inflateCursor& cursor, const std::uint8_t* in, std::uint64_t inBits, Sym* out,
                      std::size_t& produced, std::size_t limit, std::uint64_t stopBit);

}  // namespace protseq
