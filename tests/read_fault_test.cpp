// Both programs' tables with faults put into their raw reads, for every
// format: EINTR and short counts at any call never change the output; EIO at
// any call ends it with a prefix of the right output and status 1. The tables
// run in this process, with the raw read replaced through the reader's hook;
// the message that follows is the program's, tested on the program. A header
// line longer than a block is read again by offset; faults put into that
// read end the run before anything of its record is written.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "protseq.h"
#include "seqio/source.h"
#include "testkit/table_runner.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

enum class fault { none, eintr, shortRead, eio };

// Every read returns at most `readCap` bytes, so that a small file takes
// many calls; the planned fault hits call `faultAt` (EIO: and every later one).
std::atomic<int> calls{0};
fault planned = fault::none;
int faultAt = 0;
constexpr std::size_t readCap = 256;

// The count the planned fault leaves a call (-1: it fails, errno set).
std::size_t capOfCall(std::size_t size) {
    const int call = ++calls;
    if ((planned == fault::eio && call >= faultAt) || (planned == fault::eintr && call == faultAt)) {
        errno = planned == fault::eio ? EIO : EINTR;
        return static_cast<std::size_t>(-1);
    }
    return std::min(size, planned == fault::shortRead && call == faultAt ? 1 : readCap);
}

ssize_t faultyRead(int fd, void* to, std::size_t size) {
    const std::size_t cap = capOfCall(size);
    return cap == static_cast<std::size_t>(-1) ? -1 : ::read(fd, to, cap);
}

// A plain file's blocks read by offset on the workers meet the same faults.
ssize_t faultyBlockPread(int fd, void* to, std::size_t size, off_t offset) {
    const std::size_t cap = capOfCall(size);
    return cap == static_cast<std::size_t>(-1) ? -1 : ::pread(fd, to, cap, offset);
}

struct inProcess {
    std::string out;
    int status;
    int reads;
};

