#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/blocks.h"
#include "pipeline/progress.h"
#include "pipeline/threads.h"
#include "protseq.h"
#include "protseq/processors.h"
#include "seqio/formats.h"
#include "seqio/lines.h"
#include "seqio/reader.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

struct rawLine {
    std::string bytes;
    readErr status;
    bool operator==(const rawLine&) const = default;
};

void PrintTo(const rawLine& line, std::ostream* os) {
    const char* names[] = {"more", "end", "failed"};
    *os << "{\"" << visible(line.bytes) << "\", " << names[static_cast<int>(line.status)] << "}";
}

std::vector<rawLine> readAll(const std::string& content) {
    scratchDir dir;
    std::string path = dir.file("in.fa", content);
    seqFileReader reader;
    EXPECT_TRUE(openSeqFile(path.c_str(), reader));
    std::vector<rawLine> lines;
    for (;;) {
        std::string_view line;
        readErr status = reader.readLine(line);
        lines.push_back({std::string(line), status});
        if (status != readErr::more) break;
    }
    closeSeqFile(reader);
    return lines;
}

TEST(SeqTrim, RemovesOnlyCrAndLfAtTheEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"MKT\r\n", "MKT"},
        {"\r\n", ""},
        {"", ""},
        {"\n\nMKT", "MKT"},
        {"MK\rT", "MK\rT"},
        {" MKT ", " MKT "},
        {"\tMKT\t\n", "\tMKT\t"},
        {"A\rB\r\n", "A\rB"},
        {"ABC\r", "ABC"},
        {"\r\n\rA\n\r\nB\n\r", "A\n\r\nB"},
        {"\x80\xff\xfe\r\n", "\x80\xff\xfe"},
        {std::string("M\0K\n", 4), std::string("M\0K", 3)},
    };
    for (const auto& [raw, trimmed] : cases) EXPECT_EQ(seqTrim(raw), trimmed) << visible(raw);
}

TEST(IsHeaderLine, GreaterThanAnywhere) {
    EXPECT_TRUE(isHeaderLine(">sp|P1"));
    EXPECT_TRUE(isHeaderLine("MK>L"));
    EXPECT_TRUE(isHeaderLine(">"));
    EXPECT_TRUE(isHeaderLine("MK\r\n>"));
    EXPECT_FALSE(isHeaderLine(""));
    EXPECT_FALSE(isHeaderLine("MKTAYIAK\r\n"));
    EXPECT_FALSE(isHeaderLine("<MK"));
}

TEST(SeqFileReader, SplitsAtLfAndReportsTheEnd) {
    using R = std::vector<rawLine>;
    const std::pair<std::string, R> cases[] = {
        {"A\nB", {{"A\n", readErr::more}, {"B", readErr::end}}},
        {"A\n", {{"A\n", readErr::more}, {"", readErr::end}}},
        {"", {{"", readErr::end}}},
        {"\n\n", {{"\n", readErr::more}, {"\n", readErr::more}, {"", readErr::end}}},
        {">P1\r\nMK\r\n", {{">P1\r\n", readErr::more}, {"MK\r\n", readErr::more}, {"", readErr::end}}},
        {"A\rB\r\n", {{"A\rB\r\n", readErr::more}, {"", readErr::end}}},
        {"A\rB\rC\r", {{"A\rB\rC\r", readErr::end}}},
        {std::string("\0\n\0", 3), {{std::string("\0\n", 2), readErr::more}, {std::string("\0", 1), readErr::end}}},
    };
    for (const auto& [content, expected] : cases) EXPECT_EQ(readAll(content), expected) << visible(content);
}

TEST(SeqFileReader, ReturnsLongLinesWhole) {
    // Lines longer than the read buffer, and lines that straddle refills.
    std::string longLine(100000, 'M');
    EXPECT_EQ(readAll(longLine + "\nK"), (std::vector<rawLine>{{longLine + "\n", readErr::more}, {"K", readErr::end}}));

    std::string huge(3 << 20, 'K');
    std::vector<rawLine> lines = readAll(">h\n" + huge + "\n" + huge);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].bytes.size(), huge.size() + 1);
    EXPECT_EQ(lines[2], (rawLine{huge, readErr::end}));

    std::string many;
    for (int i = 0; i < 50000; ++i) many += std::string(static_cast<std::size_t>(i % 97), 'A') + "\n";
    std::vector<rawLine> manyLines = readAll(many);
    ASSERT_EQ(manyLines.size(), 50001u);
    std::string joined;
    for (const rawLine& line : manyLines) joined += line.bytes;
    EXPECT_EQ(joined, many);
    EXPECT_EQ(manyLines[9999].bytes, std::string(9999 % 97, 'A') + "\n");
}

TEST(SeqFileReader, CrLfLinesTrimToTheirLfForms) {
    std::vector<rawLine> crlf = readAll(">P1 x\r\nMKT\r\nAY\r\n");
    std::vector<rawLine> lf = readAll(">P1 x\nMKT\nAY\n");
    ASSERT_EQ(crlf.size(), lf.size());
    for (std::size_t i = 0; i < lf.size(); ++i) EXPECT_EQ(seqTrim(crlf[i].bytes), seqTrim(lf[i].bytes));
}

TEST(SeqFileReader, DirectoryOpensButFailsToRead) {
    scratchDir dir;
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(dir.path.c_str(), reader));
    std::string_view line;
    EXPECT_EQ(reader.readLine(line), readErr::failed);
    EXPECT_TRUE(line.empty());
    closeSeqFile(reader);
}

