// TailCut's cutting: every FASTA record's header line as read, then its
// last N residues on one line, filled on the left with "A" up to exactly N.
//
// Only what the output needs is held: the current header line, the last N
// residues gathered so far, and the blocks being worked on; a record or a
// line of any size runs in memory bounded by N and the block size (a header
// line longer than a block is read again from the file when it is written,
// or, from a pipe, held whole). Blocks are cut on several threads and
// written in their order, so the output is that of one thread byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/padding.h"
#include "pipeline/blocks.h"
#include "pipeline/join.h"
#include "seqio/lines.h"
#include "tables/residues.h"
#include "tables/sinks.h"
#include "tables/tail_cut.h"

namespace protseq {

namespace {

// Fills up to this many bytes in all are written into a block's output by
// the thread that cuts it; past that they are left to the writer, so that a
// block of many tiny records and a large N keeps its output small.
constexpr std::size_t fillsPerBlock = std::size_t{256} << 10;

// The output one cut holds: a block of many tiny records would otherwise
// make many times its size in output, and every block in flight holds its
// own. The rest of such a block is left to the writer, cut in parts of the
// same bound, and the blocks after it are read smaller (see fitBlockSize),
// so that the cutting stays on the cutters.
constexpr std::size_t outPerCut = std::size_t{256} << 10;

// Blocks are never read smaller than this for their output's sake: a block
// of records whose output is many times their size still holds a few
// thousand of them.
constexpr std::size_t leastCutBlock = std::size_t{16} << 10;

// Cutting threads beside the reading one: more do not pay, since reading
// the file is then what takes the time.
constexpr unsigned mostCutters = 4;
// A plain file read by offset: the cutters read their blocks, and more of them pay.
constexpr unsigned mostCuttersByOffset = 10;
// Ordinary gzip in chunks: cutting costs little beside the decoding, and
// cutters in 15 % of the threads keep up: two from 15 threads, below that none,
// the joining thread cutting alone (on 12 cores 110 ms against 121 ms with
// one cutter).
constexpr unsigned cutterChunkPercent = 15;

// Large enough that handing blocks between threads costs little, small
// enough to stay in the processor's cache.
constexpr std::size_t cutBlockSize = std::size_t{256} << 10;

// One slot more than the cutters is being read, one joined: more would hold
// more memory, not go faster, since reading is the limit.
std::size_t cutSlots(unsigned cutters) { return std::size_t{cutters} + 2; }

// Records are copied in whole moves of this many bytes: a header line, a
// fill and a fragment of the usual sizes take one move each, with no branch
// on their length to be guessed wrong (short records vary in length from
// one to the next). A move reads up to copyChunk - 1 bytes past its source,
// which the blocks' padding holds, and writes as far past its end, which
// `out` has room for and the next bytes written cover.
constexpr std::size_t copyChunk = 64;
static_assert(evalPadding >= copyChunk);

inline void copyInChunks(char* to, const char* from, std::size_t n) {
    for (std::size_t i = 0; i < n; i += copyChunk) std::memcpy(to + i, from + i, copyChunk);
}

// How fragments are cut: N, the fill and whether "*" ends are dropped, and
// one move's worth of the fill byte, stored over and over for short fills
// (longer fills are rare and take memset).
struct cutRule {
    std::uint64_t fragLen = 0;
    fragmentRule fragments;
    std::string fillRun;
};
constexpr std::size_t readyFill = 256;

cutRule makeCutRule(std::uint64_t fragLen, const fragmentRule& fragments) {
    return {fragLen, fragments, std::string(copyChunk, fragments.fill)};
}

// The residues of the current record: their count, and the last
// min(count, fragLen) of them in a ring that starts at `oldest`. With
// trimStop, "*" bytes after the last other residue are only counted, in
// `pendingStars`, until another residue follows them.
struct recordTail {
    std::uint64_t gathered = 0;
    std::string ring;
    std::size_t oldest = 0;
    std::uint64_t pendingStars = 0;
};

void clearTail(recordTail& tail) {
    tail.gathered = 0;
    tail.ring.clear();  // keeps its capacity for the next record
    tail.oldest = 0;
    tail.pendingStars = 0;
}

// Whether the record has residues, "*" ends included: every such record is
// written.
bool hasResidues(const recordTail& tail) { return tail.gathered > 0 || tail.pendingStars > 0; }

// How long `residues` is without the "*" bytes at its end (npos + 1 is 0).
std::size_t withoutStops(std::string_view residues) { return residues.find_last_not_of('*') + 1; }

void keepTail(recordTail& tail, std::string_view residues, std::uint64_t fragLen) {
    tail.gathered += residues.size();
    if (residues.size() >= fragLen) {
        tail.ring.assign(residues.substr(residues.size() - fragLen));
        tail.oldest = 0;
        return;
    }
    std::size_t room = fragLen - tail.ring.size();
    if (room > 0) {  // not yet full: the ring is still a plain prefix
        std::size_t piece = std::min(room, residues.size());
        tail.ring.append(residues.substr(0, piece));
        residues.remove_prefix(piece);
    }
    if (residues.empty()) return;
    // Full: overwrite the oldest bytes; residues.size() < fragLen here.
    std::size_t first = std::min(residues.size(), tail.ring.size() - tail.oldest);
    std::memcpy(tail.ring.data() + tail.oldest, residues.data(), first);
    std::memcpy(tail.ring.data(), residues.data() + first, residues.size() - first);
    tail.oldest = (tail.oldest + residues.size()) % tail.ring.size();
}

// `count` copies of `byte` as residues, without holding more than the tail.
void keepRepeated(recordTail& tail, char byte, std::uint64_t count, std::uint64_t fragLen) {
    if (count >= fragLen) {
        tail.gathered += count;
        tail.ring.assign(static_cast<std::size_t>(fragLen), byte);
        tail.oldest = 0;
        return;
    }
    keepTail(tail, std::string(static_cast<std::size_t>(count), byte), fragLen);
}

// "*" bytes held back that turn out to stand inside the record.
void commitStars(recordTail& tail, std::uint64_t fragLen) {
    if (tail.pendingStars == 0) return;
    keepRepeated(tail, '*', tail.pendingStars, fragLen);
    tail.pendingStars = 0;
}

// Residues that follow what the tail holds.
void addResidues(recordTail& tail, std::string_view residues, std::uint64_t fragLen, bool trimStop) {
    if (!trimStop) {
        keepTail(tail, residues, fragLen);
        return;
    }
    const std::size_t kept = withoutStops(residues);
    if (kept == 0) {
        tail.pendingStars += residues.size();
        return;
    }
    commitStars(tail, fragLen);
    keepTail(tail, residues.substr(0, kept), fragLen);
    tail.pendingStars = residues.size() - kept;
}

void straighten(recordTail& tail) {
    if (tail.oldest != 0)
        std::rotate(tail.ring.begin(), tail.ring.begin() + static_cast<std::ptrdiff_t>(tail.oldest), tail.ring.end());
    tail.oldest = 0;
}

// The last residues of some lines, newest first, as views into their block:
// enough of them to hold fragLen residues (at least one), and their count;
// with trimStop, the "*" bytes at their end are left out and counted.
struct residueTail {
    std::vector<std::string_view> pieces;
    std::uint64_t seen = 0;
    std::uint64_t trailingStars = 0;
};

// block[start, end) for offsets the line marking found, without the range
// check of substr, which the cutting would make several times a record.
inline std::string_view lineBytes(std::string_view block, std::size_t start, std::size_t end) {
    return std::string_view(block.data() + start, end - start);
}

// The residues of lines that ended at `lineEnds`, the first starting at
// `from`, newest first into `pieces` until they hold `needed` (with
// trimStop, the "*" bytes at their end left out and added to `stars`): only
// the last lines that hold the tail are trimmed. Returns their count.
inline std::uint64_t gatherTail(std::string_view block, std::size_t from, const std::vector<std::size_t>& lineEnds,
                                std::uint64_t needed, bool trimStop, std::vector<std::string_view>& pieces,
                                std::uint64_t& stars) {
    bool atEnd = trimStop;
    std::uint64_t seen = 0;
    for (std::size_t i = lineEnds.size(); i > 0 && seen < needed; --i) {
        const std::size_t start = i > 1 ? lineEnds[i - 2] : from;
        std::string_view residues = seqTrim(lineBytes(block, start, lineEnds[i - 1]));
        if (atEnd) {
            const std::size_t kept = withoutStops(residues);
            stars += residues.size() - kept;
            residues = residues.substr(0, kept);
            atEnd = kept == 0;
        }
        if (residues.empty()) continue;
        pieces.push_back(residues);
        seen += residues.size();
    }
    return seen;
}

void takeRun(std::string_view block, std::size_t from, const std::vector<std::size_t>& lineEnds, const cutRule& rule,
             residueTail& run) {
    run.pieces.clear();
    run.trailingStars = 0;
    run.seen = gatherTail(block, from, lineEnds, std::max<std::uint64_t>(rule.fragLen, 1), rule.fragments.trimStop,
                          run.pieces, run.trailingStars);
}

// The run's residues (some) after what the tail holds.
void keepRunResidues(recordTail& tail, const residueTail& run, std::uint64_t fragLen) {
    if (run.seen < fragLen && tail.gathered > 0) {
        for (auto piece = run.pieces.rbegin(); piece != run.pieces.rend(); ++piece) keepTail(tail, *piece, fragLen);
        return;
    }
    // The run gives the whole tail, or all the record has: no ring to turn.
    tail.gathered += run.seen;
    tail.oldest = 0;
    tail.ring.clear();
    std::uint64_t skip = run.seen > fragLen ? run.seen - fragLen : 0;
    for (auto piece = run.pieces.rbegin(); piece != run.pieces.rend(); ++piece) {
        std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, piece->size()));
        skip -= dropped;
        tail.ring.append(piece->substr(dropped));
    }
}

