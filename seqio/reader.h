// The line reader both programs share. Everything is bytes: nothing is
// decoded, LF is the only line separator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "seqio/input.h"
#include "seqio/source.h"
#include "seqio/writer.h"

namespace protseq {

// Buffered reader over an open file. The bytes are those of the content: a
// gzip, zstd, xz or bzip2 file is decompressed (see source.h); a broken
// stream is a failed read.
struct seqFileReader {
    int fd = -1;
    int readErrno = 0;  // errno of the last failed read (EBADMSG: a broken compressed stream)
    // Raw bytes read from the file so far (compressed bytes for compressed
    // input), updated by whichever thread reads; and the file's size when it
    // is a regular file, else 0.
    std::atomic<std::uint64_t> bytesIn{0};
    std::uint64_t bytesTotal = 0;
    byteSource source;
    std::vector<char> buf;
    std::size_t start = 0;  // unread bytes are buf[start, stop)
    std::size_t stop = 0;
    std::uint64_t readTotal = 0;  // bytes of the content read so far
    // A plain file: readAgain() can fetch any range of it again by offset.
    // Inputs that can be read once only (pipes, terminals, decompressed
    // content) leave it false.
    bool rereadable = false;
    // Set by readBlock(): the input offset of the block's first byte, and
    // whether the block starts or ends inside a line (a line longer than
    // the block).
    std::uint64_t blockOffset = 0;
    bool blockStartsInLine = false;
    bool blockEndsInLine = false;

    // The next raw line, its LF kept (the last line may lack one), as a view
    // valid until the next read; a line longer than the buffer grows it, so
    // lines of any length come back whole.
    readErr readLine(std::string_view& line);

    // The next run of whole lines, as a view valid until the next read, with
    // evalPadding readable bytes after it (in the buffer, as the job's memory
    // of readJobBlock has them too): the
    // buffer filled to at least `want` bytes where the file has them, cut
    // just after its last LF. A line longer than that comes in pieces of
    // `want` bytes that hold no LF (blockEndsInLine is set, and the next
    // block starts inside the line), so memory stays bounded by the block.
    // At the end of the file (`end`) the block also holds the last line when
    // it has no LF; after a failed read (`failed`) it holds the whole lines
    // read before it, without the partial one.
    readErr readBlock(std::string_view& block, std::size_t want);
};

// Opens `path` read-only, as given ("-" is a file name like any other).
bool openSeqFile(const char* path, seqFileReader& reader);
void closeSeqFile(seqFileReader& reader);

// What the input is, from its first bytes (read once, and kept for the
// first read): plain bytes, a stream decoded in turn, or BGZF blocks.
inputKind sniffReader(seqFileReader& reader);

// Sets up the decoder with the threads of `threads` (see startSource); a
// first read without it decodes on the calling thread.
void startReader(seqFileReader& reader, const decoderThreads& threads);

// Reads `size` bytes at input offset `offset` again into `to` (a plain file
// only: see `rereadable`). False when they cannot all be read.
bool readAgain(seqFileReader& reader, std::uint64_t offset, char* to, std::size_t size);

// A block and what the reader said about it. With its own memory it
// outlives later reads, so that a worker can look at it while the next
// block is read.
struct readBlockJob {
    std::vector<char> memory;
    std::string_view block;
    readErr status = readErr::end;
    std::uint64_t offset = 0;  // input offset of the block's first byte
    bool startsInLine = false;
    bool endsInLine = false;
};

// Reads the next block into `job`, in memory of the job's own: the reader's
// buffer and the job's trade places, so the block is not copied.
void readJobBlock(seqFileReader& reader, readBlockJob& job, std::size_t want);

// Raw bytes read from the file so far, for progress reports: a reading
// thread may be adding to them.
inline std::uint64_t bytesReadSoFar(const seqFileReader& reader) {
    return reader.bytesIn.load(std::memory_order_relaxed);
}

// `s` without the CR and LF bytes at its start and at its end.
inline std::string_view seqTrim(std::string_view s) {
    std::size_t first = 0, end = s.size();
    while (first < end && (s[first] == '\r' || s[first] == '\n')) ++first;
    while (end > first && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
    return s.substr(first, end - first);
}

// A header line holds ">" anywhere, not only at its start.
inline bool isHeaderLine(std::string_view s) { return s.find('>') != std::string_view::npos; }

}  // namespace protseq
