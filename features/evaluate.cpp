// The fast evaluator's tables, and the choice of its path: the scalar pass
// (evaluate_scalar.cpp) everywhere, the processor family's vector path
// (evaluate_avx2.cpp, evaluate_neon.cpp) where the CPU and the tables take it.
#include <algorithm>

#include "core/cpu.h"
#include "features/evaluate_paths.h"

namespace protseq {

namespace {

bool hasRoles(const byteRoles& roles) {
    return roles.last != 0 || roles.first[0] != 0 || roles.first[1] != 0 || roles.first[2] != 0;
}

bool sameRoles(const byteRoles& a, const byteRoles& b) { return a.last == b.last && a.first == b.first; }

// The vector path's tables: every byte with roles or inner within 32 values,
// at most 16 kinds of roles, and for each feature length its columns in one
// run of at most 16.
void buildVectorTables(evalTables& tables, const std::array<int, featureCount>& columnLength) {
    std::array<int, 4> start{}, length{};
    for (int len = 1; len <= 4; ++len) {
        int first = -1, count = 0;
        for (int column = 0; column < featureCount; ++column)
            if (columnLength[column] == len) {
                if (first < 0) first = column;
                if (column != first + count) return;  // not one run
                ++count;
            }
        if (count > 8 * lanesPerLength) return;
        start[len - 1] = std::max(first, 0);
        length[len - 1] = count;
    }

    int lowest = 256, highest = -1;
    for (int byte = 0; byte < 256; ++byte)
        if (hasRoles(tables.roles[byte]) || tables.roles[byte].inner != 0) {
            lowest = std::min(lowest, byte);
            highest = std::max(highest, byte);
        }
    // Byte 0 must stay outside the range: it pads the end of a line.
    if (highest < 0 || lowest == 0 || highest - lowest >= 32) return;

    std::vector<byteRoles> kinds;
    std::array<unsigned char, 32> codes{};
    for (int at = 0; at < 32 && lowest + at < 256; ++at) {
        const byteRoles& roles = tables.roles[lowest + at];
        unsigned char code = noRoles;
        if (hasRoles(roles)) {
            auto kind =
                std::find_if(kinds.begin(), kinds.end(), [&](const byteRoles& seen) { return sameRoles(seen, roles); });
            if (kind == kinds.end()) {
                if (kinds.size() == maxCodes) return;
                kind = kinds.insert(kinds.end(), roles);
            }
            code = static_cast<unsigned char>(kind - kinds.begin());
        }
        // The inner set is shared by every column: all ones or none.
        if (roles.inner != 0) code |= innerFlag;
        codes[at] = code ^ noRoles;
    }
    tables.low = static_cast<unsigned char>(lowest);
    std::copy_n(codes.begin(), 16, tables.codeLow.begin());
    std::copy_n(codes.begin() + 16, 16, tables.codeHigh.begin());
    tables.runStart = start;
    tables.runLength = length;
    for (std::size_t code = 0; code < kinds.size(); ++code) {
        const byteRoles& roles = kinds[code];
        for (int run = 0; run < 4; ++run) {
            unsigned last = runBits(roles.last, start[run], length[run]);
            unsigned first = run == 0 ? 0 : runBits(roles.first[run - 1], start[run], length[run]);
            for (int half = 0; half < lanesPerLength; ++half) {
                int lane = run * lanesPerLength + half;
                for (std::size_t copy : {code, code + 16}) {
                    tables.laneLast[lane][copy] = static_cast<unsigned char>(last >> (8 * half));
                    tables.laneFirst[lane][copy] = static_cast<unsigned char>(first >> (8 * half));
                }
            }
        }
    }
    tables.vectorUsable = true;
}

// This build's vector path, whether this CPU runs it, and its evaluators.
// Other processor families have none and the scalar pass stands in for it,
// so that the choices below need no #if of their own.
#if defined(__x86_64__)
constexpr evalPath vectorPath = evalPath::avx2;
bool cpuRunsVectorPath() { return cpuHasAvx2(); }
constexpr auto& evaluateVector = evaluateAvx2;
constexpr auto& evaluateVectorToLineEnd = evaluateAvx2ToLineEnd;
#elif defined(__aarch64__)
constexpr evalPath vectorPath = evalPath::neon;
bool cpuRunsVectorPath() { return true; }  // every aarch64 CPU has NEON
constexpr auto& evaluateVector = evaluateNeon;
constexpr auto& evaluateVectorToLineEnd = evaluateNeonToLineEnd;
#else
constexpr evalPath vectorPath = evalPath::scalar;
bool cpuRunsVectorPath() { return false; }
constexpr auto& evaluateVector = evaluateScalar;
constexpr auto& evaluateVectorToLineEnd = evaluateScalarToLineEnd;
#endif

}  // namespace

evalTables buildEvalTables(const std::vector<FeatureGroup>& groups) {
    evalTables tables;
    std::bitset<256> innerSet;
    bool innerSeen = false;
    std::array<int, featureCount> columnLength{};
    int column = 0;
    for (const FeatureGroup& group : groups) {
        for (const std::string& item : group.items) {
            if (column >= featureCount) return tables;
            bytePattern pattern;
            if (group.kind == testKind::pattern) {
                pattern = compilePattern(item);
            } else {
                for (char c : item) pattern.emplace_back().set(static_cast<unsigned char>(c));
            }
            if (pattern.empty() || pattern.size() > 4) return tables;
            columnLength[column] = static_cast<int>(pattern.size());
            featureBits bit = featureBits{1} << column++;
            for (int byte = 0; byte < 256; ++byte) {
                byteRoles& roles = tables.roles[byte];
                if (pattern.back().test(byte)) roles.last |= bit;
                if (pattern.size() >= 2 && pattern.front().test(byte)) roles.first[pattern.size() - 2] |= bit;
            }
            if (pattern.size() == 1) tables.anywhere |= bit;
            for (std::size_t k = 1; k + 1 < pattern.size(); ++k) {
                if (innerSeen && pattern[k] != innerSet) return tables;
                innerSet = pattern[k];
                innerSeen = true;
            }
        }
    }
    if (column != featureCount) return tables;
    for (int byte = 0; byte < 256; ++byte)
        if (innerSet.test(byte)) tables.roles[byte].inner = ~featureBits{0};
    tables.usable = true;
    buildVectorTables(tables, columnLength);
    return tables;
}

bool byteIsInert(const FeatureSet& set, unsigned char byte) {
    return set.tables.usable && !hasRoles(set.tables.roles[byte]) && set.tables.roles[byte].inner == 0;
}

bool evalPathUsable(const FeatureSet& set, evalPath path) {
    if (!set.tables.usable) return false;
    if (path == evalPath::scalar) return true;
    return path == vectorPath && set.tables.vectorUsable && cpuRunsVectorPath();
}

namespace {

// The vector path of this CPU when the tables take it, else the scalar pass.
evalPath fastestPath(const evalTables& tables) {
    return tables.vectorUsable && cpuRunsVectorPath() ? vectorPath : evalPath::scalar;
}

featureBits evaluateOn(const evalTables& tables, std::string_view line, evalPath path) {
    return path == vectorPath ? evaluateVector(tables, line) : evaluateScalar(tables, line);
}

featureBits evaluateToLineEndOn(const evalTables& tables, std::string_view text, std::size_t& stop, evalPath path) {
    return path == vectorPath ? evaluateVectorToLineEnd(tables, text, stop)
                              : evaluateScalarToLineEnd(tables, text, stop);
}

}  // namespace

featureBits evaluateWith(const FeatureSet& set, std::string_view line, evalPath path) {
    return evaluateOn(set.tables, line, path);
}

featureBits evaluate(const FeatureSet& set, std::string_view line) {
    if (!set.tables.usable) return evaluatePlain(set, line);
    return evaluateOn(set.tables, line, fastestPath(set.tables));
}

featureBits evaluateToLineEndWith(const FeatureSet& set, std::string_view text, std::size_t& stop, evalPath path) {
    return evaluateToLineEndOn(set.tables, text, stop, path);
}

featureBits evaluateToLineEnd(const FeatureSet& set, std::string_view text, std::size_t& stop) {
    if (set.tables.usable) return evaluateToLineEndOn(set.tables, text, stop, fastestPath(set.tables));
    stop = lineEndIn(text);
    return evaluatePlain(set, text.substr(0, stop));
}

}  // namespace protseq
