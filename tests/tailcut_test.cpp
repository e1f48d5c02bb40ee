// TailCut: the fragment rule, the length argument, and the program run end
// to end on small files.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "seqio/lines.h"
#include "seqio/reader.h"
#include "tables/tail_cut.h"
#include "testkit/plain_table.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

// Puts a fragment together as the program should print it: fill is a count of leading "A" and tail
// the residues kept from the end of seq. For "MK" and 5 the fill is 3 and the tail "MK", which
// gives "AAAMK".
std::string fragmentText(std::string_view seq, std::uint64_t fragLen) {
    fragment frag = cTerminalFragment(seq, fragLen);
    return std::string(frag.fill, 'A') + std::string(frag.tail);
}

// In each row the expected text is exactly fragLen bytes long, whatever the sequence: cut when
// longer, taken whole when equal, filled on the left when shorter. A space counts as a residue, so
// two spaces at length 3 take only one "A".
TEST(CTerminalFragment, KeepsTheLastResiduesOrFillsWithA) {
    const struct {
        std::string seq;
        std::uint64_t fragLen;
        std::string expected;
    } cases[] = {
        {"MKTAYIAK", 5, "AYIAK"}, {"MKTAYIAK", 8, "MKTAYIAK"}, {"MK", 5, "AAAMK"},
        {"", 3, "AAA"},           {"MKTAYIAK", 0, ""},         {"", 0, ""},
        {"  ", 3, "A  "},
    };
    for (const auto& c : cases) EXPECT_EQ(fragmentText(c.seq, c.fragLen), c.expected) << c.seq << " " << c.fragLen;
}

// Text that is no decimal integer counts as 0 and in range, while a number below 0 or past
// 9223372036854775807 is out of range. Trailing junk turns on the digits before it:
// "9223372036854775808x" still fits unsigned 64 bits and is merely junk, so 0, whereas
// "18446744073709551616x" overflows them and is out of range before the "x" counts.
TEST(ParseFragLen, SignedDecimalOrZero) {
    const struct {
        const char* text;
        bool inRange;
        std::uint64_t value;
    } cases[] = {
        {"7", true, 7},
        {"+7", true, 7},
        {"007", true, 7},
        {"0000000000000000007", true, 7},
        {"-0", true, 0},
        {"0", true, 0},
        {"9223372036854775807", true, 9223372036854775807ULL},
        {"000000000000000000000000009223372036854775807", true, 9223372036854775807ULL},
        // not a number: 0, no message
        {"", true, 0},
        {"abc", true, 0},
        {" 5", true, 0},
        {"5 ", true, 0},
        {"5x", true, 0},
        {"+", true, 0},
        {"-", true, 0},
        {"+-5", true, 0},
        {"0x10", true, 0},
        {"1_0", true, 0},
        {"1e3", true, 0},
        {"1.5", true, 0},
        {"-5x", true, 0},
        {"9223372036854775808x", true, 0},
        {"18446744073709551615x", true, 0},
        // out of range
        {"-1", false, 0},
        {"-9223372036854775808", false, 0},
        {"9223372036854775808", false, 0},
        {"18446744073709551615", false, 0},
        {"18446744073709551616", false, 0},
        {"18446744073709551616x", false, 0},
        {"-18446744073709551616x", false, 0},
        {"99999999999999999999999999 5", false, 0},
    };
    for (const auto& c : cases) {
        lengthArg got = parseFragLen(c.text);
        EXPECT_EQ(got.inRange, c.inRange) << "'" << c.text << "'";
        // The value is compared in the out-of-range rows as well: it must be 0 there, not a
        // wrapped or clamped number.
        EXPECT_EQ(got.value, c.value) << "'" << c.text << "'";
    }
}

// Expected on standard output whenever operands are missing. It is compared byte by byte, so the
// double spaces and the space before the last LF matter.
const std::string usage = "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n";

// One run on one file. The length is kept as text so that forms such as "+7" or "5x" reach the
// program's own parser unchanged.
struct fileCase {
    const char* name;
    std::string input;
    std::string length;
    std::string expected;
};

