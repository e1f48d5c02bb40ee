// Line input and buffered output shared by MotifBits and TailCut.
// Everything is bytes: nothing is decoded, LF is the only line separator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "seqio/ordered.h"
#include "seqio/source.h"

// What came with a raw line: more input may follow, this was the last line,
// or the read failed (the line then holds the bytes read since the last LF).
enum class readErr { more, end, failed };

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

    readErr readLine(std::string_view& line);

    // The next run of whole lines, as a view valid until the next read: the
    // buffer filled to at least `want` bytes where the file has them, cut
    // just after its last LF (a line longer than that grows the buffer).
    // At the end of the file (`end`) the block also holds the last line when
    // it has no LF; after a failed read (`failed`) it holds the whole lines
    // read before it, without the partial one.
    readErr readBlock(std::string_view& block, std::size_t want);
};

// Hands the memory that holds the last block over to `keep`, and takes
// `keep`'s memory for the reads to come: the block then outlives the next
// readBlock() without a copy.
void keepBlock(seqFileReader& reader, std::vector<char>& keep);

// A block read by a thread of its own, so that copying the next block out
// of the file overlaps the work on this one.
struct readBlockJob {
    std::vector<char> memory;  // taken from the reader with keepBlock()
    std::string_view block;
    readErr status = readErr::end;
};

// Starts reading `reader` ahead in blocks of `want` bytes: takeNext() gives
// them in file order, each valid until it is released; the last one has a
// status other than `more`.
void startReadAhead(orderedJobs<readBlockJob>& ahead, seqFileReader& reader, std::size_t want);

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

// A header line holds ">" anywhere, not only at its start.
inline bool isHeaderLine(std::string_view s) {
    return s.find('>') != std::string_view::npos;
}

// Buffered writer to standard output. A failed write ends the process:
// quietly with status 141 when the reader of a pipe has gone away (as tools
// killed by SIGPIPE report), otherwise with one line
// "<progName>: cannot write output: <reason>" on standard error and status 1.
struct outWriter {
    const char* progName;
    int fd = 1;
    std::string buf;
    char lastWritten = '\n';  // the last byte that left `buf`; LF before any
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
