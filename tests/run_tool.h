// Helpers for end-to-end tests: a scratch folder, running a built program
// with its output captured, and a readable comparison of byte strings.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "features/features.h"

namespace protseq {

struct toolResult {
    std::string out;
    std::string err;
    int status;                // exit status, or 128 + signal number
    long peakRssKb = 0;        // the program's peak resident size (wait4's ru_maxrss)
    std::size_t outBytes = 0;  // bytes read from the output pipe, kept or not
};

// Where the program's standard output goes.
enum class outTarget { pipe, devFull, closed, devNull };

// Where its standard error goes: a pipe of its own (toolResult::err), the
// same open file as standard output (2>&1), or a file (runOptions::errFile).
enum class errTarget { pipe, sameAsOut, file };

toolResult runTool(const std::string& exe, const std::vector<std::string>& args, outTarget target = outTarget::pipe,
                   const std::string& workDir = "");

struct runOptions {
    outTarget target = outTarget::pipe;
    std::string workDir;
    // Pipe only: close the reading end once this many bytes have been read.
    std::size_t closeOutAfter = static_cast<std::size_t>(-1);
    // Pipe only: keep at most this many bytes of the output (the rest is counted).
    std::size_t keepOut = static_cast<std::size_t>(-1);
    // Pipe only: the program's end is non-blocking and is read slowly (a
    // little at a time, with pauses), so that the program finds it full.
    bool slowNonBlocking = false;
    // When set, runs in a process of its own, writing the program's standard
    // input into `fd` (the program reads it as /dev/stdin).
    std::function<void(int fd)> feedInput;
    errTarget err = errTarget::pipe;
    std::string errFile;
    // NAME=VALUE settings added to the program's environment.
    std::vector<std::string> env;
    // Run as the user nobody when the tests run as root, whom no file mode
    // stops from reading.
    bool asNobodyWhenRoot = false;
};

toolResult runTool(const std::string& exe, const std::vector<std::string>& args, const runOptions& options);

// What a program run under an emulator (the tests of a cross build) may take
// beside its own memory: as much as it shows on a one-line file. 0 natively.
long emulatorAllowanceKb(const std::string& exe);

// Writes all of `bytes` to `fd` in pieces of at most `piece` bytes (so that
// a reader meets short reads), stopping early if the reader has gone: the
// one pipe feeder of the tests, in a thread or in a process of its own.
void feedBytes(int fd, std::string_view bytes, std::size_t piece = static_cast<std::size_t>(-1));

// A pipe fed with `bytes` by a thread of this process; `path` names its
// reading end, so that nothing of it can be read twice.
struct pipeFeeder {
    std::string path;
    int readFd = -1;
    std::thread writer;
};
pipeFeeder startPipeFeeder(std::string_view bytes, std::size_t piece = static_cast<std::size_t>(-1));
// Waits for the writer and closes the reading end.
void endPipeFeeder(pipeFeeder& feeder);

// A program run in this process: its output and exit status.
struct inProcessRun {
    std::string out;
    int status;
};

// Runs `program` (given the path of its input and the descriptor of its
// output) in this process, its output captured in a file in memory; with
// `throughPipe` the input comes through a pipe that a thread of this process
// writes, so that nothing of it can be read twice.
inProcessRun runInProcess(const std::string& input, const std::string& path, bool throughPipe,
                          const std::function<int(std::string& inPath, int outFd)>& program);

// A fresh folder under the system's temporary folder, removed with its content.
struct scratchDir {
    std::string path;
    scratchDir();
    ~scratchDir();
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;
    std::string file(const std::string& name, std::string_view content) const;
};

std::string readFileBytes(const std::string& path);

// FASTA text of generated proteins, wrapped at 60, that does not repeat (so
// that it compresses as real proteins do): about `size` bytes, the same for
// the same `seed`.
std::string generatedFasta(std::size_t size, std::uint64_t seed);

// Bytes with CR, LF, tab, NUL and non-ASCII shown as escapes.
std::string visible(std::string_view bytes);

// Equal bytes, or a message with the first differing line of each side.
testing::AssertionResult sameBytes(std::string_view expected, std::string_view actual);

// The message ("Error: ...") that ends a program's output, from the last
// line that starts with "Error: " on; "" when there is none. Standard error
// gets exactly this.
std::string messageOf(std::string_view out);

// Standard error without the warning lines ("PROGRAM: warning: ..."), for
// tests of other things on input that also draws a warning.
std::string withoutWarnings(std::string_view err);

// MotifBits' header row (the library's one copy), and the text of the 43
// values with the named columns 1 (a misspelt name fails the test).
inline const std::string_view tableHeader = headerRow();
std::string tableValues(const std::set<std::string>& present);

}  // namespace protseq
