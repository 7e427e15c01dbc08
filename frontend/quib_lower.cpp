// The precedence path: a screened expression phrase is parsed and its tree
// lowered to a C expression and a type word. Phrases that only the Build
// compiler's phrase compiler knows come back as ("", "legacy").

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "quib/frontend.h"
#include "text_ci.h"

namespace quib {
namespace {

// Phrases holding one of these (on the upper-cased phrase, plain substrings
// outside quoted literals) belong to the phrase compiler.
struct LegacyMarker {
  const char *text;
  bool atStartOnly;
};
constexpr LegacyMarker kLegacyMarkers[] = {
    {"ASK ", false},          {" IF ", false},          {"IF ", true},
    {" ITEM ", false},        {"ITEM ", true},          {" GET ", false},
    {"GET ", true},           {"HOW MANY", false},      {"HAS KEY", false},
    {" NEW ", false},         {"NEW ", true},           {" THE TEXT WIDTH", false},
    {"THE MEASURED", false},  {"THE NODE ID", false},   {"THE DEP COUNT", false},
    {"THE SUB COUNT", false}, {"THE WHY ", false},      {"THE TIMELINE", false},
    {"THE BOUNDARY", false},  {"READY OF", false},      {"STATUS OF", false},
    {"BODY OF", false},       {"COUNT OF", false},      {"__QUIB_", false},
};

// hasLegacyMarker turns away a phrase without a blank or "__" at once.
constexpr bool everyMarkerHoldsABlankOrUnderscores() {
  for (const LegacyMarker &m : kLegacyMarkers) {
    bool held = false;
    for (const char *c = m.text; *c; ++c) held = held || *c == ' ' || (c[0] == '_' && c[1] == '_');
    if (!held) return false;
  }
  return true;
}
static_assert(everyMarkerHoldsABlankOrUnderscores());

// The phrase with every quoted literal (quotes included, read as the
// tokenizer reads them) blotted out: a quoted text never changes how a
// phrase is read, so "did we GET it: " names no map read.
std::string withoutLiterals(std::string phrase) {
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    const char q = phrase[i];
    if (q != '"' && q != '\'') continue;
    const std::size_t end = std::min(quib::text::quotedEnd(phrase, i) + 1, phrase.size());
    for (std::size_t k = i; k < end; ++k) phrase[k] = '\x01';
    i = end - 1;
  }
  return phrase;
}

bool hasLegacyMarker(const std::string &phrase) {
  // Every marker holds a blank or "__": most operands hold neither.
  if (phrase.find(' ') == std::string::npos && phrase.find("__") == std::string::npos) return false;
  const std::string up = fe::toUpperCopy(withoutLiterals(phrase));
  for (const LegacyMarker &m : kLegacyMarkers) {
    if (m.atStartOnly ? up.rfind(m.text, 0) == 0 : up.find(m.text) != std::string::npos) return true;
  }
  return false;
}

// C spelling of an operator; the integer forms are checked runtime calls.
const char *opC(TokKind op, bool bothInt) {
  switch (op) {
    case TokKind::Add: return bothInt ? "quib_i64_add" : "+";
    case TokKind::Subtract: return bothInt ? "quib_i64_sub" : "-";
    case TokKind::Multiply: return bothInt ? "quib_i64_mul" : "*";
    case TokKind::Divide: return "/";
    case TokKind::Equals: return "==";
    case TokKind::Less: return "<";
    case TokKind::Greater: return ">";
    case TokKind::LessOrEqual: return "<=";
    case TokKind::GreaterOrEqual: return ">=";
    default: return "?";
  }
}

bool isComparison(TokKind op) {
  return op == TokKind::Equals || op == TokKind::Less || op == TokKind::Greater ||
         op == TokKind::LessOrEqual || op == TokKind::GreaterOrEqual;
}


// Joins pieces by appending (chains of operator+ on temporaries trip a false
// -Wrestrict in g++ 12 at -O2).
template <typename... Parts>
std::string cat(const Parts &...parts) {
  std::string out;
  (out += ... += parts);
  return out;
}

struct LowerCtx {
  const ExprLower *lower;
  uint32_t line;
};

// An operand as a text value; a FLAG reads "true"/"false", as SAY prints it.
std::string asText(const LowerCtx &ctx, const CExpr &v) {
  if (v.second == "text") return v.first;
  if (v.second == "flag") return cat("((", v.first, ") ? quib_text(\"true\") : quib_text(\"false\"))");
  if (v.second == "int") return cat("quib_integer_to_text(", ctx.lower->arena, ", ", v.first, ")");
  return cat("quib_number_to_text(", ctx.lower->arena, ", ", v.first, ")");
}

// An integer operand promoted to double for mixed arithmetic.
std::string promote(const CExpr &v) { return v.second == "int" ? cat("((double)(", v.first, "))") : v.first; }

// The C integer literal of a decimal literal's text (parentheses around it
// allowed) whose value is a whole number in the INTEGER range; "" otherwise.
std::string wholeLiteralAsInteger(const std::string &code) {
  std::size_t from = 0, to = code.size();
  while (from < to && code[from] == '(' && code[to - 1] == ')') ++from, --to;
  std::string text = code.substr(from, to - from);
  // Syntax v2 writes a negative literal as zero minus the literal.
  static const std::string kZeroMinus = "((double)(0LL))-";
  if (text.compare(0, kZeroMinus.size(), kZeroMinus) == 0) text.replace(0, kZeroMinus.size(), 1, '-');
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return "";
  if (text.find_first_of("0123456789") == std::string::npos) return "";
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || v != std::floor(v)) return "";
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return "";
  if (v == -9223372036854775808.0) return "(-9223372036854775807LL-1)";
  const long long n = static_cast<long long>(v);
  return n < 0 ? cat("(", std::to_string(n), "LL)") : cat(std::to_string(n), "LL");
}

