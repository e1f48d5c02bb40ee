#include "seqio/gzip/markers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>

#include "core/cpu.h"
#include "seqio/gzip/inflate.h"

namespace protseq {

namespace {

// Room past the table for the 4 bytes a gather reads at its last entry.
constexpr std::size_t gatherSlack = 4;

#if defined(__x86_64__)
// resolveSymbols' loop where the CPU has AVX2, from symbol `i` on: 32
// symbols at a time, narrowed when none is a marker, else each looked up
// in `table` by gathers (a FASTA header's 32 hold markers and bytes mixed,
// and one lookup at a time was the resolvers' cost). The next symbol not
// taken.
__attribute__((target("avx2"))) std::size_t resolveAvx2(const std::uint16_t* symbols, std::size_t i, std::size_t good,
                                                        const std::uint8_t* table, char* into) {
    const __m256i lowBytes = _mm256_set1_epi32(255);
    for (; i + 32 <= good; i += 32) {
        const __m256i* from = reinterpret_cast<const __m256i*>(symbols + i);
        const __m256i a = _mm256_loadu_si256(from), b = _mm256_loadu_si256(from + 1);
        __m256i bytes;
        if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(static_cast<short>(0xff00)))) {
            bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
        } else {
            const int* base = reinterpret_cast<const int*>(table);
            __m256i looked[4];
            for (int k = 0; k < 4; ++k) {
                const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i + 8 * k));
                looked[k] = _mm256_and_si256(_mm256_i32gather_epi32(base, _mm256_cvtepu16_epi32(eight), 1), lowBytes);
            }
            // 32-bit lanes to bytes: the packs work within 128-bit halves,
            // the permute puts the halves back in order.
            const __m256i words0 = _mm256_permute4x64_epi64(_mm256_packus_epi32(looked[0], looked[1]), 0xd8),
                          words1 = _mm256_permute4x64_epi64(_mm256_packus_epi32(looked[2], looked[3]), 0xd8);
            bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words0, words1), 0xd8);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(into + i), bytes);
    }
    return i;
}
#endif

}  // namespace

void ensureSymbols(symbolBuffer& buffer, std::size_t capacity) {
    if (buffer.capacity >= capacity) return;
    buffer.data = mapArray<std::uint16_t>(capacity);
    buffer.capacity = buffer.data ? capacity : 0;
    if (!buffer.data) return;
    for (std::size_t i = 0; i < windowSize; ++i) buffer.data[i] = static_cast<std::uint16_t>(firstMarker + i);
}

bool resolveSymbols(const std::uint16_t* symbols, std::size_t count, const std::uint8_t* window,
                    std::size_t windowValid, char* into, std::size_t& done) {
    // One table for both: a byte stands for itself, a marker for its window byte.
    std::uint8_t table[256 + windowSize + gatherSlack];
    for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
    std::memcpy(table + 256, window, windowSize);
    std::memset(table + 256 + windowSize, 0, gatherSlack);
    std::size_t good = count;
    if (windowValid < windowSize) {
        const std::uint16_t firstKnown = static_cast<std::uint16_t>(256 + windowSize - windowValid);
        for (std::size_t i = 0; i < count; ++i) {
            if (symbols[i] >= 256 && symbols[i] < firstKnown) {
                good = i;
                break;
            }
        }
    }
    // Past the first few blocks nearly every symbol is a byte: 32 at a time
    // are narrowed when none is a marker. The resolvers take every byte of
    // the content, so this is done in vector registers: the compiler cannot
    // tell that `into` does not overlap `symbols`.
    std::size_t i = 0;
#if defined(__x86_64__)
    if (cpuHasAvx2()) i = resolveAvx2(symbols, i, good, table, into);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 32 <= good; i += 32) {
        const __m128i* from = reinterpret_cast<const __m128i*>(symbols + i);
        const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1), c = _mm_loadu_si128(from + 2),
                      d = _mm_loadu_si128(from + 3);
        const __m128i high = _mm_srli_epi16(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), 8);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero)) == 0xffff) {
            __m128i* to = reinterpret_cast<__m128i*>(into + i);
            _mm_storeu_si128(to, _mm_packus_epi16(a, b));
            _mm_storeu_si128(to + 1, _mm_packus_epi16(c, d));
        } else {
            for (std::size_t k = 0; k < 32; ++k) into[i + k] = static_cast<char>(table[symbols[i + k]]);
        }
    }
#else
    for (; i + 16 <= good; i += 16) {
        std::uint16_t any = 0;
        for (std::size_t k = 0; k < 16; ++k) any |= symbols[i + k];
        if (any < 256) {
            for (std::size_t k = 0; k < 16; ++k) into[i + k] = static_cast<char>(symbols[i + k]);
        } else {
            for (std::size_t k = 0; k < 16; ++k) into[i + k] = static_cast<char>(table[symbols[i + k]]);
        }
    }
#endif
    for (; i < good; ++i) into[i] = static_cast<char>(table[symbols[i]]);
    done = good;
    return good == count;
}

}  // namespace protseq
