// The values of residues that come in stretches: the lines of a wrapped
// record, or the pieces of a line longer than a block. Both MotifBits tables
// join stretches this way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/features.h"
#include "pipeline/blocks.h"

namespace protseq {

// Residues of one record, or of a stretch of it: their values, how many
// there are, and the first and last three, which is all a feature of up to
// four positions needs to be found across the place where two stretches meet.
struct residueRun {
    featureBits bits = 0;
    std::uint64_t count = 0;
    std::array<char, 3> head{}, tail{};  // the first and last min(count, 3)
    bool lowerCase = false;              // bits 0 so far, and some residue in lower case (see tableNotes)
};

// hasLowerCase for bytes followed by evalPadding readable bytes: whole
// vector steps, the last one masked, never a byte at a time. It sits beside
// the evaluator and the cutting and must cost next to nothing: give it long
// stretches (a run of lines, line ends between them are no letters).
bool hasLowerCasePadded(std::string_view bytes);

// The run of `residues`, one stretch of joined residues, followed by
// evalPadding readable bytes.
residueRun residueRunOf(const FeatureSet& set, std::string_view residues);

// `count` copies of `byte`: a feature spans at most four of them.
residueRun repeatedRun(const FeatureSet& set, char byte, std::uint64_t count);

// `second` appended to `first`, with the features across where they meet.
void joinRuns(const FeatureSet& set, residueRun& first, const residueRun& second);

// The runs of the long-line pieces at the edges of a block: `cont`, the end
// of a line begun before it; `open`, the start of one that goes on after it.
// A piece with a ">" is of a header line, whose residues are never asked for:
// its run is left as it is.
void edgePieceRuns(const FeatureSet& set, const readBlockJob& in, const blockParts& parts, residueRun& cont,
                   residueRun& open);

// The next piece of a long line (see feedLongLine), its residues' run
// `core` (from edgePieceRuns) joined to `lineRun` while the line may still
// be a sequence line, with the CR bytes that turn out to stand inside it.
inline void feedLongLineRun(const FeatureSet& set, openLine& line, residueRun& lineRun, std::string_view bytes,
                            const linePiece& piece, const residueRun& core) {
    feedLongLine(line, bytes, piece, [&](std::uint64_t crBefore, std::string_view) {
        if (crBefore > 0) joinRuns(set, lineRun, repeatedRun(set, '\r', crBefore));
        joinRuns(set, lineRun, core);
    });
}

}  // namespace protseq
