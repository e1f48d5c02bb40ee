// Ordinary gzip (one deflate stream per member, no index) inflated on
// several threads. The compressed bytes are cut into chunks; a worker finds
// a deflate block start in its chunk by trying bit positions and decodes
// from there with the 32 KiB before it unknown, as markers of their window
// positions. In file order each chunk is then confirmed (it must start
// exactly where the chunk before it ended) and its markers are replaced
// from the content before it. A chunk that cannot be confirmed is decoded
// again, in order, from the right bit. No byte is handed out before its
// chunk is confirmed, so the content is the one-thread decoder's, byte for
// byte, and a broken stream fails after a prefix of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "seqio/raw.h"

namespace protseq {

struct chunkedGzip;  // the threads and their jobs, in chunked.cpp
struct chunkedGzipFree {
    void operator()(chunkedGzip* gzip) const;
};

// Compressed bytes per chunk: the default, or the PROTSEQ_GZIP_CHUNK
// environment variable's bytes, 64 to 64 MiB (read at each start, so that
// tests, which need files of many chunks, can change it between runs).
std::size_t gzipChunkSize();

// Set when PROTSEQ_GZIP_CHUNK is set to a size that does not work: then
// no ordinary gzip is read (the chunk size is the default meanwhile).
failNote gzipChunkRefused();

// Below this many compressed bytes a file is inflated on one thread: the
// threads and the first chunks' search cost more than they save (4 MiB; two
// chunks when PROTSEQ_GZIP_CHUNK is set).
std::uint64_t gzipChunkedMinSize();

// Starts inflating the gzip content of `raw` (from its first member's
// header on) on a thread that reads the file, one that confirms the chunks
// in order, and `decoders` (at least 1) and `resolvers` more that decode
// chunks and resolve their markers, resolving first (no resolvers: the
// confirming thread resolves them). Null when there is no memory.
std::unique_ptr<chunkedGzip, chunkedGzipFree> startChunkedGzip(rawInput& raw, unsigned decoders, unsigned resolvers);

// As decoderOps::decode: up to `size` content bytes, their count; 0 at the
// clean end, or with `note` set after the last good byte.
ssize_t readChunkedGzip(chunkedGzip& gzip, char* to, std::size_t size, failNote& note);

// How the chunks went so far: confirmed as their worker decoded them, or
// decoded again in order. For tests and measurements.
struct chunkedCounts {
    std::size_t confirmed = 0;
    std::size_t redone = 0;
    // The chunk workers' work, in decoded symbols (see chunkDecode).
    std::uint64_t searchWork = 0;
    // Pieces of content handed to the reader (many short members share one).
    std::size_t pieces = 0;
};
chunkedCounts chunkedGzipCounts(const chunkedGzip& gzip);

}  // namespace protseq
