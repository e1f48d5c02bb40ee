// The block finder: in a chunk of a deflate stream whose start is not
// known, the first bit from which the stream decodes (a block start), and
// the symbols from there to the first block boundary at or past the
// chunk's end, with the 32 KiB before the start as markers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "seqio/gzip/inflate.h"
#include "seqio/gzip/markers.h"

namespace protseq {

constexpr std::uint64_t noHintBit = ~std::uint64_t{0};

// The bytes of a chunk: `heldBytes` of them (the chunk's own `rangeBytes`,
// then the next chunk's), `inputPadding` readable past.
struct chunkBytes {
    const std::uint8_t* bytes = nullptr;
    std::size_t heldBytes = 0;
    std::size_t rangeBytes = 0;
    std::uint64_t hintBit = noHintBit;  // a bit to try first (a member's first block)
    // Set to `name` once the chunk's turn has come in order: a finder that
    // has decoded as many symbols from false starts as the chunk has bytes
    // then stops, and the chunk is decoded in order instead of waiting for
    // its search.
    const std::atomic<std::uint64_t>* wantedNow = nullptr;
    std::uint64_t name = 0;
    // Set once nobody wants the chunk any more (the reading is being
    // stopped): the finder gives up within a few KiB of symbols.
    const std::atomic<bool>* stopping = nullptr;
};

// A member that ends inside a chunk's decode, before its stop: its last
// block ends at `bit`, its content at symbol `produced`, and its trailer
// says `crc` and `size`.
struct memberEndIn {
    std::uint64_t bit = 0;
    std::size_t produced = 0;
    std::uint32_t crc = 0, size = 0;
};

// What the finder made of a chunk: symbols[windowSize, produced) decoded
// from a block that starts at any bit of [firstBit, lastBit] (a stored
// block's header may start at any of the zero bits before its length) to
// `stopBit`, in bits of the chunk's bytes.
struct chunkDecode {
    bool decoded = false;
    std::uint64_t firstBit = 0, lastBit = 0, stopBit = 0;
    bool memberEnd = false;  // `stopBit` ends a member's last block
    // A decode tried ran into the end of the bytes held inside a block:
    // with more of the next chunk's bytes it might have gone further.
    bool bytesRanOut = false;
    std::size_t produced = 0;
    // Members that end before `stopBit`, in order. The next member's header
    // follows each, and its content the symbol after (a member starts with
    // no window): the last member decoded starts at the last one's
    // `produced`, or at windowSize.
    std::vector<memberEndIn> members;
    // Symbols decoded from false starts, one for each start tried, and the
    // symbols of the start taken.
    std::uint64_t searchWork = 0;
};

// The symbols false starts may decode in a chunk of `rangeBytes` before the
// finder gives up (the chunk is then decoded in order): a few times what
// decoding the chunk once takes.
std::uint64_t searchBudget(std::size_t rangeBytes);

// Finds the chunk's first block start and decodes from it into `symbols`
// (made `capacity` symbols long). A chunk whose content passes 8 times its
// size is not decoded (its symbols are let go), nor one whose false starts
// take more than searchBudget (or, once the chunk is wanted in order, as
// many symbols as it has bytes): each is decoded in order. Nor one whose
// `stopping` is set.
void findAndDecodeChunk(const chunkBytes& chunk, symbolBuffer& symbols, std::size_t capacity, inflateCursor& cursor,
                        chunkDecode& result);

// Whether a decode from bit `bit` of the chunk is the one the finder made.
bool decodeStartsAt(const chunkDecode& result, std::uint64_t bit);

// Whether the bits at `bit` can start a block by what needs no table: a
// fixed block's type (`fixed`), else a stored block's length against its
// complement or a dynamic block's counts and complete code-length code.
// Nearly every position the finder tries fails here.
bool headerMayStart(const std::uint8_t* in, std::uint64_t inBits, std::uint64_t bit, bool fixed);

// The ways of taking headerMayStart for many positions at once: one
// position after another, or (where the processor has AVX-512 VBMI) the
// code-length codes of 64 at once.
enum class scanPath { plain, avx512 };
scanPath fastestScanPath();

// headerMayStart for the 64 positions from `baseBit`, a whole byte: bit k
// for bit baseBit + k. Reads up to 64 bytes from the byte.
std::uint64_t startsThatMayBe(const std::uint8_t* in, std::uint64_t inBits, std::uint64_t baseBit, bool fixed,
                              scanPath path);

}  // namespace protseq
