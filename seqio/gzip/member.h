// gzip member framing, the same for every way of inflating: what may stand
// between two members (zero bytes, which gzip skips too), a member's header
// (its optional extra field, name, comment and header CRC), and how a gzip
// stream breaks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "seqio/raw.h"

namespace protseq {

// The little-endian fields of gzip's headers and trailers (and BGZF's).
inline std::uint32_t readLe16(const unsigned char* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
inline std::uint32_t readLe32(const unsigned char* p) { return readLe16(p) | readLe16(p + 2) << 16; }

// How a gzip stream breaks, the same for every way of inflating it.
extern const failNote gzipCorrupt, gzipBadCheck, gzipTrailingBytes;

// How far the bytes at a member boundary are read.
enum class memberPart {
    between,    // zero bytes skipped, if any; no header byte read
    head,       // the header's fixed ten bytes and extra field are held: not read yet
    name,       // the head read; the name (FNAME) next, if any
    comment,    // the comment (FCOMMENT) next, if any
    headerCrc,  // the header's CRC (FHCRC) next, if any
    done,       // the whole header read: the deflate data follow
};

// A member boundary read across any number of reads. A header's name and
// comment, of any length, are read as they come, never held whole; only its
// head (ten bytes and an extra field of at most 65,535) is held at once.
struct memberStart {
    memberPart part = memberPart::between;
    bool zeros = false;         // zero bytes were skipped: after them only the end may follow
    unsigned flags = 0;         // the header's FLG byte
    std::uint32_t crc = 0;      // CRC-32 of the header bytes read (for FHCRC)
    std::size_t headBytes = 0;  // the head's size, once it is held
    std::size_t bgzfSize = 0;   // a BGZF block's whole size (from the head), else 0
};

enum class memberScan {
    reached,    // the part asked for is reached
    needInput,  // all bytes given are read but those of a head not whole yet
    broken,     // bytes that start no member, or a bad header: `note` says why
};

// Reads on through the `held` bytes at `p`, the next ones after those read
// before with this `start` (a fresh one where a member ended, or the stream
// starts), until `until`: memberPart::head stops before the head (it is at
// p + used, held whole), memberPart::done after the whole header. `used`:
// the bytes read, which the caller moves past; on needInput it gives the
// rest again with more after it.
memberScan scanMemberStart(const unsigned char* p, std::size_t held, memberStart& start, std::size_t& used,
                           failNote& note, memberPart until = memberPart::done);

// At the end of the stream after needInput with `unused` bytes left: the
// clean end (only zero bytes, or nothing, after the last member), else the
// stream is cut short.
inline bool endsCleanly(const memberStart& start, std::size_t unused) {
    return start.part == memberPart::between && unused == 0;
}

// The size of the whole member header at `p` once it is all held (> 0), 0
// while more bytes are needed, -1 when it is no valid header (`note` says
// why). `bgzfSize` is the member's whole size for a BGZF block, else 0.
long gzipHeaderSize(const unsigned char* p, std::size_t held, std::size_t& bgzfSize, failNote& note);

}  // namespace protseq
