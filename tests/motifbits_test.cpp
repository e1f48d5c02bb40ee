// MotifBits run end to end on small files: whole standard output, standard
// error and exit status.
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "features/features.h"
#include "seqio/seqio.h"
#include "tests/run_tool.h"

namespace {

const std::string header(tableHeader);

const std::string zeros = tableValues({});
const std::string mkdg = tableValues({"D", "G", "K", "M", "DG"});
const std::string kak = tableValues({"K", "KxK"});

struct fileCase {
    const char* name;
    std::string input;
    std::string expected;  // after the header row
};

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
        {"NUL and high bytes", std::string(">P\0\xff 1\nK\0K\xe9\n", 12), std::string("P\0\xff", 3) + tableValues({"K"}) + "\n"},
        {"lower case", ">p\nmkdg\n", "p" + zeros + "\n"},
        {"CR-only line ends are one line", ">P1\rKAK\r", "P1\rKAK"},
        {"only line ends", "\r\n\n\r\n", ""},
    };
    scratchDir dir;
    for (const fileCase& c : cases) {
        std::string path = dir.file("in.fa", c.input);
        toolResult result = runTool(MOTIFBITS_EXE, {path});
        EXPECT_TRUE(sameBytes(header + c.expected, result.out)) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
    }
}

TEST(MotifBits, ExtraArgumentsAreIgnored) {
    scratchDir dir;
    std::string path = dir.file("in.fa", ">P1\nKAK\n");
    toolResult result = runTool(MOTIFBITS_EXE, {path, "more", "args"});
    EXPECT_TRUE(sameBytes(header + "P1" + kak + "\n", result.out));
    EXPECT_EQ(result.status, 0);
}

TEST(MotifBits, MessagesAndStatuses) {
    scratchDir dir;
    struct messageCase {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
        int status;
    };
    const messageCase cases[] = {
        {"no argument", {}, "Error: errors happened in arguments!\n", 2},
        {"missing file", {dir.path + "/no such %s.fa"},
         "Error: errors happened in openning file '" + dir.path + "/no such %s.fa'!\n", 1},
        {"empty path", {""}, "Error: errors happened in openning file ''!\n", 1},
        {"directory", {dir.path}, header + "Error: errors happened in reading file '" + dir.path + "'!\n", 1},
    };
    for (const messageCase& c : cases) {
        toolResult result = runTool(MOTIFBITS_EXE, c.args);
        EXPECT_TRUE(sameBytes(c.expected, result.out)) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

TEST(MotifBits, DashIsAFileName) {
    scratchDir dir;
    dir.file("-", ">P1\nKAK\n");
    toolResult result = runTool(MOTIFBITS_EXE, {"-"}, outTarget::pipe, dir.path);
    EXPECT_TRUE(sameBytes(header + "P1" + kak + "\n", result.out));
    EXPECT_EQ(result.status, 0);
}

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
    for (char c : input) proteins += c == '>';
    for (char c : result.out) rows += c == '\n';
    EXPECT_EQ(rows, proteins + 1);
    // Identifiers: each header text up to its first space, without ">".
    std::size_t identifierBytes = 0;
    for (std::size_t at = 0; (at = input.find('>', at)) != std::string::npos; ++at)
        identifierBytes += input.find(' ', at) - at - 1;
    EXPECT_EQ(result.out.size(), header.size() + proteins * 87 + identifierBytes);
}

TEST(MotifBits, ManyLinesOverManyBlocksMatchThePlainRule) {
    // Random lines, some far longer than a read block, with CR LF, CR alone,
    // empty lines and ">" anywhere; the expected table is made line by line
    // with the plain evaluator.
    const FeatureSet set = buildFeatureSet();
    const std::string alphabet = "ACDEFGHIKLMNPQRSTVWYBXZacdegk \t\r";
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string input, expected = header;
    for (int n = 0; n < 3000; ++n) {
        std::string line;
        int kind = static_cast<int>(random() % 10);
        if (kind == 0) {
            line = ">id" + std::to_string(n) + (n % 3 ? " some words" : "") + (n % 5 ? "" : ">x y");
        } else if (kind == 1) {
            line = "";
        } else {
            std::size_t length = random() % (kind == 2 ? 300000 : 400);
            for (std::size_t i = 0; i < length; ++i) line += alphabet[pick(random)];
        }
        if (n % 7 == 0) line += '\r';
        input += line + "\n";
        std::string_view trimmed = seqTrim(line);
        if (trimmed.find('>') != std::string_view::npos) {
            std::string ann;
            for (char c : trimmed)
                if (c != '>') ann += c;
            expected += ann.substr(0, ann.find(' '));
        } else if (!trimmed.empty()) {
            appendValues(expected, evaluatePlain(set, trimmed));
            expected += '\n';
        }
    }
    scratchDir dir;
    const std::string path = dir.file("many.fa", input);
    toolResult result = runTool(MOTIFBITS_EXE, {path});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(sameBytes(expected, result.out));
    // Held to one processor, the program makes all rows on one thread; the
    // table must not change.
    if (access("/usr/bin/taskset", X_OK) == 0) {
        toolResult alone = runTool("/usr/bin/taskset", {"-c", "0", MOTIFBITS_EXE, path});
        EXPECT_EQ(alone.status, 0);
        EXPECT_TRUE(sameBytes(expected, alone.out));
    }
}

}  // namespace
