// The parts of the gzip decoder one by one: the Huffman table builder, the
// block finder on streams of known block starts, the marker replacement and
// the member framing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "seqio/gzip/block_finder.h"
#include "seqio/gzip/huffman.h"
#include "seqio/gzip/inflate.h"
#include "seqio/gzip/markers.h"
#include "seqio/gzip/member.h"
#include "testkit/deflate_writer.h"

using namespace protseq;
using namespace protseq::testing_deflate;

namespace {

TEST(GzipHuffman, BuilderTakesCompleteAndIncompleteCodesNeverOverSubscribed) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> lengths;
        codeShape shape;
        bool decoded, searched;  // under codeRule::decode, codeRule::search
    } cases[] = {
        {"complete, one length", {2, 2, 2, 2}, codeShape::complete, true, true},
        {"complete, several lengths", {1, 2, 3, 3}, codeShape::complete, true, true},
        {"complete, codes of 15 bits",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15},
         codeShape::complete,
         true,
         true},
        {"incomplete", {2, 2, 2, 0}, codeShape::incomplete, true, false},
        {"a single code of one bit", {0, 1}, codeShape::incomplete, true, true},
        {"a single code of three bits", {0, 3}, codeShape::incomplete, true, false},
        {"no code at all", {0, 0, 0}, codeShape::empty, true, true},
        {"over-subscribed", {1, 1, 1}, codeShape::overSubscribed, false, false},
        {"over-subscribed in long codes",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15},
         codeShape::overSubscribed,
         false,
         false},
    };
    for (const auto& c : cases) {
        const auto count = static_cast<unsigned>(c.lengths.size());
        EXPECT_EQ(shapeOf(c.lengths.data(), count), c.shape) << c.what;
        for (const codeRule rule : {codeRule::decode, codeRule::search}) {
            distanceTable table;  // of fewer first bits than the longest codes
            const bool built = buildTable(table, c.lengths.data(), count, codeUse::distances, rule);
            EXPECT_EQ(built, rule == codeRule::decode ? c.decoded : c.searched) << c.what;
            if (!built) continue;
            // Every code reads back as its deflateSymbol and length; code space
            // left over reads as no code.
            const std::vector<unsigned> codes = canonicalCodes(c.lengths);
            std::uint64_t covered = 0;
            for (unsigned s = 0; s < count; ++s) {
                if (c.lengths[s] == 0) continue;
                bitWriter w;
                w.code(codes[s], c.lengths[s]);
                w.bits(0, 32);
                std::uint64_t bits = 0;
                for (std::size_t i = 0; i < 8 && i < w.bytes.size(); ++i)
                    bits |= std::uint64_t{static_cast<unsigned char>(w.bytes[i])} << (8 * i);
                const std::uint32_t e = lookup(table, bits);
                EXPECT_EQ(entryKindOf(e), distanceCode) << c.what << " deflateSymbol " << s;
                EXPECT_EQ(entryLength(e), c.lengths[s]) << c.what << " deflateSymbol " << s;
                EXPECT_EQ(entryValue(e), distanceBase[s]) << c.what << " deflateSymbol " << s;
                covered += std::uint64_t{1} << (15 - c.lengths[s]);
            }
            if (covered < (std::uint64_t{1} << 15)) {
                // The first code not given: all ones, as long as the longest.
                const std::uint64_t unused = ~std::uint64_t{0};
                EXPECT_EQ(entryKindOf(lookup(table, unused)), invalidCode) << c.what;
            }
        }
    }
}

