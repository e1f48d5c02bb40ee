// The identifier rules of MotifBits' two tables (see identifierRule).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/blocks.h"
#include "protseq.h"

namespace protseq {

// The identifier of a trimmed header line by `rule`, appended to `to`.
void appendRuleIdentifier(std::string& to, std::string_view headerLine, const identifierRule& rule);

// The same for a header line longer than a block, `line` being the whole
// line's head and its whole identifier (its LF left out), read again
// through `room`: the rule sees its first idRuleBound bytes, the usual
// identifier it falls back on is whole. False when it cannot be read again.
bool appendLongRuleIdentifier(std::string& to, const longRange& line, std::vector<char>& room,
                              const identifierRule& rule);

// The rule when one was asked for, else null: the tables then take the
// plain identifier without a call through here.
inline const identifierRule* ruleIfAny(const identifierRule& rule) {
    return rule.accession || rule.pattern ? &rule : nullptr;
}

}  // namespace protseq