// Adds a run that follows what the tail holds.
void keepRun(recordTail& tail, const residueTail& run, std::uint64_t fragLen) {
    if (run.seen == 0) {
        tail.pendingStars += run.trailingStars;
        return;
    }
    commitStars(tail, fragLen);
    keepRunResidues(tail, run, fragLen);
    tail.pendingStars = run.trailingStars;
}

// A fill the writer makes: `count` copies of the fill byte before out[at].
struct fillMark {
    std::size_t at;
    std::uint64_t count;
};

// One block and what cutting it found. Cutting needs nothing from the
// blocks before, so blocks are cut on any thread; joining them to the
// record carried from block to block is left to the thread that writes.
struct cutJob {
    readBlockJob in;
    // Between the pieces of long lines, whole lines: residue lines of the
    // carried record (`head`), then, from the first header line on, records
    // written whole into `out`, and the last header line with the residues
    // after it.
    blockParts parts;
    residueTail head;
    bool hasHeader = false;
    std::string_view lastAnn;
    residueTail last;
    std::size_t workedEnd = 0;  // the cut stopped at this header line (parts.openAt: it did not)
    // For a caller that takes the fragments in batches: each record as its
    // header line without its line end and its fragment, where each ends in
    // `out`, and no fills left to the writer. A flag read per record, not a
    // parameter of the cutting's templates: a second copy of the cutting
    // loop made the compiler inline less of it, 2 % slower on one thread.
    bool forBatch = false;
    std::vector<std::size_t> ends;
    std::string out;  // out[0, outUsed); grown, never shrunk, for the next block
    std::size_t outUsed = 0;
    std::vector<fillMark> fills;
    std::uint64_t fillsInline = 0;
    std::vector<std::size_t> lineEnds;     // the current record's residue lines
    std::vector<std::string_view> pieces;  // room for a record's last lines
    bool lowerCase = false;                // a fragment in `out` holds a lower-case residue
    const char* caseCheckEnd = nullptr;    // records whose header line starts before: fragments looked at
};