TEST(GzipHuffman, CodesThatFitTogetherInTheFirstBitsAreOneLookup) {
    // A joined entry must give the length, the distance code and the bits of
    // both, a pair both literals and their bits; any other is left as it was.
    struct codes {
        const char* what;
        std::vector<std::uint8_t> literalLengths, distanceLengths;
    };
    std::vector<codes> cases;
    {
        codes c{"length codes of 3 to 7 bits, with and without extra bits; distance codes of 4 to 6 bits",
                std::vector<std::uint8_t>(286, 9), std::vector<std::uint8_t>(30, 0)};
        const std::uint8_t lengthCodeLengths[29] = {3, 4, 5, 5, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
        for (unsigned s = 0; s < 29; ++s) c.literalLengths[257 + s] = lengthCodeLengths[s];
        for (unsigned s = 0; s < 30; ++s) c.distanceLengths[s] = s < 4 ? 4 : s < 24 ? 5 : 6;
        ASSERT_EQ(shapeOf(c.distanceLengths.data(), 30), codeShape::incomplete);
        cases.push_back(c);
    }
    {
        // Distance codes of 9 and 10 bits are past the distance table's first
        // bits, and still fit after a length code of one bit.
        codes c{"length codes of 1 and 2 bits, literals of 5 to 9, distance codes of 1 to 10 bits",
                std::vector<std::uint8_t>(259, 0),
                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}};
        c.literalLengths[257] = 1;
        c.literalLengths[258] = 2;
        c.literalLengths[256] = 3;
        const std::string literals = "ACDEFGH";
        const std::uint8_t literalLengths[] = {5, 5, 6, 7, 8, 9, 9};
        for (std::size_t i = 0; i < literals.size(); ++i)
            c.literalLengths[static_cast<unsigned char>(literals[i])] = literalLengths[i];
        cases.push_back(c);
    }
    auto firstBits = [](bitWriter w) {
        w.bits(0, 64);
        std::uint64_t in = 0;
        for (std::size_t i = 0; i < 8; ++i) in |= std::uint64_t{static_cast<unsigned char>(w.bytes[i])} << (8 * i);
        return in;
    };
    for (const codes& c : cases) {
        const auto literalCount = static_cast<unsigned>(c.literalLengths.size());
        distanceTable distances;
        huffmanTable literals;
        ASSERT_TRUE(buildBlockTables(literals, distances, c.literalLengths.data(), literalCount,
                                     c.distanceLengths.data(), static_cast<unsigned>(c.distanceLengths.size()),
                                     codeRule::decode))
            << c.what;
        const std::vector<unsigned> literalCodes = canonicalCodes(c.literalLengths),
                                    distanceCodes = canonicalCodes(c.distanceLengths);
        unsigned paired = 0, joined = 0;
        for (unsigned a = 0; a < 256; ++a) {
            for (unsigned b = 0; b < 256 && c.literalLengths[a] != 0; ++b) {
                if (c.literalLengths[b] == 0) continue;
                bitWriter w;
                w.code(literalCodes[a], c.literalLengths[a]);
                w.code(literalCodes[b], c.literalLengths[b]);
                const std::uint32_t e = lookup(literals, firstBits(w));
                const unsigned codeLength = c.literalLengths[a] + c.literalLengths[b];
                if (codeLength <= primaryBits) {
                    ++paired;
                    ASSERT_EQ(entryKindOf(e), literalPair) << c.what << ": " << a << " " << b;
                    EXPECT_EQ(entryValue(e), a | b << 8) << c.what << ": " << a << " " << b;
                    EXPECT_EQ(entryLength(e), codeLength) << c.what << ": " << a << " " << b;
                } else {
                    ASSERT_EQ(entryKindOf(e), literalCode) << c.what << ": " << a << " " << b;
                    EXPECT_EQ(entryValue(e), a) << c.what << ": " << a << " " << b;
                    EXPECT_EQ(entryLength(e), c.literalLengths[a]) << c.what << ": " << a << " " << b;
                }
            }
        }
        for (unsigned l = 0; 257 + l < literalCount; ++l) {
            const unsigned lengthSymbol = 257 + l;
            if (c.literalLengths[lengthSymbol] == 0) continue;
            for (unsigned lengthExtraValue = 0; lengthExtraValue < (1u << lengthExtra[l]); ++lengthExtraValue) {
                for (unsigned d = 0; d < c.distanceLengths.size(); ++d) {
                    if (c.distanceLengths[d] == 0) continue;
                    bitWriter w;
                    w.code(literalCodes[lengthSymbol], c.literalLengths[lengthSymbol]);
                    w.bits(lengthExtraValue, lengthExtra[l]);
                    w.code(distanceCodes[d], c.distanceLengths[d]);
                    const std::uint32_t e = lookup(literals, firstBits(w));
                    const unsigned codeLength = c.literalLengths[lengthSymbol] + lengthExtra[l] + c.distanceLengths[d];
                    if (codeLength <= primaryBits) {
                        ++joined;
                        ASSERT_EQ(entryKindOf(e), matchCode) << c.what << ": " << l << " " << d;
                        EXPECT_EQ(matchLength(e), lengthBase[l] + lengthExtraValue) << c.what << ": " << l << " " << d;
                        EXPECT_EQ(matchDistanceCode(e), d) << c.what << ": " << l << " " << d;
                        EXPECT_EQ(entryLength(e), codeLength) << c.what << ": " << l << " " << d;
                        EXPECT_EQ(entryExtra(e), distanceExtra[d]) << c.what << ": " << l << " " << d;
                    } else {
                        EXPECT_EQ(entryKindOf(e), lengthCode) << c.what << ": " << l << " " << d;
                    }
                }
            }
        }
        EXPECT_GT(joined, 10u) << c.what;
    }
}

