// Where the reader's bytes come from: the file itself, or a decompressor
// over it. The format is told by the content's first bytes, never by the
// file's name, so a pipe or /dev/stdin is read the same way as a file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The raw read under every format. Tests put faults here (EINTR, short
// counts, EIO); it is called from whichever thread reads the file.
using rawReadFn = ssize_t (*)(int fd, void* to, std::size_t size);
extern rawReadFn seqRawRead;

// The raw read by offset under readAgain (a plain file read again), on the
// thread that runs the table. Tests put faults here too.
using rawPreadFn = ssize_t (*)(int fd, void* to, std::size_t size, off_t offset);
extern rawPreadFn seqRawPread;

enum class sourceFormat { plain, gzip, zstd, xz, bzip2 };

// What the thread plan needs to know of an input: plain bytes need no
// decoder thread, a stream is decoded in turn on one, BGZF blocks are
// inflated on several.
enum class inputKind { plain, stream, blocks };

// Bytes read from the descriptor and not yet used. `failed` holds the errno
// of a failed read once one has happened: every later fill fails too.
struct rawInput {
    int fd = -1;
    std::vector<char> buf;
    std::size_t start = 0, stop = 0;  // unused bytes are buf[start, stop)
    bool atEnd = false;
    int failed = 0;
    std::atomic<std::uint64_t>* bytesIn = nullptr;
};

struct sourceState;  // the decoder and its threads, in source.cpp
struct sourceStateFree {
    void operator()(sourceState* state) const;
};

struct byteSource {
    rawInput raw;
    bool sniffed = false;  // the first bytes are read and the format known
    bool bgzf = false;     // gzip whose first member is a BGZF block
    bool started = false;  // the decoder is set up
    sourceFormat format = sourceFormat::plain;
    const char* failure = nullptr;  // what went wrong, for tests and debugging
    std::unique_ptr<sourceState, sourceStateFree> state;
};

// Reads the first bytes (kept for the first read) and tells the format.
inputKind sniffSource(byteSource& source);

// Sets up the decoder, sniffing first if need be. `threads` it may start:
// 0 decodes on the thread that reads; 1 decodes ahead on a thread of its
// own; for BGZF each one more inflates blocks beside it.
void startSource(byteSource& source, unsigned threads);

// Up to `size` bytes of the content: the count (> 0), 0 at its end, or -1
// when the file cannot be read or its compressed stream is broken (with
// `err` set to an errno value). The first call finds the format.
ssize_t sourceRead(byteSource& source, char* to, std::size_t size, int& err);

// Stops the source's threads and frees its decoder; the descriptor stays open.
void endSource(byteSource& source);

// The format the first bytes of a content name, or plain; `head` may be
// shorter than any signature.
sourceFormat formatOf(const unsigned char* head, std::size_t size);
