// Comparison and arithmetic phrases of the phrase compiler.

#include <cstring>

#include "expr_phrase.h"

namespace quib::build::phrase {

namespace {

bool numeric(const Ty &t) { return t.kind == Ty::NUMBER || t.kind == Ty::INTEGER; }

Expr promote(const Expr &e) {
  if (e.ty.kind != Ty::INTEGER) return e;
  return {"((double)(" + e.code + "))", Ty{}};
}

// True unless `code` is a name or one parenthesised group already.
bool needsGroup(const std::string &code) {
  bool word = !code.empty();
  for (char c : code) {
    const bool w = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    word = word && w;
  }
  if (word) return false;
  if (code.size() < 2 || code.front() != '(' || code.back() != ')') return true;
  int depth = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"' || c == '\'') {  // C literals of the generated code: skip them
      for (++i; i < code.size() && code[i] != c; ++i)
        if (code[i] == '\\') ++i;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0 && i + 1 < code.size()) return true;
  }
  return false;
}

// A FLAG operand may itself be a comparison ("b<c"); C would regroup
// "a<b<c" as (a<b)<c, so such an operand keeps its own parentheses.
std::string flagOperand(const Expr &e) {
  return e.ty.kind == Ty::FLAG && needsGroup(e.code) ? "(" + e.code + ")" : e.code;
}

Expr combine(BC &bc, uint32_t line, const Expr &l, const Expr &r, char op) {
  if (!numeric(l.ty) || !numeric(r.ty)) {
    bc.fail(line, "Arithmetic wants NUMBER or INTEGER");
    return {"0", Ty{}};
  }
  if (op != '/' && l.ty.kind == Ty::INTEGER && r.ty.kind == Ty::INTEGER) {
    const char *fn = op == '+' ? "quib_i64_add(" : op == '-' ? "quib_i64_sub(" : "quib_i64_mul(";
    return {fn + l.code + ", " + r.code + ")", Ty::integer()};
  }
  // A signed literal on the right keeps "x - -1.5" from reading as x-- 1.5.
  std::string rc = promote(r).code;
  if (!rc.empty() && (rc[0] == '-' || rc[0] == '+')) rc = "(" + rc + ")";
  return {"(" + promote(l).code + op + rc + ")", Ty{}};
}

// Arithmetic phrases. `prefix` is the word of the "ADD a AND b" form;
// `leftFirst` the order in which the two operands are compiled.
struct ArithOp {
  const char *infix;
  const char *prefix;
  char op;
  bool leftFirst;
  int level;  // 1: ADD, SUBTRACT; 2: MULTIPLY, DIVIDE (binds tighter)
};

constexpr ArithOp kArith[] = {
    {" MULTIPLIED BY ", nullptr, '*', true, 2},
    {" MULTIPLY BY ", nullptr, '*', true, 2},
    {" ADD ", "ADD ", '+', false, 1},
    {" SUBTRACT ", "SUBTRACT ", '-', false, 1},
    {" MULTIPLY ", "MULTIPLY ", '*', false, 2},
    {" DIVIDE ", "DIVIDE ", '/', false, 2},
    {" DIVIDED BY ", nullptr, '/', true, 2},
};

// Rightmost operator of `level` outside quotes, parentheses and call
// arguments (the longest phrase where two start at one place), so equal
// levels group left to right.
const ArithOp *lastAtLevel(const Phrase &ph, int level, std::size_t *at) {
  const std::string &text = ph.text, &up = ph.up;
  const ArithOp *best = nullptr;
  bool inQuote = false;
  char quote = 0;
  int depth = 0;
  for (std::size_t p = 0; p < ph.opsEnd; ++p) {
    const char c = text[p];
    if (inQuote) {
      if (c == quote) inQuote = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      inQuote = true;
      quote = c;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (depth != 0 || c != ' ') continue;
    for (const ArithOp &op : kArith) {
      const std::size_t len = std::strlen(op.infix);
      if (op.level != level || p + len > ph.opsEnd || up.compare(p, len, op.infix) != 0) continue;
      if (!best || *at != p || len > std::strlen(best->infix)) {
        best = &op;
        *at = p;
      }
    }
  }
  return best;
}

Expr compileOperands(const Phrase &p, const std::string &left, const std::string &right,
                     const ArithOp &op) {
  Expr l, r;
  if (op.leftFirst) {
    l = p.compile(left);
    r = p.compile(right);
  } else {
    r = p.compile(right);
    l = p.compile(left);
  }
  return combine(p.bc, p.line, l, r, op.op);
}

}  // namespace

Answer splitComparison(const Phrase &p, const char *phrase, const char *op) {
  const std::size_t at = p.find(phrase);
  if (at == kNone) return std::nullopt;
  BC &bc = p.bc;
  Expr l = p.compile(trim(p.text.substr(0, at)));
  Expr r = p.compile(trim(p.text.substr(at + std::strlen(phrase))));
  const int32_t L = l.ty.kind, R = r.ty.kind;
  const bool eq = std::strcmp(op, "==") == 0, ne = std::strcmp(op, "!=") == 0;
  if (L == R && (L == Ty::NUMBER || L == Ty::INTEGER || L == Ty::FLAG))
    return Expr{flagOperand(l) + op + flagOperand(r), Ty::flag()};
  if (L == Ty::TEXT && R == Ty::TEXT) {
    if (eq || ne)
      return Expr{std::string(ne ? "(!" : "(") + "quib_text_eq((" + l.code + "),(" + r.code + ")))",
                  Ty::flag()};
    bc.fail(p.line, "TEXT only supports EQUALS / IS NOT comparisons in Build for now");
    return Expr{"0", Ty::flag()};
  }
  if (L == R) {
    bc.fail(p.line, "Can only compare NUMBER, INTEGER, or FLAG values here (got " + tyName(l.ty) + ")");
    return Expr{"0", Ty::flag()};
  }
  if (numeric(l.ty) && numeric(r.ty)) return Expr{promote(l).code + op + promote(r).code, Ty::flag()};
  bc.fail(p.line, "Cannot compare " + tyName(l.ty) + " with " + tyName(r.ty));
  return Expr{"0", Ty::flag()};
}

Answer arithmetic(const Phrase &p) {
  for (int level = 1; level <= 2; ++level) {
    std::size_t at = 0;
    if (const ArithOp *op = lastAtLevel(p, level, &at)) {
      return compileOperands(p, trim(p.text.substr(0, at)),
                             trim(p.text.substr(at + std::strlen(op->infix))), *op);
    }
  }
  // The prefix forms: ADD a AND b, SUBTRACT a AND b, ...
  for (const ArithOp &op : kArith) {
    if (!op.prefix || !startsWithCI(p.text, op.prefix)) continue;
    const std::string rest = trim(p.text.substr(std::strlen(op.prefix)));
    const std::size_t a = findOutsideQuotes(rest, toUpper(rest), " AND ");
    if (a == kNone) continue;
    return compileOperands(p, trim(rest.substr(0, a)), trim(rest.substr(a + 5)), op);
  }
  return std::nullopt;
}

}  // namespace quib::build::phrase
