// An input opened by path, as the public interface sees it: the line reader
// behind a handle, why its last read failed, and its lines one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "protseq/stop.h"

namespace protseq {

// What came with the last read: more input may follow, the input ended, or
// a read failed (an I/O error, or a broken compressed stream).
enum class readErr { more, end, failed };

// The line reader over an open input (its parts are the library's own). A
// seqInput owns it: dropping it stops its decoder's threads and closes the
// file. One thread at a time may use it (a table uses it until it returns,
// a pull until it is dropped); a table reads on, so one input is for one
// table or one line-at-a-time reading.
struct seqFileReader;
struct seqFileReaderClose {
    void operator()(seqFileReader* reader) const;
};
using seqInput = std::unique_ptr<seqFileReader, seqFileReaderClose>;

// Opens `path` read-only, as given ("-" is a file name like any other; a
// pipe is read as /dev/stdin). Null when it cannot be opened, with `err`
// set to the errno value (std::strerror(err) is the cause to tell). Nothing
// is read yet. Opening a FIFO waits for its writer: an open that a signal
// interrupts asks `check` (see stopCheck in core/stop.h) before it is tried
// again, and fails with EINTR when it says stop.
seqInput openSeqInput(const char* path, int& err, const stopCheck& check = {});

// Why the input's last read failed: an errno value (EBADMSG for a broken
// compressed stream), and for a broken stream a few words, else null.
int inputErrno(const seqFileReader& reader);
const char* inputFailure(const seqFileReader& reader);

// The name of the input's compressed format ("gzip", "BGZF", "zstd", "xz",
// "bzip2"), or null for plain bytes or before the first read.
const char* inputFormatName(const seqFileReader& reader);

// Why the last read failed, in words for a message after the file's name:
// the format and the decoder's own words for a broken stream ("gzip: the
// compressed stream ends early"), else the errno value's text ("Is a
// directory", "Input/output error").
std::string failureCause(const seqFileReader& reader);

// ---- A plain file in parts ----------------------------------------------------

// Work shared out over processes or machines reads a large plain file (a
// regular file whose content is not compressed) in parts cut at header
// lines. The part [from, to) is the bytes from the first header line that
// starts at or after `from` (0: the file's first byte, before any header
// line too) up to the first header line that starts at or after `to` (none:
// the file's end). Each part finds its edges from the file's bytes alone,
// so parts that meet ([a, b), [b, c), ...) hold every record once, whole,
// and their tables one after another are the file's table.

// Whether `path` can be read in parts: true with its size; false with `err`
// 0 for any other file (compressed, a pipe, a folder), with the errno when
// it cannot be opened or read.
bool plainFileSize(const char* path, std::uint64_t& size, int& err);

// The part [from, to) of the plain file `path` as an input for any table (its
// blocks read in turn). Null with `err` set when it cannot be opened or read,
// EINVAL when it is no plain file.
seqInput openSeqInputPart(const char* path, std::uint64_t from, std::uint64_t to, int& err);

// ---- A line at a time ---------------------------------------------------------

// The interface for a caller that walks the lines itself (the tables read
// blocks instead). The next raw line into `line`, its LF kept (the last line
// may lack one): `more`, or `end` with the last bytes (maybe none), or
// `failed` with the bytes read before the failure. `line` is a view into the
// reader's buffer, valid until the next read; a line of any length comes
// whole (the buffer grows for it). Compressed input is decoded on the
// calling thread.
readErr readLine(seqFileReader& reader, std::string_view& line);

// `s` without the CR and LF bytes at its start and at its end: the line as
// the tables see it.
inline std::string_view seqTrim(std::string_view s) {
    std::size_t first = 0, end = s.size();
    while (first < end && (s[first] == '\r' || s[first] == '\n')) ++first;
    while (end > first && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
    return s.substr(first, end - first);
}

// A header line holds ">" anywhere, not only at its start.
inline bool isHeaderLine(std::string_view s) { return s.find('>') != std::string_view::npos; }

}  // namespace protseq
