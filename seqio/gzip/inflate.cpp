#include "seqio/gzip/inflate.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace protseq {

namespace {

constexpr std::uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// By code-length symbol, what it stands for (its extra bits are in its
// table entry): in bits 0-7 the count of lengths, less its extra bits'
// value, and masks of the length's value: 16-23 of the symbol itself
// (0-15), 24-31 of the length before (16 repeats it; 17 and 18 repeat
// zeros).
constexpr std::array<std::uint32_t, 19> lengthSymbolRule = [] {
    std::array<std::uint32_t, 19> rules{};
    for (unsigned symbol = 0; symbol < 16; ++symbol) rules[symbol] = 1 | 0xffu << 16;
    rules[16] = 3 | 0xffu << 24;
    rules[17] = 3;
    rules[18] = 11;
    return rules;
}();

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
#if defined(__SSE2__)
        // Widened by the vector unit, which the loop leaves idle: five
        // scalar instructions fewer.
        const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(e >> 16));
        _mm_storeu_si32(to, _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
        const std::uint32_t two = (e >> 16 & 255) | (e >> 24) << 16;
        std::memcpy(to, &two, sizeof two);
#endif
    }
}

// The masks of the low 0 to 15 bits: a load, where computing one takes
// three instructions on the match's path.
constexpr std::uint32_t lowBits[16] = {0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

constexpr bool isLiteralEntry(std::uint32_t e) { return (e & literalFlag) != 0; }

// The bits after a literal entry's code, or the same bits after any other
// entry: a conditional move, two steps on the way to the next lookup where
// a mask from the entry takes four (and a condition in C++ turns back into
// a branch).
inline std::uint64_t dropIfLiteral(std::uint64_t bits, std::uint32_t e) {
#if defined(__x86_64__)
    std::uint64_t shifted = bits >> entryShift(e);
    asm("testl $0x80, %k2\n\tcmovzq %1, %0" : "+r"(shifted) : "r"(bits), "r"(e) : "cc");
    return shifted;
#else
    return bits >> entryShift(e & (0u - (e >> 7 & 1)));
#endif
}

// The symbols of a Huffman block while the input and the output are far
// from their ends: no bounds check per symbol, and the bits in a register,
// refilled a word at a time, so that a symbol's lookup waits on the one
// before it only through a shift. Returns at the block's end, at a code
// that is not a literal or a valid match, or near an end, with nothing of
// that symbol taken: the careful loop goes on from there, as if it had
// decoded all before. Out of line: inside inflateRun its state shares the
// registers with the careful loop's, and some are kept on the stack.
template <class Sym>
__attribute__((noinline)) void inflateFast(const huffmanTable& literals, const distanceTable& distances,
                                           const std::uint8_t* in, std::uint64_t inBits, Sym* out,
                                           std::size_t& produced, std::size_t limit, std::uint64_t& fromBit) {
    // A refill loads 8 bytes and moves on at most 7; a symbol takes at most
    // 48 bits. 16 bytes before the input's end leave room for both, and 260
    // symbols before the limit for the longest match.
    constexpr std::size_t inputMargin = 16, outputMargin = 260;
    if (inBits < 8 * (inputMargin + 8) || limit < outputMargin) return;
    const std::uint8_t* const end = in + inBits / 8 - inputMargin;
    // The output as a pointer: a match's source and its check come from it
    // without an index's scaling.
    Sym* const outEnd = out + (limit - outputMargin);
    const std::uint8_t* next = in + (fromBit >> 3);
    Sym* to = out + produced;
    if (next > end || to >= outEnd) return;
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
    // Refilled before a match's bits are dropped, not after: the refill
    // then waits on the count before the match, known early, and the next
    // lookup on the shifts alone. So at least 32 bits at the top of the
    // loop (56, less a joined match's 24): two codes of at most 15, then a
    // refill before any more.
    refill();
    while (next <= end && to < outEnd) {
        std::uint32_t e = lookup(literals, bits);
        // Whether a match comes next or one literal or two is a coin toss
        // in a protein: the first entry is taken without a branch. Not a
        // literal, it is written over by what comes next (a match is at
        // least 3 long) and nothing of it taken, so that the lookup below
        // finds it again.
        {
            // All ones for a literal entry, zero for any other: a mask,
            // as the compiler turns a condition back into a branch.
            const std::uint32_t taken = 0u - (e >> 7 & 1);
            writeLiterals(to, e);
            to += entryExtra(e) & taken;
            bits = dropIfLiteral(bits, e);
            count -= entryLength(e) & taken;
        }
        e = lookup(literals, bits);
        if (isLiteralEntry(e)) {
            // A run of literals (one or two to an entry, a single one's
            // second a zero, written over by what comes next).
            writeLiterals(to, e);
            to += entryExtra(e);
            bits >>= entryShift(e);
            count -= entryLength(e);
            refill();
            e = lookup(literals, bits);
            if (isLiteralEntry(e)) {
                writeLiterals(to, e);
                to += entryExtra(e);
                bits >>= entryShift(e);
                count -= entryLength(e);
                continue;
            }
        }
        if ((e & 0xf00) == matchCode << 8) {
            refill();  // the bits looked up stay as they are
            // Two shifts, the entry's own first: the next lookup waits on
            // them, and not on a sum of the two counts.
            const unsigned distanceBits = entryExtra(e);
            const std::uint64_t extra = bits >> entryShift(e);
            const std::size_t distance =
                distanceBase[matchDistanceCode(e)] + static_cast<std::size_t>(extra & lowBits[distanceBits]);
            if (distance > static_cast<std::size_t>(to - out)) break;
            bits = extra >> distanceBits;
            count -= entryLength(e) + distanceBits;
            copyMatch(to, distance, matchLength(e));
            to += matchLength(e);
            continue;
        }
        if (entryKindOf(e) != lengthCode) break;
        refill();  // the bits looked up stay as they are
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
        if (distance > static_cast<std::size_t>(to - out)) break;
        bits >>= used;
        count -= used;
        refill();
        copyMatch(to, distance, length);
        to += length;
    }
    fromBit = static_cast<std::uint64_t>(next - in) * 8 - count;
    produced = static_cast<std::size_t>(to - out);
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
    // A repeat's first 16 lengths are stored whole, past the last if need be.
    std::uint8_t lengths[286 + 30 + 16];
    const unsigned total = literalCount + distanceCount;
    unsigned before = 0;  // the length before, that 16 repeats
    // A length once (0-15), or a repeat (16-18) of the one before or of
    // zeros, without a branch on which: the search's false starts make them
    // as good as random. The bits in a register, refilled a byte at a time
    // as in the decode loop: each symbol waits on the one before only
    // through a shift.
    const std::uint8_t* next = in + (bit >> 3) + 7;
    bits = peekBits(in, bit);
    unsigned count = 56 - static_cast<unsigned>(bit & 7);
    for (unsigned i = 0; i < total;) {
        const std::uint32_t e = lengthTable.primary[bits & 127];
        const unsigned symbol = entryValue(e), used = entryLength(e), extra = entryExtra(e);
        const std::uint32_t rule = lengthSymbolRule[symbol];
        const unsigned repeat = (rule & 255) + static_cast<unsigned>(bits >> used & ((1u << extra) - 1));
        const unsigned value = (symbol & rule >> 16) | (before & rule >> 24);
        if ((entryKindOf(e) == invalidCode) | ((symbol == 16) & (i == 0)) | (i + repeat > total)) [[unlikely]] {
            // Code space an incomplete code leaves unused, nothing to repeat
            // or more lengths than counted: broken where each was read.
            if (entryKindOf(e) == invalidCode) return broken();
            bit += used;
            if (symbol != 16 || i != 0) bit += extra;
            return broken();
        }
        const std::uint64_t spread = value * std::uint64_t{0x0101010101010101};
        std::memcpy(lengths + i, &spread, sizeof spread);
        std::memcpy(lengths + i + 8, &spread, sizeof spread);
        if (repeat > 16) std::memset(lengths + i, static_cast<int>(value), repeat);
        before = value;
        i += repeat;
        bit += used + extra;
        if (bit > inBits) return headerRead::needInput;
        bits >>= used + extra;
        count -= used + extra;
        std::uint64_t word;
        std::memcpy(&word, next, sizeof word);
        bits |= word << count;
        next += (63 - count) >> 3;
        count |= 56;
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