TEST(SeqFileReader, MissingOrEmptyPathDoesNotOpen) {
    seqFileReader reader;
    EXPECT_FALSE(openSeqFile("/nonexistent/protein.fa", reader));
    EXPECT_FALSE(openSeqFile("", reader));
}

TEST(SeqFileReader, BlocksHoldWholeLinesAndJoinBackToTheFile) {
    // Lines of many lengths, one longer than a block, and no final LF.
    std::string content;
    for (int i = 0; i < 20000; ++i) content += std::string(static_cast<std::size_t>(i * 7 % 301), 'A' + i % 26) + "\n";
    content += std::string(200000, 'K') + "\n>last";
    scratchDir dir;
    std::string path = dir.file("in.fa", content);
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(path.c_str(), reader));
    std::string joined;
    int blocks = 0;
    for (;;) {
        std::string_view block;
        readErr status = reader.readBlock(block, 4096);
        joined += block;
        ++blocks;
        if (status != readErr::more) {
            EXPECT_EQ(status, readErr::end);
            EXPECT_EQ(block.substr(block.size() - 6), "\n>last");
            break;
        }
        ASSERT_FALSE(block.empty());
        // A line longer than a block comes in pieces without LF.
        if (!reader.blockEndsInLine) {
            EXPECT_EQ(block.back(), '\n');
        }
    }
    closeSeqFile(reader);
    EXPECT_EQ(joined, content);
    EXPECT_GT(blocks, 100);
}

TEST(SeqFileReader, BlockFromADirectoryFails) {
    scratchDir dir;
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(dir.path.c_str(), reader));
    std::string_view block;
    EXPECT_EQ(reader.readBlock(block, 4096), readErr::failed);
    EXPECT_TRUE(block.empty());
    closeSeqFile(reader);
}

TEST(SeqFileReader, KeptBlocksOutliveLaterReads) {
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += ">r" + std::to_string(i) + "\n" + std::string(static_cast<std::size_t>(i % 500), 'M') + "\n";
    scratchDir dir;
    std::string path = dir.file("in.fa", content);
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(path.c_str(), reader));
    // Every block keeps its own memory; they are joined only at the end.
    std::vector<readBlockJob> blocks(1000);
    std::size_t count = 0;
    readErr status;
    do {
        ASSERT_LT(count, blocks.size());
        readJobBlock(reader, blocks[count], 8192);
        status = blocks[count++].status;
    } while (status == readErr::more);
    closeSeqFile(reader);
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) joined += blocks[i].block;
    EXPECT_EQ(status, readErr::end);
    EXPECT_EQ(joined, content);
    EXPECT_GT(count, 50u);
}

// A block and what a worker made of it.
struct countJob {
    readBlockJob in;
    std::size_t lineEnds = 0;
};

// The pipeline: blocks worked on by any worker come back in file order, on
// one thread or several, from a file or decompressed, and stepping stops
// when the last one is taken.
TEST(Pipeline, BlocksComeBackInFileOrderForAnyThreadCount) {
    std::string content;
    for (int i = 0; i < 30000; ++i) content += std::string(static_cast<std::size_t>(i * 13 % 211), 'K') + "\r\n";
    content += std::string(300000, 'W');  // longer than a block, no final LF
    scratchDir dir;
    const std::string plain = dir.file("in.fa", content);
    const std::string packed = dir.path + "/in.fa.gz";
    toolResult made = runTool("/bin/sh", {"-c", "gzip -c '" + plain + "' > '" + packed + "'"});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::string& path : {plain, packed}) {
        for (unsigned threads : {1u, 2u, 4u, 16u}) {
            seqFileReader reader;
            ASSERT_TRUE(openSeqFile(path.c_str(), reader));
            blockRun<countJob> run;
            startBlocks<countJob>(
                run, reader, {threads, 8192, false, "test"},
                {8192, 3, [](unsigned w) { return 2 * std::size_t{w} + 1; }}, [](countJob& job) {
                    job.lineEnds = static_cast<std::size_t>(std::count(job.in.block.begin(), job.in.block.end(), '\n'));
                });
            std::string joined;
            std::size_t blocks = 0, lineEnds = 0;
            while (stepBlocks(run, [&](countJob& job) {
                EXPECT_EQ(job.in.offset, joined.size());
                joined += job.in.block;
                lineEnds += job.lineEnds;
                ++blocks;
            })) {}
            stopBlocks(run);
            closeSeqFile(reader);
            const std::string at = path + ", " + std::to_string(threads) + " threads";
            EXPECT_EQ(run.status, readErr::end) << at;
            EXPECT_TRUE(joined == content) << at;
            EXPECT_EQ(lineEnds, 30000u) << at;
            EXPECT_GT(blocks, 100u) << at;
        }
    }
}

