// The identifier rules of MotifBits' two tables (see identifierRule).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/blocks.h"
#include "protseq.h"

namespace protseq {

// The identifier of a trimmed header line by `rule`, appended to `to`.
void appendRuleIdentifier(std::string& to, std::string_view headerLine, const identifierRule& rule);

// Two ways to match a pattern where a match may start; each gives RE2's
// own first match, one quicker for some patterns, one for others.
enum class matchWay { oneCall, endFirst };

// RE2's first match of `pattern` in `line` (unanchored), found `way`;
// `group` its first capture group. What appendRuleIdentifier matches with,
// the way chosen.
bool firstPatternMatch(const idPattern& pattern, std::string_view line, matchWay way, std::string_view& group);

// The same for a header line longer than a block, `line` being the whole
// line's head and its whole identifier (its LF left out), read again
// through `room`: the rule sees its first idRuleBound bytes, the usual
// identifier it falls back on is whole. False when it cannot be read again.
bool appendLongRuleIdentifier(std::string& to, const longRange& line, std::vector<char>& room,
                              const identifierRule& rule);

// The pieces of `bytes` between its ">" bytes, in order: the plain
// identifier of both tables has every ">" removed, also from a header line
// that comes in pieces.
template <class OnBytes>
void forEachWithoutGt(std::string_view bytes, OnBytes&& onBytes) {
    for (std::size_t gt; (gt = bytes.find('>')) != std::string_view::npos; bytes.remove_prefix(gt + 1))
        if (gt > 0) onBytes(bytes.substr(0, gt));
    if (!bytes.empty()) onBytes(bytes);
}

// The rule when one was asked for, else null: the tables then take the
// plain identifier without a call through here.
inline const identifierRule* ruleIfAny(const identifierRule& rule) {
    return rule.accession || rule.pattern ? &rule : nullptr;
}

}  // namespace protseq
