// The x86-64 paths of the line scanning (lines_x86.cpp), chosen in
// lines.cpp by the one processor check of the project.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace protseq {

// The entries of the lines that end in one 64-byte chunk at `base`, given
// its LF and ">" masks.
inline std::uint32_t* markChunk(std::uint64_t lf, std::uint64_t gt, std::size_t base, bool& gtInLine,
                                std::uint32_t* ends) {
    if (gtInLine) gt |= 1;  // the ">" before the chunk counts for its first line
    while (lf != 0) {
        const std::uint64_t upTo = lf ^ (lf - 1);  // bits up to the next LF
        *ends++ = static_cast<std::uint32_t>((base + static_cast<unsigned>(std::countr_zero(lf)) + 1) << 1) |
                  ((gt & upTo) != 0 ? 1u : 0u);
        gt &= ~upTo;
        lf &= lf - 1;
    }
    gtInLine = gt != 0;  // a ">" after the last LF
    return ends;
}

#if defined(__x86_64__)
// `lines` without their LF bytes, copied to `to` (room for lines.size()):
// the count written, or false when a CR was seen, since a CR counts unless
// it stands at a line's end.
bool dropLineFeedsAvx2(std::string_view lines, char* to, std::size_t& written);

// markLineEnds over the whole 64-byte chunks of `data`: how far it went.
std::size_t markChunksAvx2(const char* data, std::size_t size, bool& gtInLine, std::uint32_t*& ends);
std::size_t markChunksSse2(const char* data, std::size_t size, bool& gtInLine, std::uint32_t*& ends);
#endif

}  // namespace protseq
