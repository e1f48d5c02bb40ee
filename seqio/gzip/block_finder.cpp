#include "seqio/gzip/block_finder.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.h"
#include "seqio/gzip/member.h"

namespace protseq {

namespace {

// The most a buffer of symbols may map and still be kept for the next chunk
// when its chunk is given up: that of the small chunks handed over in runs
// (below 16 KiB), whose buffers would otherwise be mapped again chunk after
// chunk. A larger one goes back at once: every worker keeping one of a
// chunk of too much content would hold megabytes beside the bound.
constexpr std::size_t keptSymbolBytes = std::size_t{512} << 10;

// Symbols decoded at most between looks at whether the chunk is still
// wanted (one at each block's end too): a stop waits for no more than their
// decode (a fraction of a millisecond), and the look costs a load and a
// call for each 64 Ki symbols.
constexpr std::size_t stopCheckSymbols = std::size_t{64} << 10;

// Whether the code-length code of a dynamic header at `bit` (its first
// bits `head`) is complete.
inline bool lengthCodeComplete(const std::uint8_t* in, std::uint64_t bit, std::uint64_t head) {
    return codeLengthKraft(peekBits(in, bit + 17), 4 + (head >> 13 & 15)) == 128;
}

// Whether a stored block's header at `bit` (its first bits `head`) has
// zeros to the byte and a length that its complement follows. Without a
// branch: the finder tries many.
inline bool storedLengthChecks(const std::uint8_t* in, std::uint64_t inBits, std::uint64_t bit, std::uint64_t head) {
    const std::uint64_t aligned = (bit + 3 + 7) & ~std::uint64_t{7};
    const bool zeros = ((head >> 3) & ((std::uint64_t{1} << (aligned - bit - 3)) - 1)) == 0;
    const std::uint64_t length = peekBits(in, aligned) & 0xffffffffu;
    return zeros & (((length ^ length >> 16) & 0xffff) == 0xffff) & (aligned + 32 <= inBits);
}

}  // namespace

bool headerMayStart(const std::uint8_t* in, std::uint64_t inBits, std::uint64_t bit, bool fixed) {
    const std::uint64_t head = peekBits(in, bit);
    const unsigned type = head >> 1 & 3;
    if (type == 0) return !fixed && storedLengthChecks(in, inBits, bit, head);
    if (type == 1) return fixed;
    if (type == 3 || fixed) return false;
    if ((head >> 3 & 31) > 29 || (head >> 8 & 31) > 29) return false;
    return lengthCodeComplete(in, bit, head);
}

namespace {

// Whether the bits at `bit`, which pass headerMayStart, can start a block
// of the kinds looked for: stored, fixed, or dynamic with a header that
// reads as whole codes. Builds the tables of a dynamic block into `c`,
// a cursor at `bit` outside any block.
bool plausibleStart(inflateCursor& c, const std::uint8_t* in, std::uint64_t inBits, std::uint64_t bit) {
    if ((peekBits(in, bit) >> 1 & 3) != 2) return true;
    return readDynamicHeader(c, in, inBits, codeRule::search) == headerRead::ok;
}

// The bits from `firstBit` on that start the same block: for a stored block
// that is not the last, every bit up to 3 before its length whose bits to
// there are all zero (the finder takes the first).
std::uint64_t lastEquivalentBit(const std::uint8_t* in, std::uint64_t firstBit) {
    if ((peekBits(in, firstBit) & 7) != 0) return firstBit;
    const std::uint64_t aligned = (firstBit + 3 + 7) & ~std::uint64_t{7};
    return aligned - 3;
}

// Whether a member whose last block ends at `bit` can end there: its
// trailer, then bytes that start a member, zeros, or nothing.
bool memberMayEndAt(const std::uint8_t* in, std::size_t heldBytes, std::uint64_t bit) {
    const std::size_t next = static_cast<std::size_t>((bit + 7) / 8) + 8;
    if (next > heldBytes) return false;
    memberStart start;
    std::size_t used = 0;
    failNote note;
    return scanMemberStart(in + next, heldBytes - next, start, used, note) != memberScan::broken;
}

// After a member's last block that ends at `bit`: its trailer, then the
// next member's whole header, held and ending within the chunk's own bytes
// (`dataByte`: the next member's deflate data). Anything else (zero bytes,
// the end, a header cut off or broken) is left to the in-order decoding.
bool nextMemberAt(const chunkBytes& chunk, std::uint64_t bit, std::size_t& dataByte, memberEndIn& end) {
    const std::size_t trailer = static_cast<std::size_t>((bit + 7) / 8);
    if (trailer + 8 > chunk.heldBytes) return false;
    end.crc = readLe32(chunk.bytes + trailer);
    end.size = readLe32(chunk.bytes + trailer + 4);
    memberStart start;
    std::size_t used = 0;
    failNote note;
    const std::size_t header = trailer + 8;
    if (scanMemberStart(chunk.bytes + header, chunk.heldBytes - header, start, used, note) != memberScan::reached)
        return false;
    dataByte = header + used;
    return dataByte < chunk.rangeBytes;
}

// The first position from `at` where a member's first three bytes (1f 8b
// 08) start and end before `end`, or `end`. 16 positions at a time: in
// compressed bytes a 1f comes every 256, too often to look for it alone.
std::size_t nextMemberMagic(const std::uint8_t* in, std::size_t at, std::size_t end) {
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(0x1f), second = _mm_set1_epi8(static_cast<char>(0x8b)),
                  third = _mm_set1_epi8(8);
    // Reads up to 17 bytes past `at`, within the padding past `end`.
    for (; at + 3 <= end; at += 16) {
        const auto bytesAt = [in, at](std::size_t k) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + k));
        };
        const __m128i hit =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(bytesAt(0), first), _mm_cmpeq_epi8(bytesAt(1), second)),
                          _mm_cmpeq_epi8(bytesAt(2), third));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask == 0) continue;
        const std::size_t found = at + static_cast<unsigned>(__builtin_ctz(mask));
        return found + 3 <= end ? found : end;
    }
    return end;
