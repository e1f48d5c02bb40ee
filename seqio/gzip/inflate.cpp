#include "seqio/gzip/inflate.h"

#include <algorithm>
#include <array>

namespace protseq {

namespace {

constexpr std::uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

template <class Sym>
inline constexpr unsigned copyStep = 16 / sizeof(Sym) < 8 ? 8 : 16 / sizeof(Sym);

// A match of `length` symbols from `distance` back, written at `to`. Far
// enough back it is copied in whole steps, past the length into the
// output's slack: each step reads only what earlier steps wrote.
template <class Sym>
inline void copyMatch(Sym* to, std::size_t distance, unsigned length) {
    const Sym* from = to - distance;
    if (distance >= copyStep<Sym>) {
        // Every match is at least 3 long, and most are shorter than a step.
        std::memcpy(to, from, copyStep<Sym> * sizeof(Sym));
        for (unsigned i = copyStep<Sym>; i < length; i += copyStep<Sym>)
            std::memcpy(to + i, from + i, copyStep<Sym> * sizeof(Sym));
    } else {
        for (unsigned i = 0; i < length; ++i) to[i] = from[i];
    }
}

// The two literals of a literal entry (a single literal's second is a
// zero) in one store.
template <class Sym>
inline void writeLiterals(Sym* to, std::uint32_t e) {
    if constexpr (sizeof(Sym) == 1) {
        const std::uint16_t two = static_cast<std::uint16_t>(e >> 16);
        std::memcpy(to, &two, sizeof two);
    } else {
        const std::uint32_t two = (e >> 16 & 255) | (e >> 24) << 16;
        std::memcpy(to, &two, sizeof two);
    }
}

constexpr bool isLiteralEntry(std::uint32_t e) { return (e & literalFlag) != 0; }

// The symbols of a Huffman block while the input and the output are far
// from their ends: no bounds check per symbol, and the bits in a register,
// refilled a word at a time, so that a symbol's lookup waits on the one
// before it only through a shift. Returns at the block's end, at a code
// that is not a literal or a valid match, or near an end, with nothing of
// that symbol taken: the careful loop goes on from there, as if it had
// decoded all before.
template <class Sym>
inline void inflateFast(const huffmanTable& literals, const distanceTable& distances, const std::uint8_t* in,
                        std::uint64_t inBits, Sym* out, std::size_t& produced, std::size_t limit,
                        std::uint64_t& fromBit) {
    // A refill loads 8 bytes and moves on at most 7; a symbol takes at most
    // 48 bits. 16 bytes before the input's end leave room for both, and 260
    // symbols before the limit for the longest match.
    constexpr std::size_t inputMargin = 16, outputMargin = 260;
    if (inBits < 8 * (inputMargin + 8) || limit < outputMargin) return;
    const std::uint8_t* const end = in + inBits / 8 - inputMargin;
    const std::size_t outEnd = limit - outputMargin;
    const std::uint8_t* next = in + (fromBit >> 3);
    std::size_t written = produced;
    if (next > end || written >= outEnd) return;
    auto load = [](const std::uint8_t* p) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    };
    // bits: the input from the current bit on, `count` of them valid.
    std::uint64_t bits = load(next) >> (fromBit & 7);
    unsigned count = 56 - static_cast<unsigned>(fromBit & 7);
    next += 7;
    auto refill = [&] {
        bits |= load(next) << count;
        next += (63 - count) >> 3;
        count |= 56;
    };
    while (next <= end && written < outEnd) {
        refill();
        std::uint32_t e = lookup(literals, bits);
        if (isLiteralEntry(e)) {
            // One literal or two, without a branch on which: a single
            // literal's second is a zero, written over by what comes next.
            // A protein's residues are runs of literals: up to two more
            // lookups before the refill, whose 56 bits hold three codes of
            // at most 15.
            writeLiterals(out + written, e);
            written += entryExtra(e);
            bits >>= entryShift(e);
            count -= entryLength(e);
            e = lookup(literals, bits);
            if (!isLiteralEntry(e)) {
                refill();  // the bits looked up stay as they are
            } else {
                writeLiterals(out + written, e);
                written += entryExtra(e);
                bits >>= entryShift(e);
                count -= entryLength(e);
                e = lookup(literals, bits);
                if (isLiteralEntry(e)) {
                    writeLiterals(out + written, e);
                    written += entryExtra(e);
                    bits >>= entryShift(e);
                    count -= entryLength(e);
                    continue;
                }
                refill();
            }
            // A match, or anything else, from a refilled word.
        }
        if (entryKindOf(e) == matchCode) {
            const unsigned codeBits = entryLength(e), distanceBits = entryExtra(e);
            const std::size_t distance = distanceBase[matchDistanceCode(e)] +
                                         static_cast<std::size_t>(bits >> codeBits & ((1u << distanceBits) - 1));
            if (distance > written) break;
            const unsigned used = codeBits + distanceBits;
            bits >>= used;
            count -= used;
            copyMatch(out + written, distance, matchLength(e));
            written += matchLength(e);
            continue;
        }
        if (entryKindOf(e) != lengthCode) break;
        unsigned used = entryLength(e);
        const unsigned extra = entryExtra(e);
        const unsigned length = entryValue(e) + static_cast<unsigned>(bits >> used & ((1u << extra) - 1));
        used += extra;
        const std::uint32_t d = lookup(distances, bits >> used);
        if (entryKindOf(d) != distanceCode) break;
        used += entryLength(d);
        const unsigned distanceBits = entryExtra(d);
        const std::size_t distance =
            entryValue(d) + static_cast<std::size_t>(bits >> used & ((1u << distanceBits) - 1));
        used += distanceBits;
        if (distance > written) break;
        bits >>= used;
        count -= used;
        copyMatch(out + written, distance, length);
        written += length;
    }
    fromBit = static_cast<std::uint64_t>(next - in) * 8 - count;
    produced = written;
}

}  // namespace

