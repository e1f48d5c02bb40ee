// The padding rule for buffers that vector code reads: such code loads whole
// vectors and clears the bytes past a text's end, so every buffer it reads is
// followed by this many readable bytes of its own, and no result depends on
// them. The line reader's blocks, the joined records and every text handed
// to the evaluators carry it. 64: TailCut copies the lines of a block in
// whole 64-byte moves.
#pragma once

#include <cstddef>

namespace protseq {

inline constexpr std::size_t evalPadding = 64;

}  // namespace protseq
