// Compressed input end to end: files made by the real tools (gzip, pigz,
// bgzip, zstd, pzstd, xz, bzip2) give the output of the same file uncompressed;
// broken ones end in the read-failure message, on a line of its own, after
// nothing but what the bytes before the break gave; a decompression bomb
// keeps memory flat.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/run_tool.h"

using namespace protseq;

namespace {

// Whether a user of no group of the file's may run `path`: every folder on
// the way may be passed through, and the file run, by others.
bool othersMayRun(const std::string& path) {
    struct stat info;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (stat(path.substr(0, slash).c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) return false;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXOTH);
}

const std::string motifRead = "Error: errors happened in reading file '";
const std::string tailRead = "Error: cannot read file '";

struct fixtures {
    scratchDir dir;
    std::string plain;  // path of the uncompressed file
    std::string bytes;  // its content
    toolResult motif, tail;

    fixtures() {
        bytes = generatedFasta(2'500'000, 0);
        plain = dir.file("plain.fa", bytes);
        motif = runTool(MOTIFBITS_EXE, {plain});
        tail = runTool(TAILCUT_EXE, {plain, "50"});
    }

    // The file a bash script makes from $IN into $OUT.
    std::string make(const std::string& name, const std::string& script) const {
        const std::string out = dir.path + "/" + name;
        toolResult made = runTool("/bin/bash", {"-c", "set -e; IN='" + plain + "'; OUT='" + out + "'; " + script});
        EXPECT_EQ(made.status, 0) << name << ": " << made.err;
        return out;
    }
};

const fixtures& shared() {
    static const fixtures* made = new fixtures;
    return *made;
}

runOptions throughPipe(const std::string& bytes) {
    runOptions options;
    options.feedInput = [bytes](int fd) { feedBytes(fd, bytes); };
    return options;
}

TEST(Compressed, SameOutputAsThePlainFile) {
    const fixtures& f = shared();
    ASSERT_EQ(f.motif.status, 0);
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"gzip", "gzip -c \"$IN\" > \"$OUT\""},
        // Members split inside a line, at two levels.
        {"gzip, two members",
         "head -c 1000000 \"$IN\" | gzip -1 > \"$OUT\"; tail -c +1000001 \"$IN\" | gzip -9 >> \"$OUT\""},
        {"gzip with a name, and zero bytes after it",
         "gzip -N -c \"$IN\" > \"$OUT\"; head -c 1000 /dev/zero >> \"$OUT\""},
        {"pigz", "pigz -p 4 -c \"$IN\" > \"$OUT\""},
        {"bgzip", "bgzip -c \"$IN\" > \"$OUT\""},
        {"bgzip, then a plain gzip member",
         "head -c 1500000 \"$IN\" | bgzip -c > \"$OUT\"; tail -c +1500001 \"$IN\" | gzip -c >> \"$OUT\""},
        {"zstd", "zstd -q -c \"$IN\" > \"$OUT\""},
        {"zstd, frames and a skippable frame",
         "head -c 1000000 \"$IN\" | zstd -q > \"$OUT\"; printf '\\x50\\x2a\\x4d\\x18\\x04\\x00\\x00\\x00skip' >> "
         "\"$OUT\"; "
         "tail -c +1000001 \"$IN\" | zstd -q -19 >> \"$OUT\""},
        {"zstd --long", "zstd -q --long=27 -c < \"$IN\" > \"$OUT\""},
        // Each pzstd frame comes behind a skippable one, the file's first too.
        {"pzstd", "pzstd -q -p 4 -c \"$IN\" > \"$OUT\""},
        {"skippable frames, then pzstd and zstd frames",
         "printf '\\x5f\\x2a\\x4d\\x18\\x00\\x00\\x00\\x00\\x53\\x2a\\x4d\\x18\\x02\\x00\\x00\\x00ab' > \"$OUT\"; "
         "head -c 800000 \"$IN\" | pzstd -q -p 2 >> \"$OUT\"; head -c 1600000 \"$IN\" | tail -c +800001 | zstd -q >> "
         "\"$OUT\"; tail -c +1600001 \"$IN\" | pzstd -q -p 2 >> \"$OUT\""},
        {"xz", "xz -c \"$IN\" > \"$OUT\""},
        {"xz -9, two streams",
         "head -c 1000000 \"$IN\" | xz -9 > \"$OUT\"; tail -c +1000001 \"$IN\" | xz -1 >> \"$OUT\""},
        {"bzip2", "bzip2 -c \"$IN\" > \"$OUT\""},
        {"bzip2, two streams",
         "head -c 1000000 \"$IN\" | bzip2 -1 > \"$OUT\"; tail -c +1000001 \"$IN\" | bzip2 -9 >> \"$OUT\""},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string path = f.make("case" + std::to_string(index++), c.script);
        const std::string packed = readFileBytes(path);
        EXPECT_LT(packed.size(), f.bytes.size() * 3 / 4) << c.name << ": not compressed";
        // BGZF is checked block by block on any thread count, the calling
        // thread's alone too.
        for (const char* threads : {"1", "2", "4", "8"}) {
            toolResult motif = runTool(MOTIFBITS_EXE, {"--threads", threads, path});
            EXPECT_TRUE(sameBytes(f.motif.out, motif.out)) << c.name << ", --threads " << threads;
            EXPECT_EQ(motif.status, 0) << c.name << ", --threads " << threads;
        }
        for (bool pipe : {false, true}) {
            const std::string arg = pipe ? "/dev/stdin" : path;
            runOptions options = pipe ? throughPipe(packed) : runOptions{};
            toolResult motif = runTool(MOTIFBITS_EXE, {arg}, options);
            EXPECT_TRUE(sameBytes(f.motif.out, motif.out)) << c.name << (pipe ? ", pipe" : "");
            EXPECT_EQ(motif.status, 0) << c.name;
            options = pipe ? throughPipe(packed) : runOptions{};
            toolResult tail = runTool(TAILCUT_EXE, {arg, "50"}, options);
            EXPECT_TRUE(sameBytes(f.tail.out, tail.out)) << c.name << (pipe ? ", pipe" : "");
            EXPECT_EQ(tail.status, 0) << c.name;
        }
    }
}

