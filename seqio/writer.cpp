// The buffered writer of both programs' output.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "seqio/writer.h"

namespace protseq {

namespace {

[[noreturn]] void failWrite(const outWriter& out, int err) {
    if (err == EPIPE) std::_Exit(141);
    std::string msg = out.progName;
    msg += ": cannot write output: ";
    msg += std::strerror(err);
    msg += '\n';
    [[maybe_unused]] ssize_t ignored = ::write(2, msg.data(), msg.size());
    std::_Exit(1);
}

}  // namespace

outWriter makeOutWriter(const char* progName, int fd) {
    // A closed pipe must show up as EPIPE from write(), not as a signal,
    // so that the writer decides how the run ends.
    std::signal(SIGPIPE, SIG_IGN);
    outWriter out{progName, fd, {}, '\n'};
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

void writeAll(const outWriter& out, const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(out.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitWritable(out.fd);
                continue;
            }
            failWrite(out, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void flushOut(outWriter& out) {
    if (out.buf.empty()) return;
    writeAll(out, out.buf.data(), out.buf.size());
    out.lastWritten = out.buf.back();
    out.buf.clear();
}

void startMessageLine(outWriter& out) {
    const char last = out.buf.empty() ? out.lastWritten : out.buf.back();
    if (last != '\n') putByte(out, '\n');
}

void putUserMessage(outWriter& out, std::string_view message) {
    startMessageLine(out);
    put(out, message);
    flushOut(out);
    struct stat errStat {};
    if (::fstat(2, &errStat) != 0) return;  // no standard error to write to
    struct stat outStat {};
    if (::fstat(out.fd, &outStat) == 0 && outStat.st_dev == errStat.st_dev && outStat.st_ino == errStat.st_ino) return;
    while (!message.empty()) {
        const ssize_t n = ::write(2, message.data(), message.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nothing else can report it
        message.remove_prefix(static_cast<std::size_t>(n));
    }
}

void putSlow(outWriter& out, std::string_view s) {
    flushOut(out);
    if (s.size() > outFlushAt) {
        writeAll(out, s.data(), s.size());  // large pieces skip the copy
        out.lastWritten = s.back();
    } else {
        out.buf.append(s);
    }
}

void putRepeated(outWriter& out, char byte, unsigned long long count) {
    while (count > 0) {
        if (out.buf.size() >= outFlushAt) flushOut(out);
        std::size_t room = outFlushAt - out.buf.size();
        std::size_t piece = count < room ? static_cast<std::size_t>(count) : room;
        out.buf.append(piece, byte);
        count -= piece;
    }
}

}  // namespace protseq
