#include "seqio/gzip/block_finder.h"

#include <algorithm>

#include "seqio/gzip/member.h"

namespace protseq {

namespace {

// Whether the bits at `bit` can start a block of the kinds looked for:
// stored (its length and check agree), dynamic (its header reads as a whole
// code), or fixed. Builds the tables of a dynamic block into `c`.
bool plausibleStart(inflateCursor& c, const std::uint8_t* in, std::uint64_t inBits, std::uint64_t bit, bool fixed) {
    const std::uint64_t head = peekBits(in, bit);
    const unsigned type = head >> 1 & 3;
    c.bit = bit;
    c.inBlock = false;
    c.finalBlock = false;
    if (type == 0) {
        if (fixed) return false;
        const std::uint64_t aligned = (bit + 3 + 7) & ~std::uint64_t{7};
        if (aligned + 32 > inBits) return false;
        if ((head >> 3) & ((std::uint64_t{1} << (aligned - bit - 3)) - 1)) return false;  // padding not zero
        const std::uint8_t* p = in + aligned / 8;
        return ((p[0] | p[1] << 8) ^ (p[2] | p[3] << 8)) == 0xffff;
    }
    if (type == 1) return fixed;
    if (type == 3 || fixed) return false;
    // Most positions fail here, before any table is built.
    if ((head >> 3 & 31) > 29 || (head >> 8 & 31) > 29) return false;
    return readDynamicHeader(c, in, inBits, codeRule::search) == headerRead::ok;
}

// The bits from `firstBit` on that start the same block: for a stored block
// that is not the last, every bit up to 3 before its length whose bits to
// there are all zero (the finder takes the first).
std::uint64_t lastEquivalentBit(const std::uint8_t* in, std::uint64_t firstBit) {
    if ((peekBits(in, firstBit) & 7) != 0) return firstBit;
    const std::uint64_t aligned = (firstBit + 3 + 7) & ~std::uint64_t{7};
    return aligned - 3;
}

// Whether a member whose last block ends at `bit` can end there: its
// trailer, then bytes that start a member, zeros, or nothing.
bool memberMayEndAt(const std::uint8_t* in, std::size_t heldBytes, std::uint64_t bit) {
    const std::size_t next = static_cast<std::size_t>((bit + 7) / 8) + 8;
    if (next > heldBytes) return false;
    memberStart start;
    std::size_t used = 0;
    failNote note;
    return scanMemberStart(in + next, heldBytes - next, start, used, note) != memberScan::broken;
}

}  // namespace

std::uint64_t searchBudget(std::size_t rangeBytes) { return 4 * std::uint64_t{rangeBytes} + 65536; }

bool decodeStartsAt(const chunkDecode& result, std::uint64_t bit) {
    return result.decoded && bit >= result.firstBit && bit <= result.lastBit;
}

void findAndDecodeChunk(const chunkBytes& chunk, symbolBuffer& symbols, std::size_t capacity, inflateCursor& c,
                        chunkDecode& result) {
    result.decoded = false;
    result.memberEnd = false;
    result.searchWork = 0;
    ensureSymbols(symbols, capacity);
    if (!symbols.data) return;
    std::uint16_t* out = symbols.data.get();
    fillWindowMarkers(out, windowSize);
    const std::uint8_t* in = chunk.bytes;
    const std::uint64_t inBits = chunk.heldBytes * std::uint64_t{8};
    const std::uint64_t rangeBits = chunk.rangeBytes * std::uint64_t{8};
    const std::size_t limit = capacity - outputSlack;
    // The symbols decoded from false starts are bounded, so that a chunk
    // where nearly every bit looks like a start (inside a fixed block of one
    // repeated literal every bit decodes as far as the bytes go) costs a few
    // times its own decode. The starts tried are at most two for each bit.
    const std::uint64_t budget = searchBudget(chunk.rangeBytes);
    std::uint64_t wasted = 0, tried = 0;
    std::size_t produced = windowSize;
    // A decode from `startBit`, block by block: true when it reaches the
    // chunk's end or the member's end, or (after a whole block) the end of
    // the bytes held.
    auto decodeFrom = [&](std::uint64_t startBit, bool fixed, bool& tooLong) {
        produced = windowSize;
        ++tried;
        if (!plausibleStart(c, in, inBits, startBit, fixed)) return false;
        c.bit = startBit;
        c.inBlock = false;
        c.finalBlock = false;
        std::uint64_t boundaryBit = startBit;
        std::size_t boundaryProduced = produced;
        // Past twice the chunk's size in symbols, the content must not be
        // more than 8 times the bytes it came from: a bomb is given up
        // before it fills the buffer.
        std::size_t softLimit = std::min(limit, windowSize + 2 * chunk.rangeBytes);
        for (;;) {
            // One block at a time: stop at the next boundary.
            const inflateEnd end = inflateRun(c, in, inBits, out, produced, softLimit, c.bit + 1);
            if (end == inflateEnd::invalid) return false;
            if (end == inflateEnd::outFull) {
                if (softLimit < limit && produced - windowSize <= (c.bit - startBit) / 8 * 8) {
                    softLimit = limit;
                    continue;
                }
                tooLong = true;
                return false;
            }
            if (end == inflateEnd::needInput) {
                if (boundaryBit == startBit) return false;
                result.stopBit = boundaryBit;
                result.produced = boundaryProduced;
                result.memberEnd = false;
                break;
            }
            boundaryBit = c.bit;
            boundaryProduced = produced;
            if (end == inflateEnd::finalEnd) {
                // A false start ends at a block marked last about as often
                // as at any other: the member's trailer must be followed by
                // another member, zero bytes or the end of the bytes held.
                if (!memberMayEndAt(in, chunk.heldBytes, c.bit)) return false;
                result.stopBit = boundaryBit;
                result.produced = produced;
                result.memberEnd = true;
                break;
            }
            if (c.bit >= rangeBits) {
                result.stopBit = boundaryBit;
                result.produced = produced;
                result.memberEnd = false;
                break;
            }
        }
        result.firstBit = startBit;
        result.lastBit = lastEquivalentBit(in, startBit);
        return true;
    };
    bool tooLong = false;
    // After a false start its symbols are work wasted; past the budget, or
    // once the chunk's turn has come in order, it is left to be decoded in
    // order.
    auto overBudget = [&] {
        wasted += produced - windowSize;
        result.searchWork = wasted + tried;
        if (wasted > budget) return true;
        // Wanted in order after false starts of as many symbols as the
        // chunk has bytes (far more than a chunk of an ordinary stream
        // wastes): decoding it in order costs less than searching on.
        return wasted >= chunk.rangeBytes && chunk.wantedNow &&
               chunk.wantedNow->load(std::memory_order_relaxed) == chunk.name;
    };
    // A chunk of too much content is decoded in order, in pieces: the
    // memory its symbols took goes back at once.
    auto drop = [&symbols] { symbols = {}; };
    if (chunk.hintBit != noHintBit && chunk.hintBit < rangeBits) {
        for (bool fixed : {false, true}) {
            if (decodeFrom(chunk.hintBit, fixed, tooLong)) {
                result.decoded = true;
                result.searchWork = wasted + tried + (produced - windowSize);
                return;
            }
            if (tooLong) return drop();
            if (overBudget()) return;
        }
    }
    // Dynamic and stored blocks first; only a chunk without any is searched
    // for fixed ones, which far more bit positions could start.
    for (bool fixed : {false, true}) {
        // 32 positions at a time, by the bits of one word: their block type,
        // and for a dynamic block counts of codes that can be.
        for (std::uint64_t baseBit = 0; baseBit < rangeBits; baseBit += 32) {
            const std::uint64_t w = peekBits(in, baseBit);
            std::uint64_t maybe;
            if (fixed) {
                maybe = w >> 1 & ~(w >> 2);  // type 1
            } else {
                const std::uint64_t manyLiterals = w >> 4 & w >> 5 & w >> 6 & w >> 7;      // 30 or 31 (+257)
                const std::uint64_t manyDistances = w >> 9 & w >> 10 & w >> 11 & w >> 12;  // 30 or 31 (+1)
                const std::uint64_t dynamic = ~(w >> 1) & w >> 2 & ~manyLiterals & ~manyDistances;
                // A stored block's padding to the byte is zeros: its first
                // two bits are looked at here where the padding has them
                // (bases are whole words, so bit 5 of each byte is the
                // position whose header ends at a byte, bit 4 one with a
                // bit of padding).
                const std::uint64_t stored = ~(w >> 1) & ~(w >> 2) & ~(w >> 3 & ~std::uint64_t{0x20202020}) &
                                             ~(w >> 4 & ~std::uint64_t{0x30303030});
                maybe = dynamic | stored;
            }
            maybe &= 0xffffffffu;
            while (maybe) {
                const std::uint64_t bit = baseBit + static_cast<unsigned>(__builtin_ctzll(maybe));
                maybe &= maybe - 1;
                if (bit >= rangeBits) break;
                if (decodeFrom(bit, fixed, tooLong)) {
                    result.decoded = true;
                    result.searchWork = wasted + tried + (produced - windowSize);
                    return;
                }
                if (tooLong) return drop();
                if (overBudget()) return;
            }
        }
    }
}

}  // namespace protseq
