// Line input and buffered output shared by MotifBits and TailCut.
// Everything is bytes: nothing is decoded, LF is the only line separator.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "seqio/ordered.h"
#include "seqio/source.h"

// What came with a raw line: more input may follow, this was the last line,
// or the read failed (the line then holds the bytes read since the last LF).
enum class readErr { more, end, failed };

// What readBlock does with a line longer than the block: grow the buffer
// until the line fits (`whole`), or hand the line over in pieces of the
// block's size (`inPieces`), so that memory stays bounded by the block.
enum class longLines { whole, inPieces };

// Buffered reader over an open file. A raw line is returned as a view into
// the buffer, valid until the next readLine(); a line longer than the buffer
// grows the buffer, so lines of any length come back whole.
//
// The bytes are those of the content: a gzip, zstd, xz or bzip2 file is
// decompressed (see source.h); a broken stream is a failed read.
struct seqFileReader {
    int fd = -1;
    int readErrno = 0;  // errno of the last failed read (EBADMSG: a broken compressed stream)
    // Threads the reader may use, set before the first read: 0 for as many
    // as the processors this process may run on, 1 for none beside the
    // caller's (decompression then runs on the calling thread), N to start
    // at most N - 1.
    unsigned threads = 0;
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
    // whether the block starts or ends inside a line (only with
    // longLines::inPieces, for a line longer than the block).
    std::uint64_t blockOffset = 0;
    bool blockStartsInLine = false;
    bool blockEndsInLine = false;

    readErr readLine(std::string_view& line);

    // The next run of whole lines, as a view valid until the next read: the
    // buffer filled to at least `want` bytes where the file has them, cut
    // just after its last LF. A line longer than that grows the buffer
    // (longLines::whole) or comes in pieces of `want` bytes that hold no LF
    // (longLines::inPieces: blockEndsInLine is set, and the next block
    // starts inside the line); each byte is read and looked at once either way.
    // At the end of the file (`end`) the block also holds the last line when
    // it has no LF; after a failed read (`failed`) it holds the whole lines
    // read before it, without the partial one.
    readErr readBlock(std::string_view& block, std::size_t want, longLines mode = longLines::whole);
};

// Reads `size` bytes at input offset `offset` again into `to` (a plain file
// only: see `rereadable`). False when they cannot all be read.
bool readAgain(seqFileReader& reader, std::uint64_t offset, char* to, std::size_t size);

// Hands the memory that holds the last block over to `keep`, and takes
// `keep`'s memory for the reads to come: the block then outlives the next
// readBlock() without a copy.
void keepBlock(seqFileReader& reader, std::vector<char>& keep);

// A block and what the reader said about it; with its own memory, taken
// from the reader with keepBlock(), it outlives later reads (a block read by
// a thread of its own, so that copying the next block out of the file
// overlaps the work on this one).
struct readBlockJob {
    std::vector<char> memory;
    std::string_view block;
    readErr status = readErr::end;
    std::uint64_t offset = 0;  // input offset of the block's first byte
    bool startsInLine = false;
    bool endsInLine = false;
};

// Reads the next block into `job` (the view still into the reader's buffer:
// keepBlock() into job.memory makes it the job's own).
void readJobBlock(seqFileReader& reader, readBlockJob& job, std::size_t want, longLines mode = longLines::whole);

// Reads the rest of `reader` in blocks of `want` bytes (a line longer than a
// block in pieces) through `jobs`, which the caller has started: each block
// becomes a job's `in`, the jobs' workers work on it, and `take` gets the jobs
// back in file order on this thread. `first`, when given, is a block already
// read and kept. `afterRead` runs after each read (to draw a progress line);
// `stopped` ends the run early. Returns the status of the last block taken.
template <class Job, class Take, class AfterRead, class Stopped>
readErr feedBlocksInOrder(orderedJobs<Job>& jobs, seqFileReader& reader, std::size_t want, readBlockJob* first,
                          Take&& take, AfterRead&& afterRead, Stopped&& stopped) {
    readErr status = readErr::more;
    auto takeOldest = [&] {
        Job* job = takeNext(jobs);
        take(*job);
        status = job->in.status;
        release(jobs);
    };
    for (bool more = true; more && !stopped();) {
        if (inFlight(jobs) == jobs.slots.size()) takeOldest();
        Job& job = nextFree(jobs);
        if (first) {
            std::swap(job.in, *first);
            first = nullptr;
        } else {
            readJobBlock(reader, job.in, want, longLines::inPieces);
            keepBlock(reader, job.in.memory);  // the block must outlive the next read
            afterRead();
        }
        more = job.in.status == readErr::more;
        submit(jobs);
    }
    while (inFlight(jobs) > 0 && !stopped()) takeOldest();
    stopOrdered(jobs);
    return status;
}

// Starts reading `reader` ahead in blocks of `want` bytes: takeNext() gives
// them in file order, each valid until it is released; the last one has a
// status other than `more`.
void startReadAhead(orderedJobs<readBlockJob>& ahead, seqFileReader& reader, std::size_t want);

