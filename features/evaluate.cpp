// The fast evaluator: one pass over the line sets all 43 bits at once from
// per-byte tables. A feature of k + 2 positions is found where a byte that can
// end it follows, k + 1 positions later, a byte that can start it, with inner
// bytes between. The AVX2 path (x86-64) does the same 32 bytes at a time and
// the NEON path (aarch64) 16 at a time; all give the bits of evaluatePlain,
// which the tests check.
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "features/features.h"

namespace {

// Bytes whose roles number more than this cannot be coded in four bits.
constexpr int maxCodes = 16;
constexpr unsigned char innerFlag = 0x40;
constexpr unsigned char noRoles = 0x80;
// The smallest page the loads of the vector path may meet.
constexpr std::uintptr_t pageSize = 4096;

bool hasRoles(const byteRoles& roles) {
    return roles.last != 0 || roles.first[0] != 0 || roles.first[1] != 0 || roles.first[2] != 0;
}

bool sameRoles(const byteRoles& a, const byteRoles& b) {
    return a.last == b.last && a.first == b.first;
}

// The columns of `bits` whose features have `length` positions, moved to bit
// 0 and up; their run is known to start at `start`.
unsigned runBits(featureBits bits, int start, int length) {
    return static_cast<unsigned>((bits >> start) & ((featureBits{1} << length) - 1));
}

// The columns of the vector paths' lane bits (16 a feature length, as
// laneLast and laneFirst lay them out) in column order.
[[maybe_unused]] featureBits bitsOfLanes(const evalTables& tables, std::uint64_t laneBits) {
    featureBits bits = 0;
    for (int run = 0; run < 4; ++run)
        bits |= runBits(laneBits, 16 * run, tables.runLength[run]) * (featureBits{1} << tables.runStart[run]);
    return bits;
}

// The vector path's tables: every byte with roles or inner within 32 values,
// at most 16 kinds of roles, and for each feature length its columns in one
// run of at most 16.
void buildVectorTables(evalTables& tables, const std::array<int, featureCount>& columnLength) {
    std::array<int, 4> start{}, length{};
    for (int len = 1; len <= 4; ++len) {
        int first = -1, count = 0;
        for (int column = 0; column < featureCount; ++column)
            if (columnLength[column] == len) {
                if (first < 0) first = column;
                if (column != first + count) return;  // not one run
                ++count;
            }
        if (count > 8 * lanesPerLength) return;
        start[len - 1] = std::max(first, 0);
        length[len - 1] = count;
    }

    int lowest = 256, highest = -1;
    for (int byte = 0; byte < 256; ++byte)
        if (hasRoles(tables.roles[byte]) || tables.roles[byte].inner != 0) {
            lowest = std::min(lowest, byte);
            highest = std::max(highest, byte);
        }
    // Byte 0 must stay outside the range: it pads the end of a line.
    if (highest < 0 || lowest == 0 || highest - lowest >= 32) return;

    std::vector<byteRoles> kinds;
    std::array<unsigned char, 32> codes{};
    for (int at = 0; at < 32 && lowest + at < 256; ++at) {
        const byteRoles& roles = tables.roles[lowest + at];
        unsigned char code = noRoles;
        if (hasRoles(roles)) {
            auto kind = std::find_if(kinds.begin(), kinds.end(),
                                     [&](const byteRoles& seen) { return sameRoles(seen, roles); });
            if (kind == kinds.end()) {
                if (kinds.size() == maxCodes) return;
                kind = kinds.insert(kinds.end(), roles);
            }
            code = static_cast<unsigned char>(kind - kinds.begin());
        }
        // The inner set is shared by every column: all ones or none.
        if (roles.inner != 0) code |= innerFlag;
        codes[at] = code ^ noRoles;
    }
    tables.low = static_cast<unsigned char>(lowest);
    std::copy_n(codes.begin(), 16, tables.codeLow.begin());
    std::copy_n(codes.begin() + 16, 16, tables.codeHigh.begin());
    tables.runStart = start;
    tables.runLength = length;
    for (std::size_t code = 0; code < kinds.size(); ++code) {
        const byteRoles& roles = kinds[code];
        for (int run = 0; run < 4; ++run) {
            unsigned last = runBits(roles.last, start[run], length[run]);
            unsigned first = run == 0 ? 0 : runBits(roles.first[run - 1], start[run], length[run]);
            for (int half = 0; half < lanesPerLength; ++half) {
                int lane = run * lanesPerLength + half;
                for (std::size_t copy : {code, code + 16}) {
                    tables.laneLast[lane][copy] = static_cast<unsigned char>(last >> (8 * half));
                    tables.laneFirst[lane][copy] = static_cast<unsigned char>(first >> (8 * half));
                }
            }
        }
    }
    tables.vectorUsable = true;
}

featureBits evaluateScalar(const evalTables& tables, std::string_view line) {
    // ready: columns whose first byte was seen at the right distance, with
    // inner bytes between; waitOne / waitTwo: still one / two inner bytes due.
    featureBits found = 0, ready = 0, waitOne = 0, waitTwo = 0;
    for (char c : line) {
        const byteRoles& roles = tables.roles[static_cast<unsigned char>(c)];
        found |= roles.last & (ready | tables.anywhere);
        ready = roles.first[0] | (waitOne & roles.inner);
        waitOne = roles.first[1] | (waitTwo & roles.inner);
        waitTwo = roles.first[2];
    }
    return found;
}

#if defined(__x86_64__)

// The codes of 32 bytes (see evalTables).
__attribute__((target("avx2"))) inline __m256i codeBytes(__m256i bytes, __m256i low, __m256i codeLow,
                                                         __m256i codeHigh) {
    const __m256i toLookup = _mm256_set1_epi8(0x70);  // keeps 0..15, sends 16 and up past 0x7f
    __m256i at = _mm256_sub_epi8(bytes, low);
    __m256i first16 = _mm256_shuffle_epi8(codeLow, _mm256_adds_epu8(at, toLookup));
    __m256i next16 = _mm256_shuffle_epi8(codeHigh, _mm256_adds_epu8(_mm256_sub_epi8(at, _mm256_set1_epi8(16)), toLookup));
    return _mm256_xor_si256(_mm256_or_si256(first16, next16), _mm256_set1_epi8(static_cast<char>(noRoles)));
}

// The bytes of `now` moved `by` positions later, the first ones from `before`.
template <int by>
__attribute__((target("avx2"))) inline __m256i later(__m256i now, __m256i before) {
    __m256i straddle = _mm256_permute2x128_si256(now, before, 0x03);
    return _mm256_alignr_epi8(now, straddle, 16 - by);
}

__attribute__((target("avx2"))) inline __m256i broadcast16(const std::array<unsigned char, 16>& table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

struct byteCoder {
    __m256i low, codeLow, codeHigh;
};

__attribute__((target("avx2"))) inline __m256i laneTable(const std::array<unsigned char, 32>& table) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table.data()));
}

