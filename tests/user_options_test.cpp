// The programs as users run them beyond one file: several files in one run,
// MotifBits' identifier rules, TailCut's fill and "*" ends, where the
// messages go, and the warnings of slips that the fixed rules take.
#include <re2/re2.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tables/identifiers.h"
#include "testkit/plain_table.h"
#include "testkit/table_runner.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

// The pieces from which the expected tables are built: this header, then an identifier and the
// values of its row.
const std::string header(tableHeader);
// The values for the sequence KAK, which contains K, and two K with one residue between them.
const std::string kak = tableValues({"K", "KxK"});
const std::string k = tableValues({"K"});
// The row of a record that has a header line but no residues, as --records writes it.
const std::string zeros = tableValues({});

// One run with all it must leave behind. The err member defaults to empty, so rows that succeed
// leave it out.
struct runCase {
    const char* exe;
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err = "";  // standard error: the cause of a failure
};

// Runs each case inside workDir, so that relative names work as operands and come back unchanged
// in the messages. Warnings are stripped before the comparison, because some inputs, such as a
// sequence over two lines, draw them.
void expectRuns(const std::vector<runCase>& cases, const std::string& workDir) {
    for (const runCase& c : cases) {
        const toolResult result = runTool(c.exe, c.args, outTarget::pipe, workDir);
        const std::string label = std::string(c.exe) + " " + testing::PrintToString(c.args);
        EXPECT_TRUE(sameBytes(c.out, result.out)) << label;
        EXPECT_EQ(withoutWarnings(result.err), c.err) << label;
        EXPECT_EQ(result.status, c.status) << label;
    }
}

// Files are taken in the order given. The first that fails ends the run with status 1, its message
// comes after the output of the files before it, and the files behind it add nothing.
TEST(SeveralFiles, OneOutputInOrderUpToTheFirstFileThatFails) {
    scratchDir dir;
    dir.file("a.fa", ">A1\nKAK\n");
    dir.file("b.fa", ">B1 x\nKAK\nK\n>B2");  // ends in a header line without LF
    dir.file("c.fa", ">C1\nK\n");
    // A gzip stream cut after its header, and the whole one.
    const toolResult made =
        runTool("/bin/bash", {"-c", "cd '" + dir.path + "' && gzip -nc c.fa > c.fa.gz && head -c 10 c.fa.gz > cut.gz"});
    // With -n the gzip header stores no file name and is just its 10 fixed bytes, so cut.gz holds
    // a valid header and no data. If this command failed, the cases below would fail for another
    // reason.
    ASSERT_EQ(made.status, 0) << made.err;
    // The message is compared byte by byte, its spelling included.
    const std::string openA = "Error: errors happened in openning file 'missing.fa'!\n";
    const std::string missingA = "MotifBits: missing.fa: No such file or directory\n";
    const char* M = MOTIFBITS_EXE;
    const char* T = TAILCUT_EXE;
    // In b.fa the lines KAK and K are two rows per line, the second without an identifier. With -r
    // they join to KAKK, which has K side by side, one apart and two apart. The open header B2
    // then gets its own row of zeros with -r, and without it runs into A1 as "B2A1". TailCut drops
    // B2, which has no residues, and cuts KAKK to KK.
    expectRuns(
        {
            {M, {"a.fa", "c.fa"}, header + "A1" + kak + "\nC1" + k + "\n", 0},
            {M,
             {"-r", "a.fa", "b.fa", "c.fa.gz"},
             header + "A1" + kak + "\nB1" + tableValues({"K", "KK", "KxK", "KxxK"}) + "\nB2" + zeros + "\nC1" + k +
                 "\n",
             0},
            // Each file as it reads alone: a header line at the end runs into
            // the next file's first row, as two header lines in a row do.
            {M, {"b.fa", "a.fa"}, header + "B1" + kak + "\n" + k + "\nB2A1" + kak + "\n", 0},
            {M, {"a.fa", "a.fa"}, header + "A1" + kak + "\nA1" + kak + "\n", 0},
            {M, {"a.fa", "missing.fa", "c.fa"}, header + "A1" + kak + "\n" + openA, 1, missingA},
            {M, {"missing.fa", "a.fa"}, openA, 1, missingA},
            {M,
             {"-r", "a.fa", "cut.gz", "c.fa"},
             header + "A1" + kak + "\nError: errors happened in reading file 'cut.gz'!\n",
             1,
             "MotifBits: cut.gz: gzip: the compressed stream ends early (truncated?)\n"},
            {M,
             {"b.fa", "."},
             header + "B1" + kak + "\n" + k + "\nB2\nError: errors happened in reading file '.'!\n",
             1,
             "MotifBits: .: Is a directory\n"},
            {T, {"-n", "2", "a.fa", "c.fa.gz", "b.fa"}, ">A1\nAK\n>C1\nAK\n>B1 x\nKK\n", 0},
            {T,
             {"a.fa", "--length=2", "missing.fa", "c.fa"},
             ">A1\nAK\nError: cannot open file 'missing.fa'!\n",
             1,
             "TailCut: missing.fa: No such file or directory\n"},
            {T,
             {"-n", "2", "a.fa", "cut.gz", "c.fa"},
             ">A1\nAK\nError: cannot read file 'cut.gz'!\n",
             1,
             "TailCut: cut.gz: gzip: the compressed stream ends early (truncated?)\n"},
        },
        dir.path);
}

