#include "seqio/gzip/member.h"

#include <isa-l/crc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace protseq {

const failNote gzipCorrupt{EBADMSG, "the compressed data are corrupt"},
    gzipBadCheck{EBADMSG, "a gzip member fails its CRC-32 or length check"},
    gzipTrailingBytes{EBADMSG, "bytes after the last gzip member start no new member"},
    gzipHeaderTooLong{EBADMSG, "a gzip header is too long"};

namespace {

std::uint32_t le16(const unsigned char* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }

}  // namespace

long gzipHeaderSize(const unsigned char* p, std::size_t held, std::size_t& bgzfSize, failNote& note) {
    bgzfSize = 0;
    if (held < 10) return 0;
    const unsigned flags = p[3];
    if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || (flags & 0xe0) != 0) {
        note = {EBADMSG, "a gzip member has a bad header"};
        return -1;
    }
    std::size_t at = 10;
    if (flags & 4) {  // FEXTRA: subfields of id, length and data
        if (held < at + 2) return 0;
        const std::size_t extraSize = le16(p + at);
        at += 2;
        if (held < at + extraSize) return 0;
        for (std::size_t sub = at; sub + 4 <= at + extraSize;) {
            const std::size_t subSize = le16(p + sub + 2);
            if (p[sub] == 'B' && p[sub + 1] == 'C' && subSize == 2 && sub + 6 <= at + extraSize)
                bgzfSize = le16(p + sub + 4) + std::size_t{1};
            sub += 4 + subSize;
        }
        at += extraSize;
    }
    for (unsigned text : {8u, 16u}) {  // FNAME, FCOMMENT: ended by a zero byte
        if (!(flags & text)) continue;
        const void* zero = std::memchr(p + at, 0, held - at);
        if (!zero) return 0;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) + 1;
    }
    if (flags & 2) {  // FHCRC: the low half of the header's CRC-32
        if (held < at + 2) return 0;
        if ((crc32_gzip_refl(0, p, at) & 0xffff) != le16(p + at)) {
            note = {EBADMSG, "a gzip header fails its checksum"};
            return -1;
        }
        at += 2;
    }
    return static_cast<long>(at);
}

memberScan scanMemberStart(const unsigned char* p, std::size_t held, bool zerosBefore, memberStart& start,
                           failNote& note) {
    start = {};
    while (start.zeroBytes < held && p[start.zeroBytes] == 0) ++start.zeroBytes;
    if (start.zeroBytes == held) return memberScan::needInput;
    // The header's own check tells the rest of the signature.
    if (zerosBefore || start.zeroBytes > 0 || p[start.zeroBytes] != 0x1f) {
        note = gzipTrailingBytes;
        return memberScan::broken;
    }
    const unsigned char* header = p + start.zeroBytes;
    const std::size_t rest = held - start.zeroBytes;
    const long size = gzipHeaderSize(header, rest, start.bgzfSize, note);
    if (size < 0) return memberScan::broken;
    if (size == 0) {
        if (rest >= maxGzipHeader) {
            note = gzipHeaderTooLong;
            return memberScan::broken;
        }
        return memberScan::needInput;
    }
    start.headerBytes = static_cast<std::size_t>(size);
    return memberScan::header;
}

}  // namespace protseq