#else
    for (; at + 3 <= end; ++at) {
        const void* found = std::memchr(in + at, 0x1f, end - at);
        if (!found) return end;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - in);
        if (at + 3 <= end && in[at + 1] == 0x8b && in[at + 2] == 8) return at;
    }
    return end;
#endif
}

// The deflate data of the first member whose whole header lies in the
// chunk's own bytes (as `cat` of many small files makes them), or none: a
// member's first block is a start no search need find.
std::uint64_t firstMemberData(const chunkBytes& chunk) {
    const std::uint8_t* in = chunk.bytes;
    for (std::size_t at = 0; at + 3 <= chunk.rangeBytes;) {
        at = nextMemberMagic(in, at, chunk.rangeBytes);
        if (at == chunk.rangeBytes) break;
        memberStart start;
        std::size_t used = 0;
        failNote note;
        if (scanMemberStart(in + at, chunk.heldBytes - at, start, used, note) == memberScan::reached) {
            if (at + used >= chunk.rangeBytes) break;
            return (at + used) * std::uint64_t{8};
        }
        ++at;
    }
    return noHintBit;
}

// The search of one chunk: its bytes, where the symbols go, and the work
// its false starts have cost so far.
struct chunkSearch {
    const chunkBytes& chunk;
    inflateCursor& c;
    chunkDecode& result;
    std::uint16_t* out = nullptr;
    std::uint64_t inBits = 0, rangeBits = 0;
    std::size_t limit = 0;  // the symbols the buffer holds
    // The symbols decoded from false starts are bounded, so that a chunk
    // where nearly every bit looks like a start (inside a fixed block of one
    // repeated literal every bit decodes as far as the bytes go) costs a few
    // times its own decode. The starts tried are at most two for each bit.
    std::uint64_t budget = 0;
    std::uint64_t wasted = 0, tried = 0;
    std::size_t produced = windowSize;  // by the start tried last
};

// One start's decode, block by block: where the last block boundary and
// the member being decoded are.
struct trialDecode {
    std::uint64_t startBit = 0;
    std::uint64_t boundaryBit = 0;
    std::size_t boundaryProduced = 0;
    // The member being decoded: where its history begins in `out` (the
    // first member's with the markers) and its deflate data.
    std::size_t historyBase = 0;
    std::uint64_t memberBit = 0;
    // Past twice the chunk's size in symbols, the content must not be more
    // than 8 times the bytes it came from: a bomb is given up before it
    // fills the buffer.
    std::size_t softLimit = 0;
};

enum class trialEnd { goOn, decoded, falseStart, tooLong };

bool searchStopped(const chunkSearch& s) {
    return s.chunk.stopping && s.chunk.stopping->load(std::memory_order_relaxed);
}

// The decode ends at `bit`, `produced` symbols in.
void stopAt(chunkSearch& s, std::uint64_t bit, std::size_t produced, bool memberEnd) {
    s.result.stopBit = bit;
    s.result.produced = produced;
    s.result.memberEnd = memberEnd;
}

