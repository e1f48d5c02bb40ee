// Ordinary gzip inflated in chunks, against the one-thread decoder, byte for
// byte: files written by the real tools (gzip, pigz, igzip, zopfli, zlib's
// strategies through Python), chunks small enough that every file spans
// many, then cut and damaged streams. The chunk size comes from
// PROTSEQ_GZIP_CHUNK, as the programs read it.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <isa-l/crc.h>

#include "seqio/gzip/chunked.h"
#include "seqio/gzip/crc.h"
#include "seqio/raw.h"
#include "seqio/reader.h"
#include "seqio/source.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

struct readBack {
    std::string content;
    readErr status = readErr::more;
    chunkedCounts counts;
};

// The content as the reader gives it, with `decoderThreads` threads of the
// decoder's own (0: on this thread, by ISA-L; 8: in chunks).
readBack readAll(const std::string& path, unsigned decoderThreads) {
    seqFileReader reader;
    readBack got;
    if (!openSeqFile(path.c_str(), reader)) return got;
    startReader(reader, decoderThreads);
    while (got.status == readErr::more) {
        std::string_view block;
        got.status = reader.readBlock(block, 1 << 16);
        got.content += block;
    }
    got.counts = sourceChunkedCounts(reader.source);
    closeSeqFile(reader);
    return got;
}

void setChunk(std::size_t bytes) { setenv("PROTSEQ_GZIP_CHUNK", std::to_string(bytes).c_str(), 1); }

// Every byte value, in random order and in runs.
std::string binaryContent() {
    std::mt19937_64 next(7);
    std::string bytes;
    while (bytes.size() < 700'000) {
        bytes += static_cast<char>(next() & 0xff);
        if (next() % 64 == 0) bytes += std::string(next() % 300, static_cast<char>(next() & 0xff));
    }
    return bytes;
}

// Copies from 1 byte back to 32 KiB back, each after that many random
// letters, over and over: wherever a chunk ends, some copy crosses it.
std::string backReferenceContent() {
    std::mt19937_64 next(11);
    std::vector<std::size_t> distances;
    for (std::size_t d = 1; d <= 300; ++d) distances.push_back(d);
    for (std::size_t d = 301; d < 32768; d = d * 21 / 20 + 1) distances.push_back(d);
    distances.push_back(32768);
    std::string text;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t d : distances) {
            const std::size_t from = text.size();
            for (std::size_t i = 0; i < std::max<std::size_t>(d, 40); ++i) text += static_cast<char>('a' + next() % 26);
            text += text.substr(text.size() - d, std::min<std::size_t>(d, 40) + 3 * (next() % 20));
            (void)from;
        }
    }
    return text;
}

