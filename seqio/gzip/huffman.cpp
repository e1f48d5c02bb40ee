#include "seqio/gzip/huffman.h"

#include <algorithm>

namespace protseq {

namespace {

std::uint32_t entryFor(codeUse use, unsigned symbol, unsigned length) {
    switch (use) {
    case codeUse::lengths:
        // A repeat's extra bits in the entry: read with the code, in one
        // lookup.
        return entry(length, literalCode, symbol < 16 ? 0 : symbol == 16 ? 2 : symbol == 17 ? 3 : 7, symbol);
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

}  // namespace

codeShape shapeOf(const std::uint8_t* lengths, unsigned count) {
    unsigned perLength[16] = {};
    for (unsigned i = 0; i < count; ++i) ++perLength[lengths[i]];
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

bool codeAccepted(codeShape shape, const std::uint8_t* lengths, unsigned count, codeUse use, codeRule rule) {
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
    return std::all_of(lengths, lengths + count, [](std::uint8_t length) { return length <= 1; });
}

template <unsigned PrimaryBits>
bool buildTable(huffmanTableOf<PrimaryBits>& table, const std::uint8_t* lengths, unsigned count, codeUse use,
                codeRule rule) {
    if (!codeAccepted(shapeOf(lengths, count), lengths, count, use, rule)) return false;
    constexpr unsigned primarySize = 1u << PrimaryBits;
    unsigned perLength[16] = {};
    unsigned maxLength = 0;
    for (unsigned i = 0; i < count; ++i) {
        ++perLength[lengths[i]];
        maxLength = std::max<unsigned>(maxLength, lengths[i]);
    }
    perLength[0] = 0;
    table.primary.fill(entry(0, invalidCode, 0, 0));
    table.second.clear();
    table.secondBits = maxLength > PrimaryBits ? maxLength - PrimaryBits : 0;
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
        if (length <= PrimaryBits) {
            for (unsigned at = reversed; at < primarySize; at += 1u << length) table.primary[at] = e;
            continue;
        }
        const unsigned prefix = reversed & (primarySize - 1);
        if (entryKindOf(table.primary[prefix]) != subTable) {
            table.primary[prefix] = entry(0, subTable, 0, static_cast<unsigned>(table.second.size()));
            table.second.resize(table.second.size() + (std::size_t{1} << table.secondBits),
                                entry(0, invalidCode, 0, 0));
        }
        const unsigned base = entryValue(table.primary[prefix]);
        for (unsigned at = reversed >> PrimaryBits; at < (1u << table.secondBits); at += 1u << (length - PrimaryBits))
            table.second[base + at] = e;
    }
    if (use == codeUse::literals) {
        // Two literals whose codes fit in the first bits together are
        // taken in one lookup: most of a protein's symbols are literals. A
        // length whose extra bits fit there too is read whole: a protein's
        // matches are short, and many. From the last entry down, so that
        // the second literal's entry (at a smaller index) is still single.
        for (unsigned at = primarySize; at-- > 0;) {
            const std::uint32_t first = table.primary[at];
            const unsigned used = entryLength(first);
            if (entryKindOf(first) == literalCode) {
                const std::uint32_t second = table.primary[at >> used];
                if (entryKindOf(second) != literalCode || used + entryLength(second) > PrimaryBits) continue;
                table.primary[at] =
                    entry(used + entryLength(second), literalPair, 2, entryValue(first) | entryValue(second) << 8);
            } else if (entryKindOf(first) == lengthCode) {
                const unsigned extra = entryExtra(first);
                if (extra == 0 || used + extra > PrimaryBits) continue;
                table.primary[at] =
                    entry(used + extra, lengthCode, 0, entryValue(first) + (at >> used & ((1u << extra) - 1)));
            }
        }
    }
    return true;
}

void joinDistanceCodes(huffmanTable& literals, const huffmanTable& distances) {
    constexpr unsigned primarySize = 1u << primaryBits;
    for (unsigned at = 0; at < primarySize; ++at) {
        const std::uint32_t e = literals.primary[at];
        if (entryKindOf(e) != lengthCode || entryExtra(e) != 0) continue;
        const unsigned used = entryLength(e);
        const std::uint32_t d = distances.primary[at >> used];
        if (entryKindOf(d) != distanceCode || used + entryLength(d) > primaryBits) continue;
        // The distance code from its base and extra bits: past the first
        // four, code 2k + 2 + odd has base 2^(k+1) + 1 + odd * 2^k.
        const unsigned extra = entryExtra(d), base = entryValue(d);
        const unsigned code = extra == 0 ? base - 1 : 2 * extra + 2 + ((base - 1) >> extra & 1);
        literals.primary[at] = entry(used + entryLength(d), matchCode, entryExtra(d), entryValue(e) | code << 9);
    }
}

template bool buildTable<primaryBits>(huffmanTable&, const std::uint8_t*, unsigned, codeUse, codeRule);
template bool buildTable<codeLengthBits>(codeLengthTable&, const std::uint8_t*, unsigned, codeUse, codeRule);

const fixedTables& fixedCode() {
    static const fixedTables tables = [] {
        fixedTables t;
        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        buildTable(t.literals, lengths, 288, codeUse::literals, codeRule::decode);
        std::fill(lengths, lengths + 32, 5);
        buildTable(t.distances, lengths, 32, codeUse::distances, codeRule::decode);
        joinDistanceCodes(t.literals, t.distances);
        return t;
    }();
    return tables;
}

}  // namespace protseq
