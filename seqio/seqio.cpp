/*
 * Turns an input file into lines or blocks of whole lines, finds the line ends in a block, joins
 * wrapped sequence lines, and buffers what is written out. Reading goes from readSome into the
 * reader's buffer, where readLine and readBlock hand out views between `start` and `stop`; such a
 * view lasts until the next read unless keepBlock gives its memory away. startReadAhead repeats
 * that read and hand-over as ordered jobs. On the output side, bytes gather in the writer's buffer
 * and leave through writeAll, which ends the process when a write fails.
 */
#include "seqio/seqio.h"

#include <fcntl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <poll.h>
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
    const bool first = !reader.source.started;
    // The thread settings must be in the source before its first read, so they are passed on while
    // it is not yet started.
    if (first) reader.source.threads = reader.threads;
    const ssize_t n = sourceRead(reader.source, to, size, reader.readErrno);
    // The first read tells the format: decompressed content cannot be read
    // again by offset.
    if (first && reader.source.format != sourceFormat::plain) reader.rereadable = false;
    return n;
}

[[noreturn]] void failWrite(const outWriter& out, int err) {
    // 141 is 128 + 13, the status a shell shows for a program ended by SIGPIPE; no message is
    // printed, since the reader of the output has simply gone away. _Exit runs no exit handlers or
    // destructors, so nothing tries to write the rest of the buffer.
    if (err == EPIPE) std::_Exit(141);
    std::string msg = out.progName;
    msg += ": cannot write output: ";
    msg += std::strerror(err);
    msg += '\n';
    [[maybe_unused]] ssize_t ignored = ::write(2, msg.data(), msg.size());
    std::_Exit(1);
}

// `lines` without their LF bytes, copied to `to` (room for lines.size()):
// the count written, or false when a CR was seen, since a CR counts unless
// it stands at a line's end. A load starts after each LF, so the bytes up to
// the next LF are always in place at the end of what was written.
#if defined(__x86_64__)
__attribute__((target("avx2"))) bool dropLineFeedsAvx2(std::string_view lines, char* to, std::size_t& written) {
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    const char* from = lines.data();
    std::size_t at = 0, n = 0;
    // Each step stores all 32 bytes but keeps only those before the first LF; the next store
    // overwrites the rest. For "AB\nCD...", `n` grows by 2 and `at` by 3, so the next load starts
    // at C. As `n` never passes `at`, the store stays within lines.size() bytes of `to`.
    while (at + 32 <= lines.size()) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, cr)) != 0) return false;
        const auto lfs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n), bytes);
        // __builtin_ctz is undefined for 0, so a load without an LF is handled apart and kept
        // whole.
        const unsigned kept = lfs == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(lfs));
        n += kept;
        at += kept + (lfs != 0);
    }
    // Fewer than 32 bytes are left. An LF is stored too, but `n` does not move past it, so the
    // next byte replaces it.
    for (; at < lines.size(); ++at) {
        const char c = from[at];
        if (c == '\r') return false;
        to[n] = c;
        n += c != '\n';
    }
    written = n;
    return true;
}
#endif

}  // namespace

// The result is a view of either `lines` or `joined`, so it holds only while both stay unchanged.
// Callers must use the view and not `joined` itself, which may be longer than the text after the
// AVX2 path.
std::string_view joinedResidues(std::string_view lines, std::string& joined) {
    const void* lf = std::memchr(lines.data(), '\n', lines.size());
    // A single line needs no joining: the view points into the input and `joined` is left alone.
    if (!lf || static_cast<const char*>(lf) == lines.data() + lines.size() - 1) return seqTrim(lines);
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        // Only ever grown here, so that a string used for many records is not filled with zeros
        // again each time.
        if (joined.size() < lines.size()) joined.resize(lines.size());
        std::size_t written = 0;
        if (dropLineFeedsAvx2(lines, joined.data(), written)) return std::string_view(joined.data(), written);
    }
