#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "features/features.h"
#include "tests/run_tool.h"

using namespace protseq;

namespace {

// `text` in `room`, followed by the evalPadding bytes the evaluators may
// read: features, a LF and a ">", which a path that did not clear what it
// reads past the end would count or stop at.
std::string_view padded(std::string& room, std::string_view text) {
    room.assign(text);
    while (room.size() < text.size() + evalPadding) room += "DGKK\n>RA";
    return std::string_view(room).substr(0, text.size());
}

std::set<std::string> presentColumns(std::string_view line) {
    static const FeatureSet set = buildFeatureSet();
    const std::vector<std::string_view>& names = columnNames();
    std::string room;
    featureBits bits = evaluate(set, padded(room, line));
    std::set<std::string> present;
    for (int i = 0; i < featureCount; ++i)
        if (bits >> i & 1) present.insert(std::string(names[static_cast<std::size_t>(i)]));
    return present;
}

TEST(HeaderRow, IsTheRowTheReadmeShows) {
    // The README is where users read the row: the two must not drift apart.
    const std::string readme = readFileBytes(PROTSEQ_SOURCE_DIR "/README.md");
    const std::size_t at = readme.find("\n    prot,");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = readme.find('\n', at + 1);
    EXPECT_EQ(readme.substr(at + 5, end - at - 4), headerRow());
    EXPECT_EQ(readme.find("\n    prot,", end), std::string::npos) << "shown once";
    ASSERT_EQ(columnNames().size(), 43u);
    EXPECT_EQ(columnNames().front(), "C");
    EXPECT_EQ(columnNames().back(), "TxxG");
    EXPECT_EQ(headerRow().size(), 151u);
}

TEST(HeaderRow, AgreesWithTheGroups) {
    // Column names follow from the items: a pattern item is named by its
    // two letters with one "x" per class between them.
    FeatureSet set = buildFeatureSet();
    std::string built = "prot";
    for (const FeatureGroup& group : set.groups) {
        for (const std::string& item : group.items) {
            built += ',';
            if (group.kind == testKind::substring) {
                built += item;
                continue;
            }
            bytePattern pattern = compilePattern(item);
            built += item.front();
            built += std::string(pattern.size() - 2, 'x');
            built += item.back();
        }
    }
    EXPECT_EQ(built + "\n", headerRow());
}

TEST(FeatureSet, GroupsAreSplitFromTheirTexts) {
    FeatureSet set = buildFeatureSet();
    ASSERT_EQ(set.groups.size(), 4u);
    EXPECT_EQ(set.groups[0].name, "sAA");
    EXPECT_EQ(set.groups[0].items.size(), 13u);
    EXPECT_EQ(set.groups[3].name, "bAA2");
    EXPECT_EQ(set.groups[2].items.front(), "G[ACDEFGHIKLMNPQRSTVWY]D");
    EXPECT_EQ(set.groups[3].items.front(), "D[ACDEFGHIKLMNPQRSTVWY][ACDEFGHIKLMNPQRSTVWY]G");
    std::size_t total = 0;
    for (const FeatureGroup& group : set.groups) total += group.items.size();
    EXPECT_EQ(total, 43u);
}

TEST(Evaluate, SetsExactlyTheColumnsPresent) {
    using S = std::set<std::string>;
    const std::pair<std::string, S> cases[] = {
        {"MKDG", {"D", "G", "K", "M", "DG"}},
        {"DG", {"D", "G", "DG"}},
        {"GAD", {"G", "D", "GxD"}},
        {"GXD", {"G", "D"}},
        {"GaD", {"G", "D"}},
        {"G D", {"G", "D"}},
        {"GBD", {"G", "D"}},
        {"GYD", {"G", "D", "GxD"}},
        {"KK", {"K", "KK"}},
        {"KAK", {"K", "KxK"}},
        {"KAAK", {"K", "KxxK"}},
        {"KKK", {"K", "KK", "KxK"}},
        {"KKKK", {"K", "KK", "KxK", "KxxK"}},
        {"KAZK", {"K"}},
        {"AHILQVY", {}},
        {"mkdg", {}},
        {" ", {}},
        {"BJOUXZ*-0", {}},
        {"DHHG", {"D", "G", "DxxG"}},
        {"TVDG", {"T", "D", "G", "DG", "TxxG"}},
        {"RARR", {"R", "RA", "RR", "AxR", "RxxR"}},
        {"CDEFGKMNPRSTW", {"C", "D", "E", "F", "G", "K", "M", "N", "P", "R", "S", "T", "W", "DxxG", "ExxK"}},
        {std::string("D\0G\xc4G", 5), {"D", "G"}},
        {"ACDEFGHIKLMNPQRSTVWY", {"C", "D", "E", "F", "G", "K", "M", "N", "P", "R", "S", "T", "W", "DxxG"}},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(presentColumns(line), expected) << "line '" << visible(line) << "'";
}

TEST(WriteValues, WritesCommaDigitPerColumn) {
    std::string text(valuesSize, '?');
    EXPECT_EQ(writeValues(text.data(), featureBits{1} | featureBits{1} << 42), text.data() + text.size());
    EXPECT_EQ(text.size(), 86u);
    EXPECT_EQ(text.substr(0, 4), ",1,0");
    EXPECT_EQ(text.substr(82), ",0,1");
    writeValues(text.data(), 0);
    std::string zeros;
    for (int i = 0; i < 43; ++i) zeros += ",0";
    EXPECT_EQ(text, zeros);
}

// Every path of the fast evaluator this machine can run.
std::vector<std::pair<const char*, evalPath>> usablePaths(const FeatureSet& set) {
    std::vector<std::pair<const char*, evalPath>> paths;
    if (evalPathUsable(set, evalPath::scalar)) paths.emplace_back("scalar", evalPath::scalar);
    if (evalPathUsable(set, evalPath::avx2)) paths.emplace_back("avx2", evalPath::avx2);
    if (evalPathUsable(set, evalPath::neon)) paths.emplace_back("neon", evalPath::neon);
    return paths;
}

TEST(FastEvaluate, TakesTheRealFeatureSet) {
    FeatureSet set = buildFeatureSet();
    EXPECT_TRUE(set.tables.usable);
    EXPECT_TRUE(evalPathUsable(set, evalPath::scalar));
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_TRUE(set.tables.vectorUsable);
#endif
#if defined(__x86_64__)
    EXPECT_EQ(evalPathUsable(set, evalPath::avx2), __builtin_cpu_supports("avx2") != 0);
#else
    EXPECT_FALSE(evalPathUsable(set, evalPath::avx2));
#endif
#if defined(__aarch64__)
    EXPECT_TRUE(evalPathUsable(set, evalPath::neon));
#else
    EXPECT_FALSE(evalPathUsable(set, evalPath::neon));
#endif
}

TEST(FastEvaluate, TablesTheVectorPathsCannotTakeLeaveTheScalarPass) {
    const FeatureSet set = buildFeatureSet();
    // Tables the vector paths cannot take ("~" is too far from the other
    // letters to be coded) leave the scalar pass, which must still be right.
    FeatureSet far = set;
    far.groups[0].items[0] = "~";
    far.tables = buildEvalTables(far.groups);
    ASSERT_TRUE(far.tables.usable);
    EXPECT_FALSE(far.tables.vectorUsable);
    EXPECT_FALSE(evalPathUsable(far, evalPath::avx2));
    EXPECT_FALSE(evalPathUsable(far, evalPath::neon));
    for (const std::string& bytes :
         {std::string("~"), std::string("KAK~DG"), std::string("DG"), std::string("C~\0~", 4)}) {
        std::string room;
        const std::string_view line = padded(room, bytes);
        std::size_t stop = 0;
        EXPECT_EQ(evaluate(far, line), evaluatePlain(far, line)) << visible(line);
        EXPECT_EQ(evaluateToLineEnd(far, line, stop), evaluatePlain(far, line)) << visible(line);
    }
}

TEST(FastEvaluate, EqualsThePlainSearchOnRandomLines) {
    const FeatureSet set = buildFeatureSet();
    const auto paths = usablePaths(set);
    ASSERT_FALSE(paths.empty());
    std::string allBytes;
    for (int byte = 0; byte < 256; ++byte) allBytes += static_cast<char>(byte);
    // Small alphabets make features, and features across 32-byte blocks, common.
    const std::string alphabets[] = {
        allBytes,
        "CDEFGKMNPRSTWAIL",
        "ACDEFGHIKLMNPQRSTVWY",
        "DGKRTEBJOUXZ",
        "dgkrteDGKRTE",
        "DG@[",
        std::string("KR\0\xff\x80 \r", 8),
    };
    std::mt19937 random(20261231);
    // The lines must find every column present somewhere and absent
    // somewhere, or the comparison would miss a path that gets one wrong.
    featureBits everPresent = 0, everAbsent = 0;
    for (const std::string& alphabet : alphabets) {
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (std::size_t length = 0; length <= 200; ++length) {
            for (int repeat = 0; repeat < (length <= 70 ? 20 : 2); ++repeat) {
                std::string bytes, room;
                for (std::size_t i = 0; i < length; ++i) bytes += alphabet[pick(random)];
                const std::string_view line = padded(room, bytes);
                const featureBits plain = evaluatePlain(set, line);
                EXPECT_EQ(evaluate(set, line), plain) << "line '" << visible(line) << "'";
                for (const auto& [name, path] : paths)
                    ASSERT_EQ(evaluateWith(set, line, path), plain) << name << " on '" << visible(line) << "'";
                everPresent |= plain;
                everAbsent |= ~plain;
            }
        }
    }
    const featureBits allColumns = (featureBits{1} << featureCount) - 1;
    EXPECT_EQ(everPresent & allColumns, allColumns);
    EXPECT_EQ(everAbsent & allColumns, allColumns);
}

TEST(FastEvaluate, FindsAFeatureAtEveryOffset) {
    // Each pair feature placed at every offset of a neutral line, so that it
    // falls inside blocks, at their edges and across them, and across the
    // groups of four blocks that the vector paths take at once.
    const FeatureSet set = buildFeatureSet();
    const std::string items[] = {"DG", "RA", "GAD", "KYK", "DHHG", "TVVG", "EAAK"};
    for (const std::string& item : items) {
        for (std::size_t at = 0; at + item.size() <= 300; ++at) {
            std::string bytes(300, 'B'), room;
            bytes.replace(at, item.size(), item);
            const std::string_view line = padded(room, bytes);
            const featureBits plain = evaluatePlain(set, line);
            for (const auto& [name, path] : usablePaths(set))
                ASSERT_EQ(evaluateWith(set, line, path), plain) << name << " on '" << line << "'";
        }
    }
}

TEST(FastEvaluate, ReadsNothingPastThePadding) {
    // Lines of every length whose evalPadding bytes end at a readable page's
    // last byte, with an unreadable page after: every alignment of a line's
    // last partial block against the end of what may be read. The padding
    // holds features that must not be counted.
    const FeatureSet set = buildFeatureSet();
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const pageEnd = static_cast<char*>(mapped) + page;
    ASSERT_EQ(mprotect(pageEnd, page, PROT_NONE), 0);
    const std::string alphabet = "DGKRTEAHQB";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::mt19937 random(11);
    for (std::size_t length = 0; length <= 200; ++length) {
        char* const at = pageEnd - evalPadding - length;
        for (std::size_t i = 0; i < length; ++i) at[i] = alphabet[pick(random)];
        std::memset(pageEnd - evalPadding, 'K', evalPadding);
        const std::string_view line(at, length);
        const featureBits plain = evaluatePlain(set, line);
        for (const auto& [name, path] : usablePaths(set)) {
            ASSERT_EQ(evaluateWith(set, line, path), plain) << name << " on '" << line << "'";
            std::size_t stop = 99999;
            ASSERT_EQ(evaluateToLineEndWith(set, line, stop, path), plain) << name << " on '" << line << "'";
            ASSERT_EQ(stop, length) << name;
        }
    }
    munmap(mapped, 2 * page);
}

TEST(FastEvaluate, OtherShapesFallBackToThePlainSearch) {
    FeatureSet set{{{"long", testKind::substring, {"ABCDE"}}}, {}};
    set.tables = buildEvalTables(set.groups);
    EXPECT_FALSE(set.tables.usable);
    EXPECT_FALSE(evalPathUsable(set, evalPath::scalar));
    std::string room;
    EXPECT_EQ(evaluate(set, padded(room, "xxABCDExx")), featureBits{1});
    EXPECT_EQ(evaluate(set, padded(room, "xxABCDxx")), featureBits{0});
}

TEST(FastEvaluate, StopsAtTheLineEndOrAHeaderByte) {
    // Texts of lines of all kinds: the values and the stop must be those of
    // the bytes before the first LF or ">".
    const FeatureSet set = buildFeatureSet();
    const std::string alphabet = std::string("DGKRTEAHQ\r\n\n>B\0", 16);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::mt19937 random(7);
    for (std::size_t length = 0; length <= 300; ++length) {
        for (int repeat = 0; repeat < 6; ++repeat) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(random)];
            // Long runs without a stop too, so that the four-block loop runs.
            if (repeat % 2 == 1)
                std::replace(text.begin(), text.begin() + static_cast<long>(length * 3 / 4), '\n', 'K');
            if (repeat % 3 == 2) std::replace(text.begin(), text.begin() + static_cast<long>(length * 3 / 4), '>', 'D');
            std::size_t expectedStop = std::min(text.find_first_of("\n>"), text.size());
            featureBits expected = evaluatePlain(set, std::string_view(text).substr(0, expectedStop));
            std::string room;
            const std::string_view line = padded(room, text);
            std::size_t stop = 99999;
            EXPECT_EQ(evaluateToLineEnd(set, line, stop), expected) << "'" << visible(text) << "'";
            EXPECT_EQ(stop, expectedStop);
            for (const auto& [name, path] : usablePaths(set)) {
                stop = 99999;
                ASSERT_EQ(evaluateToLineEndWith(set, line, stop, path), expected)
                    << name << " on '" << visible(text) << "'";
                ASSERT_EQ(stop, expectedStop) << name;
            }
        }
    }
}

}  // namespace
