#include "features/longlines.h"

#include <algorithm>
#include <cstring>

namespace {

// The values of a few bytes: the scalar pass has no set-up to pay for.
featureBits evaluateFew(const FeatureSet& set, std::string_view bytes) {
    return evalPathUsable(set, evalPath::scalar) ? evaluateWith(set, bytes, evalPath::scalar) : evaluate(set, bytes);
}

// `count` copies of `byte`: a feature spans at most four of them.
residueRun repeatedRun(const FeatureSet& set, char byte, std::uint64_t count) {
    residueRun run;
    run.count = count;
    if (count == 0) return run;
    const std::string some(static_cast<std::size_t>(std::min<std::uint64_t>(count, 4)), byte);
    run.bits = evaluateFew(set, some);
    run.head.fill(byte);
    run.tail.fill(byte);
    return run;
}

}  // namespace

residueRun residueRunOf(const FeatureSet& set, std::string_view residues) {
    residueRun run;
    run.count = residues.size();
    if (residues.empty()) return run;
    run.bits = evaluate(set, residues);
    const std::size_t ends = std::min<std::size_t>(residues.size(), 3);
    std::memcpy(run.head.data(), residues.data(), ends);
    std::memcpy(run.tail.data(), residues.data() + residues.size() - ends, ends);
    return run;
}

void joinRuns(const FeatureSet& set, residueRun& first, const residueRun& second) {
    if (second.count == 0) return;
    if (first.count == 0) {
        first = second;
        return;
    }
    // Every feature across the meeting point lies in the last three residues
    // before it and the first three after it.
    char around[6];
    const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(first.count, 3));
    const std::size_t after = static_cast<std::size_t>(std::min<std::uint64_t>(second.count, 3));
    std::memcpy(around, first.tail.data(), before);
    std::memcpy(around + before, second.head.data(), after);
    first.bits |= second.bits | evaluateFew(set, std::string_view(around, before + after));
    if (first.count < 3) {
        // The head is still being filled: the start of `around` is its start.
        const std::size_t take = std::min<std::size_t>(3, before + after);
        std::memcpy(first.head.data(), around, take);
    }
    if (second.count >= 3) {
        first.tail = second.tail;
    } else {
        const std::size_t take = std::min<std::size_t>(3, before + after);
        std::memcpy(first.tail.data(), around + before + after - take, take);
    }
    first.count += second.count;
}

linePiece summarizePiece(const FeatureSet& set, std::string_view bytes, bool endsLine) {
    linePiece piece;
    piece.size = bytes.size();
    piece.endsLine = endsLine;
    const std::size_t first = bytes.find_first_not_of('\r');
    if (first == std::string_view::npos) {
        piece.leadCr = bytes.size();
        return piece;
    }
    const std::size_t last = bytes.find_last_not_of('\r');
    piece.leadCr = first;
    piece.trailCr = bytes.size() - last - 1;
    piece.hasGt = std::memchr(bytes.data(), '>', bytes.size()) != nullptr;
    if (const std::size_t space = bytes.find(' '); space != std::string_view::npos) piece.firstSpace = space;
    // A ">" makes the line a header line: its residues will not be asked for.
    if (!piece.hasGt) piece.core = residueRunOf(set, bytes.substr(first, last + 1 - first));
    else piece.core.count = last + 1 - first;
    return piece;
}

void splitBlockParts(const FeatureSet& set, const readBlockJob& in, blockParts& parts) {
    const std::string_view block = in.block;
    parts.contEnd = 0;
    if (in.startsInLine) {
        const void* lf = std::memchr(block.data(), '\n', block.size());
        parts.contEnd = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : block.size();
        const bool hasLf = lf != nullptr;
        // Without its LF the line ends here only at the input's end.
        parts.cont = summarizePiece(set, block.substr(0, parts.contEnd - hasLf), hasLf || in.status == readErr::end);
    }
    parts.openAt = block.size();
    if (in.endsInLine) {
        const void* lf = ::memrchr(block.data() + parts.contEnd, '\n', block.size() - parts.contEnd);
        parts.openAt = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : parts.contEnd;
        parts.open = summarizePiece(set, block.substr(parts.openAt), false);
    }
}

void openLongLine(openLine& line, std::uint64_t offset, bool keepBytes) {
    line = {};
    line.open = true;
    line.offset = offset;
    line.keepBytes = keepBytes;
}

void feedLongLine(const FeatureSet& set, openLine& line, std::string_view bytes, const linePiece& piece) {
    if (line.keepBytes && line.firstSpace == noSpace) {
        const std::size_t from = line.started ? 0 : std::min(piece.leadCr, bytes.size());
        const std::size_t to = piece.firstSpace == noSpace ? bytes.size() : static_cast<std::size_t>(piece.firstSpace);
        if (to > from) line.kept.emplace_back(bytes.substr(from, to - from));
    }
    line.header = line.header || piece.hasGt;
    if (line.firstSpace == noSpace && piece.firstSpace != noSpace) line.firstSpace = line.length + piece.firstSpace;
    if (piece.core.count > 0) {
        if (!line.started) {
            line.started = true;
            line.leadCr = line.length + piece.leadCr;
        } else if (!line.header) {
            // CR bytes inside the line are part of it.
            joinRuns(set, line.run, repeatedRun(set, '\r', line.pendingCr + piece.leadCr));
        }
        if (!line.header) joinRuns(set, line.run, piece.core);
        line.pendingCr = piece.trailCr;
        line.lastByteEnd = line.length + piece.size - piece.trailCr;
    } else if (line.started) {
        line.pendingCr += piece.size;
    }
    line.length += piece.size;
}

closedLine closeLongLine(openLine& line, seqFileReader& reader) {
    closedLine closed;
    line.open = false;
    closed.header = line.header;
    if (!line.header) {
        closed.hasResidues = line.started;
        closed.run = line.run;
        line.kept.clear();
        return closed;
    }
    // The trimmed line up to its first space; a ">" is not a CR, so the line
    // has started.
    const std::uint64_t idEnd = line.firstSpace != noSpace ? line.firstSpace : line.lastByteEnd;
    closed.id.length = idEnd - line.leadCr;
    if (!line.keepBytes) {
        closed.id.reader = &reader;
        closed.id.offset = line.offset + line.leadCr;
        return closed;
    }
    // The kept bytes run to the first space or the line's end: CR bytes at
    // its end are not part of it.
    std::uint64_t left = closed.id.length;
    for (std::string& piece : line.kept) {
        if (left == 0) break;
        if (piece.size() > left) piece.resize(static_cast<std::size_t>(left));
        left -= piece.size();
        closed.id.pieces.push_back(std::move(piece));
    }
    line.kept.clear();
    return closed;
}
