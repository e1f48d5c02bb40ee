// Ordinary gzip on several threads: three kinds of thread, each stage a
// run of orderedJobs.
// - Reading: one thread cuts the compressed bytes into chunks, each with the
//   next chunk's bytes after it, so that the block that crosses the chunk's
//   end can be decoded whole. A regular file it only cuts by offset: each
//   chunk's worker reads its bytes itself.
// - Decoding (any number of workers): a chunk's worker finds a block start
//   by trying bit positions and decodes with the window before it unknown,
//   as 16-bit symbols: a byte, or a marker of a window position. It stops at
//   the first block boundary at or past its chunk's end, the bit where the
//   next chunk's worker should have started.
// - Confirming (one thread, in file order): the chunk is taken when its
//   start is exactly the bit where the content decoded so far ends, and the
//   window for the next chunk is made from its last 32 KiB; else the chunk
//   is decoded again here, in order, with the window known. Member
//   trailers and headers are read here too.
// Resolving the markers of a confirmed chunk and its CRC-32 are work the
// decoders take first, between chunks, and the confirming thread while it
// waits for a chunk; the reader takes the content in order
// and checks each member's CRC-32 and length. The confirming stage is in
// confirming.cpp, the state the stages share in chunked_state.h.
#include "seqio/gzip/chunked.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "core/environment.h"
#include "core/jobs.h"
#include "seqio/gzip/block_finder.h"
#include "seqio/gzip/chunked_state.h"
#include "seqio/gzip/confirming.h"
#include "seqio/gzip/crc.h"
#include "seqio/gzip/member.h"

namespace protseq {

namespace {

// Compressed bytes per chunk (see gzipChunkSize).
constexpr std::size_t defaultChunk = std::size_t{512} << 10;

// Chunks and pieces in flight, whatever the threads: each holds up to a
// chunk's symbols (8 times its bytes, 2 bytes each), so these bound the
// memory at any compression ratio (the README's figure). 16 chunks keep
// the 11 decoders of 15 threads as fast as 24 did (measured on the model
// corpus); past that, decoders wait for a chunk.
constexpr std::size_t mostChunksInFlight = 16, mostPiecesInFlight = 8;

// Chunks smaller than this (PROTSEQ_GZIP_CHUNK, for tests) are handed
// between the threads in runs of up to 16: waking a thread costs more than
// a chunk of 1 KiB is worth. As many runs are in flight as chunks would be
// (each chunk keeps its own slot: 256 slots of small chunks hold less
// memory than 16 of the default size).
constexpr std::size_t batchedBelow = std::size_t{16} << 10, mostChunksBatched = 16;

std::size_t chunksBatched(std::size_t chunk) {
    return std::clamp<std::size_t>(batchedBelow / chunk, 1, mostChunksBatched);
}

std::size_t symbolCapacity(std::size_t chunk) {
    // A chunk whose content is more than 8 times its size (long runs, a
    // bomb) is not decoded ahead: it is decoded in order, in pieces.
    return windowSize + 8 * chunk + outputSlack;
}

// The pipe size asked for: two chunks' worth, the most an unprivileged
// process may ask for by default (/proc/sys/fs/pipe-max-size).
constexpr std::size_t pipeBytes = std::size_t{1} << 20;

// ---- Decoding workers ----------------------------------------------------

// The first member's first block follows its header.
void hintFirstBlock(chunkJob& job) {
    failNote ignored;
    std::size_t bgzfSize;
    const long header = gzipHeaderSize(job.bytes.data(), job.heldBytes, bgzfSize, ignored);
    if (header > 0) job.hintBit = static_cast<std::uint64_t>(header) * 8;
}

// A chunk of a file read by offset, on its worker's thread: its bytes from
// `heldBytes` to `wantBytes`. The bytes read to find the format are taken
// as they were read, the rest from the file.
void readJobAt(chunkJob& job, int fd, std::atomic<std::uint64_t>* bytesIn, const std::vector<char>& sniffed) {
    if (job.bytes.size() < job.wantBytes + inputPadding) job.bytes.resize(job.wantBytes + inputPadding);
    const bool firstRead = job.heldBytes == 0;
    const std::uint64_t countedBytes = sniffed.size();
    std::size_t held = job.heldBytes;
    if (job.beginByte + held < countedBytes) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(countedBytes - job.beginByte - held, job.wantBytes - held));
        std::memcpy(job.bytes.data() + held, sniffed.data() + job.beginByte + held, n);
        held += n;
    }
    failNote note;
    held += rawReadAt(fd, reinterpret_cast<char*>(job.bytes.data() + held), job.wantBytes - held, job.fileOffset + held,
                      note);
    std::memset(job.bytes.data() + held, 0, inputPadding);
    job.heldBytes = held;
    job.rangeBytes = std::min(job.rangeBytes, held);
    if (held < job.wantBytes) {
        // The file ended sooner than it was when the chunk was planned (it
        // shrank), or could not be read on: it ends here.
        job.endsFile = true;
        job.readFailure = note;
        job.mostBytes = held;
    }
    if (!firstRead) return;
    if (bytesIn) {
        // The chunk's own bytes, past those read to find the format.
        const std::uint64_t from = std::max<std::uint64_t>(job.beginByte, countedBytes);
        const std::uint64_t to = job.beginByte + job.rangeBytes;
        if (to > from) bytesIn->fetch_add(to - from, std::memory_order_relaxed);
    }
    if (job.first) hintFirstBlock(job);
}

