#include "seqio/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/padding.h"
#include "seqio/formats.h"

namespace protseq {

inputKind sniffReader(seqFileReader& reader) { return sniffSource(reader.source); }

void startReader(seqFileReader& reader, const decoderThreads& threads) {
    startSource(reader.source, threads);
    // Decompressed content cannot be read again by offset.
    if (reader.source.format != sourceFormat::plain) reader.rereadable = false;
}

namespace {

// The buffer's first size; it grows only for a line longer than it.
constexpr std::size_t readChunk = 1 << 18;

ssize_t readSome(seqFileReader& reader, char* to, std::size_t size) {
    if (!reader.source.started) startReader(reader, {});
    return sourceRead(reader.source, to, size, reader.readErrno);
}

// Hands the memory that holds the last block over to `keep`, and takes
// `keep`'s memory for the reads to come: the block then outlives the next
// read without a copy.
void keepBlock(seqFileReader& reader, std::vector<char>& keep) {
    std::swap(reader.buf, keep);
    // The bytes after the block move to the front of the reader's new memory.
    const std::size_t carried = reader.stop - reader.start;
    if (reader.buf.size() < std::max(keep.size(), carried)) reader.buf.resize(std::max(keep.size(), carried));
    std::memcpy(reader.buf.data(), keep.data() + reader.start, carried);
    reader.start = 0;
    reader.stop = carried;
}

}  // namespace

bool openSeqFile(const char* path, seqFileReader& reader, const stopCheck& check) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == EINTR && check.stopNow && check.stopNow(check.context)) return false;
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    reader.fd = fd;
    reader.buf.resize(readChunk + evalPadding);
    reader.start = reader.stop = 0;
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    reader.bytesTotal = regular ? static_cast<std::uint64_t>(info.st_size) : 0;
    reader.bytesIn = 0;
    reader.readTotal = 0;
    // Until the first read tells the format: a decompressed stream cannot
    // be read again by offset.
    reader.rereadable = regular;
    reader.blockOffset = 0;
    reader.blockStartsInLine = reader.blockEndsInLine = false;
    reader.source = byteSource{};
    reader.source.raw.fd = fd;
    reader.source.raw.bytesIn = &reader.bytesIn;
    reader.source.raw.mayWait = !regular;
    return true;
}