// The thread plan's rules, over every budget, kind and table: it never
// plans more threads than the budget (beside the chunk decoders that take
// the share of threads that mostly wait), one thread runs everything inline,
// a compressed input's decoder has a thread before the workers, BGZF
// inflaters and gzip chunks go only to their kinds, the chunk path once
// taken stays for larger budgets and holds most of them, and a larger
// budget never plans fewer threads.
TEST(Pipeline, ThreadPlanKeepsItsRules) {
    EXPECT_EQ(planThreads({}).budget, usableProcessors());
    EXPECT_EQ(threadBudget(0), usableProcessors());
    EXPECT_EQ(threadBudget(7), 7u);
    const inputKind kinds[] = {inputKind::plain, inputKind::stream, inputKind::blocks, inputKind::chunks};
    for (const inputKind kind : kinds) {
        for (const unsigned mostWorkers : {0u, 1u, 3u, 4u, 8u}) {
            for (const auto& [pulled, chunkPercent] : {std::pair{false, 0u}, {false, 15u}, {false, 30u}, {true, 0u}}) {
                unsigned before = 0;
                bool chunked = false;
                for (unsigned budget = 1; budget <= 80; ++budget) {
                    const threadPlan plan = planThreads({budget, kind, mostWorkers, pulled, chunkPercent});
                    const decoderThreads& decoder = plan.decoder;
                    const std::string at = "kind " + std::to_string(static_cast<int>(kind)) + ", most " +
                                           std::to_string(mostWorkers) + (pulled ? ", pulled" : "") + ", chunk " +
                                           std::to_string(chunkPercent) + " %, budget " + std::to_string(budget);
                    EXPECT_EQ(plan.budget, budget) << at;
                    EXPECT_LE(plannedThreads(plan), budget) << at;
                    EXPECT_GE(plannedThreads(plan), before) << at;
                    before = plannedThreads(plan);
                    EXPECT_LE(plan.workers, mostWorkers) << at;
                    const unsigned forTable = budget - plan.pullAhead;
                    EXPECT_EQ(plan.pullAhead, pulled && budget >= 2 ? 1u : 0u) << at;
                    if (forTable <= 1) {
                        EXPECT_EQ(plannedThreads(plan), 1 + plan.pullAhead) << at << ": all inline";
                        continue;
                    }
                    if (kind == inputKind::plain) {
                        EXPECT_EQ(decoderThreadCount(decoder), 0u) << at;
                        EXPECT_EQ(plan.workers, std::min(forTable - 1, mostWorkers)) << at << ": all to the workers";
                        continue;
                    }
                    const bool inChunks = decoder.chunkDecoders > 0;
                    EXPECT_TRUE(decoder.readAhead == 1 || inChunks) << at << ": the decoder's own thread";
                    EXPECT_FALSE(decoder.readAhead == 1 && inChunks) << at;
                    EXPECT_TRUE(kind == inputKind::blocks || decoder.bgzfInflaters == 0) << at;
                    EXPECT_TRUE(kind == inputKind::chunks || !inChunks) << at;
                    // Decoders beyond the budget only in the waiting threads' share.
                    EXPECT_EQ(decoder.chunkDecodersForWaits > 0, inChunks) << at;
                    EXPECT_LE(decoder.chunkDecodersForWaits, chunkFixedThreads) << at;
                    EXPECT_TRUE(!chunked || inChunks) << at << ": the chunk path stays";
                    chunked = inChunks;
                    EXPECT_TRUE(!inChunks || decoderThreadCount(decoder) > 2 * plan.workers) << at;
                    // The table's share on the chunk path, and never a lone worker there.
                    const unsigned chunkShare = std::min((forTable - 1) * chunkPercent / 100, mostWorkers);
                    if (inChunks) {
                        EXPECT_EQ(plan.workers, chunkShare >= 2 ? chunkShare : 0) << at;
                    }
                    EXPECT_TRUE(!inChunks || plan.workers != 1) << at << ": a lone worker";
                    EXPECT_TRUE(decoder.bgzfInflaters == 0 || plan.workers == mostWorkers) << at << ": workers first";
                }
                EXPECT_TRUE(kind != inputKind::chunks || chunked) << "some budget inflates in chunks";
            }
        }
    }
    // Texts in memory: the caller only hands out jobs, so a lone worker is
    // not worth it; no more workers than jobs or processors.
    EXPECT_EQ(planTextThreads(1, 100).workers, 0u);
    EXPECT_EQ(planTextThreads(2, 100).workers, 0u);
    for (const unsigned threads : {0u, 3u, 8u, 64u}) {
        for (const std::size_t jobs : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{1000}}) {
            const threadPlan plan = planTextThreads(threads, jobs);
            EXPECT_NE(plan.workers, 1u);
            EXPECT_LE(plan.workers, jobs);
            EXPECT_LT(plan.workers, std::min(threadBudget(threads), usableProcessors()));
        }
    }
}