// Header lines with the identifier each rule gives them.
struct idCase {
    // Kept with its ">" and without the LF, which idInput adds.
    std::string line;
    std::string plain, accession, byRegexp;  // by the regular expression below
};
// The group takes what follows "GN=" up to the next white space, so it needs at least one
// character there.
const std::string geneName = "GN=(\\S+)";
// A rule that finds nothing leaves the usual identifier: "sp||EMPTY" has an empty accession, "spx"
// is no known prefix, and "GN=" at the end of a line has nothing to capture. In the gi line the
// accession is the one after "ref", not the number after "gi". The usual identifier loses a ">"
// inside it, so ">x>y" gives "xy".
const idCase idCases[] = {
    {">sp|P0AFP9|YBHR_ECOLI Inner membrane protein OS=Escherichia coli GN=ybhR PE=3", "sp|P0AFP9|YBHR_ECOLI", "P0AFP9",
     "ybhR"},
    {">tr|A0A0H3|A0A0H3_ECOLI Uncharacterized GN=yaaX", "tr|A0A0H3|A0A0H3_ECOLI", "A0A0H3", "yaaX"},
    {">ref|NP_414542.1| thr operon leader peptide [Escherichia coli]", "ref|NP_414542.1|", "NP_414542.1",
     "ref|NP_414542.1|"},
    {">gi|16127995|ref|NP_414543.1| aspartokinase", "gi|16127995|ref|NP_414543.1|", "NP_414543.1",
     "gi|16127995|ref|NP_414543.1|"},
    {">P12345 plain GN=abc\r", "P12345", "P12345", "abc"},
    {">sp||EMPTY x", "sp||EMPTY", "sp||EMPTY", "sp||EMPTY"},
    {">spx|Q1|Z", "spx|Q1|Z", "spx|Q1|Z", "spx|Q1|Z"},
    {">emb|CAA1|x GN=", "emb|CAA1|x", "emb|CAA1|x", "emb|CAA1|x"},
    {">x>y GN=q,r", "xy", "xy", "q,r"},  // a comma: quoted by --records
};

// The input of idCases, each header line followed by "K", and the two tables
// by identifiers picked from each case.
std::string idInput(const std::string& longLine) {
    // Each record has a single sequence line, so the table per line and the one per record have
    // the same rows and differ only in quoting.
    std::string input;
    for (const idCase& c : idCases) input += c.line + "\nK\n";
    // The long header comes last and is followed by KAK instead of K, so that its row has values
    // of its own.
    return input + longLine + "\nKAK\n";
}
// The member pointer chooses which rule's identifiers to expect. Only the table per record quotes
// a field, which shows on "q,r". longId is appended unquoted in both, so it must be a name that
// needs no quotes.
std::string idTables(bool records, std::string idCase::*pick, const std::string& longId) {
    std::string out = header;
    for (const idCase& c : idCases) out += (records ? plain::csvField(c.*pick) : c.*pick) + k + "\n";
    return out + longId + kak + "\n";
}

TEST(Identifiers, ByRuleInBothTablesAlsoForHeaderLinesLongerThanABlock) {
    // The long header line only shows its gene name at its end, past the
    // reading block, so that it is read again (or, from a pipe, kept).
    const std::string longLine = ">sp|Q9LONG|LONG_HUMAN " + std::string(300000, 'x') + " GN=late";
    const std::string input = idInput(longLine);
    scratchDir dir;
    const std::string path = dir.file("ids.fa", input);
    // Each rule with the member of idCase that holds its results, and what it must find in the
    // long header. For the expression that is "late", after more than 300000 bytes of the line.
    const struct {
        std::vector<std::string> options;
        std::string idCase::*pick;
        std::string longId;
    } rules[] = {
        {{}, &idCase::plain, "sp|Q9LONG|LONG_HUMAN"},
        {{"--accession"}, &idCase::accession, "Q9LONG"},
        {{"--id-regexp", geneName}, &idCase::byRegexp, "late"},
    };
    // Each rule runs four times: both kinds of table, each from the file and through a pipe. The
    // expected table is the same for the file and the pipe.
    for (const auto& rule : rules) {
        for (bool records : {false, true}) {
            const std::string expected = idTables(records, rule.pick, rule.longId);
            std::vector<std::string> args = rule.options;
            if (records) args.push_back("--records");
            args.push_back(path);
            const std::string label = testing::PrintToString(args);
            const toolResult fromFile = runTool(MOTIFBITS_EXE, args);
            EXPECT_TRUE(sameBytes(expected, fromFile.out)) << label;
            EXPECT_EQ(fromFile.status, 0) << label;
            // The path was pushed last, so replacing the last argument turns the same command into
            // one that reads the pipe.
            args.back() = "/dev/stdin";
            runOptions piped;
            piped.feedInput = [&input](int fd) {
                // A write to a pipe may take fewer bytes than offered, so the loop goes on from
                // where the last one stopped. An error ends it, and the program then sees a
                // shortened input, which the comparison below catches.
                for (std::size_t done = 0; done < input.size();) {
                    const ssize_t n = write(fd, input.data() + done, input.size() - done);
                    if (n <= 0) return;
                    done += static_cast<std::size_t>(n);
                }
            };
            const toolResult fromPipe = runTool(MOTIFBITS_EXE, args, piped);
            EXPECT_TRUE(sameBytes(expected, fromPipe.out)) << label << " through a pipe";
        }
    }
}

