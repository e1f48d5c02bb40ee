// The standard descriptors of a run of either program: process-wide, so the
// program's to settle, not the library's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace protseq {

// A program started with 0, 1 or 2 closed would hand that number to the
// first file it opens (an input, a spill file), and then write its output
// or its messages into that file. Each closed one is held by /dev/null
// before anything is opened, opened so that it does what the closed one
// did: standard input reads nothing, messages go nowhere, and output fails
// with "Bad file descriptor" (status 1) rather than vanishing as a success.
// False when /dev/null cannot be opened.
inline bool holdClosedStandardDescriptors() {
    constexpr int flagsOf[3] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken: this one, since those below it
        // are open by now.
        const int held = ::open("/dev/null", flagsOf[fd]);
        if (held != fd) {
            if (held >= 0) ::close(held);
            return false;
        }
    }
    return true;
}

}  // namespace protseq