// The worker: a block start in the chunk, and the symbols from it to the
// first block boundary at or past the chunk's end.
void decodeChunk(chunkJob& job, std::size_t capacity, const std::atomic<std::uint64_t>* wantedNow,
                 const std::atomic<bool>* stopping) {
    const chunkBytes bytes{.bytes = job.bytes.data(),
                           .heldBytes = job.heldBytes,
                           .rangeBytes = job.rangeBytes,
                           .hintBit = job.hintBit,
                           .wantedNow = wantedNow,
                           .name = job.beginByte,
                           .stopping = stopping};
    findAndDecodeChunk(bytes, job.symbols, capacity, job.cursor, job.decode);
}

// ---- Reading thread --------------------------------------------------------

// Of the next chunk, the bytes a worker reading by offset reads with its
// own: the block that crosses the chunk's end (gzip -6 makes blocks of
// tens of KiB) ends in them nearly always, and the next chunk's worker
// reads them again. A longer block has the rest read (see the workers).
std::size_t nextBytesRead(std::size_t chunk) { return chunk / 4; }

// Plans the next chunk of a file read by offset: its worker reads it and
// part of the one after it, as far as the file goes now.
bool planChunk(chunkedGzip& gz, chunkJob& job) {
    struct stat info;
    std::uint64_t size = 0;
    if (fstat(gz.raw->fd, &info) == 0 && info.st_size > 0) size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t left = size > gz.fileBase + gz.aheadByte ? size - gz.fileBase - gz.aheadByte : 0;
    job.byOffset = true;
    job.first = !gz.previous;
    job.fileOffset = gz.fileBase + gz.aheadByte;
    job.wantBytes = static_cast<std::size_t>(std::min<std::uint64_t>(left, gz.chunk + nextBytesRead(gz.chunk)));
    job.mostBytes = static_cast<std::size_t>(std::min<std::uint64_t>(left, 2 * gz.chunk));
    job.heldBytes = 0;
    job.beginByte = gz.aheadByte;
    job.rangeBytes = std::min(job.wantBytes, gz.chunk);
    job.last = left <= gz.chunk;
    // Only the last chunk ends the file: a chunk before it that holds less
    // than two is followed by one that holds the rest.
    job.endsFile = job.last;
    job.readFailure = {};
    job.hintBit = noHintBit;
    gz.aheadByte += job.rangeBytes;
    gz.previous = &job;
    return !job.last;
}