// A member after the first that cannot be decoded here is left to the
// in-order decoding: the decode stops at the member end before. With no
// member ended, the start was a false one.
trialEnd stopAtLastMemberEnd(chunkSearch& s) {
    if (s.result.members.empty()) return trialEnd::falseStart;
    const memberEndIn last = s.result.members.back();
    s.result.members.pop_back();
    stopAt(s, last.bit, last.produced, true);
    return trialEnd::decoded;
}

// One block at a time (stop at the next boundary), and within a block a
// step of stopCheckSymbols: after each, a look at whether the chunk is
// still wanted.
inflateEnd decodeStep(chunkSearch& s, trialDecode& t) {
    std::size_t made = s.produced - t.historyBase;
    const std::size_t stepLimit = std::min(t.softLimit, s.produced + stopCheckSymbols);
    const inflateEnd end =
        inflateRun(s.c, s.chunk.bytes, s.inBits, s.out + t.historyBase, made, stepLimit - t.historyBase, s.c.bit + 1);
    s.produced = t.historyBase + made;
    return end;
}

// The buffer full: a step's limit, the soft limit of a content that has
// not grown past 8 times its bytes, or the end of the buffer.
trialEnd afterOutFull(chunkSearch& s, trialDecode& t) {
    if (s.produced < t.softLimit) return trialEnd::goOn;
    if (t.softLimit < s.limit && s.produced - windowSize <= (s.c.bit - t.startBit) / 8 * 8) {
        t.softLimit = s.limit;
        return trialEnd::goOn;
    }
    if (!s.result.members.empty()) return stopAtLastMemberEnd(s);
    return trialEnd::tooLong;
}

// The bytes held end inside a block: the decode ends at the boundary
// before it, if there is one past the member's start.
trialEnd afterNeedInput(chunkSearch& s, const trialDecode& t) {
    s.result.bytesRanOut = true;
    if (t.boundaryBit == t.memberBit) return stopAtLastMemberEnd(s);
    stopAt(s, t.boundaryBit, t.boundaryProduced, false);
    return trialEnd::decoded;
}

// A member's last block ended at the cursor.
trialEnd afterMemberEnd(chunkSearch& s, trialDecode& t) {
    // A false start ends at a block marked last about as often as at any
    // other: the member's trailer must be followed by another member, zero
    // bytes or the end of the bytes held.
    if (s.result.members.empty() && !memberMayEndAt(s.chunk.bytes, s.chunk.heldBytes, s.c.bit))
        return trialEnd::falseStart;
    stopAt(s, t.boundaryBit, s.produced, true);
    // Short members: the next one is decoded here too, from an empty
    // window, so that a chunk of many is decoded whole.
    std::size_t dataByte = 0;
    memberEndIn ended{s.c.bit, s.produced, 0, 0};
    if (!nextMemberAt(s.chunk, s.c.bit, dataByte, ended)) return trialEnd::decoded;
    s.result.members.push_back(ended);
    t.historyBase = s.produced;
    t.memberBit = t.boundaryBit = dataByte * std::uint64_t{8};
    t.boundaryProduced = s.produced;
    s.c.bit = t.memberBit;
    s.c.inBlock = false;
    s.c.finalBlock = false;
    return trialEnd::goOn;
}

// The decode from a plausible start at `startBit`: decoded when it reaches
// the chunk's end or the member's end, or (after a whole block) the end of
// the bytes held. Kept out of the search's loop, which it would slow down
// at each of the many starts that are not plausible.
[[gnu::noinline]] trialEnd decodePlausible(chunkSearch& s, std::uint64_t startBit) {
    s.result.members.clear();
    s.c.bit = startBit;
    s.c.inBlock = false;
    s.c.finalBlock = false;
    trialDecode t{.startBit = startBit,
                  .boundaryBit = startBit,
                  .boundaryProduced = s.produced,
                  .historyBase = 0,
                  .memberBit = startBit,
                  .softLimit = std::min(s.limit, windowSize + 2 * s.chunk.rangeBytes)};
    trialEnd next = trialEnd::goOn;
    while (next == trialEnd::goOn) {
        const inflateEnd end = decodeStep(s, t);
        if (searchStopped(s)) return trialEnd::falseStart;
        if (end == inflateEnd::invalid) {
            next = stopAtLastMemberEnd(s);
        } else if (end == inflateEnd::outFull) {
            next = afterOutFull(s, t);
        } else if (end == inflateEnd::needInput) {
            next = afterNeedInput(s, t);
        } else {
            t.boundaryBit = s.c.bit;
            t.boundaryProduced = s.produced;
            if (end == inflateEnd::finalEnd) {
                next = afterMemberEnd(s, t);
            } else if (s.c.bit >= s.rangeBits) {
                stopAt(s, t.boundaryBit, s.produced, false);
                next = trialEnd::decoded;
            }
        }
    }
    if (next != trialEnd::decoded) return next;
    s.result.firstBit = startBit;
    s.result.lastBit = lastEquivalentBit(s.chunk.bytes, startBit);
    return trialEnd::decoded;
}