CExpr lowerNode(const LowerCtx &ctx, const Ast &node) {
  switch (node.kind) {
    case AstKind::Ident:
      if (ctx.lower->resolve) return ctx.lower->resolve(node.text, ctx.line);
      return {"0", "err"};
    case AstKind::Number: {
      if (node.text.find('.') != std::string::npos) return {node.text, "num"};
      // C reads a leading zero as octal (010 is 8, 09 an error): write the
      // decimal digits the program meant.
      std::size_t lead = node.text.find_first_not_of('0');
      return {cat(lead == std::string::npos ? std::string("0") : node.text.substr(lead), "LL"), "int"};
    }
    case AstKind::String: return {cTextLiteral(node.text), "text"};
    case AstKind::Unary:
      if (node.kids.empty()) return {"0", "flag"};
      return {cat("(!(", lowerNode(ctx, node.kids[0]).first, "))"), "flag"};
    case AstKind::Group:
      if (node.kids.empty()) return {"0", "num"};
      return lowerNode(ctx, node.kids[0]);
    case AstKind::Call: return {"0", "legacy"};
    case AstKind::Binary: break;
    default: return {"0", "err"};
  }
  if (node.kids.size() < 2) return {"0", "err"};
  CExpr l = lowerNode(ctx, node.kids[0]);
  CExpr r = lowerNode(ctx, node.kids[1]);
  const bool bothInt = l.second == "int" && r.second == "int";
  // An INTEGER joined on the right appends its digits without making them a
  // text of their own, so a text grown by numbers grows in place.
  if (node.op == TokKind::And && r.second == "int")
    return {cat("quib_text_concat_integer(", ctx.lower->arena, ",(", asText(ctx, l), "),(", r.first, "))"), "text"};
  if (node.op == TokKind::And)
    return {cat("quib_text_concat(", ctx.lower->arena, ",(", asText(ctx, l), "),(", asText(ctx, r), "))"), "text"};
  if (!isComparison(node.op)) {
    if (bothInt && node.op != TokKind::Divide)
      return {cat(opC(node.op, true), "(", l.first, ", ", r.first, ")"), "int"};
    return {cat("(", promote(l), opC(node.op, false), promote(r), ")"), "num"};
  }
  if (node.op == TokKind::Equals && l.second == "text" && r.second == "text")
    return {cat("(quib_text_eq((", l.first, "),(", r.first, ")))"), "flag"};
  if ((l.second == "int" || l.second == "num") && (r.second == "int" || r.second == "num")) {
    auto [lc, rc] = numericCompareOperands(l.first, l.second == "int", r.first, r.second == "int");
    return {cat("(", lc, opC(node.op, false), rc, ")"), "flag"};
  }
  return {cat("(", promote(l), opC(node.op, false), promote(r), ")"), "flag"};
}

