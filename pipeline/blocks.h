// The one pipeline of every table: the input is read in blocks on the
// thread that runs the table, each block is worked on by any of a few
// workers (work that needs nothing from the blocks before it), and the
// blocks come back in file order to that thread, which joins each to what
// came before and writes. Whatever is made in that order is the same for
// any number of threads.
//
// A line longer than a block comes in pieces. Its role is known only at its
// end (a ">" anywhere makes it a header line), so while it streams both are
// kept: what the table makes of its residues, and where its bytes are, to be
// read again from a file by offset or, from an input that cannot be read
// twice, as kept bytes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/jobs.h"
#include "pipeline/progress.h"
#include "pipeline/spill.h"
#include "pipeline/threads.h"
#include "protseq.h"
#include "seqio/reader.h"

namespace protseq {

// ---- Blocks through workers and back in order -----------------------------

// How a table runs on the pipeline: its block size, the most workers it
// keeps busy, and its job slots for a count of workers; `mostByOffset`
// workers on a plain file read by offset, where the one thread that reads
// in turn is no longer the limit (0: mostWorkers, and never by offset).
struct blockPlan {
    std::size_t blockSize;
    unsigned mostWorkers;
    std::size_t (*slotsFor)(unsigned workers);
    unsigned mostByOffset = 0;
    unsigned chunkWorkerPercent = 0;  // see threadAsk
};

// A header line's first bytes that are kept for an identifier rule when the
// line is too long to hold whole.
inline constexpr std::size_t headerHeadBytes = std::size_t{1} << 20;

// A run of blocks. A Job holds `readBlockJob in` and what the table's work
// makes of it; its memory is reused from block to block. A plain file with
// workers is read by offset, each block by the worker that takes it
// (seqio/reader.h, readBlockAt), so that no one thread copies the whole
// file; other input is read in turn on the thread that runs the table.
template <class Job>
struct blockRun {
    orderedJobs<Job> jobs;
    seqFileReader* reader = nullptr;
    std::size_t want = 0;  // the size of the blocks read next
    bool fedAll = false;   // the block with the last status is handed in
    readErr status = readErr::more;
    progressLine progress;
    bool byOffset = false;
    blockRange range;       // the range handed out last
    bool tookLast = false;  // by offset: the block with the last status is taken (those after it are dropped)
};

// Plans the threads, starts the decoder, reads the first block and starts
// the workers: a file of one block is not worth them. Of the table's
// settings the run takes `threads` (shared out by planThreads),
// `blockSize`, `progress` and `progName`.
template <class Job>
void startBlocks(blockRun<Job>& run, seqFileReader& reader, const tableSettings& settings, const blockPlan& plan,
                 std::function<void(Job&)> work) {
    if (settings.stop.stopNow) watchStops(reader, settings.stop);
    const inputKind kind = sniffReader(reader);
    const bool byOffset = kind == inputKind::plain && readableByOffset(reader);
    const unsigned mostWorkers = byOffset && plan.mostByOffset != 0 ? plan.mostByOffset : plan.mostWorkers;
    const threadPlan shares = planThreads({.threads = settings.threads,
                                           .kind = kind,
                                           .mostWorkers = mostWorkers,
                                           .chunkWorkerPercent = plan.chunkWorkerPercent});
    startReader(reader, shares.decoder);
    run.reader = &reader;
    run.want = settings.blockSize != 0 ? settings.blockSize : plan.blockSize;
    run.progress = startProgress(settings.progress, settings.progName, reader);
    // By offset once the workers are more than the table keeps busy reading
    // in turn: with fewer, the thread that reads has time to spare and the
    // workers are the limit, which reading their own blocks would only add to.
    run.byOffset = byOffset && shares.workers > plan.mostWorkers;
    readBlockJob first;
    if (run.byOffset) {
        run.range = firstRange(reader, run.want, run.want);
        readBlockAt(reader, run.range, first);
    } else {
        readJobBlock(reader, first, run.want);
    }
    tickProgress(run.progress);
    const unsigned workers = first.status == readErr::more ? shares.workers : 0;
    if (run.byOffset && workers > 0) {
        work = [&run, work = std::move(work)](Job& job) {
            if (job.in.pending) readBlockAt(*run.reader, job.in.range, job.in);
            job.in.pending = false;
            work(job);
        };
    }
    startOrdered<Job>(run.jobs, plan.slotsFor(workers), workers, std::move(work));
    Job& job = nextFree(run.jobs);
    std::swap(job.in, first);
    run.fedAll = job.in.status != readErr::more;
    submit(run.jobs);
}

// Reads blocks (by offset: hands out ranges) while slots are free, then
// gives the oldest to `take` once its work is done. False when every block
// has been taken.
template <class Job, class Take>
bool stepBlocks(blockRun<Job>& run, Take&& take) {
    if (run.tookLast) return false;
    // Asked once a block, so that a long line read in many blocks stops
    // too; a stopped run ends as a failed read, with what was taken before.
    if (stopWanted(&run.reader->earlyStop)) {
        run.status = readErr::failed;
        run.reader->readErrno = EINTR;
        return false;
    }
    while (!run.fedAll && inFlight(run.jobs) < run.jobs.slots.size()) {
        if (run.byOffset) {
            // Ranges past the file's size when it was opened only one at a
            // time: the file has grown, or its last block ends at an LF.
            const blockRange next = nextRange(run.range, run.want, run.want);
            if (next.start >= run.reader->bytesTotal && inFlight(run.jobs) > 0) break;
            Job& job = nextFree(run.jobs);
            job.in.range = next;
            job.in.pending = true;
            run.range = next;
            submit(run.jobs);
            continue;
        }
        Job& job = nextFree(run.jobs);
        readJobBlock(*run.reader, job.in, run.want);
        tickProgress(run.progress);
        run.fedAll = job.in.status != readErr::more;
        submit(run.jobs);
    }
    if (inFlight(run.jobs) == 0) return false;
    Job* job = takeNext(run.jobs);
    if (run.byOffset) {
        tickProgress(run.progress);
        if (job->in.status != readErr::more) run.fedAll = run.tookLast = true;
        if (job->in.status == readErr::failed) run.reader->readErrno = job->in.readErrno;
    }
    take(*job);
    run.status = job->in.status;
    release(run.jobs);
    return true;
}

// Stops the workers (at once, whatever is still in flight) and the progress line.
template <class Job>
void stopBlocks(blockRun<Job>& run) {
    stopOrdered(run.jobs);
    endProgress(run.progress);
}

// ---- Lines longer than a block -----------------------------------------------

inline constexpr std::uint64_t noSpace = std::numeric_limits<std::uint64_t>::max();

// What one piece of a long line holds (its LF left out), worked out without
// the pieces before it, so that pieces are looked at on any thread.
struct linePiece {
    std::size_t size = 0;
    std::size_t leadCr = 0, trailCr = 0;  // CR bytes at its start and at its end (all CR: leadCr == size)
    bool hasGt = false;
    std::uint64_t firstSpace = noSpace;  // offset in the piece
    bool endsLine = false;               // the line's LF (or the input's end) follows it
};

// The bytes between the piece's CR ends: residues, should the line be a
// sequence line.
inline std::string_view pieceCore(std::string_view bytes, const linePiece& piece) {
    if (piece.leadCr == piece.size) return {};
    return bytes.substr(piece.leadCr, piece.size - piece.leadCr - piece.trailCr);
}

// How a block splits: block[0, contEnd) ends a line begun in earlier blocks
// (`cont` its piece, LF left out), block[openAt, size) starts one that goes
// on past it (`open`), and whole lines stand between.
struct blockParts {
    std::size_t contEnd = 0, openAt = 0;
    linePiece cont, open;
};

void splitBlockParts(const readBlockJob& in, blockParts& parts);

// What of a long line's bytes is kept from an input that cannot be read
// again: a header line's identifier (its bytes up to the first space), the
// first headerHeadBytes bytes (all that an identifier rule sees) and the
// identifier (which it falls back on), or the whole line.
enum class keptBytes { identifier, ruleHead, whole };

// The line whose pieces are coming.
struct openLine {
    bool open = false;
    bool header = false;
    std::uint64_t offset = 0;       // input offset of its first byte
    std::uint64_t length = 0;       // bytes so far, its LF left out
    bool started = false;           // a byte other than CR seen
    std::uint64_t leadCr = 0;       // CR bytes before that one
    std::uint64_t pendingCr = 0;    // CR bytes after the last other one: residues only if more follows
    std::uint64_t lastByteEnd = 0;  // the end of the last byte other than CR
    std::uint64_t firstSpace = noSpace;
    bool keep = false;  // the input cannot be read again
    keptBytes keepWhat = keptBytes::identifier;
    spillBytes kept;
};

void openLongLine(openLine& line, std::uint64_t offset, const seqFileReader& reader, keptBytes keepWhat);

// Takes the next piece. While the line may still be a sequence line,
// onResidues(crBefore, core) follows its residues in order: `crBefore` CR
// bytes that turn out to stand inside the line, then the piece's core.
template <class OnResidues>
void feedLongLine(openLine& line, std::string_view bytes, const linePiece& piece, OnResidues&& onResidues) {
    if (line.keep) {
        std::size_t from = 0, to = bytes.size();
        if (line.keepWhat == keptBytes::identifier) {
            from = line.started ? 0 : std::min(piece.leadCr, bytes.size());
            to = piece.firstSpace == noSpace ? bytes.size() : static_cast<std::size_t>(piece.firstSpace);
            if (line.firstSpace != noSpace) to = from;
        } else if (line.keepWhat == keptBytes::ruleHead && line.firstSpace != noSpace) {
            // Past the identifier (which a rule falls back on), the head only.
            to = static_cast<std::size_t>(std::min<std::uint64_t>(
                bytes.size(), headerHeadBytes - std::min<std::uint64_t>(headerHeadBytes, line.length)));
        } else if (line.keepWhat == keptBytes::ruleHead && piece.firstSpace != noSpace) {
            to = std::max(static_cast<std::size_t>(piece.firstSpace),
                          static_cast<std::size_t>(std::min<std::uint64_t>(
                              bytes.size(), headerHeadBytes - std::min<std::uint64_t>(headerHeadBytes, line.length))));
        }
        if (to > from) appendSpill(line.kept, bytes.substr(from, to - from));
    }
    line.header = line.header || piece.hasGt;
    if (line.firstSpace == noSpace && piece.firstSpace != noSpace) line.firstSpace = line.length + piece.firstSpace;
    if (piece.leadCr < piece.size) {
        std::uint64_t crBefore = 0;
        if (!line.started) {
            line.started = true;
            line.leadCr = line.length + piece.leadCr;
        } else {
            crBefore = line.pendingCr + piece.leadCr;  // CR bytes inside the line are part of it
        }
        if (!line.header) onResidues(crBefore, pieceCore(bytes, piece));
        line.pendingCr = piece.trailCr;
        line.lastByteEnd = line.length + piece.size - piece.trailCr;
    } else if (line.started) {
        line.pendingCr += piece.size;
    }
    line.length += piece.size;
}

// Bytes of the input to be read again when they are written: from a file
// by offset, or the bytes kept as they came.
struct longRange {
    seqFileReader* reader = nullptr;  // null: `kept` holds them
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    spillBytes kept;
};

// A header line once its last piece came: its identifier (the trimmed line
// up to its first space, ">" not yet removed), or the whole line.
longRange closeLongHeader(openLine& line, seqFileReader& reader);

// The room a range is read again through: a range up to this size is read
// whole before any of it is handed over.
inline constexpr std::size_t rangeRoom = std::size_t{1} << 16;

// Calls onBytes(std::string_view) with the range's bytes in order (the
// first `limit` of them), through `room`; false when they cannot be read
// again, after handing over the pieces read before the failure.
template <class OnBytes>
bool forEachRangePiece(const longRange& range, std::vector<char>& room, OnBytes&& onBytes,
                       std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    if (room.size() < rangeRoom) room.resize(rangeRoom);
    const std::uint64_t length = std::min(range.length, limit);
    if (!range.reader) return forEachSpilled(range.kept, length, room, onBytes);
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), length - done));
        if (!readAgain(*range.reader, range.offset + done, room.data(), size)) return false;
        onBytes(std::string_view(room.data(), size));
        done += size;
    }
    return true;
}

// The same, but a failure hands over nothing, so that output made of the
// range is all there or not at all: a range longer than the room is read
// through once to see that it can be, then again to hand it over (kept
// bytes lost to a failed temporary file fail before any is handed). Memory
// stays the room's; only bytes that fail between the two readings (a file
// that shrinks at that moment) leave a part handed over.
template <class OnBytes>
bool forEachRangePieceChecked(const longRange& range, std::vector<char>& room, OnBytes&& onBytes) {
    if ((range.reader || range.kept.inFile > 0) && range.length > rangeRoom &&
        !forEachRangePiece(range, room, [](std::string_view) {}))
        return false;
    return forEachRangePiece(range, room, onBytes);
}

}  // namespace protseq
