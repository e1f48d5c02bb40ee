// Files in memory for the fuzz targets: the input as a named file the
// programs open by path, and their output captured without touching disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "seqio/formats.h"
#include "seqio/reader.h"
#include "seqio/source.h"

namespace protseq {

// An anonymous in-memory file, reachable by path as /proc/self/fd/N.
struct memFile {
    int fd = -1;
    std::string path;
};

inline memFile makeMemFile(const char* name) {
    memFile file;
    file.fd = memfd_create(name, MFD_CLOEXEC);
    if (file.fd < 0) std::abort();
    file.path = "/proc/self/fd/" + std::to_string(file.fd);
    return file;
}

// Replaces the content with `size` bytes at `data`.
inline void fillMemFile(const memFile& file, const std::uint8_t* data, std::size_t size) {
    if (ftruncate(file.fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
}

// Empties the file and puts its write position back to the start, ready to
// be written through `fd` by a program.
inline void resetMemFile(const memFile& file) {
    if (ftruncate(file.fd, 0) != 0 || lseek(file.fd, 0, SEEK_SET) != 0) std::abort();
}

inline std::string memFileBytes(const memFile& file) {
    std::string bytes;
    char chunk[1 << 16];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(file.fd, chunk, sizeof chunk, at);
        if (n < 0) std::abort();
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
}

// Inputs past the programs' read blocks, so that lines and records span
// them: a marker byte 0xFF asks for the rest of the input to be repeated
// past this size.
inline constexpr std::size_t longInput = 270 * 1024;

inline std::string fuzzInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (size > 1 && data[0] == 0xFF) {
        input.erase(0, 1);
        while (input.size() < longInput) input += input;
    }
    return input;
}

// An input that begins with a compression format's signature is decompressed
// by the programs, not read as text: fuzz_compressed covers those, and the
// text models here leave them out.
inline bool readAsCompressed(const std::string& input) {
    return formatOf(reinterpret_cast<const unsigned char*>(input.data()), input.size()) != sourceFormat::plain;
}

// The whole content of an input file as the reader gives it, and how the
// reading ended.
struct readBack {
    std::string content;
    readErr status;
};

// The content with the decoder's `threads` (none: decoded on this thread).
inline readBack readAll(const memFile& file, const decoderThreads& threads) {
    seqFileReader reader;
    if (!openSeqFile(file.path.c_str(), reader)) std::abort();
    startReader(reader, threads);
    readBack got{{}, readErr::more};
    while (got.status == readErr::more) {
        std::string_view block;
        got.status = reader.readBlock(block, 4096);
        got.content += block;
    }
    closeSeqFile(reader);
    return got;
}

}  // namespace protseq