TEST(Identifiers, TheFallbackIsTheWholeIdentifierHoweverLong) {
    // Past the bound of what a rule sees: a rule that finds nothing falls
    // back on the usual identifier, whole, with a space after it or not.
    const std::string id(std::size_t{2} << 20, 'L');
    // The identifier of 2 MiB stands alone, before a space, and with a ">" inside, where the usual
    // rule drops a character that is not at the end of the identifier.
    for (const std::string& line : {">" + id, ">" + id + " tail", ">" + id + ">more x"}) {
        const std::string input = line + "\nKAK\n>short\nKAK\n";
        scratchDir dir;
        const std::string path = dir.file("long-id.fa", input);
        for (bool records : {false, true}) {
            std::vector<std::string> plainArgs = {path};
            if (records) plainArgs.insert(plainArgs.begin(), "--records");
            // The run without a rule is the reference: a rule that finds nothing has to give the
            // very same table.
            const toolResult plainRun = runTool(MOTIFBITS_EXE, plainArgs);
            ASSERT_EQ(plainRun.status, 0);
            // Without this check both runs could shorten the identifier alike and still agree.
            ASSERT_NE(plainRun.out.find(id), std::string::npos);
            // Neither rule can succeed on these lines: a run of L has no prefix or bars, and the
            // expression asks for a word that is not there.
            for (const std::vector<std::string>& rule :
                 {std::vector<std::string>{"--accession"}, std::vector<std::string>{"--id-regexp", "^nothing(x)"}}) {
                for (bool throughPipe : {false, true}) {
                    std::vector<std::string> args = rule;
                    if (records) args.push_back("--records");
                    args.push_back(throughPipe ? "/dev/stdin" : path);
                    runOptions options;
                    if (throughPipe) options.feedInput = [&input](int fd) { feedBytes(fd, input); };
                    const toolResult result = runTool(MOTIFBITS_EXE, args, options);
                    // Only the last six characters go into the label, enough to tell the three
                    // lines apart without printing 2 MiB.
                    const std::string label = testing::PrintToString(args) + " " + line.substr(line.size() - 6);
                    EXPECT_EQ(result.status, 0) << label;
                    EXPECT_TRUE(sameBytes(plainRun.out, result.out)) << label;
                }
            }
        }
    }
}

TEST(Identifiers, EveryBlockSizeGivesTheSameTable) {
    // Small blocks put every header line across block ends and make most
    // of them longer than a block.
    const std::string input = idInput(">tr|Q2|Z_LONG GN=end");
    scratchDir dir;
    const std::string path = dir.file("ids.fa", input);
    std::string error;
    identifierRule byRegexp;
    // On failure the pointer is null and error holds the reason, so it is tested before any table
    // uses it.
    byRegexp.pattern = compileIdPattern(geneName, error);
    ASSERT_TRUE(byRegexp.pattern) << error;
    identifierRule byAccession;
    byAccession.accession = true;
    const struct {
        identifierRule rule;
        std::string idCase::*pick;
        std::string longId;
    } rules[] = {{byAccession, &idCase::accession, "Q2"}, {byRegexp, &idCase::byRegexp, "end"}};
    // Two rules, two kinds of table, seven block sizes, three thread counts and two ways of input
    // make 168 runs, all held to tables that do not depend on block, threads or pipe.
    for (const auto& rule : rules) {
        for (bool records : {false, true}) {
            const std::string expected = idTables(records, rule.pick, rule.longId);
            // At block size 1 no two bytes of a header arrive together, so "GN=" and the bars of
            // an accession have to be recognised across block ends. 4096 holds the whole of this
            // input for contrast.
            for (std::size_t blockSize : {1, 2, 3, 7, 16, 40, 4096}) {
                // 9 threads: a file is then read by offset, also with a rule.
                for (unsigned threads : {1u, 3u, 9u}) {
                    for (bool throughPipe : {false, true}) {
                        // The table code is called in this process with its settings filled in
                        // directly, which is how the block size is set for each run.
                        tableSettings settings{threads, blockSize};
                        settings.ids = rule.rule;
                        const inProcessRun run =
                            runInProcess(input, path, throughPipe, [&](std::string& inPath, int outFd) {
                                // The argument 0 is the fragment length, which has a meaning only
                                // for the tailCut kind.
                                return runTable(records ? tableKind::records : tableKind::lines, inPath.c_str(), 0,
                                                outFd, settings);
                            });
                        const std::string at = "records " + std::to_string(records) + ", block " +
                                               std::to_string(blockSize) + ", threads " + std::to_string(threads) +
                                               ", pipe " + std::to_string(throughPipe);
                        EXPECT_EQ(run.status, 0) << at;
                        EXPECT_TRUE(sameBytes(expected, run.out)) << at;
                    }
                }
            }
        }
    }
}