// Lower case is looked for in the fragments of the records whose header
// line starts in the first MiB of the input: in every fragment it would cost
// a tenth of the cutting of short records, and a file in lower case shows it
// from its start.
constexpr std::uint64_t caseCheckBytes = std::uint64_t{1} << 20;

const char* caseCheckEnd(const readBlockJob& in) {
    const std::uint64_t left = in.offset < caseCheckBytes ? caseCheckBytes - in.offset : 0;
    return in.block.data() + static_cast<std::size_t>(std::min<std::uint64_t>(left, in.block.size()));
}

char* outRoom(cutJob& job, std::size_t need) {
    need += copyChunk;  // what the last move writes past the end
    if (job.outUsed + need > job.out.size()) job.out.resize(std::max(job.out.size() * 2, job.outUsed + need + 4096));
    return job.out.data() + job.outUsed;
}

// A header line without the CR and LF bytes at its end.
std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Whether the residues of `pieces` (newest first) after the first `skip`
// hold a lower-case one: in the block they stand in order with only line
// ends and empty lines between them, none a letter, so they are looked at
// in one go. Out of the way of the cutting, which seldom asks.
[[gnu::noinline]] bool keptHasLowerCase(const std::string_view* pieces, std::size_t pieceCount, std::uint64_t skip) {
    const char* from = nullptr;
    for (std::size_t i = pieceCount; i > 0 && !from; --i) {
        const std::string_view piece = pieces[i - 1];
        if (skip < piece.size())
            from = piece.data() + skip;
        else
            skip -= piece.size();
    }
    if (!from) return false;
    const char* to = pieces[0].data() + pieces[0].size();
    return hasLowerCasePadded(std::string_view(from, static_cast<std::size_t>(to - from)));
}

