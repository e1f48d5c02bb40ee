// The buffered writer of both programs' output. A failed write is kept for
// the caller; nothing here ends the process or touches signal handling.
#include <cerrno>
#include <string>

#include "protseq/writer.h"

namespace protseq {

outWriter makeOutWriter(const char* progName, int fd) {
    outWriter out{progName, fd, {}, '\n', 0};
    out.buf.reserve(outFlushAt);
    return out;
}

namespace {

// False, with the failure kept, when a write fails (now or before).
bool writeKept(outWriter& out, std::string_view bytes) {
    if (writeFailed(out)) return false;
    out.failedErrno = writeAll(out.fd, bytes);
    return !writeFailed(out);
}

}  // namespace

bool flushOut(outWriter& out) {
    if (out.buf.empty()) return !writeFailed(out);
    const bool written = writeKept(out, out.buf);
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
        if (writeKept(out, s)) out.lastWritten = s.back();  // large pieces skip the copy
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
