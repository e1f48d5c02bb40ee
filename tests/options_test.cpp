// The command line of both programs: options before and after the operands
// (POSIX order with POSIXLY_CORRECT), help and version, and one line on
// standard error for an option that is not right.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "protseq.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

// One run of a program and everything it must leave behind. The rows are filled by position, so a
// new field belongs at the end with a default, as `env` has; rows that leave `env` out then keep
// an empty list.
struct optionCase {
    const char* exe;
    std::vector<std::string> args;
    std::string out;  // standard output, whole
    // May hold one "*", which sameBytesBut() matches against the part of a progress line that
    // changes from run to run.
    std::string err;  // standard error, whole
    int status;
    std::vector<std::string> env = {};
};

// Expected on standard output, while the line that names the mistake goes to standard error. The
// Table test has the same bytes in `tcUsage`, so a change of wording has to reach both.
const std::string tailCutUsage =
    "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n";

// The line every usage error ends with.
std::string pointer(const std::string& prog) { return "\nTry '" + prog + " --help' for more information.\n"; }

// Equal bytes, but that a "*" in `expected` stands for any bytes of one line
// (a rate that differs from run to run).
testing::AssertionResult sameBytesBut(const std::string& expected, const std::string& actual) {
    // The first "*" is the wildcard; a later one would stay in `after` and have to match
    // literally.
    const std::size_t star = expected.find('*');
    if (star == std::string::npos) return sameBytes(expected, actual);
    const std::string before = expected.substr(0, star), after = expected.substr(star + 1);
    // The length test comes first because the head and the tail must not share bytes: "ab*b"
    // against "ab" would otherwise match, its one "b" counted twice, and the unsigned subtractions
    // below would wrap. The stretch between head and tail may hold no CR or LF, so a second
    // progress line, or one redrawn after a CR, does not pass as part of the rate.
    const bool matches =
        actual.size() >= before.size() + after.size() && actual.compare(0, star, before) == 0 &&
        actual.compare(actual.size() - after.size(), after.size(), after) == 0 &&
        actual.substr(star, actual.size() - before.size() - after.size()).find_first_of("\r\n") == std::string::npos;
    if (matches) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "expected \"" << visible(expected) << "\", got \"" << visible(actual) << "\"";
}