// Blocks read by offset, range by range in any order: they join back to
// the file, each starts where the one before ended, holds whole lines but
// at its edges, where a line comes in pieces only when it is longer than
// the scan, and stays within its range and the next one's scan; range
// sizes that change from one range to the next (TailCut's smaller blocks)
// keep all of it. A file cut short while read ends the blocks at its end.
TEST(SeqFileReader, BlocksReadByOffsetJoinBackToTheFile) {
    std::mt19937 random(11);
    std::string content;
    while (content.size() < 40000) {
        const std::size_t length = random() % 9 == 0 ? random() % 3000 : random() % 70;
        content += random() % 4 == 0 ? ">" : "";
        content += std::string(length, "MKTAYWQ\r"[random() % 8]);
        content += '\n';
    }
    content += "KQ";  // no final LF
    scratchDir dir;
    const std::string path = dir.file("in.fa", content);
    const std::vector<std::vector<std::size_t>> sizeRuns = {{1}, {7}, {100}, {4096}, {50000}, {300, 20, 5, 900, 64}};
    for (const std::vector<std::size_t>& sizes : sizeRuns) {
        seqFileReader reader;
        ASSERT_TRUE(openSeqFile(path.c_str(), reader));
        sniffReader(reader);
        startReader(reader, {});
        ASSERT_TRUE(readableByOffset(reader));
        std::vector<blockRange> ranges = {firstRange(reader, sizes[0], sizes[1 % sizes.size()])};
        while (ranges.back().start < content.size())
            ranges.push_back(nextRange(ranges.back(), sizes[ranges.size() % sizes.size()],
                                       sizes[(ranges.size() + 3) % sizes.size()]));  // a size hint that misses
        // Read last to first: no block needs the one before it.
        std::vector<readBlockJob> jobs(ranges.size());
        for (std::size_t k = ranges.size(); k > 0; --k) readBlockAt(reader, ranges[k - 1], jobs[k - 1]);
        std::string joined;
        std::size_t k = 0;
        const std::string at = "sizes from " + std::to_string(sizes[0]);
        for (; k < jobs.size(); ++k) {
            const readBlockJob& job = jobs[k];
            EXPECT_EQ(job.offset, joined.size()) << at << ", block " << k;
            EXPECT_LE(job.block.size(), ranges[k].size + ranges[k].endScan) << at;
            const bool afterLf = job.offset == 0 || content[job.offset - 1] == '\n';
            EXPECT_EQ(job.startsInLine, !afterLf) << at << ", block " << k;
            EXPECT_TRUE(!job.endsInLine || job.block.back() != '\n') << at << ", block " << k;
            joined += job.block;
            if (job.status != readErr::more) break;
        }
        EXPECT_EQ(jobs[k].status, readErr::end) << at;
        EXPECT_TRUE(joined == content) << at;
        EXPECT_EQ(reader.bytesIn.load(), content.size()) << at << ": each byte counted once";
        // A line no longer than the scans is never cut.
        for (std::size_t i = 0; sizes.size() == 1 && sizes[0] >= 4096 && i <= k; ++i)
            EXPECT_FALSE(jobs[i].startsInLine || jobs[i].endsInLine) << at;
        closeSeqFile(reader);
    }
    // Cut short after the ranges were handed out: the blocks stop at the new end.
    const std::string cut = dir.file("cut.fa", content);
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(cut.c_str(), reader));
    sniffReader(reader);
    startReader(reader, {});
    std::vector<blockRange> ranges = {firstRange(reader, 1000, 1000)};
    while (ranges.size() < 40) ranges.push_back(nextRange(ranges.back(), 1000, 1000));
    ASSERT_EQ(truncate(cut.c_str(), 12345), 0);
    std::string joined;
    readErr status = readErr::more;
    for (std::size_t k = 0; k < ranges.size() && status == readErr::more; ++k) {
        readBlockJob job;
        readBlockAt(reader, ranges[k], job);
        joined += job.block;
        status = job.status;
    }
    EXPECT_EQ(status, readErr::end);
    EXPECT_TRUE(joined == content.substr(0, 12345));
    closeSeqFile(reader);
}

TEST(SeqFileReader, LongLinesComeInPiecesWithinTheBlockSize) {
    // Lines far longer than the block among short ones, with CR LF and no
    // final LF: the pieces join back to the file, none holds an LF, the
    // buffer never grows past the block, and each block knows its offset
    // and whether it starts or ends inside a line.
    std::string content = ">h\n" + std::string(600000, 'K') + "\r\nMK\n" + std::string(4096, '>') + "\n\n" +
                          std::string(9000, 'W') + "\nA\n" + std::string(20000, 'Q');
    const std::size_t want = 4096;
    for (bool throughPipe : {false, true}) {
        scratchDir dir;
        std::string path = dir.file("in.fa", content);
        pipeFeeder feeder;
        if (throughPipe) {
            feeder = startPipeFeeder(content, 1000);
            path = feeder.path;
        }
        seqFileReader reader;
        ASSERT_TRUE(openSeqFile(path.c_str(), reader));
        EXPECT_EQ(reader.rereadable, !throughPipe);
        const std::size_t bufferSize = std::max(reader.buf.size(), want);
        std::string joined;
        bool endedInLine = false;
        std::size_t pieces = 0;
        readErr status;
        do {
            std::string_view block;
            status = reader.readBlock(block, want);
            EXPECT_EQ(reader.blockOffset, joined.size());
            EXPECT_EQ(reader.blockStartsInLine, endedInLine);
            EXPECT_LE(reader.buf.size(), bufferSize);
            if (reader.blockEndsInLine) {
                EXPECT_EQ(block.size(), want);
                EXPECT_EQ(block.find('\n'), std::string_view::npos);
                ++pieces;
            } else if (status == readErr::more) {
                ASSERT_FALSE(block.empty());
                EXPECT_EQ(block.back(), '\n');
            }
            endedInLine = reader.blockEndsInLine;
            joined += block;
        } while (status == readErr::more);
        EXPECT_EQ(status, readErr::end);
        EXPECT_EQ(joined, content);
        EXPECT_GE(pieces, 600000 / want + 9000 / want);
        // A range read again by offset: from a file only.
        std::string again(5000, '\0');
        EXPECT_EQ(readAgain(reader, 599000, again.data(), again.size()), !throughPipe);
        if (!throughPipe) {
            EXPECT_EQ(again, content.substr(599000, 5000));
            EXPECT_FALSE(readAgain(reader, content.size() - 10, again.data(), 11));  // past the end
        }
        closeSeqFile(reader);
        endPipeFeeder(feeder);
    }
}

TEST(ForEachLine, FindsEveryLineAndItsRoleAcrossChunks) {
    // Random bytes rich in LF and ">" against a plain split, at every
    // alignment of the 64-byte chunks and the windows of lines.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 9000, 'M');
        const unsigned density = 2 + random() % 200;
        for (char& c : bytes) {
            unsigned r = random() % density;
            c = r == 0 ? '\n' : r == 1 ? '>' : static_cast<char>('A' + random() % 26);
        }
        std::vector<std::tuple<std::size_t, std::size_t, bool>> expected, got;
        for (std::size_t start = 0; start < bytes.size();) {
            std::size_t end = std::min(bytes.find('\n', start), bytes.size() - 1) + 1;
            expected.emplace_back(start, end, bytes.substr(start, end - start).find('>') != std::string::npos);
            start = end;
        }
        forEachLine(bytes,
                    [&](std::size_t start, std::size_t end, bool header) { got.emplace_back(start, end, header); });
        ASSERT_EQ(got, expected) << "round " << round << ", " << bytes.size() << " bytes";
    }
}

}  // namespace

