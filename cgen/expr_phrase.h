#pragma once
// Internal to the phrase compiler: the phrase being compiled and the steps of
// the phrase order (expr_phrases.cpp holds the order itself).

#include <optional>
#include <string>

#include "bc.h"

namespace quib::build::phrase {

// Where the operators of a phrase end: at the WITH of its first call (ASK
// outside quotes and parentheses), since a call's arguments are everything
// after its WITH; the phrase's length when it has no such call.
std::size_t operatorsEnd(const std::string &text, const std::string &up);

// One phrase: trimmed, outer parentheses removed, never empty.
struct Phrase {
  BC &bc;
  const std::string &text;  // as written (operands keep their case)
  const std::string &up;    // upper-cased copy, same length
  uint32_t line;
  std::size_t opsEnd;       // operatorsEnd(text, up): infix phrases end by here

  // Operand after a head of `n` bytes, trimmed.
  std::string rest(std::size_t n) const { return trim(text.substr(n)); }
  // An infix phrase outside quotes, parentheses and call arguments.
  std::size_t find(const char *infix) const { return findOutsideQuotes(text, up, infix, opsEnd); }
  Expr compile(const std::string &s) const { return bc.expr(s, line); }
  Expr compileText(const std::string &s) const { return BC::coerceText(bc.expr(s, line)); }
};

// A step answers an Expr, or nothing to let the next step run. `lit` is the
// matched literal of the step's test and `pos` where it matched (for a prefix
// test: its length).
using Answer = std::optional<Expr>;

// True when a phrase starting at `from` of `text` may be taken by a step that
// stands before the text join (a phrase word such as ASK, or the prefix form
// of an arithmetic phrase). Exact phrases never hold " AND ".
bool takenBeforeJoin(const std::string &text, std::size_t from);
bool arithmeticPrefixAt(const std::string &text, std::size_t from);

// Calls, objects, collections, logic (expr_calls.cpp).
Answer ask(const Phrase &p, std::size_t pos);
Answer newObject(const Phrase &p, std::size_t pos);
Answer theProblem(const Phrase &p);
Answer item(const Phrase &p, std::size_t pos);
Answer howMany(const Phrase &p, std::size_t pos);
Answer getFrom(const Phrase &p, std::size_t pos);
Answer hasKey(const Phrase &p, std::size_t pos);
Answer textJoin(const Phrase &p, std::size_t pos);
Answer negate(const Phrase &p, std::size_t pos);
Answer choose(const Phrase &p, std::size_t pos);

// Comparisons and arithmetic (expr_compare.cpp).
Answer splitComparison(const Phrase &p, const char *phrase, const char *op);
Answer arithmetic(const Phrase &p);

}  // namespace quib::build::phrase