// Ordinary gzip in chunks (small ones, so that this file spans many), from
// a file and through a pipe, on every thread count: the same tables as
// from the plain file.
TEST(Compressed, GzipInChunksGivesTheSameOutput) {
    const fixtures& f = shared();
    const std::string records = runTool(MOTIFBITS_EXE, {"--records", f.plain}).out;
    for (const char* tool : {"gzip -6", "pigz -p 4"}) {
        const std::string path = f.make("chunks.gz", std::string(tool) + " -c \"$IN\" > \"$OUT\"");
        const std::string packed = readFileBytes(path);
        for (const char* threads : {"1", "4", "8", "15"}) {
            for (bool pipe : {false, true}) {
                const std::string what = std::string(tool) + ", --threads " + threads + (pipe ? ", pipe" : "");
                const std::string arg = pipe ? "/dev/stdin" : path;
                runOptions options = pipe ? throughPipe(packed) : runOptions{};
                options.env = {"PROTSEQ_GZIP_CHUNK=65536"};
                toolResult motif = runTool(MOTIFBITS_EXE, {"--records", "--threads", threads, arg}, options);
                EXPECT_TRUE(sameBytes(records, motif.out)) << what;
                EXPECT_EQ(motif.status, 0) << what;
                options = pipe ? throughPipe(packed) : runOptions{};
                options.env = {"PROTSEQ_GZIP_CHUNK=65536"};
                toolResult tail = runTool(TAILCUT_EXE, {"--threads", threads, arg, "50"}, options);
                EXPECT_TRUE(sameBytes(f.tail.out, tail.out)) << what;
                EXPECT_EQ(tail.status, 0) << what;
            }
        }
    }
}

