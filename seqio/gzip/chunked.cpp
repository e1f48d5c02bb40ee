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
// Resolving the markers of a confirmed chunk and its CRC-32 are work for
// the confirming stage's workers; the reader takes the content in order
// and checks each member's CRC-32 and length.
#include "seqio/gzip/chunked.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "core/environment.h"
#include "core/jobs.h"
#include "seqio/gzip/block_finder.h"
#include "seqio/gzip/crc.h"
#include "seqio/gzip/inflate.h"
#include "seqio/gzip/mapped.h"
#include "seqio/gzip/markers.h"
#include "seqio/gzip/member.h"

namespace protseq {

namespace {

// Compressed bytes per chunk (see gzipChunkSize).
constexpr std::size_t defaultChunk = std::size_t{512} << 10;

// Content handed to the reader per in-order piece.
constexpr std::size_t pieceBytes = std::size_t{1} << 20;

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

// Members that end in one piece at most: short members decoded in order
// share a piece, so that a member is not a hand-off between threads.
constexpr std::size_t mostMembersPerPiece = 4096;

// A chunk of compressed bytes and what its worker made of it.
struct chunkJob {
    std::vector<std::uint8_t> bytes;    // the chunk, the next one's bytes, then padding
    std::size_t heldBytes = 0;          // bytes of input in `bytes`
    std::uint64_t beginByte = 0;        // file offset of bytes[0]
    std::size_t rangeBytes = 0;         // the chunk's own bytes: a start is looked for in them
    std::uint64_t hintBit = noHintBit;  // a bit to try first (a member's first block)
    bool endsFile = false;              // `heldBytes` reaches the end of the file
    failNote readFailure;               // the file could not be read after `heldBytes`
    bool last = false;
    // A file read by offset: the worker reads `wantBytes` at `fileOffset`
    // itself (the first chunk: and finds its first block after the header).
    bool byOffset = false, first = false;
    std::uint64_t fileOffset = 0;
    std::size_t wantBytes = 0;
    // The worker's result, in bits of `bytes`.
    chunkDecode decode;
    symbolBuffer symbols;
    inflateCursor cursor;
};

// A member that ends in a piece: its content ends `end` bytes into the
// piece, and its trailer says `wantCrc` and `wantSize`.
struct memberCheck {
    std::size_t end = 0;
    std::uint32_t wantCrc = 0, wantSize = 0;
    std::uint32_t crc = 0;  // of the piece's bytes from the member end before (or 0) to `end`
};

// A piece of content for the reader, in order.
struct gzipPiece {
    // Allocated once at the most a piece can hold, without being written:
    // a buffer grown piece by piece would leave its old sizes to the heap.
    mappedArray<char> bytes;
    std::size_t bytesCapacity = 0;
    std::size_t size = 0;
    std::uint32_t crc = 0;  // of the bytes after the last member end
    // Markers to resolve into `bytes` first: symbols[windowSize, produced)
    // with the window before them (its last `windowValid` bytes known).
    bool resolve = false;
    symbolBuffer symbols;
    std::size_t produced = 0;
    std::array<std::uint8_t, windowSize> window;
    std::size_t windowValid = 0;
    std::vector<memberCheck> ends;  // members that end in the piece, in order
    bool last = false;
    failNote failure;  // set: the content breaks after `size` bytes
};

std::size_t symbolCapacity(std::size_t chunk) {
    // A chunk whose content is more than 8 times its size (long runs, a
    // bomb) is not decoded ahead: it is decoded in order, in pieces.
    return windowSize + 8 * chunk + outputSlack;
}

// The first member's first block follows its header.
void hintFirstBlock(chunkJob& job) {
    failNote ignored;
    std::size_t bgzfSize;
    const long header = gzipHeaderSize(job.bytes.data(), job.heldBytes, bgzfSize, ignored);
    if (header > 0) job.hintBit = static_cast<std::uint64_t>(header) * 8;
}

// A chunk of a file read by offset, on its worker's thread. The bytes read
// to find the format are taken as they were read, the rest from the file.
void readJobAt(chunkJob& job, int fd, std::atomic<std::uint64_t>* bytesIn, const std::vector<char>& sniffed) {
    if (job.bytes.size() < job.wantBytes + inputPadding) job.bytes.resize(job.wantBytes + inputPadding);
    const std::uint64_t countedBytes = sniffed.size();
    std::size_t held = 0;
    if (job.beginByte < countedBytes) {
        held = static_cast<std::size_t>(std::min<std::uint64_t>(countedBytes - job.beginByte, job.wantBytes));
        std::memcpy(job.bytes.data(), sniffed.data() + job.beginByte, held);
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
    }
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

enum class gzipPhase { member, deflate, trailer, over };

constexpr std::uint64_t noChunk = ~std::uint64_t{0};

}  // namespace

// ---- The whole -------------------------------------------------------------

struct chunkedGzip {
    rawInput* raw = nullptr;
    // A regular file is read by offset by the chunk workers: bytes from
    // fileBase on, the first of them (`sniffed`) read to find the format.
    bool byOffset = false;
    std::uint64_t fileBase = 0;
    std::vector<char> sniffed;
    std::size_t chunk = 0;
    std::size_t capacity = 0;
    orderedJobs<chunkJob> chunks;
    orderedJobs<gzipPiece> pieces;
    bool confirmInline = false;  // no resolving workers: the confirming thread resolves