// The code lengths of a dynamic block's header after its first 3 bits, into
// the cursor's tables.
headerRead readDynamicHeader(inflateCursor& c, const std::uint8_t* in, std::uint64_t inBits, codeRule rule) {
    std::uint64_t bit = c.bit + 3;
    // Bits past the input's end read as zeros: a header that looks broken
    // there may only be cut short.
    auto broken = [&bit, inBits] { return bit + 32 > inBits ? headerRead::needInput : headerRead::invalid; };
    std::uint64_t bits = peekBits(in, bit);
    const unsigned literalCount = 257 + (bits & 31), distanceCount = 1 + (bits >> 5 & 31),
                   lengthCount = 4 + (bits >> 10 & 15);
    if (literalCount > 286 || distanceCount > 30) return broken();
    bit += 14;
    // The code of the code lengths may not be over-subscribed (to a start
    // tried, it must be complete).
    const std::uint64_t packed = peekBits(in, bit);
    const unsigned kraft = codeLengthKraft(packed, lengthCount);
    bit = c.bit + 17 + 3 * lengthCount;
    if (bit > inBits) return headerRead::needInput;
    if (kraft > 128 || (kraft != 128 && rule == codeRule::search)) return broken();
    std::uint8_t lengthLengths[19] = {};
    for (unsigned i = 0; i < lengthCount; ++i)
        lengthLengths[codeLengthOrder[i]] = static_cast<std::uint8_t>(packed >> (3 * i) & 7);
    codeLengthTable lengthTable;
    buildTable(lengthTable, lengthLengths, 19, codeUse::lengths, rule);
    // Room past the last length: runs are written 16 at a time.
    std::uint8_t lengths[286 + 30 + 16];
    const unsigned total = literalCount + distanceCount;
    // The bits from `bit` on in a register, `held` of them, taken again from
    // the input when fewer than a code and its extra bits are left: a
    // symbol's lookup then waits on the one before only through a shift,
    // not a load.
    constexpr unsigned mostPerSymbol = 7 + 7;
    bits = peekBits(in, bit);
    unsigned held = 56;
    for (unsigned i = 0; i < total;) {
        if (held < mostPerSymbol) {
            bits = peekBits(in, bit);
            held = 56;
        }
        const std::uint32_t e = lookup(lengthTable, bits);
        if (entryKindOf(e) == invalidCode) return broken();  // code space an incomplete code leaves unused
        const unsigned symbol = entryValue(e), used = entryLength(e);
        bit += used;
        bits >>= used;
        held -= used;
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
        } else {
            unsigned repeat, extra;
            std::uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return broken();
                value = lengths[i - 1];
                extra = 2;
                repeat = 3 + (bits & 3);
            } else if (symbol == 17) {
                extra = 3;
                repeat = 3 + (bits & 7);
            } else {
                extra = 7;
                repeat = 11 + (bits & 127);
            }
            bit += extra;
            bits >>= extra;
            held -= extra;
            if (i + repeat > total) return broken();
            std::uint8_t run[16];
            std::memset(run, value, sizeof run);
            for (unsigned at = 0; at < repeat; at += 16) std::memcpy(lengths + i + at, run, sizeof run);
            i += repeat;
        }
        if (bit > inBits) return headerRead::needInput;
    }
    if (lengths[256] == 0) return broken();  // no end of block
    if (!buildBlockTables(c.literals, c.distances, lengths, literalCount, lengths + literalCount, distanceCount, rule))
        return broken();
    c.bit = bit;
    return headerRead::ok;
}