// Lines several blocks long whose role a late ">" settles: from a file the
// programs read such a line's start again by offset, which a decompressed
// stream does not allow, so they must keep it as from a pipe.
TEST(Compressed, LongLinesWithALateGreaterThanSign) {
    const std::string residues(900'000, 'K');
    const std::string content =
        ">P1 first\nMKT\n" + residues + "DG>late one\r\n" + residues + "\n>" + residues + " far space\nKAK\n";
    scratchDir dir;
    const std::string plain = dir.file("long.fa", content);
    const std::string packed = dir.path + "/long.fa.gz";
    ASSERT_EQ(runTool("/bin/bash", {"-c", "gzip -c '" + plain + "' > '" + packed + "'"}).status, 0);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--records"}, {"--threads", "1"}, {"--records", "--threads", "1"}}) {
        std::vector<std::string> onPlain = options, onPacked = options;
        onPlain.push_back(plain);
        onPacked.push_back(packed);
        const toolResult want = runTool(MOTIFBITS_EXE, onPlain);
        const toolResult got = runTool(MOTIFBITS_EXE, onPacked);
        EXPECT_EQ(got.status, 0) << options.size();
        EXPECT_TRUE(sameBytes(want.out, got.out)) << options.size();
    }
    for (const char* length : {"0", "5", "2000000"}) {
        const toolResult want = runTool(TAILCUT_EXE, {plain, length});
        const toolResult got = runTool(TAILCUT_EXE, {packed, length});
        EXPECT_EQ(got.status, 0) << length;
        EXPECT_TRUE(sameBytes(want.out, got.out)) << length;
    }
}

TEST(Compressed, EmptyContent) {
    const fixtures& f = shared();
    for (const char* tool : {"gzip", "bgzip", "zstd -q", "pzstd -q", "xz", "bzip2"}) {
        const std::string path =
            f.make(std::string("empty.") + tool[0], std::string(tool) + " -c < /dev/null > \"$OUT\"");
        toolResult motif = runTool(MOTIFBITS_EXE, {path});
        EXPECT_EQ(motif.out, tableHeader) << tool;
        EXPECT_EQ(motif.status, 0) << tool;
        toolResult tail = runTool(TAILCUT_EXE, {path, "5"});
        EXPECT_EQ(tail.out, "") << tool;
        EXPECT_EQ(tail.status, 0) << tool;
    }
}

// Bytes that only begin like a signature, or are shorter than one, are text.
TEST(Compressed, NearSignaturesAreText) {
    scratchDir dir;
    const struct {
        std::string content;
        std::string table;
    } cases[] = {
        {"BZh91AY&SX\nKAK\n", std::string(tableHeader) + tableValues({"S"}) + "\n" + tableValues({"K", "KxK"}) + "\n"},
        {"\x1f\x8b", std::string(tableHeader) + tableValues({}) + "\n"},
        {"\x28\xb5\x2f", std::string(tableHeader) + tableValues({}) + "\n"},
    };
    for (const auto& c : cases) {
        toolResult motif = runTool(MOTIFBITS_EXE, {dir.file("in.fa", c.content)});
        EXPECT_TRUE(sameBytes(c.table, motif.out)) << visible(c.content);
        EXPECT_EQ(motif.status, 0) << visible(c.content);
    }
}

// The output of a failed run: what came before the message, which must
// start on a line of its own and end the output.
std::string beforeMessage(const toolResult& result, const std::string& message, const std::string& what) {
    const std::size_t at = result.out.rfind(message);
    EXPECT_NE(at, std::string::npos) << what << ": no message in\n" << visible(result.out.substr(0, 300));
    if (at == std::string::npos) return result.out;
    EXPECT_EQ(result.out.size(), at + message.size()) << what << ": output after the message";
    EXPECT_TRUE(at == 0 || result.out[at - 1] == '\n') << what << ": the message does not start a line";
    std::string before = result.out.substr(0, at);
    return before;
}

