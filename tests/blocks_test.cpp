// Every table over every block size: block ends fall at every place of
// small inputs, so that most lines come in pieces (a header line's
// identifier cut anywhere, its ">" or its first space in a later piece than
// its start, CR runs across pieces, pairs across pieces, records shorter and
// longer than N on either side), on one thread and several (on eight a
// file's blocks are read by offset), from a file and through a pipe. Each
// table must equal its plain rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/plain_table.h"
#include "testkit/table_runner.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

struct boundaryCase {
    const char* name;
    std::string input;
};

struct tableCases {
    tableKind kind;
    const char* name;
    std::vector<std::uint64_t> lengths;  // TailCut's N; one 0 for MotifBits
    std::vector<boundaryCase> cases;
};

std::string expectedOf(const FeatureSet& set, tableKind kind, const std::string& input, std::uint64_t fragLen) {
    if (kind == tableKind::tailCut) return plain::tailCut(input, fragLen);
    const std::string table =
        kind == tableKind::records ? plain::recordTable(set, input) : plain::lineTable(set, input);
    return std::string(tableHeader) + table;
}

TEST(Tables, BlockBoundariesGiveThePlainRuleOnAnyNumberOfThreads) {
    const std::vector<boundaryCase> motifCases = {
        {"a long header line, its first space far in",
         ">sp|P0A7|a,header_longer_than_the_block desc\nMKTAYDGSK\n>b\nMK\n"},
        {"a late > turns a long line into a header line", "MKTAYIAKQRQISFVKSH>late one\nMKTA\nYI\n>x\"q\nDGRR"},
        {"CR runs at the ends and inside lines",
         ">p\r\nMKT\r\r\n\r\nAY\r\n>q x\r\n\r\r\r\r\r\r\nK\rK\r\r\r\rKK\r\n\r\r>P\r\rX\r\r\n"},
        {"pairs across line ends", "DGR\nRA\n>P1\nKAKDGSRRKKREEKRA\nGADARRLKAKDASTVT\nD\nG\n"},
        {"empty lines, header lines without residues, no final LF", ">a\n\n>b\n>c\nM\n\n\n>d\nDGAAGRAARR"},
    };
    const tableCases tables[] = {
        {tableKind::lines, "MotifBits", {0}, motifCases},
        {tableKind::records, "MotifBits --records", {0}, motifCases},
        {tableKind::tailCut,
         "TailCut",
         {0, 1, 4, 30},
         {
             {"short and long records in turn", ">s1\nMK\n>long one\nMKTAYIAKQRQISF\n>s2\nA\n>l2 x\nQRQISFVKSHFSRQ\n"},
             {"a record wrapped over short lines", ">w\nMKT\nAYI\nAKQ\nRQI\nSFV\n>n\nKSH\n"},
             {"a long header line, then residues",
              ">sp|P0A7|a header line far longer than the block\nMKTAYIAKQ\n>b\nMK\n"},
             {"a late > turns a long line into a header line", "MKTAYIAKQRQISFVKSH>late\nMKTA\nYI\n>x\nMKT\n"},
             {"residues before the first header line", "MKTAYIAKQRQ\nAY\n>p\nQ\n"},
             {"CR LF, CR runs and CR inside lines",
              ">p\r\nMKT\r\r\n\r\nAY\r\n>q x\r\n\r\r\r\r\r\r\nK\rK\r\r\r\rKK\r\n"},
             {"empty lines and header lines without residues", ">a\n\n>b\n>c\nM\n\n\n>d\n"},
             {"no final LF", ">p\nMKTAYIAKQRQISF\n>q\nMKTAYIAKQRQISFVK"},
         }},
    };
    const FeatureSet set = buildFeatureSet();
    scratchDir dir;
    for (const tableCases& table : tables) {
        for (const boundaryCase& c : table.cases) {
            const std::string path = dir.file("in.fa", c.input);
            for (std::uint64_t fragLen : table.lengths) {
                const std::string expected = expectedOf(set, table.kind, c.input, fragLen);
                for (std::size_t blockSize = 1; blockSize <= c.input.size() + 1; ++blockSize) {
                    for (unsigned threads : {1u, 2u, 5u, 8u}) {
                        for (bool throughPipe : {false, true}) {
                            const std::string at = std::string(table.name) + " N " + std::to_string(fragLen) + ", " +
                                                   c.name + ", block " + std::to_string(blockSize) + ", threads " +
                                                   std::to_string(threads) + (throughPipe ? ", pipe" : "");
                            const inProcessRun run =
                                runInProcess(c.input, path, throughPipe, [&](std::string& inPath, int outFd) {
                                    return runTable(table.kind, inPath.c_str(), fragLen, outFd, {threads, blockSize});
                                });
                            EXPECT_EQ(run.status, 0) << at;
                            ASSERT_TRUE(sameBytes(expected, run.out)) << at;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