// A start tried: decoded from if its bits can start a block of the kind
// (`checked`: they pass headerMayStart, as the search's starts do).
trialEnd decodeFrom(chunkSearch& s, std::uint64_t startBit, bool fixed, bool checked) {
    s.produced = windowSize;
    ++s.tried;
    s.c.bit = startBit;
    s.c.inBlock = false;
    s.c.finalBlock = false;
    if (!checked && !headerMayStart(s.chunk.bytes, s.inBits, startBit, fixed)) return trialEnd::falseStart;
    if (!plausibleStart(s.c, s.chunk.bytes, s.inBits, startBit)) return trialEnd::falseStart;
    return decodePlausible(s, startBit);
}

// After a false start its symbols are work wasted; past the budget, or once
// the chunk's turn has come in order, it is left to be decoded in order.
bool overBudget(chunkSearch& s) {
    s.wasted += s.produced - windowSize;
    s.result.searchWork = s.wasted + s.tried;
    if (s.wasted > s.budget || searchStopped(s)) return true;
    // Wanted in order after false starts of as many symbols as the chunk has
    // bytes (far more than a chunk of an ordinary stream wastes): decoding
    // it in order costs less than searching on.
    return s.wasted >= s.chunk.rangeBytes && s.chunk.wantedNow &&
           s.chunk.wantedNow->load(std::memory_order_relaxed) == s.chunk.name;
}

// A chunk of too much content is decoded in order, in pieces: the memory
// its symbols took goes back at once. A small buffer is kept: mapping it
// again (and its markers) would cost more than its decode.
void dropLargeSymbols(symbolBuffer& symbols) {
    if (symbols.capacity * sizeof(std::uint16_t) > keptSymbolBytes) symbols = {};
}

// Tries a start: true when the search is over, the chunk decoded from it
// or given up.
bool searchEndsWith(chunkSearch& s, symbolBuffer& symbols, std::uint64_t bit, bool fixed, bool checked) {
    const trialEnd end = decodeFrom(s, bit, fixed, checked);
    if (end == trialEnd::decoded) {
        s.result.decoded = true;
        s.result.searchWork = s.wasted + s.tried + (s.produced - windowSize);
        return true;
    }
    if (end == trialEnd::tooLong) {
        dropLargeSymbols(symbols);
        return true;
    }
    return overBudget(s);
}

// Of the 32 positions from the word `w`'s first bit, those whose bits can
// start a block of the kind looked for: by their block type, and for a
// dynamic block counts of codes that can be.
struct startCandidates {
    std::uint64_t dynamic = 0, stored = 0, fixed = 0;
};
startCandidates candidateStarts(std::uint64_t w, bool fixed) {
    if (fixed) return {.fixed = w >> 1 & ~(w >> 2) & 0xffffffffu};             // type 1
    const std::uint64_t manyLiterals = w >> 4 & w >> 5 & w >> 6 & w >> 7;      // 30 or 31 (+257)
    const std::uint64_t manyDistances = w >> 9 & w >> 10 & w >> 11 & w >> 12;  // 30 or 31 (+1)
    const std::uint64_t dynamic = ~(w >> 1) & w >> 2 & ~manyLiterals & ~manyDistances;
    // A stored block's padding to the byte is zeros: its first two bits are
    // looked at here where the padding has them (bases are whole words, so
    // bit 5 of each byte is the position whose header ends at a byte, bit 4
    // one with a bit of padding).
    const std::uint64_t stored =
        ~(w >> 1) & ~(w >> 2) & ~(w >> 3 & ~std::uint64_t{0x20202020}) & ~(w >> 4 & ~std::uint64_t{0x30303030});
    return {.dynamic = dynamic & 0xffffffffu, .stored = stored & 0xffffffffu};
}

