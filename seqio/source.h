// Where the reader's bytes come from: the file itself, or a decompressor
// over it. The format is told by the content's first bytes, never by the
// file's name, so a pipe or /dev/stdin is read the same way as a file.
#pragma once

#include <cstddef>
#include <memory>

#include "seqio/raw.h"

namespace protseq {

// The formats' entries: seqio/formats.h.
enum class sourceFormat { plain, gzip, zstd, xz, bzip2 };

// What the thread plan needs to know of an input: plain bytes need no
// decoder thread, a stream is decoded in turn on one, BGZF blocks are
// inflated on several, and so is ordinary gzip from a large file or a pipe,
// in chunks (seqio/gzip/chunked.h).
enum class inputKind { plain, stream, blocks, chunks };

struct sourceState;  // the decoder and its threads, in source.cpp
struct sourceStateFree {
    void operator()(sourceState* state) const;
};

struct byteSource {
    rawInput raw;
    bool sniffed = false;  // the first bytes are read and the format known
    bool bgzf = false;     // gzip whose first member is a BGZF block
    bool chunks = false;   // ordinary gzip worth inflating in chunks
    bool started = false;  // the decoder is set up
    sourceFormat format = sourceFormat::plain;
    const char* failure = nullptr;  // what went wrong, for tests and debugging
    std::unique_ptr<sourceState, sourceStateFree> state;
};

// Reads the first bytes (kept for the first read) and tells the format.
inputKind sniffSource(byteSource& source);

// The threads a decoder starts, counted by the caller's thread plan; all 0
// decodes on the thread that reads. A count the input's kind has no use for
// is not started.
struct decoderThreads {
    // A thread that decodes ahead of the reader: a stream in turn, or BGZF
    // members taken off the file.
    unsigned readAhead = 0;
    // BGZF: threads that inflate the members beside that one.
    unsigned bgzfInflaters = 0;
    // Ordinary gzip of the chunks kind, in chunks when there is a decoder:
    // threads that decode chunks and that resolve their markers (none: the
    // confirming thread resolves them), beside chunkFixedThreads.
    unsigned chunkDecoders = 0;
    unsigned chunkResolvers = 0;
    // Decoders started beside those for the share of the reading and
    // confirming threads, which wait most of the time: not counted
    // against the budget.
    unsigned chunkDecodersForWaits = 0;
};

// The chunk path's own threads: one reads the file, one confirms the chunks in order.
inline constexpr unsigned chunkFixedThreads = 2;

// Sets up the decoder with the threads of `threads`, sniffing first if
// need be. BGZF is taken block by block on any count, each block checked
// before its bytes are read.
void startSource(byteSource& source, const decoderThreads& threads);

// Up to `size` bytes of the content: the count (> 0), 0 at its end, or -1
// when the file cannot be read or its compressed stream is broken (with
// `err` set to an errno value). The first call finds the format.
ssize_t sourceRead(byteSource& source, char* to, std::size_t size, int& err);

// The last failure was one of reading the file, not of its content.
bool failedReadingFile(const byteSource& source);

// Stops the source's threads and frees its decoder; the descriptor stays open.
void endSource(byteSource& source);

// How the chunks of the source's chunked gzip decoder went; zero when it
// has none. For tests and measurements (seqio/gzip/chunked.h).
struct chunkedCounts;
chunkedCounts sourceChunkedCounts(const byteSource& source);

}  // namespace protseq
