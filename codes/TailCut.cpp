// TailCut FILE N: every FASTA record's header line as read, then its last N
// residues on one line, filled on the left with "A" up to exactly N.
//
// Only what the output needs is held: the current header line, the last N
// residues gathered so far, and the line being read; a record of any size
// runs in memory bounded by N and the longest line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codes/TailCut.h"
#include "seqio/seqio.h"

namespace {

constexpr int exitUsage = 2;
constexpr int exitFailure = 1;

// Blocks that stay in the processor's cache while they are worked on.
constexpr std::size_t blockSize = std::size_t{128} << 10;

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

void flushRecord(outWriter& out, std::string_view ann, recordTail& tail, std::uint64_t fragLen) {
    if (tail.oldest != 0)
        std::rotate(tail.ring.begin(), tail.ring.begin() + static_cast<std::ptrdiff_t>(tail.oldest), tail.ring.end());
    tail.oldest = 0;
    put(out, ann);
    fragment frag = cTerminalFragment(tail.ring, fragLen);
    if (frag.fill > 0) putRepeated(out, 'A', frag.fill);
    put(out, frag.tail);
    putByte(out, '\n');
}

// The residues of `lines`, whole sequence lines of one record, go to the
// tail. Only the last lines holding fragLen residues (at least one, to tell
// a record with residues) can change it: they are read from the end, the
// lines before them are skipped unread. `pieces` is room for their residues.
void keepResidues(recordTail& tail, std::string_view lines, std::uint64_t fragLen,
                  std::vector<std::string_view>& pieces) {
    const std::uint64_t needed = std::max<std::uint64_t>(fragLen, 1);
    std::uint64_t seen = 0;
    pieces.clear();
    for (std::size_t from = lines.size(); from > 0 && seen < needed;) {
        // The line that ends at `from` starts after the LF before its last byte.
        const void* lf = ::memrchr(lines.data(), '\n', from - 1);
        std::size_t start = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1 : 0;
        std::string_view residues = seqTrim(lines.substr(start, from - start));
        if (!residues.empty()) pieces.push_back(residues);
        seen += residues.size();
        from = start;
    }
    if (seen < fragLen && tail.gathered > 0) {
        // Too few to replace what earlier blocks gave: through the ring.
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) keepTail(tail, *piece, fragLen);
        return;
    }
    // These lines give the whole tail, or all the record has so far: the
    // ring is their last residues, in order, with nothing to turn later.
    tail.gathered += seen;
    tail.oldest = 0;
    tail.ring.clear();
    std::uint64_t skip = seen > fragLen ? seen - fragLen : 0;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, piece->size()));
        skip -= dropped;
        tail.ring.append(piece->substr(dropped));
    }
}

// What is carried from block to block: the current record's header line as
// read, and its tail.
struct recordState {
    // The header line: a view into the block while it lasts, into `kept`
    // once the record goes on past its block.
    std::string_view ann;
    std::string kept;
    recordTail tail;
    std::vector<std::string_view> pieces;  // room for keepResidues
};

// Takes a block of whole lines (the last may lack its LF at the file's end).
// A header line is one that holds ">": the lines between two of them are
// found by looking for ">" alone, not line by line.
void takeBlock(outWriter& out, recordState& record, std::string_view block, std::uint64_t fragLen) {
    while (!block.empty()) {
        const void* gt = std::memchr(block.data(), '>', block.size());
        if (!gt) {
            keepResidues(record.tail, block, fragLen, record.pieces);
            break;
        }
        const std::size_t gtAt = static_cast<std::size_t>(static_cast<const char*>(gt) - block.data());
        // The header line starts after the LF before its ">", most often
        // the byte just before it.
        std::size_t headerAt = gtAt;
        if (gtAt > 0 && block[gtAt - 1] != '\n') {
            const void* lineLf = ::memrchr(block.data(), '\n', gtAt);
            headerAt = lineLf ? static_cast<std::size_t>(static_cast<const char*>(lineLf) - block.data()) + 1 : 0;
        }
        keepResidues(record.tail, block.substr(0, headerAt), fragLen, record.pieces);
        if (record.tail.gathered > 0) flushRecord(out, record.ann, record.tail, fragLen);
        const std::size_t headerEnd = std::min(block.find('\n', gtAt), block.size() - 1) + 1;
        record.ann = block.substr(headerAt, headerEnd - headerAt);
        record.tail.gathered = 0;
        record.tail.ring.clear();  // keeps its capacity for the next record
        record.tail.oldest = 0;
        block.remove_prefix(headerEnd);
    }
    // The next read reuses the block's memory.
    if (record.ann.data() != record.kept.data()) {
        record.kept.assign(record.ann);
        record.ann = record.kept;
    }
}

}  // namespace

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

int tailCut(int argc, char** argv, int outFd) {
    outWriter out = makeOutWriter("TailCut", outFd);
    if (argc < 3) {
        put(out, "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n");
        flushOut(out);
        return exitUsage;
    }
    const char* seqFileName = argv[1];
    const lengthArg length = parseFragLen(argv[2]);
    if (!length.inRange) {
        putMessage(out, "Error: the fragment length '", argv[2], "' is out of range!\n");
        return exitUsage;
    }
    const std::uint64_t fragLen = length.value;

    seqFileReader seqFile;
    if (!openSeqFile(seqFileName, seqFile)) {
        putMessage(out, "Error: cannot open file '", seqFileName, "'!\n");
        return exitFailure;
    }
    recordState record;
    std::string_view block;
    readErr status = seqFile.readBlock(block, blockSize);
    takeBlock(out, record, block, fragLen);
    if (status == readErr::more) {
        // More than one block: the next ones are read while this one is cut.
        orderedJobs<readBlockJob> ahead;
        startReadAhead(ahead, seqFile, blockSize);
        while (readBlockJob* job = takeNext(ahead)) {
            takeBlock(out, record, job->block, fragLen);
            status = job->status;
            release(ahead);
        }
        stopOrdered(ahead);
    }
    closeSeqFile(seqFile);
    if (status == readErr::failed) {
        // The record in progress is dropped: its fragment would be wrong.
        putMessage(out, "Error: cannot read file '", seqFileName, "'!\n");
        return exitFailure;
    }
    if (record.tail.gathered > 0) flushRecord(out, record.ann, record.tail, fragLen);
    flushOut(out);
    return 0;
}

#ifndef TAILCUT_NO_MAIN
int main(int argc, char** argv) { return tailCut(argc, argv, 1); }
#endif