// Writes a record held whole in the block: its header line, the fill and
// the last fragLen of `total` residues in `pieces` (newest first).
template <bool checkCase>
inline void emitRecord(cutJob& job, std::string_view ann, const std::string_view* pieces, std::size_t pieceCount,
                       std::uint64_t total, const cutRule& rule) {
    const std::uint64_t fragLen = rule.fragLen;
    const std::uint64_t fill = total < fragLen && !rule.fragments.noFill ? fragLen - total : 0;
    const bool fillHere = job.forBatch || job.fillsInline + fill <= fillsPerBlock;
    if (job.forBatch) ann = withoutLineEnd(ann);
    const std::size_t kept = static_cast<std::size_t>(std::min(total, fragLen));
    char* at = outRoom(job, ann.size() + (fillHere ? static_cast<std::size_t>(fill) : 0) + kept + 1);
    copyInChunks(at, ann.data(), ann.size());
    at += ann.size();
    if (job.forBatch) job.ends.push_back(static_cast<std::size_t>(at - job.out.data()));
    if (fill > 0) {
        if (fillHere) {
            job.fillsInline += fill;
            if (fill <= readyFill)
                for (std::size_t i = 0; i < fill; i += copyChunk) std::memcpy(at + i, rule.fillRun.data(), copyChunk);
            else
                std::memset(at, rule.fragments.fill, static_cast<std::size_t>(fill));
            at += fill;
        } else {
            job.fills.push_back({static_cast<std::size_t>(at - job.out.data()), fill});
        }
    }
    std::uint64_t skip = total - kept;
    for (std::size_t i = pieceCount; i > 0; --i) {
        const std::string_view piece = pieces[i - 1];
        std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, piece.size()));
        skip -= dropped;
        copyInChunks(at, piece.data() + dropped, piece.size() - dropped);
        at += piece.size() - dropped;
    }
    if constexpr (checkCase) {
        if (ann.data() < job.caseCheckEnd && !job.lowerCase && kept > 0)
            job.lowerCase = keptHasLowerCase(pieces, pieceCount, total - kept);
    }
    if (job.forBatch)
        job.ends.push_back(static_cast<std::size_t>(at - job.out.data()));
    else
        *at++ = '\n';
    job.outUsed = static_cast<std::size_t>(at - job.out.data());
}