// Whether a stored block's length and its complement may start at any of
// the bytes that the headers of the 64 positions from `baseBit` (a whole
// byte) align to: a pair of bytes whose complements follow them. Nearly
// never: the stored checks are then left out for all 64.
inline bool storedLengthNear(const std::uint8_t* in, std::uint64_t baseBit) {
    const std::uint8_t* at = in + baseBit / 8;
    const auto word = [at](std::size_t k) {
        std::uint64_t w;
        std::memcpy(&w, at + k, sizeof w);
        return w;
    };
    // 0x80 in each byte of `z` that is zero.
    const auto zeroBytes = [](std::uint64_t z) {
        constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
        return ~(((z & low7) + low7) | z | low7);
    };
    // Byte m of these is zero where byte 1 + m (2 + m) is the complement of
    // the one 2 on: the headers align to bytes 1 to 9.
    const std::uint64_t fromFirst = zeroBytes(~(word(1) ^ word(3))), fromThird = zeroBytes(~(word(3) ^ word(5)));
    return ((fromFirst & fromFirst >> 8) | (fromThird & fromThird >> 8)) != 0;
}

#if defined(__x86_64__)
// The 64 bytes of a vector, from a table made at compile time.
template <class Table>
__attribute__((target("avx512bw,avx512vbmi"))) inline __m512i vectorOf(const Table& bytes) {
    return _mm512_loadu_si512(bytes.data());
}

constexpr std::array<std::uint8_t, 64> bytesFrom(unsigned offset) {
    std::array<std::uint8_t, 64> at{};
    for (unsigned j = 0; j < 64; ++j) at[j] = static_cast<std::uint8_t>(j / 8 + j % 8 + offset);
    return at;
}
constexpr std::array<std::uint8_t, 64> bitOfLane = [] {
    std::array<std::uint8_t, 64> at{};
    for (unsigned j = 0; j < 64; ++j) at[j] = static_cast<std::uint8_t>(j % 8);
    return at;
}();
// A code length's share of the Kraft sum in units of 2^-7, by the low 3
// bits of a byte.
constexpr std::array<std::uint8_t, 64> kraftShare = [] {
    std::array<std::uint8_t, 64> at{};
    for (unsigned j = 0; j < 64; ++j) at[j] = static_cast<std::uint8_t>(j % 8 ? 128u >> (j % 8) : 0);
    return at;
}();

// Of the 64 positions from byte `at`, those where lengthCodeComplete may
// hold: their code-length code's Kraft sum is 128 modulo 256, all 64 at
// once. Lane j of 8 bytes each (word j / 8 holding the bits from its byte
// on) takes its bits by a shift of its own. The masked forms with every
// lane kept: GCC 12 warns of the value the plain ones leave undefined.
__attribute__((target("avx512bw,avx512vbmi"))) std::uint64_t kraftMayBe128Avx512(const std::uint8_t* at) {
    constexpr __mmask64 all = ~__mmask64{0};
    const __m512i raw = _mm512_loadu_si512(at);
    static constexpr auto fromHead = bytesFrom(0), fromLengths = bytesFrom(2), fromLaterLengths = bytesFrom(6);
    const __m512i heads = _mm512_maskz_permutexvar_epi8(all, vectorOf(fromHead), raw);
    const __m512i lengths = _mm512_maskz_permutexvar_epi8(all, vectorOf(fromLengths), raw);
    const __m512i laterLengths = _mm512_maskz_permutexvar_epi8(all, vectorOf(fromLaterLengths), raw);
    const __m512i lane = vectorOf(bitOfLane), shares = vectorOf(kraftShare);
    // The count of code lengths less 4, from bit 13 of each header.
    const __m512i moreLengths =
        _mm512_and_si512(_mm512_maskz_multishift_epi64_epi8(all, _mm512_add_epi8(lane, _mm512_set1_epi8(13)), heads),
                         _mm512_set1_epi8(15));
    __m512i sum = _mm512_setzero_si512();
    for (int i = 0; i < 19; ++i) {
        // Length i at bit 17 + 3i of the header: bit 1 + 3i of `lengths`,
        // past the first 11 bit 3i - 31 of `laterLengths`.
        const bool later = i > 10;
        const __m512i shift =
            _mm512_add_epi8(lane, _mm512_set1_epi8(static_cast<char>(later ? 3 * i - 31 : 3 * i + 1)));
        const __m512i share = _mm512_maskz_permutexvar_epi8(
            all, _mm512_maskz_multishift_epi64_epi8(all, shift, later ? laterLengths : lengths), shares);
        if (i < 4) {
            sum = _mm512_add_epi8(sum, share);
        } else {
            const __mmask64 counted = _mm512_cmpge_epu8_mask(moreLengths, _mm512_set1_epi8(static_cast<char>(i - 3)));
            sum = _mm512_mask_add_epi8(sum, counted, sum, share);
        }
    }
    return _mm512_cmpeq_epi8_mask(sum, _mm512_set1_epi8(static_cast<char>(128)));
}
#endif

}  // namespace

