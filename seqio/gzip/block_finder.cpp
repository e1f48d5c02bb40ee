#include "seqio/gzip/block_finder.h"

#include <algorithm>
#include <cstring>

#include "seqio/gzip/member.h"

namespace protseq {

namespace {

// The most a buffer of symbols may map and still be kept for the next chunk
// when its chunk is given up: that of a chunk up to about 100 KiB (see
// drop).
constexpr std::size_t keptSymbolBytes = std::size_t{2} << 20;

// Symbols decoded at most between looks at whether the chunk is still
// wanted (one at each block's end too): a stop waits for no more than their
// decode (a fraction of a millisecond), and the look costs a load and a
// call for each 64 Ki symbols.
constexpr std::size_t stopCheckSymbols = std::size_t{64} << 10;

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

// After a member's last block that ends at `bit`: its trailer, then the
// next member's whole header, held and ending within the chunk's own bytes
// (`dataByte`: the next member's deflate data). Anything else (zero bytes,
// the end, a header cut off or broken) is left to the in-order decoding.
bool nextMemberAt(const chunkBytes& chunk, std::uint64_t bit, std::size_t& dataByte, memberEndIn& end) {
    const std::size_t trailer = static_cast<std::size_t>((bit + 7) / 8);
    if (trailer + 8 > chunk.heldBytes) return false;
    end.crc = readLe32(chunk.bytes + trailer);
    end.size = readLe32(chunk.bytes + trailer + 4);
    memberStart start;
    std::size_t used = 0;
    failNote note;
    const std::size_t header = trailer + 8;
    if (scanMemberStart(chunk.bytes + header, chunk.heldBytes - header, start, used, note) != memberScan::reached)
        return false;
    dataByte = header + used;
    return dataByte < chunk.rangeBytes;
}

// The deflate data of the first member whose whole header lies in the
// chunk's own bytes (as `cat` of many small files makes them), or none: a
// member's first block is a start no search need find.
std::uint64_t firstMemberData(const chunkBytes& chunk) {
    const std::uint8_t* in = chunk.bytes;
    for (std::size_t at = 0; at + 3 <= chunk.rangeBytes;) {
        const void* found = std::memchr(in + at, 0x1f, chunk.rangeBytes - at);
        if (!found) break;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - in);
        if (in[at + 1] == 0x8b && in[at + 2] == 8) {
            memberStart start;
            std::size_t used = 0;
            failNote note;
            if (scanMemberStart(in + at, chunk.heldBytes - at, start, used, note) == memberScan::reached) {
                if (at + used >= chunk.rangeBytes) break;
                return (at + used) * std::uint64_t{8};
            }
        }
        ++at;
    }
    return noHintBit;
}

}  // namespace

std::uint64_t searchBudget(std::size_t rangeBytes) { return 4 * std::uint64_t{rangeBytes}; }

bool decodeStartsAt(const chunkDecode& result, std::uint64_t bit) {
    return result.decoded && bit >= result.firstBit && bit <= result.lastBit;
}