// The first ">" is removed before matching and a later one stays: from ">x>y z" the expression
// sees "x>y z".
TEST(Identifiers, TheExpressionSeesTheLineWithoutItsFirstGreaterThanSign) {
    scratchDir dir;
    dir.file("in.fa", ">Q1 a\nK\n>x>y z\nK\n");
    // "^(\S+)" keeps the inner ">" and gives "x>y", unlike the usual identifier "xy". "(b)?Q"
    // matches "Q1 a" with its group unused, which counts as a match with an empty identifier,
    // whereas "x>y z" has no Q, so no match, and falls back on "xy".
    expectRuns({{MOTIFBITS_EXE, {"--id-regexp", "^(\\S+)", "in.fa"}, header + "Q1" + k + "\nx>y" + k + "\n", 0},
                {MOTIFBITS_EXE, {"--id-regexp=^(.)", "in.fa"}, header + "Q" + k + "\nx" + k + "\n", 0},
                // An optional group that takes no part gives an empty identifier.
                {MOTIFBITS_EXE, {"-r", "--id-regexp=(b)?Q", "in.fa"}, header + k + "\nxy" + k + "\n", 0}},
               dir.path);
}

TEST(Identifiers, TheExpressionMatchesAsRe2DoesUnanchoredOnTheBytes) {
    // Each way the tables match gives RE2's first match, group and place:
    // patterns whose matches all begin alike (tried only there), begin
    // with one of two bytes ("|" or "}"), or anywhere; lines with false
    // starts, bytes past ASCII in UTF-8 and not, and lines too long for
    // RE2 to skip its automaton.
    const std::string manyBars = "x" + std::string(300, '|') + "|12|";
    // What the patterns look for stands behind 5000 other bytes, so the search has to run far into
    // the line before it finds a start.
    const std::string longLine = std::string(5000, 'a') + " GN=z OS=b OX=1 |Q|";
    const std::vector<std::string> lines = {
        "sp|P0AFP9|YBHR_ECOLI Probable ABC transporter OS=Escherichia coli OX=83333 GN=ybhR PE=1 SV=2",
        "tr|A0A0H3|A0A0H3_ECOLI Uncharacterized GN=yaaX",
        "gi|16127995|ref|NP_414543.1| aspartokinase [Escherichia coli]",
        "P12345 no bar at all",
        "sp||EMPTY} x}y",
        "}Q|",
        "|}|",
        "Ωmega β-lactamase é|Sé| GN=blaé",
        "bad \xff|\xc3|\x80\xc3\xa9 GN=\xff\xfe",
        "\xc3\xa9x|\xe9|",
        "",
        "OOOOO OS=OX OX= aOS=b OX",
        "ab ac bc abc",
        manyBars,
        longLine,
    };
    // Among them are anchors, word boundaries, greedy and lazy repeats, groups that may take no
    // part, and case folding. Each has a group to extract, and RE2's own answer is the measure for
    // each.
    const std::vector<std::string> patterns = {
        R"(\|([^|]+)\|)", R"(\|(\d+)\|)",   R"(GN=(\S+))",    R"((sp|tr)\|(\w+))", R"(_ECOLI (.*) OS)",
        R"(O(.*)X)",      R"(OS=(.*?) OX)", "\xc3\xa9(\\S*)", R"(\xff(.))",        "(\xc3.)",
        R"(\b(\w+)_)",    R"((x*)y)",       R"( (\w+)$)",     R"(^([^ ]+))",       R"((?i)gn=(\S+))",
        R"([|}](.))",     R"((a|b)c)",      R"(\bOS=(\w*))",  R"(}(.)?)",          R"((b)?c)",
        R"(\|(\w*)$)",    R"((\|)+(1))",
    };
    // In Latin-1 every byte is one character. In the default UTF-8 a lone \xff in a pattern would
    // be refused, and "." would take a whole sequence instead of one byte.
    re2::RE2::Options latin1;
    latin1.set_encoding(re2::RE2::Options::EncodingLatin1);
    for (const std::string& text : patterns) {
        std::string error;
        const std::shared_ptr<const idPattern> pattern = compileIdPattern(text, error);
        ASSERT_TRUE(pattern) << text << ": " << error;
        const re2::RE2 reference(text, latin1);
        for (const std::string& line : lines) {
            // Element 0 receives the whole match and element 1 the first group, which is the part
            // that becomes the identifier.
            re2::StringPiece wanted[2];
            const bool matches = reference.Match(line, 0, line.size(), re2::RE2::UNANCHORED, wanted, 2);
            // Both ways of finding the match must agree with RE2, and so with each other, on every
            // pair of pattern and line.
            for (const matchWay way : {matchWay::oneCall, matchWay::endFirst}) {
                std::string_view group;
                const std::string label =
                    text + " on " + line.substr(0, 80) + (way == matchWay::oneCall ? " (one call)" : " (end first)");
                ASSERT_EQ(firstPatternMatch(*pattern, line, way, group), matches) << label;
                // Without a match the group has no defined content to compare.
                if (!matches) continue;
                // Comparing addresses checks the place as well as the text, as equal text may
                // occur twice in a line. It works because both matchers look at the same string.
                // It also covers a group that takes no part, whose address RE2 leaves null:
                // "(b)?c" on "ab ac bc abc" first matches the c of "ac", without a b.
                EXPECT_EQ(group.data(), wanted[1].data()) << label;
                EXPECT_EQ(group, std::string_view(wanted[1].data(), wanted[1].size())) << label;
            }
        }
    }
    // What the table takes: the group, else the usual identifier.
    std::string error;
    // The same rule object serves all three lines below: one with an accession between bars, one
    // without bars, and one whose group holds bytes that are not valid UTF-8.
    identifierRule rule;
    rule.pattern = compileIdPattern(R"(\|([^|]+)\|)", error);
    std::string ids;
    for (const char* line : {">sp|P0AFP9|YBHR_ECOLI x", ">Q1 no bars", ">bad\xff|\xc3\xa9\xff| y"}) {
        // The identifier is appended and ids is not cleared, so one string collects all three with
        // a comma after each.
        appendRuleIdentifier(ids, line, rule);
        ids += ',';
    }
    EXPECT_EQ(ids, "P0AFP9,Q1,\xc3\xa9\xff,");
}