// The output up to the line end the message added, if it added one.
std::string withoutAddedLf(std::string before, const std::string& full) {
    if (!before.empty() && before.size() <= full.size() && full.compare(0, before.size(), before) != 0 &&
        full.compare(0, before.size() - 1, before, 0, before.size() - 1) == 0)
        before.pop_back();
    return before;
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

// Where xz keeps the last block's check: the 8 bytes (CRC-64) before the
// index, whose size the stream footer gives.
std::size_t xzLastCheck(const std::string& xz) {
    const unsigned char* footer = reinterpret_cast<const unsigned char*>(xz.data() + xz.size() - 12);
    const std::size_t indexSize =
        (static_cast<std::size_t>(footer[4] | footer[5] << 8 | footer[6] << 16 | footer[7] << 24) + 1) * 4;
    return xz.size() - 12 - indexSize - 8;
}

TEST(Compressed, BrokenStreamsFailAfterAPrefix) {
    const fixtures& f = shared();
    const struct {
        const char* name;
        std::string script;
        std::size_t headerCut;   // a cut inside the first header
        std::size_t checksumAt;  // from the end: a byte of the last check
        std::vector<std::string> env = {};
    } formats[] = {
        {"gzip", "gzip -c \"$IN\" > \"$OUT\"", 5, 6},
        {"gzip in chunks", "gzip -c \"$IN\" > \"$OUT\"", 5, 6, {"PROTSEQ_GZIP_CHUNK=65536"}},
        {"bgzip", "bgzip -c \"$IN\" > \"$OUT\"", 14, 28 + 6},  // the last data block's CRC, before the end block
        {"zstd", "zstd -q -c \"$IN\" > \"$OUT\"", 6, 2},       // the frame's content checksum
        {"pzstd", "pzstd -q -c \"$IN\" > \"$OUT\"", 6, 2},     // a cut in the skippable frame
        {"xz", "xz -c \"$IN\" > \"$OUT\"", 8, 0},
        {"bzip2", "bzip2 -c \"$IN\" > \"$OUT\"", 12, 2},  // the stream CRC
    };
    for (const auto& format : formats) {
        const std::string good = readFileBytes(f.make(std::string("good.") + format.name, format.script));
        ASSERT_GT(good.size(), 100000u) << format.name;
        const std::size_t checksum = format.checksumAt ? good.size() - format.checksumAt : xzLastCheck(good);
        const struct {
            std::string what;
            std::string bytes;
            bool prefix;  // corrupt bytes may show before a late check; a cut never does
        } broken[] = {
            {"cut in the header", good.substr(0, format.headerCut), true},
            {"cut in the data", good.substr(0, good.size() / 2), true},
            {"cut in the trailer", good.substr(0, good.size() - 3), true},
            {"corrupt data", flipped(good, good.size() / 2), false},
            {"wrong checksum", flipped(good, checksum), false},
            {"bytes after the end", good + "trailing text\n", false},
            {"zero bytes and text after the end", good + std::string(8, '\0') + "x", false},
        };
        for (const auto& b : broken) {
            const std::string what = std::string(format.name) + ", " + b.what;
            const std::string path = f.dir.file("broken", b.bytes);
            runOptions options;
            options.env = format.env;
            toolResult motif = runTool(MOTIFBITS_EXE, {path}, options);
            EXPECT_EQ(motif.status, 1) << what;
            std::string before = withoutAddedLf(beforeMessage(motif, motifRead + path + "'!\n", what), f.motif.out);
            if (b.prefix) {
                EXPECT_TRUE(f.motif.out.compare(0, before.size(), before) == 0) << what << ": not a prefix";
                if (b.what == "cut in the data") {
                    EXPECT_GT(before.size(), f.motif.out.size() / 4) << what;
                }
            }
            toolResult tail = runTool(TAILCUT_EXE, {path, "50"}, options);
            EXPECT_EQ(tail.status, 1) << what;
            before = beforeMessage(tail, tailRead + path + "'!\n", what);
            if (b.prefix) {
                EXPECT_TRUE(f.tail.out.compare(0, before.size(), before) == 0) << what << ": not a prefix";
                EXPECT_LT(before.size(), f.tail.out.size()) << what << ": the last record was written";
            }
        }
    }
}

std::uint32_t le32At(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Where each block of a file bgzip wrote starts: its 18-byte header holds
// the block's size less one at bytes 16 and 17.
std::vector<std::size_t> bgzfBlockStarts(const std::string& bgzf) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 18 <= bgzf.size(); at += (le32At(bgzf, at + 16) & 0xffff) + 1) starts.push_back(at);
    return starts;
}

