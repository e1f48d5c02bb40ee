// A caller's check for stopping a table early (Ctrl-C, for the Python
// module): see tableSettings in protseq.h.
#pragma once

namespace protseq {

// stopNow(context) true to stop. Asked only on the thread that called the
// table (or opened the input), so it need not be safe on any other.
struct stopCheck {
    bool (*stopNow)(void* context) = nullptr;
    void* context = nullptr;
};

}  // namespace protseq