// Records shorter and longer than N, with "*" at the end (also over
// several lines), inside, alone, and before CR LF.
const std::string stopInput = ">s\nMK\n>l\nMKTAYIAK\n>t\nMKT*\n>w\nMKTAY\n**\n*\n\n>o\n**\n>i\nMK*T\n>c\r\nKK*\r\n";

// Puts each fragment under its header line, in the order of the records in stopInput. There are
// seven headers, so a caller passes seven fragments, an empty string for a fragment without
// residues. The last header keeps its CR, as the program copies header lines unchanged.
std::string tails(const std::vector<std::string>& fragments) {
    const char* heads[] = {">s\n", ">l\n", ">t\n", ">w\n", ">o\n", ">i\n", ">c\r\n"};
    std::string out;
    for (std::size_t i = 0; i < fragments.size(); ++i) out += heads[i] + fragments[i] + "\n";
    return out;
}

// One input under each combination of options, so that the columns can be compared from row to
// row.
TEST(TailCutFragments, FillNoFillAndTrimStop) {
    scratchDir dir;
    dir.file("in.fa", stopInput);
    const char* T = TAILCUT_EXE;
    // Record w joins to MKTAY***, whose last four are Y***; trimmed first, it is MKTAY and gives
    // KTAY. Trimming therefore has to come before the cut, and the fill is counted afterwards:
    // MKT* becomes AMKT. The star in MK*T is not at the end and stays. Record o is nothing but
    // stars, so trimming leaves four fill characters, or an empty line with --no-fill.
    expectRuns(
        {
            {T, {"in.fa", "4"}, tails({"AAMK", "YIAK", "MKT*", "Y***", "AA**", "MK*T", "AKK*"}), 0},
            {T, {"--fill=X", "in.fa", "4"}, tails({"XXMK", "YIAK", "MKT*", "Y***", "XX**", "MK*T", "XKK*"}), 0},
            {T, {"--fill", " ", "in.fa", "4"}, tails({"  MK", "YIAK", "MKT*", "Y***", "  **", "MK*T", " KK*"}), 0},
            {T, {"in.fa", "4", "--no-fill"}, tails({"MK", "YIAK", "MKT*", "Y***", "**", "MK*T", "KK*"}), 0},
            // A record of "*" alone is still written, all fill.
            {T, {"--trim-stop", "in.fa", "4"}, tails({"AAMK", "YIAK", "AMKT", "KTAY", "AAAA", "MK*T", "AAKK"}), 0},
            {T,
             {"--trim-stop", "--no-fill", "-n", "4", "in.fa"},
             tails({"MK", "YIAK", "MKT", "KTAY", "", "MK*T", "KK"}),
             0},
            {T, {"--trim-stop", "--fill=-", "in.fa", "2"}, tails({"MK", "AK", "KT", "AY", "--", "*T", "KK"}), 0},
        },
        dir.path);
}

