#include "seqio/gzip/huffman.h"

#include <algorithm>
#include <cstring>

namespace protseq {

namespace {

constexpr std::uint32_t noCode = entry(0, invalidCode, 0, 0);

// Each symbol's entry but for its code's length.
constexpr auto literalEntries = [] {
    std::array<std::uint32_t, 288> entries{};
    for (unsigned s = 0; s < 288; ++s)
        entries[s] = s < 256    ? entry(0, literalCode, 1, s)
                     : s == 256 ? entry(0, endCode, 0, 0)
                     : s <= 285 ? entry(0, lengthCode, lengthExtra[s - 257], lengthBase[s - 257])
                                : noCode;
    return entries;
}();
constexpr auto distanceEntries = [] {
    std::array<std::uint32_t, 32> entries{};
    for (unsigned s = 0; s < 30; ++s) entries[s] = entry(0, distanceCode, distanceExtra[s], distanceBase[s]);
    return entries;
}();

std::uint32_t entryOf(codeUse use, unsigned symbol) {
    switch (use) {
    case codeUse::lengths:
        // A repeat's extra bits in the entry: read with the code, in one
        // lookup.
        return entry(0, literalCode, symbol < 16 ? 0 : symbol == 16 ? 2 : symbol == 17 ? 3 : 7, symbol);
    case codeUse::literals:
        return literalEntries[symbol];
    case codeUse::distances:
        return distanceEntries[symbol];
    }
    return noCode;
}

constexpr auto reversedBytes = [] {
    std::array<std::uint8_t, 256> reversed{};
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned bit = 0; bit < 8; ++bit) reversed[v] |= static_cast<std::uint8_t>((v >> bit & 1) << (7 - bit));
    return reversed;
}();

// A code's `length` bits in the order the stream holds them (its first bit
// lowest): a table's index.
unsigned reversedCode(unsigned code, unsigned length) {
    return (unsigned{reversedBytes[code & 255]} << 8 | reversedBytes[code >> 8 & 255]) >> (16 - length);
}

// A code's symbols in canonical order (by length, then symbol) with their
// codes as table indexes, and how many codes there are of each length.
struct canonicalCode {
    unsigned perLength[16] = {};
    unsigned minLength = 16, maxLength = 0;
    codeShape shape = codeShape::empty;
    // Codes of length L are [firstOfLength[L], firstOfLength[L + 1]).
    unsigned firstOfLength[17] = {};
    std::uint16_t symbols[288], indexes[288];
};

codeShape shapeOfCounts(const unsigned* perLength) {
    int left = 1;
    bool any = false;
    for (unsigned length = 1; length < 16; ++length) {
        left = left * 2 - static_cast<int>(perLength[length]);
        if (left < 0) return codeShape::overSubscribed;
        any = any || perLength[length] != 0;
    }
    if (!any) return codeShape::empty;
    return left > 0 ? codeShape::incomplete : codeShape::complete;
}

// Whether a code of this shape is decoded under `rule` (see codeRule).
bool codeAccepted(codeShape shape, const unsigned* perLength, codeUse use, codeRule rule) {
    switch (shape) {
    case codeShape::complete:
        return true;
    case codeShape::overSubscribed:
        return false;
    case codeShape::empty:
        return rule == codeRule::decode || use == codeUse::distances;
    case codeShape::incomplete:
        break;
    }
    if (rule == codeRule::decode) return true;
    if (use == codeUse::lengths) return false;
    // Incomplete and still decoded: one code, of one bit.
    return std::all_of(perLength + 2, perLength + 16, [](unsigned n) { return n == 0; });
}

// How many codes there are of each length, in four counts taken in turn:
// one count would make a run of one length (most are runs of zeros) a
// chain of increments, each waiting on the one before through memory.
void countLengths(const std::uint8_t* lengths, unsigned count, unsigned* perLength) {
    unsigned counts[4][16] = {};
    unsigned i = 0;
    for (; i + 4 <= count; i += 4)
        for (unsigned k = 0; k < 4; ++k) ++counts[k][lengths[i + k]];
    for (; i < count; ++i) ++counts[0][lengths[i]];
    for (unsigned length = 0; length < 16; ++length)
        perLength[length] = counts[0][length] + counts[1][length] + counts[2][length] + counts[3][length];
}

// Counts the code of these lengths: whether `rule` takes it.
bool countCode(canonicalCode& c, const std::uint8_t* lengths, unsigned count, codeUse use, codeRule rule) {
    countLengths(lengths, count, c.perLength);
    c.perLength[0] = 0;
    c.shape = shapeOfCounts(c.perLength);
    return codeAccepted(c.shape, c.perLength, use, rule);
}

// The code counted, in canonical order.
void orderCode(canonicalCode& c, const std::uint8_t* lengths, unsigned count) {
    unsigned next[16];
    c.firstOfLength[0] = c.firstOfLength[1] = 0;
    for (unsigned length = 1; length < 16; ++length) {
        next[length] = c.firstOfLength[length];
        c.firstOfLength[length + 1] = c.firstOfLength[length] + c.perLength[length];
        if (c.perLength[length] == 0) continue;
        c.minLength = std::min(c.minLength, length);
        c.maxLength = length;
    }
    for (unsigned symbol = 0; symbol < count; ++symbol)
        if (lengths[symbol] != 0) c.symbols[next[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    unsigned code = 0;
    for (unsigned length = 1; length <= c.maxLength; ++length, code <<= 1)
        for (unsigned i = c.firstOfLength[length]; i < c.firstOfLength[length + 1]; ++i, ++code)
            c.indexes[i] = static_cast<std::uint16_t>(reversedCode(code, length));
}

// The codes of at most `PrimaryBits` bits, by doubling: the table of the
// first L bits, copied after itself, is that of L + 1 bits but for the
// codes of L + 1 bits, which go in next. One store a code, and copies of
// whole runs, instead of a store for every entry a short code fills.
template <unsigned PrimaryBits>
void fillByDoubling(huffmanTableOf<PrimaryBits>& table, const canonicalCode& c, codeUse use) {
    std::uint32_t* primary = table.primary.data();
    primary[0] = noCode;
    for (unsigned length = 1, size = 1; length <= PrimaryBits; ++length, size *= 2) {
        std::memcpy(primary + size, primary, size * sizeof *primary);
        for (unsigned i = c.firstOfLength[length]; i < c.firstOfLength[length + 1]; ++i)
            primary[c.indexes[i]] = entryOf(use, c.symbols[i]) | length;
    }
}

// The codes longer than `PrimaryBits` bits, in second-level tables of all
// the bits past the primary's that the longest code has, one table for
// each first `PrimaryBits` bits that start such codes. The codes of one
// such start are neighbours in canonical order; the primary entry of a
// start is not looked at (it may be a stale one, of the table before).
template <unsigned PrimaryBits>
void placeLongCodes(huffmanTableOf<PrimaryBits>& table, const canonicalCode& c, codeUse use) {
    constexpr unsigned primaryMask = (1u << PrimaryBits) - 1;
    table.second.clear();
    table.secondBits = c.maxLength > PrimaryBits ? c.maxLength - PrimaryBits : 0;
    unsigned lastPrefix = ~0u, base = 0;
    for (unsigned length = PrimaryBits + 1; length <= c.maxLength; ++length) {
        for (unsigned i = c.firstOfLength[length]; i < c.firstOfLength[length + 1]; ++i) {
            const unsigned index = c.indexes[i], prefix = index & primaryMask;
            if (prefix != lastPrefix) {
                lastPrefix = prefix;
                base = static_cast<unsigned>(table.second.size());
                table.primary[prefix] = entry(0, subTable, 0, base);
                table.second.resize(table.second.size() + (std::size_t{1} << table.secondBits), noCode);
            }
            const std::uint32_t e = entryOf(use, c.symbols[i]) | length;
            for (unsigned at = index >> PrimaryBits; at < (1u << table.secondBits); at += 1u << (length - PrimaryBits))
                table.second[base + at] = e;
        }
    }
}

// What an entry adds when it follows a first code in the literal table's
// first bits: its length (15, which never fits, when it cannot follow) and
// for a literal its value in bits 24-31, for a distance code its extra
// bits in 12-15 and its code in 25-29.
constexpr std::uint32_t cannotFollow = 15;

}  // namespace

codeShape shapeOf(const std::uint8_t* lengths, unsigned count) {
    unsigned perLength[16];
    countLengths(lengths, count, perLength);
    return shapeOfCounts(perLength);
}

template <unsigned PrimaryBits>
bool buildTable(huffmanTableOf<PrimaryBits>& table, const std::uint8_t* lengths, unsigned count, codeUse use,
                codeRule rule) {
    canonicalCode c;
    if (!countCode(c, lengths, count, use, rule)) return false;
    orderCode(c, lengths, count);
    fillByDoubling(table, c, use);
    placeLongCodes(table, c, use);
    return true;
}

bool buildBlockTables(huffmanTable& literals, distanceTable& distances, const std::uint8_t* literalLengths,
                      unsigned literalCount, const std::uint8_t* distanceLengths, unsigned distanceCount,
                      codeRule rule) {
    canonicalCode l, d;
    if (!countCode(l, literalLengths, literalCount, codeUse::literals, rule) ||
        !countCode(d, distanceLengths, distanceCount, codeUse::distances, rule))
        return false;
    orderCode(d, distanceLengths, distanceCount);
    fillByDoubling(distances, d, codeUse::distances);
    placeLongCodes(distances, d, codeUse::distances);
    orderCode(l, literalLengths, literalCount);
    // The literal codes that can follow a first code, by their bits (no
    // first code is shorter than the shortest code), and the distance codes
    // that can follow a length code and its extra bits: tables by doubling
    // too, of only as many bits as can follow.
    // None when every literal code is longer than the first bits.
    const unsigned literalBits = l.maxLength == 0 || l.minLength >= primaryBits ? 0 : primaryBits - l.minLength;
    std::uint32_t literalsAfter[1 << (primaryBits - 1)];
    literalsAfter[0] = cannotFollow;
    for (unsigned length = 1, size = 1; length <= literalBits; ++length, size *= 2) {
        std::memcpy(literalsAfter + size, literalsAfter, size * sizeof *literalsAfter);
        for (unsigned i = l.firstOfLength[length]; i < l.firstOfLength[length + 1] && l.symbols[i] < 256; ++i)
            literalsAfter[l.indexes[i]] = length | unsigned{l.symbols[i]} << 24;
    }
    unsigned shortestLength = primaryBits + 1;
    for (unsigned s = 257; s < std::min(literalCount, 286u); ++s)
        if (literalLengths[s] != 0)
            shortestLength = std::min(shortestLength, literalLengths[s] + unsigned{lengthExtra[s - 257]});
    const unsigned distanceBits = shortestLength <= primaryBits ? primaryBits - shortestLength : 0;
    std::uint32_t distancesAfter[1 << (primaryBits - 1)];
    distancesAfter[0] = cannotFollow;
    for (unsigned length = 1, size = 1; length <= distanceBits; ++length, size *= 2) {
        std::memcpy(distancesAfter + size, distancesAfter, size * sizeof *distancesAfter);
        for (unsigned i = d.firstOfLength[length]; i < d.firstOfLength[length + 1] && d.symbols[i] < 30; ++i)
            distancesAfter[d.indexes[i]] = length | unsigned{distanceExtra[d.symbols[i]]} << 12 | d.symbols[i] << 25;
    }
    // Every entry is written once, code by code: the entries a code of L
    // bits fills are every 2^L from its index, the bits after it the index
    // shifted by L. Only code space no code takes is left to the fill.
    if (l.shape != codeShape::complete) literals.primary.fill(noCode);
    std::uint32_t* primary = literals.primary.data();
    for (unsigned length = l.minLength; length <= std::min(l.maxLength, primaryBits); ++length) {
        const unsigned step = 1u << length, fills = 1u << (primaryBits - length), room = primaryBits - length;
        for (unsigned i = l.firstOfLength[length]; i < l.firstOfLength[length + 1]; ++i) {
            const unsigned symbol = l.symbols[i], index = l.indexes[i];
            const std::uint32_t single = literalEntries[symbol] | length;
            if (symbol < 256) {
                const std::uint32_t pair = entry(length, literalPair, 2, symbol);
                std::uint32_t* to = primary + index;
                for (std::size_t k = 0; k < fills; ++k, to += step) {
                    const std::uint32_t after = literalsAfter[k];
                    *to = static_cast<int>(after & 15) <= static_cast<int>(room) ? pair + after : single;
                }
                continue;
            }
            const unsigned extra = symbol >= 257 && symbol <= 285 ? lengthExtra[symbol - 257] : 0;
            if (entryKindOf(single) != lengthCode || length + extra > primaryBits) {
                for (unsigned k = 0; k < fills; ++k) primary[index + k * step] = single;
                continue;
            }
            const unsigned used = length + extra, left = primaryBits - used, extraMask = (1u << extra) - 1;
            const std::uint32_t whole = entry(used, lengthCode, 0, lengthBase[symbol - 257]),
                                match = entry(used, matchCode, 0, lengthBase[symbol - 257]);
            std::uint32_t* to = primary + index;
            for (std::size_t k = 0; k < fills; ++k, to += step) {
                const std::uint32_t after = distancesAfter[k >> extra];
                const std::uint32_t lengthPart = static_cast<std::uint32_t>(k & extraMask) << 16;
                *to = ((after & 15) <= left ? match + after : whole) + lengthPart;
            }
        }
    }
    placeLongCodes(literals, l, codeUse::literals);
    return true;
}

template bool buildTable<primaryBits>(huffmanTable&, const std::uint8_t*, unsigned, codeUse, codeRule);
template bool buildTable<distancePrimaryBits>(distanceTable&, const std::uint8_t*, unsigned, codeUse, codeRule);
template bool buildTable<codeLengthBits>(codeLengthTable&, const std::uint8_t*, unsigned, codeUse, codeRule);

const fixedTables& fixedCode() {
    static const fixedTables tables = [] {
        fixedTables t;
        std::uint8_t literalLengths[288], distanceLengths[32];
        std::fill(literalLengths, literalLengths + 144, 8);
        std::fill(literalLengths + 144, literalLengths + 256, 9);
        std::fill(literalLengths + 256, literalLengths + 280, 7);
        std::fill(literalLengths + 280, literalLengths + 288, 8);
        std::fill(distanceLengths, distanceLengths + 32, 5);
        buildBlockTables(t.literals, t.distances, literalLengths, 288, distanceLengths, 32, codeRule::decode);
        return t;
    }();
    return tables;
}

}  // namespace protseq
