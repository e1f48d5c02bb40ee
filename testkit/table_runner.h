// The tables run in this process as their programs run them, for the tests
// and fuzzers that try many block sizes and thread counts or put faults into
// the reads: the input opened by path, MotifBits' first row, the table. The
// programs' messages are theirs alone and are tested on the programs.
#pragma once

#include <cstdint>

#include "protseq.h"

namespace protseq {

enum class tableKind { lines, records, tailCut };

// The status the program would end with: 0, or 1 when the input cannot be
// opened or read.
int runTable(tableKind kind, const char* path, std::uint64_t fragLen, int outFd, const tableSettings& settings = {});

}  // namespace protseq
