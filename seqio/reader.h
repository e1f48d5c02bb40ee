// The line reader both programs share. Everything is bytes: nothing is
// decoded, LF is the only line separator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protseq/input.h"
#include "protseq/writer.h"
#include "seqio/source.h"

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
    // Stopping the table that reads it early (see watchStops).
    runStop earlyStop;

    // The next raw line: see readLine in seqio/input.h.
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

// Opens `path` read-only, as given ("-" is a file name like any other). An
// open that a signal interrupts (a FIFO waits for its writer) asks `check`
// before it is tried again, and fails with EINTR when it says stop.
bool openSeqFile(const char* path, seqFileReader& reader, const stopCheck& check = {});
void closeSeqFile(seqFileReader& reader);

// From now on the reader's table can be stopped early: its reads that may
// wait do so in periods and fail once `reader.earlyStop` is requested, and
// the thread that runs the caller's call (callerOfStop) asks `check`, if
// any.
void watchStops(seqFileReader& reader, const stopCheck& check);

// What the input is, from its first bytes (read once, and kept for the
// first read): plain bytes, a stream decoded in turn, or BGZF blocks.
inputKind sniffReader(seqFileReader& reader);

// Sets up the decoder with the threads of `threads` (see startSource); a
// first read without it decodes on the calling thread.
void startReader(seqFileReader& reader, const decoderThreads& threads);

// Reads `size` bytes at input offset `offset` again into `to` (a plain file
// only: see `rereadable`). False when they cannot all be read.
bool readAgain(seqFileReader& reader, std::uint64_t offset, char* to, std::size_t size);

// One range: it starts at `start`, `size` bytes long; its block's start is
// looked for in the `startScan` bytes from one byte before it, its end in
// the `endScan` bytes from one byte before the next range (each scan at
// most the size of either range beside its edge, so that a block never ends
// before it starts). The first range starts where the blocks read in turn
// ended, at the start of a line or, with `inLine`, inside one.
struct blockRange {
    std::uint64_t start = 0;
    std::size_t size = 0;
    std::size_t startScan = 0, endScan = 0;
    bool first = false;
    bool inLine = false;
    std::uint64_t counted = 0;  // the file's first bytes already counted in bytesIn (read to tell the format)
};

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
    int readErrno = 0;  // of a failed read by offset (readBlockAt), for the reader once the block is taken
    // Read by offset: the range whose block it is to hold, and whether the
    // worker that takes the job is still to read it.
    blockRange range;
    bool pending = false;
};

// Reads the next block into `job`, in memory of the job's own: the reader's
// buffer and the job's trade places, so the block is not copied.
void readJobBlock(seqFileReader& reader, readBlockJob& job, std::size_t want);

// ---- A plain file's blocks read by offset -------------------------------------
//
// After the blocks read in turn, a plain file's blocks can be read by
// offset, each on its own thread, none waiting for the one before: their
// edges follow from the file's bytes near fixed offsets alone. The file
// after `base` is cut into ranges one after another; the block of a range
// starts just after the first LF in the `scan` bytes that begin one byte
// before the range (at the range's start when there is none, inside a long
// line) and ends where the next range's block starts. So a block holds at
// most its range and the next one's scan, its lines are whole as the
// blocks read in turn have them (a line longer than the scan comes in
// pieces), and neighbours agree on their edge as long as the file does not
// change. Only the file's descriptor and its byte count are shared.

// Whether the blocks after those read so far can be read by offset: a
// regular file of plain bytes.
bool readableByOffset(const seqFileReader& reader);

// The first range, `size` bytes long, whose next range is `nextSize` long.
blockRange firstRange(seqFileReader& reader, std::size_t size, std::size_t nextSize);
// The range after `range`, `size` bytes long (at least the scan into it),
// the one after it about `nextSize`.
blockRange nextRange(const blockRange& range, std::size_t size, std::size_t nextSize);

// Reads the block of `range` into `job`, its memory of its own, as
// readJobBlock would (status `end` when the file ends in it; after a
// failed read `failed`, with the whole lines read before it and
// job.readErrno). Any thread may read any range at the same time.
void readBlockAt(seqFileReader& reader, const blockRange& range, readBlockJob& job);

// Raw bytes read from the file so far, for progress reports: a reading
// thread may be adding to them.
inline std::uint64_t bytesReadSoFar(const seqFileReader& reader) {
    return reader.bytesIn.load(std::memory_order_relaxed);
}

}  // namespace protseq
