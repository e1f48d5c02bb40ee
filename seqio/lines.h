// Finding lines in a block of whole lines: their ends and roles in one pass,
// and the residues of wrapped sequence lines joined.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace protseq {

// The residues of whole sequence lines (the last may lack its LF): each line
// without the CR and LF bytes at its ends, joined without separator. A view
// into `lines` when they are one line; otherwise into `joined`, whose memory
// is reused from call to call and holds evalPadding bytes after them, so that
// they are evaluated as `lines` (padded too) would be.
std::string_view joinedResidues(std::string_view lines, std::string& joined);
// Marks the lines that end in data[0, size): for the LF at offset i it
// writes (i + 1) << 1 | header to `ends`, `header` telling whether the line
// holds ">" (`gtInLine`: one stood in its part before `data`). Returns how
// many it wrote (at most size); `gtInLine` is then whether a ">" follows
// the last LF. One pass finds the LF and ">" bytes together, 64 at a time.
std::size_t markLineEnds(const char* data, std::size_t size, bool& gtInLine, std::uint32_t* ends);

// Calls onLine(start, end, header) for every line of `bytes` in order:
// bytes[start, end) is the raw line, its LF included (the last line may lack
// one), and `header` tells whether it holds ">"; an onLine that returns
// bool stops the walk by returning false. The lines are marked a few KiB at
// a time, so a caller that handles records line by line makes no search and
// no call of its own per line.
template <class OnLine>
void forEachLine(std::string_view bytes, OnLine&& onLine) {
    const auto visit = [&onLine](std::size_t start, std::size_t end, bool header) {
        if constexpr (std::is_same_v<std::invoke_result_t<OnLine&, std::size_t, std::size_t, bool>, bool>) {
            return onLine(start, end, header);
        } else {
            onLine(start, end, header);
            return true;
        }
    };
    constexpr std::size_t window = 4096;
    std::uint32_t ends[window];
    bool gtInLine = false;
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at < bytes.size(); at += window) {
        const std::size_t count = markLineEnds(bytes.data() + at, std::min(window, bytes.size() - at), gtInLine, ends);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t end = at + (ends[i] >> 1);
            if (!visit(lineStart, end, (ends[i] & 1) != 0)) return;
            lineStart = end;
        }
    }
    if (lineStart < bytes.size()) visit(lineStart, bytes.size(), gtInLine);
}

}  // namespace protseq
