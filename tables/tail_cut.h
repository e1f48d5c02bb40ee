// TailCut's cutting (tables/tail_cut.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "tables/steps.h"

namespace protseq {

// The fragment of a sequence: `fill` copies of "A", then `tail`.
struct fragment {
    std::uint64_t fill;
    std::string_view tail;
};

// The last fragLen bytes of seq, filled on the left with "A" to fragLen.
fragment cTerminalFragment(std::string_view seq, std::uint64_t fragLen);

// The cutting a block at a time, each record into *batch.
tableSteps tailCutSteps(seqFileReader& input, std::uint64_t fragLen, const tableSettings& settings, tableBatch** batch);

}  // namespace protseq