TEST(GzipHuffman, ATableBuiltOverAnotherReadsAsOneBuiltAnew) {
    // The decoder builds each block's tables over the last block's: nothing
    // of those may show through, long codes' second-level tables least.
    std::mt19937_64 next(11);
    auto randomCode = [&next](unsigned count, unsigned used) {
        std::vector<bool> coded(count, false);
        coded[std::min(256u, count - 1)] = true;
        for (unsigned i = 0; i < used; ++i) coded[next() % count] = true;
        return randomCompleteLengths(coded, 15, next);
    };
    huffmanTable reusedLiterals;
    distanceTable reusedDistances;
    for (int round = 0; round < 6; ++round) {
        const std::vector<std::uint8_t> literalLengths = randomCode(286, round % 2 ? 40 : 200),
                                        distanceLengths = randomCode(30, 20);
        huffmanTable literals;
        distanceTable distances;
        ASSERT_TRUE(buildBlockTables(literals, distances, literalLengths.data(), 286, distanceLengths.data(), 30,
                                     codeRule::decode));
        ASSERT_TRUE(buildBlockTables(reusedLiterals, reusedDistances, literalLengths.data(), 286,
                                     distanceLengths.data(), 30, codeRule::decode));
        for (std::uint64_t bits = 0; bits < (1u << 15); ++bits) {
            ASSERT_EQ(lookup(reusedLiterals, bits), lookup(literals, bits)) << round << " " << bits;
            ASSERT_EQ(lookup(reusedDistances, bits), lookup(distances, bits)) << round << " " << bits;
        }
    }
}