TEST(TailCutFragments, EveryBlockSizeMatchesTheWholeRecordRule) {
    // Stars across block ends, in lines longer than a block, and in records
    // whose tail is carried from block to block.
    const std::string input = stopInput + ">long\nMKTAYIAKQRQ" + std::string(40, '*') + "\n*\n>z\n" +
                              std::string(30, '*') + "K" + std::string(25, '*') + "\n";
    // Record z has stars on both sides of its K. Trimming takes the 25 behind it and must leave
    // the 30 before it, although the reader cannot know which kind a star is until it meets the K
    // or the end.
    scratchDir dir;
    const std::string path = dir.file("in.fa", input);
    // The four rules cover every combination of the two flags, and one of them has another fill
    // character.
    const fragmentRule rules[] = {{'A', false, true}, {'A', true, true}, {'x', false, false}, {'A', true, false}};
    for (const fragmentRule& rule : rules) {
        // Trimmed, the record "long" keeps 11 residues, so 12 needs a fill of one where 3 needs
        // none. Length 0 must give empty fragments and still write the headers.
        for (std::uint64_t fragLen : {0, 1, 3, 12}) {
            const std::string expected = plain::tailCut(input, fragLen, rule);
            // Most of these blocks are shorter than the run of 41 stars that ends "long", so the
            // stars have to be counted over several blocks before it is known whether they are
            // dropped.
            for (std::size_t blockSize : {1, 2, 3, 5, 8, 13, 31, 64, 4096}) {
                for (unsigned threads : {1u, 4u}) {
                    for (bool throughPipe : {false, true}) {
                        tableSettings settings{threads, blockSize};
                        settings.fragments = rule;
                        // The same bytes come once from the file and once through a pipe, and the
                        // plain rule's result is expected from both.
                        const inProcessRun run =
                            runInProcess(input, path, throughPipe, [&](std::string& inPath, int outFd) {
                                return runTable(tableKind::tailCut, inPath.c_str(), fragLen, outFd, settings);
                            });
                        const std::string at = std::string("fill ") + rule.fill + ", no fill " +
                                               std::to_string(rule.noFill) + ", trim " + std::to_string(rule.trimStop) +
                                               ", N " + std::to_string(fragLen) + ", block " +
                                               std::to_string(blockSize) + ", threads " + std::to_string(threads) +
                                               ", pipe " + std::to_string(throughPipe);
                        // Stops at the first failure, since these loops make 576 runs and one
                        // wrong rule would fail many of them.
                        ASSERT_EQ(run.status, 0) << at;
                        ASSERT_TRUE(sameBytes(expected, run.out)) << at;
                    }
                }
            }
        }
    }
}

TEST(Messages, FixedOnTheOutputTheirCauseOnStandardError) {
    // The fixed message stays on standard output, where scripts match it;
    // standard error tells the cause, also when it is the same file.
    scratchDir dir;
    dir.file("in.fa", ">P1\nKAK\n");
    // Starts with the LF that ends the message before it, so the strings it is added to have none
    // of their own.
    const std::string help = "\nTry 'TailCut --help' for more information.\n";
    const struct {
        const char* exe;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {MOTIFBITS_EXE,
         {"in.fa", "missing.fa"},
         header + "P1" + kak + "\nError: errors happened in openning file 'missing.fa'!\n",
         "MotifBits: missing.fa: No such file or directory\n",
         1},
        {MOTIFBITS_EXE,
         {},
         "Error: errors happened in arguments!\n",
         "MotifBits: no FILE given\nTry 'MotifBits --help' for more information.\n",
         2},
        {TAILCUT_EXE,
         {"-n", "2", "in.fa", "."},
         ">P1\nAK\nError: cannot read file '.'!\n",
         "TailCut: .: Is a directory\n",
         1},
        {TAILCUT_EXE,
         {"in.fa", "-1"},
         "Error: the fragment length '-1' is out of range!\n",
         "TailCut: the fragment length '-1' is out of range" + help,
         2},
        {TAILCUT_EXE,
         {"in.fa"},
         "Error: the arguments were not right!\n\nUSAGE:  ./TailCut  <SEQ_FASTA_FILE>  <C_LENGTH> \n",
         "TailCut: N is missing after 'in.fa' (or give -n N FILE...)" + help,
         2},
    };
    // Each case runs twice, first with the two streams apart and then with both in one, to test
    // the texts and then their order.
    for (const auto& c : cases) {
        const std::string label = std::string(c.exe) + " " + testing::PrintToString(c.args);
        runOptions toFile;
        toFile.workDir = dir.path;
        // Standard error goes to a file of its own, so that what lands on standard output can be
        // compared alone.
        toFile.err = errTarget::file;
        toFile.errFile = dir.path + "/err.txt";
        const toolResult filed = runTool(c.exe, c.args, toFile);
        EXPECT_TRUE(sameBytes(c.out, filed.out)) << label;
        // Warnings are not stripped here, so these cases have to be free of them.
        EXPECT_EQ(readFileBytes(toFile.errFile), c.err) << label;
        EXPECT_EQ(filed.status, c.status) << label;
        runOptions together;
        together.workDir = dir.path;
        together.err = errTarget::sameAsOut;
        const toolResult joined = runTool(c.exe, c.args, together);
        // With both streams on one target the fixed message must come first and its cause second.
        // Output still held in a buffer when the cause is written would reverse them.
        EXPECT_TRUE(sameBytes(c.out + c.err, joined.out)) << label << " with 2>&1";
        EXPECT_EQ(joined.status, c.status) << label;
    }
}