// Runs the program once per row and compares whole outputs, so a stray LF or a lost CR fails a row
// just as a wrong residue does.
TEST(TailCut, FileCases) {
    // In "joined across lines" MK, TA and YI join to MKTAYI, whose last five are KTAYI. Residues
    // before any header line form a record of their own, printed without a header: MK and T at
    // length 4 give AMKT. A record without residues is dropped, but at length 0 one that has
    // residues still gets its header and an empty line. The strings with a NUL are built with an
    // explicit size, since a plain literal would end at the NUL.
    const fileCase cases[] = {
        {"empty file", "", "5", ""},
        {"longer, equal, shorter", ">a\nMKTAYIAK\n>b\nMKTAY\n>c x\nMK\n", "5", ">a\nAYIAK\n>b\nMKTAY\n>c x\nAAAMK\n"},
        {"joined across lines", ">P1 d\nMK\nTA\n\nYI\n", "5", ">P1 d\nKTAYI\n"},
        {"fragment longer than the line it ends in", ">P1\nMKTAYIAK\nQ\n", "4", ">P1\nIAKQ\n"},
        {"CR LF kept on headers", ">P1 x\r\nMKT\r\nAY\r\n", "3", ">P1 x\r\nTAY\n"},
        {"header without residues dropped", ">P1\n>P2\nMK\n>P3\n\r\n>P4", "2", ">P2\nMK\n"},
        {"residues before the first header", "MK\nT\n>P1\nAY\n", "4", "AMKT\n>P1\nAAAY\n"},
        {"no final LF", ">P1\nMKTAY", "2", ">P1\nAY\n"},
        {"spaces are residues", ">P1\n MK T \n", "8", ">P1\nAA MK T \n"},
        {"two spaces", ">P1\n  \n", "3", ">P1\nA  \n"},
        {"> inside a line opens a record", ">P1\nMK\nMK>L\nAY\n", "3", ">P1\nAMK\nMK>L\nAAY\n"},
        {"length zero", ">P1\nMK\n>P2\n\n>P3\nA\n", "0", ">P1\n\n>P3\n\n"},
        {"junk length is zero", ">P1\nMK\n", "5x", ">P1\n\n"},
        {"19-character length", ">P1\nMKTAYIAKQ\n", "0000000000000000007", ">P1\nTAYIAKQ\n"},
        {"plus sign", ">P1\nMKTAYIAKQ\n", "+7", ">P1\nTAYIAKQ\n"},
        {"NUL and high bytes kept", std::string(">P\0\xff\nM\0\xe9K\n", 10), "5",
         std::string(">P\0\xff\nAM\0\xe9K\n", 11)},
        {"CR inside a line is a residue", ">P1\nMK\rT\r\n", "3", ">P1\nK\rT\n"},
        {"trailing spaces kept on the header", ">P1  \nMK\n", "2", ">P1  \nMK\n"},
        {"percent signs", ">P%s%n\nMK\n", "2", ">P%s%n\nMK\n"},
        {"long fill", ">P1\nMK\n", "70000", ">P1\n" + std::string(69998, 'A') + "MK\n"},
    };
    // The rows share one directory and one file name, so each run has to finish before the next
    // row writes its input.
    scratchDir dir;
    for (const fileCase& c : cases) {
        std::string path = dir.file("in.fa", c.input);
        toolResult result = runTool(TAILCUT_EXE, {path, c.length});
        EXPECT_TRUE(sameBytes(c.expected, result.out)) << c.name;
        // The length "5x" draws a warning on standard error, so warnings are taken out first; what
        // remains has to be empty.
        EXPECT_EQ(withoutWarnings(result.err), "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
    }
}

// The expected text comes from cTerminalFragment on the unwrapped sequence, so this ties the
// streaming cut to the rule tested above.
TEST(TailCut, LongRecordsAgreeWithTheWholeSequenceRule) {
    // The program keeps only the last residues of a record; the fragment
    // must still be the one the whole sequence gives, at every length.
    std::string seq;
    // The i / 13 term keeps the 26-letter cycle from repeating exactly: i = 0 gives 'A', but i =
    // 26 gives 184 % 26 = 2, so 'C'. Without it a fragment taken 26 residues too early would look
    // right.
    for (int i = 0; i < 5000; ++i) seq += static_cast<char>('A' + (i * 7 + i / 13) % 26);
    std::string input = ">long\n";
    // 5000 residues in lines of 61 make 81 full lines and a last one of 59, since substr stops at
    // the end. Length 60 therefore already reaches one residue into the line before, and 122
    // reaches into the third line from the end.
    for (std::size_t at = 0; at < seq.size(); at += 61) input += seq.substr(at, 61) + "\n";
    input += ">short\nMKT\n";
    scratchDir dir;
    std::string path = dir.file("in.fa", input);
    // 4999, 5000 and 5001 stand on both sides of the whole record, and 5001 needs a fill of one.
    // The short record behind the long one shows that no residue of the first is carried into the
    // second.
    for (std::uint64_t fragLen : {1, 2, 60, 61, 62, 100, 122, 4999, 5000, 5001, 9000}) {
        toolResult result = runTool(TAILCUT_EXE, {path, std::to_string(fragLen)});
        std::string expected =
            ">long\n" + fragmentText(seq, fragLen) + "\n>short\n" + fragmentText("MKT", fragLen) + "\n";
        EXPECT_TRUE(sameBytes(expected, result.out)) << "length " << fragLen;
    }
}

TEST(TailCut, MessagesAndStatuses) {
    // The fixed message on standard output, its cause on standard error.
    scratchDir dir;
    // A valid file, so that in the rows that name it the arguments alone decide the outcome.
    std::string path = dir.file("in.fa", ">P1\nMK\n");
    struct messageCase {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
        std::string err;  // without the line that points to --help, which every usage error adds
        int status;
    };
    // The "%s" in the name must come out unchanged in both messages; a path used as a format
    // string would show here.
    const std::string missing = dir.path + "/no %s.fa";
    const std::string help = "Try 'TailCut --help' for more information.\n";
    // Status 2 goes with wrong arguments and 1 with a file that cannot be opened or read. One row
    // pairs a missing file with the length "-1" and expects only the length message, so the length
    // has to be checked before the file is opened.
    const messageCase cases[] = {
        {"no argument", {}, usage, "TailCut: FILE and N are missing\n" + help, 2},
        {"one argument",
         {path},
         usage,
         "TailCut: N is missing after '" + path + "' (or give -n N FILE...)\n" + help,
         2},
        {"-n without a file", {"-n", "20"}, usage, "TailCut: a FILE is missing after '-n 20'\n" + help, 2},
        {"missing file",
         {missing, "5"},
         "Error: cannot open file '" + missing + "'!\n",
         "TailCut: " + missing + ": No such file or directory\n",
         1},
        {"empty path", {"", "5"}, "Error: cannot open file ''!\n", "TailCut: : No such file or directory\n", 1},
        {"directory",
         {dir.path, "5"},
         "Error: cannot read file '" + dir.path + "'!\n",
         "TailCut: " + dir.path + ": Is a directory\n",
         1},
        {"negative length",
         {path, "-3"},
         "Error: the fragment length '-3' is out of range!\n",
         "TailCut: the fragment length '-3' is out of range\n" + help,
         2},
        {"past signed 64 bits",
         {path, "9223372036854775808"},
         "Error: the fragment length '9223372036854775808' is out of range!\n",
         "TailCut: the fragment length '9223372036854775808' is out of range\n" + help,
         2},
        {"digits past 64 bits",
         {path, "18446744073709551616abc"},
         "Error: the fragment length '18446744073709551616abc' is out of range!\n",
         "TailCut: the fragment length '18446744073709551616abc' is out of range\n" + help,
         2},
        {"length checked before the file",
         {dir.path + "/missing", "-1"},
         "Error: the fragment length '-1' is out of range!\n",
         "TailCut: the fragment length '-1' is out of range\n" + help,
         2},
        {"extra arguments ignored", {path, "3", "x"}, ">P1\nAMK\n", "", 0},
    };
    for (const messageCase& c : cases) {
        toolResult result = runTool(TAILCUT_EXE, c.args);
        EXPECT_TRUE(sameBytes(c.expected, result.out)) << c.name;
        EXPECT_EQ(withoutWarnings(result.err), c.err) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

// The input and the length are valid here, so the write is the one step that can fail. An output
// that was lost must not end in status 0.
TEST(TailCut, FailedWritesAreReported) {
    scratchDir dir;
    std::string path = dir.file("in.fa", ">P1\nMK\n");
    // The full device refuses the data with ENOSPC, whose system text ends the expected message.
    toolResult full = runTool(TAILCUT_EXE, {path, "5"}, outTarget::devFull);
    EXPECT_EQ(full.err, "TailCut: cannot write output: No space left on device\n");
    EXPECT_EQ(full.status, 1);
    // With standard output closed before the start, a write to it fails with EBADF instead.
    toolResult closed = runTool(TAILCUT_EXE, {path, "5"}, outTarget::closed);
    EXPECT_EQ(closed.err, "TailCut: cannot write output: Bad file descriptor\n");
    EXPECT_EQ(closed.status, 1);
}

TEST(TailCut, MotifBitsGivesOneRowPerRecordOfItsOutput) {
    // Real proteins, their sequences wrapped here at 60 columns.
    std::string oneLine = readFileBytes(std::string(PROTSEQ_SOURCE_DIR) + "/examples/ecoli-excerpt.fasta");
    // The input is rebuilt with short sequence lines, so that TailCut has to join lines before it
    // cuts.
    std::string wrapped;
    std::size_t proteins = 0;
    for (std::size_t at = 0; at < oneLine.size();) {
        // Each step moves past the next LF, so the example file has to end in one for the loop to
        // finish.
        std::size_t end = oneLine.find('\n', at);
        std::string_view line = std::string_view(oneLine).substr(at, end - at);
        at = end + 1;
        if (line.starts_with('>')) {
            wrapped += std::string(line) + "\n";
            ++proteins;
            continue;
        }
        // A line of 130 residues becomes pieces of 60, 60 and 10. An empty line adds nothing, as
        // the loop body does not run.
        for (std::size_t i = 0; i < line.size(); i += 60) wrapped += std::string(line.substr(i, 60)) + "\n";
    }
    scratchDir dir;
    std::string input = dir.file("in.fa", wrapped);
    toolResult cut = runTool(TAILCUT_EXE, {input, "30"});
    ASSERT_EQ(cut.status, 0);
    // TailCut writes each fragment on one line, so the table's row per line is here also a row per
    // record, without --records.
    toolResult table = runTool(MOTIFBITS_EXE, {dir.file("cut.fa", cut.out)});
    ASSERT_EQ(table.status, 0);
    std::size_t records = 0, rows = 0, rowsWithId = 0;
    // Counts every ">" of the output, also one inside a header line, so the comparison with
    // proteins below needs headers that hold just the first.
    for (char c : cut.out) records += c == '>';
    std::string_view rest(table.out);
    while (!rest.empty()) {
        std::string_view row = rest.substr(0, rest.find('\n'));
        // The last row may have no LF. The minimum keeps the step within the view, since removing
        // more than its size is undefined.
        rest.remove_prefix(std::min(rest.size(), row.size() + 1));
        ++rows;
        // The identifier is the first field, so a row that starts with a comma has none.
        rowsWithId += !row.empty() && row[0] != ',';
    }
    // Guards against an example file so small that the equalities below would say little.
    EXPECT_GT(proteins, 20u);
    EXPECT_EQ(records, proteins);
    EXPECT_EQ(rows, records + 1);        // the header row, then one per record
    EXPECT_EQ(rowsWithId, records + 1);  // every record's row starts with its identifier
}

TEST(TailCut, ManyRecordsOverManyBlocksMatchTheLineRule) {
    // Random records across many read blocks: lines far longer than a block,
    // CR LF and CR alone, empty lines, ">" inside header lines, residues
    // before the first header. The expected output follows the rule line by
    // line, holding each record's whole sequence.
    std::mt19937 random(5);
    // The 20 residue letters, two in lower case, and space, tab and CR, which have to be kept as
    // residues when they stand inside a line.
    const std::string alphabet = "ACDEFGHIKLMNPQRSTVWYxz \t\r";
    // The upper bound is inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::vector<std::string> lines;
    for (int n = 0; n < 4000; ++n) {
        // Of twelve kinds, 0 is a header line with its ">" in second place, 1 and 2 are usual
        // headers, 3 is a line of at most two CRs, 4 is a sequence of up to 249999 residues, and
        // the rest are sequences of up to 119.
        int kind = static_cast<int>(random() % 12);
        std::string line;
        if (kind == 0) {
            line = "x>id" + std::to_string(n);
        } else if (kind <= 2) {
            line = ">id" + std::to_string(n) + " text";
        } else if (kind == 3) {
            line = std::string(random() % 3, '\r');
        } else {
            std::size_t length = random() % (kind == 4 ? 250000 : 120);
            for (std::size_t i = 0; i < length; ++i) line += alphabet[pick(random)];
        }
        if (n % 5 == 0) line += '\r';
        lines.push_back(line + "\n");
    }
    lines.back().pop_back();  // no final LF
    std::string input;
    for (const std::string& line : lines) input += line;
    scratchDir dir;
    std::string path = dir.file("many.fa", input);
    // 300000 is more than the longest single line, so such a fragment has to be gathered over
    // several lines or filled.
    for (std::uint64_t fragLen : {0, 1, 50, 300000}) {
        const std::string expected = plain::tailCut(input, fragLen);
        // Cut on the reading thread alone, or with the next blocks read
        // ahead: the same bytes.
        for (std::vector<std::string> threads : {std::vector<std::string>{}, {"--threads", "1"}, {"-t", "2"}}) {
            // The loop variable is a copy, so the operands can be appended to it. With no thread
            // option the path becomes its first element, which the label below prints.
            threads.push_back(path);
            threads.push_back(std::to_string(fragLen));
            toolResult result = runTool(TAILCUT_EXE, threads);
            EXPECT_EQ(result.status, 0);
            EXPECT_TRUE(sameBytes(expected, result.out)) << "length " << fragLen << " " << threads[0];
        }
    }
}

TEST(TailCut, HeaderFillAndFragmentOfEveryLengthAroundTheCopyMoves) {
    // Header lines, fills and fragments from none to a few 64-byte moves
    // long, one record after another, the last at the file's end: bytes
    // a move reads or writes past its length must never show.
    std::string input;
    // Header text has n % 151 letters and the first sequence line (n * 7) % 151 residues, so both
    // run from 0 to 150, past two moves of 64. For n = 10 that is 10 letters and 70 residues.
    for (std::size_t n = 0; n < 2000; ++n) {
        input += '>';
        input.append(n % 151, static_cast<char>('a' + n % 26));
        input += '\n';
        const std::size_t residues = (n * 7) % 151;
        for (std::size_t i = 0; i < residues; ++i) input += "ACDEFGHIKLMNPQRSTVWY"[(n + i) % 20];
        // With no residues before it, as at n = 0, this makes an empty line followed by KQ. At n =
        // 151 neither line has residues, and the record must vanish from the output.
        if (n % 3 == 0) input += "\nKQ";  // a second line
        input += "\n";
    }
    input += ">last\nMKTAYW";
    scratchDir dir;
    const std::string path = dir.file("moves.fa", input);
    // 63, 64 and 65 surround one move and 129 is one past two. The longest record has 152
    // residues, so at 200 every one written needs a fill.
    for (std::uint64_t fragLen : {1, 63, 64, 65, 129, 200}) {
        const std::string expected = plain::tailCut(input, fragLen);
        for (const char* threads : {"1", "3"}) {
            toolResult result = runTool(TAILCUT_EXE, {"--threads", threads, path, std::to_string(fragLen)});
            EXPECT_EQ(result.status, 0);
            EXPECT_TRUE(sameBytes(expected, result.out)) << "length " << fragLen << ", threads " << threads;
        }
    }
}

TEST(TailCut, OutputManyTimesTheInputGivesTheLineRule) {
    // Tiny records whose output is many times their bytes, then long
    // records: the cut of a block stops at its output bound, the next
    // blocks are read smaller, then larger again, and none of it shows.
    std::string input;
    for (int n = 0; n < 120000; ++n) {
        // Five bytes in, without a closing NUL, which is why sizeof gives the right count below.
        // At length 40 they become 44 bytes out: 3 of header, 40 of fragment and the LF.
        const char record[] = {'>', static_cast<char>('0' + n % 10), '\n', "MKTAYW"[n % 6], '\n'};
        input.append(record, sizeof record);
    }
    for (int n = 0; n < 3000; ++n) {
        input += ">long";
        input += std::to_string(n);
        input += '\n';
        // Here the output shrinks instead: of 600 residues at most 40 are kept.
        input.append(600, "KQRW"[n % 4]);
        input += '\n';
    }
    for (int n = 0; n < 120000; ++n) input += ">t\nK\n";
    scratchDir dir;
    const std::string path = dir.file("tiny.fa", input);
    for (std::uint64_t fragLen : {8, 40}) {
        const std::string expected = plain::tailCut(input, fragLen);
        for (const char* threads : {"1", "3", "8"}) {
            for (bool throughPipe : {false, true}) {
                runOptions options;
                // A pipe cannot be read by offset, so this takes the program through its
                // sequential reading with the same expected bytes.
                if (throughPipe) options.feedInput = [&input](int fd) { feedBytes(fd, input, 1 << 16); };
                toolResult result = runTool(
                    TAILCUT_EXE, {"--threads", threads, throughPipe ? "/dev/stdin" : path, std::to_string(fragLen)},
                    options);
                EXPECT_EQ(result.status, 0);
                EXPECT_TRUE(sameBytes(expected, result.out))
                    << "length " << fragLen << ", threads " << threads << (throughPipe ? ", pipe" : ", file");
            }
        }
    }
}

}  // namespace
