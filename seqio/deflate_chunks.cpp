// Ordinary gzip on several threads: three kinds of thread, each stage a
// run of orderedJobs.
// - Reading: one thread cuts the compressed bytes into chunks, each with the
//   next chunk's bytes after it, so that the block that crosses the chunk's
//   end can be decoded whole.
// - Decoding (any number of workers): a chunk's worker finds a block start
//   by trying bit positions and decodes with the window before it unknown,
//   as 16-bit symbols: a byte, or a marker of a window position. It stops at
//   the first block boundary at or past its chunk's end, the bit where the
//   next chunk's worker should have started.
// - Confirming (one thread, in file order): the chunk is taken when its
//   start is exactly the bit where the content decoded so far ends, and the
//   window for the next chunk is made from its last 32 KiB; else the chunk
//   is decoded again here, in order, with the window known. Member
//   trailers and headers are read here too.
// Resolving the markers of a confirmed chunk and its CRC-32 are work for
// the confirming stage's workers; the reader takes the content in order
// and checks each member's CRC-32 and length.
#include "seqio/deflate_chunks.h"

#include <sys/stat.h>

#include <isa-l/crc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/environment.h"
#include "core/jobs.h"
#include "seqio/decoders.h"

namespace protseq {

namespace {

constexpr std::size_t windowSize = std::size_t{1} << 15;
// Bytes readable past every input buffer's end, so that the bit reader
// loads whole words without a bounds check; the decoder looks at most a
// symbol (48 bits) or a code length past the end before it checks.
constexpr std::size_t inputPadding = 64;
// Room past an output limit: a decoder checks the limit before each
// symbol, and a stored block's 64 KiB are copied at once.
constexpr std::size_t outputSlack = 65536 + 258;

// Compressed bytes per chunk (see gzipChunkSize).
constexpr std::size_t defaultChunk = std::size_t{256} << 10;

// Content handed to the reader per in-order piece.
constexpr std::size_t pieceBytes = std::size_t{1} << 20;

// ---- Deflate ---------------------------------------------------------------

constexpr std::uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                            33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A table entry: bits 0-3 the code's length, 4-7 its kind, 8-11 extra
// bits to read after it (for literals of the literal code, how many: 1 or
// 2), 16-31 its value (a literal, two, a length or distance base, or where
// a second-level table starts).
enum entryKind : std::uint32_t {
    invalidCode = 0,
    literalCode,
    lengthCode,
    endCode,
    distanceCode,
    subTable,
    literalPair
};
constexpr std::uint32_t entry(unsigned length, entryKind kind, unsigned extra, unsigned value) {
    return length | kind << 4 | extra << 8 | value << 16;
}
constexpr unsigned entryLength(std::uint32_t e) { return e & 15; }
constexpr unsigned entryKindOf(std::uint32_t e) { return e >> 4 & 15; }
constexpr unsigned entryExtra(std::uint32_t e) { return e >> 8 & 15; }
constexpr unsigned entryValue(std::uint32_t e) { return e >> 16; }

// 11 bits: two literals of the model corpus fit together more often than
// in 10, and the tables are still cheap to build for every block tried
// (12 measured slower).
constexpr unsigned primaryBits = 11;

// A canonical Huffman code as a table of its first 11 bits, and tables of
// the bits after them for longer codes.
struct huffmanTable {
    std::array<std::uint32_t, 1 << primaryBits> primary;
    std::vector<std::uint32_t> second;
    unsigned secondBits = 0;
};

enum class codeUse { lengths, literals, distances };

std::uint32_t entryFor(codeUse use, unsigned symbol, unsigned length) {
    switch (use) {
    case codeUse::lengths:
        return entry(length, literalCode, 0, symbol);
    case codeUse::literals:
        if (symbol < 256) return entry(length, literalCode, 1, symbol);
        if (symbol == 256) return entry(length, endCode, 0, 0);
        if (symbol <= 285) return entry(length, lengthCode, lengthExtra[symbol - 257], lengthBase[symbol - 257]);
        return entry(length, invalidCode, 0, 0);
    case codeUse::distances:
        if (symbol < 30) return entry(length, distanceCode, distanceExtra[symbol], distanceBase[symbol]);
        return entry(length, invalidCode, 0, 0);
    }
    return 0;
}

// Builds the table of the code of these lengths. False for an over-full
// code, and for an incomplete one except a single code of one bit (and, for
// distances, no code at all): what zlib accepts.
bool buildTable(huffmanTable& table, const std::uint8_t* lengths, unsigned count, codeUse use) {
    unsigned perLength[16] = {};
    for (unsigned i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    int left = 1;
    unsigned maxLength = 0;
    for (unsigned length = 1; length < 16; ++length) {
        left = left * 2 - static_cast<int>(perLength[length]);
        if (left < 0) return false;
        if (perLength[length]) maxLength = length;
    }
    if (left > 0) {
        const bool empty = maxLength == 0;
        if (use == codeUse::lengths || !(maxLength == 1 || (empty && use == codeUse::distances))) return false;
    }
    table.primary.fill(entry(0, invalidCode, 0, 0));
    table.second.clear();
    table.secondBits = maxLength > primaryBits ? maxLength - primaryBits : 0;
    unsigned next[16];
    unsigned code = 0;
    for (unsigned length = 1; length < 16; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0) continue;
        const unsigned c = next[length]++;
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < length; ++bit) reversed |= (c >> bit & 1) << (length - 1 - bit);
        const std::uint32_t e = entryFor(use, symbol, length);
        if (length <= primaryBits) {
            for (unsigned at = reversed; at < (1u << primaryBits); at += 1u << length) table.primary[at] = e;
            continue;
        }
        const unsigned prefix = reversed & ((1u << primaryBits) - 1);
        if (entryKindOf(table.primary[prefix]) != subTable) {
            table.primary[prefix] = entry(0, subTable, 0, static_cast<unsigned>(table.second.size()));
            table.second.resize(table.second.size() + (std::size_t{1} << table.secondBits),
                                entry(0, invalidCode, 0, 0));
        }
        const unsigned base = entryValue(table.primary[prefix]);
        for (unsigned at = reversed >> primaryBits; at < (1u << table.secondBits); at += 1u << (length - primaryBits))
            table.second[base + at] = e;
    }
    if (use == codeUse::literals) {
        // Two literals whose codes fit in the first 11 bits together are
        // taken in one lookup: most of a protein's symbols are literals.
        std::array<std::uint32_t, 1 << primaryBits> single = table.primary;
        for (unsigned at = 0; at < (1u << primaryBits); ++at) {
            const std::uint32_t first = single[at];
            if (entryKindOf(first) != literalCode) continue;
            const unsigned used = entryLength(first);
            const std::uint32_t second = single[at >> used];
            if (entryKindOf(second) != literalCode || used + entryLength(second) > primaryBits) continue;
            table.primary[at] =
                entry(used + entryLength(second), literalPair, 2, entryValue(first) | entryValue(second) << 8);
        }
    }
    return true;
}

inline std::uint32_t lookup(const huffmanTable& table, std::uint64_t bits) {
    const std::uint32_t e = table.primary[bits & ((1u << primaryBits) - 1)];
    if (entryKindOf(e) != subTable) return e;
    return table.second[entryValue(e) + ((bits >> primaryBits) & ((1u << table.secondBits) - 1))];
}

// Where a decoder is in its input: a bit position, and the tables of the
// block it is in.
struct inflateCursor {
    std::uint64_t pos = 0;  // bit in the input
    bool inBlock = false;   // inside a Huffman block: the tables hold
    bool finalBlock = false;
    huffmanTable literals, distances;
};

// 64 bits from bit `pos` on (at least 57 of them the input's).
inline std::uint64_t peekBits(const std::uint8_t* in, std::uint64_t pos) {
    std::uint64_t word;
    std::memcpy(&word, in + (pos >> 3), sizeof word);
    return word >> (pos & 7);
}

struct fixedTables {
    huffmanTable literals, distances;
    fixedTables() {
        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        buildTable(literals, lengths, 288, codeUse::literals);
        std::fill(lengths, lengths + 32, 5);
        buildTable(distances, lengths, 32, codeUse::distances);
    }
};
const fixedTables& fixedCode() {
    static const fixedTables tables;
    return tables;
}

enum class headerRead { ok, needInput, invalid };

// The code lengths of a dynamic block's header after its first 3 bits, into
// the cursor's tables.
headerRead readDynamicHeader(inflateCursor& c, const std::uint8_t* in, std::uint64_t inBits) {
    std::uint64_t pos = c.pos + 3;
    // Bits past the input's end read as zeros: a header that looks broken
    // there may only be cut short.
    auto broken = [&pos, inBits] { return pos + 32 > inBits ? headerRead::needInput : headerRead::invalid; };
    std::uint64_t bits = peekBits(in, pos);
    const unsigned literalCount = 257 + (bits & 31), distanceCount = 1 + (bits >> 5 & 31),
                   lengthCount = 4 + (bits >> 10 & 15);
    if (literalCount > 286 || distanceCount > 30) return broken();
    pos += 14;
    // The code of the code lengths must be complete: its Kraft sum, in
    // units of 2^-7, is 128. Most bit positions tried as a start fail here,
    // so the sum is taken 4 lengths (12 bits) a lookup.
    static const std::array<std::uint16_t, 4096> kraftOf4 = [] {
        std::array<std::uint16_t, 4096> sums{};
        for (unsigned v = 0; v < 4096; ++v)
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned length = v >> (3 * k) & 7;
                sums[v] = static_cast<std::uint16_t>(sums[v] + (length ? 128u >> length : 0));
            }
        return sums;
    }();
    const std::uint64_t packed = peekBits(in, pos) & ((std::uint64_t{1} << (3 * lengthCount)) - 1);
    const unsigned kraft = kraftOf4[packed & 4095] + kraftOf4[packed >> 12 & 4095] + kraftOf4[packed >> 24 & 4095] +
                           kraftOf4[packed >> 36 & 4095] + kraftOf4[packed >> 48 & 4095];
    pos = c.pos + 17 + 3 * lengthCount;
    if (pos > inBits) return headerRead::needInput;
    if (kraft != 128) return broken();
    std::uint8_t lengthLengths[19] = {};
    for (unsigned i = 0; i < lengthCount; ++i)
        lengthLengths[codeLengthOrder[i]] = static_cast<std::uint8_t>(packed >> (3 * i) & 7);
    // Its table: 7 bits, the symbol and the code's length.
    std::uint8_t lengthTable[128];
    {
        unsigned perLength[8] = {}, next[8];
        for (unsigned length : lengthLengths) ++perLength[length];
        unsigned code = 0;
        perLength[0] = 0;
        for (unsigned length = 1; length < 8; ++length) {
            code = (code + perLength[length - 1]) << 1;
            next[length] = code;
        }
        for (unsigned symbol = 0; symbol < 19; ++symbol) {
            const unsigned length = lengthLengths[symbol];
            if (length == 0) continue;
            const unsigned c0 = next[length]++;
            unsigned reversed = 0;
            for (unsigned bit = 0; bit < length; ++bit) reversed |= (c0 >> bit & 1) << (length - 1 - bit);
            for (unsigned at = reversed; at < 128; at += 1u << length)
                lengthTable[at] = static_cast<std::uint8_t>(symbol | length << 5);
        }
    }
    std::uint8_t lengths[286 + 30];
    const unsigned total = literalCount + distanceCount;
    for (unsigned i = 0; i < total;) {
        bits = peekBits(in, pos);
        const unsigned e = lengthTable[bits & 127];
        const unsigned symbol = e & 31, used = e >> 5;
        pos += used;
        bits >>= used;
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
        } else {
            unsigned repeat;
            std::uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return broken();
                value = lengths[i - 1];
                repeat = 3 + (bits & 3);
                pos += 2;
            } else if (symbol == 17) {
                repeat = 3 + (bits & 7);
                pos += 3;
            } else {
                repeat = 11 + (bits & 127);
                pos += 7;
            }
            if (i + repeat > total) return broken();
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (pos > inBits) return headerRead::needInput;
    }
    if (lengths[256] == 0) return broken();  // no end of block
    if (!buildTable(c.distances, lengths + literalCount, distanceCount, codeUse::distances)) return broken();
    if (!buildTable(c.literals, lengths, literalCount, codeUse::literals)) return broken();
    c.pos = pos;
    return headerRead::ok;
}