// The record whose header line is `ann` and whose residue lines ended at
// job.lineEnds, the first starting at `from`.
template <bool checkCase>
inline void cutRecord(cutJob& job, std::string_view block, std::string_view ann, std::size_t from,
                      const cutRule& rule) {
    const std::vector<std::size_t>& ends = job.lineEnds;
    if (ends.size() == 1) {  // most records: one residue line
        std::string_view residues = seqTrim(lineBytes(block, from, ends[0]));
        if (residues.empty()) return;
        if (rule.fragments.trimStop) residues = residues.substr(0, withoutStops(residues));
        emitRecord<checkCase>(job, ann, &residues, 1, residues.size(), rule);
        return;
    }
    job.pieces.clear();
    std::uint64_t stars = 0;
    const std::uint64_t total = gatherTail(block, from, ends, std::max<std::uint64_t>(rule.fragLen, 1),
                                           rule.fragments.trimStop, job.pieces, stars);
    if (total > 0 || stars > 0) emitRecord<checkCase>(job, ann, job.pieces.data(), job.pieces.size(), total, rule);
}

// Cuts the whole lines of block[from, to) until the output holds outPerCut
// bytes; job.workedEnd is where it stopped, at a header line, or `to`.
// checkCase: some record of the lines may start before job.caseCheckEnd;
// the cutting of the others is as it was, without a look at the case.
template <bool checkCase>
void cutLinesAs(cutJob& job, std::string_view block, std::size_t from, std::size_t to, const cutRule& rule) {
    job.outUsed = 0;
    job.fills.clear();
    job.fillsInline = 0;
    job.hasHeader = false;
    job.head.pieces.clear();
    job.head.seen = 0;
    job.last.pieces.clear();
    job.last.seen = 0;
    job.lineEnds.clear();
    job.ends.clear();
    job.workedEnd = to;
    job.lowerCase = false;

    const std::size_t base = from;
    std::size_t annStart = 0, annEnd = 0;
    forEachLine(block.substr(base, to - base), [&](std::size_t start, std::size_t end, bool header) {
        if (!header) {
            // Lines without residues are left out: a block of empty lines
            // would otherwise hold a line end for each of its bytes.
            const char first = block[base + start];
            if ((first == '\n' || first == '\r') && seqTrim(block.substr(base + start, end - start)).empty())
                return true;
            job.lineEnds.push_back(base + end);
            return true;
        }
        if (!job.hasHeader) {
            takeRun(block, from, job.lineEnds, rule, job.head);
            job.hasHeader = true;
        } else {
            cutRecord<checkCase>(job, block, lineBytes(block, annStart, annEnd), from, rule);
            if (job.outUsed >= outPerCut) {
                job.workedEnd = base + start;
                return false;
            }
        }
        annStart = base + start;
        annEnd = base + end;
        from = annEnd;
        job.lineEnds.clear();
        return true;
    });
    if (job.workedEnd < to) return;
    if (job.hasHeader) {
        job.lastAnn = block.substr(annStart, annEnd - annStart);
        takeRun(block, from, job.lineEnds, rule, job.last);
    } else {
        takeRun(block, from, job.lineEnds, rule, job.head);
    }
}

void cutLines(cutJob& job, std::string_view block, std::size_t from, std::size_t to, const cutRule& rule) {
    if (block.data() + from < job.caseCheckEnd)
        cutLinesAs<true>(job, block, from, to, rule);
    else
        cutLinesAs<false>(job, block, from, to, rule);
}

void cutBlock(cutJob& job, const cutRule& rule) {
    splitBlockParts(job.in, job.parts);
    job.caseCheckEnd = caseCheckEnd(job.in);
    cutLines(job, job.in.block, job.parts.contEnd, job.parts.openAt, rule);
}

