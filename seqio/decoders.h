// The decompressors behind byteSource: one table of
// functions per format, each decoding from the raw input it is given, and
// the pieces of blocked gzip (BGZF) that let its members be inflated on
// several threads at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "seqio/gzip/member.h"
#include "seqio/source.h"

namespace protseq {

struct decoderOps {
    void* (*make)();
    // Up to `size` content bytes into `to`; returns their count. A broken
    // stream sets `note` (the count is then what came before the break, and
    // the decoder is not called again); 0 without a note is the clean end
    // of the last member, frame or stream.
    ssize_t (*decode)(void* state, rawInput& raw, char* to, std::size_t size, failNote& note);
    void (*drop)(void* state);
};

// Each format's decoder, for its entry in seqio/formats.cpp.
extern const decoderOps gzipDecoder, zstdDecoder, xzDecoder, bzip2Decoder;

// Blocked gzip: members that carry their own compressed size (a "BC" extra
// subfield) and hold at most 64 KiB each.
struct bgzfMember {
    std::size_t at, size, headerSize;  // in the job's packed bytes
    std::size_t outAt;                 // in the job's content
    std::uint32_t crc, isize;
};

struct inflateScratch;  // ISA-L's state, one per job slot
struct inflateScratchFree {
    void operator()(inflateScratch* scratch) const;
};

// Content made in order by the source's threads: decoded on the feeding
// thread, or (BGZF) members copied there and inflated by a worker.
struct contentJob {
    std::vector<char> bytes;
    std::size_t size = 0;      // content bytes in `bytes`
    bool last = false;         // no job follows this one
    failNote failure;          // set: the stream breaks after `size` bytes
    std::vector<char> packed;  // BGZF members still compressed
    std::vector<bgzfMember> members;
    std::unique_ptr<inflateScratch, inflateScratchFree> scratch;
};

// Whether the gzip member at the start of `raw` is a BGZF block: reads its
// whole header. False also when the stream is too broken to tell.
bool startsBgzfMember(rawInput& raw);

// Fills `job` with up to `count` whole BGZF members from `raw`. Stops early,
// with `nonBgzf` set, before a member that is not BGZF (the caller decodes
// the rest as plain gzip). Sets job.last at the end of the file or on a
// failure, which then comes after the members taken.
void takeBgzfMembers(rawInput& raw, contentJob& job, std::size_t count, bool& nonBgzf);

// Inflates the members of `job` into its content and checks each one's
// CRC-32 and size; on the first bad member the content ends before it.
void inflateBgzfMembers(contentJob& job);

}  // namespace protseq