// A damaged BGZF block fails the read before any of its bytes reach the
// table, on every thread count alike: before the message only rows of
// lines that end in the blocks before it.
TEST(Compressed, DamagedBgzfBlockFailsBeforeItsBytes) {
    const fixtures& f = shared();
    const std::string good = readFileBytes(f.make("blocks.gz", "bgzip -c \"$IN\" > \"$OUT\""));
    const std::vector<std::size_t> starts = bgzfBlockStarts(good);
    ASSERT_GT(starts.size(), 12u);
    // Not the first of the blocks inflated together, and past several read blocks.
    const std::size_t damaged = 9, at = starts[damaged], next = starts[damaged + 1];
    std::size_t contentBefore = 0;
    for (std::size_t i = 0; i < damaged; ++i) contentBefore += le32At(good, starts[i + 1] - 4);
    const std::string wholeLines = f.bytes.substr(0, f.bytes.rfind('\n', contentBefore - 1) + 1);
    const toolResult allowed = runTool(MOTIFBITS_EXE, {f.dir.file("before.fa", wholeLines)});
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a wrong block size", flipped(good, at + 16)},  // the low byte of the "BC" subfield
        {"a flipped byte in the deflate data", flipped(good, at + (next - at) / 2)},
        {"a flipped byte of the CRC-32", flipped(good, next - 8)},
    };
    for (const auto& c : cases) {
        const std::string path = f.dir.file("damaged.gz", c.bytes);
        std::string first;
        for (const char* threads : {"1", "2", "4", "8"}) {
            const std::string what = std::string(c.what) + ", --threads " + threads;
            const toolResult motif = runTool(MOTIFBITS_EXE, {"--threads", threads, path});
            EXPECT_EQ(motif.status, 1) << what;
            const std::string before =
                withoutAddedLf(beforeMessage(motif, motifRead + path + "'!\n", what), f.motif.out);
            EXPECT_TRUE(f.motif.out.compare(0, before.size(), before) == 0) << what << ": not a prefix";
            EXPECT_LE(before.size(), allowed.out.size()) << what << ": rows of the damaged block";
            if (first.empty()) first = motif.out;
            EXPECT_TRUE(sameBytes(first, motif.out)) << what;
        }
    }
}

