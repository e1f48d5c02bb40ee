#include <fcntl.h>

#include <string>
#include <utility>
#include <vector>

#include "seqio/seqio.h"
#include "tests/run_tool.h"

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
        EXPECT_EQ(block.back(), '\n');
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
    for (int i = 0; i < 5000; ++i) content += ">r" + std::to_string(i) + "\n" + std::string(static_cast<std::size_t>(i % 500), 'M') + "\n";
    scratchDir dir;
    std::string path = dir.file("in.fa", content);
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(path.c_str(), reader));
    // Every block keeps its own memory; they are joined only at the end.
    std::vector<std::vector<char>> memories(1000);
    std::vector<std::string_view> blocks;
    readErr status;
    do {
        std::string_view block;
        status = reader.readBlock(block, 8192);
        ASSERT_LT(blocks.size(), memories.size());
        keepBlock(reader, memories[blocks.size()]);
        blocks.push_back(block);
    } while (status == readErr::more);
    closeSeqFile(reader);
    std::string joined;
    for (std::string_view block : blocks) joined += block;
    EXPECT_EQ(status, readErr::end);
    EXPECT_EQ(joined, content);
    EXPECT_GT(blocks.size(), 50u);
}

TEST(SeqFileReader, BlocksReadAheadJoinBackToTheFile) {
    std::string content;
    for (int i = 0; i < 30000; ++i) content += std::string(static_cast<std::size_t>(i * 13 % 211), 'K') + "\r\n";
    content += std::string(300000, 'W');  // longer than a block, no final LF
    scratchDir dir;
    std::string path = dir.file("in.fa", content);
    seqFileReader reader;
    ASSERT_TRUE(openSeqFile(path.c_str(), reader));
    blockReadAhead ahead{reader, 8192, {}, {}, {}, 0, 0, {}, {}, {}};
    startReadAhead(ahead);
    std::string joined;
    readErr status;
    std::size_t blocks = 0;
    do {
        std::string_view block;
        status = nextBlock(ahead, block);
        joined += block;  // the block is valid until the next call
        ++blocks;
        if (status == readErr::more) {
            EXPECT_EQ(block.back(), '\n');
        }
    } while (status == readErr::more);
    stopReadAhead(ahead);
    closeSeqFile(reader);
    EXPECT_EQ(status, readErr::end);
    EXPECT_EQ(joined, content);
    EXPECT_GT(blocks, 100u);
}

}  // namespace
