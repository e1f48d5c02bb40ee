// The AVX2 path (x86-64): the scalar pass's search, 32 bytes at a time, with
// the bits of evaluatePlain, which the tests check. Each function carries the
// avx2 target itself rather than the file taking -mavx2, so that no code the
// compiler makes here (inline functions of the headers among it) can run on
// a CPU without AVX2 before the dispatch has asked.
#if defined(__x86_64__)

#include <immintrin.h>

#include "features/evaluate_paths.h"

namespace protseq {

namespace {

// The codes of 32 bytes (see evalTables).
__attribute__((target("avx2"))) inline __m256i codeBytes(__m256i bytes, __m256i low, __m256i codeLow,
                                                         __m256i codeHigh) {
    const __m256i toLookup = _mm256_set1_epi8(0x70);  // keeps 0..15, sends 16 and up past 0x7f
    __m256i at = _mm256_sub_epi8(bytes, low);
    __m256i first16 = _mm256_shuffle_epi8(codeLow, _mm256_adds_epu8(at, toLookup));
    __m256i next16 =
        _mm256_shuffle_epi8(codeHigh, _mm256_adds_epu8(_mm256_sub_epi8(at, _mm256_set1_epi8(16)), toLookup));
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
        pairs[i] =
            _mm256_or_si256(_mm256_unpacklo_epi8(v[2 * i], v[2 * i + 1]), _mm256_unpackhi_epi8(v[2 * i], v[2 * i + 1]));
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
// 0, which has no roles and stops nothing. The bytes past the end are the
// text's padding (evalPadding), read and cleared.
__attribute__((target("avx2"))) inline __m256i tailBytes(const char* at, std::size_t left) {
    const __m256i positions = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                               21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i inText = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(left)), positions);
    return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), inText);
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
__attribute__((target("avx2"), always_inline)) inline featureBits evaluateAvx2Text(const evalTables& tables,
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
                found[lane],
                _mm256_or_si256(_mm256_or_si256(hitsOf(tables, c0, before, lane), hitsOf(tables, c1, c0, lane)),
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
                const __m256i positions = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                           18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
                bytes =
                    _mm256_and_si256(bytes, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(first)), positions));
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

}  // namespace

// With the attributes of evaluateAvx2Text, which each takes in whole: a call
// of the path is one jump, not two.
__attribute__((target("avx2"))) featureBits evaluateAvx2(const evalTables& tables, std::string_view line) {
    return evaluateAvx2Text<false>(tables, line);
}

__attribute__((target("avx2"))) featureBits evaluateAvx2ToLineEnd(const evalTables& tables, std::string_view text,
                                                                  std::size_t& stop) {
    return evaluateAvx2Text<true>(tables, text, &stop);
}

}  // namespace protseq

#endif
