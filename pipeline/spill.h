// Bytes kept from an input that cannot be read again, in flat memory: the
// first spillLimit() of them in memory, the rest in an unlinked temporary
// file in $TMPDIR (default /tmp), as sort does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace protseq {

struct spillBytes {
    std::string held;          // the bytes after those in the file
    int fd = -1;               // the temporary file, once one is needed
    std::uint64_t inFile = 0;  // bytes written to it
    bool failed = false;       // a temporary file could not be made or written: the bytes are lost

    spillBytes() = default;
    spillBytes(spillBytes&& other) noexcept;
    spillBytes& operator=(spillBytes&& other) noexcept;
    spillBytes(const spillBytes&) = delete;
    spillBytes& operator=(const spillBytes&) = delete;
    ~spillBytes();
};

// What is held in memory before bytes go to a file: 16 MiB, or the
// PROTSEQ_SPILL_LIMIT environment variable's bytes (read once; for tests).
std::size_t spillLimit();

void appendSpill(spillBytes& spill, std::string_view bytes);
void clearSpill(spillBytes& spill);
inline std::uint64_t spillSize(const spillBytes& spill) { return spill.inFile + spill.held.size(); }

// Reads bytes [offset, offset + size) of the file part back into `to`.
bool readSpilled(const spillBytes& spill, std::uint64_t offset, char* to, std::size_t size);

// Calls onBytes(std::string_view) with the first `limit` bytes in order,
// the file part through `room`; false when they were lost or cannot be read
// back, after handing over the pieces read before.
template <class OnBytes>
bool forEachSpilled(const spillBytes& spill, std::uint64_t limit, std::vector<char>& room, OnBytes&& onBytes) {
    if (spill.failed) return false;
    const std::uint64_t fromFile = std::min(limit, spill.inFile);
    for (std::uint64_t done = 0; done < fromFile;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), fromFile - done));
        if (!readSpilled(spill, done, room.data(), size)) return false;
        onBytes(std::string_view(room.data(), size));
        done += size;
    }
    const auto fromHeld = static_cast<std::size_t>(std::min<std::uint64_t>(limit - fromFile, spill.held.size()));
    if (fromHeld > 0) onBytes(std::string_view(spill.held).substr(0, fromHeld));
    return true;
}

}  // namespace protseq
