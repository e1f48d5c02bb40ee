#include "tables/identifiers.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "seqio/reader.h"
#include "tables/record_table.h"

namespace protseq {

struct idPattern {
    re2::RE2 re;
    // Every match starts with `lead`, or, when it is empty, with a byte in
    // [leadLow, leadHigh] (none known: leadLow > leadHigh). RE2 tells the
    // range its matches fall in, not where they start.
    std::string lead;
    unsigned char leadLow = 1, leadHigh = 0;
    explicit idPattern(const std::string& text, const re2::RE2::Options& options) : re(text, options) {}
};

namespace {

// A first byte in a range this wide still finds few places to try: a
// range's top is often its bottom's successor ("|" gives "|" to "}").
constexpr unsigned narrowLeadRange = 2;

void findLead(idPattern& pattern) {
    std::string low, high;
    if (!pattern.re.PossibleMatchRange(&low, &high, 16)) return;
    // A match between `low` and `high` starts with their common head.
    std::size_t common = 0;
    while (common < low.size() && common < high.size() && low[common] == high[common]) ++common;
    pattern.lead = low.substr(0, common);
    if (common > 0 || low.empty() || high.empty()) return;
    const auto first = static_cast<unsigned char>(low[0]), last = static_cast<unsigned char>(high[0]);
    if (last >= first && static_cast<unsigned>(last - first) <= narrowLeadRange) {
        pattern.leadLow = first;
        pattern.leadHigh = last;
    }
}

}  // namespace

std::shared_ptr<const idPattern> compileIdPattern(const std::string& re, std::string& error) {
    re2::RE2::Options options;
    // Input is bytes: no character set is decoded.
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    auto pattern = std::make_shared<idPattern>(re, options);
    if (!pattern->re.ok()) {
        error = pattern->re.error();
        return nullptr;
    }
    if (pattern->re.NumberOfCapturingGroups() < 1) {
        error = "it has no capture group to take the identifier from";
        return nullptr;
    }
    findLead(*pattern);
    return pattern;
}

namespace {

// Matches timed each way on a thread before it keeps the quicker.
constexpr unsigned trialsPerWay = 16;
// Places tried before the rest of the line goes to RE2's own search, so
// that a line of many false starts is still gone over in linear time.
constexpr unsigned mostFalseStarts = 4;

// RE2 keeps the automaton it builds as it matches in one cache per object,
// shared between threads behind a lock: each thread that matches header
// lines gets a copy of its own, made once per pattern.
struct threadPattern {
    std::unique_ptr<re2::RE2> re;
    std::array<std::array<std::int64_t, trialsPerWay>, 2> took{};  // ns, by way
    unsigned trials = 0;
    matchWay way = matchWay::oneCall;
};

threadPattern& patternOfThisThread(const idPattern& pattern) {
    thread_local threadPattern own;
    if (!own.re || own.re->pattern() != pattern.re.pattern()) {
        own = {};
        own.re = std::make_unique<re2::RE2>(pattern.re.pattern(), pattern.re.options());
    }
    return own;
}

bool matchFrom(const re2::RE2& re, re2::StringPiece text, std::size_t at, matchWay way, re2::StringPiece* groups) {
    // Anchored with a group to fill, RE2 goes over the text in one pass (or
    // backtracks) without its automaton; else the automaton finds the
    // match's end, and the groups are taken within the match.
    if (way == matchWay::oneCall) return re.Match(text, at, text.size(), re2::RE2::ANCHOR_START, groups, 2);
    if (!re.Match(text, at, text.size(), re2::RE2::ANCHOR_START, groups, 1)) return false;
    const std::size_t end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    // The groups within the match RE2 found: they are there, as RE2's own
    // search takes them the same way; the one call again otherwise.
    return re.Match(text, at, end, re2::RE2::ANCHOR_BOTH, groups, 2) ||
           re.Match(text, at, text.size(), re2::RE2::ANCHOR_START, groups, 2);
}

std::size_t nextLead(const idPattern& pattern, std::string_view text, std::size_t from) {
    if (!pattern.lead.empty()) return text.find(pattern.lead, from);
    const unsigned span = pattern.leadHigh - pattern.leadLow;
    for (std::size_t at = from; at < text.size(); ++at)
        if (static_cast<unsigned char>(static_cast<unsigned char>(text[at]) - pattern.leadLow) <= span) return at;
    return std::string_view::npos;
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// matchFrom the way this thread found quicker, timing both ways first.
bool matchFromTimed(threadPattern& own, re2::StringPiece text, std::size_t at, re2::StringPiece* groups) {
    if (own.trials == 2 * trialsPerWay) return matchFrom(*own.re, text, at, own.way, groups);
    const unsigned way = own.trials % 2;
    const std::int64_t start = nowNs();
    const bool matched = matchFrom(*own.re, text, at, static_cast<matchWay>(way), groups);
    own.took[way][own.trials / 2] = nowNs() - start;
    if (++own.trials == 2 * trialsPerWay) {
        // The medians: a thread put off the processor spoils one sample, not the choice.
        for (auto& times : own.took) std::nth_element(times.begin(), times.begin() + trialsPerWay / 2, times.end());
        own.way =
            own.took[1][trialsPerWay / 2] < own.took[0][trialsPerWay / 2] ? matchWay::endFirst : matchWay::oneCall;
    }
    return matched;
}

template <class MatchFrom>
bool firstMatchBy(const idPattern& pattern, const re2::RE2& re, std::string_view line, re2::StringPiece* groups,
                  MatchFrom&& matchAt) {
    const re2::StringPiece text(line.data(), line.size());
    if (pattern.lead.empty() && pattern.leadLow > pattern.leadHigh)
        return re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, groups, 2);
    // RE2's first match starts at the first place where an anchored one
    // does, and no match starts where the lead is not.
    std::size_t at = 0;
    for (unsigned falseStarts = 0;; ++falseStarts, ++at) {
        at = nextLead(pattern, line, at);
        if (at == std::string_view::npos) return false;
        if (falseStarts == mostFalseStarts) return re.Match(text, at, text.size(), re2::RE2::UNANCHORED, groups, 2);
        if (matchAt(text, at)) return true;
    }
}

// The accession in a UniProt or NCBI identifier, or the identifier itself.
std::string_view accessionOf(std::string_view id) {
    const auto fieldAfter = [](std::string_view rest) { return rest.substr(0, rest.find('|')); };
    if (id.starts_with("sp|") || id.starts_with("tr|")) {
        const std::string_view accession = fieldAfter(id.substr(3));
        return accession.empty() ? id : accession;
    }
    std::string_view rest = id;
    // The older NCBI form puts the GenInfo number first.
    if (rest.starts_with("gi|")) {
        const std::size_t bar = rest.find('|', 3);
        if (bar == std::string_view::npos) return id;
        rest.remove_prefix(bar + 1);
    }
    if (rest.starts_with("ref|")) {
        const std::string_view accession = fieldAfter(rest.substr(4));
        return accession.empty() ? id : accession;
    }
    return id;
}

}  // namespace

void appendRuleIdentifier(std::string& to, std::string_view headerLine, const identifierRule& rule) {
    // The rule sees the line's head; the usual identifier it falls back on
    // is taken from the whole line.
    if (rule.pattern) {
        std::string_view text = headerLine.substr(0, idRuleBound);
        std::string joined;
        if (const std::size_t gt = text.find('>'); gt == 0) {
            text.remove_prefix(1);
        } else if (gt != std::string_view::npos) {
            joined.assign(text.substr(0, gt)).append(text.substr(gt + 1));
            text = joined;
        }
        // The whole match and the first group, without PartialMatch's
        // parsing of its arguments.
        re2::StringPiece groups[2];
        threadPattern& own = patternOfThisThread(*rule.pattern);
        if (firstMatchBy(*rule.pattern, *own.re, text, groups,
                         [&](re2::StringPiece all, std::size_t at) { return matchFromTimed(own, all, at, groups); })) {
            to.append(groups[1].data(), groups[1].size());
            return;
        }
        appendIdentifier(to, headerLine);
        return;
    }
    const std::size_t at = to.size();
    appendIdentifier(to, headerLine.substr(0, idRuleBound));
    const std::string_view id = std::string_view(to).substr(at);
    const std::string_view accession = accessionOf(id);
    if (accession.size() == id.size()) {
        if (headerLine.size() > idRuleBound) {
            to.resize(at);
            appendIdentifier(to, headerLine);
        }
        return;
    }
    const std::size_t from = at + static_cast<std::size_t>(accession.data() - id.data());
    to.erase(at, from - at);
    to.resize(at + accession.size());
}

bool firstPatternMatch(const idPattern& pattern, std::string_view line, matchWay way, std::string_view& group) {
    re2::StringPiece groups[2];
    const re2::RE2& re = *patternOfThisThread(pattern).re;
    if (!firstMatchBy(pattern, re, line, groups,
                      [&](re2::StringPiece all, std::size_t at) { return matchFrom(re, all, at, way, groups); }))
        return false;
    group = std::string_view(groups[1].data(), groups[1].size());
    return true;
}

bool appendLongRuleIdentifier(std::string& to, const longRange& line, std::vector<char>& room,
                              const identifierRule& rule) {
    // The range holds the line's head and its whole identifier.
    std::string bytes;
    if (!forEachRangePiece(line, room, [&bytes](std::string_view piece) { bytes.append(piece); })) return false;
    appendRuleIdentifier(to, seqTrim(bytes), rule);
    return true;
}

}  // namespace protseq
