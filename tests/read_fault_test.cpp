// Both programs with faults put into their raw reads, for every format:
// EINTR and short counts at any call never change the output; EIO at any
// call ends it with a prefix of the right output, the message on a line of
// its own, and status 1. The programs run in this process, with the raw
// read replaced through seqio's hook.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "codes/MotifBits.h"
#include "codes/TailCut.h"
#include "seqio/source.h"
#include "tests/run_tool.h"

namespace {

enum class fault { none, eintr, shortRead, eio };

// Every read returns at most `readCap` bytes, so that a small file takes
// many calls; the planned fault hits call `faultAt` (EIO: and every later one).
std::atomic<int> calls{0};
fault planned = fault::none;
int faultAt = 0;
std::size_t readCap = 256;

ssize_t faultyRead(int fd, void* to, std::size_t size) {
    const int call = ++calls;
    if (planned == fault::eio && call >= faultAt) {
        errno = EIO;
        return -1;
    }
    if (planned == fault::eintr && call == faultAt) {
        errno = EINTR;
        return -1;
    }
    const std::size_t cap = planned == fault::shortRead && call == faultAt ? 1 : readCap;
    return ::read(fd, to, std::min(size, cap));
}

struct inProcess {
    std::string out;
    int status;
    int reads;
};

inProcess runProgram(bool motif, const std::string& path, fault kind, int at) {
    calls = 0;
    planned = kind;
    faultAt = at;
    const rawReadFn saved = seqRawRead;
    seqRawRead = faultyRead;
    const int outFd = memfd_create("fault-test-out", MFD_CLOEXEC);
    std::string prog = motif ? "MotifBits" : "TailCut", file = path, length = "7";
    char* argv[] = {prog.data(), file.data(), length.data(), nullptr};
    const int status = motif ? motifBits(2, argv, outFd) : tailCut(3, argv, outFd);
    seqRawRead = saved;
    std::string out;
    char chunk[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = pread(outFd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    close(outFd);
    return {out, status, calls.load()};
}

std::string readMessage(bool motif, const std::string& path) {
    return (motif ? "Error: errors happened in reading file '" : "Error: cannot read file '") + path + "'!\n";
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
        for (const std::string& input : inputs) {
            const std::string name = std::string(motif ? "MotifBits " : "TailCut ") + input.substr(dir.path.size());
            const inProcess clean = runProgram(motif, input, fault::none, 0);
            EXPECT_EQ(clean.status, 0) << name;
            EXPECT_TRUE(sameBytes(expected.out, clean.out)) << name << ", short reads";
            EXPECT_GE(clean.reads, 5) << name;
            const std::string message = readMessage(motif, input);
            for (int k = 1; k <= clean.reads; ++k) {
                const std::string at = name + ", call " + std::to_string(k);
                for (fault harmless : {fault::eintr, fault::shortRead}) {
                    const inProcess run = runProgram(motif, input, harmless, k);
                    EXPECT_EQ(run.status, 0) << at;
                    EXPECT_TRUE(sameBytes(expected.out, run.out)) << at << (harmless == fault::eintr ? ", EINTR" : ", short");
                }
                const inProcess failed = runProgram(motif, input, fault::eio, k);
                EXPECT_EQ(failed.status, 1) << at << ", EIO";
                ASSERT_GE(failed.out.size(), message.size()) << at;
                EXPECT_EQ(failed.out.substr(failed.out.size() - message.size()), message) << at;
                std::string before = failed.out.substr(0, failed.out.size() - message.size());
                // A line end written so that the message starts its own line.
                if (!before.empty() && expected.out.compare(0, before.size(), before) != 0 && before.back() == '\n')
                    before.pop_back();
                EXPECT_TRUE(expected.out.compare(0, before.size(), before) == 0) << at << ": not a prefix\n"
                                                                                   << visible(before.substr(0, 300));
                EXPECT_TRUE(before.empty() || before.back() == '\n' ||
                            failed.out[failed.out.size() - message.size() - 1] == '\n')
                    << at << ": the message is glued to the output";
            }
        }
    }
}

TEST(ReadFaults, MessageAfterAnIdentifierStartsItsOwnLine) {
    // The first read ends right after a header line; the next one fails.
    scratchDir dir;
    const std::string path = dir.file("in.fa", ">P1\nKAK\n>P2\nMKT\n");
    readCap = 12;
    const inProcess run = runProgram(true, path, fault::eio, 2);
    readCap = 256;
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(sameBytes(std::string(tableHeader) + "P1" + tableValues({"K", "KxK"}) + "\nP2\n" + readMessage(true, path),
                          run.out));
}

}  // namespace