const CExpr kLegacy{"", "legacy"};

// True when parentheses outside literals (read as the tokenizer reads them)
// nest `limit` deep somewhere: the parser would refuse the phrase, and this
// scan says so without building its tokens.
bool parensNestAtLeast(const std::string &phrase, int limit) {
  int depth = 0;
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    const char c = phrase[i];
    if (c == '"' || c == '\'') {
      i = quib::text::quotedEnd(phrase, i);
    } else if (c == '(') {
      if (++depth >= limit) return true;
    } else if (c == ')' && depth > 0) {
      --depth;
    }
  }
  return false;
}

// How many operators stand one above the other in the tree: each is one
// call or parenthesis of the C the lowering writes around its operands.
int operatorNesting(const Ast &node) {
  int deepest = 0;
  for (const Ast &kid : node.kids) deepest = std::max(deepest, operatorNesting(kid));
  return deepest + (node.kind == AstKind::Binary || node.kind == AstKind::Unary ? 1 : 0);
}

bool isArithmetic(TokKind k) {
  return k == TokKind::Add || k == TokKind::Subtract || k == TokKind::Multiply || k == TokKind::Divide;
}

}  // namespace

std::pair<std::string, std::string> numericCompareOperands(const std::string &left, bool leftInt,
                                                           const std::string &right, bool rightInt) {
  if (leftInt == rightInt) return {left, right};
  const std::string whole = wholeLiteralAsInteger(leftInt ? right : left);
  if (!whole.empty()) return leftInt ? std::pair{left, whole} : std::pair{whole, right};
  const std::string wide = cat("((double)(", leftInt ? left : right, "))");
  return leftInt ? std::pair{wide, right} : std::pair{left, wide};
}

CExpr lowerExprAst(const Ast &tree, uint32_t line, const ExprLower &lower) {
  return lowerNode(LowerCtx{&lower, line}, tree);
}

CExpr compileExpr(const std::string &phrase, uint32_t line, const ExprLower &lower) {
  // One name is read as the tokenizer and parser would read it, without
  // their tokens and tree: most operands are one name.
  if (isOneName(phrase)) {
    if (!lower.resolve) return kLegacy;
    CExpr out = lower.resolve(phrase, line);
    if (out.second == "err" || out.first.empty()) return kLegacy;
    return out;
  }
  // A prefix form (what syntax v2 lowers its arithmetic to) is turned away
  // before its tokens are made.
  if (beginsWithArithmetic(phrase)) return kLegacy;
  if (hasLegacyMarker(phrase) || parensNestAtLeast(phrase, kMaxExprHeight)) return kLegacy;
  const std::vector<Token> toks = tokenizeExpr(phrase);
  for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
    if (toks[i].kind == TokKind::Other) return kLegacy;
    if (toks[i].kind == TokKind::Word && toks[i + 1].kind == TokKind::LParen) return kLegacy;  // a call
  }
  if (isArithmetic(toks[0].kind)) return kLegacy;  // the phrase compiler's prefix forms
  // A phrase this parser cannot read whole (an operator with no operand
  // after it: "1 ADD") is the phrase compiler's to judge, not a zero.
  bool unread = false;
  ExprLower silent = lower;
  silent.error = [&unread](uint32_t, const std::string &message) {
    // a ")" missing at the end is forgiven; anything else is not read whole
    if (message.rfind("Expected ')'", 0) != 0) unread = true;
  };
  std::size_t stop = 0;
  Ast tree = parseExprAst(toks, line, silent, &stop);
  if (unread || toks[stop].kind != TokKind::End) return kLegacy;
  // A long chain nested call in call would be more than C compilers take;
  // the phrase compiler writes it link by link.
  if (operatorNesting(tree) > kMaxNestedLinks) return kLegacy;
  CExpr out = lowerExprAst(tree, line, lower);
  if (out.second == "err" || out.first.empty()) return kLegacy;
  return out;
}

}  // namespace quib

namespace quib {

std::string cTextLiteral(const std::string &s) {
  if (s.find('\0') == std::string::npos) return "quib_text(\"" + escapeCString(s) + "\")";
  return "quib_text_n(\"" + escapeCString(s) + "\", " + std::to_string(s.size()) + ")";
}

}  // namespace quib