std::uint64_t startsThatMayBe(const std::uint8_t* in, std::uint64_t inBits, std::uint64_t baseBit, bool fixed,
                              scanPath path) {
    const startCandidates low = candidateStarts(peekBits(in, baseBit), fixed),
                          high = candidateStarts(peekBits(in, baseBit + 32), fixed);
    if (fixed) return low.fixed | high.fixed << 32;
    std::uint64_t dynamic = low.dynamic | high.dynamic << 32;
#if defined(__x86_64__)
    if (path == scanPath::avx512) dynamic &= kraftMayBe128Avx512(in + baseBit / 8);
#else
    (void)path;
#endif
    std::uint64_t pass = 0;
    for (std::uint64_t m = dynamic; m; m &= m - 1) {
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(m));
        const std::uint64_t bit = baseBit + at;
        pass |= std::uint64_t{lengthCodeComplete(in, bit, peekBits(in, bit))} << at;
    }
    if (!storedLengthNear(in, baseBit)) return pass;
    for (std::uint64_t m = low.stored | high.stored << 32; m; m &= m - 1) {
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(m));
        const std::uint64_t bit = baseBit + at;
        pass |= std::uint64_t{storedLengthChecks(in, inBits, bit, peekBits(in, bit))} << at;
    }
    return pass;
}

scanPath fastestScanPath() { return cpuHasAvx512Vbmi() ? scanPath::avx512 : scanPath::plain; }

namespace {

// Every position of the chunk's own bytes that can start a block of the
// kind, in order, until the search is over. True when it is.
bool searchEveryStart(chunkSearch& s, symbolBuffer& symbols, bool fixed) {
    const scanPath path = fastestScanPath();
    // 64 positions at a time, by the bits of two words.
    for (std::uint64_t baseBit = 0; baseBit < s.rangeBits; baseBit += 64) {
        std::uint64_t pass = startsThatMayBe(s.chunk.bytes, s.inBits, baseBit, fixed, path);
        while (pass) {
            const std::uint64_t bit = baseBit + static_cast<unsigned>(__builtin_ctzll(pass));
            pass &= pass - 1;
            if (bit >= s.rangeBits) break;
            if (searchEndsWith(s, symbols, bit, fixed, true)) return true;
        }
    }
    return false;
}

}  // namespace

std::uint64_t searchBudget(std::size_t rangeBytes) { return 4 * std::uint64_t{rangeBytes}; }

bool decodeStartsAt(const chunkDecode& result, std::uint64_t bit) {
    return result.decoded && bit >= result.firstBit && bit <= result.lastBit;
}

void findAndDecodeChunk(const chunkBytes& chunk, symbolBuffer& symbols, std::size_t capacity, inflateCursor& c,
                        chunkDecode& result) {
    result.decoded = false;
    result.memberEnd = false;
    result.bytesRanOut = false;
    result.members.clear();
    result.searchWork = 0;
    ensureSymbols(symbols, capacity);
    if (!symbols.data) return;
    chunkSearch s{.chunk = chunk,
                  .c = c,
                  .result = result,
                  .out = symbols.data.get(),
                  .inBits = chunk.heldBytes * std::uint64_t{8},
                  .rangeBits = chunk.rangeBytes * std::uint64_t{8},
                  .limit = capacity - outputSlack,
                  .budget = searchBudget(chunk.rangeBytes)};
    const std::uint64_t hintBit = chunk.hintBit != noHintBit ? chunk.hintBit : firstMemberData(chunk);
    if (hintBit != noHintBit && hintBit < s.rangeBits) {
        for (bool fixed : {false, true})
            if (searchEndsWith(s, symbols, hintBit, fixed, false)) return;
    }
    // Dynamic and stored blocks first; only a chunk without any is searched
    // for fixed ones, which far more bit positions could start.
    for (bool fixed : {false, true})
        if (searchEveryStart(s, symbols, fixed)) return;
}

}  // namespace protseq
