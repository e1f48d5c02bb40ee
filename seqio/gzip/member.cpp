/*
 * Reads the bytes at a gzip member boundary as a small state machine. scanMemberStart loops over
 * start.part, and each case consumes its piece and moves to the next, so a call that runs out of
 * input is resumed by a later call with the same memberStart. headSize measures the fixed head and
 * extra field without consuming them; the flags and running CRC kept in the state then steer the
 * later parts. gzipHeaderSize runs the same machine once over a fresh state.
 */
#include "seqio/gzip/member.h"

#include <isa-l/crc.h>

#include <cerrno>
#include <cstring>

namespace protseq {

const failNote gzipCorrupt{EBADMSG, "the compressed data are corrupt"},
    gzipBadCheck{EBADMSG, "a gzip member fails its CRC-32 or length check"},
    gzipTrailingBytes{EBADMSG, "bytes after the last gzip member start no new member"};

namespace {

constexpr unsigned headerCrcFlag = 2, extraFlag = 4, nameFlag = 8, commentFlag = 16;

// The head of the header at `p` (its fixed ten bytes, then the extra field
// of subfields of id, length and data): its size once held (> 0), 0 while
// more bytes are needed, -1 when it is no valid header.
long headSize(const unsigned char* p, std::size_t held, std::size_t& bgzfSize, failNote& note) {
    // Cleared first, so it stays 0 on each early return and for a head without a BC subfield.
    bgzfSize = 0;
    if (held < 10) return 0;
    const unsigned flags = p[3];
    // Checked only once ten bytes are held: a shorter prefix asks for more input rather than
    // failing. The method must be 8 (deflate), and the three reserved flag bits must be zero.
    if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || (flags & 0xe0) != 0) {
        note = {EBADMSG, "a gzip member has a bad header"};
        return -1;
    }
    std::size_t at = 10;
    if (flags & extraFlag) {
        if (held < at + 2) return 0;
        const std::size_t extraSize = readLe16(p + at);
        at += 2;
        if (held < at + extraSize) return 0;
        // A subfield's four header bytes must lie inside the extra field before its length is
        // read. With extraSize 6, sub starts at 12, the BC value is read from bytes 16 and 17, and
        // sub moves to 18, which ends the loop. A length that runs past the field ends it too.
        for (std::size_t sub = at; sub + 4 <= at + extraSize;) {
            const std::size_t subSize = readLe16(p + sub + 2);
            // The stored value is the block's size minus one, so 27 gives 28.
            if (p[sub] == 'B' && p[sub + 1] == 'C' && subSize == 2 && sub + 6 <= at + extraSize)
                bgzfSize = readLe16(p + sub + 4) + std::size_t{1};
            sub += 4 + subSize;
        }
        at += extraSize;
    }
    return static_cast<long>(at);
}

}  // namespace

memberScan scanMemberStart(const unsigned char* p, std::size_t held, memberStart& start, std::size_t& used,
                           failNote& note, memberPart until) {
    used = 0;
    // Each call continues from start.crc, so a header split over several reads gives the same CRC
    // as one read whole.
    auto readHeader = [&start](const unsigned char* from, std::size_t size) {
        if (start.flags & headerCrcFlag) start.crc = crc32_gzip_refl(start.crc, from, size);
    };
    for (;;) {
        switch (start.part) {
        case memberPart::between: {
            while (used < held && p[used] == 0) ++used;
            // Kept in the state, so zeros skipped by an earlier call still bar a new member in
            // this one.
            if (used > 0) start.zeros = true;
            if (used == held) return memberScan::needInput;
            // The header's own check tells the rest of the signature.
            if (start.zeros || p[used] != 0x1f) {
                note = gzipTrailingBytes;
                return memberScan::broken;
            }
            const long size = headSize(p + used, held - used, start.bgzfSize, note);
            if (size < 0) return memberScan::broken;
            // No byte of an incomplete head is counted in `used`; the caller gives them all again
            // and headSize starts over from the first.
            if (size == 0) return memberScan::needInput;
            start.headBytes = static_cast<std::size_t>(size);
            start.flags = p[used + 3];
            start.part = memberPart::head;
            break;
        }
        case memberPart::head:
            if (until == memberPart::head) return memberScan::reached;
            // Checked again because a call that resumes at this part may be given fewer bytes than
            // the one that measured the head.
            if (held - used < start.headBytes) return memberScan::needInput;
            readHeader(p + used, start.headBytes);
            used += start.headBytes;
            start.part = memberPart::name;
            break;
        case memberPart::name:
        case memberPart::comment: {
            const bool name = start.part == memberPart::name;
            if (start.flags & (name ? nameFlag : commentFlag)) {
                // Ended by a zero byte, however far on.
                const void* zero = std::memchr(p + used, 0, held - used);
                // One past the zero byte, so the terminator enters the CRC as well. Without one,
                // all held bytes are consumed and the part stays as it is, so the next call goes
                // on inside the same string.
                const std::size_t end =
                    zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) + 1 : held;
                readHeader(p + used, end - used);
                used = end;
                if (!zero) return memberScan::needInput;
            }
            start.part = name ? memberPart::comment : memberPart::headerCrc;
            break;
        }
        case memberPart::headerCrc:
            if (start.flags & headerCrcFlag) {
                // The low half of the CRC-32 of the header before it.
                if (held - used < 2) return memberScan::needInput;
                // The two stored bytes are compared but not passed to readHeader, since the CRC
                // covers only what precedes them.
                if ((start.crc & 0xffff) != readLe16(p + used)) {
                    note = {EBADMSG, "a gzip header fails its checksum"};
                    return memberScan::broken;
                }
                used += 2;
            }
            start.part = memberPart::done;
            break;
        case memberPart::done:
            return memberScan::reached;
        }
    }
}

// The state is local, so each call parses again from `p`. Leading zero bytes never count towards a
// positive size: they end in 0 or -1.
long gzipHeaderSize(const unsigned char* p, std::size_t held, std::size_t& bgzfSize, failNote& note) {
    memberStart start;
    std::size_t used = 0;
    const memberScan scan = scanMemberStart(p, held, start, used, note);
    bgzfSize = start.bgzfSize;
    if (scan == memberScan::broken) return -1;
    return scan == memberScan::reached ? static_cast<long>(used) : 0;
}

}  // namespace protseq
