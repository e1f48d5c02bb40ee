// An input opened by path, as the public interface sees it: the line reader
// behind a handle, and why its last read failed.
#pragma once

#include <cstddef>
#include <memory>

namespace protseq {

// What came with the last read: more input may follow, the input ended, or
// a read failed (an I/O error, or a broken compressed stream).
enum class readErr { more, end, failed };

// The line reader over an open input (its parts: seqio/reader.h).
struct seqFileReader;
struct seqFileReaderClose {
    void operator()(seqFileReader* reader) const;
};
using seqInput = std::unique_ptr<seqFileReader, seqFileReaderClose>;

// Opens `path` read-only, as given ("-" is a file name like any other; a
// pipe is read as /dev/stdin). Null when it cannot be opened, with `err`
// set to the errno value. Nothing is read yet.
seqInput openSeqInput(const char* path, int& err);

// Why the input's last read failed: an errno value (EBADMSG for a broken
// compressed stream), and for a broken stream a few words, else null.
int inputErrno(const seqFileReader& reader);
const char* inputFailure(const seqFileReader& reader);

// The name of the input's compressed format ("gzip", "BGZF", "zstd", "xz",
// "bzip2"), or null for plain bytes or before the first read.
const char* inputFormatName(const seqFileReader& reader);

}  // namespace protseq