// Every failure tells its cause on standard error, one line as GNU tools
// write it, while standard output keeps the fixed message: the system's words
// for a file that cannot be opened or read, the format and the decoder's own
// words for a broken stream.
TEST(Causes, OneLineOnStandardErrorPerFailure) {
    const fixtures& f = shared();
    const auto good = [&f](const char* name, const char* script) { return readFileBytes(f.make(name, script)); };
    const std::string gz = good("c.gz", "gzip -c \"$IN\" > \"$OUT\""),
                      bgz = good("c.bgz", "bgzip -c \"$IN\" > \"$OUT\""),
                      zst = good("c.zst", "zstd -q -c \"$IN\" > \"$OUT\""),
                      xz = good("c.xz", "xz -c \"$IN\" > \"$OUT\""), bz2 = good("c.bz2", "bzip2 -c \"$IN\" > \"$OUT\"");
    const auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
    // A file of no one's reading, in a folder anyone may pass through.
    const std::string unreadable = f.dir.file("unreadable.fa", ">P1\nKAK\n");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    ASSERT_EQ(chmod(f.dir.path.c_str(), 0711), 0);
    const struct {
        const char* name;
        std::string path;  // empty: `bytes` in a file of their own
        std::string bytes;
        std::string cause;
        bool opens = true;  // else the open fails, not a read
        std::vector<std::string> env = {};
    } cases[] = {
        {"missing", f.dir.path + "/part2.fasta.gzz", "", "No such file or directory", false},
        {"empty path", "", "", "No such file or directory", false},
        {"a directory", f.dir.path, "", "Is a directory"},
        {"unreadable", unreadable, "", "Permission denied", false},
        {"gzip cut short", "", cut(gz), "gzip: the compressed stream ends early (truncated?)"},
        {"gzip in chunks cut short",
         "",
         cut(gz),
         "gzip: the compressed stream ends early (truncated?)",
         true,
         {"PROTSEQ_GZIP_CHUNK=65536"}},
        {"gzip with a bad CRC-32", "", flipped(gz, gz.size() - 6),
         "gzip: a gzip member fails its CRC-32 or length check"},
        {"BGZF cut short", "", cut(bgz), "BGZF: the compressed stream ends early (truncated?)"},
        {"zstd cut short", "", cut(zst), "zstd: the compressed stream ends early (truncated?)"},
        {"zstd with a bad checksum", "", flipped(zst, zst.size() - 2), "zstd: Restored data doesn't match checksum"},
        {"xz cut short", "", cut(xz), "xz: the compressed stream ends early (truncated?)"},
        {"bzip2 cut short", "", cut(bz2), "bzip2: the compressed stream ends early (truncated?)"},
    };
    for (const auto& c : cases) {
        const std::string path = c.bytes.empty() ? c.path : f.dir.file("broken", c.bytes);
        runOptions options;
        options.env = c.env;
        options.asNobodyWhenRoot = c.path == unreadable;
        // Root reads any file; as nobody the programs must be reachable
        // (a build under /root is not): then the row checks nothing.
        if (options.asNobodyWhenRoot && geteuid() == 0 && !othersMayRun(MOTIFBITS_EXE)) continue;
        const toolResult motif = runTool(MOTIFBITS_EXE, {path}, options);
        const std::string motifMessage =
            c.opens ? motifRead + path + "'!\n" : "Error: errors happened in openning file '" + path + "'!\n";
        EXPECT_EQ(messageOf(motif.out), motifMessage) << c.name;
        EXPECT_EQ(motif.err, "MotifBits: " + path + ": " + c.cause + "\n") << c.name;
        EXPECT_EQ(motif.status, 1) << c.name;
        const toolResult tail = runTool(TAILCUT_EXE, {"-n", "5", path}, options);
        const std::string tailMessage = (c.opens ? tailRead : "Error: cannot open file '") + path + "'!\n";
        EXPECT_EQ(messageOf(tail.out), tailMessage) << c.name;
        EXPECT_EQ(tail.err, "TailCut: " + path + ": " + c.cause + "\n") << c.name;
        EXPECT_EQ(tail.status, 1) << c.name;
    }
    // Through a pipe the file is the path given.
    const toolResult piped = runTool(MOTIFBITS_EXE, {"/dev/stdin"}, throughPipe(cut(zst)));
    EXPECT_EQ(piped.err, "MotifBits: /dev/stdin: zstd: the compressed stream ends early (truncated?)\n");
}