// A slip draws one warning line on standard error and nothing else changes:
// without the slip there is no warning, with --quiet neither, and standard
// output and the status are the same in all three (for the length slips the
// run without them is the one that gives what the fixed rules make of them).
TEST(Warnings, OneLinePerSlipNoneWithoutItOrWithQuiet) {
    scratchDir dir;
    // The reference input: one line per sequence and upper case only, so no program warns about
    // it.
    const std::string a = dir.file("a.fa", ">P1\nMKTAY\n>P2\nGD\n");
    const std::string b = dir.file("b.fa", ">Q1\nKAK\n");
    // Both P2 and P3 go over several lines, but the warning must name P2, the first. The empty
    // line inside P2 does not end its record.
    const std::string wrapped = dir.file("wrapped.fa", ">P1\nMKT\n>P2 x\nMK\n\nTAY\n>P3\nAY\nGD\n");
    const std::string lower = dir.file("lower.fa", ">P1\nMKTAY\n>p2\nmkay\n");
    // Equals lower.fa but for the residues of p2. The header stays in lower case, which shows that
    // header letters draw no warning.
    const std::string upper = dir.file("upper.fa", ">P1\nMKTAY\n>p2\nMKAY\n");
    // Residues over two lines with no header before them, for the wording that cannot name a
    // record.
    const std::string lead = dir.file("lead.fa", "MK\nTA\n>P1\nKAK\n");
    const std::string csv = dir.file("table.csv", "ID,SEQ\nP1,MKT\nP2,ACDE\n");
    // Has no header line either, but no residues, so it must not be reported as something other
    // than FASTA.
    const std::string blank = dir.file("blank.fa", "\n\r\n\n");
    const std::string notFasta = ": sequence lines and no header line ('>'): it does not look like FASTA";
    const struct warningCase {
        const char* exe;
        // The slip arguments draw the warning. The clean ones are the nearest command that must
        // stay silent.
        std::vector<std::string> slip, clean;
        std::string warning;  // after "PROGRAM: warning: "
        bool sameOut;         // the clean run gives the slip's output
    } cases[] = {
        {TAILCUT_EXE,
         {a, b, "20"},
         {a, "0"},
         "the length '" + b +
             "' is not a decimal integer: taken as 0; it names a file: 'TailCut -n N FILE...' cuts "
             "several files\nTailCut: warning: operand after FILE N ignored: '20' (-n N FILE... cuts several files)",
         true},
        {TAILCUT_EXE, {a, "20x"}, {a, "0"}, "the length '20x' is not a decimal integer: taken as 0", true},
        {TAILCUT_EXE, {a, "1e3"}, {a, "+0"}, "the length '1e3' is not a decimal integer: taken as 0", true},
        {TAILCUT_EXE, {a, "x\n"}, {a, "000"}, "the length 'x\\n' is not a decimal integer: taken as 0", true},
        // No header line at all: not FASTA, and one line says so (rows per
        // line are the least of what is wrong then).
        {MOTIFBITS_EXE, {"--records", csv}, {"--records", a}, csv + notFasta, false},
        {MOTIFBITS_EXE, {csv, a}, {a}, csv + notFasta, false},
        {TAILCUT_EXE, {"-n", "3", a, csv, csv}, {"-n", "3", a, blank}, csv + notFasta, false},
        {TAILCUT_EXE,
         {a, "3", b, "x"},
         {a, "3"},
         "operands after FILE N ignored: '" + b + "' 'x' (-n N FILE... cuts several files)",
         true},
        {TAILCUT_EXE,
         {lower, "4"},
         {upper, "4"},
         lower + ": fragments with residues in lower case: tests on them are case-sensitive",
         false},
        {TAILCUT_EXE,
         {"-n", "4", a, lower, lower},
         {"-n", "4", a, upper, upper},
         lower + ": fragments with residues in lower case: tests on them are case-sensitive",
         false},
        {MOTIFBITS_EXE,
         {wrapped},
         {"--records", wrapped},
         wrapped + ": the sequence of record 'P2' spans two or more lines: rows are per line; --records gives one "
                   "row per record",
         false},
        {MOTIFBITS_EXE,
         {lead},
         {"--records", lead},
         lead + ": the sequence of the residues before the first header line spans two or more lines: rows are per "
                "line; --records gives one row per record",
         false},
        {MOTIFBITS_EXE,
         {"--records", lower, lower},
         {"--records", upper},
         lower + ": sequence residues in lower case: the tests are case-sensitive and take upper case only",
         false},
        {MOTIFBITS_EXE,
         {lower},
         {upper},
         lower + ": sequence residues in lower case: the tests are case-sensitive and take upper case only",
         false},
    };
    // Three runs per case: with the slip, with the slip and --quiet, and without it.
    for (const warningCase& c : cases) {
        // Compared as strings, since two equal literals need not share an address.
        const std::string prog = c.exe == std::string(TAILCUT_EXE) ? "TailCut" : "MotifBits";
        const std::string label = prog + " " + testing::PrintToString(c.slip);
        const toolResult slip = runTool(c.exe, c.slip);
        std::vector<std::string> quietArgs = c.slip;
        // Placed in front, so that it is read as an option and cannot count among the operands,
        // whose number some cases are about.
        quietArgs.insert(quietArgs.begin(), "--quiet");
        const toolResult quiet = runTool(c.exe, quietArgs);
        const toolResult clean = runTool(c.exe, c.clean);
        // The whole of standard error is compared, so a second warning fails the case. A file
        // given twice is thus reported once, and the LF in the length 'x\n' has to be written as
        // an escape to keep the warning on one line. The first case has two slips and so expects
        // two lines.
        EXPECT_EQ(slip.err, prog + ": warning: " + c.warning + "\n") << label;
        EXPECT_EQ(quiet.err, "") << label;
        EXPECT_EQ(clean.err, "") << label;
        EXPECT_EQ(clean.status, 0) << label;
        EXPECT_EQ(slip.status, 0) << label;
        EXPECT_EQ(quiet.status, 0) << label;
        EXPECT_TRUE(sameBytes(slip.out, quiet.out)) << label;
        if (c.sameOut) {
            // Only where both commands do the same work; the other cases clean up by using another
            // input or another kind of table.
            EXPECT_TRUE(sameBytes(slip.out, clean.out)) << label;
        }
    }
}

