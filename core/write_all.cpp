// The one loop that writes a whole buffer to a descriptor.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "protseq/writer.h"

namespace protseq {

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Left non-blocking by whoever opened it: wait until the reader
            // has made room.
            pollfd ready{fd, POLLOUT, 0};
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {}
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace protseq