// A broken stream gives the same output before the message on every thread
// count, from a file or a pipe fed in small pieces: a decoder that fails
// must not drop or add content by the sizes it was called with.
TEST(Compressed, BrokenStreamsGiveTheSameOutputOnEveryPath) {
    const fixtures& f = shared();
    // Records of runs of A and C: a bzip2 block of them, damaged, makes
    // libbz2 fail in the middle of handing out a block.
    std::string runs;
    std::uint64_t x = 12345;
    auto next = [&x] {
        x = x * 6364136223846793005u + 1442695040888963407u;
        return x >> 33;
    };
    for (int i = 0; i < 4000; ++i) {
        runs += ">r" + std::to_string(i) + "\n";
        for (int j = 0; j < 20; ++j) runs += std::string(1 + next() % 6, next() % 5 == 0 ? 'C' : 'A');
        runs += "\n";
    }
    const std::string runsPath = f.dir.file("runs.fa", runs);
    const struct {
        const char* name;
        std::string script;
    } formats[] = {
        {"zstd", "zstd -q --check -c \"$IN\" > \"$OUT\""},
        {"zstd frames",
         "split -b 400000 \"$IN\" \"$OUT.\"; for p in \"$OUT\".*; do zstd -q -c \"$p\"; done > \"$OUT\""},
        {"xz blocks", "xz -c --block-size=300000 \"$IN\" > \"$OUT\""},
        {"bzip2 -1", "bzip2 -1 -c \"$IN\" > \"$OUT\""},
        {"bzip2 -1 of runs", "bzip2 -1 -c '" + runsPath + "' > \"$OUT\""},
        {"bgzip", "bgzip -c \"$IN\" > \"$OUT\""},
    };
    for (const auto& format : formats) {
        const std::string good = readFileBytes(f.make(std::string("same.") + format.name, format.script));
        ASSERT_GT(good.size(), 20000u) << format.name;
        const struct {
            const char* what;
            std::string bytes;
        } broken[] = {
            // (The very last byte of bzip2 may be only padding.)
            {"the last byte but one flipped", flipped(good, good.size() - 2)},
            {"a byte flipped at a quarter", flipped(good, good.size() / 4)},
            {"a byte flipped at a third", flipped(good, good.size() / 3)},
            {"a byte flipped near the end", flipped(good, good.size() - good.size() / 20)},
            {"cut at two thirds", good.substr(0, good.size() * 2 / 3)},
        };
        for (const auto& b : broken) {
            const std::string path = f.dir.file("same-broken", b.bytes);
            for (const bool motifBits : {true, false}) {
                std::string first;
                int firstStatus = -1;
                for (const char* threads : {"1", "2", "3", "8"}) {
                    for (const bool pipe : {false, true}) {
                        const std::string what = std::string(format.name) + ", " + b.what +
                                                 (motifBits ? ", MotifBits" : ", TailCut") + ", --threads " + threads +
                                                 (pipe ? ", pipe" : ", file");
                        runOptions options;
                        if (pipe) options.feedInput = [&b](int fd) { feedBytes(fd, b.bytes, 4093); };
                        const std::string arg = pipe ? "/dev/stdin" : path;
                        std::vector<std::string> args = {"--threads", threads, arg};
                        if (!motifBits) args.push_back("50");
                        toolResult run = runTool(motifBits ? MOTIFBITS_EXE : TAILCUT_EXE, args, options);
                        // The message names the path; the rest must match byte for byte.
                        const std::size_t named = run.out.rfind("'" + arg + "'");
                        if (named != std::string::npos) run.out.replace(named, arg.size() + 2, "PATH");
                        EXPECT_EQ(run.status, 1) << what;
                        EXPECT_EQ(messageOf(run.out).empty(), false) << what;
                        if (firstStatus < 0) {
                            first = run.out;
                            firstStatus = run.status;
                        }
                        EXPECT_EQ(run.status, firstStatus) << what;
                        EXPECT_TRUE(sameBytes(first, run.out)) << what;
                    }
                }
            }
        }
    }
}