// One lane's hits in the 32 codes `now`, the codes `before` them ending the
// three positions back. Features of 1 to 4 positions: a last byte, and for
// the longer ones a first byte 1 to 3 back with inner bytes between. Once
// inlined, the shifted codes are shared by all lanes.
__attribute__((target("avx2"))) inline __m256i hitsOf(const evalTables& tables, __m256i now, __m256i before, int lane) {
    const __m256i innerMask = _mm256_set1_epi8(static_cast<char>(innerFlag));
    const int run = lane / lanesPerLength;
    __m256i hit = _mm256_shuffle_epi8(laneTable(tables.laneLast[lane]), now);
    if (run == 0) return hit;
    const __m256i back1 = later<1>(now, before);
    if (run == 1) return _mm256_and_si256(hit, _mm256_shuffle_epi8(laneTable(tables.laneFirst[lane]), back1));
    const __m256i back2 = later<2>(now, before);
    hit = _mm256_and_si256(hit, _mm256_cmpeq_epi8(_mm256_and_si256(back1, innerMask), innerMask));
    if (run == 2) return _mm256_and_si256(hit, _mm256_shuffle_epi8(laneTable(tables.laneFirst[lane]), back2));
    hit = _mm256_and_si256(hit, _mm256_cmpeq_epi8(_mm256_and_si256(back2, innerMask), innerMask));
    return _mm256_and_si256(hit, _mm256_shuffle_epi8(laneTable(tables.laneFirst[lane]), later<3>(now, before)));
}

