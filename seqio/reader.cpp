#include "seqio/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/padding.h"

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

bool openSeqFile(const char* path, seqFileReader& reader) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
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

void seqFileReaderClose::operator()(seqFileReader* reader) const {
    closeSeqFile(*reader);
    delete reader;
}

seqInput openSeqInput(const char* path, int& err) {
    seqInput input(new seqFileReader);
    if (!openSeqFile(path, *input)) {
        err = errno != 0 ? errno : EIO;
        return nullptr;
    }
    return input;
}

int inputErrno(const seqFileReader& reader) { return reader.readErrno; }

const char* inputFailure(const seqFileReader& reader) {
    return failedReadingFile(reader.source) ? nullptr : reader.source.failure;
}

const char* inputFormatName(const seqFileReader& reader) {
    if (!reader.source.sniffed) return nullptr;
    switch (reader.source.format) {
    case sourceFormat::plain:
        return nullptr;
    case sourceFormat::gzip:
        return reader.source.bgzf ? "BGZF" : "gzip";
    case sourceFormat::zstd:
        return "zstd";
    case sourceFormat::xz:
        return "xz";
    case sourceFormat::bzip2:
        return "bzip2";
    }
    return nullptr;
}

}  // namespace protseq
