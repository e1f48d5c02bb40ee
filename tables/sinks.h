// Where a table's results go, in file order: as text to a writer (the
// programs' output), or into the batch a caller takes (the module's). A
// table's state is made for one of them, so that the loops that make
// results never ask which.
#pragma once

#include "protseq.h"

namespace protseq {

struct writerSink {
    outWriter* out = nullptr;
};

struct batchSink {
    tableBatch** batch = nullptr;  // *batch: the batch being filled now
};

}  // namespace protseq