// Runs of 0 to 5 literals before each match, under codes that put one or
// two literals and a whole match in one lookup, and under codes of 15 bits
// with the most extra bits, where two literals and a match overrun a word
// of input: each must read back in bytes and in 16-bit symbols.
TEST(GzipInflate, LiteralRunsAndMatchesUnderShortAndLongCodes) {
    const std::string residues = "ACDEFGHIKLMNPQRSTVWY";
    std::vector<std::uint8_t> shortLiterals(286, 0), shortDistances(30, 0), longLiterals(286, 15),
        longDistances(30, 15);
    // Short: residues of 5 bits (two in a lookup), lengths 3 to 10 of 6
    // bits (with a distance code of 5, a match in one), the others longer.
    for (char r : residues) shortLiterals[static_cast<unsigned char>(r)] = 5;
    for (unsigned s = 0; s < 8; ++s) shortLiterals[257 + s] = 6;
    for (unsigned s = 8; s < 29; ++s) shortLiterals[257 + s] = 9;
    shortLiterals[256] = 9;
    for (unsigned s = 0; s < 30; ++s) shortDistances[s] = s >= 20 ? 5 : 7;
    // Mixed: matches in one lookup with the most distance bits, then
    // residues of 15 bits, every other one.
    std::vector<std::uint8_t> mixedLiterals = shortLiterals;
    for (std::size_t i = 0; i < residues.size(); i += 2) mixedLiterals[static_cast<unsigned char>(residues[i])] = 15;
    const struct {
        const char* what;
        const std::vector<std::uint8_t>& literals;
        const std::vector<std::uint8_t>& distances;
    } cases[] = {{"short codes", shortLiterals, shortDistances},
                 {"short matches, long literals", mixedLiterals, shortDistances},
                 {"codes of 15 bits", longLiterals, longDistances}};
    for (const auto& c : cases) {
        std::mt19937_64 next(7);
        std::vector<deflateSymbol> symbols;
        std::string content;
        while (content.size() < 200000) {
            for (unsigned run = next() % 6; run > 0; --run) {
                deflateSymbol s;
                s.value = static_cast<unsigned char>(residues[next() % residues.size()]);
                symbols.push_back(s);
                applySymbol(content, s);
            }
            if (content.empty()) continue;
            deflateSymbol s;
            const unsigned pick = next() % 4;
            s.length = pick == 0 ? 227 + next() % 32 : 3 + next() % (pick == 1 ? 20 : 4);
            const std::size_t most = std::min<std::size_t>(content.size(), 32768);
            s.distance = static_cast<unsigned>(next() % 2 ? most - next() % std::min<std::size_t>(most, 8192)
                                                          : 1 + next() % std::min<std::size_t>(most, 40));
            symbols.push_back(s);
            applySymbol(content, s);
        }
        bitWriter w;
        dynamicBlock(w, symbols, c.literals, c.distances, true);
        w.toByte();
        std::vector<std::uint8_t> in(w.bytes.begin(), w.bytes.end());
        in.resize(in.size() + inputPadding);
        const std::uint64_t inBits = w.bytes.size() * std::uint64_t{8};
        const std::size_t limit = content.size() + 1000;
        auto decoded = [&](auto symbol) {
            std::vector<decltype(symbol)> out(limit + outputSlack);
            inflateCursor cursor;
            std::size_t produced = 0;
            EXPECT_EQ(inflateRun(cursor, in.data(), inBits, out.data(), produced, limit, ~std::uint64_t{0}),
                      inflateEnd::finalEnd)
                << c.what;
            std::string bytes;
            for (std::size_t i = 0; i < produced; ++i) bytes += static_cast<char>(out[i]);
            return bytes;
        };
        EXPECT_TRUE(decoded(std::uint8_t{}) == content) << c.what << ", bytes";
        EXPECT_TRUE(decoded(std::uint16_t{}) == content) << c.what << ", 16-bit symbols";
    }
}

// A stream of known block starts: blocks of proteins, and a stored one.
struct knownStream {
    std::string bytes;
    std::vector<std::uint64_t> blockBits;  // where each block starts
    std::vector<bool> stored;
};

// Kinds: 0 stored, 1 fixed, 2 dynamic, 3 an empty fixed block.
knownStream blocksOf(const std::vector<unsigned>& kinds) {
    std::mt19937_64 next(5);
    knownStream made;
    bitWriter w;
    const std::string residues = "ACDEFGHIKLMNPQRSTVWY";
    for (std::size_t b = 0; b < kinds.size(); ++b) {
        made.blockBits.push_back(w.bitCount());
        made.stored.push_back(kinds[b] == 0);
        const bool last = b + 1 == kinds.size();
        std::vector<deflateSymbol> symbols;
        std::string text;
        for (int i = 0; kinds[b] != 3 && i < 6000; ++i) {
            deflateSymbol s;
            s.value = static_cast<unsigned char>(i % 61 == 60 ? '\n' : residues[next() % residues.size()]);
            symbols.push_back(s);
            text += static_cast<char>(s.value);
        }
        if (kinds[b] == 0) storedBlock(w, text, last);
        if (kinds[b] == 1 || kinds[b] == 3) fixedBlock(w, symbols, last);
        if (kinds[b] == 2) randomDynamicBlock(w, symbols, last, next);
    }
    w.toByte();
    made.bytes = w.bytes;
    return made;
}