// The current record's header line: a line within a block is a view into
// the block while it lasts, then into `kept`; a line longer than a block is
// read again from the input when it is written, or, from an input that can
// be read only once, held as it came.
struct heldHeader {
    std::string_view bytes;
    std::string kept;
    bool isLong = false;
    longRange longLine;  // its bytes, LF left out
};

// What is carried from block to block; the records go to `sink`.
template <class Sink>
struct cutState {
    std::uint64_t fragLen = 0;
    fragmentRule fragments;
    Sink sink;
    blockRun<cutJob> blocks;
    heldHeader ann;
    recordTail tail;
    openLine line;
    cutRule rule;
    cutJob rest;              // the cut of what a block's cutter left
    recordTail lineTail;      // the residues of `line` so far
    std::vector<char> again;  // room for a header line read again
    bool againFailed = false;
    bool lowerCase = false;  // a fragment written held a lower-case residue
    bool sawHeader = false;
    tableNotes* notes = nullptr;  // told at the end
    std::uint64_t annOffset = 0;  // where the current record's header line starts
    std::size_t blockSize = 0;    // the block size asked for: blocks are read smaller only for their output
};

// A batch takes the records as its cuts are made for it (see cutJob).
constexpr bool cutsForBatch(writerSink) { return false; }
constexpr bool cutsForBatch(batchSink) { return true; }

// The header line as read, to the writer.
void writeHeader(cutState<writerSink>& state) {
    const heldHeader& ann = state.ann;
    outWriter& out = *state.sink.out;
    if (!ann.isLong) {
        put(out, ann.bytes);
        return;
    }
    // Nothing of the record is written unless all of its header line can be read.
    if (!forEachRangePieceChecked(ann.longLine, state.again, [&out](std::string_view bytes) { put(out, bytes); }))
        state.againFailed = true;
    else
        putByte(out, '\n');
}

// Into a batch, without its line end.
void writeHeader(cutState<batchSink>& state) {
    const heldHeader& ann = state.ann;
    std::string& text = (*state.sink.batch)->text;
    if (!ann.isLong) {
        text.append(withoutLineEnd(ann.bytes));
        return;
    }
    if (!forEachRangePiece(ann.longLine, state.again, [&text](std::string_view bytes) { text.append(bytes); }))
        state.againFailed = true;
    while (!text.empty() && text.back() == '\r') text.pop_back();
}

// The current record's fragment.
template <class Sink>
fragment recordFragment(cutState<Sink>& state) {
    straighten(state.tail);
    fragment frag = cTerminalFragment(state.tail.ring, state.fragLen);
    if (state.fragments.noFill) frag.fill = 0;
    if (!state.lowerCase && state.annOffset < caseCheckBytes) state.lowerCase = hasLowerCase(frag.tail);
    return frag;
}

void flushRecord(cutState<writerSink>& state) {
    writeHeader(state);
    if (state.againFailed) return;
    const fragment frag = recordFragment(state);
    outWriter& out = *state.sink.out;
    if (frag.fill > 0) putRepeated(out, state.fragments.fill, frag.fill);
    put(out, frag.tail);
    putByte(out, '\n');
}

void flushRecord(cutState<batchSink>& state) {
    tableBatch& batch = **state.sink.batch;
    const std::size_t textBefore = batch.text.size();
    writeHeader(state);
    if (state.againFailed) {
        batch.text.resize(textBefore);
        return;
    }
    const fragment frag = recordFragment(state);
    batch.ends.push_back(batch.text.size());
    batch.text.append(frag.fill, state.fragments.fill);
    batch.text.append(frag.tail);
    batch.ends.push_back(batch.text.size());
}

// The records a block cut whole, with the fills left to the writer.
void writeCut(cutState<writerSink>& state, const cutJob& job) {
    state.lowerCase = state.lowerCase || job.lowerCase;
    outWriter& out = *state.sink.out;
    std::size_t from = 0;
    for (const fillMark& mark : job.fills) {
        put(out, std::string_view(job.out.data() + from, mark.at - from));
        putRepeated(out, state.fragments.fill, mark.count);
        from = mark.at;
    }
    put(out, std::string_view(job.out.data() + from, job.outUsed - from));
}

