// The NEON path (aarch64): the AVX2 path's search, 16 bytes at a time, with
// the bits of evaluatePlain, which the tests check. NEON is in every aarch64
// CPU, so nothing here waits for a check.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "features/evaluate_paths.h"

namespace protseq {

namespace {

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
    for (int i = 0; i < 4; ++i)
        pairs[i] = vorrq_u8(vzip1q_u8(v[2 * i], v[2 * i + 1]), vzip2q_u8(v[2 * i], v[2 * i + 1]));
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
// 0, which has no roles and stops nothing. The bytes past the end are the
// text's padding (evalPadding), read and cleared.
inline uint8x16_t tailBytes(const char* at, std::size_t left) { return vandq_u8(load(at), firstPositions(left)); }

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

// The values of `text`; with `toLineEnd`, only of its bytes before the first
// LF or ">", whose place goes to `stop` (text.size() when there is none).
template <bool toLineEnd>
__attribute__((always_inline)) inline featureBits evaluateNeonText(const evalTables& tables, std::string_view text,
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
            const uint8x16_t ends =
                vorrq_u8(vorrq_u8(lineEndBytes(b0), lineEndBytes(b1)), vorrq_u8(lineEndBytes(b2), lineEndBytes(b3)));
            if (vmaxvq_u8(ends) != 0) break;  // found below
        }
        const neonCodes c0 = codeBytes(b0, low, codes), c1 = codeBytes(b1, low, codes), c2 = codeBytes(b2, low, codes),
                        c3 = codeBytes(b3, low, codes);
#pragma GCC unroll 8
        for (int lane = 0; lane < vectorLanes; ++lane)
            found[lane] =
                vorrq_u8(found[lane], vorrq_u8(vorrq_u8(hitsOf(tables, c0, before, lane), hitsOf(tables, c1, c0, lane)),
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
        for (int lane = 0; lane < vectorLanes; ++lane)
            found[lane] = vorrq_u8(found[lane], hitsOf(tables, now, before, lane));
        before = now;
    }
    if constexpr (toLineEnd) {
        if (!ended) *stop = text.size();
    }

    return bitsOfLanes(tables, orOfBytes(found));
}

}  // namespace

// Each takes in its evaluateNeonText whole: a call of the path is one jump,
// not two.
featureBits evaluateNeon(const evalTables& tables, std::string_view line) {
    return evaluateNeonText<false>(tables, line);
}

featureBits evaluateNeonToLineEnd(const evalTables& tables, std::string_view text, std::size_t& stop) {
    return evaluateNeonText<true>(tables, text, &stop);
}

}  // namespace protseq

#endif
