// A plain file read in parts cut at header lines: each part finds its own
// edges from the bytes near two offsets, so that processes that never speak
// to each other read every record once, whole.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "seqio/formats.h"
#include "seqio/reader.h"

namespace protseq {

namespace {

// Bytes looked at a time for a header line: a cut is usually a few lines
// past its offset.
constexpr std::size_t scanPiece = std::size_t{64} << 10;

// Whether the content of the open regular file `fd` starts with none of the
// compressed formats' signatures; false with `err` set when it cannot be read.
bool plainContent(int fd, int& err) {
    unsigned char head[signatureBytes];
    failNote note;
    const std::size_t got = rawReadAt(fd, reinterpret_cast<char*>(head), sizeof head, 0, note);
    if (note.what) {
        err = note.err;
        return false;
    }
    err = 0;
    return formatOf(head, got) == sourceFormat::plain;
}

// The offset of the first header line that starts at or after `at` (0 for
// 0), else `size`; false with `err` set when a read fails.
bool headerLineFrom(int fd, std::uint64_t at, std::uint64_t size, std::uint64_t& found, int& err) {
    found = size;
    if (at == 0 || at >= size) {
        found = std::min(at, size);
        return true;
    }
    std::vector<char> piece(scanPiece);
    bool inFirstLine = true;  // the line that holds byte at - 1, which starts before `at`
    std::uint64_t lineStart = 0;
    for (std::uint64_t offset = at - 1; offset < size;) {
        failNote note;
        const std::size_t got =
            rawReadAt(fd, piece.data(), std::min<std::uint64_t>(scanPiece, size - offset), offset, note);
        if (note.what) {
            err = note.err;
            return false;
        }
        if (got == 0) break;  // the file got shorter
        for (std::size_t i = 0; i < got; ++i) {
            const char c = piece[i];
            if (c == '\n') {
                inFirstLine = false;
                lineStart = offset + i + 1;
            } else if (c == '>' && !inFirstLine) {
                found = lineStart;
                return true;
            }
        }
        offset += got;
    }
    return true;
}

// `path` opened when it is a regular file of plain bytes; null with `err`
// set otherwise (EINVAL when it opens but is no plain file).
seqInput openPlainFile(const char* path, int& err) {
    seqInput input = openSeqInput(path, err);
    if (!input) return nullptr;
    // Before any read, rereadable tells a regular file.
    if (!input->rereadable) {
        err = EINVAL;
        return nullptr;
    }
    if (plainContent(input->fd, err)) return input;
    if (err == 0) err = EINVAL;
    return nullptr;
}

}  // namespace

bool plainFileSize(const char* path, std::uint64_t& size, int& err) {
    const seqInput input = openPlainFile(path, err);
    if (!input) {
        if (err == EINVAL) err = 0;
        return false;
    }
    size = input->bytesTotal;
    return true;
}

seqInput openSeqInputPart(const char* path, std::uint64_t from, std::uint64_t to, int& err) {
    seqInput input = openPlainFile(path, err);
    if (!input) return nullptr;
    seqFileReader& reader = *input;
    std::uint64_t begin = 0, end = 0;
    if (!headerLineFrom(reader.fd, from, reader.bytesTotal, begin, err) ||
        !headerLineFrom(reader.fd, std::max(from, to), reader.bytesTotal, end, err))
        return nullptr;
    if (::lseek(reader.fd, static_cast<off_t>(begin), SEEK_SET) < 0) {
        err = errno != 0 ? errno : EIO;
        return nullptr;
    }
    reader.bytesTotal = end - begin;
    reader.source.raw.left = end - begin;
    // Offsets into the part are not the file's: it is read in turn.
    reader.rereadable = false;
    // The file's first bytes told its format; a part's might look like a
    // signature by chance.
    reader.source.sniffed = true;
    reader.source.format = sourceFormat::plain;
    return input;
}

}  // namespace protseq