enum class inflateEnd {
    boundary,   // at a block boundary at or past the stop bit
    finalEnd,   // after the last block of the member
    outFull,    // the output reached its limit (inside a block or between blocks)
    needInput,  // more input is needed to go on (the cursor stays where it was)
    invalid,    // the data are no deflate stream
};

template <class Sym>
inline constexpr unsigned copyStep = 16 / sizeof(Sym) < 8 ? 8 : 16 / sizeof(Sym);

// The symbols of a Huffman block while the input and the output are far
// from their ends: no bounds check per symbol, and the bits in a register,
// refilled a word at a time, so that a symbol's lookup waits on the one
// before it only through a shift. Returns at the block's end, at a code
// that is not a literal or a valid match, or near an end, with nothing of
// that symbol taken: the careful loop goes on from there, as if it had
// decoded all before.
template <class Sym>
inline void inflateFast(const huffmanTable& literals, const huffmanTable& distances, const std::uint8_t* in,
                        std::uint64_t inBits, Sym* out, std::size_t& produced, std::size_t limit, std::uint64_t& from) {
    // A refill loads 8 bytes and moves on at most 7; a symbol takes at most
    // 48 bits. 16 bytes before the input's end leave room for both, and 260
    // symbols before the limit for the longest match.
    constexpr std::size_t inputMargin = 16, outputMargin = 260;
    if (inBits < 8 * (inputMargin + 8) || limit < outputMargin) return;
    const std::uint8_t* const end = in + inBits / 8 - inputMargin;
    const std::size_t outEnd = limit - outputMargin;
    const std::uint8_t* next = in + (from >> 3);
    std::size_t at = produced;
    if (next > end || at >= outEnd) return;
    auto load = [](const std::uint8_t* p) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    };
    // bits: the input from the current bit on, `count` of them valid.
    std::uint64_t bits = load(next) >> (from & 7);
    unsigned count = 56 - static_cast<unsigned>(from & 7);
    next += 7;
    while (next <= end && at < outEnd) {
        bits |= load(next) << count;
        next += (63 - count) >> 3;
        count |= 56;
        const std::uint32_t e = lookup(literals, bits);
        const unsigned kind = entryKindOf(e);
        if ((1u << kind) & (1u << literalCode | 1u << literalPair)) {
            // One literal or two, without a branch on which: a single
            // literal's second is a zero, written over by what comes next.
            out[at] = static_cast<Sym>(entryValue(e) & 255);
            out[at + 1] = static_cast<Sym>(entryValue(e) >> 8);
            at += entryExtra(e);
            bits >>= entryLength(e);
            count -= entryLength(e);
            continue;
        }
        if (kind != lengthCode) break;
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
        if (distance > at) break;
        bits >>= used;
        count -= used;
        Sym* to = out + at;
        const Sym* source = to - distance;
        if (distance >= copyStep<Sym>) {
            for (unsigned i = 0; i < length; i += copyStep<Sym>)
                std::memcpy(to + i, source + i, copyStep<Sym> * sizeof(Sym));
        } else {
            for (unsigned i = 0; i < length; ++i) to[i] = source[i];
        }
        at += length;
    }
    from = static_cast<std::uint64_t>(next - in) * 8 - count;
    produced = at;
}

