// The confirming thread of the chunked decoder, in file order: a chunk is
// taken when its worker started exactly where the content decoded so far
// ends, else decoded again here with the window known; member trailers
// and headers are read here too. Resolving a confirmed chunk's markers and
// the CRC-32 of a piece is the decoders' job, and this thread's while it
// waits for a chunk.
#include "seqio/gzip/confirming.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "seqio/gzip/crc.h"
#include "seqio/gzip/member.h"

namespace protseq {

void resolvePiece(chunkedGzip& gz, gzipPiece& piece) {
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
        giveBackSymbols(gz, piece.symbols);
    }
    std::size_t from = 0;
    for (memberCheck& end : piece.ends) {
        end.crc = crc32Of(piece.bytes.get() + from, end.end - from);
        from = end.end;
    }
    piece.crc = crc32Of(piece.bytes.get() + from, piece.size - from);
}

namespace {

void clearPiece(gzipPiece& piece) {
    piece.size = 0;
    piece.resolve = false;
    piece.produced = 0;
    piece.ends.clear();
    piece.last = false;
    piece.failure = {};
}

// What a step of the confirming made of the piece: go on, the piece is
// ready and more follow, or the piece is the last.
enum class stepEnd { again, pieceReady, over };

// Ends the content: after `piece` (which is handed in) nothing follows.
stepEnd endWith(chunkedGzip& gz, gzipPiece& piece, const failNote& failure) {
    piece.last = true;
    piece.failure = failure;
    gz.phase = gzipPhase::over;
    return stepEnd::over;
}

// The compressed bytes before the byte of `decodeBit`.
std::size_t carryBytesBefore(const chunkedGzip& gz) {
    const std::uint64_t byte = gz.decodeBit / 8;
    if (byte <= gz.carryByte) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(byte - gz.carryByte, gz.carry.size()));
}

void dropCarry(chunkedGzip& gz, std::size_t drop) {
    gz.carry.erase(gz.carry.begin(), gz.carry.begin() + static_cast<std::ptrdiff_t>(drop));
    gz.carryByte += drop;
}

// Drops compressed bytes before the byte of `decodeBit`, once they are half
// the carry: moving the rest then costs no more than the bytes dropped,
// however often it is called (at each member of many short ones).
void trimCarry(chunkedGzip& gz) {
    const std::size_t drop = carryBytesBefore(gz);
    if (drop > 0 && drop >= gz.carry.size() - drop) dropCarry(gz, drop);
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

// Adds the chunk held's bytes to the carry, past those it holds: only
// when they are to be decoded here (most chunks are confirmed without).
void fillCarry(chunkedGzip& gz) {
    if (!gz.heldJob || gz.heldInCarry) return;
    gz.heldInCarry = true;
    const chunkJob& job = *gz.heldJob;
    const std::uint64_t jobEnd = job.beginByte + job.heldBytes;
    if (gz.carry.empty()) gz.carryByte = std::clamp(gz.decodeBit / 8, job.beginByte, jobEnd);
    const std::uint64_t from = std::max(carryEnd(gz), job.beginByte);
    if (from < jobEnd) {
        const std::size_t skip = static_cast<std::size_t>(from - job.beginByte);
        gz.carry.insert(gz.carry.end(), job.bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                        job.bytes.begin() + static_cast<std::ptrdiff_t>(job.heldBytes));
    }
}

// Takes the next chunk. False at the end (or when the stages are stopping).
bool takeChunk(chunkedGzip& gz) {
    if (gz.heldJob && !gz.heldInCarry) {
        // The chunk held's bytes from the next one's start on are that
        // one's too: they are kept only if decoding here needs them
        // before it.
        if (gz.decodeBit / 8 < gz.heldJob->beginByte + gz.heldJob->rangeBytes)
            fillCarry(gz);
        else
            dropCarry(gz, carryBytesBefore(gz));
    }
    releaseHeld(gz);
    gz.wantedNow.store(gz.nextTakeByte, std::memory_order_relaxed);
    // Pieces waiting to be resolved are resolved here meanwhile.
    chunkJob* job = gz.confirmInline ? takeNext(gz.chunks) : takeNextHelping(gz.chunks, gz.pieces);
    gz.wantedNow.store(noChunk, std::memory_order_relaxed);
    if (!job) return false;
    gz.nextTakeByte = job->beginByte + job->rangeBytes;
    gz.heldJob = job;
    gz.heldChecked = false;
    gz.heldInCarry = false;
    gz.carryEnds = job->endsFile;
    gz.carryFailure = job->readFailure;
    return true;
}

// More compressed bytes in the carry; false at the end of the file, with
// `failure` set when it could not be read.
bool moreBytes(chunkedGzip& gz, failNote& failure) {
    if (gz.heldJob && !gz.heldInCarry) {
        fillCarry(gz);
        return true;
    }
    if (gz.carryEnds || !takeChunk(gz)) {
        failure = gz.carryFailure.what ? gz.carryFailure : streamEndsEarly;
        return false;
    }
    fillCarry(gz);
    return true;
}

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
    // A chunk on: all before it goes, so that the carry holds no more than
    // the chunk after it and the next one appended fits where it was (left
    // to the halves, it would grow by a chunk about every other chunk).
    dropCarry(gz, carryBytesBefore(gz));
}

