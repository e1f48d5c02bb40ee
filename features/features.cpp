/*
 * Spells out the 43 features as comma-separated items, splits them into groups and has
 * buildEvalTables derive the fast evaluator's tables from those groups. An item's place, counted
 * through the groups in order, is its column, its bit in featureBits and its place in the header
 * row. evaluatePlain finds the same bits by direct search, without the tables, and writeValues
 * turns bits into the text of a row.
 */
#include "features/features.h"

#include <cstring>

namespace protseq {

// Residues that may stand between the two letters of a gapped pair:
// the twenty standard residues, upper case only.
#define GAP "[ACDEFGHIKLMNPQRSTVWY]"

namespace {

const char* const sAA = "C,D,E,F,G,K,M,N,P,R,S,T,W";
const char* const bAA0 = "DG,GD,DF,GS,SD,RR,KK,RE,EK,RA";
// GAP holds no comma, so splitAtComma leaves each pattern whole. All gaps must accept the same
// set: buildEvalTables leaves the tables unusable when inner positions differ.
const char* const bAA1 = "G" GAP "D,A" GAP "R,R" GAP "L,K" GAP "K,D" GAP
                         "S,"
                         "N" GAP "D,T" GAP "T,L" GAP "K,D" GAP "T,R" GAP "K";
const char* const bAA2 = "D" GAP GAP "G,R" GAP GAP "R,D" GAP GAP "I,L" GAP GAP "R,G" GAP GAP
                         "D,"
                         "T" GAP GAP "D,G" GAP GAP "T,K" GAP GAP "K,E" GAP GAP "K,T" GAP GAP "G";

// Written by hand in the order of the four lists, so a change there needs the same change here.
// Each x stands for one GAP. columnNames relies on the closing LF and on the first name not being
// a feature.
constexpr std::string_view header =
    "prot,C,D,E,F,G,K,M,N,P,R,S,T,W,DG,GD,DF,GS,SD,RR,KK,RE,EK,RA,"
    "GxD,AxR,RxL,KxK,DxS,NxD,TxT,LxK,DxT,RxK,"
    "DxxG,RxxR,DxxI,LxxR,GxxD,TxxD,GxxT,KxxK,ExxK,TxxG\n";

// Gives one item more than there are commas, so an empty text yields one empty item.
std::vector<std::string> splitAtComma(std::string_view text) {
    std::vector<std::string> items;
    for (;;) {
        std::size_t comma = text.find(',');
        items.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return items;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

FeatureSet buildFeatureSet() {
    FeatureSet set{{
                       {"sAA", testKind::substring, splitAtComma(sAA)},
                       {"bAA0", testKind::substring, splitAtComma(bAA0)},
                       {"bAA1", testKind::pattern, splitAtComma(bAA1)},
                       {"bAA2", testKind::pattern, splitAtComma(bAA2)},
                   },
                   {}};
    // The tables are derived from the groups, so the groups must be complete by now.
    set.tables = buildEvalTables(set.groups);
    return set;
}

std::string_view headerRow() { return header; }

const std::vector<std::string_view>& columnNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> split;
        std::string_view row = header.substr(0, header.size() - 1);  // without its LF
        row.remove_prefix(row.find(',') + 1);                        // "prot"
        for (std::size_t comma; (comma = row.find(',')) != std::string_view::npos; row.remove_prefix(comma + 1))
            split.push_back(row.substr(0, comma));
        // The last name has no comma after it, so the loop leaves it over.
        split.push_back(row);
        return split;
    }();
    return names;
}

// One set of accepted bytes per position: "G[AC]D" gives three. Within brackets every character is
// literal, with no ranges or negation, and each "[" needs its "]".
bytePattern compilePattern(std::string_view item) {
    bytePattern pattern;
    for (std::size_t i = 0; i < item.size(); ++i) {
        std::bitset<256> accepted;
        if (item[i] == '[') {
            std::size_t close = item.find(']', i);
            for (std::size_t k = i + 1; k < close; ++k) accepted.set(static_cast<unsigned char>(item[k]));
            i = close;
        } else {
            accepted.set(static_cast<unsigned char>(item[i]));
        }
        pattern.push_back(accepted);
    }
    return pattern;
}

bool patternOccurs(const bytePattern& pattern, std::string_view line) {
    if (line.size() < pattern.size()) return false;
    for (std::size_t at = 0; at + pattern.size() <= line.size(); ++at) {
        std::size_t k = 0;
        while (k < pattern.size() && pattern[k].test(static_cast<unsigned char>(line[at + k]))) ++k;
        if (k == pattern.size()) return true;
    }
    return false;
}

// Columns count up whether or not the item is present: bit 0 is C, bit 13 DG, bit 23 GxD and bit
// 33 DxxG.
featureBits evaluatePlain(const FeatureSet& set, std::string_view line) {
    featureBits bits = 0;
    int column = 0;
    for (const FeatureGroup& group : set.groups) {
        for (const std::string& item : group.items) {
            bool present = group.kind == testKind::substring ? line.find(item) != std::string_view::npos
                                                             : patternOccurs(compilePattern(item), line);
            if (present) bits |= featureBits{1} << column;
            ++column;
        }
    }
    return bits;
}

namespace {

// ",v0,v1,...,v7" for each value of eight columns, column order low bit first.
constexpr std::array<std::array<char, 16>, 256> valueTexts = [] {
    std::array<std::array<char, 16>, 256> texts{};
    for (int byte = 0; byte < 256; ++byte)
        for (int column = 0; column < 8; ++column) {
            // Byte 5, for example, becomes ",1,0,1,0,0,0,0,0".
            texts[byte][2 * column] = ',';
            texts[byte][2 * column + 1] = (byte >> column & 1) ? '1' : '0';
        }
    return texts;
}();

}  // namespace

// Needs room for valuesSize characters at `to` and returns the place after them; no LF or NUL is
// added.
char* writeValues(char* to, featureBits bits) {
    std::size_t done = 0;
    for (; done + 16 <= valuesSize; done += 16, bits >>= 8) std::memcpy(to + done, valueTexts[bits & 0xff].data(), 16);
    // Fewer than 16 characters are left here, so the copy is cut short to stay within valuesSize.
    std::memcpy(to + done, valueTexts[bits & 0xff].data(), valuesSize - done);
    return to + valuesSize;
}

}  // namespace protseq
