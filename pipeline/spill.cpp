/*
 * Collects bytes in memory and moves them to a temporary file whenever the limit would be passed,
 * so the file holds the earlier bytes and memory the later ones. The object owns the descriptor: a
 * move hands it over, and clearing, a failed write or destruction closes it. Once a failure is
 * marked, appends are dropped until the mark is reset.
 */
#include "pipeline/spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/environment.h"
#include "protseq/writer.h"
#include "seqio/raw.h"

namespace protseq {

namespace {

// An unlinked file in $TMPDIR: O_TMPFILE where the file system has it, else
// a named one removed at once. -1 when neither can be made.
int openTempFile() {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
#ifdef O_TMPFILE
    if (const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return fd;
#endif
    std::string name = dir + "/protseq-XXXXXX";
    // mkostemp replaces the X's in place, so the unlink below gets the real name.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

void closeFile(spillBytes& spill) {
    if (spill.fd >= 0) ::close(spill.fd);
    spill.fd = -1;
    spill.inFile = 0;
}

}  // namespace

spillBytes::spillBytes(spillBytes&& other) noexcept
    : held(std::move(other.held)),
      fd(std::exchange(other.fd, -1)),
      inFile(std::exchange(other.inFile, 0)),
      failed(std::exchange(other.failed, false)) {
    // A moved-from string has unspecified content; emptied, the source counts 0 bytes.
    other.held.clear();
}

spillBytes& spillBytes::operator=(spillBytes&& other) noexcept {
    if (this != &other) {
        closeFile(*this);
        held = std::move(other.held);
        other.held.clear();
        fd = std::exchange(other.fd, -1);
        inFile = std::exchange(other.inFile, 0);
        failed = std::exchange(other.failed, false);
    }
    return *this;
}

spillBytes::~spillBytes() { closeFile(*this); }

std::size_t spillLimit() {
    static const std::size_t limit = sizeFromEnvironment("PROTSEQ_SPILL_LIMIT", std::size_t{16} << 20, 0);
    return limit;
}

void appendSpill(spillBytes& spill, std::string_view bytes) {
    if (spill.failed || bytes.empty()) return;
    // With a 16 MiB limit, 10 MiB held and 7 MiB new put 17 MiB in the file and leave memory
    // empty; 1 MiB more is then held again.
    if (spill.held.size() + bytes.size() <= spillLimit()) {
        spill.held.append(bytes);
        return;
    }
    // Past the limit, what is held and the new bytes go to the file in order.
    if (spill.fd < 0) spill.fd = openTempFile();
    if (spill.fd < 0 || writeAll(spill.fd, spill.held) != 0 || writeAll(spill.fd, bytes) != 0) {
        spill.failed = true;
        spill.held.clear();
        closeFile(spill);
        return;
    }
    spill.inFile += spill.held.size() + bytes.size();
    spill.held.clear();
}

void clearSpill(spillBytes& spill) {
    spill.held.clear();
    spill.failed = false;
    closeFile(spill);
}

bool readSpilled(const spillBytes& spill, std::uint64_t offset, char* to, std::size_t size) {
    while (size > 0) {
        // pread leaves the file position alone, so later appends still land at the end. A short
        // read goes round again for the remainder; reaching the end of the file before `size`
        // bytes is a failure.
        const ssize_t n = ::pread(spill.fd, to, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace protseq