// Inflates from the cursor into out[produced...], up to a block boundary at
// or past `stopAt` (only checked between blocks), the final block's end, or
// `limit` symbols. out[0, produced) is the history a distance may reach:
// the known window (bytes), or 32 KiB of markers then what came after.
// `lastBoundary`/`lastProduced` follow the last block boundary passed.
template <class Sym>
inflateEnd inflateRun(inflateCursor& c, const std::uint8_t* in, std::uint64_t inBits, Sym* out, std::size_t& produced,
                      std::size_t limit, std::uint64_t stopAt) {
    std::size_t at = produced;
    for (;;) {
        if (!c.inBlock) {
            if (c.finalBlock) {
                produced = at;
                return inflateEnd::finalEnd;
            }
            if (c.pos >= stopAt) {
                produced = at;
                return inflateEnd::boundary;
            }
            if (at >= limit) {
                produced = at;
                return inflateEnd::outFull;
            }
            if (c.pos + 3 > inBits) {
                produced = at;
                return inflateEnd::needInput;
            }
            const std::uint64_t head = peekBits(in, c.pos);
            const unsigned type = head >> 1 & 3;
            if (type == 0) {
                const std::uint64_t aligned = (c.pos + 3 + 7) & ~std::uint64_t{7};
                if (aligned + 32 > inBits) {
                    produced = at;
                    return inflateEnd::needInput;
                }
                const std::uint8_t* p = in + aligned / 8;
                const unsigned size = p[0] | p[1] << 8, check = p[2] | p[3] << 8;
                if ((size ^ check) != 0xffff) {
                    produced = at;
                    return inflateEnd::invalid;
                }
                if (aligned + 32 + 8 * std::uint64_t{size} > inBits) {
                    produced = at;
                    return inflateEnd::needInput;
                }
                std::copy(p + 4, p + 4 + size, out + at);
                at += size;
                c.finalBlock = head & 1;
                c.pos = aligned + 32 + 8 * std::uint64_t{size};
                continue;
            }
            if (type == 3) {
                produced = at;
                return inflateEnd::invalid;
            }
            if (type == 1) {
                c.literals = fixedCode().literals;
                c.distances = fixedCode().distances;
                c.finalBlock = head & 1;
                c.pos += 3;
            } else {
                const std::uint64_t start = c.pos;
                const headerRead read = readDynamicHeader(c, in, inBits);
                if (read == headerRead::invalid) {
                    produced = at;
                    return inflateEnd::invalid;
                }
                if (read == headerRead::needInput) {
                    c.pos = start;
                    produced = at;
                    return inflateEnd::needInput;
                }
                c.finalBlock = head & 1;
            }
            c.inBlock = true;
        }
        // Inside a Huffman block.
        const huffmanTable& literals = c.literals;
        const huffmanTable& distances = c.distances;
        std::uint64_t pos = c.pos;
        for (;;) {
            inflateFast(literals, distances, in, inBits, out, at, limit, pos);
            if (at >= limit) {
                c.pos = pos;
                produced = at;
                return inflateEnd::outFull;
            }
            std::uint64_t bits = peekBits(in, pos);
            const std::uint32_t e = lookup(literals, bits);
            const unsigned kind = entryKindOf(e);
            if (kind == literalPair) {
                if (pos + entryLength(e) > inBits) break;
                out[at] = static_cast<Sym>(entryValue(e) & 255);
                out[at + 1] = static_cast<Sym>(entryValue(e) >> 8);
                at += 2;
                pos += entryLength(e);
                continue;
            }
            if (kind == literalCode) {
                if (pos + entryLength(e) > inBits) break;
                out[at++] = static_cast<Sym>(entryValue(e));
                pos += entryLength(e);
                continue;
            }
            if (kind == lengthCode) {
                unsigned used = entryLength(e);
                const unsigned extra = entryExtra(e);
                const unsigned length = entryValue(e) + static_cast<unsigned>(bits >> used & ((1u << extra) - 1));
                used += extra;
                const std::uint32_t d = lookup(distances, bits >> used);
                if (entryKindOf(d) != distanceCode) {
                    if (pos + 48 > inBits) break;  // may be bits past the input's end
                    produced = at;
                    return inflateEnd::invalid;
                }
                used += entryLength(d);
                const unsigned distanceBits = entryExtra(d);
                const std::size_t distance =
                    entryValue(d) + static_cast<std::size_t>(bits >> used & ((1u << distanceBits) - 1));
                used += distanceBits;
                if (pos + used > inBits) break;
                if (distance > at) {
                    produced = at;
                    return inflateEnd::invalid;
                }
                pos += used;
                Sym* to = out + at;
                const Sym* from = to - distance;
                if (distance >= copyStep<Sym>) {
                    // Whole steps, past the length into the output's slack:
                    // each step reads only what earlier steps wrote.
                    for (unsigned i = 0; i < length; i += copyStep<Sym>)
                        std::memcpy(to + i, from + i, copyStep<Sym> * sizeof(Sym));
                } else {
                    for (unsigned i = 0; i < length; ++i) to[i] = from[i];
                }
                at += length;
                continue;
            }
            if (kind == endCode) {
                if (pos + entryLength(e) > inBits) break;
                pos += entryLength(e);
                c.inBlock = false;
                break;
            }
            if (pos + 48 > inBits) break;
            c.pos = pos;
            produced = at;
            return inflateEnd::invalid;
        }
        c.pos = pos;
        if (c.inBlock) {  // the input ends inside the symbol at `pos`
            produced = at;
            return inflateEnd::needInput;
        }
    }
}