TEST(GzipBlockFinder, FindsTheNextBlockStartOfAKnownStream) {
    // The chunk starts inside a block; the next one is dynamic, or stored
    // (found as the range of bits its header may start at: an empty fixed
    // block before it ends in zero bits; after a one a final stored block
    // could start there too).
    const struct {
        std::vector<unsigned> kinds;
        std::size_t target;  // the block the finder must find
    } cases[] = {{{2, 2, 2, 2}, 1}, {{2, 3, 0, 2, 2}, 2}};
    for (const auto& c : cases) {
        const knownStream s = blocksOf(c.kinds);
        const std::size_t t = c.target;
        const std::size_t beginByte = static_cast<std::size_t>(s.blockBits[t] / 8) - 700;
        std::string bytes = s.bytes.substr(beginByte);
        const std::size_t held = bytes.size();
        bytes.append(inputPadding, '\0');
        // The chunk's own bytes end inside the block after the target.
        const std::size_t rangeBytes =
            static_cast<std::size_t>((s.blockBits[t + 1] + s.blockBits[t + 2]) / 16) - beginByte;
        const chunkBytes chunk{reinterpret_cast<const std::uint8_t*>(bytes.data()), held, rangeBytes, noHintBit};
        symbolBuffer symbols;
        inflateCursor cursor;
        chunkDecode result;
        findAndDecodeChunk(chunk, symbols, windowSize + 8 * held + outputSlack, cursor, result);
        const bool stored = s.stored[t];
        ASSERT_TRUE(result.decoded) << stored;
        const std::uint64_t trueBit = s.blockBits[t] - beginByte * 8;
        EXPECT_TRUE(decodeStartsAt(result, trueBit))
            << stored << ": " << result.firstBit << " to " << result.lastBit << ", the block at " << trueBit;
        EXPECT_FALSE(decodeStartsAt(result, result.firstBit - 1)) << stored;
        EXPECT_FALSE(decodeStartsAt(result, result.lastBit + 1)) << stored;
        if (!stored) {
            EXPECT_EQ(result.firstBit, result.lastBit);
        } else {
            EXPECT_EQ(result.lastBit, (trueBit + 3 + 7) / 8 * 8 - 3);
        }
        // It decodes up to the first block boundary past the chunk's own
        // bytes.
        EXPECT_EQ(result.stopBit, s.blockBits[t + 2] - beginByte * 8) << stored;
        EXPECT_FALSE(result.memberEnd);
    }
}