// Runs each row in one scratch directory and compares both streams and the exit status. In these
// rows a bad option leaves standard output empty, while missing operands and an out-of-range
// length also print an "Error:" text there. Status 2 stands for a wrong command line, and 1 for a
// file that cannot be opened, even when an earlier file's table was already written.
TEST(Options, Table) {
    scratchDir dir;
    // Nine bytes (4 + 3 + 2), the count in the progress lines expected below. The sequence KAK is
    // split over two lines so that output by line and by record differ.
    dir.file("in.fa", ">P1\nKA\nK\n");
    // Files with names that look like options show how an argument was taken: read as a file,
    // "--help" gives a row for H; read as an option, it gives the help text.
    dir.file("--help", ">H\nK\n");
    // The same bytes as in.fa, so that an operand "-" must give the very table in.fa gives.
    dir.file("-", ">P1\nKA\nK\n");
    const std::string header(tableHeader);
    // The identifier is written without a line end, so the values of the first line, KA, share its
    // row and those of the second line, K, stand on a row of their own. Neither line alone holds
    // KxK.
    const std::string byLine = header + "P1" + tableValues({"K"}) + "\n" + tableValues({"K"}) + "\n";
    // Joined, the two lines are KAK, in which K, any residue, K also gives KxK.
    const std::string byRecord = header + "P1" + tableValues({"K", "KxK"}) + "\n";
    // The last two residues of KAK. The A comes from the first sequence line, so a cut made line
    // by line would not give this.
    const std::string tails = ">P1\nAK\n";
    const std::string mb = "MotifBits: ", tc = "TailCut: ";
    const std::string tcUsage =
        "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n";
    const std::string argsError = "Error: errors happened in arguments!\n";
    // The part on standard output. The rows spell out the line for standard error themselves, as
    // the two texts differ.
    const auto outOfRange = [](const std::string& n) {
        return "Error: the fragment length '" + n + "' is out of range!\n";
    };
    // MotifBits' text for a file it cannot open; TailCut's rows carry a different one, "cannot
    // open file". Spelling counts, since the bytes are compared.
    const auto missing = [](const std::string& path) {
        return "Error: errors happened in openning file '" + path + "'!\n";
    };
    const auto badFill = [&](const std::string& c) {
        return tc + "bad value '" + c + "' for --fill: give one character other than '>', CR and LF" +
               pointer("TailCut");
    };
    const auto badLength = [&](const std::string& n) {
        return tc + "bad value '" + n + "' for --length: give a decimal integer (digits, a + or - before them)" +
               pointer("TailCut");
    };
    const std::vector<std::string> posix = {"POSIXLY_CORRECT=1"};
    const char* M = MOTIFBITS_EXE;
    const char* T = TAILCUT_EXE;
    // Some rows differ by one detail on purpose. "-05" before in.fa is taken as FILE, hence the
    // open error, while "-5" after it is N and out of range. After -t, "-5" is that option's
    // value, not an operand. "-rt2" is -r and then -t with the value 2, and in "-rx" the letter x
    // alone is reported.
    const optionCase cases[] = {
        {M, {"--version"}, "MotifBits " PROTSEQ_VERSION_STRING "\n", "", 0},
        {T, {"--version"}, "TailCut " PROTSEQ_VERSION_STRING "\n", "", 0},
        {M, {"-r", "in.fa"}, byRecord, "", 0},
        {M, {"--records", "--threads", "2", "in.fa"}, byRecord, "", 0},
        {M, {"-rt2", "in.fa"}, byRecord, "", 0},
        // Standard error is a pipe here, a log: one whole line at the end.
        {M, {"--threads=1", "--progress", "in.fa"}, byLine, mb + "9 B of 9 B (100%), *\n", 0},
        {M, {"--rec", "in.fa"}, byRecord, "", 0},  // a long option may be shortened while it is unique
        {T, {"-t", "1", "in.fa", "2"}, tails, "", 0},
        {T, {"--progress", "--threads=3", "in.fa", "2"}, tails, tc + "9 B of 9 B (100%), *\n", 0},
        // Options after the operands; "-" and a digit is an operand.
        {M, {"in.fa", "--records"}, byRecord, "", 0},
        {M, {"in.fa", "-t", "2", "-r"}, byRecord, "", 0},
        {T, {"in.fa", "--threads=1", "2", "--progress"}, tails, tc + "9 B of 9 B (100%), *\n", 0},
        {T, {"in.fa", "-5"}, outOfRange("-5"), tc + "the fragment length '-5' is out of range" + pointer("TailCut"), 2},
        {T, {"-05", "in.fa"}, "Error: cannot open file '-05'!\n", tc + "-05: No such file or directory\n", 1},
        {T, {"in.fa", "-0"}, ">P1\n\n", "", 0},
        {T,
         {"-t", "-5", "in.fa", "2"},
         "",
         tc + "bad value '-5' for --threads: give a whole number from 1 to 4294967295" + pointer("TailCut"),
         2},
        {T, {"in.fa", "2", "--bogus"}, "", tc + "unknown option '--bogus'" + pointer("TailCut"), 2},
        {T, {"in.fa", "--5"}, "", tc + "unknown option '--5'" + pointer("TailCut"), 2},
        // "--" ends them, and "-" is an operand.
        {M, {"--", "--help"}, header + "H" + tableValues({"K"}) + "\n", "", 0},
        {M, {"-r", "in.fa", "--", "--help"}, byRecord + "H" + tableValues({"K"}) + "\n", "", 0},
        {T, {"--", "in.fa", "--5"}, ">P1\n\n", "", 0},
        {M, {"-r", "-"}, byRecord, "", 0},
        {M, {"-", "-r"}, byRecord, "", 0},
        {M, {"--"}, argsError, mb + "no FILE given" + pointer("MotifBits"), 2},
        {M, {"--records"}, argsError, mb + "no FILE given" + pointer("MotifBits"), 2},
        {T,
         {"-t", "2", "in.fa"},
         tcUsage,
         tc + "N is missing after 'in.fa' (or give -n N FILE...)" + pointer("TailCut"),
         2},
        // POSIXLY_CORRECT: the first operand ends the options; MotifBits
        // then takes the rest as files, TailCut leaves what follows N.
        {M,
         {"in.fa", "--records"},
         byLine + missing("--records"),
         mb + "--records: No such file or directory\n",
         1,
         posix},
        {M, {"-r", "in.fa"}, byRecord, "", 0, posix},
        {T, {"in.fa", "2", "--bogus"}, tails, "", 0, posix},
        {T, {"-5", "in.fa"}, "", tc + "unknown option '-5'" + pointer("TailCut"), 2, posix},
        // TailCut -n N: every operand is a file.
        {T, {"-n", "2", "in.fa", "in.fa"}, tails + tails, "", 0},
        {T, {"in.fa", "--length=2"}, tails, "", 0},
        {T, {"-n2"}, tcUsage, tc + "a FILE is missing after '-n 2'" + pointer("TailCut"), 2},
        {T,
         {"-n", "-1", "in.fa"},
         outOfRange("-1"),
         tc + "the fragment length '-1' is out of range" + pointer("TailCut"),
         2},
        // -n takes a decimal integer, as every option takes its value; the
        // operand N is the one that counts other text as 0.
        {T, {"-n", "abc", "in.fa"}, "", badLength("abc"), 2},
        {T, {"--length=", "in.fa"}, "", badLength(""), 2},
        {T, {"in.fa", "--length", "5x"}, "", badLength("5x"), 2},
        {T, {"-n", "in.fa", "2"}, "", badLength("in.fa"), 2},
        {T, {"in.fa", "abc"}, ">P1\n\n", "", 0},
        {T,
         {"-n", "2", "in.fa", "2"},
         tails + "Error: cannot open file '2'!\n",
         tc + "2: No such file or directory\n",
         1},
        // The new options' values.
        {M,
         {"--id-regexp", "(", "in.fa"},
         "",
         mb + "bad value '(' for --id-regexp: missing ): (" + pointer("MotifBits"),
         2},
        {M,
         {"--id-regexp=P", "in.fa"},
         "",
         mb + "bad value 'P' for --id-regexp: it has no capture group to take the identifier from" +
             pointer("MotifBits"),
         2},
        {M,
         {"--accession", "--id-regexp=(P)", "in.fa"},
         "",
         mb + "options '--id-regexp' and '--accession' cannot be used together" + pointer("MotifBits"),
         2},
        {M, {"in.fa", "--id-regexp"}, "", mb + "option '--id-regexp' needs a value" + pointer("MotifBits"), 2},
        {T, {"--fill=ab", "in.fa", "2"}, "", badFill("ab"), 2},
        {T, {"--fill=", "in.fa", "2"}, "", badFill(""), 2},
        {T, {"--fill", ">", "in.fa", "2"}, "", badFill(">"), 2},
        {T, {"--fill", "\r", "in.fa", "2"}, "", badFill("\r"), 2},
        {T,
         {"--fill=X", "--no-fill", "in.fa", "2"},
         "",
         tc + "options '--fill' and '--no-fill' cannot be used together" + pointer("TailCut"),
         2},
        {T, {"--accession", "in.fa", "2"}, "", tc + "unknown option '--accession'" + pointer("TailCut"), 2},
        {M, {"--fill=X", "in.fa"}, "", mb + "unknown option '--fill'" + pointer("MotifBits"), 2},
        {M, {"-n", "2", "in.fa"}, "", mb + "unknown option '-n'" + pointer("MotifBits"), 2},
        // Options that are not right: one line on standard error, status 2.
        {M, {"--bogus", "in.fa"}, "", mb + "unknown option '--bogus'" + pointer("MotifBits"), 2},
        {M, {"--bogus=1", "in.fa"}, "", mb + "unknown option '--bogus'" + pointer("MotifBits"), 2},
        {M, {"-x", "in.fa"}, "", mb + "unknown option '-x'" + pointer("MotifBits"), 2},
        {M, {"-rx", "in.fa"}, "", mb + "unknown option '-x'" + pointer("MotifBits"), 2},
        {T, {"--records", "in.fa", "2"}, "", tc + "unknown option '--records'" + pointer("TailCut"), 2},
        {T, {"-r", "in.fa", "2"}, "", tc + "unknown option '-r'" + pointer("TailCut"), 2},
        {M, {"--records=yes", "in.fa"}, "", mb + "option '--records' takes no value" + pointer("MotifBits"), 2},
        {M, {"--threads"}, "", mb + "option '--threads' needs a value" + pointer("MotifBits"), 2},
        {T, {"-t"}, "", tc + "option '-t' needs a value" + pointer("TailCut"), 2},
        {M, {"--bogus", "--help"}, "", mb + "unknown option '--bogus'" + pointer("MotifBits"), 2},
    };
    for (const optionCase& c : cases) {
        // Made anew for each row, so that the environment of a POSIXLY_CORRECT row does not reach
        // the next one.
        runOptions run;
        // The rows name their files without a directory, and "-" or "--help" would no longer look
        // like an option with a path before it.
        run.workDir = dir.path;
        run.env = c.env;
        toolResult result = runTool(c.exe, c.args, run);
        // The environment is part of the label because some argument lists, such as in.fa
        // --records, appear both with and without POSIXLY_CORRECT and expect different results.
        std::string label = std::string(c.exe) + " " + testing::PrintToString(c.args) + testing::PrintToString(c.env);
        EXPECT_TRUE(sameBytes(c.out, result.out)) << label;
        // Standard error alone gets the wildcard comparison, for the rate in the progress line;
        // standard output above must match to the byte.
        EXPECT_TRUE(sameBytesBut(c.err, withoutWarnings(result.err))) << label;
        EXPECT_EQ(result.status, c.status) << label;
    }
}