// ---- CRC-32 ----------------------------------------------------------------

constexpr std::uint32_t crcPolynomial = 0xedb88320u;

// a(x) b(x) modulo the CRC polynomial, bit-reflected as the CRC is.
std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = std::uint32_t{1} << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = b & 1 ? (b >> 1) ^ crcPolynomial : b >> 1;
    }
    return product;
}

}  // namespace

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t sizeB) {
    // x^(8 sizeB) modulo P, by squaring: power[k] = x^(2^k).
    static const std::array<std::uint32_t, 64> power = [] {
        std::array<std::uint32_t, 64> p{};
        p[0] = std::uint32_t{1} << 30;  // x^1
        for (std::size_t k = 1; k < p.size(); ++k) p[k] = multiplyModP(p[k - 1], p[k - 1]);
        return p;
    }();
    std::uint32_t shift = std::uint32_t{1} << 31;  // x^0
    std::uint64_t bits = sizeB;
    for (unsigned k = 3; bits != 0; bits >>= 1, ++k)
        if (bits & 1) shift = multiplyModP(power[k], shift);
    return multiplyModP(shift, crcA) ^ crcB;
}

namespace {

// ---- The jobs of the two stages --------------------------------------------

// A symbol buffer: 32 KiB of markers, then the chunk's symbols. Allocated
// without being written, so that only what a chunk fills is resident.
struct symbolBuffer {
    std::unique_ptr<std::uint16_t[]> data;
    std::size_t capacity = 0;
};

// A chunk of compressed bytes and what its worker made of it.
struct chunkJob {
    std::vector<std::uint8_t> bytes;  // the chunk, the next one's bytes, then padding
    std::size_t held = 0;             // bytes of input in `bytes`
    std::uint64_t begin = 0;          // file offset of bytes[0]
    std::size_t range = 0;            // the chunk's own bytes: a start is looked for in them
    std::uint64_t hint = 0;           // a bit to try first (a member's first block), or noHint
    bool endsFile = false;            // `held` reaches the end of the file
    failNote readFailure;             // the file could not be read after `held`
    bool last = false;
    // The worker's result: symbols from bit `start` to bit `stop`.
    bool decoded = false;
    std::uint64_t start = 0, stop = 0;  // in bits of `bytes`
    bool memberEnd = false;             // `stop` ends a member's last block
    bool storedStart = false;           // the first block is stored, its header bits all zero
    symbolBuffer symbols;
    std::size_t produced = 0;  // symbols[windowSize, produced) are the chunk's
    inflateCursor cursor;
};

constexpr std::uint64_t noHint = ~std::uint64_t{0};

// A piece of content for the reader, in order.
struct gzipPiece {
    std::vector<char> bytes;
    std::size_t size = 0;
    std::uint32_t crc = 0;  // of bytes[0, size)
    // Markers to resolve into `bytes` first: symbols[windowSize, produced)
    // with the window before them (its last `windowValid` bytes known).
    bool resolve = false;
    symbolBuffer symbols;
    std::size_t produced = 0;
    std::array<std::uint8_t, windowSize> window;
    std::size_t windowValid = 0;
    bool memberEnd = false;  // the member's trailer follows: check it
    std::uint32_t wantCrc = 0, wantSize = 0;
    bool last = false;
    failNote failure;  // set: the content breaks after `size` bytes
};

std::size_t symbolCapacity(std::size_t chunk) {
    // A chunk whose content is more than 8 times its size (long runs, a
    // bomb) is not decoded ahead: it is decoded in order, in pieces.
    return windowSize + 8 * chunk + outputSlack;
}

void ensureSymbols(symbolBuffer& buffer, std::size_t capacity) {
    if (buffer.capacity >= capacity) return;
    buffer.data.reset(new (std::nothrow) std::uint16_t[capacity]);
    buffer.capacity = buffer.data ? capacity : 0;
}

// Whether the bits at `pos` can start a block of the kinds looked for:
// stored (its length and check agree), dynamic (its header reads as a whole
// code), or fixed. Builds the tables of a dynamic block into `c`.
bool plausibleStart(inflateCursor& c, const std::uint8_t* in, std::uint64_t inBits, std::uint64_t pos, bool fixed) {
    const std::uint64_t head = peekBits(in, pos);
    const unsigned type = head >> 1 & 3;
    c.pos = pos;
    c.inBlock = false;
    c.finalBlock = false;
    if (type == 0) {
        if (fixed) return false;
        const std::uint64_t aligned = (pos + 3 + 7) & ~std::uint64_t{7};
        if (aligned + 32 > inBits) return false;
        if ((head >> 3) & ((std::uint64_t{1} << (aligned - pos - 3)) - 1)) return false;  // padding not zero
        const std::uint8_t* p = in + aligned / 8;
        return ((p[0] | p[1] << 8) ^ (p[2] | p[3] << 8)) == 0xffff;
    }
    if (type == 1) return fixed;
    if (type == 3 || fixed) return false;
    // Most positions fail here, before any table is built.
    if ((head >> 3 & 31) > 29 || (head >> 8 & 31) > 29) return false;
    return readDynamicHeader(c, in, inBits) == headerRead::ok;
}

// The worker: a block start in the chunk, and the symbols from it to the
// first block boundary at or past the chunk's end.
void decodeChunk(chunkJob& job, std::size_t capacity) {
    job.decoded = false;
    job.memberEnd = false;
    ensureSymbols(job.symbols, capacity);
    if (!job.symbols.data) return;
    std::uint16_t* out = job.symbols.data.get();
    for (std::size_t i = 0; i < windowSize; ++i) out[i] = static_cast<std::uint16_t>(256 + i);
    const std::uint64_t inBits = job.held * std::uint64_t{8};
    const std::uint64_t rangeBits = job.range * std::uint64_t{8};
    const std::size_t limit = capacity - outputSlack;
    inflateCursor& c = job.cursor;
    // A decode from `pos`, block by block: true when it reaches the chunk's
    // end or the member's end, or (after a whole block) the end of the
    // bytes held.
    auto decodeFrom = [&](std::uint64_t pos, bool fixed, bool& tooLong) {
        if (!plausibleStart(c, job.bytes.data(), inBits, pos, fixed)) return false;
        c.pos = pos;
        c.inBlock = false;
        c.finalBlock = false;
        std::size_t produced = windowSize;
        std::uint64_t boundary = pos;
        std::size_t boundaryProduced = produced;
        // Past twice the chunk's size in symbols, the content must not be
        // more than 8 times the bytes it came from: a bomb is given up
        // before it fills the buffer.
        std::size_t softLimit = std::min(limit, windowSize + 2 * job.range);
        for (;;) {
            // One block at a time: stop at the next boundary.
            const inflateEnd end = inflateRun(c, job.bytes.data(), inBits, out, produced, softLimit, c.pos + 1);
            if (end == inflateEnd::invalid) return false;
            if (end == inflateEnd::outFull) {
                if (softLimit < limit && produced - windowSize <= (c.pos - pos) / 8 * 8) {
                    softLimit = limit;
                    continue;
                }
                tooLong = true;
                return false;
            }
            if (end == inflateEnd::needInput) {
                if (boundary == pos) return false;
                job.stop = boundary;
                job.produced = boundaryProduced;
                job.memberEnd = false;
                break;
            }
            boundary = c.pos;
            boundaryProduced = produced;
            if (end == inflateEnd::finalEnd) {
                job.stop = boundary;
                job.produced = produced;
                job.memberEnd = true;
                break;
            }
            if (c.pos >= rangeBits) {
                job.stop = boundary;
                job.produced = produced;
                job.memberEnd = false;
                break;
            }
        }
        job.start = pos;
        job.storedStart = (peekBits(job.bytes.data(), pos) & 7) == 0;
        return true;
    };
    bool tooLong = false;
    // A chunk of too much content is decoded in order, in pieces: the
    // memory its symbols took goes back at once.
    auto drop = [&job] { job.symbols = {}; };
    if (job.hint != noHint && job.hint < rangeBits) {
        for (bool fixed : {false, true}) {
            if (decodeFrom(job.hint, fixed, tooLong)) {
                job.decoded = true;
                return;
            }
            if (tooLong) return drop();
        }
    }
    // Dynamic and stored blocks first; only a chunk without any is searched
    // for fixed ones, which far more bit positions could start.
    for (bool fixed : {false, true}) {
        // 32 positions at a time, by the bits of one word: their block type,
        // and for a dynamic block counts of codes that can be.
        for (std::uint64_t base = 0; base < rangeBits; base += 32) {
            const std::uint64_t w = peekBits(job.bytes.data(), base);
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
                const std::uint64_t pos = base + static_cast<unsigned>(__builtin_ctzll(maybe));
                maybe &= maybe - 1;
                if (pos >= rangeBits) break;
                if (decodeFrom(pos, fixed, tooLong)) {
                    job.decoded = true;
                    return;
                }
                if (tooLong) return drop();
            }
        }
    }
}

}  // namespace

