// gzip member framing, the same for every way of inflating: what may stand
// between two members (zero bytes, which gzip skips too), a member's header
// (its optional extra field, name, comment and header CRC), and how a gzip
// stream breaks.
#pragma once

#include <cstddef>

#include "seqio/raw.h"

namespace protseq {

// A header may be at most this long (its name, comment and extra field
// included).
inline constexpr std::size_t maxGzipHeader = std::size_t{1} << 20;

// How a gzip stream breaks, the same for every way of inflating it.
extern const failNote gzipCorrupt, gzipBadCheck, gzipTrailingBytes, gzipHeaderTooLong;

// The size of the gzip member header at `p` once all of it is held (> 0), 0
// while more bytes are needed, -1 when it is no valid header (`note` says
// why). `bgzfSize` is the member's whole size for a BGZF block, else 0.
long gzipHeaderSize(const unsigned char* p, std::size_t held, std::size_t& bgzfSize, failNote& note);

// At a member boundary, the bytes held there.
enum class memberScan {
    header,     // zero bytes (maybe none), then a whole member header
    needInput,  // only zero bytes, or a header not whole yet
    broken,     // bytes that start no member, or a bad header: `note` says why
};
struct memberStart {
    std::size_t zeroBytes = 0;    // skipped before the header
    std::size_t headerBytes = 0;  // the header's size
    std::size_t bgzfSize = 0;     // a BGZF block's whole size, else 0
};
// Reads the `held` bytes at `p`, where a member ended (or the stream
// starts). `zerosBefore`: zero bytes were skipped there already; after zero
// bytes only the end may follow. needInput once the end comes: the clean
// end when all bytes held are zeros (start.zeroBytes == held), else the
// stream is cut short.
memberScan scanMemberStart(const unsigned char* p, std::size_t held, bool zerosBefore, memberStart& start,
                           failNote& note);

}  // namespace protseq