    // Reading: the chunk filled last, and the file offset of the next.
    const chunkJob* previous = nullptr;
    std::uint64_t aheadByte = 0;
    bool aheadEnds = false;
    failNote aheadFailure;

    // Confirming, on its thread.
    gzipPhase phase = gzipPhase::member;
    chunkJob* heldJob = nullptr;      // the chunk taken and not yet released
    bool heldChecked = false;         // its result was looked at
    std::uint64_t nextCheckByte = 0;  // file offset of the next chunk not looked at
    // The chunk held, whose worker started past where the content decoded
    // so far met it, is looked at again at this file bit (0: none).
    std::uint64_t checkAgainBit = 0;
    std::vector<std::uint8_t> carry;  // compressed bytes from file offset carryByte
    std::uint64_t carryByte = 0;
    bool carryEnds = false;
    failNote carryFailure;
    std::uint64_t decodeBit = 0;  // file bit where decoding goes on
    inflateCursor cursor;         // in-order decoding, relative to carryByte
    // The window, then what the in-order decoding made: outSize bytes, the
    // first outWindow of them the window.
    std::unique_ptr<std::uint8_t[]> out;
    std::size_t outSize = 0, outWindow = 0;
    std::atomic<std::size_t> confirmed{0}, redone{0}, handedOut{0};
    std::atomic<std::uint64_t> searchWork{0};  // the workers' (see chunkDecode)
    // The file offset of the chunk the confirming thread waits for (its
    // worker stops searching), or none.
    std::atomic<std::uint64_t> wantedNow{noChunk};
    std::uint64_t nextTakeByte = 0;  // file offset of the chunk taken next
    // Set when the reading is stopped: a chunk's decode gives up. On a
    // cache line of its own: the workers look at it often, and the
    // confirming thread writes the fields around it.
    alignas(64) std::atomic<bool> stopping{false};