// ---- The whole -------------------------------------------------------------

struct chunkedGzip {
    rawInput* raw = nullptr;
    std::size_t chunk = 0;
    std::size_t capacity = 0;
    orderedJobs<chunkJob> chunks;
    orderedJobs<gzipPiece> pieces;
    bool confirmInline = false;  // no resolving workers: the confirming thread resolves

    // Reading: the chunk filled last, and the file offset of the next.
    const chunkJob* previous = nullptr;
    std::uint64_t aheadAt = 0;
    bool aheadEnds = false;
    failNote aheadFailure;

    // Confirming, on its thread.
    enum class phase { member, deflate, trailer, over } at = phase::member;
    chunkJob* held = nullptr;         // the chunk taken and not yet released
    bool heldChecked = false;         // its result was looked at
    std::uint64_t nextCheck = 0;      // file offset of the next chunk not looked at
    std::vector<std::uint8_t> carry;  // compressed bytes from file offset carryAt
    std::uint64_t carryAt = 0;
    bool carryEnds = false;
    failNote carryFailure;
    std::uint64_t pos = 0;  // file bit where decoding goes on
    inflateCursor cursor;   // in-order decoding, relative to carryAt
    // The window, then what the in-order decoding made: outSize bytes, the
    // first outWindow of them the window.
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t outSize = 0, outWindow = 0;
    bool sawZeros = false;  // between members: zero bytes were skipped
    std::atomic<std::size_t> confirmed{0}, redone{0};

    // Reading the content, on the reader's thread.
    gzipPiece* current = nullptr;
    std::size_t used = 0;
    std::uint32_t crc = 0;
    std::uint64_t memberSize = 0;
    bool over = false;
    failNote overNote;
};

