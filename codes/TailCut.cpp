// TailCut [OPTION]... FILE N: every FASTA record's header line as read, then
// its last N residues on one line, filled on the left with "A" up to exactly
// N.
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

#include "codes/TailCut.h"
#include "seqio/options.h"
#include "seqio/progress.h"
#include "seqio/seqio.h"

namespace {

constexpr int exitUsage = 2;
constexpr int exitFailure = 1;

// Fills up to this many bytes in all are written into a block's output by
// the thread that cuts it; past that they are left to the writer, so that a
// block of many tiny records and a large N keeps its output small.
constexpr std::size_t fillsPerBlock = std::size_t{256} << 10;

// Cutting threads beside the reading one: more do not pay, since reading
// the file is then what takes the time.
constexpr unsigned mostCutters = 4;

void putMessage(outWriter& out, std::string_view before, std::string_view arg, std::string_view after) {
    startMessageLine(out);
    put(out, before);
    put(out, arg);
    put(out, after);
    flushOut(out);
}

// The residues of the current record: their count, and the last
// min(count, fragLen) of them in a ring that starts at `oldest`.
struct recordTail {
    std::uint64_t gathered = 0;
    std::string ring;
    std::size_t oldest = 0;
};

void clearTail(recordTail& tail) {
    tail.gathered = 0;
    tail.ring.clear();  // keeps its capacity for the next record
    tail.oldest = 0;
}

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

void straighten(recordTail& tail) {
    if (tail.oldest != 0)
        std::rotate(tail.ring.begin(), tail.ring.begin() + static_cast<std::ptrdiff_t>(tail.oldest), tail.ring.end());
    tail.oldest = 0;
}

// The last residues of some lines, newest first, as views into their block:
// enough of them to hold fragLen residues (at least one), and their count.
struct residueRun {
    std::vector<std::string_view> pieces;
    std::uint64_t seen = 0;
};

// The residues of a record's lines that ended at `lineEnds`, the first
// starting at `from`: only the last lines that hold the tail are trimmed.
void takeRun(std::string_view block, std::size_t from, const std::vector<std::size_t>& lineEnds,
             std::uint64_t fragLen, residueRun& run) {
    const std::uint64_t needed = std::max<std::uint64_t>(fragLen, 1);
    run.pieces.clear();
    run.seen = 0;
    for (std::size_t i = lineEnds.size(); i > 0 && run.seen < needed; --i) {
        const std::size_t start = i > 1 ? lineEnds[i - 2] : from;
        std::string_view residues = seqTrim(block.substr(start, lineEnds[i - 1] - start));
        if (residues.empty()) continue;
        run.pieces.push_back(residues);
        run.seen += residues.size();
    }
}

// Adds a run that follows what the tail holds.
void keepRun(recordTail& tail, const residueRun& run, std::uint64_t fragLen) {
    if (run.seen == 0) return;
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

// A fill the writer makes: `count` copies of "A" before out[at].
struct fillMark {
    std::size_t at;
    std::uint64_t count;
};

// One block and what cutting it found. Cutting needs nothing from the
// blocks before, so blocks are cut on any thread; joining them to the
// record carried from block to block is left to the thread that writes.
struct cutJob {
    readBlockJob in;
    // block[0, contEnd): the end of a line begun in earlier blocks.
    std::size_t contEnd = 0;
    bool contHasGt = false;
    // block[openAt, size): the start of a line that goes on past the block.
    std::size_t openAt = 0;
    bool openHasGt = false;
    // In between, whole lines: residue lines of the carried record (`head`),
    // then, from the first header line on, records written whole into
    // `out`, and the last header line with the residues after it.
    residueRun head;
    bool hasHeader = false;
    std::string_view lastAnn;
    residueRun last;
    std::string out;  // out[0, outUsed); grown, never shrunk, for the next block
    std::size_t outUsed = 0;
    std::vector<fillMark> fills;
    std::uint64_t fillsInline = 0;
    std::vector<std::size_t> lineEnds;      // the current record's residue lines
    std::vector<std::string_view> pieces;   // room for a record's last lines
};

char* outRoom(cutJob& job, std::size_t need) {
    if (job.outUsed + need > job.out.size()) job.out.resize(std::max(job.out.size() * 2, job.outUsed + need + 4096));
    return job.out.data() + job.outUsed;
}

// A ready run of "A" for the fills of short records.
constexpr std::size_t readyFill = 256;
const std::string fillRun(readyFill, 'A');

// Copies of the few bytes most records are made of, without a call:
// two overlapping moves cover any length in a range, and nothing is read or
// written outside [from, from + n) and [to, to + n).
inline void copyShort(char* to, const char* from, std::size_t n) {
    if (n >= 16 && n <= 32) {
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + n - 16, tail, 16);
    } else if (n >= 8 && n < 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n > 32) {
        std::memcpy(to, from, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// Writes a record held whole in the block: its header line, the fill and
// the last fragLen of `total` residues in `pieces` (newest first).
inline void emitRecord(cutJob& job, std::string_view ann, const std::string_view* pieces, std::size_t pieceCount,
                std::uint64_t total, std::uint64_t fragLen) {
    const std::uint64_t fill = total < fragLen ? fragLen - total : 0;
    const bool fillHere = job.fillsInline + fill <= fillsPerBlock;
    const std::size_t kept = static_cast<std::size_t>(std::min(total, fragLen));
    char* at = outRoom(job, ann.size() + (fillHere ? static_cast<std::size_t>(fill) : 0) + kept + 1);
    copyShort(at, ann.data(), ann.size());
    at += ann.size();
    if (fill > 0) {
        if (fillHere) {
            job.fillsInline += fill;
            if (fill <= readyFill)
                copyShort(at, fillRun.data(), static_cast<std::size_t>(fill));
            else
                std::memset(at, 'A', static_cast<std::size_t>(fill));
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
        copyShort(at, piece.data() + dropped, piece.size() - dropped);
        at += piece.size() - dropped;
    }
    *at++ = '\n';
    job.outUsed = static_cast<std::size_t>(at - job.out.data());
}

// The record whose header line is `ann` and whose residue lines ended at
// job.lineEnds, the first starting at `from`.
inline void cutRecord(cutJob& job, std::string_view block, std::string_view ann, std::size_t from, std::uint64_t fragLen) {
    const std::vector<std::size_t>& ends = job.lineEnds;
    if (ends.size() == 1) {  // most records: one residue line
        const std::string_view residues = seqTrim(block.substr(from, ends[0] - from));
        if (!residues.empty()) emitRecord(job, ann, &residues, 1, residues.size(), fragLen);
        return;
    }
    job.pieces.clear();
    std::uint64_t total = 0;
    const std::uint64_t needed = std::max<std::uint64_t>(fragLen, 1);
    for (std::size_t i = ends.size(); i > 0 && total < needed; --i) {
        const std::size_t start = i > 1 ? ends[i - 2] : from;
        std::string_view residues = seqTrim(block.substr(start, ends[i - 1] - start));
        if (residues.empty()) continue;
        job.pieces.push_back(residues);
        total += residues.size();
    }
    if (total > 0) emitRecord(job, ann, job.pieces.data(), job.pieces.size(), total, fragLen);
}

void cutBlock(cutJob& job, std::uint64_t fragLen) {
    const std::string_view block = job.in.block;
    job.contEnd = 0;
    job.contHasGt = false;
    if (job.in.startsInLine) {
        const void* lf = std::memchr(block.data(), '\n', block.size());
        job.contEnd = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : block.size();
        job.contHasGt = std::memchr(block.data(), '>', job.contEnd) != nullptr;
    }
    job.openAt = block.size();
    job.openHasGt = false;
    if (job.in.endsInLine) {
        const void* lf = ::memrchr(block.data() + job.contEnd, '\n', block.size() - job.contEnd);
        job.openAt = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : job.contEnd;
        job.openHasGt = std::memchr(block.data() + job.openAt, '>', block.size() - job.openAt) != nullptr;
    }
    job.outUsed = 0;
    job.fills.clear();
    job.fillsInline = 0;
    job.hasHeader = false;
    job.head.pieces.clear();
    job.head.seen = 0;
    job.last.pieces.clear();
    job.last.seen = 0;
    job.lineEnds.clear();

    const std::size_t base = job.contEnd;
    std::size_t annStart = 0, annEnd = 0, from = base;
    forEachLine(block.substr(base, job.openAt - base), [&](std::size_t start, std::size_t end, bool header) {
        if (!header) {
            job.lineEnds.push_back(base + end);
            return;
        }
        if (!job.hasHeader) {
            takeRun(block, from, job.lineEnds, fragLen, job.head);
            job.hasHeader = true;
        } else {
            cutRecord(job, block, block.substr(annStart, annEnd - annStart), from, fragLen);
        }
        annStart = base + start;
        annEnd = base + end;
        from = annEnd;
        job.lineEnds.clear();
    });
    if (job.hasHeader) {
        job.lastAnn = block.substr(annStart, annEnd - annStart);
        takeRun(block, from, job.lineEnds, fragLen, job.last);
    } else {
        takeRun(block, from, job.lineEnds, fragLen, job.head);
    }
}

// The current record's header line: a line within a block is a view into
// the block while it lasts, then into `kept`; a line longer than a block is
// read again from the input when it is written, or, from an input that can
// be read only once, held as it came.
struct heldHeader {
    std::string_view bytes;
    std::string kept;
    std::uint64_t longLength = 0;  // 0: the line is `bytes`
    std::uint64_t longOffset = 0;
    std::vector<std::string> longPieces;
};

// A line longer than a block, open while its pieces come. Its role is known
// only at its end (a ">" anywhere makes it a header line), so it is kept
// both ways until then: its residues' tail, and where its bytes are.
struct openLine {
    bool open = false;
    bool header = false;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool started = false;         // a byte other than CR seen: CRs before it are trimmed
    std::uint64_t pendingCr = 0;  // CRs after its last other byte: residues only if more follows
    recordTail tail;
    std::vector<std::string> kept;  // its bytes, from an input that cannot be read again
};

// What is carried from block to block.
struct cutState {
    seqFileReader& reader;
    std::uint64_t fragLen;
    heldHeader ann;
    recordTail tail;
    openLine line;
    std::vector<char> again;  // room for a header line read again
    bool againFailed = false;
};

void writeHeader(outWriter& out, cutState& state) {
    const heldHeader& ann = state.ann;
    if (ann.longLength == 0) {
        put(out, ann.bytes);
        return;
    }
    if (!ann.longPieces.empty()) {
        for (const std::string& piece : ann.longPieces) put(out, piece);
        return;
    }
    if (state.again.empty()) state.again.resize(std::size_t{1} << 17);
    for (std::uint64_t done = 0; done < ann.longLength;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(state.again.size(), ann.longLength - done));
        if (!readAgain(state.reader, ann.longOffset + done, state.again.data(), piece)) {
            state.againFailed = true;
            return;
        }
        put(out, std::string_view(state.again.data(), piece));
        done += piece;
    }
}

void flushRecord(outWriter& out, cutState& state) {
    writeHeader(out, state);
    straighten(state.tail);
    fragment frag = cTerminalFragment(state.tail.ring, state.fragLen);
    if (frag.fill > 0) putRepeated(out, 'A', frag.fill);
    put(out, frag.tail);
    putByte(out, '\n');
}

void setHeader(heldHeader& ann, std::string_view line) {
    ann.bytes = line;
    ann.longLength = 0;
    ann.longPieces.clear();
}

void openLongLine(cutState& state, std::uint64_t offset) {
    openLine& line = state.line;
    line.open = true;
    line.header = false;
    line.offset = offset;
    line.length = 0;
    line.started = false;
    line.pendingCr = 0;
    clearTail(line.tail);
    line.kept.clear();
}

// The next piece of the open line (the last piece ends in its LF).
void feedLongLine(cutState& state, std::string_view bytes, bool hasGt) {
    openLine& line = state.line;
    line.length += bytes.size();
    if (!state.reader.rereadable) line.kept.emplace_back(bytes);
    line.header = line.header || hasGt;
    if (line.header) return;  // its residues no longer matter
    if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
    if (!line.started) {
        const std::size_t first = bytes.find_first_not_of('\r');
        if (first == std::string_view::npos) return;
        bytes.remove_prefix(first);
        line.started = true;
    }
    const std::size_t last = bytes.find_last_not_of('\r');
    if (last == std::string_view::npos) {
        line.pendingCr += bytes.size();
        return;
    }
    if (line.pendingCr > 0) keepRepeated(line.tail, '\r', line.pendingCr, state.fragLen);
    keepTail(line.tail, bytes.substr(0, last + 1), state.fragLen);
    line.pendingCr = bytes.size() - last - 1;
}

void closeLongLine(outWriter& out, cutState& state) {
    openLine& line = state.line;
    line.open = false;
    if (line.header) {
        if (state.tail.gathered > 0) flushRecord(out, state);
        clearTail(state.tail);
        state.ann.bytes = {};
        state.ann.longLength = line.length;
        state.ann.longOffset = line.offset;
        state.ann.longPieces = std::move(line.kept);
        line.kept.clear();
        return;
    }
    line.kept.clear();
    if (line.tail.gathered == 0) return;
    straighten(line.tail);
    const std::uint64_t beyond = line.tail.gathered - line.tail.ring.size();
    keepTail(state.tail, line.tail.ring, state.fragLen);
    state.tail.gathered += beyond;
}

// Joins a cut block to the record carried from the blocks before it, and
// writes what it completes.
void joinBlock(outWriter& out, cutState& state, cutJob& job) {
    const std::string_view block = job.in.block;
    if (job.in.startsInLine && state.line.open) {
        feedLongLine(state, block.substr(0, job.contEnd), job.contHasGt);
        const bool closed = (job.contEnd > 0 && block[job.contEnd - 1] == '\n') || job.in.status == readErr::end;
        if (closed) closeLongLine(out, state);
    }
    keepRun(state.tail, job.head, state.fragLen);
    if (job.hasHeader) {
        if (state.tail.gathered > 0) flushRecord(out, state);
        std::size_t from = 0;
        for (const fillMark& mark : job.fills) {
            put(out, std::string_view(job.out.data() + from, mark.at - from));
            putRepeated(out, 'A', mark.count);
            from = mark.at;
        }
        put(out, std::string_view(job.out.data() + from, job.outUsed - from));
        setHeader(state.ann, job.lastAnn);
        clearTail(state.tail);
        keepRun(state.tail, job.last, state.fragLen);
    }
    if (job.openAt < block.size()) {
        openLongLine(state, job.in.offset + job.openAt);
        feedLongLine(state, block.substr(job.openAt), job.openHasGt);
    }
    // The block's memory is read into again.
    heldHeader& ann = state.ann;
    if (ann.longLength == 0 && ann.bytes.data() != ann.kept.data()) {
        ann.kept.assign(ann.bytes);
        ann.bytes = ann.kept;
    }
}

// Cuts the whole file; the status of its last read.
readErr cutFile(outWriter& out, cutState& state, const cutSettings& settings, progressLine& progress) {
    const std::size_t blockSize = std::max<std::size_t>(settings.blockSize, 1);
    cutJob first;
    readJobBlock(state.reader, first.in, blockSize, longLines::inPieces);
    tickProgress(progress);
    cutBlock(first, state.fragLen);
    joinBlock(out, state, first);
    readErr status = first.in.status;
    const unsigned threads =
        threadsBesideReader(state.reader, settings.threads > 0 ? settings.threads : usableProcessors());
    if (status != readErr::more || state.againFailed) return status;
    // This thread reads, joins and writes, in the order of the blocks; the
    // others cut. One slot more than the cutters is being read, one joined:
    // more would hold more memory, not go faster, since reading is the limit.
    // With one thread the cutting runs here too, a block at a time.
    const unsigned cutters = threads > 1 ? std::min(threads - 1, mostCutters) : 0;
    const std::uint64_t fragLen = state.fragLen;
    orderedJobs<cutJob> jobs;
    startOrdered<cutJob>(jobs, cutters > 0 ? cutters + 2 : 1, cutters, [fragLen](cutJob& job) { cutBlock(job, fragLen); });
    return feedBlocksInOrder(
        jobs, state.reader, blockSize, nullptr, [&](cutJob& job) { joinBlock(out, state, job); },
        [&progress] { tickProgress(progress); }, [&state] { return state.againFailed; });
}

const toolCommand command{"TailCut", R"(Usage: TailCut [OPTION]... FILE N
Write every record of the protein FASTA file FILE (a header line and the
sequence lines up to the next one) as its header line, exactly as read, then
the last N residues of its sequence on one line, filled on the left with "A"
(alanine) up to exactly N. A record without residues is dropped.

Options:
  -t, --threads=N    use at most N threads in all; 1 reads and cuts on one
                     thread, more cuts blocks on the others (default: the
                     processors this process may run on)
      --progress     show bytes read, rate and time left on standard error
  -h, --help         show this help and exit
      --version      show the version and exit

FILE is used as given ("-" is a file called "-"; use /dev/stdin for a pipe).
N is an optional + or - and decimal digits; other text counts as 0.
Options come before FILE; "--" ends them.

Exit status: 0 success; 1 FILE cannot be opened or read, or the output cannot
be written; 2 fewer than two operands, N out of range, an unknown option or a
bad value; 141 the reader of a pipe went away.

Full documentation: man TailCut
)",
                          false};

}  // namespace

readErr cutRecords(seqFileReader& reader, std::uint64_t fragLen, const cutSettings& settings, outWriter& out,
                   progressLine& progress) {
    cutState state{reader, fragLen, {}, {}, {}, {}, false};
    const readErr status = cutFile(out, state, settings, progress);
    // The record in progress is dropped after a failed read: its fragment
    // would be wrong. (A long header line may be read again here.)
    if (status != readErr::failed && !state.againFailed && state.tail.gathered > 0) flushRecord(out, state);
    return state.againFailed ? readErr::failed : status;
}

fragment cTerminalFragment(std::string_view seq, std::uint64_t fragLen) {
    if (seq.size() >= fragLen) return {0, seq.substr(seq.size() - fragLen)};
    return {fragLen - seq.size(), seq};
}

lengthArg parseFragLen(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    const std::size_t firstDigit = at;
    std::uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10) return {false, 0};
        value = value * 10 + digit;
    }
    if (at == firstDigit || at != text.size()) return {true, 0};  // not a number: 0
    if (value > INT64_MAX || (negative && value != 0)) return {false, 0};
    return {true, value};
}