TEST(GzipBlockFinder, PositionsThatMayStartABlockAreTheSameOnEveryPath) {
    // Random bytes, with a stored block's length and its complement every
    // 20 to 60 bytes (after a zero byte, half of them, where a header fits):
    // each 64 positions at once against one at a time, on every path the
    // processor has, for both kinds of search.
    std::mt19937_64 next(11);
    std::string bytes(256 << 10, '\0');
    for (char& b : bytes) b = static_cast<char>(next());
    for (std::size_t at = 8; at + 4 < bytes.size(); at += 20 + next() % 40) {
        const auto length = static_cast<std::uint16_t>(next());
        const auto complement = static_cast<std::uint16_t>(~length);
        bytes[at] = static_cast<char>(length & 255);
        bytes[at + 1] = static_cast<char>(length >> 8);
        bytes[at + 2] = static_cast<char>(complement & 255);
        bytes[at + 3] = static_cast<char>(complement >> 8);
        if (next() & 1) bytes[at - 1] = 0;
    }
    const std::uint64_t inBits = bytes.size() * std::uint64_t{8};
    bytes.append(inputPadding, '\0');
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::vector<scanPath> paths{scanPath::plain};
    if (fastestScanPath() == scanPath::avx512) paths.push_back(scanPath::avx512);
    // Counted once, so that the bytes are seen to hold each case: starts of
    // each kind, and code-length codes whose Kraft sum only 256 more or
    // less than complete would pass (the vector path sums bytes).
    std::uint64_t passing[3] = {}, aliased = 0;
    for (std::uint64_t bit = 0; bit < inBits; ++bit) {
        const std::uint64_t head = peekBits(in, bit);
        if (headerMayStart(in, inBits, bit, false)) ++passing[head >> 1 & 3];
        if (headerMayStart(in, inBits, bit, true)) ++passing[1];
        const unsigned kraft = codeLengthKraft(peekBits(in, bit + 17), 4 + (head >> 13 & 15));
        aliased += (head >> 1 & 3) == 2 && kraft != 128 && kraft % 256 == 128;
    }
    EXPECT_GT(passing[0], 1000u);
    EXPECT_GT(passing[1], 100'000u);
    EXPECT_GT(passing[2], 1000u);
    EXPECT_GT(aliased, 100u);
    for (const scanPath path : paths) {
        for (const bool fixed : {false, true}) {
            for (std::uint64_t baseBit = 0; baseBit < inBits; baseBit += 64) {
                std::uint64_t expected = 0;
                for (unsigned k = 0; k < 64 && baseBit + k < inBits; ++k)
                    expected |= std::uint64_t{headerMayStart(in, inBits, baseBit + k, fixed)} << k;
                const std::uint64_t found = startsThatMayBe(in, inBits, baseBit, fixed, path);
                const std::uint64_t inside =
                    baseBit + 64 <= inBits ? ~std::uint64_t{0} : (std::uint64_t{1} << (inBits - baseBit)) - 1;
                ASSERT_EQ(found & inside, expected) << static_cast<int>(path) << " " << fixed << " at " << baseBit;
            }
        }
    }
}

TEST(GzipBlockFinder, GivesUpInsideALongBlockOfOneLiteral) {
    // Inside one fixed block of one literal every bit decodes on as far as
    // the bytes go: the search stops past its budget instead of trying each.
    std::vector<deflateSymbol> symbols(400'000);
    for (deflateSymbol& s : symbols) s.value = 'R';
    bitWriter w;
    fixedBlock(w, symbols, true);
    w.toByte();
    const std::size_t rangeBytes = 65536;
    std::string bytes = w.bytes.substr(1000, 2 * rangeBytes);
    bytes.append(inputPadding, '\0');
    const chunkBytes chunk{reinterpret_cast<const std::uint8_t*>(bytes.data()), 2 * rangeBytes, rangeBytes, noHintBit};
    symbolBuffer buffer;
    inflateCursor cursor;
    chunkDecode result;
    const std::size_t capacity = windowSize + 8 * rangeBytes + outputSlack;
    findAndDecodeChunk(chunk, buffer, capacity, cursor, result);
    EXPECT_FALSE(result.decoded);
    // The bits tried (two passes at most), the budget and the trial that
    // passed it.
    EXPECT_LE(result.searchWork, 2 * 8 * rangeBytes + searchBudget(rangeBytes) + capacity);
    // Wanted in order already: it stops once false starts have decoded as
    // many symbols as the chunk has bytes.
    const std::atomic<std::uint64_t> wanted{77};
    chunkBytes wantedChunk = chunk;
    wantedChunk.wantedNow = &wanted;
    wantedChunk.name = 77;
    chunkDecode early;
    findAndDecodeChunk(wantedChunk, buffer, capacity, cursor, early);
    EXPECT_FALSE(early.decoded);
    EXPECT_LE(early.searchWork, 2 * 8 * rangeBytes + rangeBytes + capacity);
    EXPECT_LT(early.searchWork, result.searchWork);
}

TEST(GzipBlockFinder, GivesUpWithinAFewKiBOnceStopping) {
    // Dynamic blocks of 50,000 literals, the chunk's start given: decoded
    // to the first boundary past its 512 KiB, or, once the reading is being
    // stopped, given up after a step of symbols, not at the chunk's end;
    // without a start given, at the first start tried.
    bitWriter w;
    std::mt19937_64 next(5);
    std::vector<deflateSymbol> symbols(50'000);
    for (deflateSymbol& s : symbols) s.value = static_cast<unsigned char>('A' + next() % 20);
    for (int block = 0; block < 30; ++block) randomDynamicBlock(w, symbols, block == 29, next);
    w.toByte();
    const std::size_t rangeBytes = 512 << 10;
    std::string bytes = w.bytes.substr(0, 2 * rangeBytes);
    bytes.append(inputPadding, '\0');
    const std::size_t capacity = windowSize + 8 * rangeBytes + outputSlack;
    const std::atomic<bool> stopping{true};
    struct {
        std::uint64_t hintBit;
        const std::atomic<bool>* stopping;
        bool decoded;
    } cases[] = {{0, nullptr, true}, {0, &stopping, false}, {noHintBit, &stopping, false}};
    symbolBuffer buffer;
    inflateCursor cursor;
    std::uint64_t wholeWork = 0;
    for (const auto& c : cases) {
        const chunkBytes chunk{.bytes = reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               .heldBytes = 2 * rangeBytes,
                               .rangeBytes = rangeBytes,
                               .hintBit = c.hintBit,
                               .stopping = c.stopping};
        chunkDecode result;
        findAndDecodeChunk(chunk, buffer, capacity, cursor, result);
        EXPECT_EQ(result.decoded, c.decoded) << c.hintBit;
        if (c.decoded) {
            wholeWork = result.searchWork;
            EXPECT_GT(result.produced - windowSize, std::size_t{256} << 10);
        } else {
            // One step of 64 Ki symbols at most, and the one start tried.
            EXPECT_LE(result.searchWork, (std::uint64_t{64} << 10) + 2) << c.hintBit;
            EXPECT_LT(8 * result.searchWork, wholeWork) << c.hintBit;
        }
    }
}

TEST(GzipMarkers, ReplacedByTheWindowUpToTheFirstUnknownByte) {
    std::vector<std::uint8_t> window(windowSize);
    for (std::size_t i = 0; i < windowSize; ++i) window[i] = static_cast<std::uint8_t>('a' + i % 26);
    // Bytes alone (runs of them are narrowed whole), then bytes and markers
    // of the newest window bytes mixed, then one of the oldest.
    std::vector<std::uint16_t> symbols;
    std::string expected;
    for (int i = 0; i < 70; ++i) {
        symbols.push_back(static_cast<std::uint16_t>('0' + i % 10));
        expected += static_cast<char>('0' + i % 10);
    }
    for (int i = 0; i < 100; ++i) {
        symbols.push_back(static_cast<std::uint16_t>('A' + i % 26));
        expected += static_cast<char>('A' + i % 26);
        const std::size_t back = windowSize - 1 - static_cast<std::size_t>(i) * 7;
        symbols.push_back(static_cast<std::uint16_t>(firstMarker + back));
        expected += static_cast<char>(window[back]);
    }
    const std::size_t newestOnly = symbols.size();
    symbols.push_back(firstMarker);  // the oldest window byte
    expected += static_cast<char>(window[0]);
    std::string into(symbols.size(), '\0');
    std::size_t done = 0;
    EXPECT_TRUE(resolveSymbols(symbols.data(), symbols.size(), window.data(), windowSize, into.data(), done));
    EXPECT_EQ(done, symbols.size());
    EXPECT_EQ(into, expected);
    // With only the newest 1 KiB known (a member began there), the marker of
    // the oldest byte is a copy from before the member: a broken stream.
    into.assign(symbols.size(), '\0');
    EXPECT_FALSE(resolveSymbols(symbols.data(), symbols.size(), window.data(), 1024, into.data(), done));
    EXPECT_EQ(done, newestOnly);
    EXPECT_EQ(into.substr(0, done), expected.substr(0, done));
}

// A member whose header carries a header CRC after `fields`.
std::string withHeaderCrc(const std::string& deflate, unsigned char flags, const std::string& fields) {
    std::string member = gzipMember(deflate, "", flags | 2, fields + "??");
    const std::size_t at = 10 + fields.size();
    const auto crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(member.data()), at);
    member[at] = static_cast<char>(crc & 255);
    member[at + 1] = static_cast<char>(crc >> 8 & 255);
    return member;
}

TEST(GzipMember, HeadersAndWhatMayStandBetweenMembers) {
    const std::string deflate("\x03\x00", 2), member = gzipMember(deflate, "");
    const std::string withFields = gzipMember(deflate, "", 4 | 8 | 16,
                                              std::string("\x04\0ab\0\0", 6) + "name.fa" + std::string(1, '\0') +
                                                  std::string(1000, 'c') + std::string(1, '\0'));
    const std::string withCrc = withHeaderCrc(deflate, 8, std::string("n\0", 2));
    const std::string bgzf = bgzfMember(deflate, "");
    // No buffer holds a name this long: it is read as it comes.
    const std::string longName = gzipMember(deflate, "", 8, std::string(3 << 20, 'n') + std::string(1, '\0'));
    const struct {
        const char* what;
        std::string bytes;
        bool zerosBefore;
        memberScan scan;
        std::size_t used, bgzfSize;
    } cases[] = {
        {"a plain header", member, false, memberScan::reached, 10, 0},
        {"extra field, name and comment", withFields, false, memberScan::reached, 10 + 2 + 4 + 8 + 1001, 0},
        {"a header CRC", withCrc, false, memberScan::reached, 14, 0},
        {"a BGZF block", bgzf, false, memberScan::reached, 18, bgzf.size()},
        {"a name of 3 MiB", longName, false, memberScan::reached, 10 + (3 << 20) + 1, 0},
        {"a comment cut short: read as far as it goes", withFields.substr(0, 500), false, memberScan::needInput, 500,
         0},
        {"an extra field cut short: held until whole", withFields.substr(0, 15), false, memberScan::needInput, 0, 0},
        {"zero bytes only", std::string(40, '\0'), false, memberScan::needInput, 40, 0},
        {"zero bytes, then a member", std::string(3, '\0') + member, false, memberScan::broken, 0, 0},
        {"a member after zeros skipped before", member, true, memberScan::broken, 0, 0},
        {"text", "text\n", false, memberScan::broken, 0, 0},
        {"a wrong method", "\x1f\x8b\x07" + member.substr(3), false, memberScan::broken, 0, 0},
        {"reserved flags", "\x1f\x8b\x08\x20" + member.substr(4), false, memberScan::broken, 0, 0},
        {"a header CRC that fails", withCrc.substr(0, 12) + "\x01\x02" + withCrc.substr(14), false, memberScan::broken,
         0, 0},
    };
    for (const auto& c : cases) {
        memberStart start;
        start.zeros = c.zerosBefore;
        std::size_t used = 0;
        failNote note;
        const memberScan scan =
            scanMemberStart(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), start, used, note);
        EXPECT_EQ(scan, c.scan) << c.what;
        EXPECT_EQ(scan == memberScan::broken, note.what != nullptr) << c.what;
        if (scan == memberScan::broken) continue;
        EXPECT_EQ(used, c.used) << c.what;
        EXPECT_EQ(start.bgzfSize, c.bgzfSize) << c.what;
        // The end here: clean only after zero bytes alone.
        EXPECT_EQ(scan == memberScan::needInput && endsCleanly(start, c.bytes.size() - used),
                  c.bytes.find_first_not_of('\0') == std::string::npos)
            << c.what;
    }
}

// A header of every field, long ones included, given in pieces of any
// size: the same verdict and size wherever the pieces end, and the end of
// the stream anywhere inside it cuts the stream short.
TEST(GzipMember, HeaderInPiecesOfAnySize) {
    const std::string deflate("\x03\x00", 2);
    const std::string fields = littleEndian(65535, 2) + std::string(65535, 'e') + std::string(200'000, 'n') +
                               std::string(1, '\0') + std::string(70'000, 'c') + std::string(1, '\0');
    const std::string good = withHeaderCrc(deflate, 4 | 8 | 16, fields);
    std::string badCrc = good;
    badCrc[10 + fields.size()] ^= 1;
    const std::size_t headerSize = 10 + fields.size() + 2;
    std::mt19937_64 next(3);
    for (const std::string* bytes : {&good, static_cast<const std::string*>(&badCrc)})
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65547},
                                  std::size_t{70'000}, std::size_t{0}}) {
            const std::string what = std::string(bytes == &good ? "good" : "bad") + " header CRC, pieces of " +
                                     (piece ? std::to_string(piece) : "random sizes");
            const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
            memberStart start;
            std::size_t at = 0, held = 0;
            memberScan scan = memberScan::needInput;
            failNote note;
            bool cutShortEverywhere = true;
            while (scan == memberScan::needInput && at + held < bytes->size()) {
                held = std::min(held + (piece ? piece : 1 + next() % 9000), bytes->size() - at);
                std::size_t used = 0;
                scan = scanMemberStart(p + at, held, start, used, note);
                at += used;
                held -= used;
                if (scan == memberScan::needInput && endsCleanly(start, held)) cutShortEverywhere = false;
            }
            EXPECT_TRUE(cutShortEverywhere) << what;
            if (bytes == &good) {
                EXPECT_EQ(scan, memberScan::reached) << what;
                EXPECT_EQ(at, headerSize) << what;
            } else {
                EXPECT_EQ(scan, memberScan::broken) << what;
                EXPECT_STREQ(note.what, "a gzip header fails its checksum") << what;
            }
        }
}

}  // namespace