template <class Sym>
inflateEnd inflateRun(inflateCursor& c, const std::uint8_t* in, std::uint64_t inBits, Sym* out, std::size_t& produced,
                      std::size_t limit, std::uint64_t stopBit) {
    std::size_t written = produced;
    for (;;) {
        if (!c.inBlock) {
            if (c.finalBlock) {
                produced = written;
                return inflateEnd::finalEnd;
            }
            if (c.bit >= stopBit) {
                produced = written;
                return inflateEnd::boundary;
            }
            if (written >= limit) {
                produced = written;
                return inflateEnd::outFull;
            }
            if (c.bit + 3 > inBits) {
                produced = written;
                return inflateEnd::needInput;
            }
            const std::uint64_t head = peekBits(in, c.bit);
            const unsigned type = head >> 1 & 3;
            if (type == 0) {
                const std::uint64_t aligned = (c.bit + 3 + 7) & ~std::uint64_t{7};
                if (aligned + 32 > inBits) {
                    produced = written;
                    return inflateEnd::needInput;
                }
                const std::uint8_t* p = in + aligned / 8;
                const unsigned size = p[0] | p[1] << 8, check = p[2] | p[3] << 8;
                if ((size ^ check) != 0xffff) {
                    produced = written;
                    return inflateEnd::invalid;
                }
                if (aligned + 32 + 8 * std::uint64_t{size} > inBits) {
                    produced = written;
                    return inflateEnd::needInput;
                }
                std::copy(p + 4, p + 4 + size, out + written);
                written += size;
                c.finalBlock = head & 1;
                c.bit = aligned + 32 + 8 * std::uint64_t{size};
                continue;
            }
            if (type == 3) {
                produced = written;
                return inflateEnd::invalid;
            }
            if (type == 1) {
                c.literals = fixedCode().literals;
                c.distances = fixedCode().distances;
                c.finalBlock = head & 1;
                c.bit += 3;
            } else {
                const std::uint64_t blockBit = c.bit;
                const headerRead read = readDynamicHeader(c, in, inBits, codeRule::decode);
                if (read == headerRead::invalid) {
                    produced = written;
                    return inflateEnd::invalid;
                }
                if (read == headerRead::needInput) {
                    c.bit = blockBit;
                    produced = written;
                    return inflateEnd::needInput;
                }
                c.finalBlock = head & 1;
            }
            c.inBlock = true;
        }
        // Inside a Huffman block.
        const huffmanTable& literals = c.literals;
        const distanceTable& distances = c.distances;
        std::uint64_t bit = c.bit;
        for (;;) {
            inflateFast(literals, distances, in, inBits, out, written, limit, bit);
            if (written >= limit) {
                c.bit = bit;
                produced = written;
                return inflateEnd::outFull;
            }
            std::uint64_t bits = peekBits(in, bit);
            const std::uint32_t e = lookup(literals, bits);
            const unsigned kind = entryKindOf(e);
            if (kind == literalPair) {
                if (bit + entryLength(e) > inBits) break;
                out[written] = static_cast<Sym>(entryValue(e) & 255);
                out[written + 1] = static_cast<Sym>(entryValue(e) >> 8);
                written += 2;
                bit += entryLength(e);
                continue;
            }
            if (kind == literalCode) {
                if (bit + entryLength(e) > inBits) break;
                out[written++] = static_cast<Sym>(entryValue(e));
                bit += entryLength(e);
                continue;
            }
            if (kind == lengthCode) {
                unsigned used = entryLength(e);
                const unsigned extra = entryExtra(e);
                const unsigned length = entryValue(e) + static_cast<unsigned>(bits >> used & ((1u << extra) - 1));
                used += extra;
                const std::uint32_t d = lookup(distances, bits >> used);
                if (entryKindOf(d) != distanceCode) {
                    if (bit + 48 > inBits) break;  // may be bits past the input's end
                    produced = written;
                    return inflateEnd::invalid;
                }
                used += entryLength(d);
                const unsigned distanceBits = entryExtra(d);
                const std::size_t distance =
                    entryValue(d) + static_cast<std::size_t>(bits >> used & ((1u << distanceBits) - 1));
                used += distanceBits;
                if (bit + used > inBits) break;
                if (distance > written) {
                    produced = written;
                    return inflateEnd::invalid;
                }
                bit += used;
                copyMatch(out + written, distance, length);
                written += length;
                continue;
            }
            if (kind == matchCode) {
                const unsigned codeBits = entryLength(e), distanceBits = entryExtra(e);
                const std::size_t distance = distanceBase[matchDistanceCode(e)] +
                                             static_cast<std::size_t>(bits >> codeBits & ((1u << distanceBits) - 1));
                if (bit + codeBits + distanceBits > inBits) break;
                if (distance > written) {
                    produced = written;
                    return inflateEnd::invalid;
                }
                bit += codeBits + distanceBits;
                copyMatch(out + written, distance, matchLength(e));
                written += matchLength(e);
                continue;
            }
            if (kind == endCode) {
                if (bit + entryLength(e) > inBits) break;
                bit += entryLength(e);
                c.inBlock = false;
                break;
            }
            if (bit + 48 > inBits) break;
            c.bit = bit;
            produced = written;
            return inflateEnd::invalid;
        }
        c.bit = bit;
        if (c.inBlock) {  // the input ends inside the symbol at `bit`
            produced = written;
            return inflateEnd::needInput;
        }
    }
}

template inflateEnd inflateRun<std::uint8_t>(inflateCursor&, const std::uint8_t*, std::uint64_t, std::uint8_t*,
                                             std::size_t&, std::size_t, std::uint64_t);
template inflateEnd inflateRun<std::uint16_t>(inflateCursor&, const std::uint8_t*, std::uint64_t, std::uint16_t*,
                                              std::size_t&, std::size_t, std::uint64_t);

}  // namespace protseq
