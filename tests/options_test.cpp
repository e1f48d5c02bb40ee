// The command line of both programs: options before the operands, help and
// version, and one line on standard error for an option that is not right.
#include <string>
#include <vector>

#include "tests/run_tool.h"

namespace {

struct optionCase {
    const char* exe;
    std::vector<std::string> args;
    std::string out;  // standard output, whole
    std::string err;  // standard error, whole
    int status;
};

std::string pointer(const std::string& prog) { return " (see '" + prog + " --help')\n"; }

// Equal bytes, but that a "*" in `expected` stands for any bytes of one line
// (a rate that differs from run to run).
testing::AssertionResult sameBytesBut(const std::string& expected, const std::string& actual) {
    const std::size_t star = expected.find('*');
    if (star == std::string::npos) return sameBytes(expected, actual);
    const std::string before = expected.substr(0, star), after = expected.substr(star + 1);
    const bool matches =
        actual.size() >= before.size() + after.size() && actual.compare(0, star, before) == 0 &&
        actual.compare(actual.size() - after.size(), after.size(), after) == 0 &&
        actual.substr(star, actual.size() - before.size() - after.size()).find_first_of("\r\n") == std::string::npos;
    if (matches) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "expected \"" << visible(expected) << "\", got \"" << visible(actual) << "\"";
}

TEST(Options, Table) {
    scratchDir dir;
    dir.file("in.fa", ">P1\nKA\nK\n");
    dir.file("--help", ">H\nK\n");
    dir.file("-", ">P1\nKA\nK\n");
    const std::string header(tableHeader);
    const std::string byLine = header + "P1" + tableValues({"K"}) + "\n" + tableValues({"K"}) + "\n";
    const std::string byRecord = header + "P1" + tableValues({"K", "KxK"}) + "\n";
    const std::string tails = ">P1\nAK\n";
    const std::string mb = "MotifBits: ", tc = "TailCut: ";
    const std::string tcUsage =
        "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n";
    const char* M = MOTIFBITS_EXE;
    const char* T = TAILCUT_EXE;
    const optionCase cases[] = {
        {M, {"--version"}, "MotifBits " PROTSEQ_VERSION "\n", "", 0},
        {T, {"--version"}, "TailCut " PROTSEQ_VERSION "\n", "", 0},
        {M, {"-r", "in.fa"}, byRecord, "", 0},
        {M, {"--records", "--threads", "2", "in.fa"}, byRecord, "", 0},
        {M, {"-rt2", "in.fa"}, byRecord, "", 0},
        // Standard error is a pipe here, a log: one whole line at the end.
        {M, {"--threads=1", "--progress", "in.fa"}, byLine, mb + "9 B of 9 B (100%), *\n", 0},
        {M, {"--rec", "in.fa"}, byRecord, "", 0},  // a long option may be shortened while it is unique
        {T, {"-t", "1", "in.fa", "2"}, tails, "", 0},
        {T, {"--progress", "--threads=3", "in.fa", "2"}, tails, tc + "9 B of 9 B (100%), *\n", 0},
        // The first operand ends the options.
        {M, {"in.fa", "--records"}, byLine, "", 0},
        {T, {"in.fa", "-5"}, "Error: the fragment length '-5' is out of range!\n", "", 2},
        {T, {"in.fa", "2", "--bogus"}, tails, "", 0},
        // "--" ends them too, and "-" is an operand.
        {M, {"--", "--help"}, header + "H" + tableValues({"K"}) + "\n", "", 0},
        {M, {"-r", "-"}, byRecord, "", 0},
        {M, {"--"}, "Error: errors happened in arguments!\n", "", 2},
        {M, {"--records"}, "Error: errors happened in arguments!\n", "", 2},
        {T, {"-t", "2", "in.fa"}, tcUsage, "", 2},
        // Options that are not right: one line on standard error, status 2.
        {M, {"--bogus", "in.fa"}, "", mb + "unknown option '--bogus'" + pointer("MotifBits"), 2},
        {M, {"--bogus=1", "in.fa"}, "", mb + "unknown option '--bogus'" + pointer("MotifBits"), 2},
        {M, {"-x", "in.fa"}, "", mb + "unknown option '-x'" + pointer("MotifBits"), 2},
        {M, {"-rx", "in.fa"}, "", mb + "unknown option '-x'" + pointer("MotifBits"), 2},
        {T, {"-5", "in.fa"}, "", tc + "unknown option '-5'" + pointer("TailCut"), 2},
        {T, {"--records", "in.fa", "2"}, "", tc + "unknown option '--records'" + pointer("TailCut"), 2},
        {T, {"-r", "in.fa", "2"}, "", tc + "unknown option '-r'" + pointer("TailCut"), 2},
        {M, {"--records=yes", "in.fa"}, "", mb + "option '--records' takes no value" + pointer("MotifBits"), 2},
        {M, {"--threads"}, "", mb + "option '--threads' needs a value" + pointer("MotifBits"), 2},
        {T, {"-t"}, "", tc + "option '-t' needs a value" + pointer("TailCut"), 2},
        {M, {"--bogus", "--help"}, "", mb + "unknown option '--bogus'" + pointer("MotifBits"), 2},
    };
    for (const optionCase& c : cases) {
        toolResult result = runTool(c.exe, c.args, outTarget::pipe, dir.path);
        std::string label = std::string(c.exe) + " " + testing::PrintToString(c.args);
        EXPECT_TRUE(sameBytes(c.out, result.out)) << label;
        EXPECT_TRUE(sameBytesBut(c.err, result.err)) << label;
        EXPECT_EQ(result.status, c.status) << label;
    }
}

TEST(Options, BadThreadCounts) {
    for (const char* value : {"0", "-1", "", "abc", "2x", "+2", "99999999999", " 2"}) {
        for (const char* exe : {MOTIFBITS_EXE, TAILCUT_EXE}) {
            toolResult result = runTool(exe, {"--threads", value, "in.fa", "5"});
            const std::string prog = exe == std::string(MOTIFBITS_EXE) ? "MotifBits" : "TailCut";
            EXPECT_EQ(result.err,
                      prog + ": bad value '" + value + "' for --threads: give a whole number from 1 up" + pointer(prog))
                << value;
            EXPECT_EQ(result.out, "") << value;
            EXPECT_EQ(result.status, 2) << value;
        }
    }
}

TEST(Options, HelpTellsEveryOptionAndTheStatuses) {
    struct helpCase {
        const char* exe;
        const char* arg;
        std::vector<std::string> words;
    };
    const std::vector<std::string> common = {"--threads", "--progress", "--help", "--version", "Exit status", "man "};
    const helpCase cases[] = {
        {MOTIFBITS_EXE, "--help", {"Usage: MotifBits [OPTION]... FILE\n", "-r, --records", "man MotifBits"}},
        {MOTIFBITS_EXE, "-h", {"Usage: MotifBits [OPTION]... FILE\n"}},
        {TAILCUT_EXE, "--help", {"Usage: TailCut [OPTION]... FILE N\n", "man TailCut"}},
    };
    for (const helpCase& c : cases) {
        toolResult result = runTool(c.exe, {c.arg, "ignored.fa"});
        EXPECT_EQ(result.status, 0) << c.exe;
        EXPECT_EQ(result.err, "") << c.exe;
        EXPECT_EQ(result.out.find(c.words[0]), 0u) << result.out;
        std::vector<std::string> words = c.words;
        words.insert(words.end(), common.begin(), common.end());
        for (const std::string& word : words)
            EXPECT_NE(result.out.find(word), std::string::npos) << c.exe << ": " << word;
    }
    EXPECT_EQ(runTool(TAILCUT_EXE, {"--help"}).out.find("--records"), std::string::npos);
}

}  // namespace