// Long runs of one byte between short stretches of text: a few chunks hold
// far more content than the rest.
std::string runsContent() {
    std::string text = generatedFasta(200'000, 3);
    text += std::string(3'000'000, 'A');
    text += generatedFasta(200'000, 4);
    text += std::string(1'000'000, '\0');
    text += generatedFasta(100'000, 5);
    return text;
}

// A gzip member by Python's zlib with the given level and strategy.
std::string zlibScript(const std::string& level, const std::string& strategy) {
    return "python3 -c 'import sys, zlib; c = zlib.compressobj(" + level + ", zlib.DEFLATED, 31, 8, zlib." + strategy +
           "); sys.stdout.buffer.write(c.compress(open(sys.argv[1], \"rb\").read()) + c.flush())' \"$IN\" > "
           "\"$OUT\"";
}

struct fixtureFiles {
    scratchDir dir;
    std::string fasta, fastaPath;

    fixtureFiles() {
        fasta = generatedFasta(1'500'000, 1);
        fastaPath = dir.file("in.fa", fasta);
    }

    std::string make(const std::string& name, const std::string& inPath, const std::string& script) const {
        const std::string out = dir.path + "/" + name;
        const toolResult made =
            runTool("/bin/bash", {"-c", "set -e; IN='" + inPath + "'; OUT='" + out + "'; " + script});
        EXPECT_EQ(made.status, 0) << name << ": " << made.err;
        return out;
    }
};

const fixtureFiles& files() {
    static const fixtureFiles* made = new fixtureFiles;
    return *made;
}

TEST(ChunkedGzip, SameBytesAsOneThreadForEveryEncoder) {
    const fixtureFiles& f = files();
    const std::string binary = binaryContent(), backRefs = backReferenceContent(), runs = runsContent();
    const std::string binaryPath = f.dir.file("binary", binary), backRefsPath = f.dir.file("backrefs", backRefs),
                      runsPath = f.dir.file("runs", runs);
    // A stored stream whose content is itself deflate data: inside a stored
    // block the search meets valid-looking block headers before the real
    // next block, and must not take them.
    const std::string deflated = f.make("raw.deflate", f.fastaPath,
                                        "python3 -c 'import sys, zlib; c = zlib.compressobj(6, zlib.DEFLATED, -15); "
                                        "sys.stdout.buffer.write(c.compress(open(sys.argv[1], \"rb\").read()) + "
                                        "c.flush())' \"$IN\" > \"$OUT\"");
    const std::string falseStarts = readFileBytes(deflated);
    const std::string falseStartsPath = f.dir.file("false-starts", falseStarts);
    const struct {
        const char* name;
        const std::string* content;
        const std::string* path;
        std::string script;
        std::size_t confirmed;  // chunks of 64 KiB taken as their worker decoded them, at least
    } cases[] = {
        {"gzip -1", &f.fasta, &f.fastaPath, "gzip -1 -c \"$IN\" > \"$OUT\"", 6},
        {"gzip -6", &f.fasta, &f.fastaPath, "gzip -6 -c \"$IN\" > \"$OUT\"", 7},
        {"gzip -9", &f.fasta, &f.fastaPath, "gzip -9 -c \"$IN\" > \"$OUT\"", 7},
        {"pigz", &f.fasta, &f.fastaPath, "pigz -p 4 -c \"$IN\" > \"$OUT\"", 5},
        {"igzip -1", &f.fasta, &f.fastaPath, "igzip -1 -c \"$IN\" > \"$OUT\"", 4},
        {"igzip -3", &f.fasta, &f.fastaPath, "igzip -3 -c \"$IN\" > \"$OUT\"", 3},
        {"zopfli", &f.fasta, &f.fastaPath,
         "head -c 400000 \"$IN\" > \"$OUT.in\"; zopfli --i1 -c \"$OUT.in\" > \"$OUT\"", 1},
        {"zlib fixed Huffman codes", &f.fasta, &f.fastaPath, zlibScript("6", "Z_FIXED"), 1},
        {"zlib Huffman only", &f.fasta, &f.fastaPath, zlibScript("6", "Z_HUFFMAN_ONLY"), 7},
        {"zlib RLE", &f.fasta, &f.fastaPath, zlibScript("6", "Z_RLE"), 7},
        {"zlib stored (level 0)", &f.fasta, &f.fastaPath, zlibScript("0", "Z_DEFAULT_STRATEGY"), 1},
        {"several members", &f.fasta, &f.fastaPath,
         "head -c 500000 \"$IN\" | gzip -1 > \"$OUT\"; head -c 500100 \"$IN\" | tail -c 100 | gzip >> \"$OUT\"; "
         "tail -c +500101 \"$IN\" | pigz -p 2 >> \"$OUT\"",
         6},
        {"every byte value", &binary, &binaryPath, "gzip -6 -c \"$IN\" > \"$OUT\"", 2},
        {"back-references from 1 to 32 KiB", &backRefs, &backRefsPath, "gzip -9 -c \"$IN\" > \"$OUT\"", 10},
        {"long runs of one byte", &runs, &runsPath, "pigz -p 2 -c \"$IN\" > \"$OUT\"", 1},
        {"deflate data inside stored blocks", &falseStarts, &falseStartsPath, zlibScript("0", "Z_DEFAULT_STRATEGY"), 1},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string path = f.make("case" + std::to_string(index++) + ".gz", *c.path, c.script);
        std::string content = *c.content;
        if (std::string(c.name) == "zopfli") content = content.substr(0, 400000);
        const readBack one = readAll(path, 0);
        ASSERT_EQ(one.status, readErr::end) << c.name;
        ASSERT_TRUE(one.content == content) << c.name << ": the one-thread decoder";
        // Small chunks: most are decoded again in order, many chunk edges
        // fall inside blocks. Larger ones: most are taken as decoded.
        for (std::size_t chunk : {std::size_t{4096}, std::size_t{65536}}) {
            setChunk(chunk);
            const std::string what = std::string(c.name) + ", chunks of " + std::to_string(chunk);
            const readBack got = readAll(path, 8);
            EXPECT_EQ(got.status, readErr::end) << what;
            EXPECT_TRUE(sameBytes(one.content, got.content)) << what;
            if (chunk == 65536) {
                EXPECT_GE(got.counts.confirmed, c.confirmed) << what << ", " << got.counts.redone << " redone";
            }
        }
    }
}

// A cut stream fails after a prefix of the content; a damaged one fails too
// (a damaged block may decode to wrong bytes before its member's check
// fails, the same ones on one thread), and so do bytes after the end.
TEST(ChunkedGzip, CutAndDamagedStreamsFailAfterWhatOneThreadGives) {
    const fixtureFiles& f = files();
    const std::string good = readFileBytes(f.make("good.gz", f.fastaPath, "gzip -6 -c \"$IN\" > \"$OUT\""));
    auto flipped = [&good](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        return bytes;
    };
    struct brokenCase {
        std::string what, bytes;
        bool cut;
    };
    std::vector<brokenCase> cases = {
        {"cut in the header", good.substr(0, 5), true},
        {"cut in the trailer", good.substr(0, good.size() - 3), true},
        {"a flipped CRC-32 byte", flipped(good.size() - 6), false},
        {"a flipped length byte", flipped(good.size() - 2), false},
        {"text after the end", good + "trailing text\n", false},
        {"zero bytes and text after the end", good + std::string(8, '\0') + "x", false},
        {"a member header cut after the first member", good + "\x1f\x8b\x08", true},
    };
    for (std::size_t i = 1; i < 8; ++i) {
        cases.push_back({"cut at " + std::to_string(i) + "/8", good.substr(0, good.size() * i / 8), true});
        cases.push_back({"flipped at " + std::to_string(i) + "/8", flipped(good.size() * i / 8 + 3), false});
    }
    setChunk(16384);
    for (const auto& c : cases) {
        const std::string path = f.dir.file("broken.gz", c.bytes);
        const readBack one = readAll(path, 0), got = readAll(path, 8);
        EXPECT_EQ(one.status, readErr::failed) << c.what;
        EXPECT_EQ(got.status, readErr::failed) << c.what;
        const std::string& shorter = one.content.size() < got.content.size() ? one.content : got.content;
        const std::string& longer = one.content.size() < got.content.size() ? got.content : one.content;
        EXPECT_TRUE(longer.compare(0, shorter.size(), shorter) == 0) << c.what << ": the decoders disagree";
        if (c.cut) {
            EXPECT_TRUE(f.fasta.compare(0, got.content.size(), got.content) == 0) << c.what << ": not a prefix";
        }
    }
}

// The chunk workers read a regular file by offset. From pread call
// `preadFailFrom` on, each fails (EIO) or finds the end (a file that shrank).
std::atomic<int> preadCalls{0};
int preadFailFrom = 0;
bool preadShrinks = false;

ssize_t faultyPread(int fd, void* to, std::size_t size, off_t offset) {
    if (preadFailFrom > 0 && ++preadCalls >= preadFailFrom) {
        if (preadShrinks) return 0;
        errno = EIO;
        return -1;
    }
    if (preadFailFrom == 0) ++preadCalls;
    return ::pread(fd, to, size, offset);
}

TEST(ChunkedGzip, ReadByOffsetFailsAfterAPrefix) {
    const fixtureFiles& f = files();
    const std::string path = f.make("by-offset.gz", f.fastaPath, "gzip -6 -c \"$IN\" > \"$OUT\"");
    setChunk(16384);
    const rawPreadFn saved = seqRawPread;
    seqRawPread = faultyPread;
    preadCalls = 0;
    preadFailFrom = 0;
    const readBack clean = readAll(path, 8);
    EXPECT_EQ(clean.status, readErr::end);
    EXPECT_TRUE(sameBytes(f.fasta, clean.content));
    const int calls = preadCalls.load();
    EXPECT_GE(calls, 20) << "the chunks are read by offset, one call or more each";
    for (bool shrinks : {false, true}) {
        for (int from : {1, 2, calls / 2, calls - 1}) {
            const std::string what = std::string(shrinks ? "shrunk" : "EIO") + " from call " + std::to_string(from);
            preadCalls = 0;
            preadFailFrom = from;
            preadShrinks = shrinks;
            const readBack got = readAll(path, 8);
            EXPECT_EQ(got.status, readErr::failed) << what;
            EXPECT_LT(got.content.size(), f.fasta.size()) << what;
            EXPECT_TRUE(f.fasta.compare(0, got.content.size(), got.content) == 0) << what << ": not a prefix";
        }
    }
    preadFailFrom = 0;
    seqRawPread = saved;
}

TEST(ChunkedGzip, Crc32OfPiecesCombines) {
    std::string bytes = generatedFasta(100'000, 9);
    auto crc = [](std::string_view s) {
        return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{50'000}, bytes.size()}) {
        const std::string_view all = bytes, a = all.substr(0, split), b = all.substr(split);
        EXPECT_EQ(crc32Combine(crc(a), crc(b), b.size()), crc(all)) << split;
    }
}

}  // namespace
