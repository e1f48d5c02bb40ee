/*
 * Joins wrapped sequence lines and marks line ends, with vector paths in front and portable loops
 * behind them. joinedResidues falls back to trimming line by line when the bulk copy meets a CR.
 * markLineEnds finishes the bytes its vector pass leaves, carrying on with the same gtInLine and
 * `ends`, so a line that crosses between the two keeps its header flag.
 */
#include "seqio/lines.h"

#include <cstring>

#include "core/cpu.h"
#include "core/padding.h"
#include "seqio/lines_paths.h"
#include "seqio/reader.h"

namespace protseq {

#if !defined(__x86_64__)
// Elsewhere the scalar loops below do it all.
namespace {
// False sends joinedResidues to its line loop.
bool dropLineFeedsAvx2(std::string_view, char*, std::size_t&) { return false; }
// Returning 0 with the references untouched leaves the whole block to the scalar loop.
std::size_t markChunksSse2(const char*, std::size_t, bool&, std::uint32_t*&) { return 0; }
std::size_t markChunksAvx2(const char*, std::size_t, bool&, std::uint32_t*&) { return 0; }
}  // namespace
#endif

namespace {

// Bit i stands for bytes[i]; `count` must not exceed 64, the width of the mask.
std::uint64_t maskOf(const char* bytes, std::size_t count, char c) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) mask |= std::uint64_t{bytes[i] == c} << i;
    return mask;
}

}  // namespace

std::string_view joinedResidues(std::string_view lines, std::string& joined) {
    const void* lf = std::memchr(lines.data(), '\n', lines.size());
    if (!lf || static_cast<const char*>(lf) == lines.data() + lines.size() - 1) return seqTrim(lines);
    // The joined residues are evaluated: evalPadding bytes of `joined` follow them.
    if (cpuHasAvx2()) {
        // Only ever grown here, so the residue count is `written`, not joined.size().
        if (joined.size() < lines.size() + evalPadding) joined.resize(lines.size() + evalPadding);
        std::size_t written = 0;
        if (dropLineFeedsAvx2(lines, joined.data(), written)) return std::string_view(joined.data(), written);
    }
    // Drops what a bulk copy stopped by a CR has left behind.
    joined.clear();
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        end = end == std::string_view::npos ? lines.size() : end + 1;
        joined.append(seqTrim(lines.substr(0, end)));
        lines.remove_prefix(end);
    }
    const std::size_t size = joined.size();
    // May move the memory, so the view is made after it.
    joined.resize(size + evalPadding);
    return std::string_view(joined.data(), size);
}

std::size_t markLineEnds(const char* data, std::size_t size, bool& gtInLine, std::uint32_t* ends) {
    std::uint32_t* const first = ends;
    std::size_t at = 0;
    at = cpuHasAvx2() ? markChunksAvx2(data, size, gtInLine, ends) : markChunksSse2(data, size, gtInLine, ends);
    for (; at < size; at += 64) {
        // A short last chunk leaves the upper mask bits zero, so no line end is marked past
        // `size`.
        const std::size_t count = std::min<std::size_t>(64, size - at);
        ends = markChunk(maskOf(data + at, count, '\n'), maskOf(data + at, count, '>'), at, gtInLine, ends);
    }
    return static_cast<std::size_t>(ends - first);
}

}  // namespace protseq
