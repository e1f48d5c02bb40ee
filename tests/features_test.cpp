#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "features/features.h"
#include "tests/run_tool.h"

namespace {

std::vector<std::string> columnNames() {
    std::vector<std::string> names;
    std::string_view row = headerRow();
    row.remove_suffix(1);  // the LF
    std::size_t comma;
    while ((comma = row.find(',')) != std::string_view::npos) {
        names.emplace_back(row.substr(0, comma));
        row.remove_prefix(comma + 1);
    }
    names.emplace_back(row);
    names.erase(names.begin());  // "prot"
    return names;
}

std::set<std::string> presentColumns(std::string_view line) {
    static const FeatureSet set = buildFeatureSet();
    static const std::vector<std::string> names = columnNames();
    featureBits bits = evaluate(set, line);
    std::set<std::string> present;
    for (int i = 0; i < featureCount; ++i)
        if (bits >> i & 1) present.insert(names[static_cast<std::size_t>(i)]);
    return present;
}

TEST(HeaderRow, IsTheFixedRow) {
    std::string_view row = headerRow();
    EXPECT_EQ(row,
              "prot,C,D,E,F,G,K,M,N,P,R,S,T,W,DG,GD,DF,GS,SD,RR,KK,RE,EK,RA,GxD,AxR,RxL,KxK,DxS,NxD,TxT,"
              "LxK,DxT,RxK,DxxG,RxxR,DxxI,LxxR,GxxD,TxxD,GxxT,KxxK,ExxK,TxxG\n");
    EXPECT_EQ(row.size(), 151u);
    EXPECT_EQ(columnNames().size(), 43u);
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

TEST(AppendValues, WritesCommaDigitPerColumn) {
    std::string text;
    appendValues(text, featureBits{1} | featureBits{1} << 42);
    EXPECT_EQ(text.size(), 86u);
    EXPECT_EQ(text.substr(0, 4), ",1,0");
    EXPECT_EQ(text.substr(82), ",0,1");
    text.clear();
    appendValues(text, 0);
    std::string zeros;
    for (int i = 0; i < 43; ++i) zeros += ",0";
    EXPECT_EQ(text, zeros);
}

}  // namespace
