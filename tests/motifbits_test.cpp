// MotifBits run end to end on small files: whole standard output, standard
// error and exit status.
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "features/features.h"
#include "protseq.h"
#include "seqio/lines.h"
#include "seqio/reader.h"
#include "testkit/plain_table.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

// Ends with its own LF, so an expected output is this string followed straight by the first
// identifier or row.
const std::string header(tableHeader);

// The text a row carries after its identifier when no feature is found. With its LF it takes 87
// bytes, the figure the size check on the real proteins uses.
const std::string zeros = tableValues({});
// Values for the residues MKDG: four single residues, and DG because D and G are neighbours.
const std::string mkdg = tableValues({"D", "G", "K", "M", "DG"});
// Values for KAK: the two K stand one residue apart, which sets KxK. A has no entry of its own in
// the list.
const std::string kak = tableValues({"K", "KxK"});

// Shared by the line-mode and the record-mode tests, which both put the header row before
// `expected` when they compare.
struct fileCase {
    const char* name;
    // A std::string and not a C string, so that a case can hold NUL bytes; such a case must give
    // its length, as a plain literal would end at the first NUL.
    std::string input;
    std::string expected;  // after the header row
};

// Without --records a header line writes its identifier and no LF, and a non-empty sequence line
// writes its values and an LF. That is why two headers in a row run together as "P1P2", a header
// at the end leaves the output without a final LF, and the second line of a wrapped sequence gives
// a row with no identifier. A ">" anywhere makes the line a header: "MK>LV" after ">P1" yields
// "P1MKLV". In the NUL case K, NUL, K sets K but not KxK, so a NUL does not count as the residue
// between.
TEST(MotifBits, FileCases) {
    const fileCase cases[] = {
        {"empty file", "", ""},
        {"one protein", ">sp|P1|ABC_HUMAN Some protein\nMKDG\n", "sp|P1|ABC_HUMAN" + mkdg + "\n"},
        {"no final LF", ">P1\nMKDG", "P1" + mkdg + "\n"},
        {"CR LF line ends", ">P1 x\r\nMKDG\r\n>P2\r\nKAK\r\n", "P1" + mkdg + "\nP2" + kak + "\n"},
        {"CR inside the identifier", ">P1\rX\nKAK\n", "P1\rX" + kak + "\n"},
        {"wrapped sequence", ">P1\nMKDG\nKAK\n\nGAD\n",
         "P1" + mkdg + "\n" + kak + "\n" + tableValues({"G", "D", "GxD"}) + "\n"},
        {"two headers in a row", ">P1\n>P2 d\nKAK\n", "P1P2" + kak + "\n"},
        {"header last", ">P1\nKAK\n>P2 end", "P1" + kak + "\nP2"},
        {"header last with LF", ">P1\nKAK\n>P2\n", "P1" + kak + "\nP2"},
        {"sequence before any header", "KAK\n>P1\nMKDG\n", kak + "\nP1" + mkdg + "\n"},
        {"bare > and >>", ">\nKAK\n>>\nMKDG\n", kak + "\n" + mkdg + "\n"},
        {"space right after >", "> P1 x\nKAK\n", kak + "\n"},
        {"> removed everywhere", ">P1>x y\nKAK\n", "P1x" + kak + "\n"},
        {"tab does not end the identifier", ">P1\tdesc here\nKAK\n", "P1\tdesc" + kak + "\n"},
        {"spaces-only line", ">P1\n   \n", "P1" + zeros + "\n"},
        {"> inside a sequence line", ">P1\nMK>LV\nKAK\n", "P1MKLV" + kak + "\n"},
        {"byte-order mark", "\xef\xbb\xbf>P1\nKAK\n", "\xef\xbb\xbfP1" + kak + "\n"},
        {"percent signs", ">P%s1%n\nKAK\n", "P%s1%n" + kak + "\n"},
        {"comma in identifier", ">a,b c\nKAK\n", "a,b" + kak + "\n"},
        {"NUL and high bytes", std::string(">P\0\xff 1\nK\0K\xe9\n", 12),
         std::string("P\0\xff", 3) + tableValues({"K"}) + "\n"},
        {"lower case", ">p\nmkdg\n", "p" + zeros + "\n"},
        {"CR-only line ends are one line", ">P1\rKAK\r", "P1\rKAK"},
        {"only line ends", "\r\n\n\r\n", ""},
    };
    scratchDir dir;
    for (const fileCase& c : cases) {
        std::string path = dir.file("in.fa", c.input);
        toolResult result = runTool(MOTIFBITS_EXE, {path});
        EXPECT_TRUE(sameBytes(header + c.expected, result.out)) << c.name;
        // Some of these inputs may draw warnings, which are dropped before the check; anything
        // else on standard error fails the case.
        EXPECT_EQ(withoutWarnings(result.err), "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
    }
}

// Status 2 stands for a wrong command line and 1 for a file that cannot be opened or read. The
// directory case differs from the missing file: opening it succeeds and the first read fails, so
// the header row is already out when the message follows it.
TEST(MotifBits, MessagesAndStatuses) {
    // The fixed message on standard output, its cause on standard error.
    scratchDir dir;
    struct messageCase {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
        std::string err;
        int status;
    };
    // The space and the "%s" must come back unchanged in both messages; a path used as a printf
    // format would not survive this.
    const std::string missing = dir.path + "/no such %s.fa";
    const messageCase cases[] = {
        {"no argument",
         {},
         "Error: errors happened in arguments!\n",
         "MotifBits: no FILE given\nTry 'MotifBits --help' for more information.\n",
         2},
        {"missing file",
         {missing},
         "Error: errors happened in openning file '" + missing + "'!\n",
         "MotifBits: " + missing + ": No such file or directory\n",
         1},
        {"empty path",
         {""},
         "Error: errors happened in openning file ''!\n",
         "MotifBits: : No such file or directory\n",
         1},
        {"directory",
         {dir.path},
         header + "Error: errors happened in reading file '" + dir.path + "'!\n",
         "MotifBits: " + dir.path + ": Is a directory\n",
         1},
    };
    for (const messageCase& c : cases) {
        toolResult result = runTool(MOTIFBITS_EXE, c.args);
        EXPECT_TRUE(sameBytes(c.expected, result.out)) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

// The file is named by the bare "-", so the program has to run inside the scratch directory to
// find it. The row for P1 shows that the file was read, and not standard input.
TEST(MotifBits, DashIsAFileName) {
    scratchDir dir;
    dir.file("-", ">P1\nKAK\n");
    toolResult result = runTool(MOTIFBITS_EXE, {"-"}, outTarget::pipe, dir.path);
    EXPECT_TRUE(sameBytes(header + "P1" + kak + "\n", result.out));
    EXPECT_EQ(result.status, 0);
}

// The input is good, so the status 1 comes from the output alone. The whole table is two short
// rows, so a program that buffers its output may meet the error as late as its last flush and must
// still report it.
TEST(MotifBits, FailedWritesAreReported) {
    scratchDir dir;
    std::string path = dir.file("in.fa", ">P1\nKAK\n");
    toolResult full = runTool(MOTIFBITS_EXE, {path}, outTarget::devFull);
    EXPECT_EQ(full.err, "MotifBits: cannot write output: No space left on device\n");
    EXPECT_EQ(full.status, 1);
    toolResult closed = runTool(MOTIFBITS_EXE, {path}, outTarget::closed);
    EXPECT_EQ(closed.err, "MotifBits: cannot write output: Bad file descriptor\n");
    EXPECT_EQ(closed.status, 1);
}

TEST(MotifBits, RealProteinsGiveOneRowPerProtein) {
    // The bundled example has each sequence on one line.
    std::string example = std::string(PROTSEQ_SOURCE_DIR) + "/examples/ecoli-excerpt.fasta";
    std::string input = readFileBytes(example);
    ASSERT_FALSE(input.empty());
    toolResult result = runTool(MOTIFBITS_EXE, {example});
    EXPECT_EQ(result.status, 0);
    std::size_t proteins = 0, rows = 0;
    // Counts proteins by ">", which holds as long as the example has that character nowhere but at
    // the start of its header lines.
    for (char c : input) proteins += c == '>';
    for (char c : result.out) rows += c == '\n';
    EXPECT_EQ(rows, proteins + 1);
    // Identifiers: each header text up to its first space, without ">".
    std::size_t identifierBytes = 0;
    // For ">P1 x" the ">" is at 0 and the space at 3, giving 3 - 0 - 1 = 2 bytes. Each header in
    // the example needs a space: without one the search would run on into later text and the sum
    // would be wrong.
    for (std::size_t at = 0; (at = input.find('>', at)) != std::string::npos; ++at)
        identifierBytes += input.find(' ', at) - at - 1;
    EXPECT_EQ(result.out.size(), header.size() + proteins * 87 + identifierBytes);
}

TEST(MotifBits, ManyLinesOverManyBlocksMatchThePlainRule) {
    // Random lines, some far longer than a read block, with CR LF, CR alone,
    // empty lines and ">" anywhere; the expected table is made line by line
    // with the plain evaluator.
    const FeatureSet set = buildFeatureSet();
    // Holds no ">", so header lines come from kind 0 alone. The lower-case letters, space and tab
    // are there as bytes inside sequence lines.
    const std::string alphabet = "ACDEFGHIKLMNPQRSTVWYBXZacdegk \t\r";
    // The fixed seed makes a failure repeatable. The expected table is built from the same lines
    // as the input, so the test does not depend on which values are drawn.
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string input, expected = header;
    for (int n = 0; n < 3000; ++n) {
        std::string line;
        int kind = static_cast<int>(random() % 10);
        if (kind == 0) {
            // For n = 10 the line is ">id10 some words>x y" and the identifier "id10"; for n = 15
            // it is ">id15>x y", which loses both ">" and is cut at the space to "id15x".
            line = ">id" + std::to_string(n) + (n % 3 ? " some words" : "") + (n % 5 ? "" : ">x y");
        } else if (kind == 1) {
            line = "";
        } else {
            std::size_t length = random() % (kind == 2 ? 300000 : 400);
            for (std::size_t i = 0; i < length; ++i) line += alphabet[pick(random)];
        }
        if (n % 7 == 0) line += '\r';
        input += line + "\n";
        // A view into `line`, valid until the end of this pass of the loop.
        std::string_view trimmed = seqTrim(line);
        if (trimmed.find('>') != std::string_view::npos) {
            std::string ann;
            for (char c : trimmed)
                if (c != '>') ann += c;
            // Without a space, find gives npos and substr keeps the whole text. No LF is added, so
            // the next row continues on this line.
            expected += ann.substr(0, ann.find(' '));
        } else if (!trimmed.empty()) {
            // A line left empty by the trimming gets no row at all, while one of spaces still gets
            // its values.
            plain::appendValues(expected, evaluatePlain(set, trimmed));
            expected += '\n';
        }
    }
    scratchDir dir;
    const std::string path = dir.file("many.fa", input);
    toolResult result = runTool(MOTIFBITS_EXE, {path});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(withoutWarnings(result.err), "");
    EXPECT_TRUE(sameBytes(expected, result.out));
    // Held to one processor, the program makes all rows on one thread; the
    // table must not change.
    if (access("/usr/bin/taskset", X_OK) == 0) {
        toolResult alone = runTool("/usr/bin/taskset", {"-c", "0", MOTIFBITS_EXE, path});
        EXPECT_EQ(alone.status, 0);
        EXPECT_TRUE(sameBytes(expected, alone.out));
    }
    for (const char* threads : {"1", "2", "4", "9"}) {
        toolResult result = runTool(MOTIFBITS_EXE, {"--threads", threads, path});
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(sameBytes(expected, result.out)) << threads << " threads";
    }
}

TEST(MotifBits, RecordsOverManyBlocksForEveryThreadCount) {
    // Wrapped records of every width, so that block ends fall inside records
    // and between the residues of a pair; some records longer than a block,
    // some without residues, CR LF, identifiers that need quotes, residues
    // before the first header line, no LF at the end.
    const FeatureSet set = buildFeatureSet();
    std::mt19937 random(17);
    const std::string residues = "ACDEFGHIKLMNPQRSTVWYXb \r";
    // These two lines come before any header and form one record, RAKDG, whose DG sits on the
    // second line.
    std::vector<std::string> lines = {"RAK", "DG"};
    for (int record = 0; record < 2500; ++record) {
        const char* ids[] = {"sp|P%|X", "a,b%", "\"q%\"", "P%\rX", "%"};
        std::string id = ids[random() % 5];
        // Each pattern holds one "%", so find cannot fail here; record 7 with "a,b%" becomes
        // "a,b7".
        id.replace(id.find('%'), 1, std::to_string(record));
        lines.push_back(">" + id + (random() % 2 ? " some words" : ""));
        // About one record in 80 has 150,000 to 349,999 residues, the others 0 to 899; a length of
        // 0 gives a header with no residue lines.
        const std::size_t length = random() % 80 == 0 ? 150000 + random() % 200000 : random() % 900;
        const std::size_t width = 1 + random() % 80;
        std::string seq;
        for (std::size_t i = 0; i < length; ++i) seq += residues[random() % residues.size()];
        for (std::size_t at = 0; at < seq.size(); at += width) lines.push_back(seq.substr(at, width));
        if (random() % 10 == 0) lines.push_back("");
    }
    std::string input;
    for (std::size_t i = 0; i < lines.size(); ++i) input += lines[i] + (i % 7 == 0 ? "\r\n" : "\n");
    input.pop_back();
    // Fails if a change to the generator makes the input too small to cover many blocks, which
    // would leave the block ends untested without notice.
    ASSERT_GT(input.size(), std::size_t{4} << 20);
    const std::string expected = header + plain::recordTable(set, input);
    scratchDir dir;
    const std::string path = dir.file("wrapped.fa", input);
    // The empty string means no --threads option, so the program's own choice of thread count is
    // tested too.
    for (const char* threads : {"", "1", "2", "3", "4", "5", "16"}) {
        std::vector<std::string> args = {"--records", path};
        if (*threads) args.insert(args.begin(), {"--threads", threads});
        toolResult result = runTool(MOTIFBITS_EXE, args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(withoutWarnings(result.err), "");
        EXPECT_TRUE(sameBytes(expected, result.out)) << "threads " << threads;
    }
}

// In the first case the lines KA, K, D, G join to KAKDG, so KxK and DG are both found across line
// ends. A space keeps its place: "KA " and "K" join with the two K three apart, and KxK is not
// set. Unlike in line mode, a header without residues still gets a row of zeros and an LF. An
// identifier with a comma, quote or CR is put in quotes, with inner quotes doubled: say"hi"
// becomes "say""hi""".
TEST(MotifBits, RecordCases) {
    // Pairs across line ends count; every header line gives one row.
    const fileCase cases[] = {
        {"wrapped pairs", ">P1\nKA\nK\nD\nG\n", "P1" + tableValues({"K", "D", "G", "KxK", "DG"}) + "\n"},
        {"the same on one line", ">P1\nKAKDG\n", "P1" + tableValues({"K", "D", "G", "KxK", "DG"}) + "\n"},
        {"CR LF", ">P1 x\r\nK\r\nAK\r\n", "P1" + kak + "\n"},
        {"two headers in a row", ">P1\n>P2\nKAK\n", "P1" + zeros + "\nP2" + kak + "\n"},
        {"residues before the first header", "KA\nK\n>P1\n", kak + "\nP1" + zeros + "\n"},
        {"only line ends before the first header", "\n\r\n>P1\nKAK", "P1" + kak + "\n"},
        {"empty lines inside", ">P1\nKA\n\n\nK\n", "P1" + kak + "\n"},
        {"a space is a residue", ">P1\nKA \nK\n", "P1" + tableValues({"K"}) + "\n"},
        {"header last", ">P1\nKAK\n>P2 end", "P1" + kak + "\nP2" + zeros + "\n"},
        {"empty identifier", ">\nKAK\n> x\n", kak + "\n" + zeros + "\n"},
        {"quoted identifiers", ">a,b\nKAK\n>say\"hi\"\n>P1\rX\n",
         "\"a,b\"" + kak + "\n\"say\"\"hi\"\"\"" + zeros + "\n\"P1\rX\"" + zeros + "\n"},
        {"empty file", "", ""},
    };
    scratchDir dir;
    for (const fileCase& c : cases) {
        std::string path = dir.file("in.fa", c.input);
        toolResult result = runTool(MOTIFBITS_EXE, {"--records", path});
        EXPECT_TRUE(sameBytes(header + c.expected, result.out)) << c.name;
        // Compared without dropping warnings: in record mode these inputs, two headers in a row
        // among them, must leave standard error empty.
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
    }
}

}  // namespace
