// Both programs fed what real pipelines hand them: odd paths, unreadable
// files, huge lines, broken output streams and every malformed length. Each
// case is run end to end and checked for its whole output and its status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/features.h"
#include "testkit/plain_table.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

const std::string header(tableHeader);
const std::string kak = tableValues({"K", "KxK"});

struct badCase {
    const char* name;
    const char* exe;
    std::vector<std::string> args;  // "{in}" is replaced by the input file's path
    std::string input;
    std::string expectedOut;
    std::string expectedErr;
    int status;
    runOptions options = {};
    std::string inputName = "in.fa";
};

void runCases(const std::vector<badCase>& cases, const scratchDir& dir) {
    for (const badCase& c : cases) {
        std::string path = dir.file(c.inputName, c.input);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(arg == "{in}" ? path : arg);
        toolResult result = runTool(c.exe, args, c.options);
        EXPECT_TRUE(sameBytes(c.expectedOut, result.out)) << c.name;
        EXPECT_EQ(result.err, c.expectedErr) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

runOptions closingAfter(std::size_t bytes) {
    runOptions options;
    options.closeOutAfter = bytes;
    return options;
}

runOptions outputTo(outTarget target) {
    runOptions options;
    options.target = target;
    return options;
}

TEST(BadInput, PathsAndFiles) {
    scratchDir dir;
    const std::string odd = dir.path + "/my proteins 100% %s%n.fa";
    const std::string oddDir = dir.path + "/a dir %d";
    ASSERT_EQ(mkdir(oddDir.c_str(), 0700), 0);
    const std::string rawBytes = dir.path + "/no\nsuch\xff'file";
    runOptions inDir;
    inDir.workDir = dir.path;
    runOptions inEmptyDir;
    inEmptyDir.workDir = dir.path + "/empty";
    ASSERT_EQ(mkdir(inEmptyDir.workDir.c_str(), 0700), 0);
    runOptions inDashDir;
    inDashDir.workDir = dir.path + "/dash";
    ASSERT_EQ(mkdir(inDashDir.workDir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((inDashDir.workDir + "/-").c_str(), 0700), 0);
    const std::vector<badCase> cases = {
        {"MotifBits: spaces and % in an existing path",
         MOTIFBITS_EXE,
         {odd},
         ">P1\nKAK\n",
         header + "P1" + kak + "\n",
         "",
         0,
         {},
         "my proteins 100% %s%n.fa"},
        {"TailCut: spaces and % in an existing path",
         TAILCUT_EXE,
         {odd, "4"},
         ">P1\nKAK\n",
         ">P1\nAKAK\n",
         "",
         0,
         {},
         "my proteins 100% %s%n.fa"},
        {"MotifBits: directory with spaces and %",
         MOTIFBITS_EXE,
         {oddDir},
         "",
         header + "Error: errors happened in reading file '" + oddDir + "'!\n",
         "MotifBits: " + oddDir + ": Is a directory\n",
         1},
        {"TailCut: directory with spaces and %",
         TAILCUT_EXE,
         {oddDir, "3"},
         "",
         "Error: cannot read file '" + oddDir + "'!\n",
         "TailCut: " + oddDir + ": Is a directory\n",
         1},
        {"MotifBits: LF, quote and a high byte in a missing path",
         MOTIFBITS_EXE,
         {rawBytes},
         "",
         "Error: errors happened in openning file '" + rawBytes + "'!\n",
         "MotifBits: " + rawBytes + ": No such file or directory\n",
         1},
        {"TailCut: LF, quote and a high byte in a missing path",
         TAILCUT_EXE,
         {rawBytes, "3"},
         "",
         "Error: cannot open file '" + rawBytes + "'!\n",
         "TailCut: " + rawBytes + ": No such file or directory\n",
         1},
        {"TailCut: - is a file name", TAILCUT_EXE, {"-", "2"}, ">P1\nKAK\n", ">P1\nAK\n", "", 0, inDir, "-"},
        // "-" is a file name like any other; the cause tells how to read
        // standard input.
        {"TailCut: - that does not exist",
         TAILCUT_EXE,
         {"-", "2"},
         "",
         "Error: cannot open file '-'!\n",
         "TailCut: -: No such file or directory (standard input is read as /dev/stdin)\n",
         1,
         inEmptyDir,
         "unused"},
        {"MotifBits: - that does not exist",
         MOTIFBITS_EXE,
         {"-r", "-"},
         "",
         "Error: errors happened in openning file '-'!\n",
         "MotifBits: -: No such file or directory (standard input is read as /dev/stdin)\n",
         1,
         inEmptyDir,
         "unused"},
        {"TailCut: a directory called -",
         TAILCUT_EXE,
         {"-", "2"},
         "",
         "Error: cannot read file '-'!\n",
         "TailCut: -: Is a directory\n",
         1,
         inDashDir,
         "unused"},
        // Reading /proc/self/mem from offset 0 fails with EIO: an I/O error
        // that is not a directory.
        {"MotifBits: a read that fails with EIO",
         MOTIFBITS_EXE,
         {"/proc/self/mem"},
         "",
         header + "Error: errors happened in reading file '/proc/self/mem'!\n",
         "MotifBits: /proc/self/mem: Input/output error\n",
         1},
        {"TailCut: a read that fails with EIO",
         TAILCUT_EXE,
         {"/proc/self/mem", "3"},
         "",
         "Error: cannot read file '/proc/self/mem'!\n",
         "TailCut: /proc/self/mem: Input/output error\n",
         1},
        {"MotifBits: empty path",
         MOTIFBITS_EXE,
         {""},
         "",
         "Error: errors happened in openning file ''!\n",
         "MotifBits: : No such file or directory\n",
         1},
        {"TailCut: empty path",
         TAILCUT_EXE,
         {"", "3"},
         "",
         "Error: cannot open file ''!\n",
         "TailCut: : No such file or directory\n",
         1},
        {"MotifBits: - is a file name",
         MOTIFBITS_EXE,
         {"-"},
         ">P1\nKAK\n",
         header + "P1" + kak + "\n",
         "",
         0,
         inDir,
         "-"},
        {"MotifBits: empty file", MOTIFBITS_EXE, {"{in}"}, "", header, "", 0},
        {"TailCut: empty file", TAILCUT_EXE, {"{in}", "3"}, "", "", "", 0},
    };
    runCases(cases, dir);
}

TEST(BadInput, OutputCannotBeWritten) {
    scratchDir dir;
    const std::string fullErr = ": cannot write output: No space left on device\n";
    const std::string closedErr = ": cannot write output: Bad file descriptor\n";
    const std::vector<badCase> cases = {
        {"MotifBits to /dev/full",
         MOTIFBITS_EXE,
         {"{in}"},
         ">P1\nKAK\n",
         "",
         "MotifBits" + fullErr,
         1,
         outputTo(outTarget::devFull)},
        {"TailCut to /dev/full",
         TAILCUT_EXE,
         {"{in}", "3"},
         ">P1\nKAK\n",
         "",
         "TailCut" + fullErr,
         1,
         outputTo(outTarget::devFull)},
        {"MotifBits to a closed descriptor",
         MOTIFBITS_EXE,
         {"{in}"},
         ">P1\nKAK\n",
         "",
         "MotifBits" + closedErr,
         1,
         outputTo(outTarget::closed)},
        {"TailCut to a closed descriptor",
         TAILCUT_EXE,
         {"{in}", "3"},
         ">P1\nKAK\n",
         "",
         "TailCut" + closedErr,
         1,
         outputTo(outTarget::closed)},
        // The message itself cannot be written either: the write failure is what is reported.
        {"MotifBits, missing file, to /dev/full",
         MOTIFBITS_EXE,
         {dir.path + "/missing"},
         "",
         "",
         "MotifBits" + fullErr,
         1,
         outputTo(outTarget::devFull)},
    };
    runCases(cases, dir);
}

TEST(BadInput, SlowReaderOfANonBlockingPipe) {
    // Output far past what the pipe holds, to a reader that takes its time:
    // a full non-blocking pipe is waited for, and everything arrives.
    std::string many, tails, rows = header;
    const std::string fill(37, 'A');
    for (int i = 0; i < 20000; ++i) {
        std::string id = std::to_string(i);
        id.insert(id.begin(), 'P');
        many.append(">").append(id).append(" x\nKAK\n");
        tails.append(">").append(id).append(" x\n").append(fill).append("KAK\n");
        rows.append(id).append(kak).append("\n");
    }
    runOptions slow;
    slow.slowNonBlocking = true;
    scratchDir dir;
    const std::vector<badCase> cases = {
        {"MotifBits", MOTIFBITS_EXE, {"{in}"}, many, rows, "", 0, slow},
        {"TailCut", TAILCUT_EXE, {"{in}", "40"}, many, tails, "", 0, slow},
    };
    runCases(cases, dir);
}

TEST(BadInput, PipeClosedEarly) {
    // Output far past what the pipe and the program's buffer hold, so the
    // program is still writing when the reader goes away.
    std::string many;
    for (int i = 0; i < 50000; ++i) many += ">P" + std::to_string(i) + " x\nKAKMKDG\n";
    scratchDir dir;
    const std::vector<badCase> cases = {
        {"MotifBits", MOTIFBITS_EXE, {"{in}"}, many, header.substr(0, 10), "", 141, closingAfter(10)},
        {"TailCut", TAILCUT_EXE, {"{in}", "40"}, many, ">P0 x\nAAAA", "", 141, closingAfter(10)},
        {"TailCut with one huge fill",
         TAILCUT_EXE,
         {"{in}", "100000000"},
         ">P1\nMK\n",
         ">P1\nAAAAAA",
         "",
         141,
         closingAfter(10)},
        {"MotifBits, nothing read", MOTIFBITS_EXE, {"{in}"}, many, "", "", 141, closingAfter(0)},
    };
    runCases(cases, dir);
}

TEST(BadInput, HugeLines) {
    // One 100 MB sequence line that has every column but W near its start
    // and W only at its very end: a line cut short or split in two shows up
    // as a W of 0 or as a second row.
    std::string line =
        "CDEFGKMNPRST"
        "DGGDDFGSSDRRKKREEKRA"
        "GADAARRALKAKDASNADTATLAKDATRAK"
        "DAAGRAARDAAILAARGAADTAADGAATKAAKEAAKTAAG";
    line.resize(100'000'000, 'A');
    line += 'W';
    std::string allOnes;
    for (int column = 0; column < 43; ++column) allOnes += ",1";
    // A 1 MB header line without a space: the whole of it is the identifier.
    std::string longId(1'000'000, 'P');
    for (std::size_t i = 0; i < longId.size(); i += 1000) longId[i] = '|';
    scratchDir dir;
    const std::vector<badCase> cases = {
        {"MotifBits: 100 MB line",
         MOTIFBITS_EXE,
         {"{in}"},
         ">big\r\n" + line + "\r\n>next\nKAK",
         header + "big" + allOnes + "\nnext" + kak + "\n",
         "",
         0},
        {"TailCut: 100 MB line",
         TAILCUT_EXE,
         {"{in}", "5"},
         ">big\r\n" + line + "\r\n>next\nKAK",
         ">big\r\nAAAAW\n>next\nAAKAK\n",
         "",
         0},
        {"TailCut: 100 MB line, length past it",
         TAILCUT_EXE,
         {"{in}", "100000003"},
         ">big\n" + line,
         ">big\nAA" + line + "\n",
         "",
         0},
        {"MotifBits: 1 MB header",
         MOTIFBITS_EXE,
         {"{in}"},
         ">" + longId + " d\nKAK\n",
         header + longId + kak + "\n",
         "",
         0},
        {"TailCut: 1 MB header",
         TAILCUT_EXE,
         {"{in}", "3"},
         ">" + longId + " d\r\nKAK\n",
         ">" + longId + " d\r\nKAK\n",
         "",
         0},
    };
    runCases(cases, dir);
}

// Writes all of `bytes` to `fd` (the program's standard input).
// 700 kB of residues, several times a read block.
std::string longResidues() {
    std::string residues;
    const std::string unit = "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVK";
    while (residues.size() < 700'000) residues += unit;
    return residues;
}

TEST(BadInput, MotifBitsLinesSeveralBlocksLong) {
    // Lines several times the program's read block, which come to it in
    // pieces: from a file a long identifier is read again, from a pipe it is
    // what was kept. Both tables, against the plain rules.
    const std::string residues = longResidues();
    const std::string cases[][2] = {
        {"residues", ">P1 x\n" + residues + "\n>P2\nKAK\n"},
        {"residues with a late >", "MK\n" + residues + ">late one\r\n" + residues.substr(0, 1000) + "\n>P3\nDG"},
        {"a header line, its first space far in",
         std::string(">") + residues.substr(0, 400'000) + "\"q " + residues + "\nKAK\n"},
        {"a header line without a space, CR LF", ">" + residues + "\r\nRA\r\n>" + residues.substr(0, 300'000) + ",c"},
        {"CR runs across pieces",
         ">P\n" + residues.substr(0, 100) + std::string(600'000, '\r') + "KAK" + std::string(300'000, '\r') + "\n"},
    };
    const FeatureSet set = buildFeatureSet();
    scratchDir dir;
    for (const auto& [name, input] : cases) {
        const std::string path = dir.file("long.fa", input);
        for (bool records : {false, true}) {
            const std::string expected =
                header + (records ? plain::recordTable(set, input) : plain::lineTable(set, input));
            for (bool throughPipe : {false, true}) {
                runOptions options;
                if (throughPipe) options.feedInput = [&input](int fd) { feedBytes(fd, input); };
                std::vector<std::string> args = {throughPipe ? "/dev/stdin" : path};
                if (records) args.insert(args.begin(), "--records");
                const toolResult result = runTool(MOTIFBITS_EXE, args, options);
                const std::string at = name + (records ? ", records" : "") + (throughPipe ? ", pipe" : ", file");
                EXPECT_EQ(result.status, 0) << at;
                EXPECT_EQ(result.err, "") << at;
                EXPECT_TRUE(sameBytes(expected, result.out)) << at;
            }
        }
    }
}

TEST(BadInput, LongLinesKeptPastTheSpillLimit) {
    // From a pipe a long line's bytes are kept; with a limit of 4096 bytes
    // most of them go to a temporary file and are read back from it. Both
    // programs, both tables and an identifier rule, against the plain rules;
    // with no temporary folder, a line that must be written fails as a read.
    const std::string residues = longResidues();
    const std::string inputs[] = {
        ">P1 x\n" + residues + "\n>P2\nKAK\n",
        std::string(">") + residues.substr(0, 500'000) + " d" + residues + "\r\nKAK\n>" + residues + "\r\r\nRA",
        "MK\n" + residues + ">late\r\n" + residues.substr(0, 1000) + "\n",
    };
    const FeatureSet set = buildFeatureSet();
    for (const std::string& input : inputs) {
        const std::string at = visible(input.substr(0, 20));
        const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
            {{MOTIFBITS_EXE, "/dev/stdin"}, header + plain::lineTable(set, input)},
            {{MOTIFBITS_EXE, "--records", "/dev/stdin"}, header + plain::recordTable(set, input)},
            {{TAILCUT_EXE, "/dev/stdin", "7"}, plain::tailCut(input, 7)},
        };
        for (const auto& [command, expected] : runs) {
            runOptions options;
            options.feedInput = [&input](int fd) { feedBytes(fd, input); };
            options.env = {"PROTSEQ_SPILL_LIMIT=4096"};
            const std::vector<std::string> args(command.begin() + 1, command.end());
            const toolResult result = runTool(command[0], args, options);
            EXPECT_EQ(result.status, 0) << at << " " << args[0];
            EXPECT_TRUE(sameBytes(expected, result.out)) << at << " " << args[0];
        }
    }
    // A rule sees the line's first bytes, kept in the same way.
    runOptions options;
    const std::string& ruled = inputs[1];
    options.feedInput = [&ruled](int fd) { feedBytes(fd, ruled); };
    options.env = {"PROTSEQ_SPILL_LIMIT=4096"};
    const toolResult byRule = runTool(MOTIFBITS_EXE, {"--id-regexp", "^(.{5})", "/dev/stdin"}, options);
    EXPECT_EQ(byRule.status, 0);
    EXPECT_EQ(byRule.out,
              header + residues.substr(0, 5) + kak + "\n" + residues.substr(0, 5) + tableValues({"R", "RA"}) + "\n");
    // No temporary folder: the long header line cannot be written, the long
    // sequence line needs none of its bytes.
    for (const char* exe : {MOTIFBITS_EXE, TAILCUT_EXE}) {
        std::vector<std::string> args = {"/dev/stdin"};
        if (exe == std::string(TAILCUT_EXE)) args.push_back("7");
        for (const bool headerLine : {true, false}) {
            const std::string input = headerLine ? inputs[1] : ">P\n" + residues + "\n";
            runOptions noTemp;
            noTemp.feedInput = [&input](int fd) { feedBytes(fd, input); };
            noTemp.env = {"PROTSEQ_SPILL_LIMIT=4096", "TMPDIR=/nonexistent/folder"};
            const toolResult result = runTool(exe, args, noTemp);
            EXPECT_EQ(result.status, headerLine ? 1 : 0) << exe << " " << headerLine;
            EXPECT_EQ(result.err.empty(), !headerLine) << exe << " " << result.err;
        }
    }
}

TEST(BadInput, EveryLengthForm) {
    const std::string out0 = ">P1\n\n";
    const std::string range = "' is out of range!\n";
    const struct {
        std::string length;
        std::string expected;
        int status;
    } forms[] = {
        // Not a number: taken as 0 without a message.
        {"", out0, 0},
        {"abc", out0, 0},
        {" 5", out0, 0},
        {"5 ", out0, 0},
        {"\t5", out0, 0},
        {"5\n", out0, 0},
        {"+", out0, 0},
        {"-", out0, 0},
        {"+-5", out0, 0},
        {"0x10", out0, 0},
        {"1e3", out0, 0},
        {"1.5", out0, 0},
        {"1_0", out0, 0},
        {"-5x", out0, 0},
        {"\xd9\xa5", out0, 0},
        {"-1%s\n%n", out0, 0},
        {"9223372036854775808x", out0, 0},
        {"18446744073709551615x", out0, 0},
        {"-0", out0, 0},
        {"0", out0, 0},
        {"-000", out0, 0},
        // Numbers.
        {"+3", ">P1\nTAY\n", 0},
        {"0003", ">P1\nTAY\n", 0},
        {"9", ">P1\nAAAAMKTAY\n", 0},
        // Out of range, the text echoed byte for byte.
        {"-1", "Error: the fragment length '-1" + range, 2},
        {"-9223372036854775808", "Error: the fragment length '-9223372036854775808" + range, 2},
        {"9223372036854775808", "Error: the fragment length '9223372036854775808" + range, 2},
        {"18446744073709551615", "Error: the fragment length '18446744073709551615" + range, 2},
        {"18446744073709551616", "Error: the fragment length '18446744073709551616" + range, 2},
        {"-18446744073709551616x", "Error: the fragment length '-18446744073709551616x" + range, 2},
        {"99999999999999999999999999 5", "Error: the fragment length '99999999999999999999999999 5" + range, 2},
        {"99999999999999999999%s\n%n", "Error: the fragment length '99999999999999999999%s\n%n" + range, 2},
        {"+00000000000000000000000000000000000000000018446744073709551616",
         "Error: the fragment length '+00000000000000000000000000000000000000000018446744073709551616" + range, 2},
    };
    scratchDir dir;
    std::string path = dir.file("in.fa", ">P1\nMKTAY\n");
    for (const auto& form : forms) {
        toolResult result = runTool(TAILCUT_EXE, {path, form.length});
        EXPECT_TRUE(sameBytes(form.expected, result.out)) << visible(form.length);
        const std::string err = form.status == 0
                                    ? ""
                                    : "TailCut: the fragment length '" + form.length +
                                          "' is out of range\nTry 'TailCut --help' for more information.\n";
        EXPECT_EQ(withoutWarnings(result.err), err) << visible(form.length);
        EXPECT_EQ(result.status, form.status) << visible(form.length);
    }
    // The largest length is in range; with no residues nothing is written.
    std::string noResidues = dir.file("headers.fa", ">P1\n>P2\n\r\n");
    toolResult largest = runTool(TAILCUT_EXE, {noResidues, "9223372036854775807"});
    EXPECT_EQ(largest.out, "");
    EXPECT_EQ(largest.status, 0);
}

}  // namespace