int tailCut(int argc, char** argv, int outFd, const cutSettings& settings) {
    outWriter out = makeOutWriter("TailCut", outFd);
    toolOptions options;
    if (const int ended = parseOptions(command, argc, argv, out, options); ended != keepRunning) return ended;
    if (argc - options.operandsAt < 2) {
        put(out, "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n");
        flushOut(out);
        return exitUsage;
    }
    const char* seqFileName = argv[options.operandsAt];
    const char* lengthText = argv[options.operandsAt + 1];
    const lengthArg length = parseFragLen(lengthText);
    if (!length.inRange) {
        putMessage(out, "Error: the fragment length '", lengthText, "' is out of range!\n");
        return exitUsage;
    }
    const std::uint64_t fragLen = length.value;
    // Every thread of the run comes out of this count: 1 reads and cuts on
    // this thread alone, more cuts blocks on the others.
    const unsigned threads = threadBudget(options);

    seqFileReader seqFile;
    if (!openSeqFile(seqFileName, seqFile)) {
        putMessage(out, "Error: cannot open file '", seqFileName, "'!\n");
        return exitFailure;
    }
    progressLine progress = startProgress(options.progress, "TailCut", seqFile);
    cutSettings run = settings;
    if (options.threads > 0 || run.threads == 0) run.threads = threads;
    seqFile.threads = run.threads;
    const readErr status = cutRecords(seqFile, fragLen, run, out, progress);
    endProgress(progress);
    closeSeqFile(seqFile);
    if (status == readErr::failed) {
        putMessage(out, "Error: cannot read file '", seqFileName, "'!\n");
        return exitFailure;
    }
    flushOut(out);
    return 0;
}

#ifndef TAILCUT_NO_MAIN
int main(int argc, char** argv) {
    cutSettings settings;  // one thread per usable processor
    return tailCut(argc, argv, 1, settings);
}
#endif
