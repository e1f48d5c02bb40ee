/*
 * Sends one input through the cutter or one of two feature tables into a single writer, reducing
 * the outcome to an exit status.
 */
#include "testkit/table_runner.h"

namespace protseq {

int runTable(tableKind kind, const char* path, std::uint64_t fragLen, int outFd, const tableSettings& settings) {
    outWriter out = makeOutWriter(kind == tableKind::tailCut ? "TailCut" : "MotifBits", outFd);
    int err = 0;
    const seqInput input = openSeqInput(path, err);
    if (!input) return 1;
    readErr status;
    if (kind == tableKind::tailCut) {
        status = tailCut(*input, fragLen, out, settings);
    } else {
        put(out, headerRow());
        status = kind == tableKind::records ? recordTable(*input, out, settings) : lineTable(*input, out, settings);
    }
    // Reached after a failed read too, so rows written before the failure still go out.
    flushOut(out);
    return status == readErr::failed ? 1 : 0;
}

}  // namespace protseq
