// Lines longer than a block, taken piece by piece as the reader hands them
// over. A line's role is known only at its end (a ">" anywhere makes it a
// header line), so while it streams both are kept: the values of its
// residues, carried from piece to piece, and where its identifier lies, to
// be read again from a file or, from an input that cannot be read twice, as
// kept bytes. Both MotifBits tables use this, a row per line and per record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "features/features.h"
#include "seqio/seqio.h"

// Residues of one record, or of a stretch of it: their values, how many
// there are, and the first and last three, which is all a feature of up to
// four positions needs to be found across the place where two stretches meet.
struct residueRun {
    featureBits bits = 0;
    std::uint64_t count = 0;
    std::array<char, 3> head{}, tail{};  // the first and last min(count, 3)
};

// The run of `residues`, one stretch of joined residues.
residueRun residueRunOf(const FeatureSet& set, std::string_view residues);

// `second` appended to `first`, with the features across where they meet.
void joinRuns(const FeatureSet& set, residueRun& first, const residueRun& second);

inline constexpr std::uint64_t noSpace = std::numeric_limits<std::uint64_t>::max();

// What one piece of a long line holds (its LF left out), worked out without
// the pieces before it, so that pieces are looked at on any thread.
struct linePiece {
    std::size_t size = 0;
    std::size_t leadCr = 0, trailCr = 0;  // CR bytes at its start and at its end
    residueRun core;                      // the bytes between (count 0: all CR)
    bool hasGt = false;
    std::uint64_t firstSpace = noSpace;  // offset in the piece
    bool endsLine = false;                // the line's LF (or the input's end) follows it
};

linePiece summarizePiece(const FeatureSet& set, std::string_view bytes, bool endsLine);

// How a block read with longLines::inPieces splits: block[0, contEnd) ends
// a line begun in earlier blocks, block[openAt, size) starts one that goes
// on past it, and whole lines stand between.
struct blockParts {
    std::size_t contEnd = 0, openAt = 0;
    linePiece cont, open;
};

void splitBlockParts(const FeatureSet& set, const readBlockJob& in, blockParts& parts);

// The identifier of a header line longer than a block, ">" not yet removed:
// read again from `reader` at `offset`, or, when reader is null, the bytes
// kept as they came.
struct longIdentifier {
    seqFileReader* reader = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::vector<std::string> pieces;
};

// Calls onBytes(std::string_view) with the identifier's raw bytes in order;
// false when they cannot be read again.
template <class OnBytes>
bool forEachIdentifierPiece(const longIdentifier& id, std::vector<char>& room, OnBytes&& onBytes) {
    if (!id.reader) {
        for (const std::string& piece : id.pieces) onBytes(std::string_view(piece));
        return true;
    }
    if (room.size() < (std::size_t{1} << 16)) room.resize(std::size_t{1} << 16);
    for (std::uint64_t done = 0; done < id.length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), id.length - done));
        if (!readAgain(*id.reader, id.offset + done, room.data(), size)) return false;
        onBytes(std::string_view(room.data(), size));
        done += size;
    }
    return true;
}

// The pieces of `bytes` between its ">" bytes, in order.
template <class OnBytes>
void forEachWithoutGt(std::string_view bytes, OnBytes&& onBytes) {
    for (std::size_t gt; (gt = bytes.find('>')) != std::string_view::npos; bytes.remove_prefix(gt + 1))
        if (gt > 0) onBytes(bytes.substr(0, gt));
    if (!bytes.empty()) onBytes(bytes);
}

// The line whose pieces are coming.
struct openLine {
    bool open = false;
    bool header = false;
    std::uint64_t offset = 0;  // input offset of its first byte
    std::uint64_t length = 0;  // bytes so far, its LF left out
    bool started = false;      // a byte other than CR seen
    std::uint64_t leadCr = 0;  // CR bytes before that one
    std::uint64_t pendingCr = 0;  // CR bytes after the last other one: residues only if more follows
    std::uint64_t lastByteEnd = 0;  // the end of the last byte other than CR
    std::uint64_t firstSpace = noSpace;
    residueRun run;
    // From an input that cannot be read again: the bytes from the first
    // other than CR up to the first space, which is all an identifier needs.
    bool keepBytes = false;
    std::vector<std::string> kept;
};

void openLongLine(openLine& line, std::uint64_t offset, bool keepBytes);
void feedLongLine(const FeatureSet& set, openLine& line, std::string_view bytes, const linePiece& piece);

// A line once its last piece came: a header line's identifier, or a
// sequence line's residues (none when it was CR bytes only).
struct closedLine {
    bool header = false;
    bool hasResidues = false;
    residueRun run;
    longIdentifier id;
};

closedLine closeLongLine(openLine& line, seqFileReader& reader);