// Fills `job` with the next chunk and the one after it.
bool readChunk(chunkedGzip& gz, chunkJob& job) {
    if (gz.byOffset) return planChunk(gz, job);
    const std::size_t want = 2 * gz.chunk;
    if (job.bytes.size() < want + inputPadding) job.bytes.resize(want + inputPadding);
    // The chunk before holds this one's first bytes (its slot is not filled
    // again before this one: the slots are filled in turn, here).
    std::size_t heldBytes = 0;
    if (gz.previous) {
        const chunkJob& before = *gz.previous;
        heldBytes = before.heldBytes - before.rangeBytes;
        if (heldBytes > 0) std::memcpy(job.bytes.data(), before.bytes.data() + before.rangeBytes, heldBytes);
    }
    while (heldBytes < want && !gz.aheadEnds) {
        failNote note;
        const ssize_t n =
            rawDirect(*gz.raw, reinterpret_cast<char*>(job.bytes.data() + heldBytes), want - heldBytes, note);
        if (n > 0) {
            heldBytes += static_cast<std::size_t>(n);
            continue;
        }
        gz.aheadEnds = true;
        if (n < 0) gz.aheadFailure = note;
    }
    std::memset(job.bytes.data() + heldBytes, 0, inputPadding);
    job.heldBytes = heldBytes;
    job.beginByte = gz.aheadByte;
    job.rangeBytes = std::min(heldBytes, gz.chunk);
    job.endsFile = gz.aheadEnds;
    job.readFailure = job.endsFile ? gz.aheadFailure : failNote{};
    job.last = gz.aheadEnds && heldBytes <= gz.chunk;
    job.hintBit = noHintBit;
    if (!gz.previous) hintFirstBlock(job);
    gz.aheadByte += job.rangeBytes;
    gz.previous = &job;
    return !job.last;
}

}  // namespace

void chunkedGzipFree::operator()(chunkedGzip* gz) const {
    // The chunks first: the confirming thread may wait on them. A worker
    // in the middle of a chunk gives it up.
    gz->stopping.store(true, std::memory_order_relaxed);
    stopOrdered(gz->chunks);
    stopOrdered(gz->pieces);
    delete gz;
}

namespace {

// PROTSEQ_GZIP_CHUNK, read here alone: 0 when it is not set. Below 64
// bytes a chunk cannot hold a block header; past 64 MiB its symbols
// (twice 8 times the chunk per slot) pass any memory a run may take.
constexpr std::size_t leastChunk = 64, mostChunk = std::size_t{64} << 20;
sizeSetting chunkFromEnvironment() {
    return sizeSettingFromEnvironment("PROTSEQ_GZIP_CHUNK", 0, leastChunk, mostChunk);
}

}  // namespace

std::size_t gzipChunkSize() {
    const std::size_t set = chunkFromEnvironment().value;
    return set ? set : defaultChunk;
}

std::uint64_t gzipChunkedMinSize() {
    // Measured on this project's 150 MB model corpus cut short (gzip -6, 15
    // cores): one thread of ISA-L is faster on 2 MB, even at 4 MB. A chunk
    // size given for tests makes every file of two chunks one to inflate in
    // chunks.
    const std::size_t set = chunkFromEnvironment().value;
    return set ? 2 * std::uint64_t{set} : std::uint64_t{4} << 20;
}

failNote gzipChunkRefused() {
    if (!chunkFromEnvironment().refused) return {};
    return {EINVAL, "PROTSEQ_GZIP_CHUNK is not a whole number of bytes from 64 to 67108864"};
}