    // Reading the content, on the reader's thread.
    gzipPiece* current = nullptr;
    std::size_t used = 0;
    std::uint32_t crc = 0;
    std::uint64_t memberSize = 0;
    bool over = false;
    failNote overNote;
};

namespace {

// ---- Reading thread --------------------------------------------------------

// Plans the next chunk of a file read by offset: its worker reads it and
// the one after it, as far as the file goes now.
bool planChunk(chunkedGzip& gz, chunkJob& job) {
    struct stat info;
    std::uint64_t size = 0;
    if (fstat(gz.raw->fd, &info) == 0 && info.st_size > 0) size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t left = size > gz.fileBase + gz.aheadByte ? size - gz.fileBase - gz.aheadByte : 0;
    job.byOffset = true;
    job.first = !gz.previous;
    job.fileOffset = gz.fileBase + gz.aheadByte;
    job.wantBytes = static_cast<std::size_t>(std::min<std::uint64_t>(left, 2 * gz.chunk));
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

// ---- Confirming thread -----------------------------------------------------

void resolvePiece(gzipPiece& piece) {
    if (piece.resolve) {
        const std::size_t count = piece.produced - windowSize;
        std::size_t done = 0;
        if (!resolveSymbols(piece.symbols.data.get() + windowSize, count, piece.window.data(), piece.windowValid,
                            piece.bytes.get(), done)) {
            piece.failure = gzipCorrupt;
            piece.last = true;
            // Members that would have ended past the break do not.
            while (!piece.ends.empty() && piece.ends.back().end > done) piece.ends.pop_back();
        }
        piece.size = done;
    }
    std::size_t from = 0;
    for (memberCheck& end : piece.ends) {
        end.crc = crc32Of(piece.bytes.get() + from, end.end - from);
        from = end.end;
    }
    piece.crc = crc32Of(piece.bytes.get() + from, piece.size - from);
}

void clearPiece(gzipPiece& piece) {
    piece.size = 0;
    piece.resolve = false;
    piece.produced = 0;
    piece.ends.clear();
    piece.last = false;
    piece.failure = {};
}

// Ends the content: after `piece` (which is handed in) nothing follows.
bool endWith(chunkedGzip& gz, gzipPiece& piece, const failNote& failure) {
    piece.last = true;
    piece.failure = failure;
    gz.phase = gzipPhase::over;
    return false;
}

// Drops compressed bytes before the byte of `decodeBit`.
void trimCarry(chunkedGzip& gz) {
    const std::uint64_t byte = gz.decodeBit / 8;
    if (byte <= gz.carryByte) return;
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(byte - gz.carryByte, gz.carry.size()));
    // Only once half the carry is dropped: moving the rest then costs no
    // more than the bytes dropped, however often it is called (at each
    // member of many short ones).
    if (drop < gz.carry.size() - drop) return;
    gz.carry.erase(gz.carry.begin(), gz.carry.begin() + static_cast<std::ptrdiff_t>(drop));
    gz.carryByte += drop;
}

std::uint64_t carryEnd(const chunkedGzip& gz) { return gz.carryByte + gz.carry.size(); }

// The cursor between blocks at `bit`; its tables' memory is kept for the
// next block.
void restartCursor(inflateCursor& cursor, std::uint64_t bit) {
    cursor.bit = bit;
    cursor.inBlock = false;
    cursor.finalBlock = false;
}

// Whether the chunk's decoding starts at file bit `bit`.
bool startsAt(const chunkJob& job, std::uint64_t bit) {
    return bit >= job.beginByte * 8 && decodeStartsAt(job.decode, bit - job.beginByte * 8);
}

// Releases the chunk held.
void releaseHeld(chunkedGzip& gz) {
    if (!gz.heldJob) return;
    gz.heldJob = nullptr;
    release(gz.chunks);
}

// Takes the next chunk and adds its bytes to the carry. False at the end
// (or when the stages are stopping).
bool takeChunk(chunkedGzip& gz) {
    releaseHeld(gz);
    gz.wantedNow.store(gz.nextTakeByte, std::memory_order_relaxed);
    chunkJob* job = takeNext(gz.chunks);
    gz.wantedNow.store(noChunk, std::memory_order_relaxed);
    if (!job) return false;
    gz.nextTakeByte = job->beginByte + job->rangeBytes;
    gz.heldJob = job;
    gz.heldChecked = false;
    const std::uint64_t end = carryEnd(gz);
    if (gz.carry.empty() && end < job->beginByte) gz.carryByte = job->beginByte;
    const std::uint64_t from = std::max(carryEnd(gz), job->beginByte);
    if (from < job->beginByte + job->heldBytes) {
        const std::size_t skip = static_cast<std::size_t>(from - job->beginByte);
        gz.carry.insert(gz.carry.end(), job->bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                        job->bytes.begin() + static_cast<std::ptrdiff_t>(job->heldBytes));
    }
    gz.carryEnds = job->endsFile;
    gz.carryFailure = job->readFailure;
    return true;
}

// More compressed bytes in the carry; false at the end of the file, with
// `failure` set when it could not be read.
bool moreBytes(chunkedGzip& gz, failNote& failure) {
    if (gz.carryEnds || !takeChunk(gz)) {
        failure = gz.carryFailure.what ? gz.carryFailure : streamEndsEarly;
        return false;
    }
    return true;
}

constexpr std::size_t outCapacity = windowSize + pieceBytes + outputSlack;

// The window after the member's content so far and `bytes` more of it
// (all that the in-order decoding made is handed out).
void slideWindow(chunkedGzip& gz, const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t* w = gz.out.get();
    if (size >= windowSize) {
        std::memcpy(w, bytes + size - windowSize, windowSize);
        gz.outSize = windowSize;
    } else {
        const std::size_t keep = std::min(gz.outSize, windowSize - size);
        std::memmove(w, w + gz.outSize - keep, keep);
        std::memcpy(w + keep, bytes, size);
        gz.outSize = keep + size;
    }
    gz.outWindow = gz.outSize;
}

// Adds the bytes the in-order decoding made to `piece`; their last 32 KiB
// stay as the window.
void takeInOrder(chunkedGzip& gz, gzipPiece& piece) {
    const std::size_t made = gz.outSize - gz.outWindow;
    if (made > 0) std::memcpy(piece.bytes.get() + piece.size, gz.out.get() + gz.outWindow, made);
    piece.size += made;
    const std::size_t keep = std::min(gz.outSize, windowSize);
    std::memmove(gz.out.get(), gz.out.get() + gz.outSize - keep, keep);
    gz.outSize = gz.outWindow = keep;
}

// The chunk held has been confirmed at `decodeBit`: its symbols go to `piece`,
// and its last 32 KiB resolved make the next window.
void adoptHeld(chunkedGzip& gz, gzipPiece& piece) {
    chunkJob& job = *gz.heldJob;
    piece.resolve = true;
    std::swap(piece.symbols, job.symbols);
    piece.produced = job.decode.produced;
    const std::size_t known = std::min(gz.outSize, windowSize);
    piece.windowValid = known;
    std::memset(piece.window.data(), 0, windowSize - known);
    std::memcpy(piece.window.data() + windowSize - known, gz.out.get() + gz.outSize - known, known);
    // Members that end in the chunk; the window after it is the last one's.
    for (const memberEndIn& end : job.decode.members)
        piece.ends.push_back({end.produced - windowSize, end.crc, end.size, 0});
    const std::size_t lastStart = job.decode.members.empty() ? windowSize : job.decode.members.back().produced;
    if (!job.decode.members.empty()) gz.outSize = gz.outWindow = 0;
    const std::size_t count = job.decode.produced - lastStart;
    const std::size_t tail = std::min(count, windowSize);
    std::uint8_t resolved[windowSize];
    std::size_t done = 0;
    if (!resolveSymbols(piece.symbols.data.get() + job.decode.produced - tail, tail, piece.window.data(), known,
                        reinterpret_cast<char*>(resolved), done)) {
        // A distance before the member's start: the resolving marks where.
        piece.last = true;
        gz.phase = gzipPhase::over;
    } else {
        slideWindow(gz, resolved, tail);
    }
    gz.decodeBit = job.beginByte * 8 + job.decode.stopBit;
    gz.cursor = {};
    gz.phase = piece.last ? gzipPhase::over : (job.decode.memberEnd ? gzipPhase::trailer : gzipPhase::deflate);
    ++gz.confirmed;
    trimCarry(gz);
}

// Between members: zero bytes, the end, or the next member's header, read
// as the carry holds it (a name or comment of any length is dropped as it
// is read). True with the deflate data's start in `decodeBit`; false when
// the content ends (the piece is then the last).
bool takeNextMember(chunkedGzip& gz, gzipPiece& piece) {
    memberStart start;
    for (;;) {
        const std::size_t offset = static_cast<std::size_t>(gz.decodeBit / 8 - gz.carryByte);
        std::size_t used = 0;
        failNote note;
        const memberScan scan = scanMemberStart(gz.carry.data() + offset, gz.carry.size() - offset, start, used, note);
        gz.decodeBit += used * std::uint64_t{8};
        if (scan == memberScan::broken) return endWith(gz, piece, note);
        if (scan == memberScan::reached) {
            restartCursor(gz.cursor, gz.decodeBit - gz.carryByte * 8);
            gz.outSize = gz.outWindow = 0;
            gz.phase = gzipPhase::deflate;
            return true;
        }
        trimCarry(gz);
        failNote failure;
        if (!moreBytes(gz, failure)) {
            // The end between members is clean; a failure to read is not.
            if (gz.carryFailure.what) return endWith(gz, piece, gz.carryFailure);
            const bool clean = endsCleanly(start, static_cast<std::size_t>(carryEnd(gz) - gz.decodeBit / 8));
            return endWith(gz, piece, clean ? failNote{} : streamEndsEarly);
        }
    }
}

// The next piece, in order.
bool confirmStep(chunkedGzip& gz, gzipPiece& piece) {
    clearPiece(piece);
    for (;;) {
        switch (gz.phase) {
        case gzipPhase::over:
            piece.last = true;
            return false;
        case gzipPhase::member: {
            if (gz.decodeBit == 0 && gz.carry.empty() && !gz.heldJob) {
                failNote failure;
                if (!moreBytes(gz, failure)) return endWith(gz, piece, failure);
            }
            if (!takeNextMember(gz, piece)) return false;
            break;
        }
        case gzipPhase::trailer: {
            gz.decodeBit = (gz.decodeBit + 7) & ~std::uint64_t{7};
            trimCarry(gz);
            while (carryEnd(gz) < gz.decodeBit / 8 + 8) {
                failNote failure;
                if (!moreBytes(gz, failure)) return endWith(gz, piece, failure);
            }
            const std::uint8_t* p = gz.carry.data() + (gz.decodeBit / 8 - gz.carryByte);
            memberCheck end;
            end.end = piece.size;
            end.wantCrc = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            end.wantSize = p[4] | p[5] << 8 | p[6] << 16 | static_cast<std::uint32_t>(p[7]) << 24;
            piece.ends.push_back(end);
            gz.decodeBit += 64;
            gz.phase = gzipPhase::member;
            // The next member goes on in this piece while it has room.
            if (piece.size >= pieceBytes / 2 || piece.ends.size() >= mostMembersPerPiece) return true;
            break;
        }
        case gzipPhase::deflate: {
            // At a block boundary at or past the next chunk's start: look at
            // the chunk that starts there.
            while (!gz.cursor.inBlock && gz.decodeBit >= std::max(gz.nextCheckByte * 8, gz.checkAgainBit)) {
                if ((!gz.heldJob || gz.heldChecked) && !takeChunk(gz)) break;
                chunkJob& job = *gz.heldJob;
                if (job.beginByte > gz.nextCheckByte) {
                    // Chunks passed over, their bytes needed before their start was reached.
                    gz.redone += static_cast<std::size_t>((job.beginByte - gz.nextCheckByte + gz.chunk - 1) / gz.chunk);
                    gz.nextCheckByte = job.beginByte;
                }
                if (gz.decodeBit < job.beginByte * 8) break;
                gz.heldChecked = true;
                gz.nextCheckByte = job.beginByte + job.rangeBytes;
                gz.checkAgainBit = 0;
                if (startsAt(job, gz.decodeBit)) {
                    if (gz.outSize > gz.outWindow || piece.size > 0 || !piece.ends.empty()) {
                        // What was decoded in order goes out first.
                        gz.heldChecked = false;
                        gz.nextCheckByte = job.beginByte;
                        takeInOrder(gz, piece);
                        return true;
                    }
                    adoptHeld(gz, piece);
                    return true;
                }
                const std::uint64_t workerBit = job.beginByte * 8 + job.decode.firstBit;
                if (job.decode.decoded && workerBit > gz.decodeBit) {
                    // In order up to where the worker started (the next
                    // member, or a block its search took first), then the
                    // chunk is looked at again.
                    gz.heldChecked = false;
                    gz.nextCheckByte = job.beginByte;
                    gz.checkAgainBit = workerBit;
                    break;
                }
                ++gz.redone;
                if (job.last) break;
            }
            // In order, with the window known, up to the next chunk's start.
            std::size_t produced = gz.outSize;
            gz.cursor.bit = gz.decodeBit - gz.carryByte * 8;
            // The carry may be read up to its padding.
            const std::size_t carryBytes = gz.carry.size();
            gz.carry.resize(carryBytes + inputPadding, 0);
            const inflateEnd end =
                inflateRun(gz.cursor, gz.carry.data(), carryBytes * std::uint64_t{8}, gz.out.get(), produced,
                           gz.outWindow + pieceBytes - piece.size,
                           std::max({gz.nextCheckByte * 8, gz.checkAgainBit, gz.decodeBit + 1}) - gz.carryByte * 8);
            gz.carry.resize(carryBytes);
            gz.outSize = produced;
            gz.decodeBit = gz.carryByte * 8 + gz.cursor.bit;
            if (end == inflateEnd::invalid) {
                takeInOrder(gz, piece);
                return endWith(gz, piece, gzipCorrupt);
            }
            if (end == inflateEnd::needInput) {
                failNote failure;
                if (!moreBytes(gz, failure)) {
                    takeInOrder(gz, piece);
                    return endWith(gz, piece, failure);
                }
                continue;
            }
            trimCarry(gz);
            if (end == inflateEnd::finalEnd) {
                gz.phase = gzipPhase::trailer;
                restartCursor(gz.cursor, 0);
                takeInOrder(gz, piece);
                break;
            }
            if (end == inflateEnd::outFull) {
                takeInOrder(gz, piece);
                return true;
            }
            // A boundary at the next chunk's start: looked at above.
            break;
        }
        }
    }
}

bool confirmFeed(chunkedGzip& gz, gzipPiece& piece) {
    // Room for a chunk's content resolved, or an in-order piece.
    const std::size_t room = std::max(gz.capacity, outCapacity);
    if (piece.bytesCapacity < room) {
        piece.bytes = mapArray<char>(room);
        piece.bytesCapacity = piece.bytes ? room : 0;
        if (!piece.bytes) {
            clearPiece(piece);
            releaseHeld(gz);
            endWith(gz, piece, {ENOMEM, "no memory for the decoder"});
            return false;
        }
    }
    const bool more = confirmStep(gz, piece);
    ++gz.handedOut;
    if (gz.confirmInline) resolvePiece(piece);
    if (!more) {
        piece.last = true;
        releaseHeld(gz);
    }
    return more;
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
    if (fstat(raw.fd, &info) == 0 && S_ISREG(info.st_mode) && at >= 0 && static_cast<std::uint64_t>(at) >= held) {
        gz->byOffset = true;
        gz->fileBase = static_cast<std::uint64_t>(at) - held;
        gz->sniffed.assign(raw.buf.begin() + static_cast<std::ptrdiff_t>(raw.start),
                           raw.buf.begin() + static_cast<std::ptrdiff_t>(raw.stop));
        raw.start = raw.stop;
    }
    gz->chunk = gzipChunkSize();
    gz->capacity = symbolCapacity(gz->chunk);
    gz->out.reset(new (std::nothrow) std::uint8_t[outCapacity]);
    if (!gz->out) return nullptr;
    decoders = std::max(decoders, 1u);
    // A file read by offset: the reading thread only plans the chunks, so
    // its share of the plan goes to one more decoder.
    if (gz->byOffset) ++decoders;
    gz->confirmInline = resolvers == 0;
    chunkedGzip* self = gz.get();
    gz->chunks.batch = chunksBatched(gz->chunk);
    startOrdered<chunkJob>(
        gz->chunks, gz->chunks.batch * std::min<std::size_t>(2 * decoders + 2, mostChunksInFlight), decoders,
        [self](chunkJob& job) {
            if (job.byOffset) readJobAt(job, self->raw->fd, self->raw->bytesIn, self->sniffed);
            decodeChunk(job, self->capacity, &self->wantedNow, &self->stopping);
            self->searchWork += job.decode.searchWork;
        },
        [self](chunkJob& job) { return readChunk(*self, job); });
    std::function<void(gzipPiece&)> resolve;
    if (resolvers > 0) resolve = resolvePiece;
    startOrdered<gzipPiece>(gz->pieces, std::min<std::size_t>(2 * resolvers + 4, mostPiecesInFlight), resolvers,
                            resolve, [self](gzipPiece& piece) { return confirmFeed(*self, piece); });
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
