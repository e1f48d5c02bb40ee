// The buffered writer of both programs' output. A failed write is kept for
// the caller; nothing here ends the process or touches signal handling.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "seqio/writer.h"

namespace protseq {

outWriter makeOutWriter(const char* progName, int fd) {
    outWriter out{progName, fd, {}, '\n', 0};
    out.buf.reserve(outFlushAt);
    return out;
}

namespace {

// A descriptor left non-blocking by whoever started the program: wait
// until the reader has made room.
void waitWritable(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {}
}

// False, with the failure kept, when a write fails.
bool writeAll(outWriter& out, const char* p, std::size_t left) {
    if (writeFailed(out)) return false;
    while (left > 0) {
        ssize_t n = ::write(out.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitWritable(out.fd);
                continue;
            }
            out.failedErrno = errno;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool flushOut(outWriter& out) {
    if (out.buf.empty()) return !writeFailed(out);
    const bool written = writeAll(out, out.buf.data(), out.buf.size());
    if (written) out.lastWritten = out.buf.back();
    out.buf.clear();  // after a failure, what follows is dropped
    return written;
}

void startMessageLine(outWriter& out) {
    const char last = out.buf.empty() ? out.lastWritten : out.buf.back();
    if (last != '\n') putByte(out, '\n');
}

bool putUserMessage(outWriter& out, std::string_view message) {
    startMessageLine(out);
    put(out, message);
    return flushOut(out);
}

void putSlow(outWriter& out, std::string_view s) {
    flushOut(out);
    if (s.size() > outFlushAt) {
        if (writeAll(out, s.data(), s.size())) out.lastWritten = s.back();  // large pieces skip the copy
    } else if (!writeFailed(out)) {
        out.buf.append(s);
    }
}

void putRepeated(outWriter& out, char byte, unsigned long long count) {
    while (count > 0) {
        if (out.buf.size() >= outFlushAt && !flushOut(out)) return;
        std::size_t room = outFlushAt - out.buf.size();
        std::size_t piece = count < room ? static_cast<std::size_t>(count) : room;
        out.buf.append(piece, byte);
        count -= piece;
    }
}

}  // namespace protseq