// Between members: zero bytes, the end, or the next member's header, read
// as the carry holds it (a name or comment of any length is dropped as it
// is read). Again with the deflate data's start in `decodeBit`; over when
// the content ends (the piece is then the last).
stepEnd takeNextMember(chunkedGzip& gz, gzipPiece& piece) {
    memberStart start;
    for (;;) {
        fillCarry(gz);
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
            return stepEnd::again;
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

// Before a member: the file's first bytes, then the member's header.
stepEnd startMember(chunkedGzip& gz, gzipPiece& piece) {
    if (gz.decodeBit == 0 && gz.carry.empty() && !gz.heldJob) {
        failNote failure;
        if (!moreBytes(gz, failure)) return endWith(gz, piece, failure);
    }
    return takeNextMember(gz, piece);
}

// After a member's last block: its trailer, for the reader to check the
// content against. The next member goes on in this piece while it has room.
stepEnd takeTrailer(chunkedGzip& gz, gzipPiece& piece) {
    gz.decodeBit = (gz.decodeBit + 7) & ~std::uint64_t{7};
    fillCarry(gz);
    trimCarry(gz);
    while (carryEnd(gz) < gz.decodeBit / 8 + 8) {
        failNote failure;
        if (!moreBytes(gz, failure)) return endWith(gz, piece, failure);
    }
    const std::uint8_t* p = gz.carry.data() + (gz.decodeBit / 8 - gz.carryByte);
    memberCheck end;
    end.end = piece.size;
    end.wantCrc = readLe32(p);
    end.wantSize = readLe32(p + 4);
    piece.ends.push_back(end);
    gz.decodeBit += 64;
    gz.phase = gzipPhase::member;
    if (piece.size >= pieceBytes / 2 || piece.ends.size() >= mostMembersPerPiece) return stepEnd::pieceReady;
    return stepEnd::again;
}

// The chunk held starts where the content decoded so far ends: what was
// decoded in order goes out first, in a piece of its own, then the chunk
// (looked at again).
void handOutConfirmed(chunkedGzip& gz, gzipPiece& piece) {
    if (gz.outSize > gz.outWindow || piece.size > 0 || !piece.ends.empty()) {
        gz.heldChecked = false;
        gz.nextCheckByte = gz.heldJob->beginByte;
        takeInOrder(gz, piece);
        return;
    }
    adoptHeld(gz, piece);
}

// At a block boundary at or past the next chunk's start: the chunk that
// starts there is looked at. True when the piece is ready (the chunk
// confirmed, or what was decoded in order before it); false when decoding
// goes on in order.
bool confirmChunksHere(chunkedGzip& gz, gzipPiece& piece) {
    while (!gz.cursor.inBlock && gz.decodeBit >= std::max(gz.nextCheckByte * 8, gz.checkAgainBit)) {
        if ((!gz.heldJob || gz.heldChecked) && !takeChunk(gz)) return false;
        chunkJob& job = *gz.heldJob;
        if (job.beginByte > gz.nextCheckByte) {
            // Chunks passed over, their bytes needed before their start was reached.
            gz.redone += static_cast<std::size_t>((job.beginByte - gz.nextCheckByte + gz.chunk - 1) / gz.chunk);
            gz.nextCheckByte = job.beginByte;
        }
        if (gz.decodeBit < job.beginByte * 8) return false;
        gz.heldChecked = true;
        gz.nextCheckByte = job.beginByte + job.rangeBytes;
        gz.checkAgainBit = 0;
        if (startsAt(job, gz.decodeBit)) {
            handOutConfirmed(gz, piece);
            return true;
        }
        const std::uint64_t workerBit = job.beginByte * 8 + job.decode.firstBit;
        if (job.decode.decoded && workerBit > gz.decodeBit) {
            // In order up to where the worker started (the next member, or
            // a block its search took first), then the chunk is looked at
            // again.
            gz.heldChecked = false;
            gz.nextCheckByte = job.beginByte;
            gz.checkAgainBit = workerBit;
            return false;
        }
        ++gz.redone;
        if (job.last) return false;
    }
    return false;
}

// In order, with the window known, up to the next chunk's start (or the
// member's end, or a piece's worth of content).
stepEnd decodeInOrder(chunkedGzip& gz, gzipPiece& piece) {
    fillCarry(gz);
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
        return stepEnd::again;
    }
    trimCarry(gz);
    if (end == inflateEnd::finalEnd) {
        gz.phase = gzipPhase::trailer;
        restartCursor(gz.cursor, 0);
        takeInOrder(gz, piece);
        return stepEnd::again;
    }
    if (end == inflateEnd::outFull) {
        takeInOrder(gz, piece);
        return stepEnd::pieceReady;
    }
    // A boundary at the next chunk's start: looked at in the next step.
    return stepEnd::again;
}

// Inside a member's deflate data: a chunk confirmed, or decoding in order.
stepEnd confirmOrDecode(chunkedGzip& gz, gzipPiece& piece) {
    if (confirmChunksHere(gz, piece)) return stepEnd::pieceReady;
    return decodeInOrder(gz, piece);
}

// One step of the phase the stream is in.
stepEnd phaseStep(chunkedGzip& gz, gzipPiece& piece) {
    switch (gz.phase) {
    case gzipPhase::member:
        return startMember(gz, piece);
    case gzipPhase::trailer:
        return takeTrailer(gz, piece);
    case gzipPhase::deflate:
        return confirmOrDecode(gz, piece);
    case gzipPhase::over:
        break;
    }
    piece.last = true;
    return stepEnd::over;
}

// The next piece, in order: false when it is the last.
bool confirmStep(chunkedGzip& gz, gzipPiece& piece) {
    clearPiece(piece);
    stepEnd step = stepEnd::again;
    while (step == stepEnd::again) step = phaseStep(gz, piece);
    return step == stepEnd::pieceReady;
}

}  // namespace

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
    if (gz.confirmInline) resolvePiece(gz, piece);
    if (!more) {
        piece.last = true;
        releaseHeld(gz);
    }
    return more;
}

}  // namespace protseq