namespace {

// ---- Reading thread --------------------------------------------------------

// Fills `job` with the next chunk and the one after it.
bool readChunk(chunkedGzip& gz, chunkJob& job) {
    const std::size_t want = 2 * gz.chunk;
    if (job.bytes.size() < want + inputPadding) job.bytes.resize(want + inputPadding);
    // The chunk before holds this one's first bytes (its slot is not filled
    // again before this one: the slots are filled in turn, here).
    std::size_t held = 0;
    if (gz.previous) {
        const chunkJob& before = *gz.previous;
        held = before.held - before.range;
        if (held > 0) std::memcpy(job.bytes.data(), before.bytes.data() + before.range, held);
    }
    while (held < want && !gz.aheadEnds) {
        failNote note;
        const ssize_t n = rawDirect(*gz.raw, reinterpret_cast<char*>(job.bytes.data() + held), want - held, note);
        if (n > 0) {
            held += static_cast<std::size_t>(n);
            continue;
        }
        gz.aheadEnds = true;
        if (n < 0) gz.aheadFailure = note;
    }
    std::memset(job.bytes.data() + held, 0, inputPadding);
    job.held = held;
    job.begin = gz.aheadAt;
    job.range = std::min(held, gz.chunk);
    job.endsFile = gz.aheadEnds;
    job.readFailure = job.endsFile ? gz.aheadFailure : failNote{};
    job.last = gz.aheadEnds && held <= gz.chunk;
    job.hint = noHint;
    if (!gz.previous) {
        // The first member's first block follows its header.
        failNote ignored;
        const long header = gzipHeaderBytes(job.bytes.data(), held, ignored);
        if (header > 0) job.hint = static_cast<std::uint64_t>(header) * 8;
    }
    gz.aheadAt += job.range;
    gz.previous = &job;
    return !job.last;
}

// ---- Confirming thread -----------------------------------------------------

// Markers resolved into bytes: `count` symbols to bytes at `into`. False at
// a marker of a window byte not known (a distance past the member's start),
// with `done` the bytes made before it.
bool resolveSymbols(const std::uint16_t* symbols, std::size_t count, const std::uint8_t* window,
                    std::size_t windowValid, char* into, std::size_t& done) {
    // One table for both: a byte stands for itself, a marker for its window byte.
    std::uint8_t table[256 + windowSize];
    for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
    std::memcpy(table + 256, window, windowSize);
    std::size_t good = count;
    if (windowValid < windowSize) {
        const std::uint16_t firstKnown = static_cast<std::uint16_t>(256 + windowSize - windowValid);
        for (std::size_t i = 0; i < count; ++i) {
            if (symbols[i] >= 256 && symbols[i] < firstKnown) {
                good = i;
                break;
            }
        }
    }
    // Past the first few blocks nearly every symbol is a byte: 32 at a time
    // are narrowed when none is a marker. The resolvers take every byte of
    // the content, so this is done in vector registers: the compiler cannot
    // tell that `into` does not overlap `symbols`.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 32 <= good; i += 32) {
        const __m128i* from = reinterpret_cast<const __m128i*>(symbols + i);
        const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1), c = _mm_loadu_si128(from + 2),
                      d = _mm_loadu_si128(from + 3);
        const __m128i high = _mm_srli_epi16(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), 8);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero)) == 0xffff) {
            __m128i* to = reinterpret_cast<__m128i*>(into + i);
            _mm_storeu_si128(to, _mm_packus_epi16(a, b));
            _mm_storeu_si128(to + 1, _mm_packus_epi16(c, d));
        } else {
            for (std::size_t k = 0; k < 32; ++k) into[i + k] = static_cast<char>(table[symbols[i + k]]);
        }
    }
#else
    for (; i + 16 <= good; i += 16) {
        std::uint16_t any = 0;
        for (std::size_t k = 0; k < 16; ++k) any |= symbols[i + k];
        if (any < 256) {
            for (std::size_t k = 0; k < 16; ++k) into[i + k] = static_cast<char>(symbols[i + k]);
        } else {
            for (std::size_t k = 0; k < 16; ++k) into[i + k] = static_cast<char>(table[symbols[i + k]]);
        }
    }
#endif
    for (; i < good; ++i) into[i] = static_cast<char>(table[symbols[i]]);
    done = good;
    return good == count;
}

void resolvePiece(gzipPiece& piece) {
    if (piece.resolve) {
        const std::size_t count = piece.produced - windowSize;
        if (piece.bytes.size() < count) piece.bytes.resize(count);
        std::size_t done = 0;
        if (!resolveSymbols(piece.symbols.data.get() + windowSize, count, piece.window.data(), piece.windowValid,
                            piece.bytes.data(), done)) {
            piece.failure = gzipCorrupt;
            piece.last = true;
        }
        piece.size = done;
    }
    piece.crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(piece.bytes.data()), piece.size);
}

void clearPiece(gzipPiece& piece) {
    piece.size = 0;
    piece.resolve = false;
    piece.produced = 0;
    piece.memberEnd = false;
    piece.last = false;
    piece.failure = {};
}

// Ends the content: after `piece` (which is handed in) nothing follows.
bool endWith(chunkedGzip& gz, gzipPiece& piece, const failNote& failure) {
    piece.last = true;
    piece.failure = failure;
    gz.at = chunkedGzip::phase::over;
    return false;
}

// Drops compressed bytes before the byte of `pos`.
void trimCarry(chunkedGzip& gz) {
    const std::uint64_t byte = gz.pos / 8;
    if (byte <= gz.carryAt) return;
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(byte - gz.carryAt, gz.carry.size()));
    gz.carry.erase(gz.carry.begin(), gz.carry.begin() + static_cast<std::ptrdiff_t>(drop));
    gz.carryAt += drop;
}

std::uint64_t carryEnd(const chunkedGzip& gz) { return gz.carryAt + gz.carry.size(); }

// Whether the chunk's decoding starts at file bit `pos`: at that very bit,
// or in the same stored block. A stored block's header is found at the
// first of the bits before its length that read as zeros, which may be a
// bit or more before the block boundary (the last bits of ASCII text are
// zero); read from either bit the block and all after it are the same.
bool startsAt(const chunkJob& job, std::uint64_t pos) {
    if (!job.decoded || pos < job.begin * 8) return false;
    const std::uint64_t at = pos - job.begin * 8;
    if (at == job.start) return true;
    if (!job.storedStart) return false;
    const std::uint64_t aligned = (job.start + 3 + 7) & ~std::uint64_t{7};
    if (at + 3 > aligned || aligned - at > 56) return false;
    const std::uint64_t length = aligned - at;
    return (peekBits(job.bytes.data(), at) & ((std::uint64_t{1} << length) - 1)) == 0;
}

// Releases the chunk held.
void releaseHeld(chunkedGzip& gz) {
    if (!gz.held) return;
    gz.held = nullptr;
    release(gz.chunks);
}

// Takes the next chunk and adds its bytes to the carry. False at the end
// (or when the stages are stopping).
bool takeChunk(chunkedGzip& gz) {
    releaseHeld(gz);
    chunkJob* job = takeNext(gz.chunks);
    if (!job) return false;
    gz.held = job;
    gz.heldChecked = false;
    const std::uint64_t end = carryEnd(gz);
    if (gz.carry.empty() && end < job->begin) gz.carryAt = job->begin;
    const std::uint64_t from = std::max(carryEnd(gz), job->begin);
    if (from < job->begin + job->held) {
        const std::size_t skip = static_cast<std::size_t>(from - job->begin);
        gz.carry.insert(gz.carry.end(), job->bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                        job->bytes.begin() + static_cast<std::ptrdiff_t>(job->held));
    }
    gz.carryEnds = job->endsFile;
    gz.carryFailure = job->readFailure;
    return true;
}

