// Large buffers mapped page by page for themselves, not taken from the
// heap: only the pages written are resident, and all go back when the
// buffer is let go. (From the heap, a freed buffer of megabytes raises the
// allocator's threshold for mapping, and later ones stay in its arenas.)
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>

namespace protseq {

struct unmapPages {
    std::size_t bytes = 0;
    void operator()(void* pages) const { munmap(pages, bytes); }
};

template <class T>
using mappedArray = std::unique_ptr<T[], unmapPages>;

// `count` elements of T, zero until written; null when there is no memory.
template <class T>
mappedArray<T> mapArray(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return mappedArray<T>(nullptr, unmapPages{0});
    return mappedArray<T>(static_cast<T*>(pages), unmapPages{bytes});
}

}  // namespace protseq