// The OR of all bytes of each of the eight vectors, as the eight bytes of
// the result, by interleaving them pairwise rather than folding each alone.
__attribute__((target("avx2"))) inline std::uint64_t orOfBytes(const __m256i (&v)[vectorLanes]) {
    __m256i pairs[4], quads[2];
    for (int i = 0; i < 4; ++i)
        pairs[i] = _mm256_or_si256(_mm256_unpacklo_epi8(v[2 * i], v[2 * i + 1]),
                                   _mm256_unpackhi_epi8(v[2 * i], v[2 * i + 1]));
    for (int i = 0; i < 2; ++i)
        quads[i] = _mm256_or_si256(_mm256_unpacklo_epi16(pairs[2 * i], pairs[2 * i + 1]),
                                   _mm256_unpackhi_epi16(pairs[2 * i], pairs[2 * i + 1]));
    // Byte b now belongs to vector b % 8.
    __m256i all = _mm256_or_si256(_mm256_unpacklo_epi32(quads[0], quads[1]), _mm256_unpackhi_epi32(quads[0], quads[1]));
    all = _mm256_or_si256(all, _mm256_srli_si256(all, 8));
    __m128i half = _mm_or_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(half));
}

// The last `left` (< 32) bytes of a text from `at`, the rest of the 32 bytes
// 0, which has no roles and stops nothing.
__attribute__((target("avx2"), no_sanitize_address)) inline __m256i tailBytes(const char* at, std::size_t left) {
    if ((reinterpret_cast<std::uintptr_t>(at) & (pageSize - 1)) <= pageSize - 32) {
        // No copy: 32 bytes within one page cannot fault; those past the end
        // are cleared. (Reading them is why these functions are not checked
        // by AddressSanitizer.)
        const __m256i positions = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                   19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i inText = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(left)), positions);
        return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), inText);
    }
    alignas(32) char tail[32] = {};
    std::memcpy(tail, at, left);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
}

__attribute__((target("avx2"))) inline __m256i load(const char* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

// Where LF or ">" stand among 32 bytes, one bit each.
__attribute__((target("avx2"))) inline unsigned lineEnds(__m256i bytes) {
    const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')),
                                         _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('>')));
    return static_cast<unsigned>(_mm256_movemask_epi8(ends));
}

