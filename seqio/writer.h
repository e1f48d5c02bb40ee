// The buffered output writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace protseq {

// Buffered writer to a descriptor. A descriptor left non-blocking that is
// full is waited for. A failed write ends the process: quietly with status
// 141 when the reader of a pipe has gone away (as tools killed by SIGPIPE
// report), otherwise with one line "<progName>: cannot write output:
// <reason>" on standard error and status 1.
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

// Writes `count` copies of `byte` without holding them all in memory.
void putRepeated(outWriter& out, char byte, unsigned long long count);

// A message must start on a line of its own, where a script looking for it
// finds it: LF first when the output so far ends inside a line.
void startMessageLine(outWriter& out);

// A message for the user ("Error: ...", LF included): on a line of its own
// in the output, which is flushed, since scripts look for it there; then on
// standard error too, unless standard error is the same open file as the
// output (a terminal that shows both, or "2>&1"), so that it is seen once.
void putUserMessage(outWriter& out, std::string_view message);

}  // namespace protseq