// More compressed bytes in the carry; false at the end of the file, with
// `failure` set when it could not be read.
bool moreBytes(chunkedGzip& gz, failNote& failure) {
    if (gz.carryEnds || !takeChunk(gz)) {
        failure = gz.carryFailure.what ? gz.carryFailure : gzipTruncated;
        return false;
    }
    return true;
}

constexpr std::size_t outCapacity = windowSize + pieceBytes + outputSlack;

// The window after the member's content so far and `bytes` more of it
// (all that the in-order decoding made is handed out).
void slideWindow(chunkedGzip& gz, const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t* w = gz.out.get();
    if (size >= windowSize) {
        std::memcpy(w, bytes + size - windowSize, windowSize);
        gz.outSize = windowSize;
    } else {
        const std::size_t keep = std::min(gz.outSize, windowSize - size);
        std::memmove(w, w + gz.outSize - keep, keep);
        std::memcpy(w + keep, bytes, size);
        gz.outSize = keep + size;
    }
    gz.outWindow = gz.outSize;
}

// Hands the bytes the in-order decoding made to `piece`; their last 32 KiB
// stay as the window.
void takeInOrder(chunkedGzip& gz, gzipPiece& piece) {
    const std::size_t made = gz.outSize - gz.outWindow;
    if (piece.bytes.size() < made) piece.bytes.resize(made);
    if (made > 0) std::memcpy(piece.bytes.data(), gz.out.get() + gz.outWindow, made);
    piece.size = made;
    const std::size_t keep = std::min(gz.outSize, windowSize);
    std::memmove(gz.out.get(), gz.out.get() + gz.outSize - keep, keep);
    gz.outSize = gz.outWindow = keep;
}

// The chunk held has been confirmed at `pos`: its symbols go to `piece`,
// and its last 32 KiB resolved make the next window.
void adoptHeld(chunkedGzip& gz, gzipPiece& piece) {
    chunkJob& job = *gz.held;
    piece.resolve = true;
    std::swap(piece.symbols, job.symbols);
    piece.produced = job.produced;
    const std::size_t known = std::min(gz.outSize, windowSize);
    piece.windowValid = known;
    std::memset(piece.window.data(), 0, windowSize - known);
    std::memcpy(piece.window.data() + windowSize - known, gz.out.get() + gz.outSize - known, known);
    const std::size_t count = job.produced - windowSize;
    const std::size_t tail = std::min(count, windowSize);
    std::uint8_t resolved[windowSize];
    std::size_t done = 0;
    if (!resolveSymbols(piece.symbols.data.get() + job.produced - tail, tail, piece.window.data(), known,
                        reinterpret_cast<char*>(resolved), done)) {
        // A distance before the member's start: the resolving marks where.
        piece.last = true;
        gz.at = chunkedGzip::phase::over;
    } else {
        slideWindow(gz, resolved, tail);
    }
    gz.pos = job.begin * 8 + job.stop;
    gz.cursor = {};
    gz.at = piece.last ? chunkedGzip::phase::over
                       : (job.memberEnd ? chunkedGzip::phase::trailer : chunkedGzip::phase::deflate);
    ++gz.confirmed;
    trimCarry(gz);
}

// Between members: zero bytes, the end, or the next member's header.
// True with the deflate data's start in `pos`; false when the content ends
// (the piece is then the last).
bool nextMember(chunkedGzip& gz, gzipPiece& piece) {
    for (;;) {
        std::size_t at = static_cast<std::size_t>(gz.pos / 8 - gz.carryAt);
        while (at < gz.carry.size() && gz.carry[at] == 0) {
            ++at;
            gz.sawZeros = true;
        }
        gz.pos = (gz.carryAt + at) * 8;
        trimCarry(gz);
        at = static_cast<std::size_t>(gz.pos / 8 - gz.carryAt);
        if (at < gz.carry.size()) {
            if (gz.sawZeros || gz.carry[at] != 0x1f) return endWith(gz, piece, gzipTrailingBytes);
            failNote note;
            const long header = gzipHeaderBytes(gz.carry.data() + at, gz.carry.size() - at, note);
            if (header < 0) return endWith(gz, piece, note);
            if (header > 0) {
                gz.pos += static_cast<std::uint64_t>(header) * 8;
                gz.cursor = {};
                gz.cursor.pos = gz.pos - gz.carryAt * 8;
                gz.outSize = gz.outWindow = 0;
                gz.at = chunkedGzip::phase::deflate;
                return true;
            }
            if (gz.carry.size() - at >= maxGzipHeader) return endWith(gz, piece, gzipHeaderTooLong);
        }
        failNote failure;
        if (!moreBytes(gz, failure)) {
            // The end between members is clean (not before the first one);
            // a failure to read is not.
            if (at >= gz.carry.size() && !gz.carryFailure.what && gz.at == chunkedGzip::phase::member)
                return endWith(gz, piece, {});
            if (gz.carryFailure.what) return endWith(gz, piece, gz.carryFailure);
            return endWith(gz, piece, gzipTruncated);
        }
    }
}