// The values of `text`; with `toLineEnd`, only of its bytes before the first
// LF or ">", whose place goes to `stop` (text.size() when there is none).
template <bool toLineEnd>
__attribute__((target("avx2"), no_sanitize_address)) featureBits evaluateAvx2(const evalTables& tables,
                                                                             std::string_view text,
                                                                             std::size_t* stop = nullptr) {
    const byteCoder coder{_mm256_set1_epi8(static_cast<char>(tables.low)), broadcast16(tables.codeLow),
                          broadcast16(tables.codeHigh)};
    // Set one by one: as a loop, the compiler makes this a slow memset.
    const __m256i none = _mm256_setzero_si256();
    __m256i found[vectorLanes] = {none, none, none, none, none, none, none, none};

    __m256i before = _mm256_set1_epi8(static_cast<char>(noRoles));
    const char* at = text.data();
    const char* end = at + text.size();
    // Four blocks at a time: their hits are joined before they reach the
    // accumulators, which cuts the work on those.
    for (; end - at >= 128; at += 128) {
        const __m256i b0 = load(at), b1 = load(at + 32), b2 = load(at + 64), b3 = load(at + 96);
        if constexpr (toLineEnd) {
                    if ((lineEnds(b0) | lineEnds(b1) | lineEnds(b2) | lineEnds(b3)) != 0) break;  // found below
        }
        const __m256i c0 = codeBytes(b0, coder.low, coder.codeLow, coder.codeHigh),
                      c1 = codeBytes(b1, coder.low, coder.codeLow, coder.codeHigh),
                      c2 = codeBytes(b2, coder.low, coder.codeLow, coder.codeHigh),
                      c3 = codeBytes(b3, coder.low, coder.codeLow, coder.codeHigh);
#pragma GCC unroll 8
        for (int lane = 0; lane < vectorLanes; ++lane)
            found[lane] = _mm256_or_si256(
                found[lane], _mm256_or_si256(_mm256_or_si256(hitsOf(tables, c0, before, lane), hitsOf(tables, c1, c0, lane)),
                                             _mm256_or_si256(hitsOf(tables, c2, c1, lane), hitsOf(tables, c3, c2, lane))));
        before = c3;
    }
    bool ended = false;
    for (; at < end && !ended; at += 32) {
        const std::size_t left = static_cast<std::size_t>(end - at);
        __m256i bytes = left >= 32 ? load(at) : tailBytes(at, left);
        if constexpr (toLineEnd) {
            if (unsigned ends = lineEnds(bytes); ends != 0) {
                const int first = __builtin_ctz(ends);
                const __m256i positions = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
                bytes = _mm256_and_si256(bytes, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(first)), positions));
                *stop = static_cast<std::size_t>(at - text.data()) + static_cast<std::size_t>(first);
                ended = true;
            }
        }
        const __m256i now = codeBytes(bytes, coder.low, coder.codeLow, coder.codeHigh);
#pragma GCC unroll 8
        for (int lane = 0; lane < vectorLanes; ++lane)
            found[lane] = _mm256_or_si256(found[lane], hitsOf(tables, now, before, lane));
        before = now;
    }
    if constexpr (toLineEnd) {
        if (!ended) *stop = text.size();
    }

    return bitsOfLanes(tables, orOfBytes(found));
}

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#elif defined(__aarch64__)

// A byte's code split for the lookups: `roles` is the number of its roles, or
// 0x80 and up when it has none, which a 16-byte lookup turns into 0; `inner`
// is all ones where the byte may stand between a feature's ends.
struct neonCodes {
    uint8x16_t roles, inner;
};

// The codes of 16 bytes (see evalTables): one lookup in the 32 codes, where
// bytes past the range, and those below `low`, which wrap past it, look up 0.
inline neonCodes codeBytes(uint8x16_t bytes, uint8x16_t low, uint8x16x2_t codes) {
    const uint8x16_t code = veorq_u8(vqtbl2q_u8(codes, vsubq_u8(bytes, low)), vdupq_n_u8(noRoles));
    return {vandq_u8(code, vdupq_n_u8(noRoles | (maxCodes - 1))), vtstq_u8(code, vdupq_n_u8(innerFlag))};
}

// The codes of `now` moved `by` positions later, the first ones from `before`.
template <int by>
inline neonCodes later(const neonCodes& now, const neonCodes& before) {
    return {vextq_u8(before.roles, now.roles, 16 - by), vextq_u8(before.inner, now.inner, 16 - by)};
}

inline uint8x16_t laneTable(const std::array<unsigned char, 32>& table) { return vld1q_u8(table.data()); }