// Standard input is read as /dev/stdin only: a run given no FILE while
// standard input is a pipe or a file says so; on /dev/null (what runTool
// gives otherwise, as the table above) it does not.
TEST(Options, NoFileWithInputOnStandardInputTellsHowToReadIt) {
    scratchDir dir;
    const std::string input = dir.file("in.fa", ">P1\nKAK\n");
    // Goes between the message and the line end that pointer() starts, so `what` in the cases
    // below stops short of both and serves the runs with and without the note.
    const std::string note = " (standard input is read as /dev/stdin)";
    const struct {
        const char* exe;
        std::vector<std::string> args;
        std::string out, what;
    } cases[] = {
        {MOTIFBITS_EXE, {}, "Error: errors happened in arguments!\n", "MotifBits: no FILE given"},
        {MOTIFBITS_EXE, {"--records"}, "Error: errors happened in arguments!\n", "MotifBits: no FILE given"},
        {TAILCUT_EXE, {}, tailCutUsage, "TailCut: FILE and N are missing"},
        {TAILCUT_EXE, {"-n", "5"}, tailCutUsage, "TailCut: a FILE is missing after '-n 5'"},
    };
    for (const auto& c : cases) {
        const std::string prog = c.exe == std::string(MOTIFBITS_EXE) ? "MotifBits" : "TailCut";
        const std::string label = prog + " " + testing::PrintToString(c.args);
        runOptions piped;
        piped.feedInput = [&input](int fd) { feedBytes(fd, input); };
        const toolResult fromPipe = runTool(c.exe, c.args, piped);
        // The shell gets the program as $0 and its arguments from $1 on, each in double quotes so
        // that it stays one word. For -n 5 the command is exec "$0" "$1" "$2" followed by the
        // redirection; with no arguments it is exec "$0" alone.
        std::string command = "exec \"$0\"";
        for (std::size_t i = 1; i <= c.args.size(); ++i) command += " \"$" + std::to_string(i) + "\"";
        // The path is pasted into the command between single quotes, so it must not contain one
        // itself.
        std::vector<std::string> shellArgs = {"-c", command + " < '" + input + "'", c.exe};
        shellArgs.insert(shellArgs.end(), c.args.begin(), c.args.end());
        const toolResult fromFile = runTool("/bin/sh", shellArgs);
        // No options are passed, so this run has /dev/null as its standard input and must print
        // the same message without the note.
        const toolResult fromNull = runTool(c.exe, c.args);
        for (const toolResult* result : {&fromPipe, &fromFile}) {
            EXPECT_EQ(result->out, c.out) << label;
            EXPECT_EQ(result->err, c.what + note + pointer(prog)) << label;
            EXPECT_EQ(result->status, 2) << label;
        }
        EXPECT_EQ(fromNull.err, c.what + pointer(prog)) << label;
    }
}