// The part of a run's budget of `threads` in all to offer the reader when
// the program itself works on up to `ownWorkers` threads beside the calling
// one: what the program leaves, but a decoding thread at least once there
// are two threads or more (decompression is then the slow part).
inline unsigned readerShare(unsigned threads, unsigned ownWorkers) {
    if (threads <= 1) return 1;
    return threads > ownWorkers + 2 ? threads - ownWorkers : 2;
}

// What is left of a run's budget of `threads` in all once the reader has
// started its own (decompression): at least the calling thread.
inline unsigned threadsBesideReader(const seqFileReader& reader, unsigned threads) {
    const unsigned started = sourceThreads(reader.source);
    return threads > started ? threads - started : 1;
}

// Raw bytes read from the file so far, for progress reports: a reading
// thread may be adding to them.
inline std::uint64_t bytesReadSoFar(const seqFileReader& reader) {
    return reader.bytesIn.load(std::memory_order_relaxed);
}

// Opens `path` read-only, as given ("-" is a file name like any other).
bool openSeqFile(const char* path, seqFileReader& reader);
void closeSeqFile(seqFileReader& reader);

// `s` without the CR and LF bytes at its start and at its end.
inline std::string_view seqTrim(std::string_view s) {
    std::size_t first = 0, end = s.size();
    while (first < end && (s[first] == '\r' || s[first] == '\n')) ++first;
    while (end > first && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
    return s.substr(first, end - first);
}

// The residues of whole sequence lines (the last may lack its LF): each line
// without the CR and LF bytes at its ends, joined without separator. A view
// into `lines` when they are one line; otherwise into `joined`, whose memory
// is reused from call to call.
std::string_view joinedResidues(std::string_view lines, std::string& joined);

// A header line holds ">" anywhere, not only at its start.
inline bool isHeaderLine(std::string_view s) {
    return s.find('>') != std::string_view::npos;
}

// Marks the lines that end in data[0, size): for the LF at offset i it
// writes (i + 1) << 1 | header to `ends`, `header` telling whether the line
// holds ">" (`gtInLine`: one stood in its part before `data`). Returns how
// many it wrote (at most size); `gtInLine` is then whether a ">" follows
// the last LF. One pass finds the LF and ">" bytes together, 64 at a time.
std::size_t markLineEnds(const char* data, std::size_t size, bool& gtInLine, std::uint32_t* ends);

// Calls onLine(start, end, header) for every line of `bytes` in order:
// bytes[start, end) is the raw line, its LF included (the last line may lack
// one), and `header` tells whether it holds ">". The lines are marked a few
// KiB at a time, so a caller that handles records line by line makes no
// search and no call of its own per line.
template <class OnLine>
void forEachLine(std::string_view bytes, OnLine&& onLine) {
    constexpr std::size_t window = 4096;
    std::uint32_t ends[window];
    bool gtInLine = false;
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at < bytes.size(); at += window) {
        const std::size_t count = markLineEnds(bytes.data() + at, std::min(window, bytes.size() - at), gtInLine, ends);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t end = at + (ends[i] >> 1);
            onLine(lineStart, end, (ends[i] & 1) != 0);
            lineStart = end;
        }
    }
    if (lineStart < bytes.size()) onLine(lineStart, bytes.size(), gtInLine);
}

// Buffered writer to standard output. A descriptor left non-blocking that
// is full is waited for, not taken as a failure. A failed write ends the process:
// quietly with status 141 when the reader of a pipe has gone away (as tools
// killed by SIGPIPE report), otherwise with one line
// "<progName>: cannot write output: <reason>" on standard error and status 1.
struct outWriter {
    const char* progName;
    int fd = 1;
    std::string buf;
    char lastWritten = '\n';  // the last byte that left `buf`; LF before any
    // When set, the bytes go here instead of to `fd`: a front end that
    // takes the output in memory.
    std::function<void(std::string_view)> sink;
};

inline constexpr std::size_t outFlushAt = 1 << 16;

outWriter makeOutWriter(const char* progName, int fd = 1);
void flushOut(outWriter& out);

void putSlow(outWriter& out, std::string_view s);

inline void put(outWriter& out, std::string_view s) {
    if (out.buf.size() + s.size() <= outFlushAt) {
        out.buf.append(s);
        return;
    }
    putSlow(out, s);
}

inline void putByte(outWriter& out, char byte) {
    if (out.buf.size() < outFlushAt) {
        out.buf.push_back(byte);
        return;
    }
    putSlow(out, std::string_view(&byte, 1));
}

// A message must start on a line of its own, where a caller looking for it
// finds it: writes LF first when the output so far ends inside a line.
void startMessageLine(outWriter& out);

// Writes `count` copies of `byte` without holding them all in memory.
void putRepeated(outWriter& out, char byte, unsigned long long count);