void findAndDecodeChunk(const chunkBytes& chunk, symbolBuffer& symbols, std::size_t capacity, inflateCursor& c,
                        chunkDecode& result) {
    result.decoded = false;
    result.memberEnd = false;
    result.members.clear();
    result.searchWork = 0;
    ensureSymbols(symbols, capacity);
    if (!symbols.data) return;
    std::uint16_t* out = symbols.data.get();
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
    auto stopped = [&chunk] { return chunk.stopping && chunk.stopping->load(std::memory_order_relaxed); };
    // A decode from `startBit`, block by block: true when it reaches the
    // chunk's end or the member's end, or (after a whole block) the end of
    // the bytes held.
    auto decodeFrom = [&](std::uint64_t startBit, bool fixed, bool& tooLong) {
        produced = windowSize;
        result.members.clear();
        ++tried;
        if (!plausibleStart(c, in, inBits, startBit, fixed)) return false;
        c.bit = startBit;
        c.inBlock = false;
        c.finalBlock = false;
        std::uint64_t boundaryBit = startBit;
        std::size_t boundaryProduced = produced;
        // The member being decoded: where its history begins in `out` (the
        // first member's with the markers) and its deflate data.
        std::size_t historyBase = 0;
        std::uint64_t memberBit = startBit;
        // A member after the first that cannot be decoded here is left to
        // the in-order decoding: the decode stops at the member end before.
        auto stopAtLastMemberEnd = [&] {
            const memberEndIn last = result.members.back();
            result.members.pop_back();
            result.stopBit = last.bit;
            result.produced = last.produced;
            result.memberEnd = true;
        };
        // Past twice the chunk's size in symbols, the content must not be
        // more than 8 times the bytes it came from: a bomb is given up
        // before it fills the buffer.
        std::size_t softLimit = std::min(limit, windowSize + 2 * chunk.rangeBytes);
        for (;;) {
            // One block at a time (stop at the next boundary), and within a
            // block a step of stopCheckSymbols: after each, a look at
            // whether the chunk is still wanted.
            std::size_t made = produced - historyBase;
            const std::size_t stepLimit = std::min(softLimit, produced + stopCheckSymbols);
            const inflateEnd end =
                inflateRun(c, in, inBits, out + historyBase, made, stepLimit - historyBase, c.bit + 1);
            produced = historyBase + made;
            if (stopped()) return false;
            if (end == inflateEnd::invalid) {
                if (result.members.empty()) return false;
                stopAtLastMemberEnd();
                break;
            }
            if (end == inflateEnd::outFull && produced < softLimit) continue;
            if (end == inflateEnd::outFull) {
                if (softLimit < limit && produced - windowSize <= (c.bit - startBit) / 8 * 8) {
                    softLimit = limit;
                    continue;
                }
                if (!result.members.empty()) {
                    stopAtLastMemberEnd();
                    break;
                }
                tooLong = true;
                return false;
            }
            if (end == inflateEnd::needInput) {
                if (boundaryBit == memberBit) {
                    if (result.members.empty()) return false;
                    stopAtLastMemberEnd();
                    break;
                }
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
                if (result.members.empty() && !memberMayEndAt(in, chunk.heldBytes, c.bit)) return false;
                result.stopBit = boundaryBit;
                result.produced = produced;
                result.memberEnd = true;
                // Short members: the next one is decoded here too, from an
                // empty window, so that a chunk of many is decoded whole.
                std::size_t dataByte = 0;
                memberEndIn ended{c.bit, produced, 0, 0};
                if (!nextMemberAt(chunk, c.bit, dataByte, ended)) break;
                result.members.push_back(ended);
                historyBase = produced;
                memberBit = boundaryBit = dataByte * std::uint64_t{8};
                boundaryProduced = produced;
                c.bit = memberBit;
                c.inBlock = false;
                c.finalBlock = false;
                continue;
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
        if (wasted > budget || stopped()) return true;
        // Wanted in order after false starts of as many symbols as the
        // chunk has bytes (far more than a chunk of an ordinary stream
        // wastes): decoding it in order costs less than searching on.
        return wasted >= chunk.rangeBytes && chunk.wantedNow &&
               chunk.wantedNow->load(std::memory_order_relaxed) == chunk.name;
    };
    // A chunk of too much content is decoded in order, in pieces: the
    // memory its symbols took goes back at once. A small buffer is kept:
    // mapping it again (and its markers) would cost more than its decode.
    auto drop = [&symbols] {
        if (symbols.capacity * sizeof(std::uint16_t) > keptSymbolBytes) symbols = {};
    };
    const std::uint64_t hintBit = chunk.hintBit != noHintBit ? chunk.hintBit : firstMemberData(chunk);
    if (hintBit != noHintBit && hintBit < rangeBits) {
        for (bool fixed : {false, true}) {
            if (decodeFrom(hintBit, fixed, tooLong)) {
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