TEST(Options, BadThreadCounts) {
    // Zero and -1 lie below the range and 99999999999 above 4294967295. "+2" and " 2" are forms
    // that strtoul would accept, but a thread count must be digits alone, unlike --length, which
    // allows a sign.
    for (const char* value : {"0", "-1", "", "abc", "2x", "+2", "99999999999", " 2"}) {
        for (const char* exe : {MOTIFBITS_EXE, TAILCUT_EXE}) {
            // One argument list has the right shape for both programs: "5" is a second FILE to
            // MotifBits and N to TailCut. The test creates no in.fa, and the expected output has
            // no word about it: the bad value ends the run first.
            toolResult result = runTool(exe, {"--threads", value, "in.fa", "5"});
            // Compared as std::string, because == on two const char* would compare addresses and
            // not text.
            const std::string prog = exe == std::string(MOTIFBITS_EXE) ? "MotifBits" : "TailCut";
            EXPECT_EQ(result.err, prog + ": bad value '" + value +
                                      "' for --threads: give a whole number from 1 to 4294967295" + pointer(prog))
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
        // The first entry must open the help text; the others may stand anywhere in it. A new case
        // therefore has to put its usage line first.
        std::vector<std::string> words;
    };
    const std::vector<std::string> common = {"--threads", "--progress", "--help", "--version", "Exit status", "man "};
    const helpCase cases[] = {
        {MOTIFBITS_EXE,
         "--help",
         {"Usage: MotifBits [OPTION]... FILE...\n", "-r, --records", "--id-regexp", "--accession", "man MotifBits"}},
        {MOTIFBITS_EXE, "-h", {"Usage: MotifBits [OPTION]... FILE...\n"}},
        {TAILCUT_EXE,
         "--help",
         {"Usage: TailCut [OPTION]... FILE N\n", "-n N FILE...", "--length", "--fill", "--no-fill", "--trim-stop",
          "man TailCut"}},
    };
    for (const helpCase& c : cases) {
        // The operand names a file the test does not create. Status 0 and an empty standard error
        // show that help ends the run before operands are opened.
        toolResult result = runTool(c.exe, {c.arg, "ignored.fa"});
        EXPECT_EQ(result.status, 0) << c.exe;
        EXPECT_EQ(result.err, "") << c.exe;
        EXPECT_EQ(result.out.find(c.words[0]), 0u) << result.out;
        // A copy, since the cases are const, with the words both programs share added. The -h
        // case, which lists its usage line alone, is thereby checked for those too.
        std::vector<std::string> words = c.words;
        words.insert(words.end(), common.begin(), common.end());
        for (const std::string& word : words)
            EXPECT_NE(result.out.find(word), std::string::npos) << c.exe << ": " << word;
    }
    // The last lines name the page as installed and where it stands in the
    // source tree before that, a path that must exist there.
    for (const char* program : {"MotifBits", "TailCut"}) {
        const std::string exe = program == std::string("MotifBits") ? MOTIFBITS_EXE : TAILCUT_EXE;
        const std::string out = runTool(exe, {"--help"}).out;
        const std::string page = std::string("docs/") + program + ".1";
        const std::string ending = std::string("Full documentation: man ") + program +
                                   " once installed; before that, from the source\ntree: man ./" + page + "\n";
        // Without std::min, an output shorter than `ending` would make the subtraction wrap and
        // substr throw std::out_of_range. With it the whole output is compared, and the test fails
        // with both texts shown.
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), ending.size())), ending);
        // The help gives the path relative to the source tree, so the tree's root is put before it
        // here; a page that is moved or renamed fails this check.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(PROTSEQ_SOURCE_DIR) + "/" + page)) << page;
    }
    // TailCut refuses --records as an unknown option, as the Table test shows, so its help must
    // not offer it.
    EXPECT_EQ(runTool(TAILCUT_EXE, {"--help"}).out.find("--records"), std::string::npos);
}

}  // namespace
