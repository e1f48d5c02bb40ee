#include "pipeline/blocks.h"

#include <algorithm>
#include <cstring>

namespace protseq {

namespace {

linePiece summarizePiece(std::string_view bytes, bool endsLine) {
    linePiece piece;
    piece.size = bytes.size();
    piece.endsLine = endsLine;
    const std::size_t first = bytes.find_first_not_of('\r');
    if (first == std::string_view::npos) {
        piece.leadCr = bytes.size();
        return piece;
    }
    piece.leadCr = first;
    piece.trailCr = bytes.size() - bytes.find_last_not_of('\r') - 1;
    piece.hasGt = std::memchr(bytes.data(), '>', bytes.size()) != nullptr;
    if (const std::size_t space = bytes.find(' '); space != std::string_view::npos) piece.firstSpace = space;
    return piece;
}

}  // namespace

void splitBlockParts(const readBlockJob& in, blockParts& parts) {
    const std::string_view block = in.block;
    parts.contEnd = 0;
    if (in.startsInLine) {
        const void* lf = std::memchr(block.data(), '\n', block.size());
        parts.contEnd = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : block.size();
        const bool hasLf = lf != nullptr;
        // Without its LF the line ends here only at the input's end.
        parts.cont = summarizePiece(block.substr(0, parts.contEnd - hasLf), hasLf || in.status == readErr::end);
    }
    parts.openAt = block.size();
    if (in.endsInLine) {
        const void* lf = ::memrchr(block.data() + parts.contEnd, '\n', block.size() - parts.contEnd);
        parts.openAt = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : parts.contEnd;
        parts.open = summarizePiece(block.substr(parts.openAt), false);
    }
}

void openLongLine(openLine& line, std::uint64_t offset, const seqFileReader& reader, keptBytes keepWhat) {
    line.open = true;
    line.header = false;
    line.offset = offset;
    line.length = 0;
    line.started = false;
    line.leadCr = line.pendingCr = line.lastByteEnd = 0;
    line.firstSpace = noSpace;
    line.keep = !reader.rereadable;
    line.keepWhat = keepWhat;
    clearSpill(line.kept);
}

longRange closeLongHeader(openLine& line, seqFileReader& reader) {
    longRange range;
    line.open = false;
    if (line.keepWhat != keptBytes::identifier) {
        range.offset = line.offset;
        range.length = line.length;
        if (line.keepWhat == keptBytes::ruleHead) {
            const std::uint64_t idEnd = line.firstSpace != noSpace ? line.firstSpace : line.length;
            range.length = std::min<std::uint64_t>(range.length, std::max<std::uint64_t>(headerHeadBytes, idEnd));
        }
    } else {
        // The trimmed line up to its first space; a ">" is not a CR, so the
        // line has started.
        const std::uint64_t idEnd = line.firstSpace != noSpace ? line.firstSpace : line.lastByteEnd;
        range.offset = line.offset + line.leadCr;
        range.length = idEnd - line.leadCr;
    }
    if (!line.keep) {
        range.reader = &reader;
        clearSpill(line.kept);
        return range;
    }
    // The kept bytes of an identifier run to the first space or the line's
    // end: CR bytes at its end, kept too, lie past range.length.
    range.kept = std::move(line.kept);
    return range;
}

}  // namespace protseq