#endif
    // Reached without AVX2 or when a CR was seen. What the fast path wrote before it gave up is
    // dropped, and each line is trimmed by itself.
    joined.clear();
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        end = end == std::string_view::npos ? lines.size() : end + 1;
        joined.append(seqTrim(lines.substr(0, end)));
        lines.remove_prefix(end);
    }
    return joined;
}

bool openSeqFile(const char* path, seqFileReader& reader) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    reader.fd = fd;
    // readLine grows the buffer by doubling, which needs a size above zero to begin with.
    reader.buf.resize(readChunk);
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
    // The source keeps a pointer to the reader's own counter, so the reader must stay where it is
    // while the source is in use.
    reader.source.raw.bytesIn = &reader.bytesIn;
    return true;
}

void closeSeqFile(seqFileReader& reader) {
    // The source is ended while its descriptor is still open. Setting `fd` to -1 afterwards keeps
    // a second call from closing a number that may by then belong to another file.
    endSource(reader.source);
    if (reader.fd >= 0) ::close(reader.fd);
    reader.fd = -1;
}

// The line keeps its LF. With `end` or `failed` it holds whatever followed the last LF, which may
// be nothing, so a caller must look at the line as well as the status.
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
        // The bytes kept were already searched, so the next memchr looks at new ones only and a
        // long line is not scanned again with every read.
        scanFrom = stop;
        // Without free room the read would ask for 0 bytes, and its 0 would be taken for the end
        // of the file.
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

readErr seqFileReader::readBlock(std::string_view& block, std::size_t want, longLines mode) {
    if (start > 0) {
        std::memmove(buf.data(), buf.data() + start, stop - start);
        stop -= start;
        start = 0;
    }
    // The bytes carried over are the start of a line: they hold no LF.
    std::size_t noLfBefore = stop;
    // Must come before the flag is cleared: a block starts inside a line exactly when the one
    // before it ended inside one.
    blockStartsInLine = blockEndsInLine;
    blockEndsInLine = false;
    // `stop` now counts the carried bytes, which are already in readTotal. With 1000 bytes read
    // and 40 carried, the block starts at offset 960.
    blockOffset = readTotal - stop;
    std::size_t fill = std::max(want, std::size_t{1});
    if (buf.size() < fill) buf.resize(fill);
    // Gives the length up to and including the last LF, or 0. Only bytes added since the last
    // search are looked at, so doubling the block for a long line does not scan its start again.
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
                // At the end everything left is handed out, a last line without LF included; the
                // block may be empty.
                block = std::string_view(buf.data(), stop);
                start = stop;
                return readErr::end;
            }
            block = std::string_view(buf.data(), wholeLines());
            // The partial line after the last LF is dropped, not carried over, because the rest of
            // it cannot be read.
            start = stop;
            return readErr::failed;
        }
        if (std::size_t whole = wholeLines(); whole > 0) {
            block = std::string_view(buf.data(), whole);
            // With `want` 8 and "ABC\nDEFG" in the buffer, the block is "ABC\n", and the next call
            // moves "DEFG" to the front.
            start = whole;
            return readErr::more;
        }
        if (mode == longLines::inPieces) {
            // One line fills the block: hand it over as it is.
            block = std::string_view(buf.data(), stop);
            start = stop;
            blockEndsInLine = true;
            return readErr::more;
        }
        // In the other mode the line must stay whole, so the target doubles until an LF, the end
        // or a failure turns up; memory then grows with the longest line.
        fill *= 2;
        if (buf.size() < fill) buf.resize(fill);
    }
}