void writeCut(cutState<batchSink>& state, const cutJob& job) {
    state.lowerCase = state.lowerCase || job.lowerCase;
    tableBatch& batch = **state.sink.batch;
    const std::size_t base = batch.text.size();
    batch.text.append(job.out.data(), job.outUsed);
    for (std::size_t end : job.ends) batch.ends.push_back(base + end);
}

void setHeader(heldHeader& ann, std::string_view line) {
    ann.bytes = line;
    ann.isLong = false;
    ann.longLine = {};
}

template <class Sink>
void closeLongLine(cutState<Sink>& state) {
    openLine& line = state.line;
    if (line.header) {
        state.sawHeader = true;
        if (hasResidues(state.tail)) flushRecord(state);
        clearTail(state.tail);
        state.ann.bytes = {};
        state.ann.isLong = true;
        state.annOffset = line.offset;
        state.ann.longLine = closeLongHeader(line, *state.blocks.reader);
        return;
    }
    line.open = false;
    clearSpill(line.kept);
    recordTail& lineTail = state.lineTail;
    if (lineTail.gathered == 0) {
        state.tail.pendingStars += lineTail.pendingStars;
        return;
    }
    straighten(lineTail);
    const std::uint64_t beyond = lineTail.gathered - lineTail.ring.size();
    commitStars(state.tail, state.fragLen);
    keepTail(state.tail, lineTail.ring, state.fragLen);
    state.tail.gathered += beyond;
    state.tail.pendingStars = lineTail.pendingStars;
}

// The size of the blocks read next, from what the cutter of `job` made of
// its block: a block whose output passed outPerCut is cut in part on the
// joining thread, so the blocks after it are read as much smaller as that
// part and a little more (records vary); once the output takes less than
// half the bound they grow back towards the size asked for.
template <class Sink>
void fitBlockSize(cutState<Sink>& state, const cutJob& job) {
    std::size_t& want = state.blocks.want;
    const std::size_t cutFrom = job.parts.contEnd, cutTo = job.parts.openAt;
    if (job.workedEnd < cutTo) {
        const double cutShare = static_cast<double>(job.workedEnd - cutFrom) / static_cast<double>(cutTo - cutFrom);
        const auto fitted = static_cast<std::size_t>(static_cast<double>(job.in.block.size()) * cutShare * 0.875);
        want = std::min(want, std::max(fitted, leastCutBlock));
    } else if (want < state.blockSize && job.outUsed < outPerCut / 2 && job.in.status == readErr::more) {
        want = std::min(state.blockSize, want + want / 4);
    }
}

// The last header line of a cut that went to its end, and the residues
// after it: the record that goes on. Its header line is copied, as the
// block's memory is read into again.
template <class Sink>
void takeLastRecord(cutState<Sink>& state, const cutJob& cut, const readBlockJob& in) {
    heldHeader& ann = state.ann;
    setHeader(ann, cut.lastAnn);
    ann.kept.assign(ann.bytes);
    ann.bytes = ann.kept;
    state.annOffset = in.offset + static_cast<std::uint64_t>(cut.lastAnn.data() - in.block.data());
    clearTail(state.tail);
    keepRun(state.tail, cut.last, state.fragLen);
}

// The table's steps of the join (pipeline/join.h).
template <class Sink>
void feedLinePiece(cutState<Sink>& state, cutJob&, std::string_view bytes, const linePiece& piece, lineEdge) {
    feedLongLine(state.line, bytes, piece, [&state](std::uint64_t crBefore, std::string_view core) {
        if (crBefore > 0) {
            commitStars(state.lineTail, state.fragLen);
            keepRepeated(state.lineTail, '\r', crBefore, state.fragLen);
        }
        addResidues(state.lineTail, core, state.fragLen, state.fragments.trimStop);
    });
}

