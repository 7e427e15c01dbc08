// Comparison and arithmetic phrases of the phrase compiler.

#include <array>
#include <cctype>
#include <cstring>

#include "quib/frontend.h"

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
      i = quib::text::quotedEnd(code, i);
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

// What one arithmetic operator writes around its left operand's C text:
// pre + left + post. Apart from the left operand's type it needs only the
// right operand, so a long chain is written without copying its growing
// left side once per link.
struct Wrap {
  std::string pre, post;
  Ty ty;
};

std::optional<Wrap> wrapFor(BC &bc, uint32_t line, const Ty &lt, const Expr &r, char op) {
  if (!numeric(lt) || !numeric(r.ty)) {
    bc.fail(line, "Arithmetic wants NUMBER or INTEGER");
    return std::nullopt;
  }
  if (op != '/' && lt.kind == Ty::INTEGER && r.ty.kind == Ty::INTEGER) {
    const char *fn = op == '+' ? "quib_i64_add(" : op == '-' ? "quib_i64_sub(" : "quib_i64_mul(";
    return Wrap{fn, ", " + r.code + ")", Ty::integer()};
  }
  // A signed literal on the right keeps "x - -1.5" from reading as x-- 1.5.
  std::string rc = promote(r).code;
  if (!rc.empty() && (rc[0] == '-' || rc[0] == '+')) rc = "(" + rc + ")";
  const bool lInt = lt.kind == Ty::INTEGER;
  return Wrap{lInt ? "(((double)(" : "(", (lInt ? "))" : "") + std::string(1, op) + rc + ")", Ty{}};
}

