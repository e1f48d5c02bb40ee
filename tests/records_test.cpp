// The values per record: blocks cut anywhere between lines give the rows of
// the whole file, and identifiers are written as CSV fields.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "features/features.h"
#include "seqio/lines.h"
#include "seqio/reader.h"
#include "tables/record_table.h"
#include "testkit/plain_table.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

struct row {
    std::string id;
    featureBits bits;
    bool operator==(const row&) const = default;
};

// The rows by the plain rule: each record's trimmed lines joined, then the
// direct search over them.
std::vector<row> plainRows(const FeatureSet& set, std::string_view text) {
    std::vector<row> rows;
    std::string id, seq;
    bool fromHeader = false;
    auto finish = [&] {
        if (fromHeader || !seq.empty()) rows.push_back({id, seq.empty() ? 0 : evaluatePlain(set, seq)});
    };
    plain::forEachLine(text, [&](std::string_view line) {
        if (!isHeaderLine(line)) {
            seq += line;
            return;
        }
        finish();
        id = plain::identifier(line);
        seq.clear();
        fromHeader = true;
    });
    finish();
    return rows;
}

// Records with lines of one to five residues, so that every feature can
// stand across one or more line ends, and the odd lines: empty, CR LF,
// header lines in a row, residues before the first header line.
std::string shortLineFasta(std::mt19937& random) {
    const std::string residues = "DGSRKAEILTNxX";
    std::string text;
    if (random() % 3 == 0) text += "RA\nD\n";
    for (int record = 0, records = static_cast<int>(random() % 8); record < records; ++record) {
        text += ">P" + std::to_string(record) + (random() % 2 ? " words\n" : "\r\n");
        for (int line = 0, lines = static_cast<int>(random() % 6); line < lines; ++line) {
            for (unsigned i = 0, width = static_cast<unsigned>(random() % 6); i < width; ++i)
                text += residues[random() % residues.size()];
            text += random() % 4 ? "\n" : "\r\n";
        }
    }
    return text;
}

// The rows of a batch, as a front end other than the CSV one takes them.
void takeRows(const tableBatch& batch, std::vector<row>& rows) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < batch.ends.size(); ++i) {
        rows.push_back({batch.text.substr(from, batch.ends[i] - from), batch.bits[i]});
        from = batch.ends[i];
    }
}

std::vector<row> rowsOverBlocks(const FeatureSet& set, const std::vector<std::string_view>& blocks) {
    tableBatch batch;
    tableBatch* into = &batch;
    const batchSink sink{&into};
    recordCarry carry;
    blockRecords records;
    std::string joined;
    for (std::string_view block : blocks) {
        splitRecords(set, block, records, joined);
        takeRecords(set, carry, records, sink);
    }
    endRecords(carry, sink);
    std::vector<row> rows;
    takeRows(batch, rows);
    return rows;
}

TEST(Records, BlocksCutAnywhereBetweenLinesGiveTheWholeFilesRows) {
    const FeatureSet set = buildFeatureSet();
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        const std::string text = shortLineFasta(random);
        const std::vector<row> expected = plainRows(set, text);
        // Cut after each line with a chance of 1 in `cutEvery`: every line
        // its own block, a few cuts, or none.
        for (unsigned cutEvery : {1u, 3u, 1000000u}) {
            std::vector<std::string_view> blocks;
            // Padded as the reader's blocks are: a record's residues are evaluated in place.
            const std::string room = text + std::string(evalPadding, 'K');
            const std::string_view rest = std::string_view(room).substr(0, text.size());
            std::size_t from = 0;
            for (std::size_t at = 0; at < rest.size(); ++at)
                if (rest[at] == '\n' && random() % cutEvery == 0) {
                    blocks.push_back(rest.substr(from, at + 1 - from));
                    from = at + 1;
                }
            blocks.push_back(rest.substr(from));
            ASSERT_EQ(rowsOverBlocks(set, blocks), expected) << visible(text) << " cut 1 in " << cutEvery;
        }
    }
}

TEST(Records, IdentifiersAreCsvFields) {
    struct fieldCase {
        std::string id, written;
    };
    const fieldCase cases[] = {
        {"P1", "P1"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"\"q\"", "\"\"\"q\"\"\""},
        {"say\"hi", "\"say\"\"hi\""},
        {"P1\rX", "\"P1\rX\""},
        {"tab\there", "tab\there"},
    };
    for (const fieldCase& c : cases) {
        std::string row;
        appendRecordRow(row, c.id, 1);
        std::string values;
        plain::appendValues(values, 1);
        EXPECT_TRUE(sameBytes(c.written + values + "\n", row)) << visible(c.id);
    }
}

// The whole table a batch at a time, as a front end other than the CSV one
// gets it: read in blocks, on one thread or several, the rows in file order.
TEST(Records, TableInBatchesForAnyThreadCount) {
    const FeatureSet set = buildFeatureSet();
    std::mt19937 random(9);
    std::string text;
    while (text.size() < std::size_t{3} << 20) text += shortLineFasta(random);
    const std::vector<row> expected = plainRows(set, text);
    scratchDir dir;
    const std::string path = dir.file("in.fa", text);
    for (unsigned threads : {1u, 2u, 4u}) {
        std::vector<row> rows;
        int err = 0;
        const seqInput input = openSeqInput(path.c_str(), err);
        ASSERT_TRUE(input);
        const tablePullPtr pull = pullRecordTable(*input, {threads, 0, false, "test"});
        tableBatch batch;
        readErr status;
        do {
            status = nextBatch(*pull, batch);
            takeRows(batch, rows);
        } while (status == readErr::more);
        EXPECT_EQ(status, readErr::end);
        EXPECT_EQ(rows.size(), expected.size()) << threads << " threads";
        EXPECT_TRUE(rows == expected) << threads << " threads";
    }
}

}  // namespace
