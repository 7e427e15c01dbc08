// Syntax v2 parser frame and expressions: cursor operations, precedence
// climbing over the binary operators, prefix operators, primary forms,
// list and map literals and the postfix chain (member, method call, index,
// call).
#include <cstring>

#include "quib2_parser.h"

namespace quib2 {

// Builds expression trees from a token list by recursive descent. parseExpr joins operands by
// operator level, parseUnary reads prefix operators and wraps postfix links round a parsePrimary
// form, and brackets, literals and arguments go back into parseExpr(0). They share the cursor pos,
// the nesting count depth and the first error in err. Failures are recorded, not returned, so
// callers must check err before they rely on a tree. An Ident without text or kids marks an absent
// expression.
bool isAbsent(const Ex &e) { return e.kind == ExKind::Ident && e.text.empty() && e.kids.empty(); }

namespace {

// Binary operators by level; a higher level binds tighter.
struct BinaryLevel {
  const char *op;
  int level;
};
const BinaryLevel kBinary[] = {
    {"||", 1}, {"&&", 2},                                                           //
    {"==", 3}, {"!=", 3}, {"<", 3}, {">", 3}, {"<=", 3}, {">=", 3},                 //
    {"+", 4},  {"-", 4},                                                            //
    {"*", 5},  {"/", 5},  {"%", 5},                                                 //
};

// Returns 0 for a token that is no binary operator, which is why the levels in the table start at
// 1.
int binaryLevel(const Tok &t) {
  if (t.kind != TokKind::Punct) return 0;
  for (const BinaryLevel &b : kBinary)
    if (t.text[0] == b.op[0] && t.text == b.op) return b.level;
  return 0;
}

Ex node(ExKind kind, std::string text, uint32_t line) {
  Ex e;
  e.kind = kind;
  e.text = std::move(text);
  e.line = line;
  return e;
}

}  // namespace

// Past the end the last token is answered again, so lookahead needs no bounds test. The token list
// must not be empty.
const Tok &P::cur() const { return toks[pos < toks.size() ? pos : toks.size() - 1]; }

const Tok &P::peek(uint32_t k) const {
  size_t i = static_cast<size_t>(pos) + k;
  return toks[i < toks.size() ? i : toks.size() - 1];
}

// Ends only because the list does not finish with a newline token: cur would answer that one
// forever.
void P::skipNewlines() {
  while (cur().kind == TokKind::Newline) pos++;
}

void P::skipSeparators() {
  while (cur().kind == TokKind::Newline || isPunct(";")) pos++;
}

// Only the first error is kept, as later ones tend to follow from it. The line is that of the
// token under the cursor at the time of the call.
void P::fail(const std::string &message) {
  if (!err.empty()) return;
  err = message;
  errLine = cur().line;
}

// The first byte decides most tests before a full comparison.
static bool sameText(const std::string &s, const char *p) { return s[0] == p[0] && s == p; }

bool P::isPunct(const char *p) const { return cur().kind == TokKind::Punct && sameText(cur().text, p); }
bool P::isKw(const char *w) const { return cur().kind == TokKind::Ident && sameText(cur().text, w); }

// The cursor moves only on a match, so a caller can try one word after another.
bool P::eatKw(const char *w) {
  if (!isKw(w)) return false;
  pos++;
  return true;
}

bool P::eatPunct(const char *p) {
  if (!isPunct(p)) return false;
  pos++;
  return true;
}

// On failure the cursor stays put and the name is empty. Words such as "true" are Ident tokens as
// well and are accepted here.
std::string P::expectIdent() {
  if (cur().kind == TokKind::Ident) return toks[pos++].text;
  fail("expected an identifier but found '" + cur().text + "'");
  return "";
}

void P::expectPunct(const char *p) {
  if (eatPunct(p)) return;
  fail(std::string("expected '") + p + "' but found '" + cur().text + "'");
}

// depth goes up even when the answer is false, so each call needs its leave() on both paths.
bool P::enter() {
  if (++depth <= kMaxNesting) return true;
  fail(nestingMessage());
  return false;
}

// Reads operators of level minPrec or higher and leaves weaker ones to the caller; 0 admits all of
// them.
Ex P::parseExpr(int minPrec) {
  if (!enter()) {
    leave();
    return node(ExKind::Ident, "", cur().line);
  }
  Ex left = parseUnary();
  int links = 0;  // links of this operator chain, bounded by kMaxChainLinks
  for (;;) {
    int level = binaryLevel(cur());
    // The test for 0 is needed on its own: with minPrec 0 a token that is no operator would pass
    // the second test.
    if (level == 0 || level < minPrec) break;
    std::string op = cur().text;
    uint32_t line = cur().line;
    pos++;
    // An expression may go on after a line break that follows an operator; a break before the
    // operator ends it.
    skipNewlines();
    // This loop adds no recursion, so enter() does not see its length, yet each link nests the
    // left side one level deeper in the tree.
    if (++links > kMaxChainLinks) {
      fail(chainMessage());
      break;
    }
    // Level + 1 makes equal operators group to the left. In 1 - 2 * 3 - 4 the right side of the
    // first minus is read with 5, takes 2 * 3 and stops at the second minus, giving (1 - (2 * 3))
    // - 4.
    Ex right = parseExpr(level + 1);
    Ex bin = node(ExKind::Binary, op, line);
    bin.kids.push_back(std::move(left));
    bin.kids.push_back(std::move(right));
    left = std::move(bin);
    if (!err.empty()) break;
  }
  leave();
  return left;
}

// A prefix operator takes the postfix chain after it but no binary operator: -a.b * c is (-(a.b))
// * c.
Ex P::parseUnary() {
  if (isPunct("!") || isPunct("-")) {
    Ex u = node(ExKind::Unary, cur().text, cur().line);
    pos++;
    if (enter()) u.kids.push_back(parseUnary());
    leave();
    return u;
  }
  Ex e = parsePrimary();
  int links = 0;
  while (err.empty()) {
    if (isPunct(".")) {
      uint32_t line = cur().line;
      pos++;
      std::string name = expectIdent();
      if (!err.empty()) break;
      Ex s = node(ExKind::Member, name, line);
      bool call = eatPunct("(");
      if (call) s.kind = ExKind::MethodCall;
      // The receiver is the first kid and the arguments follow: a.f(x) has the kids a, x.
      s.kids.push_back(std::move(e));
      if (call) parseArgs(s.kids);
      e = std::move(s);
    } else if (isPunct("[")) {
      uint32_t line = cur().line;
      pos++;
      // No newlines are skipped round the index, unlike in lists and arguments.
      Ex index = parseExpr(0);
      Ex s = node(ExKind::Index, "", line);
      s.kids.push_back(std::move(e));
      s.kids.push_back(std::move(index));
      e = std::move(s);
      expectPunct("]");
    } else if (isPunct("(") && e.kind == ExKind::Ident) {
      // The callee is kept as the node's text, so the kids are the arguments alone.
      Ex s = node(ExKind::Call, e.text, cur().line);
      pos++;
      parseArgs(s.kids);
      e = std::move(s);
    } else {
      break;
    }
    // Counted before enter(), which raises depth even when it refuses; the subtraction after the
    // loop then gives back exactly what was taken.
    links++;
    if (!enter()) break;
  }
  depth -= links;
  return e;
}

// What stands stuck to a number, as one text: letters, digits, a "." and
// the sign of an exponent ("e300", ".", ".3", "e-3"); empty when the number
// stands alone.
static std::string stuckToNumber(const std::vector<Tok> &toks, uint32_t from) {
  std::string tail;
  for (uint32_t i = from; i < toks.size() && toks[i].joined; i++) {
    const Tok &t = toks[i];
    bool take = t.kind == TokKind::Ident || t.kind == TokKind::Int || t.kind == TokKind::Float ||
                (t.kind == TokKind::Punct && t.text == ".");
    if (t.kind == TokKind::Punct && (t.text == "-" || t.text == "+")) {
      // An exponent's sign: right after a word ending in "e".
      const std::string &before = toks[i - 1].text;
      // For the first token, toks[i - 1] is the number itself, which ends in a digit, so the minus
      // of "1-2" is not taken and the subtraction stands.
      take = !before.empty() && (before.back() == 'e' || before.back() == 'E');
    }
    if (!take) break;
    tail += t.text;
  }
  return tail;
}

// Needs a non-empty tail, whose first character picks the message. "0" with "x1F" gets the message
// on decimal digits, while "3" with "x" falls to the last one.
static std::string numberMistake(const std::string &number, const std::string &tail) {
  const std::string whole = "'" + number + tail + "' is not a number";
  const char c = tail[0];
  if (c == 'e' || c == 'E')
    return whole + ": syntax v2 numbers have no exponent — write the digits out (`0.0025`, not `2.5e-3`)";
  if (number == "0" && (c == 'x' || c == 'X' || c == 'b' || c == 'B' || c == 'o' || c == 'O'))
    return whole + ": syntax v2 numbers are decimal digits — there is no `0x`, `0b` or `0o` form";
  // Must precede the plain '.' case: "1.2" with ".3" has a dot too many, "1" with "." lacks
  // digits.
  if (c == '.' && number.find('.') != std::string::npos) return whole + ": a number has at most one '.'";
  if (c == '.') return whole + ": a '.' in a number needs digits on both sides (`1.0`)";
  return whole + " or a name: a number is digits (with one '.'), and a name begins with a letter or '_'";
}

Ex P::parsePrimary() {
  // t refers to the token itself, so it still names the same one after pos has moved on.
  const Tok &t = cur();
  switch (t.kind) {
    case TokKind::Int:
    case TokKind::Float: {
      pos++;
      const std::string tail = stuckToNumber(toks, pos);
      if (!tail.empty()) {
        fail(numberMistake(t.text, tail));
        return Ex{};
      }
      return node(t.kind == TokKind::Int ? ExKind::Int : ExKind::Float, t.text, t.line);
    }
    case TokKind::String:
      pos++;
      return node(ExKind::String, t.lexeme, t.line);
    case TokKind::Ident:
      pos++;
      return node(t.text == "true" || t.text == "false" ? ExKind::Bool : ExKind::Ident, t.text, t.line);
    default:
      break;
  }
  if (isPunct("(")) {
    pos++;
    Ex inner = parseExpr(0);
    expectPunct(")");
    // Parentheses leave no node; the grouping lives only in the shape of the tree.
    return inner;
  }
  if (isPunct("[")) return parseList();
  if (isPunct("{")) return parseMap();
  fail("unexpected '" + t.text + "' in expression");
  // The unexpected token is not consumed, so loops that call this must stop on err to avoid
  // standing still.
  return node(ExKind::Ident, "", t.line);
}

// Starts on the "[". Newlines may stand after it and around commas, but a comma must be followed
// by another element: "[1,]" fails at the "]".
Ex P::parseList() {
  Ex list = node(ExKind::ListLit, "", cur().line);
  pos++;
  skipNewlines();
  if (eatPunct("]")) return list;
  for (;;) {
    list.kids.push_back(parseExpr(0));
    if (!err.empty()) return list;
    skipNewlines();
    if (!eatPunct(",")) break;
    skipNewlines();
  }
  expectPunct("]");
  return list;
}

// Keys and values alternate in kids, so {a: 1, b: 2} has four. Both are pushed before err is
// checked, which keeps the count even after a failure.
Ex P::parseMap() {
  Ex map = node(ExKind::MapLit, "", cur().line);
  pos++;
  skipNewlines();
  if (eatPunct("}")) return map;
  for (;;) {
    map.kids.push_back(parseExpr(0));
    expectPunct(":");
    map.kids.push_back(parseExpr(0));
    if (!err.empty()) return map;
    skipNewlines();
    if (!eatPunct(",")) break;
    skipNewlines();
  }
  expectPunct("}");
  return map;
}

// The "(" is already consumed, and the ")" is consumed here. Arguments are appended, so a receiver
// already in kids stays first.
void P::parseArgs(std::vector<Ex> &kids) {
  skipNewlines();
  if (eatPunct(")")) return;
  for (;;) {
    kids.push_back(parseExpr(0));
    if (!err.empty()) return;
    skipNewlines();
    if (!eatPunct(",")) break;
    skipNewlines();
  }
  expectPunct(")");
}

// Also starts after the "(". A parameter written without a type gets an empty one.
void P::parseParams(std::vector<std::pair<std::string, std::string>> &params) {
  skipNewlines();
  if (eatPunct(")")) return;
  for (;;) {
    std::string name = expectIdent();
    std::string type;
    if (eatPunct(":")) type = expectIdent();
    params.emplace_back(std::move(name), std::move(type));
    // Checked after the pair is stored, so on failure the last entry may have an empty name.
    if (!err.empty()) return;
    skipNewlines();
    if (!eatPunct(",")) break;
    skipNewlines();
  }
  expectPunct(")");
}

}  // namespace quib2
