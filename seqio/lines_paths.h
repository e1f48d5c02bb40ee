// The x86-64 paths of the line scanning (lines_x86.cpp), chosen in
// lines.cpp by the one processor check of the project.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace protseq {

// The entries of the lines that end in one 64-byte chunk at `base`, given
// its LF and ">" masks.
inline std::uint32_t* markChunk(std::uint64_t lf, std::uint64_t gt, std::size_t base, bool& gtInLine,
                                std::uint32_t* ends) {
    while (lf != 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(lf));
        const std::uint64_t upTo = (std::uint64_t{2} << bit) - 1;  // bits 0..bit
        const bool header = gtInLine || (gt & upTo) != 0;
        gt &= ~upTo;
        gtInLine = false;
        *ends++ = static_cast<std::uint32_t>((base + bit + 1) << 1) | (header ? 1u : 0u);
        lf &= lf - 1;
    }
    if (gt != 0) gtInLine = true;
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