bool readAgain(seqFileReader& reader, std::uint64_t offset, char* to, std::size_t size) {
    if (!reader.rereadable) return false;
    while (size > 0) {
        // pread leaves the file position alone, so reading a range again does not disturb the
        // reads in turn.
        ssize_t n = ::pread(reader.fd, to, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno: the file ends before the range does, and this is
            // reported as EIO.
            reader.readErrno = n < 0 ? errno : EIO;
            return false;
        }
        to += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The block still points into the reader's buffer; keepBlock has to follow before the next read if
// the job is to outlive it.
void readJobBlock(seqFileReader& reader, readBlockJob& job, std::size_t want, longLines mode) {
    job.status = reader.readBlock(job.block, want, mode);
    job.offset = reader.blockOffset;
    job.startsInLine = reader.blockStartsInLine;
    job.endsInLine = reader.blockEndsInLine;
}

void keepBlock(seqFileReader& reader, std::vector<char>& keep) {
    // Swapping vectors moves no bytes, so a block view taken before stays valid and now points
    // into `keep`. `start` and `stop` still describe the old buffer, which is why the carried
    // bytes are copied from `keep`.
    std::swap(reader.buf, keep);
    // The bytes after the block move to the front of the reader's new memory.
    const std::size_t carried = reader.stop - reader.start;
    // The memory taken over may be empty on first use; it is brought to the old buffer's size, so
    // the reader never ends up with a smaller one.
    if (reader.buf.size() < std::max(keep.size(), carried)) reader.buf.resize(std::max(keep.size(), carried));
    std::memcpy(reader.buf.data(), keep.data() + reader.start, carried);
    reader.start = 0;
    reader.stop = carried;
}

// The job holds the reader by reference: it must outlive `ahead`, and nobody else may read from it
// meanwhile. The return value is true only for `more`, so the block that meets the end or a
// failure is the last one.
void startReadAhead(orderedJobs<readBlockJob>& ahead, seqFileReader& reader, std::size_t want) {
    // Three slots: one being cut, one ready, one being read.
    startOrdered<readBlockJob>(ahead, 3, 0, {}, [&reader, want](readBlockJob& job) {
        readJobBlock(reader, job, want);
        keepBlock(reader, job.memory);
        return job.status == readErr::more;
    });
}

namespace {

// The entries of the lines that end in one 64-byte chunk at `base`, given
// its LF and ">" masks.
inline std::uint32_t* markChunk(std::uint64_t lf, std::uint64_t gt, std::size_t base, bool& gtInLine,
                                std::uint32_t* ends) {
    // Takes the LFs from the lowest bit up. An entry is the offset just after the LF, shifted left
    // by one, with the low bit set when the line has a ">" anywhere in it. For base 64 and bit 5
    // that is 70, stored as 140, or 141 with a ">".
    while (lf != 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(lf));
        // For bit 63 the shift gives 0 and the subtraction all ones, as wanted; shifting 1 by bit
        // + 1 would be undefined there.
        const std::uint64_t upTo = (std::uint64_t{2} << bit) - 1;  // bits 0..bit
        const bool header = gtInLine || (gt & upTo) != 0;
        gt &= ~upTo;
        gtInLine = false;
        *ends++ = static_cast<std::uint32_t>((base + bit + 1) << 1) | (header ? 1u : 0u);
        lf &= lf - 1;
    }
    // A ">" after the last LF belongs to a line that ends in a later chunk. The flag is not
    // cleared when there is none, since an earlier chunk of the same line may have set it.
    if (gt != 0) gtInLine = true;
    return ends;
}

// `count` is at most 64. Bits from `count` up stay 0, so a short last chunk yields no entries
// beyond the data.
std::uint64_t maskOf(const char* bytes, std::size_t count, char c) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) mask |= std::uint64_t{bytes[i] == c} << i;
    return mask;
}

#if defined(__x86_64__)
// Handles whole 64-byte chunks only and returns how many bytes that was; the caller does the rest.
// `ends` and `gtInLine` are updated in place, so the work goes on from the same state.
__attribute__((target("avx2"))) std::size_t markChunksAvx2(const char* data, std::size_t size, bool& gtInLine,
                                                           std::uint32_t*& ends) {
    const __m256i lfs = _mm256_set1_epi8('\n');
    const __m256i gts = _mm256_set1_epi8('>');
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32));
        const __m256i lfLow = _mm256_cmpeq_epi8(low, lfs), lfHigh = _mm256_cmpeq_epi8(high, lfs);
        const __m256i gtLow = _mm256_cmpeq_epi8(low, gts), gtHigh = _mm256_cmpeq_epi8(high, gts);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(lfLow, lfHigh), _mm256_or_si256(gtLow, gtHigh));
        if (_mm256_testz_si256(any, any)) continue;  // inside a long line
        // movemask returns an int, negative when its top bit is set. Going through uint32_t keeps
        // the sign from spreading into the upper half of the mask.
        const std::uint64_t lf = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lfLow))} |
                                 std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lfHigh))} << 32;
        const std::uint64_t gt = std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(gtLow))} |
                                 std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(gtHigh))} << 32;
        ends = markChunk(lf, gt, at, gtInLine, ends);
    }
    return at;
}

