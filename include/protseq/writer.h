// The buffered output writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace protseq {

// Buffered writer to a descriptor, owned by value by its caller and used by
// one thread at a time; the descriptor stays the caller's (never closed
// here). A descriptor left non-blocking that is full is waited for. A write
// that fails is kept, not acted on: `failedErrno` holds its errno (EPIPE
// when the reader of a pipe has gone away, which needs SIGPIPE ignored, or
// the process ends by the signal first), and from then on the writer drops
// what it is given. The caller decides what a failed write means
// (writeFailed, after flushOut).
struct outWriter {
    const char* progName;  // for the caller's messages; must outlive the writer
    int fd = 1;
    std::string buf;
    char lastWritten = '\n';  // the last byte that left `buf`; LF before any
    int failedErrno = 0;      // the errno of the first failed write; 0 while none failed
};

inline constexpr std::size_t outFlushAt = 1 << 16;

// Writes all of `bytes` to `fd`, unbuffered: a write cut short by a signal
// is taken up again, and a descriptor left non-blocking that is full is
// waited for. 0, or the errno of the write that failed (EIO when one wrote
// nothing).
int writeAll(int fd, std::string_view bytes);

outWriter makeOutWriter(const char* progName, int fd = 1);

// Writes what is buffered. False once a write has failed (now or before).
bool flushOut(outWriter& out);

// A write has failed: `out.failedErrno` tells why.
inline bool writeFailed(const outWriter& out) { return out.failedErrno != 0; }

// The slow path of put and putByte: the buffer is full.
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

// Writes `count` copies of `byte` without holding them all in memory.
void putRepeated(outWriter& out, char byte, unsigned long long count);

// A message must start on a line of its own, where a script looking for it
// finds it: LF first when the output so far ends inside a line.
void startMessageLine(outWriter& out);

// A fixed message for the user ("Error: ...", LF included): on a line of its
// own in the output, which is flushed, since scripts look for it there.
// False when that write failed.
bool putUserMessage(outWriter& out, std::string_view message);

}  // namespace protseq