// One lane's hits in the 16 codes `now`, as hitsOf of the AVX2 path.
inline uint8x16_t hitsOf(const evalTables& tables, const neonCodes& now, const neonCodes& before, int lane) {
    const int run = lane / lanesPerLength;
    uint8x16_t hit = vqtbl1q_u8(laneTable(tables.laneLast[lane]), now.roles);
    if (run == 0) return hit;
    const neonCodes back1 = later<1>(now, before);
    if (run == 1) return vandq_u8(hit, vqtbl1q_u8(laneTable(tables.laneFirst[lane]), back1.roles));
    const neonCodes back2 = later<2>(now, before);
    hit = vandq_u8(hit, back1.inner);
    if (run == 2) return vandq_u8(hit, vqtbl1q_u8(laneTable(tables.laneFirst[lane]), back2.roles));
    hit = vandq_u8(hit, back2.inner);
    return vandq_u8(hit, vqtbl1q_u8(laneTable(tables.laneFirst[lane]), later<3>(now, before).roles));
}

// The OR of all bytes of each of the eight vectors, as the eight bytes of
// the result, by interleaving them pairwise rather than folding each alone.
inline std::uint64_t orOfBytes(const uint8x16_t (&v)[vectorLanes]) {
    uint8x16_t pairs[4], quads[2];
    for (int i = 0; i < 4; ++i) pairs[i] = vorrq_u8(vzip1q_u8(v[2 * i], v[2 * i + 1]), vzip2q_u8(v[2 * i], v[2 * i + 1]));
    for (int i = 0; i < 2; ++i) {
        const uint16x8_t a = vreinterpretq_u16_u8(pairs[2 * i]), b = vreinterpretq_u16_u8(pairs[2 * i + 1]);
        quads[i] = vreinterpretq_u8_u16(vorrq_u16(vzip1q_u16(a, b), vzip2q_u16(a, b)));
    }
    // Byte b now belongs to vector b % 8.
    const uint32x4_t a = vreinterpretq_u32_u8(quads[0]), b = vreinterpretq_u32_u8(quads[1]);
    const uint64x2_t all = vreinterpretq_u64_u32(vorrq_u32(vzip1q_u32(a, b), vzip2q_u32(a, b)));
    return vgetq_lane_u64(all, 0) | vgetq_lane_u64(all, 1);
}

inline uint8x16_t load(const char* from) { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(from)); }

// All ones at the first `count` of 16 positions, 0 after.
inline uint8x16_t firstPositions(std::size_t count) {
    const uint8x16_t positions = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return vcltq_u8(positions, vdupq_n_u8(static_cast<std::uint8_t>(count)));
}

// The last `left` (< 16) bytes of a text from `at`, the rest of the 16 bytes
// 0, which has no roles and stops nothing.
__attribute__((no_sanitize_address)) inline uint8x16_t tailBytes(const char* at, std::size_t left) {
    if ((reinterpret_cast<std::uintptr_t>(at) & (pageSize - 1)) <= pageSize - 16) {
        // No copy: 16 bytes within one page cannot fault; those past the end
        // are cleared. (Reading them is why these functions are not checked
        // by AddressSanitizer.)
        return vandq_u8(load(at), firstPositions(left));
    }
    unsigned char tail[16] = {};
    std::memcpy(tail, at, left);
    return vld1q_u8(tail);
}

// All ones where LF or ">" stand among 16 bytes.
inline uint8x16_t lineEndBytes(uint8x16_t bytes) {
    return vorrq_u8(vceqq_u8(bytes, vdupq_n_u8('\n')), vceqq_u8(bytes, vdupq_n_u8('>')));
}

// The place of the first of `ends` (lineEndBytes), 16 when there is none:
// narrowed to four bits a byte, they fit in one 64-bit word.
inline int firstLineEnd(uint8x16_t ends) {
    const std::uint64_t nibbles = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(ends), 4)), 0);
    return nibbles == 0 ? 16 : __builtin_ctzll(nibbles) / 4;
}

