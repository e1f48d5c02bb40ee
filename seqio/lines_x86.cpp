// The line scanning 32 and 16 bytes at a time on x86-64: AVX2 where the
// processor has it, SSE2 (every x86-64 processor) otherwise.
#if defined(__x86_64__)

#include <immintrin.h>

#include "seqio/lines_paths.h"

namespace protseq {

// A load starts after each LF, so the bytes up to the next LF are always in
// place at the end of what was written.
__attribute__((target("avx2"))) bool dropLineFeedsAvx2(std::string_view lines, char* to, std::size_t& written) {
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    const char* from = lines.data();
    std::size_t at = 0, n = 0;
    while (at + 32 <= lines.size()) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
        // Tested over all 32 bytes before the store. On false, `to` may already hold earlier
        // output and `written` is not set.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, cr)) != 0) return false;
        const auto lfs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf)));
        // Stores all 32 bytes, the LF and what follows it included; `n` advances only past the
        // kept ones, so the next store overwrites the rest. As `n` never passes `at`, the store
        // stays within lines.size() bytes of `to`.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n), bytes);
        // With the first LF at bit 4, 4 bytes are kept: `n` grows by 4 and `at` by 5, so the next
        // load starts just after that LF. Without an LF both grow by 32.
        const unsigned kept = lfs == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(lfs));
        n += kept;
        at += kept + (lfs != 0);
    }
    for (; at < lines.size(); ++at) {
        const char c = from[at];
        if (c == '\r') return false;
        // An LF is written too, but `n` stays, so the next byte kept replaces it or it lies beyond
        // the count returned.
        to[n] = c;
        n += c != '\n';
    }
    written = n;
    return true;
}
__attribute__((target("avx2"))) std::size_t markChunksAvx2(const char* data, std::size_t size, bool& gtInLine,
                                                           std::uint32_t*& ends) {
    const __m256i lfs = _mm256_set1_epi8('\n');
    const __m256i gts = _mm256_set1_epi8('>');
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32));
        const __m256i lfLow = _mm256_cmpeq_epi8(low, lfs), lfHigh = _mm256_cmpeq_epi8(high, lfs);
        const __m256i gtLow = _mm256_cmpeq_epi8(low, gts), gtHigh = _mm256_cmpeq_epi8(high, gts);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(lfLow, lfHigh), _mm256_or_si256(gtLow, gtHigh));
        // Skipping is sound because a chunk with neither byte ends no line and leaves gtInLine as
        // it was.
        if (_mm256_testz_si256(any, any)) continue;  // inside a long line
        // The cast to 32 bits unsigned comes before the widening: movemask returns an int, and
        // with its top bit set a direct widening would fill the upper half with ones.
        const std::uint64_t lf = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lfLow))} |
                                 std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lfHigh))} << 32;
        const std::uint64_t gt = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(gtLow))} |
                                 std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(gtHigh))} << 32;
        // `ends` is the caller's pointer by reference, so the scalar loop goes on writing where
        // this one stops.
        ends = markChunk(lf, gt, at, gtInLine, ends);
    }
    // `size` rounded down to a multiple of 64: for 150 bytes it is 128, and the caller marks the
    // other 22.
    return at;
}

std::size_t markChunksSse2(const char* data, std::size_t size, bool& gtInLine, std::uint32_t*& ends) {
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i gts = _mm_set1_epi8('>');
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        std::uint64_t lf = 0, gt = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * part));
            // Each 16-byte part fills its own quarter of the mask: byte 37 of the chunk is bit 5
            // of part 2, shifted by 32 to bit 37.
            lf |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs)))} << (16 * part);
            gt |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, gts)))} << (16 * part);
        }
        // The masks are built in full first, since markChunk needs the chunk's LF and ">"
        // positions together to tell which line holds a ">".
        if ((lf | gt) != 0) ends = markChunk(lf, gt, at, gtInLine, ends);
    }
    return at;
}

}  // namespace protseq

#endif