Expr combine(BC &bc, uint32_t line, const Expr &l, const Expr &r, char op) {
  std::optional<Wrap> w = wrapFor(bc, line, l.ty, r, op);
  if (!w) return {"0", Ty{}};
  return {w->pre + l.code + w->post, w->ty};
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

// Every place of an operator of `level` outside quotes, parentheses and call
// arguments (operators end by `opsEnd`), left to right, with the operators
// that start there (longest first: " MULTIPLY BY " and " MULTIPLY " share a
// place).
struct OpPlace {
  std::size_t at;
  std::array<const ArithOp *, 2> ops;
};

std::vector<OpPlace> placesAtLevel(const std::string &text, const std::string &up, int level,
                                   std::size_t opsEnd) {
  std::vector<OpPlace> out;
  scanOutsideQuotes(text, opsEnd, [&](std::size_t p) {
    if (text[p] != ' ') return false;
    OpPlace place{p, {nullptr, nullptr}};
    for (const ArithOp &op : kArith) {
      const std::size_t len = std::strlen(op.infix);
      if (op.level != level || p + len > opsEnd || up.compare(p, len, op.infix) != 0) continue;
      if (!place.ops[0]) place.ops[0] = &op;
      else if (std::strlen(op.infix) > std::strlen(place.ops[0]->infix)) place.ops = {&op, place.ops[0]};
      else place.ops[1] = &op;
    }
    if (place.ops[0]) out.push_back(place);
    return false;
  });
  return out;
}

// Up to this many links a chain is written as nested C (one call or
// parenthesis per link, as a single link is). A longer one becomes a GNU
// statement expression that updates one variable link by link: C compilers
// take time that grows faster than the nesting depth, and a few thousand
// levels are beyond them.
constexpr std::size_t kNestedLinks = quib::kMaxNestedLinks;

std::string nested(const std::string &base, const std::vector<Wrap> &wraps) {
  std::string code;
  for (auto w = wraps.rbegin(); w != wraps.rend(); ++w) code += w->pre;
  code += base;
  for (const Wrap &w : wraps) code += w.post;
  return code;
}

// ({ int64_t i; double d; i = a; d = ((double)(i))+b; ... d; }): each link
// reads the variable of its left operand's type and sets the one of its own.
std::string stepwise(const Expr &base, const std::vector<Wrap> &wraps) {
  auto var = [](const Ty &t) { return t.kind == Ty::INTEGER ? "_quib_chain_i" : "_quib_chain_d"; };
  bool useI = base.ty.kind == Ty::INTEGER, useD = !useI;
  std::string steps = std::string(var(base.ty)) + " = " + base.code + "; ";
  const char *acc = var(base.ty);
  for (const Wrap &w : wraps) {
    const char *to = var(w.ty);
    (w.ty.kind == Ty::INTEGER ? useI : useD) = true;
    steps += std::string(to) + " = " + w.pre + acc + w.post + "; ";
    acc = to;
  }
  std::string code = "({ ";
  if (useI) code += "int64_t _quib_chain_i; ";
  if (useD) code += "double _quib_chain_d; ";
  return code + steps + acc + "; })";
}

// A chain "a op b op c ..." of one level groups left to right: the phrase is
// split at its rightmost operator, and the left part is compiled as a phrase
// of its own, which splits again. That descent is unrolled here: one scan
// finds every operator, each left part is tried on the precedence path as
// the phrase compiler would (unless it holds too many operators for that
// path to take), and the operands are compiled in the order the descent
// would compile them. A chain is one level of nesting, however long.
Expr chain(const Phrase &p, const std::vector<OpPlace> &places) {
  BC &bc = p.bc;
  struct Link {
    const ArithOp *op;
    std::string right;
    Expr r;
  };
  std::vector<Link> links;
  std::optional<Expr> left;
  std::size_t end = p.text.size();  // the left part still to split: text[0, end)
  std::size_t next = places.size();  // places[0, next) may lie in it
  while (!left) {
    const ArithOp *op = nullptr;
    std::size_t at = 0;
    while (next > 0 && !op) {
      const OpPlace &place = places[next - 1];
      for (const ArithOp *o : place.ops)
        if (o && !op && place.at + std::strlen(o->infix) <= end) op = o, at = place.at;
      if (!op) --next;
    }
    if (!op) {  // no operator of this level left: the leftmost operand
      left = p.compile(trim(p.text.substr(0, end)));
      break;
    }
    const std::size_t from = at + std::strlen(op->infix);
    Link link{op, trim(p.text.substr(from, end - from)), Expr{}};
    if (!op->leftFirst) link.r = p.compile(link.right);
    links.push_back(std::move(link));
    end = at;
    while (end > 0 && std::isspace(static_cast<unsigned char>(p.text[end - 1]))) --end;
    const std::size_t remaining = next - 1;  // operators that may still lie left of `at`
    if (remaining > 0 && remaining <= std::size_t(quib::kMaxExprHeight))
      left = bc.exprPrecedence(trim(p.text.substr(0, end)), p.line);
  }
  // Innermost link first, as the descent returns.
  Expr base = std::move(*left);
  std::vector<Wrap> wraps;
  Ty ty = base.ty;
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    if (link->op->leftFirst) link->r = p.compile(link->right);
    std::optional<Wrap> w = wrapFor(bc, p.line, ty, link->r, link->op->op);
    if (!w) {  // the placeholder of a failed link is what the next one wraps
      base = Expr{"0", Ty{}};
      ty = Ty{};
      wraps.clear();
      continue;
    }
    ty = w->ty;
    wraps.push_back(std::move(*w));
  }
  return {wraps.size() > kNestedLinks ? stepwise(base, wraps) : nested(base.code, wraps), ty};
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

// Two compiled values compared with a C operator ("==", "!=", "<", ...):
// the typing rules of every comparison phrase.
Expr compareValues(BC &bc, uint32_t line, const Expr &l, const Expr &r, const char *op) {
  const int32_t L = l.ty.kind, R = r.ty.kind;
  const bool eq = std::strcmp(op, "==") == 0, ne = std::strcmp(op, "!=") == 0;
  if (L == R && (L == Ty::NUMBER || L == Ty::INTEGER || L == Ty::FLAG))
    return Expr{flagOperand(l) + op + flagOperand(r), Ty::flag()};
  if (L == Ty::TEXT && R == Ty::TEXT) {
    if (eq || ne)
      return Expr{std::string(ne ? "(!" : "(") + "quib_text_eq((" + l.code + "),(" + r.code + ")))",
                  Ty::flag()};
    bc.fail(line, "TEXT only supports EQUALS / IS NOT comparisons in Build for now");
    return Expr{"0", Ty::flag()};
  }
  if (L == R) {
    bc.fail(line, "Can only compare NUMBER, INTEGER, or FLAG values here (got " + tyName(l.ty) + ")");
    return Expr{"0", Ty::flag()};
  }
  if (numeric(l.ty) && numeric(r.ty)) {
    auto [lc, rc] = numericCompareOperands(l.code, L == Ty::INTEGER, r.code, R == Ty::INTEGER);
    return Expr{lc + op + rc, Ty::flag()};
  }
  bc.fail(line, "Cannot compare " + tyName(l.ty) + " with " + tyName(r.ty));
  return Expr{"0", Ty::flag()};
}

Answer splitComparison(const Phrase &p, const char *phrase, const char *op) {
  const std::size_t at = p.find(phrase);
  if (at == kNone) return std::nullopt;
  Expr l = p.compile(trim(p.text.substr(0, at)));
  Expr r = p.compile(trim(p.text.substr(at + std::strlen(phrase))));
  return compareValues(p.bc, p.line, l, r, op);
}

bool arithmeticPrefixAt(const std::string &text, std::size_t from) {
  for (const ArithOp &op : kArith)
    if (op.prefix && startsWithCI(text.substr(from, std::strlen(op.prefix)), op.prefix)) return true;
  return false;
}

Answer arithmetic(const Phrase &p) {
  for (int level = 1; level <= 2; ++level) {
    const std::vector<OpPlace> places = placesAtLevel(p.text, p.up, level, p.opsEnd);
    if (!places.empty()) return chain(p, places);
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