std::string readBack(int fd) {
    std::string out;
    char chunk[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

inProcess runProgram(bool motif, const std::string& path, fault kind, int at, const tableSettings& settings) {
    calls = 0;
    planned = kind;
    faultAt = at;
    const rawReadFn saved = seqRawRead;
    const rawPreadFn savedBlocks = seqRawBlockPread;
    seqRawRead = faultyRead;
    seqRawBlockPread = faultyBlockPread;
    const int outFd = memfd_create("fault-test-out", MFD_CLOEXEC);
    const int status = runTable(motif ? tableKind::lines : tableKind::tailCut, path.c_str(), 7, outFd, settings);
    seqRawRead = saved;
    seqRawBlockPread = savedBlocks;
    std::string out = readBack(outFd);
    close(outFd);
    return {out, status, calls.load()};
}

// Reads again by offset: at most `preadCap` bytes a call, so that a long
// header line takes many; from call `preadFaultAt` on, each fails with EIO
// or finds the file's end (a file that shrank).
enum class preadFault { eio, shrunk };
std::atomic<int> preadCalls{0};
preadFault preadPlanned = preadFault::eio;
int preadFaultAt = 1;
constexpr std::size_t preadCap = 1000;

ssize_t faultyPread(int fd, void* to, std::size_t size, off_t offset) {
    if (++preadCalls >= preadFaultAt) {
        if (preadPlanned == preadFault::shrunk) return 0;
        errno = EIO;
        return -1;
    }
    return ::pread(fd, to, std::min(size, preadCap), offset);
}

TEST(ReadFaults, EveryCallOfEveryFormat) {
    scratchDir dir;
    const std::string example = readFileBytes(PROTSEQ_SOURCE_DIR "/examples/ecoli-excerpt.fasta");
    ASSERT_GT(example.size(), 4000u);
    const std::string plain = dir.file("plain.fa", example);
    std::vector<std::string> inputs = {plain};
    for (const char* tool : {"gzip", "bgzip", "zstd -q", "xz", "bzip2"}) {
        const std::string out = dir.path + "/in." + std::string(tool).substr(0, 3);
        toolResult made = runTool("/bin/sh", {"-c", std::string(tool) + " -c < '" + plain + "' > '" + out + "'"});
        ASSERT_EQ(made.status, 0) << tool << ": " << made.err;
        inputs.push_back(out);
    }
    for (bool motif : {true, false}) {
        // The program's own output on the plain file, read without faults.
        const toolResult expected = motif ? runTool(MOTIFBITS_EXE, {plain}) : runTool(TAILCUT_EXE, {plain, "7"});
        ASSERT_EQ(expected.status, 0);
        // At the default threads and block size, and in small blocks on
        // eight threads, which read a plain file by offset on the workers.
        for (const tableSettings& settings : {tableSettings{}, tableSettings{.threads = 8, .blockSize = 700}})
            for (const std::string& input : inputs) {
                const std::string name = std::string(motif ? "MotifBits " : "TailCut ") +
                                         input.substr(dir.path.size()) +
                                         (settings.threads == 0 ? "" : ", small blocks");
                const inProcess clean = runProgram(motif, input, fault::none, 0, settings);
                EXPECT_EQ(clean.status, 0) << name;
                EXPECT_TRUE(sameBytes(expected.out, clean.out)) << name << ", short reads";
                EXPECT_GE(clean.reads, 5) << name;
                for (int k = 1; k <= clean.reads; ++k) {
                    const std::string at = name + ", call " + std::to_string(k);
                    for (fault harmless : {fault::eintr, fault::shortRead}) {
                        const inProcess run = runProgram(motif, input, harmless, k, settings);
                        EXPECT_EQ(run.status, 0) << at;
                        EXPECT_TRUE(sameBytes(expected.out, run.out))
                            << at << (harmless == fault::eintr ? ", EINTR" : ", short");
                    }
                    const inProcess failed = runProgram(motif, input, fault::eio, k, settings);
                    EXPECT_EQ(failed.status, 1) << at << ", EIO";
                    EXPECT_TRUE(expected.out.compare(0, failed.out.size(), failed.out) == 0)
                        << at << ": not a prefix\n"
                        << visible(failed.out.substr(0, 300));
                }
            }
    }
}

// Header lines longer than the block: one of 300 bytes, read again in one
// call, and one of 100 KiB, longer than the room it is read through. The
// fault from the first call hits the first; from the third, the second.
TEST(ReadFaults, HeaderReadAgainFails) {
    scratchDir dir;
    const std::string shortId = "P2" + std::string(300, 's'), longId = "P4" + std::string(100 << 10, 'l');
    const std::string content = ">P1 first\nMKDGSRR\nKAK\n>" + shortId + " second\nGDKK\nEEK\n>P3 third\nRAGSD\n>" +
                                longId + " fourth, with \"quotes\"\nTTDG\nAAR\n>P5 fifth\nKKE\n";
    const std::string path = dir.file("long-headers.fa", content);
    const struct {
        tableKind kind;
        const char* name;
        std::vector<std::string> args;
    } tables[] = {{tableKind::lines, "MotifBits", {path}},
                  {tableKind::records, "MotifBits --records", {"--records", path}},
                  {tableKind::tailCut, "TailCut", {path, "5"}}};
    for (const auto& table : tables) {
        const toolResult expected = runTool(table.kind == tableKind::tailCut ? TAILCUT_EXE : MOTIFBITS_EXE, table.args);
        ASSERT_EQ(expected.status, 0) << table.name;
        for (preadFault fault : {preadFault::eio, preadFault::shrunk}) {
            for (int faultAt : {1, 3, 70}) {
                // The right output up to the line that starts the unreadable record.
                const std::string_view id = faultAt == 1 ? shortId : longId;
                const std::size_t idAt = expected.out.find(id.substr(0, 20));
                ASSERT_NE(idAt, std::string::npos) << table.name;
                const std::string before = expected.out.substr(0, expected.out.rfind('\n', idAt) + 1);
                for (unsigned threads : {1u, 2u, 4u, 8u}) {
                    const std::string name = std::string(table.name) + (fault == preadFault::eio ? ", EIO" : ", 0") +
                                             " from call " + std::to_string(faultAt) + ", " + std::to_string(threads) +
                                             " threads";
                    preadCalls = 0;
                    preadPlanned = fault;
                    preadFaultAt = faultAt;
                    const rawPreadFn saved = seqRawPread;
                    seqRawPread = faultyPread;
                    const int outFd = memfd_create("pread-fault-out", MFD_CLOEXEC);
                    const int status = runTable(table.kind, path.c_str(), 5, outFd, {threads, 128, false, ""});
                    seqRawPread = saved;
                    const std::string out = readBack(outFd);
                    close(outFd);
                    EXPECT_EQ(status, 1) << name;
                    EXPECT_TRUE(sameBytes(before, out)) << name;
                }
            }
        }
    }
}

// The caller's check (tableSettings.stop) on a plain and a gzip file, on
// one thread and on four (gzip: decoded on a thread of its own, whose
// interrupted reads only the caller can ask about). It says stop at its
// second ask, between blocks; or at its first after the reads are
// interrupted for good from call 3 on, which without a check are tried
// again for ever. Either way the table ends as a failed read, EINTR, with
// a prefix of its output.
struct stopAsks {
    std::atomic<int> asks{0};
    bool afterInterrupts = false;
};

// Slower than the period between asks, so that the next block asks again.
bool stopWhenTold(void* context) {
    stopAsks& told = *static_cast<stopAsks*>(context);
    const int ask = ++told.asks;
    const bool stop = told.afterInterrupts ? calls >= 3 : ask >= 2;
    if (!stop) std::this_thread::sleep_for(stopAskPeriod + std::chrono::milliseconds(1));
    return stop;
}

ssize_t interruptedFromThirdCall(int fd, void* to, std::size_t size) {
    if (++calls >= 3) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, to, std::min(size, readCap));
}

TEST(ReadFaults, TheCallersCheckStopsTheTable) {
    scratchDir dir;
    const std::string plain = dir.file("plain.fa", readFileBytes(PROTSEQ_SOURCE_DIR "/examples/ecoli-excerpt.fasta"));
    const std::string packed = dir.path + "/plain.fa.gz";
    ASSERT_EQ(runTool("/bin/sh", {"-c", "gzip -c '" + plain + "' > '" + packed + "'"}).status, 0);
    const toolResult expected = runTool(TAILCUT_EXE, {plain, "7"});
    ASSERT_EQ(expected.status, 0);
    for (const std::string& path : {plain, packed})
        for (unsigned threads : {1u, 4u})
            for (bool afterInterrupts : {false, true}) {
                const std::string name = path.substr(dir.path.size()) + ", " + std::to_string(threads) + " threads" +
                                         (afterInterrupts ? ", reads interrupted" : ", between blocks");
                stopAsks told;
                told.afterInterrupts = afterInterrupts;
                calls = 0;
                const rawReadFn saved = seqRawRead;
                if (afterInterrupts) seqRawRead = interruptedFromThirdCall;
                int openErr = 0;
                seqInput input = openSeqInput(path.c_str(), openErr);
                ASSERT_TRUE(input) << name;
                const int outFd = memfd_create("stop-test-out", MFD_CLOEXEC);
                outWriter out = makeOutWriter("test", outFd);
                const tableSettings settings{.threads = threads, .blockSize = 700, .stop = {stopWhenTold, &told}};
                const readErr status = tailCut(*input, 7, out, settings);
                flushOut(out);
                seqRawRead = saved;
                const std::string got = readBack(outFd);
                close(outFd);
                EXPECT_EQ(status, readErr::failed) << name;
                EXPECT_EQ(inputErrno(*input), EINTR) << name;
                EXPECT_GE(told.asks, 1) << name;
                EXPECT_LT(got.size(), expected.out.size()) << name;
                EXPECT_TRUE(expected.out.compare(0, got.size(), got) == 0) << name << ": not a prefix";
            }
}

// The program after a failed read that follows an identifier: the row was
// never completed, and the message starts a line of its own. A gzip stream
// cut inside a long sequence line makes the read fail there.
TEST(ReadFaults, MessageAfterAnIdentifierStartsItsOwnLine) {
    scratchDir dir;
    const std::string plain = dir.file("in.fa", ">P1\nKAK\n>P2\n" + std::string(1 << 20, 'M') + "\n");
    const std::string cut = dir.path + "/in.fa.gz";
    toolResult made = runTool("/bin/sh", {"-c", "gzip -c '" + plain + "' | head -c 600 > '" + cut + "'"});
    ASSERT_EQ(made.status, 0) << made.err;
    const toolResult run = runTool(MOTIFBITS_EXE, {cut});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(sameBytes(std::string(tableHeader) + "P1" + tableValues({"K", "KxK"}) + "\nP2\n" +
                              "Error: errors happened in reading file '" + cut + "'!\n",
                          run.out));
}

}  // namespace
