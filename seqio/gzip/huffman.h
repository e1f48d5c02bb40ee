// Canonical Huffman codes of deflate as lookup tables: one builder for the
// code-length code, the literal/length code and the distance code.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace protseq {

constexpr std::uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                            33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A table entry: bits 0-3 the code's length (4 and 5 zero, so that the
// entry itself is a shift count: a 64-bit shift takes its count's low 6
// bits), 6 set for a second-level table and 7 for one literal or two (the
// decoder's two tests, one instruction each), 8-11 its kind, 12-15 extra
// bits to read after it (for literals of the literal code, how many: 1 or
// 2), 16-31 its value (a literal, two, a length or distance base, a
// code-length symbol, or where a second-level table starts).
enum entryKind : std::uint32_t {
    invalidCode = 0,
    literalCode,
    lengthCode,
    endCode,
    distanceCode,
    subTable,
    literalPair,
    // A length code and the distance code after it, both in the first
    // bits: bits 12-15 the distance's extra bits, 16-24 the length, 25-29
    // the distance code (see buildBlockTables).
    matchCode
};
constexpr std::uint32_t subTableFlag = 1u << 6, literalFlag = 1u << 7;
constexpr std::uint32_t entry(unsigned length, entryKind kind, unsigned extra, unsigned value) {
    const std::uint32_t flags = kind == subTable                             ? subTableFlag
                                : kind == literalCode || kind == literalPair ? literalFlag
                                                                             : 0;
    return length | kind << 8 | extra << 12 | flags | value << 16;
}
constexpr unsigned entryLength(std::uint32_t e) { return e & 15; }
// The code's length as a count for a 64-bit shift, with no mask.
constexpr unsigned entryShift(std::uint32_t e) { return e & 63; }
constexpr unsigned entryKindOf(std::uint32_t e) { return e >> 8 & 15; }
constexpr unsigned entryExtra(std::uint32_t e) { return e >> 12 & 15; }
constexpr unsigned entryValue(std::uint32_t e) { return e >> 16; }

// 11 bits: two literals of the model corpus fit together more often than
// in 10, and the tables are still cheap to build for every block tried
// (12 measured slower).
constexpr unsigned primaryBits = 11;
// The distance code: 30 symbols, read through its own table only where the
// literal table's entry did not take it too; fewer bits make its table
// cheaper to build, at the cost of a second lookup for its long codes.
constexpr unsigned distancePrimaryBits = 8;
// The code-length code has codes of at most 7 bits: one level.
constexpr unsigned codeLengthBits = 7;

// A canonical Huffman code as a table of its first `PrimaryBits` bits, and
// tables of the bits after them for longer codes.
template <unsigned PrimaryBits>
struct huffmanTableOf {
    std::array<std::uint32_t, 1 << PrimaryBits> primary;
    std::vector<std::uint32_t> second;
    unsigned secondBits = 0;
};
using huffmanTable = huffmanTableOf<primaryBits>;
using distanceTable = huffmanTableOf<distancePrimaryBits>;
using codeLengthTable = huffmanTableOf<codeLengthBits>;

enum class codeUse { lengths, literals, distances };

// How a code's lengths fill the code space (their Kraft sum against 1).
enum class codeShape {
    complete,
    incomplete,  // some code space unused; `empty` when no symbol has a code
    empty,
    overSubscribed,
};

// The shape of the code of these lengths (0: no code).
codeShape shapeOf(const std::uint8_t* lengths, unsigned count);

// Which incomplete codes are taken. Every decoder of gzip here (ISA-L on
// one thread and for BGZF, this decoder in order) takes the same streams:
// an over-subscribed code never, an incomplete one always, as ISA-L does
// (unused code space reads as a broken stream). The block finder asks more
// of a bit it tries as a start: complete codes, but for a single code of
// one bit and a distance code with no codes at all (a block of literals),
// so that fewer false starts pass; a true start it passes over is decoded
// in order.
enum class codeRule { decode, search };

// Builds the table of the code of these lengths when `rule` takes its
// shape; false, with the table as it was, when not. Unused code space
// reads as invalidCode. A block's tables for decoding are made by
// buildBlockTables.
template <unsigned PrimaryBits>
bool buildTable(huffmanTableOf<PrimaryBits>& table, const std::uint8_t* lengths, unsigned count, codeUse use,
                codeRule rule);

// A block's literal/length and distance tables, as buildTable, when
// `rule` takes both codes. The literal table's first bits are read as far
// as they go: two literals whose codes fit there together are one entry
// (most of a protein's symbols are literals); a length whose extra bits fit
// is read whole, and where the distance code after it fits too the entry
// is one matchCode: a protein's matches are two symbols in five, nearly all
// 3 or 4 long, and their distance codes short, so most take one lookup and
// not two.
bool buildBlockTables(huffmanTable& literals, distanceTable& distances, const std::uint8_t* literalLengths,
                      unsigned literalCount, const std::uint8_t* distanceLengths, unsigned distanceCount,
                      codeRule rule);

template <unsigned PrimaryBits>
inline std::uint32_t lookup(const huffmanTableOf<PrimaryBits>& table, std::uint64_t bits) {
    const std::uint32_t e = table.primary[bits & ((1u << PrimaryBits) - 1)];
    if ((e & subTableFlag) == 0) return e;
    return table.second[entryValue(e) + ((bits >> PrimaryBits) & ((1u << table.secondBits) - 1))];
}

constexpr unsigned matchLength(std::uint32_t e) { return e >> 16 & 511; }
constexpr unsigned matchDistanceCode(std::uint32_t e) { return e >> 25; }

// The fixed code of block type 1.
struct fixedTables {
    huffmanTable literals;
    distanceTable distances;
};
const fixedTables& fixedCode();

}  // namespace protseq
