// The machine's read limit for a file in the page cache: `readers` threads
// (4 by default) each read a quarter (a share) of the file by offset in
// pieces of 1 MiB and count its LF bytes, as a program that reads the file
// on that many threads at once cannot go faster. With --mmap each thread
// touches its share of a mapping of the file instead: what the programs
// would pay to map their blocks rather than read them.
//
//     pread_floor [--mmap] [READERS] FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t piece = std::size_t{1} << 20;

std::size_t countLf(const char* bytes, std::size_t size) {
    std::size_t count = 0;
    for (const char* at = bytes; (at = static_cast<const char*>(std::memchr(at, '\n', size - (at - bytes))));)
        ++count, ++at;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    bool mapped = false;
    unsigned readers = 4;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mmap") == 0)
            mapped = true;
        else if (i + 1 < argc)
            readers = static_cast<unsigned>(std::max(1, std::atoi(argv[i])));
        else
            path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: pread_floor [--mmap] [READERS] FILE\n");
        return 2;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::perror(path);
        return 1;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const char* map = nullptr;
    if (mapped && size > 0) {
        void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        map = static_cast<const char*>(at);
    }
    std::vector<std::size_t> counts(readers, 0);
    std::vector<std::thread> threads;
    const std::uint64_t share = (size + readers - 1) / readers;
    for (unsigned r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            const std::uint64_t from = std::min(size, r * share), to = std::min(size, from + share);
            std::vector<char> room(piece);
            for (std::uint64_t at = from; at < to; at += piece) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, to - at));
                if (map) {
                    counts[r] += countLf(map + at, n);
                } else {
                    const ssize_t got = ::pread(fd, room.data(), n, static_cast<off_t>(at));
                    if (got <= 0) return;
                    counts[r] += countLf(room.data(), static_cast<std::size_t>(got));
                }
            }
        });
    }
    std::size_t lines = 0;
    for (unsigned r = 0; r < readers; ++r) {
        threads[r].join();
        lines += counts[r];
    }
    std::printf("%zu\n", lines);
    return 0;
}