TEST(Compressed, WindowsPastTheLimitAreRefused) {
    const fixtures& f = shared();
    // zstd itself refuses this frame without --memory; xz -9 is the largest
    // window allowed.
    for (const char* script : {"head -c 300000 \"$IN\" | zstd -q --long=28 > \"$OUT\"",
                               "head -c 300000 \"$IN\" | xz --lzma2=preset=6,dict=192MiB > \"$OUT\""}) {
        const std::string path = f.make("window", script);
        toolResult motif = runTool(MOTIFBITS_EXE, {path});
        EXPECT_EQ(motif.out, std::string(tableHeader) + motifRead + path + "'!\n") << script;
        EXPECT_EQ(motif.status, 1) << script;
        EXPECT_LT(motif.peakRssKb, 32 * 1024) << script;
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr long boundKb = 64 * 1024;
#else
constexpr long boundKb = 32 * 1024;
#endif

TEST(MemoryBound, DecompressionBombs) {
    // 300 MiB of 61-byte lines in a few MB or less: memory must not follow
    // the content's size.
    const std::string line = "MKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAEKAVQVKVK";
    constexpr std::size_t contentSize = std::size_t{300} << 20;
    const std::size_t rows = contentSize / (line.size() + 1) + (contentSize % (line.size() + 1) != 0);
    const fixtures& f = shared();
    // The last pigz file again in small chunks, each far past its most content.
    for (const char* tool : {"pigz -1", "zstd -q", "bgzip -@ 4", "pigz -1 -p 2"}) {
        const std::string path =
            f.make("bomb", "yes " + line + " | head -c " + std::to_string(contentSize) + " | " + tool + " > \"$OUT\"");
        runOptions options;
        options.keepOut = tableHeader.size();
        if (std::string_view(tool) == "pigz -1 -p 2") options.env = {"PROTSEQ_GZIP_CHUNK=65536"};
        toolResult motif = runTool(MOTIFBITS_EXE, {path}, options);
        EXPECT_EQ(motif.status, 0) << tool;
        EXPECT_EQ(motif.outBytes, tableHeader.size() + rows * 87) << tool;
        EXPECT_LT(motif.peakRssKb, boundKb + emulatorAllowanceKb(MOTIFBITS_EXE))
            << tool << ": peak resident size in kB";
        toolResult tail = runTool(TAILCUT_EXE, {path, "50"}, options);
        EXPECT_EQ(tail.status, 0) << tool;
        EXPECT_LT(tail.peakRssKb, boundKb + emulatorAllowanceKb(TAILCUT_EXE)) << tool << ": peak resident size in kB";
    }
}

#ifdef PROTSEQ_VALGRIND
TEST(Compressed, BrokenWindowHandsOutNoUninitialisedBytes) {
    // Damaged members (found by fuzzing) whose back-references reach into
    // the part of the inflater's window that nothing has written yet. What
    // the programs hand out before the error must be made of defined bytes,
    // on one thread and with the decoder ahead: memcheck says so.
    const std::string gzipped = std::string(
                                    "\x1f\x8b\x08\x08\xd3S\xff\xff\xff\xff\xff\xff\xff\xffnly.fa\0"
                                    "\xb3\x0b"
                                    "0\xff\xe4\xf5v\xf4",
                                    30) +
                                std::string(196, '\0') +
                                std::string("\xe6\xf5\xf5vq\x92\xe7\x05\0.L\x84\xcb\r\0\0\0", 17);
    const std::string afterBgzf(
        "\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0'\0\x01\t\0\xf6\xff>P1\nMKTAY\x14#E\x86\t"
        "\0\0\0\x1f\x8b\x08\x04\0\0\0\0\0"
        "5\0\0BC\x02\0\x1b\0#\0\0\0\0\0\x03\0\0\0\0",
        69);
    scratchDir dir;
    for (const std::string& bytes : {gzipped, afterBgzf}) {
        const std::string path = dir.file("broken.gz", bytes);
        for (const char* threads : {"1", "4"}) {
            const toolResult cut =
                runTool(PROTSEQ_VALGRIND, {"-q", "--error-exitcode=99", TAILCUT_EXE, "-t", threads, path, "5"});
            EXPECT_EQ(cut.status, 1) << cut.err;
            const toolResult motif =
                runTool(PROTSEQ_VALGRIND, {"-q", "--error-exitcode=99", MOTIFBITS_EXE, "-t", threads, path});
            EXPECT_EQ(motif.status, 1) << motif.err;
        }
    }
}
#endif

}  // namespace