std::unique_ptr<chunkedGzip, chunkedGzipFree> startChunkedGzip(rawInput& raw, unsigned decoders, unsigned resolvers) {
    std::unique_ptr<chunkedGzip, chunkedGzipFree> gz(new (std::nothrow) chunkedGzip);
    if (!gz) return gz;
    gz->raw = &raw;
    // A regular file whose bytes held so far sit where the descriptor stands.
    struct stat info;
    const off_t at = lseek(raw.fd, 0, SEEK_CUR);
    const std::size_t held = raw.stop - raw.start;
    const bool known = fstat(raw.fd, &info) == 0;
    if (known && S_ISREG(info.st_mode) && at >= 0 && static_cast<std::uint64_t>(at) >= held) {
        gz->byOffset = true;
        gz->fileBase = static_cast<std::uint64_t>(at) - held;
        gz->sniffed.assign(raw.buf.begin() + static_cast<std::ptrdiff_t>(raw.start),
                           raw.buf.begin() + static_cast<std::ptrdiff_t>(raw.stop));
        raw.start = raw.stop;
    } else if (known && S_ISFIFO(info.st_mode)) {
        // A pipe of the default 64 KiB wakes the reading thread, and the
        // writer, at every 64 KiB; with room for a chunk each reads and
        // writes in large runs. Left as it is where it cannot grow.
        (void)fcntl(raw.fd, F_SETPIPE_SZ, static_cast<int>(pipeBytes));
    }
    gz->chunk = gzipChunkSize();
    gz->capacity = symbolCapacity(gz->chunk);
    gz->out.reset(new (std::nothrow) std::uint8_t[outCapacity]);
    if (!gz->out) return nullptr;
    decoders = std::max(decoders, 1u);
    // The markers come to be resolved in short bursts, a piece per chunk
    // confirmed: the decoders resolve them first, between chunks, and the
    // confirming thread while it waits for a chunk, so that the resolvers'
    // share decodes too rather than wait between pieces (on 15 cores two
    // resolvers of their own were busy less than half the time, while the
    // decoders were the limit).
    gz->confirmInline = resolvers == 0;
    if (!gz->confirmInline) serveLaterStage(gz->chunks, gz->pieces);
    chunkedGzip* self = gz.get();
    gz->chunks.batch = chunksBatched(gz->chunk);
    const unsigned workers = decoders + resolvers;
    startOrdered<chunkJob>(
        gz->chunks, gz->chunks.batch * std::min<std::size_t>(2 * workers + 2, mostChunksInFlight), workers,
        [self](chunkJob& job) {
            if (!job.symbols.data) takeSpareSymbols(*self, job.symbols);
            if (job.byOffset) readJobAt(job, self->raw->fd, self->raw->bytesIn, self->sniffed);
            decodeChunk(job, self->capacity, &self->wantedNow, &self->stopping);
            self->searchWork += job.decode.searchWork;
            if (job.byOffset && job.decode.bytesRanOut && job.heldBytes < job.mostBytes) {
                // A block past the chunk's end longer than the bytes read
                // of the next chunk: again with all of it (from the start
                // found, if one was).
                job.wantBytes = job.mostBytes;
                readJobAt(job, self->raw->fd, self->raw->bytesIn, self->sniffed);
                if (job.decode.decoded) job.hintBit = job.decode.firstBit;
                decodeChunk(job, self->capacity, &self->wantedNow, &self->stopping);
                self->searchWork += job.decode.searchWork;
            }
        },
        [self](chunkJob& job) { return readChunk(*self, job); });
    std::function<void(gzipPiece&)> resolve;
    if (resolvers > 0) resolve = [self](gzipPiece& piece) { resolvePiece(*self, piece); };
    startOrdered<gzipPiece>(gz->pieces, std::min<std::size_t>(2 * resolvers + 4, mostPiecesInFlight), 0, resolve,
                            [self](gzipPiece& piece) { return confirmFeed(*self, piece); });
    return gz;
}

chunkedCounts chunkedGzipCounts(const chunkedGzip& gz) {
    return {gz.confirmed.load(), gz.redone.load(), gz.searchWork.load(), gz.handedOut.load()};
}

ssize_t readChunkedGzip(chunkedGzip& gz, char* to, std::size_t size, failNote& note) {
    for (;;) {
        if (gz.over) {
            note = gz.overNote;
            return 0;
        }
        if (!gz.current) {
            gz.current = takeNextAsking(gz.pieces, gz.raw->earlyStop);
            if (!gz.current) {
                gz.over = true;
                continue;
            }
            gzipPiece& piece = *gz.current;
            gz.used = 0;
            // Each member that ends in the piece is checked; after one that
            // fails nothing is handed out.
            std::size_t from = 0;
            bool checked = true;
            for (const memberCheck& end : piece.ends) {
                gz.crc = crc32Combine(gz.crc, end.crc, end.end - from);
                gz.memberSize += end.end - from;
                from = end.end;
                if (end.wantCrc != gz.crc || end.wantSize != static_cast<std::uint32_t>(gz.memberSize)) {
                    piece.size = end.end;
                    piece.failure = gzipBadCheck;
                    piece.last = true;
                    checked = false;
                    break;
                }
                gz.crc = 0;
                gz.memberSize = 0;
            }
            if (checked) {
                gz.crc = crc32Combine(gz.crc, piece.crc, piece.size - from);
                gz.memberSize += piece.size - from;
            }
        }
        gzipPiece& piece = *gz.current;
        if (gz.used < piece.size) {
            const std::size_t n = std::min(size, piece.size - gz.used);
            std::memcpy(to, piece.bytes.get() + gz.used, n);
            gz.used += n;
            return static_cast<ssize_t>(n);
        }
        const bool last = piece.last;
        const failNote failure = piece.failure;
        gz.current = nullptr;
        release(gz.pieces);
        if (last) {
            gz.over = true;
            gz.overNote = failure;
        }
    }
}

}  // namespace protseq
