// Deflate streams written bit by bit, for the streams no compressor writes:
// random valid streams of every block kind (fixed, dynamic, stored; long
// literal runs, the longest distances, many tiny blocks), and doubtful ones
// (incomplete or over-subscribed codes, a distance past the start).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <isa-l/crc.h>

namespace protseq::testing_deflate {

struct bitWriter {
    std::string bytes;
    std::uint64_t pending = 0;
    unsigned count = 0;
    std::uint64_t bitCount() const { return bytes.size() * 8 + count; }
    void bits(std::uint64_t value, unsigned n) {
        pending |= value << count;
        count += n;
        while (count >= 8) {
            bytes += static_cast<char>(pending & 255);
            pending >>= 8;
            count -= 8;
        }
    }
    // A Huffman code: its bits from the most significant on.
    void code(unsigned value, unsigned length) {
        unsigned reversed = 0;
        for (unsigned i = 0; i < length; ++i) reversed |= (value >> i & 1) << (length - 1 - i);
        bits(reversed, length);
    }
    void toByte() {
        if (count > 0) bits(0, 8 - count);
    }
};

// The bits of `from` after those of `to`.
inline void appendBits(bitWriter& to, const bitWriter& from) {
    for (char byte : from.bytes) to.bits(static_cast<unsigned char>(byte), 8);
    to.bits(from.pending, from.count);
}

// What a block holds: a literal, or a copy of `length` bytes from
// `distance` back.
struct deflateSymbol {
    unsigned length = 0;  // 0: the literal `value`
    unsigned distance = 0;
    unsigned char value = 0;
};

// Canonical codes of these lengths (codes past a full code space wrap, for
// over-subscribed codes on purpose).
inline std::vector<unsigned> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
    unsigned perLength[16] = {}, next[16] = {};
    for (std::uint8_t length : lengths) ++perLength[length];
    perLength[0] = 0;
    unsigned code = 0;
    for (unsigned length = 1; length < 16; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<unsigned> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

constexpr unsigned lengthBases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned lengthBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned distanceBases[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned distanceBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

inline unsigned lengthSymbol(unsigned length) {
    if (length == 258) return 28;
    unsigned i = 0;
    while (i + 1 < 28 && lengthBases[i + 1] <= length) ++i;
    return i;
}
inline unsigned distanceSymbol(unsigned distance) {
    unsigned i = 0;
    while (i + 1 < 30 && distanceBases[i + 1] <= distance) ++i;
    return i;
}

// The symbols of a block under codes of these lengths (literal/length
// code, distance code), then the end of block.
inline void writeSymbols(bitWriter& w, const std::vector<deflateSymbol>& symbols,
                         const std::vector<std::uint8_t>& literalLengths,
                         const std::vector<std::uint8_t>& distanceLengths) {
    const std::vector<unsigned> literal = canonicalCodes(literalLengths), distance = canonicalCodes(distanceLengths);
    for (const deflateSymbol& s : symbols) {
        if (s.length == 0) {
            w.code(literal[s.value], literalLengths[s.value]);
            continue;
        }
        const unsigned l = lengthSymbol(s.length), d = distanceSymbol(s.distance);
        w.code(literal[257 + l], literalLengths[257 + l]);
        w.bits(s.length - lengthBases[l], lengthBits[l]);
        w.code(distance[d], distanceLengths[d]);
        w.bits(s.distance - distanceBases[d], distanceBits[d]);
    }
    w.code(literal[256], literalLengths[256]);
}

inline std::vector<std::uint8_t> fixedLiteralLengths() {
    std::vector<std::uint8_t> lengths(288, 8);
    for (unsigned s = 144; s < 256; ++s) lengths[s] = 9;
    for (unsigned s = 256; s < 280; ++s) lengths[s] = 7;
    return lengths;
}

inline void fixedBlock(bitWriter& w, const std::vector<deflateSymbol>& symbols, bool last) {
    w.bits(last, 1);
    w.bits(1, 2);
    writeSymbols(w, symbols, fixedLiteralLengths(), std::vector<std::uint8_t>(30, 5));
}

inline void storedBlock(bitWriter& w, const std::string& bytes, bool last) {
    w.bits(last, 1);
    w.bits(0, 2);
    w.toByte();
    w.bits(bytes.size(), 16);
    w.bits(~bytes.size() & 0xffff, 16);
    w.bytes += bytes;
}

constexpr unsigned lengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block with these code lengths (any: complete or not), its
// code lengths written with `lengthCodeLengths` (19, by symbol; complete
// unless a test wants otherwise), runs of zeros as codes 17 and 18 when
// those have codes.
inline void dynamicBlock(bitWriter& w, const std::vector<deflateSymbol>& symbols,
                         std::vector<std::uint8_t> literalLengths, std::vector<std::uint8_t> distanceLengths, bool last,
                         std::vector<std::uint8_t> lengthCodeLengths = {}) {
    if (lengthCodeLengths.empty()) {
        lengthCodeLengths.assign(19, 5);  // 13 codes of 4 bits and 6 of 5: complete
        for (unsigned s = 0; s < 13; ++s) lengthCodeLengths[s] = 4;
    }
    while (literalLengths.size() < 257) literalLengths.push_back(0);
    if (distanceLengths.empty()) distanceLengths.push_back(0);
    w.bits(last, 1);
    w.bits(2, 2);
    w.bits(literalLengths.size() - 257, 5);
    w.bits(distanceLengths.size() - 1, 5);
    w.bits(15, 4);  // all 19 code-length lengths
    for (unsigned i = 0; i < 19; ++i) w.bits(lengthCodeLengths[lengthOrder[i]], 3);
    const std::vector<unsigned> lengthCodes = canonicalCodes(lengthCodeLengths);
    std::vector<std::uint8_t> all = literalLengths;
    all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
    for (std::size_t i = 0; i < all.size();) {
        std::size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i]) ++run;
        if (all[i] == 0 && run >= 11 && lengthCodeLengths[18]) {
            run = std::min<std::size_t>(run, 138);
            w.code(lengthCodes[18], lengthCodeLengths[18]);
            w.bits(run - 11, 7);
        } else if (all[i] == 0 && run >= 3 && lengthCodeLengths[17]) {
            run = std::min<std::size_t>(run, 10);
            w.code(lengthCodes[17], lengthCodeLengths[17]);
            w.bits(run - 3, 3);
        } else {
            run = 1;
            w.code(lengthCodes[all[i]], lengthCodeLengths[all[i]]);
        }
        i += run;
    }
    writeSymbols(w, symbols, literalLengths, distanceLengths);
}

// Lengths of a random complete code over the symbols marked in `used` (at
// least two), none longer than `most`: leaves split at random.
inline std::vector<std::uint8_t> randomCompleteLengths(const std::vector<bool>& used, unsigned most,
                                                       std::mt19937_64& next) {
    std::vector<unsigned> symbols;
    for (unsigned s = 0; s < used.size(); ++s)
        if (used[s]) symbols.push_back(s);
    std::vector<std::uint8_t> depths = {1, 1};
    while (depths.size() < symbols.size()) {
        std::size_t leaf = next() % depths.size();
        while (depths[leaf] >= most) leaf = (leaf + 1) % depths.size();
        ++depths[leaf];
        depths.push_back(depths[leaf]);
    }
    std::shuffle(depths.begin(), depths.end(), next);
    std::vector<std::uint8_t> lengths(used.size(), 0);
    for (std::size_t i = 0; i < symbols.size(); ++i) lengths[symbols[i]] = depths[i];
    return lengths;
}

// A dynamic block of these symbols under random complete codes.
inline void randomDynamicBlock(bitWriter& w, const std::vector<deflateSymbol>& symbols, bool last,
                               std::mt19937_64& next) {
    std::vector<bool> literals(286, false), distances(30, false);
    literals[256] = true;
    for (const deflateSymbol& s : symbols) {
        if (s.length == 0) {
            literals[s.value] = true;
        } else {
            literals[257 + lengthSymbol(s.length)] = true;
            distances[distanceSymbol(s.distance)] = true;
        }
    }
    literals[next() % 286] = true;  // at least two
    unsigned distanceCount = 0;
    for (bool u : distances) distanceCount += u;
    if (distanceCount < 2) distances[0] = distances[1] = true;
    std::vector<std::uint8_t> literalLengths = randomCompleteLengths(literals, 15, next);
    std::vector<std::uint8_t> distanceLengths = randomCompleteLengths(distances, 15, next);
    while (literalLengths.size() > 257 && literalLengths.back() == 0) literalLengths.pop_back();
    while (distanceLengths.size() > 1 && distanceLengths.back() == 0) distanceLengths.pop_back();
    dynamicBlock(w, symbols, literalLengths, distanceLengths, last);
}

inline std::string littleEndian(std::uint32_t value, unsigned bytes) {
    std::string out;
    for (unsigned i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 255);
    return out;
}

// The gzip member of raw deflate data and the content it gives, the
// header with `flags` and `fields` (extra field, name, comment as the
// flags say) after its first 10 bytes.
inline std::string gzipMember(const std::string& deflate, const std::string& content, unsigned char flags = 0,
                              const std::string& fields = "") {
    std::string member("\x1f\x8b\x08", 3);
    member += static_cast<char>(flags);
    member += std::string("\0\0\0\0\0\x03", 6);
    member += fields + deflate;
    const auto crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    return member + littleEndian(crc, 4) + littleEndian(static_cast<std::uint32_t>(content.size()), 4);
}

// The same as a BGZF block (a BC extra field with the block's size).
inline std::string bgzfMember(const std::string& deflate, const std::string& content) {
    const std::size_t whole = 18 + deflate.size() + 8;
    return gzipMember(deflate, content, 4, std::string("\x06\0BC\x02\0", 6) + littleEndian(whole - 1, 2));
}

// Applies a deflateSymbol to the content so far.
inline void applySymbol(std::string& content, const deflateSymbol& s) {
    if (s.length == 0) {
        content += static_cast<char>(s.value);
        return;
    }
    for (unsigned i = 0; i < s.length; ++i) content += content[content.size() - s.distance];
}

// A random valid deflate stream of at least `size` bytes of content, of
// every block kind: fixed, dynamic and stored blocks, tiny blocks among
// large ones, long runs, copies from the farthest back, and stored blocks
// that hold deflate data. Into `deflate`; returns the content.
inline std::string randomDeflate(std::mt19937_64& next, std::size_t size, std::string& deflate) {
    static const std::string residues = ">ACDEFGHIKLMNPQRSTVWY\n";
    bitWriter w;
    std::string content;
    while (content.size() < size) {
        const unsigned kind = next() % 7;
        if (kind == 0) {
            std::string bytes;
            // Stored: the stream so far (deflate data), or random bytes.
            if (next() % 2 && !w.bytes.empty())
                bytes = w.bytes.substr(next() % w.bytes.size());
            else
                for (std::size_t n = next() % 3000; n > 0; --n) bytes += static_cast<char>(next() & 255);
            bytes = bytes.substr(0, 65535);
            storedBlock(w, bytes, content.size() + bytes.size() >= size);
            content += bytes;
            continue;
        }
        // Tiny blocks now and then; runs of one byte; the farthest copies.
        const std::size_t count = next() % 8 == 0 ? next() % 4 : 100 + next() % 20000;
        const bool oneLiteral = next() % 6 == 0;
        const unsigned char only = residues[next() % residues.size()];
        std::vector<deflateSymbol> symbols;
        for (std::size_t i = 0; i < count; ++i) {
            deflateSymbol s;
            const unsigned pick = next() % 16;
            if (!content.empty() && pick == 0) {
                s.length = 258;
                s.distance = 1;
            } else if (content.size() >= 32768 && pick == 1) {
                s.length = 3 + next() % 256;
                s.distance = 32768 - next() % 4;
            } else if (!content.empty() && pick < 5) {
                s.length = 3 + next() % 256;
                s.distance = 1 + next() % std::min<std::size_t>(content.size(), 32768);
            } else {
                s.value = oneLiteral ? only : next() % 4 == 0 ? next() & 255 : residues[next() % residues.size()];
            }
            applySymbol(content, s);
            symbols.push_back(s);
        }
        const bool last = content.size() >= size;
        if (kind <= 3)
            randomDynamicBlock(w, symbols, last, next);
        else
            fixedBlock(w, symbols, last);
    }
    w.toByte();
    deflate = w.bytes;
    return content;
}

}  // namespace protseq::testing_deflate
