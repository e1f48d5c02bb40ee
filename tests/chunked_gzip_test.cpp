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
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <isa-l/crc.h>

#include "seqio/gzip/block_finder.h"
#include "seqio/gzip/chunked.h"
#include "seqio/gzip/crc.h"
#include "seqio/gzip/member.h"
#include "seqio/raw.h"
#include "seqio/reader.h"
#include "seqio/source.h"
#include "testkit/deflate_writer.h"
#include "tests/run_tool.h"

using namespace protseq;
using namespace protseq::testing_deflate;

namespace {

struct readBack {
    std::string content;
    readErr status = readErr::more;
    chunkedCounts counts;
};

// The decoder on the reading thread (by ISA-L), and in chunks on six
// decoders beside the chunk path's own threads.
constexpr decoderThreads oneThread{}, inChunks{.chunkDecoders = 6};

// The content as the reader gives it, with the decoder's `threads`.
readBack readAll(const std::string& path, const decoderThreads& threads) {
    seqFileReader reader;
    readBack got;
    if (!openSeqFile(path.c_str(), reader)) return got;
    startReader(reader, threads);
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

// What the chunk workers may do on any stream, 40 times the bytes of each
// chunk and a few hundred symbols: two tries of each bit, the false starts'
// budget (4 times the chunk), the try that passed it and the start taken
// (each at most 8 times the chunk's bytes, a stored block of twice them
// and a match past that). Nothing more for each chunk, so that a small
// chunk costs little: without a budget a chunk inside a long block costs
// the square of its size.
std::uint64_t workBound(std::size_t compressedBytes, std::size_t chunk) {
    const std::uint64_t chunks = compressedBytes / chunk + 2;
    return chunks * (40 * std::uint64_t{chunk} + 1024);
}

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
        const readBack one = readAll(path, oneThread);
        ASSERT_EQ(one.status, readErr::end) << c.name;
        ASSERT_TRUE(one.content == content) << c.name << ": the one-thread decoder";
        // Small chunks: most are decoded again in order, many chunk edges
        // fall inside blocks. Larger ones: most are taken as decoded.
        for (std::size_t chunk : {std::size_t{4096}, std::size_t{65536}}) {
            setChunk(chunk);
            const std::string what = std::string(c.name) + ", chunks of " + std::to_string(chunk);
            const readBack got = readAll(path, inChunks);
            EXPECT_EQ(got.status, readErr::end) << what;
            EXPECT_TRUE(sameBytes(one.content, got.content)) << what;
            EXPECT_LE(got.counts.searchWork, workBound(readFileBytes(path).size(), chunk)) << what;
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
        const readBack one = readAll(path, oneThread), got = readAll(path, inChunks);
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

// The chunk workers read a regular file by offset. A read that reaches
// `preadFailAt` or past it fails (EIO), or finds the file ending there (a
// file that shrank). Faults are placed by offset, not by call: how many calls
// a run makes depends on how its threads meet, and every whole read must
// reach each offset of the file.
std::atomic<int> preadCalls{0};
std::atomic<std::uint64_t> preadFurthest{0};
std::uint64_t preadFailAt = UINT64_MAX;
bool preadShrinks = false;

ssize_t faultyPread(int fd, void* to, std::size_t size, off_t offset) {
    ++preadCalls;
    const auto from = static_cast<std::uint64_t>(offset);
    if (from + size > preadFailAt) {
        if (!preadShrinks) {
            errno = EIO;
            return -1;
        }
        if (from >= preadFailAt) return 0;
        size = static_cast<std::size_t>(preadFailAt - from);
    }
    const ssize_t got = ::pread(fd, to, size, offset);
    if (got > 0) {
        const std::uint64_t end = from + static_cast<std::uint64_t>(got);
        std::uint64_t seen = preadFurthest.load();
        while (end > seen && !preadFurthest.compare_exchange_weak(seen, end)) {}
    }
    return got;
}

TEST(ChunkedGzip, ReadByOffsetFailsAfterAPrefix) {
    const fixtureFiles& f = files();
    const std::string path = f.make("by-offset.gz", f.fastaPath, "gzip -6 -c \"$IN\" > \"$OUT\"");
    const std::uint64_t size = std::filesystem::file_size(path);
    setChunk(16384);
    const rawPreadFn saved = seqRawPread;
    seqRawPread = faultyPread;
    preadCalls = 0;
    preadFurthest = 0;
    preadFailAt = UINT64_MAX;
    const readBack clean = readAll(path, inChunks);
    EXPECT_EQ(clean.status, readErr::end);
    EXPECT_TRUE(sameBytes(f.fasta, clean.content));
    EXPECT_GE(preadCalls.load(), 20) << "the chunks are read by offset, one call or more each";
    EXPECT_EQ(preadFurthest.load(), size) << "the file's end is read by offset too";
    for (bool shrinks : {false, true}) {
        for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, size / 2, size - 1}) {
            const std::string what = std::string(shrinks ? "shrunk" : "EIO") + " at byte " + std::to_string(at);
            preadFailAt = at;
            preadShrinks = shrinks;
            const readBack got = readAll(path, inChunks);
            EXPECT_EQ(got.status, readErr::failed) << what;
            // A file found shorter than it was may fail after the whole content
            // (what was read before it shrank); an error gives no more after it.
            if (!shrinks) {
                EXPECT_LT(got.content.size(), f.fasta.size()) << what;
            }
            EXPECT_TRUE(f.fasta.compare(0, got.content.size(), got.content) == 0) << what << ": not a prefix";
        }
    }
    preadFailAt = UINT64_MAX;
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

// A stream of one fixed block: ">x\n", `count` times one literal, "\n".
std::string oneLiteralBlock(std::size_t count, std::string& content) {
    std::vector<deflateSymbol> symbols;
    content = ">x\n" + std::string(count, 'R') + "\n";
    for (char c : content) symbols.push_back({0, 0, static_cast<unsigned char>(c)});
    bitWriter w;
    fixedBlock(w, symbols, true);
    w.toByte();
    return w.bytes;
}

// Many blocks of one to three symbols, fixed and dynamic in turn.
std::string tinyBlocks(std::size_t count, std::string& content) {
    std::mt19937_64 next(3);
    bitWriter w;
    content.clear();
    for (std::size_t b = 0; b < count; ++b) {
        std::vector<deflateSymbol> symbols;
        for (std::size_t i = next() % 3 + 1; i > 0; --i) {
            const unsigned char c = "ACDEFGHIK\n"[next() % 10];
            symbols.push_back({0, 0, c});
            content += static_cast<char>(c);
        }
        if (b % 2)
            fixedBlock(w, symbols, b + 1 == count);
        else
            randomDynamicBlock(w, symbols, b + 1 == count, next);
    }
    w.toByte();
    return w.bytes;
}

// Random valid deflate streams of every block kind, and the streams that
// made the block search cost the square of a chunk, read on one thread
// (ISA-L) and in chunks: the same content, and the chunk workers' work
// within the bound whatever the stream.
TEST(ChunkedGzip, AnyValidStreamReadsExactlyWithBoundedWork) {
    scratchDir dir;
    struct streamCase {
        std::string what, gzip, content;
    };
    std::vector<streamCase> cases;
    std::mt19937_64 next(2024);
    for (int i = 0; i < 12; ++i) {
        std::string deflate;
        const std::string content = randomDeflate(next, 150'000 + next() % 300'000, deflate);
        cases.push_back({"random stream " + std::to_string(i), gzipMember(deflate, content), content});
    }
    {
        std::string content;
        const std::string deflate = oneLiteralBlock(600'000, content);
        cases.push_back({"one fixed block of one literal", gzipMember(deflate, content), content});
    }
    {
        std::string content;
        const std::string deflate = tinyBlocks(40'000, content);
        cases.push_back({"many tiny blocks", gzipMember(deflate, content), content});
    }
    {
        // Headers of long fields (a comment longer than any buffer, the
        // longest extra field), then a small member.
        std::string deflate;
        std::mt19937_64 more(9);
        const std::string content = randomDeflate(more, 20'000, deflate);
        const std::string comment = std::string(3 << 20, 'c') + std::string(1, '\0');
        const std::string name = std::string(100'000, 'n') + std::string(1, '\0');
        const std::string extra = littleEndian(65535, 2) + std::string(65535, 'e');
        cases.push_back({"long header fields",
                         gzipMember(deflate, content, 16, comment) + gzipMember(deflate, content, 8, name) +
                             gzipMember(deflate, content, 4, extra),
                         content + content + content});
    }
    for (const streamCase& c : cases) {
        const std::string path = dir.file("stream.gz", c.gzip);
        const readBack one = readAll(path, oneThread);
        ASSERT_EQ(one.status, readErr::end) << c.what;
        ASSERT_TRUE(sameBytes(c.content, one.content)) << c.what << ": one thread";
        for (std::size_t chunk : {std::size_t{1024}, std::size_t{4096}, std::size_t{65536}}) {
            setChunk(chunk);
            const std::string what = c.what + ", chunks of " + std::to_string(chunk);
            const readBack got = readAll(path, inChunks);
            EXPECT_EQ(got.status, readErr::end) << what;
            EXPECT_TRUE(sameBytes(c.content, got.content)) << what;
            EXPECT_LE(got.counts.searchWork, workBound(c.gzip.size(), chunk)) << what;
        }
    }
}

// Streams the decoders could disagree on: each takes or refuses the same
// ones (ISA-L's rule: incomplete codes taken, over-subscribed ones and
// copies from before the content refused), on one thread or in chunks,
// from a file or a pipe, and as BGZF.
TEST(ChunkedGzip, DoubtfulStreamsHaveOneVerdictOnEveryPath) {
    scratchDir dir;
    const std::string fasta = generatedFasta(90'000, 21);
    const std::string first = fasta.substr(0, 40'000), middle = fasta.substr(40'000, 10'000),
                      last = fasta.substr(50'000);
    std::mt19937_64 next(8);
    auto literals = [](const std::string& text) {
        std::vector<deflateSymbol> symbols;
        for (char c : text) symbols.push_back({0, 0, static_cast<unsigned char>(c)});
        return symbols;
    };
    // The middle block's codes: every byte of the text and the end code,
    // and a copy of 3 from 1 back at its end.
    std::vector<bool> used(257, false);
    used[256] = true;
    for (char c : middle) used[static_cast<unsigned char>(c)] = true;
    std::vector<deflateSymbol> middleSymbols = literals(middle);
    middleSymbols.push_back({3, 1, 0});
    const std::string middleText = middle + std::string(3, middle.back());
    used.resize(258, false);
    used[257] = true;  // length 3
    unsigned usedCount = 0;
    for (bool u : used) usedCount += u;
    auto lengthsOf = [&used](unsigned length) {
        std::vector<std::uint8_t> lengths(258, 0);
        for (unsigned s = 0; s < 258; ++s) lengths[s] = used[s] ? static_cast<std::uint8_t>(length) : 0;
        return lengths;
    };
    // Codes of all one length that fill less than the code space, and more.
    unsigned fits = 1;
    while ((1u << fits) < usedCount) ++fits;
    std::vector<std::uint8_t> lengthCode(19, 5);  // complete: 13 of 4 bits, 6 of 5
    for (unsigned s = 0; s < 13; ++s) lengthCode[s] = 4;
    std::vector<std::uint8_t> incompleteLengthCode = lengthCode;
    incompleteLengthCode[18] = 0;
    std::vector<std::uint8_t> overLengthCode = lengthCode;
    overLengthCode[18] = 4;
    const std::vector<std::uint8_t> complete = randomCompleteLengths(used, 15, next);
    const struct {
        const char* what;
        std::vector<std::uint8_t> literalLengths, distanceLengths, lengthCodeLengths;
        bool pastStart;  // the copy reaches before the member's content
        bool taken;
    } cases[] = {
        {"complete codes", complete, {1, 1}, lengthCode, false, true},
        {"an incomplete literal code", lengthsOf(fits + 1), {1, 1}, lengthCode, false, true},
        {"an incomplete distance code", complete, {2, 2, 2}, lengthCode, false, true},
        {"one distance code of one bit", complete, {1}, lengthCode, false, true},
        {"one distance code of three bits", complete, {3}, lengthCode, false, true},
        {"an incomplete code-length code", complete, {1, 1}, incompleteLengthCode, false, true},
        {"an over-subscribed literal code", lengthsOf(fits - 1), {1, 1}, lengthCode, false, false},
        {"an over-subscribed distance code", complete, {1, 1, 1}, lengthCode, false, false},
        {"an over-subscribed code-length code", complete, {1, 1}, overLengthCode, false, false},
        {"a copy from before the content", complete, {1, 1}, lengthCode, true, false},
    };
    // The codes are what the cases say they are.
    auto shape = [](const std::vector<std::uint8_t>& lengths) {
        return shapeOf(lengths.data(), static_cast<unsigned>(lengths.size()));
    };
    ASSERT_EQ(shape(complete), codeShape::complete);
    ASSERT_EQ(shape(lengthCode), codeShape::complete);
    ASSERT_EQ(shape(cases[1].literalLengths), codeShape::incomplete);
    ASSERT_EQ(shape(incompleteLengthCode), codeShape::incomplete);
    ASSERT_EQ(shape(cases[6].literalLengths), codeShape::overSubscribed);
    ASSERT_EQ(shape(overLengthCode), codeShape::overSubscribed);
    const toolResult plain = runTool(MOTIFBITS_EXE, {dir.file("plain.fa", first + middleText + last)});
    ASSERT_EQ(plain.status, 0);
    for (const auto& c : cases) {
        // Blocks: the first text (dynamic, complete), the doubtful one, the
        // last text (fixed); one member, and one BGZF member each.
        bitWriter firstBlock, middleBlock, lastBlock;
        randomDynamicBlock(firstBlock, literals(first), false, next);
        std::vector<deflateSymbol> doubtful = middleSymbols;
        if (c.pastStart) doubtful.insert(doubtful.begin(), {3, 1, 0});
        dynamicBlock(middleBlock, doubtful, c.literalLengths, c.distanceLengths, false, c.lengthCodeLengths);
        fixedBlock(lastBlock, literals(last), true);
        bitWriter whole = firstBlock;
        const std::string content = first + (c.pastStart ? std::string(3, '\0') : "") + middleText + last;
        appendBits(whole, middleBlock);
        appendBits(whole, lastBlock);
        whole.toByte();
        auto alone = [](bitWriter block, bool endFixed) {
            // A block as a whole stream: an empty final fixed block after it.
            if (endFixed) fixedBlock(block, {}, true);
            block.toByte();
            return block.bytes;
        };
        const std::string firstText = first, lastText = last;
        const std::string bgzf = bgzfMember(alone(firstBlock, true), firstText) +
                                 bgzfMember(alone(middleBlock, true),
                                            content.substr(first.size(), content.size() - first.size() - last.size())) +
                                 bgzfMember(alone(lastBlock, false), lastText) +
                                 bgzfMember(std::string("\x03\x00", 2), "");
        const std::string gzPath = dir.file("doubtful.gz", gzipMember(whole.bytes, content));
        const std::string bgzfPath = dir.file("doubtful.bgz", bgzf);
        for (const std::string* path : {&gzPath, &bgzfPath})
            for (const bool pipe : {false, true})
                for (const char* threads : {"1", "16"})
                    for (const char* chunk : {"", "4096"}) {
                        const std::string what = std::string(c.what) + (path == &bgzfPath ? ", BGZF" : ", gzip") +
                                                 (pipe ? ", pipe" : ", file") + ", threads " + threads +
                                                 (*chunk ? ", chunks of 4096" : "");
                        runOptions options;
                        if (*chunk) options.env = {std::string("PROTSEQ_GZIP_CHUNK=") + chunk};
                        const std::string bytes = readFileBytes(*path);
                        if (pipe) options.feedInput = [&bytes](int fd) { feedBytes(fd, bytes); };
                        const toolResult got =
                            runTool(MOTIFBITS_EXE, {"--threads", threads, pipe ? "/dev/stdin" : *path}, options);
                        EXPECT_EQ(got.status, c.taken ? 0 : 1) << what;
                        if (c.taken) {
                            EXPECT_TRUE(sameBytes(plain.out, got.out)) << what;
                        }
                    }
    }
}

// `cat` of many small gzip files (gzip with their names, pigz without):
// each chunk's worker decodes every member in it, so the content comes in
// pieces of many members, not one piece each, the same bytes as one
// thread; and a member broken among them fails after the same content.
TEST(ChunkedGzip, ManyShortMembersDecodedInTheirChunks) {
    const fixtureFiles& f = files();
    const std::string content = f.fasta.substr(0, 900'000);
    // Pieces of the text compressed file by file, then joined.
    auto joined = [&f](const std::string& name, const std::string& from, const std::string& lines,
                       const std::string& compress) {
        return readFileBytes(f.make(name, f.fastaPath,
                                    "d=\"$OUT.d\"; rm -rf \"$d\"; mkdir \"$d\"; " + from + " | split -a 5 -l " + lines +
                                        " - \"$d/p\"; " + compress +
                                        " \"$d\"/p*; cat \"$d\"/p* > \"$OUT\"; rm -rf \"$d\""));
    };
    // Members of two lines (about 120 bytes), then of 40 lines.
    const std::string first = joined("many-first.gz", "head -c 300000 \"$IN\"", "2", "gzip"),
                      rest = joined("many-rest.gz", "head -c 900000 \"$IN\" | tail -c 600000", "40", "pigz -n");
    const std::string text = f.fasta.substr(5000, 3000);
    const std::string alone =
        readFileBytes(f.make("alone.gz", f.dir.file("alone.fa", text), "gzip -c \"$IN\" > \"$OUT\""));
    std::string badCrc = alone;
    badCrc[badCrc.size() - 7] ^= 1;
    // A member whose first copy reaches before its start.
    bitWriter pastStart;
    fixedBlock(pastStart, {{3, 1, 0}, {0, 0, 'A'}}, true);
    pastStart.toByte();
    const struct {
        const char* what;
        std::string between;
        bool taken;
    } cases[] = {
        {"good", "", true},
        {"a member that fails its CRC", alone + badCrc + alone, false},
        {"a copy from before a member", alone + gzipMember(pastStart.bytes, "AAAA"), false},
        {"zero bytes between members", alone + std::string(8, '\0') + alone, false},
        {"text between members", alone + "text" + alone, false},
    };
    for (const auto& c : cases) {
        const std::string bytes = first + c.between + rest;
        const std::string path = f.dir.file("many.gz", bytes);
        const readBack one = readAll(path, oneThread);
        ASSERT_EQ(one.status, c.taken ? readErr::end : readErr::failed) << c.what;
        if (c.taken) {
            ASSERT_TRUE(sameBytes(content, one.content)) << c.what;
        }
        for (std::size_t chunk : {std::size_t{4096}, std::size_t{65536}}) {
            setChunk(chunk);
            const std::string what = std::string(c.what) + ", chunks of " + std::to_string(chunk);
            const readBack got = readAll(path, inChunks);
            EXPECT_EQ(got.status, one.status) << what;
            EXPECT_TRUE(sameBytes(one.content, got.content)) << what;
            if (c.taken && chunk == 65536) {
                const std::size_t chunks = bytes.size() / chunk + 1;
                EXPECT_GE(got.counts.confirmed, chunks - 1) << what << ", " << got.counts.redone << " redone";
                EXPECT_LE(got.counts.pieces, 3 * chunks) << what;
            }
        }
    }
}

// A member of `gz` (gzip -n output: a header of ten bytes) with a header
// of `flags` and `fields` instead, a header CRC after them when asked.
std::string withHeader(const std::string& gz, unsigned char flags, const std::string& fields) {
    std::string header = gz.substr(0, 3) + static_cast<char>(flags) + gz.substr(4, 6) + fields;
    if (flags & 2) {
        const auto crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(header.data()), header.size());
        header += littleEndian(crc & 0xffff, 2);
    }
    return header + gz.substr(10);
}

// Names, comments and extra fields of any length gzip allows, in the first
// member and a later one: one verdict (all read) on every thread count,
// from a file and a pipe fed in odd pieces, with chunk sizes that put the
// headers across chunk, read and carry boundaries.
TEST(ChunkedGzip, LongHeaderFieldsReadOnEveryPath) {
    const fixtureFiles& f = files();
    const std::string big = f.fasta.substr(0, 1'200'000), small = f.fasta.substr(1'200'000, 60'000);
    const std::string bigGz =
        readFileBytes(f.make("big.gz", f.dir.file("big.fa", big), "gzip -n -c \"$IN\" > \"$OUT\""));
    const std::string smallGz =
        readFileBytes(f.make("small.gz", f.dir.file("small.fa", small), "gzip -n -c \"$IN\" > \"$OUT\""));
    const std::string zero(1, '\0');
    // A name of 1 MiB and 10 bytes, past what any read or chunk holds.
    const std::string longName = std::string((1 << 20) + 10, 'n') + zero;
    const std::string longComment = std::string(700'000, 'c') + zero;
    const std::string longExtra = littleEndian(65535, 2) + std::string(65535, 'e');
    const struct {
        const char* what;
        std::string gz, content;
    } cases[] = {
        {"a long name after a large member", bigGz + withHeader(smallGz, 8, longName), big + small},
        {"a long name first, a long comment later",
         withHeader(bigGz, 8, longName) + withHeader(smallGz, 16, longComment), big + small},
        {"every field and a header CRC, first and later",
         withHeader(smallGz, 2 | 4 | 8 | 16, longExtra + longName + longComment) + bigGz +
             withHeader(smallGz, 2 | 4 | 8 | 16, longExtra + "n" + zero + longComment),
         small + big + small},
    };
    for (const auto& c : cases) {
        const std::string path = f.dir.file("long-header.gz", c.gz);
        const toolResult plain = runTool(MOTIFBITS_EXE, {f.dir.file("long-header.fa", c.content)});
        ASSERT_EQ(plain.status, 0) << c.what;
        for (const char* chunk : {"", "4099", "65536", "1048576"})
            for (const bool pipe : {false, true})
                for (const char* threads : {"1", "4", "8", "16"}) {
                    const std::string what = std::string(c.what) + (pipe ? ", pipe" : ", file") + ", threads " +
                                             threads + (*chunk ? std::string(", chunks of ") + chunk : "");
                    runOptions options;
                    if (*chunk) options.env = {std::string("PROTSEQ_GZIP_CHUNK=") + chunk};
                    if (pipe) options.feedInput = [&c](int fd) { feedBytes(fd, c.gz, 77'777); };
                    const toolResult got =
                        runTool(MOTIFBITS_EXE, {"--threads", threads, pipe ? "/dev/stdin" : path}, options);
                    EXPECT_EQ(got.status, 0) << what << ": " << got.err;
                    EXPECT_TRUE(sameBytes(plain.out, got.out)) << what;
                }
    }
}

// The chunk size from the environment: a size that works is taken; any
// other is refused as a failed read (never a buffer size that wraps), on a
// file and through a pipe, on one thread or in chunks.
TEST(ChunkedGzip, ChunkSizeOutsideWhatWorksIsRefused) {
    const fixtureFiles& f = files();
    const std::string gz = f.make("knob.gz", f.fastaPath, "head -c 300000 \"$IN\" | gzip -c > \"$OUT\"");
    const std::string bytes = readFileBytes(gz);
    const toolResult plain = runTool(MOTIFBITS_EXE, {"--threads", "1", gz});
    ASSERT_EQ(plain.status, 0);
    const struct {
        const char* value;
        bool taken;
    } cases[] = {
        {"64", true},
        {"67108864", true},
        {"4096", true},
        {"63", false},
        {"67108865", false},
        {"4611686018427387904", false},
        {"18446744073709551615", false},
        {"18446744073709551616", false},
        {"-1", false},
        {"4k", false},
        {" 4096", false},
    };
    for (const auto& c : cases)
        for (const bool pipe : {false, true})
            for (const char* threads : {"1", "8"}) {
                runOptions options;
                options.env = {std::string("PROTSEQ_GZIP_CHUNK=") + c.value};
                if (pipe) options.feedInput = [&bytes](int fd) { feedBytes(fd, bytes); };
                const toolResult got =
                    runTool(MOTIFBITS_EXE, {"--threads", threads, pipe ? "/dev/stdin" : gz}, options);
                const std::string what = std::string(c.value) + (pipe ? ", pipe" : ", file") + ", threads " + threads;
                EXPECT_EQ(got.status, c.taken ? 0 : 1) << what;
                if (c.taken) {
                    EXPECT_TRUE(sameBytes(plain.out, got.out)) << what;
                } else {
                    EXPECT_NE(got.out.find("Error: errors happened in reading file"), std::string::npos) << what;
                }
            }
}

}  // namespace
