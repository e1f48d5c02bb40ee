// The memory bound: the programs' peak resident size on inputs far larger
// than it. An executable of its own: a forked program starts with the
// resident pages of the process that forks it, so this one holds little, as
// the tests beside the others in one process would not.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "features/features.h"
#include "testkit/plain_table.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

const std::string header(tableHeader);

// The memory bound. The program's peak resident size must stay a few MB
// whatever the size of a record or of the file (a plain file read by offset
// holds the blocks of up to 10 workers in flight); the large inputs below
// are 10 times the bound, and the huge fill 3 times. Sanitizer builds carry
// their own shadow memory, so they get a looser bound that the inputs still
// exceed.
#if defined(__SANITIZE_ADDRESS__)
constexpr long boundKb = 64 * 1024;
#else
constexpr long boundKb = 32 * 1024;
#endif

// The bound for `exe`. A program run under an emulator (the tests of a cross
// build) carries the emulator's own memory too: as much as the same program
// shows on a one-line file is allowed on top.
long peakBoundKb(const std::string& exe) { return boundKb + emulatorAllowanceKb(exe); }

// Lines of 60 residues in a generated record of 320 MB.
constexpr std::size_t bigLines = 20 * 16 * 1024 * 1024 / 61 + 1;

// The residues of every line of a generated record (60 of them at most).
const std::string recordLine = "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVK";