// The values of `text`, as evaluateAvx2, 16 bytes at a time.
template <bool toLineEnd>
__attribute__((no_sanitize_address)) featureBits evaluateNeon(const evalTables& tables, std::string_view text,
                                                              std::size_t* stop = nullptr) {
    const uint8x16_t low = vdupq_n_u8(tables.low);
    const uint8x16x2_t codes = {{vld1q_u8(tables.codeLow.data()), vld1q_u8(tables.codeHigh.data())}};
    const uint8x16_t none = vdupq_n_u8(0);
    uint8x16_t found[vectorLanes] = {none, none, none, none, none, none, none, none};

    neonCodes before{vdupq_n_u8(noRoles), none};
    const char* at = text.data();
    const char* end = at + text.size();
    // Four blocks at a time: their hits are joined before they reach the
    // accumulators, which cuts the work on those.
    for (; end - at >= 64; at += 64) {
        const uint8x16_t b0 = load(at), b1 = load(at + 16), b2 = load(at + 32), b3 = load(at + 48);
        if constexpr (toLineEnd) {
            const uint8x16_t ends = vorrq_u8(vorrq_u8(lineEndBytes(b0), lineEndBytes(b1)),
                                             vorrq_u8(lineEndBytes(b2), lineEndBytes(b3)));
            if (vmaxvq_u8(ends) != 0) break;  // found below
        }
        const neonCodes c0 = codeBytes(b0, low, codes), c1 = codeBytes(b1, low, codes), c2 = codeBytes(b2, low, codes),
                        c3 = codeBytes(b3, low, codes);
#pragma GCC unroll 8
        for (int lane = 0; lane < vectorLanes; ++lane)
            found[lane] = vorrq_u8(found[lane],
                                   vorrq_u8(vorrq_u8(hitsOf(tables, c0, before, lane), hitsOf(tables, c1, c0, lane)),
                                            vorrq_u8(hitsOf(tables, c2, c1, lane), hitsOf(tables, c3, c2, lane))));
        before = c3;
    }
    bool ended = false;
    for (; at < end && !ended; at += 16) {
        const std::size_t left = static_cast<std::size_t>(end - at);
        uint8x16_t bytes = left >= 16 ? load(at) : tailBytes(at, left);
        if constexpr (toLineEnd) {
            if (const int first = firstLineEnd(lineEndBytes(bytes)); first < 16) {
                bytes = vandq_u8(bytes, firstPositions(static_cast<std::size_t>(first)));
                *stop = static_cast<std::size_t>(at - text.data()) + static_cast<std::size_t>(first);
                ended = true;
            }
        }
        const neonCodes now = codeBytes(bytes, low, codes);
#pragma GCC unroll 8
        for (int lane = 0; lane < vectorLanes; ++lane) found[lane] = vorrq_u8(found[lane], hitsOf(tables, now, before, lane));
        before = now;
    }
    if constexpr (toLineEnd) {
        if (!ended) *stop = text.size();
    }

    return bitsOfLanes(tables, orOfBytes(found));
}

#endif

}  // namespace

evalTables buildEvalTables(const std::vector<FeatureGroup>& groups) {
    evalTables tables;
    std::bitset<256> innerSet;
    bool innerSeen = false;
    std::array<int, featureCount> columnLength{};
    int column = 0;
    for (const FeatureGroup& group : groups) {
        for (const std::string& item : group.items) {
            if (column >= featureCount) return tables;
            bytePattern pattern;
            if (group.kind == testKind::pattern) {
                pattern = compilePattern(item);
            } else {
                for (char c : item) pattern.emplace_back().set(static_cast<unsigned char>(c));
            }
            if (pattern.empty() || pattern.size() > 4) return tables;
            columnLength[column] = static_cast<int>(pattern.size());
            featureBits bit = featureBits{1} << column++;
            for (int byte = 0; byte < 256; ++byte) {
                byteRoles& roles = tables.roles[byte];
                if (pattern.back().test(byte)) roles.last |= bit;
                if (pattern.size() >= 2 && pattern.front().test(byte)) roles.first[pattern.size() - 2] |= bit;
            }
            if (pattern.size() == 1) tables.anywhere |= bit;
            for (std::size_t k = 1; k + 1 < pattern.size(); ++k) {
                if (innerSeen && pattern[k] != innerSet) return tables;
                innerSet = pattern[k];
                innerSeen = true;
            }
        }
    }
    if (column != featureCount) return tables;
    for (int byte = 0; byte < 256; ++byte)
        if (innerSet.test(byte)) tables.roles[byte].inner = ~featureBits{0};
    tables.usable = true;
    buildVectorTables(tables, columnLength);
    return tables;
}

