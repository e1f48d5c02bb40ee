#include "seqio/seqio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t readChunk = 1 << 18;

ssize_t readSome(seqFileReader& reader, char* to, std::size_t size) {
    if (!reader.source.started) reader.source.threads = reader.threads;
    return sourceRead(reader.source, to, size, reader.readErrno);
}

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

bool openSeqFile(const char* path, seqFileReader& reader) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    reader.fd = fd;
    reader.buf.resize(readChunk);
    reader.start = reader.stop = 0;
    struct stat info;
    reader.bytesTotal = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    reader.bytesIn = 0;
    reader.source = byteSource{};
    reader.source.raw.fd = fd;
    reader.source.raw.bytesIn = &reader.bytesIn;
    return true;
}

void closeSeqFile(seqFileReader& reader) {
    endSource(reader.source);
    if (reader.fd >= 0) ::close(reader.fd);
    reader.fd = -1;
}

readErr seqFileReader::readLine(std::string_view& line) {
    std::size_t scanFrom = start;
    for (;;) {
        if (const void* lf = std::memchr(buf.data() + scanFrom, '\n', stop - scanFrom)) {
            std::size_t end = static_cast<const char*>(lf) - buf.data() + 1;
            line = std::string_view(buf.data() + start, end - start);
            start = end;
            return readErr::more;
        }
        // No LF in what is buffered: keep the partial line at the front and
        // read more behind it, growing the buffer only for a very long line.
        if (start > 0) {
            std::memmove(buf.data(), buf.data() + start, stop - start);
            stop -= start;
            start = 0;
        }
        scanFrom = stop;
        if (stop == buf.size()) buf.resize(buf.size() * 2);
        ssize_t n = readSome(*this, buf.data() + stop, buf.size() - stop);
        if (n > 0) {
            stop += static_cast<std::size_t>(n);
            continue;
        }
        line = std::string_view(buf.data() + start, stop - start);
        start = stop;
        return n == 0 ? readErr::end : readErr::failed;
    }
}

readErr seqFileReader::readBlock(std::string_view& block, std::size_t want) {
    if (start > 0) {
        std::memmove(buf.data(), buf.data() + start, stop - start);
        stop -= start;
        start = 0;
    }
    std::size_t fill = std::max(want, std::size_t{1});
    if (buf.size() < fill) buf.resize(fill);
    auto wholeLines = [this] {
        const void* lf = ::memrchr(buf.data(), '\n', stop);
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1 : 0;
    };
    for (;;) {
        while (stop < fill) {
            ssize_t n = readSome(*this, buf.data() + stop, fill - stop);
            if (n > 0) {
                stop += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) {
                block = std::string_view(buf.data(), stop);
                start = stop;
                return readErr::end;
            }
            block = std::string_view(buf.data(), wholeLines());
            start = stop;
            return readErr::failed;
        }
        if (std::size_t whole = wholeLines(); whole > 0) {
            block = std::string_view(buf.data(), whole);
            start = whole;
            return readErr::more;
        }
        fill *= 2;  // one line fills the block
        if (buf.size() < fill) buf.resize(fill);
    }
}

void keepBlock(seqFileReader& reader, std::vector<char>& keep) {
    std::swap(reader.buf, keep);
    // The bytes after the block move to the front of the reader's new memory.
    const std::size_t carried = reader.stop - reader.start;
    if (reader.buf.size() < std::max(keep.size(), carried)) reader.buf.resize(std::max(keep.size(), carried));
    std::memcpy(reader.buf.data(), keep.data() + reader.start, carried);
    reader.start = 0;
    reader.stop = carried;
}

void startReadAhead(orderedJobs<readBlockJob>& ahead, seqFileReader& reader, std::size_t want) {
    // Three slots: one being cut, one ready, one being read.
    startOrdered<readBlockJob>(ahead, 3, 0, {}, [&reader, want](readBlockJob& job) {
        job.status = reader.readBlock(job.block, want);
        keepBlock(reader, job.memory);
        return job.status == readErr::more;
    });
}

outWriter makeOutWriter(const char* progName, int fd) {
    // A closed pipe must show up as EPIPE from write(), not as a signal,
    // so that the writer decides how the run ends.
    std::signal(SIGPIPE, SIG_IGN);
    outWriter out{progName, fd, {}};
    out.buf.reserve(outFlushAt);
    return out;
}

namespace {

void writeAll(const outWriter& out, const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(out.fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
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

void putSlow(outWriter& out, std::string_view s) {
    flushOut(out);
    if (s.size() > outFlushAt) {
        writeAll(out, s.data(), s.size());  // large pieces skip the copy
        out.lastWritten = s.back();
    } else
        out.buf.append(s);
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