template <class Sink>
bool endLine(cutState<Sink>& state) {
    closeLongLine(state);
    return !state.againFailed;
}

// The residue lines that end the carried record, then, from the block's
// first header line on, the records cut whole.
template <class Sink>
bool takeWorked(cutState<Sink>& state, cutJob& job) {
    fitBlockSize(state, job);
    keepRun(state.tail, job.head, state.fragLen);
    if (!job.hasHeader) return true;
    state.sawHeader = true;
    if (hasResidues(state.tail)) flushRecord(state);
    if (state.againFailed) return false;
    writeCut(state, job);
    state.rest.caseCheckEnd = job.caseCheckEnd;
    if (job.workedEnd == job.parts.openAt) takeLastRecord(state, job, job.in);
    return true;
}

template <class Sink>
std::size_t workRest(cutState<Sink>& state, cutJob& job, std::size_t at) {
    cutJob& rest = state.rest;
    cutLines(rest, job.in.block, at, job.parts.openAt, state.rule);
    writeCut(state, rest);
    if (rest.workedEnd == job.parts.openAt) takeLastRecord(state, rest, job.in);
    return rest.workedEnd;
}

template <class Sink>
void startLine(cutState<Sink>& state) {
    clearTail(state.lineTail);
}

template <class Sink>
void startCut(cutState<Sink>& state, seqFileReader& input, const tableSettings& settings) {
    state.fragments = settings.fragments;
    state.notes = settings.notes;
    state.rule = makeCutRule(state.fragLen, state.fragments);
    state.rest.forBatch = cutsForBatch(Sink{});
    startBlocks<cutJob>(state.blocks, input, settings,
                        {cutBlockSize, mostCutters, cutSlots, mostCuttersByOffset, cutterChunkPercent},
                        [rule = state.rule](cutJob& job) {
                            job.forBatch = cutsForBatch(Sink{});
                            cutBlock(job, rule);
                        });
    state.blockSize = state.blocks.want;
}

template <class Sink>
bool stepCut(cutState<Sink>& state) {
    if (state.againFailed) return false;
    return stepJoined(state.blocks, state, state.line, keptBytes::whole);
}

template <class Sink>
readErr endCut(cutState<Sink>& state) {
    stopBlocks(state.blocks);
    // The record in progress is dropped after a failed read: its fragment
    // would be wrong. (A long header line may be read again here.)
    const readErr status = state.blocks.status;
    if (status != readErr::failed && !state.againFailed && hasResidues(state.tail)) {
        if (state.notes && !state.sawHeader) state.notes->noHeader = true;
        flushRecord(state);
    }
    if (state.notes && state.lowerCase) state.notes->lowerCase = true;
    return state.againFailed ? readErr::failed : status;
}

}  // namespace

readErr tailCut(seqFileReader& input, std::uint64_t fragLen, outWriter& out, const tableSettings& settings) {
    const callerOfStop caller(input.earlyStop);
    cutState<writerSink> state;
    state.fragLen = fragLen;
    state.sink.out = &out;
    startCut(state, input, settings);
    while (!writeFailed(out) && stepCut(state)) {}
    return endCut(state);
}

tableSteps tailCutSteps(seqFileReader& input, std::uint64_t fragLen, const tableSettings& settings,
                        tableBatch** batch) {
    auto state = std::make_shared<cutState<batchSink>>();
    state->fragLen = fragLen;
    state->sink.batch = batch;
    startCut(*state, input, settings);
    cutState<batchSink>* run = state.get();
    return {state, [run] { return stepCut(*run); }, [run] { return endCut(*run); }};
}

bool fillByteAllowed(char fill) { return fill != '>' && fill != '\r' && fill != '\n'; }

fragment cTerminalFragment(std::string_view seq, std::uint64_t fragLen) {
    if (seq.size() >= fragLen) return {0, seq.substr(seq.size() - fragLen)};
    return {fragLen - seq.size(), seq};
}

}  // namespace protseq