bool byteIsInert(const FeatureSet& set, unsigned char byte) {
    return set.tables.usable && !hasRoles(set.tables.roles[byte]) && set.tables.roles[byte].inner == 0;
}

bool evalPathUsable(const FeatureSet& set, evalPath path) {
    if (!set.tables.usable) return false;
    switch (path) {
        case evalPath::scalar:
            return true;
        case evalPath::avx2:
#if defined(__x86_64__)
            return set.tables.vectorUsable && cpuHasAvx2();
#else
            return false;
#endif
        case evalPath::neon:
#if defined(__aarch64__)
            return set.tables.vectorUsable;  // every aarch64 CPU has NEON
#else
            return false;
#endif
    }
    return false;
}

namespace {

// The vector path of this CPU when the tables take it, else the scalar pass.
evalPath fastestPath(const evalTables& tables) {
#if defined(__x86_64__)
    if (tables.vectorUsable && cpuHasAvx2()) return evalPath::avx2;
#elif defined(__aarch64__)
    if (tables.vectorUsable) return evalPath::neon;
#endif
    return evalPath::scalar;
}

featureBits evaluateOn(const evalTables& tables, std::string_view line, evalPath path) {
#if defined(__x86_64__)
    if (path == evalPath::avx2) return evaluateAvx2<false>(tables, line);
#elif defined(__aarch64__)
    if (path == evalPath::neon) return evaluateNeon<false>(tables, line);
#endif
    return evaluateScalar(tables, line);
}

std::size_t lineEndIn(std::string_view text) {
    std::size_t stop = text.find_first_of("\n>");
    return stop == std::string_view::npos ? text.size() : stop;
}

featureBits evaluateToLineEndOn(const evalTables& tables, std::string_view text, std::size_t& stop, evalPath path) {
#if defined(__x86_64__)
    if (path == evalPath::avx2) return evaluateAvx2<true>(tables, text, &stop);
#elif defined(__aarch64__)
    if (path == evalPath::neon) return evaluateNeon<true>(tables, text, &stop);
#endif
    stop = lineEndIn(text);
    return evaluateScalar(tables, text.substr(0, stop));
}

}  // namespace

evalPath chosenEvalPath(const FeatureSet& set) { return fastestPath(set.tables); }

featureBits evaluateWith(const FeatureSet& set, std::string_view line, evalPath path) {
    return evaluateOn(set.tables, line, path);
}

featureBits evaluate(const FeatureSet& set, std::string_view line) {
    if (!set.tables.usable) return evaluatePlain(set, line);
    return evaluateOn(set.tables, line, fastestPath(set.tables));
}

featureBits evaluateToLineEndWith(const FeatureSet& set, std::string_view text, std::size_t& stop, evalPath path) {
    return evaluateToLineEndOn(set.tables, text, stop, path);
}

featureBits evaluateToLineEnd(const FeatureSet& set, std::string_view text, std::size_t& stop) {
    if (set.tables.usable) return evaluateToLineEndOn(set.tables, text, stop, fastestPath(set.tables));
    stop = lineEndIn(text);
    return evaluatePlain(set, text.substr(0, stop));
}
