/*
 * Reads bytes from a descriptor, either into the buffer of rawInput (rawMore) or straight into the
 * caller's memory (rawDirect). Both go through readRetry, which deals with signals, waiting and
 * early stops. They share the buffer bounds, the end flag and the kept errno, so calls to the two
 * can be mixed on one input, by one thread at a time. rawReadAt stands apart: it reads by offset
 * and uses none of that state.
 */
#include "seqio/raw.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace protseq {

rawReadFn seqRawRead = ::read;
rawPreadFn seqRawPread = ::pread;
rawPreadFn seqRawBlockPread = ::pread;

namespace {

// Compressed bytes read at a time: few system calls, and still in the cache
// when the decoder takes them.
constexpr std::size_t rawChunk = std::size_t{1} << 18;

// Until the descriptor has bytes (or its end, or an error the read then
// tells); false once the run is to stop.
bool waitReadable(rawInput& raw) {
    pollfd ready{raw.fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&ready, 1, static_cast<int>(stopAskPeriod.count()));
        if (n > 0 || (n < 0 && errno != EINTR)) return true;
        // A timeout (n is 0) and a signal (n below 0) both end up here; the flag tells stopWanted
        // which of the two it was.
        if (stopWanted(raw.earlyStop, n < 0)) return false;
    }
}

ssize_t readRetry(rawInput& raw, char* to, std::size_t size) {
    if (raw.left == 0) return 0;
    // With 100 bytes left and room for 4096, only 100 are asked for, so a part of a file never
    // takes bytes beyond its end.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, raw.left));
    for (;;) {
        if (raw.earlyStop && raw.mayWait && !raw.nonBlocking && !waitReadable(raw)) break;
        const ssize_t n = seqRawRead(raw.fd, to, size);
        if (n >= 0) {
            raw.left -= static_cast<std::uint64_t>(n);
            return n;
        }
        if (errno == EAGAIN && raw.nonBlocking) {
            if (!waitReadable(raw)) break;
            continue;
        }
        if (errno != EINTR) return n;
        if (stopWanted(raw.earlyStop, true)) break;
    }
    // The calls above may have changed errno, so the stop is reported by setting it here.
    errno = EINTR;
    return -1;
}

void countIn(rawInput& raw, ssize_t n) {
    if (raw.bytesIn) raw.bytesIn->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
}

constexpr failNote unreadable{EIO, "the file cannot be read"};

}  // namespace

// Compares addresses, not text: only a note that carries the pointer from `unreadable` matches.
bool isReadFailure(const char* what) { return what == unreadable.what; }

ssize_t rawMore(rawInput& raw, failNote& note) {
    if (raw.failed) {
        note = {raw.failed, unreadable.what};
        return -1;
    }
    if (raw.atEnd) return 0;
    if (raw.start > 0) {
        std::memmove(raw.buf.data(), raw.buf.data() + raw.start, raw.stop - raw.start);
        raw.stop -= raw.start;
        raw.start = 0;
    }
    // An empty buffer starts at rawChunk and a full one doubles, so the read below has room; a
    // read of 0 bytes would pass for the end.
    if (raw.stop == raw.buf.size()) raw.buf.resize(std::max(raw.buf.size() * 2, rawChunk));
    ssize_t n = readRetry(raw, raw.buf.data() + raw.stop, raw.buf.size() - raw.stop);
    if (n > 0) {
        raw.stop += static_cast<std::size_t>(n);
        countIn(raw, n);
        return n;
    }
    if (n == 0) {
        raw.atEnd = true;
        return 0;
    }
    raw.failed = errno != 0 ? errno : EIO;
    note = {raw.failed, unreadable.what};
    return -1;
}

ssize_t rawDirect(rawInput& raw, char* to, std::size_t size, failNote& note) {
    if (raw.start < raw.stop) {  // the bytes read to find the format
        const std::size_t n = std::min(size, raw.stop - raw.start);
        std::memcpy(to, raw.buf.data() + raw.start, n);
        // These bytes were counted when rawMore read them, so countIn is not called again.
        raw.start += n;
        return static_cast<ssize_t>(n);
    }
    if (raw.failed) {
        note = {raw.failed, unreadable.what};
        return -1;
    }
    if (raw.atEnd) return 0;
    ssize_t n = readRetry(raw, to, size);
    if (n > 0) countIn(raw, n);
    if (n == 0) raw.atEnd = true;
    if (n < 0) {
        raw.failed = errno != 0 ? errno : EIO;
        note = {raw.failed, unreadable.what};
    }
    return n;
}

std::size_t rawReadAt(int fd, char* to, std::size_t size, std::uint64_t offset, failNote& note) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = seqRawPread(fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // The bytes read before the failure still count: the caller gets both `done` and the note.
        note = {errno != 0 ? errno : EIO, unreadable.what};
        break;
    }
    return done;
}

}  // namespace protseq