namespace {

// Jobs whose work takes uneven time still come back in the order they were
// handed in, for any number of workers, fed by the caller or by a thread.
struct numberJob {
    int number = 0;
    int result = 0;
};

void slowSquare(numberJob& job) {
    if (job.number % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    job.result = job.number * job.number;
}

TEST(OrderedJobs, ComeBackInOrderForAnyNumberOfWorkers) {
    constexpr int count = 500;
    for (unsigned workers : {0u, 1u, 3u, 8u}) {
        orderedJobs<numberJob> jobs;
        startOrdered<numberJob>(jobs, 2 * workers + 1, workers, slowSquare);
        std::vector<int> results;
        auto takeOne = [&] {
            results.push_back(takeNext(jobs)->result);
            release(jobs);
        };
        for (int n = 0; n < count; ++n) {
            if (inFlight(jobs) == jobs.slots.size()) takeOne();
            nextFree(jobs).number = n;
            submit(jobs);
        }
        while (inFlight(jobs) > 0) takeOne();
        stopOrdered(jobs);
        ASSERT_EQ(results.size(), static_cast<std::size_t>(count)) << workers << " workers";
        for (int n = 0; n < count; ++n) ASSERT_EQ(results[n], n * n) << workers << " workers, job " << n;
    }
}

// In batches too: a worker claims several jobs at once, the feeder fills
// several free slots at once (the last batch cut short by the last job).
TEST(OrderedJobs, FeedingThreadHandsInEveryJobUpToTheLast) {
    const struct {
        unsigned workers;
        std::size_t slots, batch;
    } cases[] = {{0, 4, 1}, {2, 4, 1}, {2, 4, 3}, {3, 12, 4}};
    for (const auto& c : cases) {
        const unsigned workers = c.workers;
        int next = 0;
        orderedJobs<numberJob> jobs;
        jobs.batch = c.batch;
        std::function<void(numberJob&)> work;
        if (workers > 0) work = slowSquare;
        startOrdered<numberJob>(jobs, c.slots, workers, work, [&next, workers](numberJob& job) {
            job.number = next++;
            // With workers the result must come from their work.
            job.result = workers > 0 ? -1 : job.number * job.number;
            return job.number < 299;
        });
        int expected = 0;
        while (numberJob* job = takeNext(jobs)) {
            EXPECT_EQ(job->number, expected);
            EXPECT_EQ(job->result, expected * expected);
            ++expected;
            release(jobs);
        }
        stopOrdered(jobs);
        EXPECT_EQ(expected, 300) << workers << " workers, batches of " << c.batch;
    }
}

// Two stages in turn, the later one without workers of its own: the
// earlier one's workers, and its consumer while it waits, do its work. Every
// job of both comes back in order with its work done (a later job nobody
// works on would never come back: the run is given 10 s), and stopping in
// the middle gets every thread back.
TEST(OrderedJobs, LaterStageWorkedByTheEarlierOnesWorkers) {
    const struct {
        unsigned workers;
        std::size_t slots, laterSlots;
        int stopAfter;  // later jobs taken before stopping (-1: all)
    } cases[] = {{1, 2, 1, -1}, {3, 4, 2, -1}, {3, 8, 6, -1}, {3, 4, 2, 40}};
    for (const auto& c : cases) {
        const std::string at = std::to_string(c.workers) + " workers, " + std::to_string(c.slots) + " and " +
                               std::to_string(c.laterSlots) + " slots";
        std::atomic<bool> done{false};
        int taken = 0;
        bool inOrder = true;
        std::thread consumer([&] {
            int next = 0;
            orderedJobs<numberJob> earlier, later;
            serveLaterStage(earlier, later);
            startOrdered<numberJob>(earlier, c.slots, c.workers, slowSquare, [&next](numberJob& job) {
                job.number = next++;
                job.result = -1;
                return job.number < 299;
            });
            startOrdered<numberJob>(
                later, c.laterSlots, 0, [](numberJob& job) { job.result += 1; },
                [&earlier, &later](numberJob& job) {
                    const numberJob* from = takeNextHelping(earlier, later);
                    if (!from) return false;
                    job.number = from->number;
                    job.result = from->result;
                    release(earlier);
                    return job.number < 299;
                });
            while (numberJob* job = takeNext(later)) {
                inOrder = inOrder && job->number == taken && job->result == taken * taken + 1;
                ++taken;
                release(later);
                if (taken == c.stopAfter) break;
            }
            stopOrdered(earlier);
            stopOrdered(later);
            done = earlier.threads.empty() && later.threads.empty();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done) {
            consumer.detach();  // it hangs: the test ends here
            FAIL() << at << ": no end within 10 s, " << taken << " jobs taken";
        }
        consumer.join();
        EXPECT_TRUE(inOrder) << at;
        EXPECT_EQ(taken, c.stopAfter < 0 ? 300 : c.stopAfter) << at;
    }
}

// A consumer that stops early still gets the feeding thread back: it was
// waiting for a slot, and returns once told to stop.
TEST(OrderedJobs, StopsWithAFeederWaitingForASlot) {
    std::atomic<int> fed{0};
    std::atomic<bool> stopped{false};
    std::thread consumer([&] {
        orderedJobs<numberJob> jobs;
        startOrdered<numberJob>(jobs, 2, 0, {}, [&fed](numberJob&) {
            ++fed;
            return true;
        });
        if (takeNext(jobs) != nullptr) release(jobs);
        while (fed < 3) std::this_thread::yield();  // both slots full again: the feeder waits
        stopOrdered(jobs);
        stopped = jobs.threads.empty();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!stopped) {
        consumer.detach();  // it hangs: the test ends here
        FAIL() << "the feeder did not return within 10 s";
    }
    consumer.join();
    EXPECT_EQ(fed, 3);
}

TEST(Progress, TextOfTheLine) {
    const struct {
        std::uint64_t done, total;
        double seconds;
        const char* text;
    } cases[] = {
        {52'300'000, 75'300'000, 0.5, "52.3 MB of 75.3 MB (69%), 104.6 MB/s, 0:00 left"},
        {1'000'000'000, 4'000'000'000, 2, "1.0 GB of 4.0 GB (25%), 500.0 MB/s, 0:06 left"},
        {10'000'000, 7'210'000'000, 1, "10.0 MB of 7.2 GB (0%), 10.0 MB/s, 12:00 left"},
        {1'000'000, 3'601'000'000, 1, "1.0 MB of 3.6 GB (0%), 1.0 MB/s, 1:00:00 left"},
        {75'300'000, 75'300'000, 1, "75.3 MB of 75.3 MB (100%), 75.3 MB/s"},
        {999, 0, 1, "999 B, 999 B/s"},  // a pipe: the size is not known
        {52'300'000, 0, 0.25, "52.3 MB, 209.2 MB/s"},
        {0, 1000, 0, "0 B of 1.0 kB (0%)"},
        // A file that grew while it was read.
        {2000, 1000, 1, "2.0 kB of 1.0 kB (100%), 2.0 kB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(progressText(c.done, c.total, c.seconds), c.text);
    // Compressed input: the bytes decoded and their rate follow.
    EXPECT_EQ(progressText(10'000'000, 40'000'000, 2, 31'000'000),
              "10.0 MB of 40.0 MB (25%), 5.0 MB/s, 0:06 left; 31.0 MB decoded, 15.5 MB/s");
    EXPECT_EQ(progressText(5000, 0, 0, 8000), "5.0 kB; 8.0 kB decoded");
}

// On a terminal, drawn in place: each drawing starts with CR and covers the
// one before it; the end clears it. Nothing at all when it was not asked for.
TEST(Progress, DrawsInPlaceAndClearsOnATerminal) {
    scratchDir dir;
    const std::string path = dir.file("in.fa", std::string(3000, 'K'));
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(path.c_str(), reader));
    EXPECT_EQ(reader.bytesTotal, 3000u);
    std::string_view block;
    reader.readBlock(block, 1000);
    // A pseudo-terminal, raw, so that its other end reads the bytes as written.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int fd = ::open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios raw;
    ASSERT_EQ(tcgetattr(fd, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
    progressLine line = startProgress(true, "Tool", reader, fd);
    ASSERT_TRUE(line.inPlace);
    drawProgress(line, line.started + std::chrono::seconds(1));
    reader.bytesTotal = 0;  // the shorter line of a pipe must cover the longer one
    drawProgress(line, line.started + std::chrono::seconds(2));
    endProgress(line);
    progressLine quiet = startProgress(false, "Tool", reader, fd);
    tickProgress(quiet);
    endProgress(quiet);
    closeSeqFile(reader);
    const std::string first = "Tool: 3.0 kB of 3.0 kB (100%), 3.0 kB/s";
    const std::string second = "Tool: 3.0 kB, 1.5 kB/s";
    const std::string expected = "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') + "\r" +
                                 std::string(first.size(), ' ') + "\r";
    std::string screen(expected.size() + 100, '\0');
    std::size_t got = 0;
    pollfd ready{terminal, POLLIN, 0};
    while (got < expected.size() && poll(&ready, 1, 1000) > 0) {
        const ssize_t n = read(terminal, screen.data() + got, screen.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    screen.resize(got);
    ::close(fd);
    ::close(terminal);
    EXPECT_TRUE(sameBytes(expected, screen));
}

// Into a file (a log): whole lines, at most every ten seconds, and the last
// one at the end; no CR.
TEST(Progress, WritesWholeLinesIntoALog) {
    scratchDir dir;
    const std::string path = dir.file("in.fa", std::string(3000, 'K'));
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(path.c_str(), reader));
    std::string_view block;
    reader.readBlock(block, 1000);
    const std::string log = dir.path + "/log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    progressLine line = startProgress(true, "Tool", reader, fd);
    EXPECT_FALSE(line.inPlace);
    tickProgress(line);  // too soon for a log
    drawProgress(line, line.started + std::chrono::seconds(1));
    endProgress(line);
    endProgress(line);  // once only
    ::close(fd);
    closeSeqFile(reader);
    const std::string written = readFileBytes(log);
    EXPECT_EQ(written.find('\r'), std::string::npos) << visible(written);
    ASSERT_EQ(std::count(written.begin(), written.end(), '\n'), 2) << visible(written);
    EXPECT_EQ(written.substr(0, written.find('\n') + 1), "Tool: 3.0 kB of 3.0 kB (100%), 3.0 kB/s\n");
    EXPECT_EQ(written.rfind("Tool: 3.0 kB of 3.0 kB (100%)", written.size()), written.find('\n') + 1);
}

TEST(JoinedResidues, LinesWithoutTheirEndsJoined) {
    const struct {
        std::string lines, residues;
    } cases[] = {
        {"", ""},
        {"MK\n", "MK"},
        {"MK", "MK"},
        {"MK\r\n", "MK"},
        {"\r\n", ""},
        {"MK\nDG\n", "MKDG"},
        {"MK\n\nDG", "MKDG"},
        {"MK\r\nDG\r\n", "MKDG"},
        {"M\rK\nD\n", "M\rKD"},  // a CR inside a line stays
        {"\rMK\n\r\rDG\r\n", "MKDG"},
        {std::string(40, 'A') + "\n" + std::string(40, 'C') + "\n", std::string(40, 'A') + std::string(40, 'C')},
    };
    std::string joined;
    for (const auto& c : cases) EXPECT_EQ(joinedResidues(c.lines, joined), c.residues) << visible(c.lines);
    // Lines of every width around the 32 bytes the vector pass takes at a
    // time, LF only or with a CR now and then.
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        std::string lines, expected;
        for (int line = 0, count = static_cast<int>(random() % 12); line < count; ++line) {
            std::string residues;
            for (unsigned i = 0, width = static_cast<unsigned>(random() % 70); i < width; ++i)
                residues += static_cast<char>('A' + random() % 26);
            const bool crLf = round % 4 == 0 && random() % 3 == 0;
            lines += residues + (crLf ? "\r\n" : "\n");
            expected += residues;
        }
        if (!lines.empty() && random() % 2) lines.pop_back();  // no LF at the end
        EXPECT_EQ(joinedResidues(lines, joined), expected) << visible(lines);
    }
}

TEST(FormatOf, SignaturesInFullOrPlainBytes) {
    const std::pair<std::string, sourceFormat> cases[] = {
        {"\x1f\x8b\x08", sourceFormat::gzip},
        {"\x1f\x8b", sourceFormat::plain},  // shorter than the signature
        {"\x1f\x8b\x07\x00", sourceFormat::plain},
        {"\x28\xb5\x2f\xfd", sourceFormat::zstd},
        {"\x28\xb5\x2f\xfc", sourceFormat::plain},
        {"\x50\x2a\x4d\x18", sourceFormat::zstd},  // skippable frames, the first and last magic
        {"\x5f\x2a\x4d\x18", sourceFormat::zstd},
        {"\x60\x2a\x4d\x18", sourceFormat::plain},
        {"\x50\x2a\x4d", sourceFormat::plain},
        {std::string("\xfd"
                     "7zXZ\0",
                     6),
         sourceFormat::xz},
        {"\xfd"
         "7zXZ",
         sourceFormat::plain},
        {"BZh91AY&SY", sourceFormat::bzip2},
        {"BZh1\x17\x72\x45\x38\x50\x90", sourceFormat::bzip2},  // an empty stream
        {"BZh01AY&SY", sourceFormat::plain},
        {"BZh91AY&SX", sourceFormat::plain},
        {"BZh9 protein", sourceFormat::plain},
        {">sp|P1\nMKT", sourceFormat::plain},
        {"", sourceFormat::plain},
    };
    for (const auto& [head, format] : cases)
        EXPECT_EQ(formatOf(reinterpret_cast<const unsigned char*>(head.data()), head.size()), format) << visible(head);
}

// The content of `path` through the reader with the decoder's threads of a
// budget of `threads`, and its counts.
struct readBack {
    std::string content;
    readErr status;
    std::uint64_t bytesIn, bytesTotal;
};

readBack readThrough(const std::string& path, unsigned threads) {
    seqFileReader reader;
    EXPECT_TRUE(openSeqFile(path.c_str(), reader));
    startReader(reader, planThreads({threads, sniffReader(reader), 3}).decoder);
    readBack got{{}, readErr::more, 0, 0};
    while (got.status == readErr::more) {
        std::string_view block;
        got.status = reader.readBlock(block, 8192);
        got.content += block;
    }
    got.bytesIn = reader.bytesIn;
    got.bytesTotal = reader.bytesTotal;
    closeSeqFile(reader);
    return got;
}

TEST(SeqFileReader, CompressedContentForAnyThreadBudget) {
    std::string content;
    for (int i = 0; content.size() < 1'500'000; ++i)
        content += ">r" + std::to_string(i) + "\n" +
                   std::string(static_cast<std::size_t>(i * 37 % 700), "MKTAYW"[i % 6]) + "\n";
    scratchDir dir;
    const std::string plain = dir.file("in.fa", content);
    for (const char* tool : {"gzip", "bgzip", "zstd -q", "pzstd -q", "xz", "bzip2"}) {
        const std::string packed = dir.path + "/packed";
        toolResult made = runTool("/bin/sh", {"-c", std::string(tool) + " -c < " + plain + " > " + packed});
        ASSERT_EQ(made.status, 0) << tool;
        const std::uint64_t size = readFileBytes(packed).size();
        for (unsigned threads : {1u, 2u, 4u, 6u, 16u}) {
            readBack got = readThrough(packed, threads);
            EXPECT_EQ(got.status, readErr::end) << tool << ", " << threads << " threads";
            EXPECT_TRUE(got.content == content) << tool << ", " << threads << " threads";
            EXPECT_EQ(got.bytesIn, size) << tool;
            EXPECT_EQ(got.bytesTotal, size) << tool;
        }
    }
}

TEST(SeqFileReader, PipeHasNoKnownSize) {
    pipeFeeder feeder = startPipeFeeder(">p\nMKT\n");
    readBack got = readThrough(feeder.path, 1);
    endPipeFeeder(feeder);
    EXPECT_EQ(got.content, ">p\nMKT\n");
    EXPECT_EQ(got.bytesIn, 7u);
    EXPECT_EQ(got.bytesTotal, 0u);
}

// Where a part's edge falls by the rule itself: the first line that starts
// at or after `at` and holds ">" (0 for 0), else the end.
std::size_t partEdge(const std::string& content, std::size_t at) {
    if (at == 0) return 0;
    for (std::size_t start = at; start < content.size();) {
        if (content[start - 1] != '\n') {
            const std::size_t lf = content.find('\n', start);
            if (lf == std::string::npos) break;
            start = lf + 1;
            continue;
        }
        const std::size_t lf = content.find('\n', start);
        const std::size_t end = lf == std::string::npos ? content.size() : lf;
        if (content.find('>', start) < end) return start;
        start = end + 1;
    }
    return content.size();
}

std::string partBytes(const std::string& path, std::uint64_t from, std::uint64_t to) {
    int err = 0;
    seqInput part = openSeqInputPart(path.c_str(), from, to, err);
    EXPECT_TRUE(part) << std::strerror(err);
    if (!part) return {};
    std::string bytes;
    std::string_view line;
    readErr status = readErr::more;
    while (status == readErr::more) {
        status = readLine(*part, line);
        bytes += line;
    }
    EXPECT_EQ(status, readErr::end);
    return bytes;
}

std::vector<std::pair<std::string, featureBits>> recordRows(seqFileReader& input, unsigned threads) {
    std::vector<std::pair<std::string, featureBits>> rows;
    tablePullPtr pull = pullRecordTable(input, tableSettings{.threads = threads, .blockSize = 4096});
    tableBatch batch;
    readErr status = readErr::more;
    while (status == readErr::more) {
        status = nextBatch(*pull, batch);
        std::size_t from = 0;
        for (std::size_t i = 0; i < batch.ends.size(); ++i) {
            rows.emplace_back(batch.text.substr(from, batch.ends[i] - from), batch.bits[i]);
            from = batch.ends[i];
        }
    }
    EXPECT_EQ(status, readErr::end);
    return rows;
}

TEST(PlainFileParts, CutAtHeaderLinesAndJoinBackToTheFile) {
    const std::string longLine(200'000, 'K');  // longer than a scan's piece
    const std::string contents[] = {
        "MKT\nGD\n>p1 x\nMKDG\r\nAY\n>p2\n\n>p3\nRR",  // residues before the first header, no last LF
        ">a\nMK>T\nGD\n x>y\nAA\n>b\n",                // ">" inside lines
        ">a\n" + longLine + "\n>b\nMK\n" + longLine + "\n>c\nGD\n",
        "MKTAY\nGD\n",  // no header line: one part holds it all
        "",
        generatedFasta(300'000, 3),
    };
    scratchDir dir;
    for (const std::string& content : contents) {
        const std::string path = dir.file("in.fa", content);
        std::uint64_t size = 0;
        int err = -1;
        ASSERT_TRUE(plainFileSize(path.c_str(), size, err));
        EXPECT_EQ(size, content.size());
        std::mt19937 random(11);
        for (std::size_t parts : {1, 2, 3, 7, 40}) {
            // Offsets spread evenly, then at random, some past the end.
            std::vector<std::uint64_t> cuts{0};
            for (std::size_t i = 1; i < parts; ++i)
                cuts.push_back(parts < 7 ? content.size() * i / parts : random() % (content.size() + 20));
            std::sort(cuts.begin(), cuts.end());
            cuts.push_back(content.size() + 5);
            std::string joined;
            for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
                const std::string bytes = partBytes(path, cuts[i], cuts[i + 1]);
                const std::size_t begin = partEdge(content, cuts[i]), end = partEdge(content, cuts[i + 1]);
                EXPECT_EQ(visible(bytes), visible(content.substr(begin, std::max(begin, end) - begin)))
                    << "part [" << cuts[i] << ", " << cuts[i + 1] << ")";
                joined += bytes;
            }
            EXPECT_TRUE(sameBytes(content, joined));
        }
        // A table over parts: the rows of the file's table, on any thread count.
        int openErr = 0;
        seqInput whole = openSeqInput(path.c_str(), openErr);
        ASSERT_TRUE(whole);
        const auto want = recordRows(*whole, 1);
        for (unsigned threads : {1u, 4u}) {
            std::vector<std::pair<std::string, featureBits>> rows;
            const std::uint64_t third = content.size() / 3;
            for (std::uint64_t from = 0; from <= content.size(); from += third + 1) {
                seqInput part = openSeqInputPart(path.c_str(), from, from + third + 1, openErr);
                ASSERT_TRUE(part);
                const auto partRows = recordRows(*part, threads);
                rows.insert(rows.end(), partRows.begin(), partRows.end());
            }
            EXPECT_TRUE(rows == want) << threads << " threads";
        }
    }
}

TEST(PlainFileParts, OnlyAPlainRegularFileHasParts) {
    scratchDir dir;
    const std::string plain = dir.file("in.fa", ">a\nMK\n");
    const std::string packed = dir.path + "/in.fa.gz";
    ASSERT_EQ(runTool("/bin/sh", {"-c", "gzip -c < " + plain + " > " + packed}).status, 0);
    std::uint64_t size = 0;
    int err = -1;
    EXPECT_FALSE(plainFileSize(packed.c_str(), size, err));
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(plainFileSize(dir.path.c_str(), size, err));  // a folder
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(plainFileSize((dir.path + "/missing").c_str(), size, err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(openSeqInputPart(packed.c_str(), 0, 10, err));
    EXPECT_EQ(err, EINVAL);
    EXPECT_FALSE(openSeqInputPart((dir.path + "/missing").c_str(), 0, 10, err));
    EXPECT_EQ(err, ENOENT);
}

}  // namespace