// The same contract as markChunksAvx2, with four 16-bit masks joined into one of 64. SSE2 is part
// of every x86-64 processor, so it needs no check.
std::size_t markChunksSse2(const char* data, std::size_t size, bool& gtInLine, std::uint32_t*& ends) {
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i gts = _mm_set1_epi8('>');
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        std::uint64_t lf = 0, gt = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * part));
            lf |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs)))} << (16 * part);
            gt |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, gts)))} << (16 * part);
        }
        if ((lf | gt) != 0) ends = markChunk(lf, gt, at, gtInLine, ends);
    }
    return at;
}
#endif

}  // namespace

// For ">a\nMK\n" the entries are 7 (offset 3, with a ">") and 12 (offset 6, without), and 2 is
// returned. `ends` needs room for one entry per byte in the worst case, and offsets must fit in 31
// bits. A last line without LF gets no entry; `gtInLine` then tells whether it had a ">" so far,
// for a call with the bytes that follow.
std::size_t markLineEnds(const char* data, std::size_t size, bool& gtInLine, std::uint32_t* ends) {
    std::uint32_t* const first = ends;
    std::size_t at = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    at = avx2 ? markChunksAvx2(data, size, gtInLine, ends) : markChunksSse2(data, size, gtInLine, ends);
#endif
    for (; at < size; at += 64) {
        const std::size_t count = std::min<std::size_t>(64, size - at);
        ends = markChunk(maskOf(data + at, count, '\n'), maskOf(data + at, count, '>'), at, gtInLine, ends);
    }
    return static_cast<std::size_t>(ends - first);
}

outWriter makeOutWriter(const char* progName, int fd) {
    // A closed pipe must show up as EPIPE from write(), not as a signal,
    // so that the writer decides how the run ends.
    std::signal(SIGPIPE, SIG_IGN);
    // The last byte written starts as LF, so that startMessageLine adds no empty line at the top
    // of the output.
    outWriter out{progName, fd, {}, '\n', {}};
    out.buf.reserve(outFlushAt);
    return out;
}

namespace {

// A descriptor left non-blocking by whoever started the program: wait
// until the reader has made room.
void waitWritable(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    // Waits without a time limit. Any other poll error also ends the wait, and the write that
    // follows reports what is wrong.
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

void writeAll(const outWriter& out, const char* p, std::size_t left) {
    // A sink takes the bytes in one call in place of the descriptor, and is not called for an
    // empty piece.
    if (out.sink) {
        if (left > 0) out.sink(std::string_view(p, left));
        return;
    }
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
        // write may take only part of the bytes, so the loop goes on with the rest.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void flushOut(outWriter& out) {
    if (out.buf.empty()) return;
    writeAll(out, out.buf.data(), out.buf.size());
    // Read before the buffer is cleared; startMessageLine needs it when nothing is waiting. The
    // check for an empty buffer above makes back() valid.
    out.lastWritten = out.buf.back();
    out.buf.clear();
}

void startMessageLine(outWriter& out) {
    const char last = out.buf.empty() ? out.lastWritten : out.buf.back();
    if (last != '\n') putByte(out, '\n');
}

void putSlow(outWriter& out, std::string_view s) {
    // What is already buffered goes first, so that a large piece written directly does not
    // overtake it.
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
        // Compared in the wide type before narrowing, so a count too large for size_t is still cut
        // down to the room left. The flush above makes sure that room is never 0, which would keep
        // the loop from ending.
        std::size_t piece = count < room ? static_cast<std::size_t>(count) : room;
        out.buf.append(piece, byte);
        count -= piece;
    }
}