// Writes `lines` lines of `width` residues after one header line, in chunks.
void feedRecord(int fd, const std::string& head, std::size_t lines, std::size_t width) {
    std::string block;
    std::string line = recordLine.substr(0, width) + "\n";
    for (std::size_t i = 0; i < 4096; ++i) block += line;
    if (write(fd, head.data(), head.size()) < 0) return;
    for (std::size_t done = 0; done < lines; done += 4096) {
        std::size_t count = std::min<std::size_t>(4096, lines - done);
        const char* p = block.data();
        std::size_t left = count * line.size();
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
}

TEST(MemoryBound, TailCutOnAHugeRecord) {
    // One 320 MB record in 60-column lines, read through a pipe.
    runOptions options;
    options.keepOut = 1000;
    options.feedInput = [](int fd) { feedRecord(fd, ">huge\n", bigLines, 60); };
    toolResult result = runTool(TAILCUT_EXE, {"/dev/stdin", "50"}, options);
    EXPECT_EQ(result.status, 0);
    // Every line of the record is the same, so its last 50 residues are those of one line.
    EXPECT_EQ(result.out, ">huge\n" + recordLine.substr(10) + "\n");
    EXPECT_LT(result.peakRssKb, peakBoundKb(TAILCUT_EXE)) << "peak resident size in kB";
}

TEST(MemoryBound, TailCutWithAHugeLength) {
    // A fill of 100,000,000 bytes is written without being held.
    scratchDir dir;
    std::string path = dir.file("in.fa", ">P1\nMK\n>P2\nKAK\n");
    runOptions options;
    options.keepOut = 100;
    toolResult result = runTool(TAILCUT_EXE, {path, "100000000"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.outBytes, 2 * (4 + 100'000'000 + 1));
    EXPECT_EQ(result.out, ">P1\n" + std::string(96, 'A'));
    EXPECT_LT(result.peakRssKb, peakBoundKb(TAILCUT_EXE)) << "peak resident size in kB";
}

TEST(MemoryBound, MotifBitsOnALargeInput) {
    // A 320 MB record in 60-column lines: one row per line, the output counted.
    runOptions options;
    options.keepOut = header.size() + 4;
    options.feedInput = [](int fd) { feedRecord(fd, ">many\n", bigLines, 60); };
    toolResult result = runTool(MOTIFBITS_EXE, {"/dev/stdin"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.outBytes, header.size() + 4 + bigLines * 87);
    EXPECT_EQ(result.out, header + "many");
    EXPECT_LT(result.peakRssKb, peakBoundKb(MOTIFBITS_EXE)) << "peak resident size in kB";
}

// Writes ">one", then `units` copies of recordLine as one line, in chunks.
void writeLongLine(int fd, std::size_t units) {
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk += recordLine;
    feedBytes(fd, ">one\n");
    // A view of the chunk, not a copy per write: under AddressSanitizer freed
    // copies stay in its quarantine and would swell this process, whose size
    // the child's peak starts from.
    const std::string_view whole = chunk;
    for (std::size_t done = 0; done < units; done += 4096)
        feedBytes(fd, whole.substr(0, std::min<std::size_t>(4096, units - done) * recordLine.size()));
    feedBytes(fd, "\n");
}

TEST(MemoryBound, MotifBitsOnALongLine) {
    // One line of 160 MB of residues: from a file it is taken in pieces and
    // never held; through a pipe the program may hold about the line (it
    // could still turn out to be a header line), no more. Neither the line
    // nor the file is held here: a child starts from this process's size.
    const std::size_t units = 160'000'000 / recordLine.size();
    const std::size_t lineBytes = units * recordLine.size();
    scratchDir dir;
    const std::string path = dir.path + "/long.fa";
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        writeLongLine(fd, units);
        close(fd);
    }
    // Any feature spans at most four residues: two copies of the unit hold
    // all that the line holds.
    const std::string expected = header + "one" + plain::valuesOf(buildFeatureSet(), recordLine + recordLine) + "\n";
    const long bound = peakBoundKb(MOTIFBITS_EXE);
    for (bool records : {false, true}) {
        std::vector<std::string> args = {path};
        if (records) args.insert(args.begin(), "--records");
        const toolResult fromFile = runTool(MOTIFBITS_EXE, args);
        EXPECT_EQ(fromFile.status, 0);
        EXPECT_EQ(fromFile.out, expected) << "records " << records;
        EXPECT_LT(fromFile.peakRssKb, bound) << "peak resident size in kB, records " << records;
        runOptions piped;
        piped.feedInput = [units](int fd) { writeLongLine(fd, units); };
        args.back() = "/dev/stdin";
        const toolResult fromPipe = runTool(MOTIFBITS_EXE, args, piped);
        EXPECT_EQ(fromPipe.status, 0);
        EXPECT_EQ(fromPipe.out, expected) << "records " << records;
        EXPECT_LT(fromPipe.peakRssKb, bound + static_cast<long>(1.2 * static_cast<double>(lineBytes) / 1024))
            << "peak resident size in kB through a pipe, records " << records;
    }
}

TEST(MemoryBound, LongLineFromCompressedInput) {
    // One 160 MB line of residues, compressed by the real gzip and zstd
    // through a pipe: what is kept of it (it could still turn out to be a
    // header line) stays within the bound for compressed input.
    const std::size_t units = 160'000'000 / recordLine.size();
    scratchDir dir;
    const FeatureSet set = buildFeatureSet();
    const std::string values = plain::valuesOf(set, recordLine + recordLine);
    for (const std::string tool : {"gzip -1", "zstd -q -1"}) {
        const std::string path = dir.path + "/long.fa." + (tool[0] == 'g' ? "gz" : "zst");
        FILE* pipe = popen((tool + " -c > " + path).c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        writeLongLine(fileno(pipe), units);
        ASSERT_EQ(pclose(pipe), 0) << tool;
        const long bound = peakBoundKb(MOTIFBITS_EXE) + 16 * 1024;
        for (const bool records : {false, true}) {
            std::vector<std::string> args = {path};
            if (records) args.insert(args.begin(), "--records");
            const toolResult result = runTool(MOTIFBITS_EXE, args);
            EXPECT_EQ(result.status, 0) << tool;
            EXPECT_EQ(result.out, header + "one" + values + "\n") << tool << ", records " << records;
            EXPECT_LT(result.peakRssKb, bound) << "peak resident size in kB, " << tool << ", records " << records;
        }
        const toolResult cut = runTool(TAILCUT_EXE, {path, "50"});
        EXPECT_EQ(cut.status, 0) << tool;
        EXPECT_EQ(cut.out, ">one\n" + recordLine.substr(10) + "\n") << tool;
        EXPECT_LT(cut.peakRssKb, peakBoundKb(TAILCUT_EXE) + 16 * 1024) << "peak resident size in kB, " << tool;
    }
}

TEST(MemoryBound, TailCutOnManyTinyRecords) {
    // 20 M empty lines, and 4 M one-residue records with N = 300: each
    // block makes far more output (or line ends) than its size, on 8 threads.
    // The files are written in pieces: the program is forked from this
    // process, and a fork starts with its parent's resident pages (a
    // sanitizer build keeps freed memory a while), so little is held here.
    scratchDir dir;
    const std::string emptyPath = dir.file("empty.fa", ""), tinyPath = dir.file("tiny.fa", "");
    std::size_t headerBytes = 0;
    {
        std::ofstream emptyFile(emptyPath, std::ios::binary), tinyFile(tinyPath, std::ios::binary);
        const std::string emptyPiece(1'000'000, '\n');
        for (int i = 0; i < 20; ++i) emptyFile << emptyPiece;
        std::string piece;
        for (std::size_t i = 0; i < 4'000'000; ++i) {
            const std::string name = std::to_string(i);
            headerBytes += name.size() + 2;
            piece.append(">").append(name).append("\nK\n");
            if (piece.size() > 1'000'000) {
                tinyFile << piece;
                piece.clear();
            }
        }
        tinyFile << piece;
    }
    runOptions counted;
    counted.keepOut = 0;
    const toolResult empty = runTool(TAILCUT_EXE, {"-t", "8", emptyPath, "300"}, counted);
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.outBytes, 0u);
    EXPECT_LT(empty.peakRssKb, peakBoundKb(TAILCUT_EXE)) << "peak resident size in kB, empty lines";
    const toolResult tiny = runTool(TAILCUT_EXE, {"-t", "8", tinyPath, "300"}, counted);
    EXPECT_EQ(tiny.status, 0);
    EXPECT_EQ(tiny.outBytes, headerBytes + 4'000'000 * 301);
    EXPECT_LT(tiny.peakRssKb, peakBoundKb(TAILCUT_EXE)) << "peak resident size in kB, one-residue records";
}

TEST(MemoryBound, MotifBitsOnVeryShortLines) {
    // Lines of one residue and records of two make some forty times their
    // bytes in rows: a block's rows are bounded, whatever the thread count.
    // The peaks are taken first, with the output thrown away and little held
    // here; then the tables are checked against the plain rules.
    std::string shortLines, tinyRecords;
    const char* lines[] = {"K\n", "A\n", "D\n", "G\n", ">p\n"};
    for (std::size_t i = 0; shortLines.size() < 1'500'000; ++i) shortLines += lines[i * 7 % 5];
    // Appended in parts: GCC 12 warns (wrongly, -Wrestrict) on the concatenation here.
    for (std::size_t i = 0; tinyRecords.size() < 2'000'000; ++i)
        tinyRecords.append(">").append(std::to_string(i)).append("\nKA\n");
    scratchDir dir;
    const std::string paths[] = {dir.file("short.fa", shortLines), dir.file("tiny.fa", tinyRecords)};
    const char* threadCounts[] = {"", "1", "2", "4", "16"};
    auto argsFor = [](const std::string& path, bool records, const char* threads) {
        std::vector<std::string> args = {path};
        if (records) args.insert(args.begin(), "--records");
        if (*threads) args.insert(args.begin(), {"--threads", threads});
        return args;
    };
    const long bound = peakBoundKb(MOTIFBITS_EXE);
    for (const std::string& path : paths)
        for (bool records : {false, true})
            for (const char* threads : threadCounts) {
                const toolResult result = runTool(MOTIFBITS_EXE, argsFor(path, records, threads), outTarget::devNull);
                EXPECT_EQ(result.status, 0);
                EXPECT_LT(result.peakRssKb, bound)
                    << "peak resident size in kB, " << path << ", records " << records << ", threads " << threads;
            }
    const FeatureSet set = buildFeatureSet();
    const std::string* texts[] = {&shortLines, &tinyRecords};
    for (int i = 0; i < 2; ++i)
        for (bool records : {false, true}) {
            const std::string expected =
                header + (records ? plain::recordTable(set, *texts[i]) : plain::lineTable(set, *texts[i]));
            for (const char* threads : threadCounts) {
                const toolResult result = runTool(MOTIFBITS_EXE, argsFor(paths[i], records, threads));
                EXPECT_TRUE(sameBytes(expected, result.out))
                    << paths[i] << ", records " << records << ", threads " << threads;
            }
        }
}

}  // namespace