// The first wrapped record is the first in the file, and lower case is
// found where it is looked for (MotifBits: a row of zeros, deep in the file;
// TailCut: a fragment in the first MiB, past the first block), on any number
// of threads, from a file and through a pipe.
TEST(Warnings, TheSameOnAnyThreadCount) {
    std::string oneLine;
    // One copy is 918890 bytes, so L0, which follows the first copy, starts inside the first MiB.
    // Every record here has one line in upper case and draws no warning.
    for (int i = 0; i < 30000; ++i) oneLine += ">R" + std::to_string(i) + "\nMKTAYIAKQRQISFVKSHFSRQ\n";
    const std::string input =
        oneLine + ">L0\nMKTAYmk\n" + oneLine + oneLine + ">W1\nMKT\nAY\n" + oneLine + ">W2\nMK\nTA\n>L1\nmkay\n";
    // Keeps the input large enough to be shared among threads if the records above are ever made
    // shorter.
    ASSERT_GT(input.size(), std::size_t{2} << 20);
    scratchDir dir;
    const std::string path = dir.file("deep.fa", input);
    // Names W1 although W2 is wrapped too: a thread that reaches W2 first must not have its record
    // reported.
    const std::string wrappedLine = "MotifBits: warning: " + path +
                                    ": the sequence of record 'W1' spans two or more lines: rows are per line; "
                                    "--records gives one row per record\n";
    const std::string lowerLine = "MotifBits: warning: " + path +
                                  ": sequence residues in lower case: the tests are case-sensitive and take upper "
                                  "case only\n";
    const std::string fragmentLine =
        "TailCut: warning: " + path + ": fragments with residues in lower case: tests on them are case-sensitive\n";
    // Sequence lines over many blocks: a header line only at the end, or none.
    std::string lines;
    // 1380000 bytes of sequence lines. Whether the file has a header line is settled only at its
    // end, so no thread may judge from its own part.
    for (int i = 0; i < 60000; ++i) lines += "MKTAYIAKQRQISFVKSHFSRQ\n";
    const std::string headerAtEnd = dir.file("header-at-end.fa", lines + ">last\nK\n");
    const std::string noHeader = dir.file("no-header.txt", lines);
    for (const char* threads : {"1", "3", "16"}) {
        for (const std::vector<std::string>& records : {std::vector<std::string>{}, {"--records"}}) {
            std::vector<std::string> args = records;
            args.insert(args.end(), {"--threads", threads, headerAtEnd});
            // (Without --records its lines are told as wrapped.)
            EXPECT_EQ(runTool(MOTIFBITS_EXE, args).err.find("FASTA"), std::string::npos) << threads;
            // The file name was inserted last, so this runs the same options on the file without a
            // header.
            args.back() = noHeader;
            EXPECT_EQ(runTool(MOTIFBITS_EXE, args).err,
                      "MotifBits: warning: " + noHeader +
                          ": sequence lines and no header line ('>'): it does not look like FASTA\n")
                << threads;
        }
        // The single header on the last lines is enough to silence the warning, and TailCut has
        // none about wrapped lines.
        EXPECT_EQ(runTool(TAILCUT_EXE, {"--threads", threads, headerAtEnd, "3"}).err, "") << threads;
        EXPECT_EQ(runTool(TAILCUT_EXE, {"--threads", threads, noHeader, "3"}).err,
                  "TailCut: warning: " + noHeader +
                      ": sequence lines and no header line ('>'): it does not look like FASTA\n")
            << threads;
    }
    for (const char* threads : {"1", "2", "3", "16"}) {
        for (bool throughPipe : {false, true}) {
            runOptions options;
            if (throughPipe) options.feedInput = [&input](int fd) { feedBytes(fd, input); };
            const std::string file = throughPipe ? "/dev/stdin" : path;
            // Adapts an expected line to a pipe, where the program knows its input only as
            // /dev/stdin. It takes a copy, so the lines above stay usable for the file runs.
            const auto named = [&](std::string line) {
                if (throughPipe) line.replace(line.find(path), path.size(), "/dev/stdin");
                return line;
            };
            const std::string label = std::string("threads ") + threads + (throughPipe ? ", pipe" : ", file");
            // The order is fixed as well, the wrapped record before the lower case, whichever a
            // thread comes upon first.
            EXPECT_EQ(runTool(MOTIFBITS_EXE, {"--threads", threads, file}, options).err,
                      named(wrappedLine) + named(lowerLine))
                << label;
            // With --records a wrapped sequence is one row, so that warning goes and the one about
            // lower case remains.
            EXPECT_EQ(runTool(MOTIFBITS_EXE, {"--records", "--threads", threads, file}, options).err, named(lowerLine))
                << label;
            // At length 3 the fragments of L0 and L1 are Ymk and kay, both with lower case, yet
            // the file is reported once.
            EXPECT_EQ(runTool(TAILCUT_EXE, {"--threads", threads, file, "3"}, options).err, named(fragmentLine))
                << label;
        }
    }
}

}  // namespace