// The next piece, in order.
bool confirmStep(chunkedGzip& gz, gzipPiece& piece) {
    clearPiece(piece);
    for (;;) {
        switch (gz.at) {
        case chunkedGzip::phase::over:
            piece.last = true;
            return false;
        case chunkedGzip::phase::member: {
            if (gz.pos == 0 && gz.carry.empty() && !gz.held) {
                failNote failure;
                if (!moreBytes(gz, failure)) return endWith(gz, piece, failure);
            }
            if (!nextMember(gz, piece)) return false;
            break;
        }
        case chunkedGzip::phase::trailer: {
            gz.pos = (gz.pos + 7) & ~std::uint64_t{7};
            trimCarry(gz);
            while (carryEnd(gz) < gz.pos / 8 + 8) {
                failNote failure;
                if (!moreBytes(gz, failure)) return endWith(gz, piece, failure);
            }
            const std::uint8_t* p = gz.carry.data() + (gz.pos / 8 - gz.carryAt);
            piece.memberEnd = true;
            piece.wantCrc = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            piece.wantSize = p[4] | p[5] << 8 | p[6] << 16 | static_cast<std::uint32_t>(p[7]) << 24;
            gz.pos += 64;
            gz.sawZeros = false;
            gz.at = chunkedGzip::phase::member;
            // The member's check goes to the reader before anything after it.
            return true;
        }
        case chunkedGzip::phase::deflate: {
            // At a block boundary at or past the next chunk's start: look at
            // the chunk that starts there.
            while (!gz.cursor.inBlock && gz.pos >= gz.nextCheck * 8) {
                if ((!gz.held || gz.heldChecked) && !takeChunk(gz)) break;
                chunkJob& job = *gz.held;
                if (job.begin > gz.nextCheck) {
                    // Chunks passed over, their bytes needed before their start was reached.
                    gz.redone += static_cast<std::size_t>((job.begin - gz.nextCheck + gz.chunk - 1) / gz.chunk);
                    gz.nextCheck = job.begin;
                }
                if (gz.pos < job.begin * 8) break;
                gz.heldChecked = true;
                gz.nextCheck = job.begin + job.range;
                if (startsAt(job, gz.pos)) {
                    if (gz.outSize > gz.outWindow) {
                        // What was decoded in order goes out first.
                        gz.heldChecked = false;
                        gz.nextCheck = job.begin;
                        takeInOrder(gz, piece);
                        return true;
                    }
                    adoptHeld(gz, piece);
                    return true;
                }
                ++gz.redone;
                if (job.last) break;
            }
            // In order, with the window known, up to the next chunk's start.
            std::size_t produced = gz.outSize;
            gz.cursor.pos = gz.pos - gz.carryAt * 8;
            // The carry may be read up to its padding.
            const std::size_t carryBytes = gz.carry.size();
            gz.carry.resize(carryBytes + inputPadding, 0);
            const inflateEnd end =
                inflateRun(gz.cursor, gz.carry.data(), carryBytes * std::uint64_t{8}, gz.out.get(), produced,
                           gz.outWindow + pieceBytes, std::max(gz.nextCheck * 8, gz.pos + 1) - gz.carryAt * 8);
            gz.carry.resize(carryBytes);
            gz.outSize = produced;
            gz.pos = gz.carryAt * 8 + gz.cursor.pos;
            if (end == inflateEnd::invalid) {
                takeInOrder(gz, piece);
                return endWith(gz, piece, gzipCorrupt);
            }
            if (end == inflateEnd::needInput) {
                failNote failure;
                if (!moreBytes(gz, failure)) {
                    takeInOrder(gz, piece);
                    return endWith(gz, piece, failure);
                }
                continue;
            }
            trimCarry(gz);
            if (end == inflateEnd::finalEnd) {
                gz.at = chunkedGzip::phase::trailer;
                gz.cursor = {};
                takeInOrder(gz, piece);
                return true;
            }
            if (end == inflateEnd::outFull) {
                takeInOrder(gz, piece);
                return true;
            }
            // A boundary at the next chunk's start: looked at above.
            break;
        }
        }
    }
}

bool confirmFeed(chunkedGzip& gz, gzipPiece& piece) {
    const bool more = confirmStep(gz, piece);
    if (gz.confirmInline) resolvePiece(piece);
    if (!more) {
        piece.last = true;
        releaseHeld(gz);
    }
    return more;
}

}  // namespace

void chunkedGzipFree::operator()(chunkedGzip* gz) const {
    // The chunks first: the confirming thread may wait on them.
    stopOrdered(gz->chunks);
    stopOrdered(gz->pieces);
    delete gz;
}

std::size_t gzipChunkSize() { return sizeFromEnvironment("PROTSEQ_GZIP_CHUNK", defaultChunk, 64); }

std::uint64_t gzipChunkedMinSize() {
    // Measured on this project's 150 MB model corpus cut short (gzip -6, 15
    // cores): one thread of ISA-L is faster on 2 MB, even at 4 MB. A chunk
    // size given for tests makes every file of two chunks one to inflate in
    // chunks.
    if (std::getenv("PROTSEQ_GZIP_CHUNK")) return 2 * std::uint64_t{gzipChunkSize()};
    return std::uint64_t{4} << 20;
}

std::unique_ptr<chunkedGzip, chunkedGzipFree> startChunkedGzip(rawInput& raw, unsigned decoders, unsigned resolvers) {
    std::unique_ptr<chunkedGzip, chunkedGzipFree> gz(new (std::nothrow) chunkedGzip);
    if (!gz) return gz;
    gz->raw = &raw;
    gz->chunk = gzipChunkSize();
    gz->capacity = symbolCapacity(gz->chunk);
    gz->out.reset(new (std::nothrow) std::uint8_t[outCapacity]);
    if (!gz->out) return nullptr;
    decoders = std::max(decoders, 1u);
    gz->confirmInline = resolvers == 0;
    chunkedGzip* self = gz.get();
    startOrdered<chunkJob>(
        gz->chunks, 2 * decoders + 2, decoders, [self](chunkJob& job) { decodeChunk(job, self->capacity); },
        [self](chunkJob& job) { return readChunk(*self, job); });
    std::function<void(gzipPiece&)> resolve;
    if (resolvers > 0) resolve = resolvePiece;
    startOrdered<gzipPiece>(gz->pieces, 2 * resolvers + 4, resolvers, resolve,
                            [self](gzipPiece& piece) { return confirmFeed(*self, piece); });
    return gz;
}

chunkedCounts chunkedGzipCounts(const chunkedGzip& gz) { return {gz.confirmed.load(), gz.redone.load()}; }

ssize_t readChunkedGzip(chunkedGzip& gz, char* to, std::size_t size, failNote& note) {
    for (;;) {
        if (gz.over) {
            note = gz.overNote;
            return 0;
        }
        if (!gz.current) {
            gz.current = takeNext(gz.pieces);
            if (!gz.current) {
                gz.over = true;
                continue;
            }
            gzipPiece& piece = *gz.current;
            gz.used = 0;
            gz.crc = crc32Combine(gz.crc, piece.crc, piece.size);
            gz.memberSize += piece.size;
            if (piece.memberEnd) {
                if (piece.wantCrc != gz.crc || piece.wantSize != static_cast<std::uint32_t>(gz.memberSize)) {
                    piece.failure = gzipBadCheck;
                    piece.last = true;
                }
                gz.crc = 0;
                gz.memberSize = 0;
            }
        }
        gzipPiece& piece = *gz.current;
        if (gz.used < piece.size) {
            const std::size_t n = std::min(size, piece.size - gz.used);
            std::memcpy(to, piece.bytes.data() + gz.used, n);
            gz.used += n;
            return static_cast<ssize_t>(n);
        }
        const bool last = piece.last;
        const failNote failure = piece.failure;
        gz.current = nullptr;
        release(gz.pieces);
        if (last) {
            gz.over = true;
            gz.overNote = failure;
        }
    }
}

}  // namespace protseq