void watchStops(seqFileReader& reader, const stopCheck& check) {
    if (check.stopNow) reader.earlyStop.check = check;
    rawInput& raw = reader.source.raw;
    raw.earlyStop = &reader.earlyStop;
    // The descriptor's file description is the reader's own (a pipe opened
    // by path, /dev/stdin too, is a new one): no one else sees the flag.
    if (raw.mayWait && !raw.nonBlocking) {
        const int flags = ::fcntl(raw.fd, F_GETFL);
        raw.nonBlocking = flags >= 0 && ::fcntl(raw.fd, F_SETFL, flags | O_NONBLOCK) == 0;
    }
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
    // The bytes carried over are the start of a line: they hold no LF.
    std::size_t noLfBefore = stop;
    blockStartsInLine = blockEndsInLine;
    blockEndsInLine = false;
    blockOffset = readTotal - stop;
    std::size_t fill = std::max(want, std::size_t{1});
    // Reads stop at `fill`: the bytes after the block are there for the
    // evaluators' whole-vector loads (evalPadding).
    if (buf.size() < std::max(fill, stop) + evalPadding) buf.resize(std::max(fill, stop) + evalPadding);
    auto wholeLines = [this, &noLfBefore] {
        const void* lf = ::memrchr(buf.data() + noLfBefore, '\n', stop - noLfBefore);
        noLfBefore = stop;
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1 : 0;
    };
    for (;;) {
        while (stop < fill) {
            ssize_t n = readSome(*this, buf.data() + stop, fill - stop);
            if (n > 0) {
                stop += static_cast<std::size_t>(n);
                readTotal += static_cast<std::uint64_t>(n);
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
        // One line fills the block: hand it over as it is.
        block = std::string_view(buf.data(), stop);
        start = stop;
        blockEndsInLine = true;
        return readErr::more;
    }
}

bool readAgain(seqFileReader& reader, std::uint64_t offset, char* to, std::size_t size) {
    if (!reader.rereadable) return false;
    while (size > 0) {
        ssize_t n = seqRawPread(reader.fd, to, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reader.readErrno = n < 0 ? errno : EIO;
            return false;
        }
        to += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void readJobBlock(seqFileReader& reader, readBlockJob& job, std::size_t want) {
    job.status = reader.readBlock(job.block, want);
    job.offset = reader.blockOffset;
    job.startsInLine = reader.blockStartsInLine;
    job.endsInLine = reader.blockEndsInLine;
    keepBlock(reader, job.memory);  // the block must outlive the next read
}

bool readableByOffset(const seqFileReader& reader) {
    // A file whose first read failed is no plain file: it fails in turn.
    return reader.rereadable && reader.source.sniffed && reader.source.format == sourceFormat::plain &&
           reader.source.raw.failed == 0;
}

blockRange firstRange(seqFileReader& reader, std::size_t size, std::size_t nextSize) {
    blockRange range;
    // The bytes read in turn and not yet handed out are read again by offset.
    range.start = reader.readTotal - (reader.stop - reader.start);
    range.size = std::max(size, std::size_t{1});
    range.endScan = std::min(range.size, std::max(nextSize, std::size_t{1}));
    range.first = true;
    range.inLine = reader.blockEndsInLine;
    reader.start = reader.stop = 0;
    // Bytes read in turn came from the file's start on; only the rest is
    // counted as the blocks are read, so that the count never goes back.
    range.counted = reader.bytesIn.load(std::memory_order_relaxed);
    return range;
}

blockRange nextRange(const blockRange& range, std::size_t size, std::size_t nextSize) {
    blockRange next;
    next.start = range.start + range.size;
    // Never shorter than the scan into it: the scan's LF must fall inside it.
    next.size = std::max({size, range.endScan, std::size_t{1}});
    next.startScan = range.endScan;
    next.endScan = std::min(next.size, std::max(nextSize, std::size_t{1}));
    next.counted = range.counted;
    return next;
}

namespace {

// Up to `size` bytes at `offset`: fewer only at the file's end; -1 when a
// read fails (its errno in `err`).
ssize_t readFullAt(int fd, char* to, std::size_t size, std::uint64_t offset, int& err) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = seqRawBlockPread(fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno != 0 ? errno : EIO;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The end of a block's lines is looked for this many bytes at a time, so
// that a block whose next line starts soon reads little of the next range.
constexpr std::size_t endScanPiece = std::size_t{16} << 10;

}  // namespace

void readBlockAt(seqFileReader& reader, const blockRange& range, readBlockJob& job) {
    // The memory holds the range from one byte before it (where its start
    // scan begins), then the next range's scan, then the padding.
    const std::size_t lead = range.first ? 0 : 1;
    const std::uint64_t from = range.start - lead;
    const std::size_t nextStart = lead + range.size;  // the next range, in the memory
    const std::size_t scanEnd = nextStart - 1 + range.endScan;
    if (job.memory.size() < scanEnd + 1 + evalPadding) job.memory.resize(scanEnd + 1 + evalPadding);
    char* memory = job.memory.data();
    job.readErrno = 0;
    job.startsInLine = range.first && range.inLine;
    job.endsInLine = false;
    auto finish = [&](std::size_t begin, std::size_t end, readErr status) {
        job.block = std::string_view(memory + begin, end - begin);
        job.offset = from + begin;
        job.status = status;
        const std::uint64_t fileBegin = std::max(job.offset, range.counted), fileEnd = from + end;
        if (fileEnd > fileBegin) reader.bytesIn.fetch_add(fileEnd - fileBegin, std::memory_order_relaxed);
    };
    auto lfAfter = [memory](std::size_t at, std::size_t end) -> std::size_t {  // 0: none
        const void* lf = std::memchr(memory + at, '\n', end - at);
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - memory) + 1 : 0;
    };
    int err = 0;
    const ssize_t got = readFullAt(reader.fd, memory, nextStart, from, err);
    if (got < 0) {
        job.readErrno = err;
        finish(0, 0, readErr::failed);
        return;
    }
    std::size_t have = static_cast<std::size_t>(got);
    bool atEnd = have < nextStart;
    // The block starts after the first LF of its start scan, else at the
    // range's start, inside a line; when the file ends first without one,
    // the block before holds the rest.
    std::size_t begin = 0;
    if (!range.first) {
        const std::size_t scanned = std::min(have, range.startScan);
        begin = lfAfter(0, scanned);
        if (begin == 0 && scanned < range.startScan) {
            finish(have, have, readErr::end);
            return;
        }
        if (begin == 0) {
            begin = lead;
            job.startsInLine = true;
        }
    }
    // It ends after the first LF of the next range's start scan, else at
    // the next range's start, inside a line, or at the file's end. (When the
    // file ends right after that LF, the next block finds it.)
    for (std::size_t scanFrom = nextStart - 1;;) {
        const std::size_t upTo = std::min(have, scanEnd);
        if (scanFrom < upTo) {
            if (const std::size_t end = lfAfter(scanFrom, upTo); end != 0) {
                finish(begin, end, readErr::more);
                return;
            }
            scanFrom = upTo;
        }
        if (atEnd) {
            finish(begin, std::max(begin, have), readErr::end);
            return;
        }
        if (scanFrom >= scanEnd) {
            job.endsInLine = true;
            finish(begin, nextStart, readErr::more);
            return;
        }
        const std::size_t want = std::min(endScanPiece, scanEnd - have);
        const ssize_t n = readFullAt(reader.fd, memory + have, want, from + have, err);
        if (n < 0) {
            // The whole lines read before the failure.
            job.readErrno = err;
            const void* lf = have > begin ? ::memrchr(memory + begin, '\n', have - begin) : nullptr;
            const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - memory) + 1 : begin;
            finish(begin, end, readErr::failed);
            return;
        }
        have += static_cast<std::size_t>(n);
        atEnd = static_cast<std::size_t>(n) < want;
    }
}

void seqFileReaderClose::operator()(seqFileReader* reader) const {
    closeSeqFile(*reader);
    delete reader;
}

seqInput openSeqInput(const char* path, int& err, const stopCheck& check) {
    seqInput input(new seqFileReader);
    if (!openSeqFile(path, *input, check)) {
        err = errno != 0 ? errno : EIO;
        return nullptr;
    }
    return input;
}

readErr readLine(seqFileReader& reader, std::string_view& line) { return reader.readLine(line); }

int inputErrno(const seqFileReader& reader) { return reader.readErrno; }

const char* inputFailure(const seqFileReader& reader) {
    return failedReadingFile(reader.source) ? nullptr : reader.source.failure;
}

std::string failureCause(const seqFileReader& reader) {
    if (const char* words = inputFailure(reader)) {
        const char* format = inputFormatName(reader);
        return std::string(format ? format : "compressed input") + ": " + words;
    }
    return std::strerror(reader.readErrno != 0 ? reader.readErrno : EIO);
}

const char* inputFormatName(const seqFileReader& reader) {
    if (!reader.source.sniffed) return nullptr;
    return reader.source.bgzf ? bgzfName : formatEntry(reader.source.format).name;
}

}  // namespace protseq
