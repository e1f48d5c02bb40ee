// How many processors a run may use.
#pragma once

namespace protseq {

// The processors this process may run on (at least 1).
unsigned usableProcessors();

}  // namespace protseq
