// Expression entry: the precedence path first, the phrase compiler when that
// path declines; call-argument checks and the flattened fields of blueprints.

#include <cerrno>
#include <cstdlib>
#include <set>

#include "bc.h"
#include "quib/frontend.h"

namespace quib::build {

namespace {

// Type word of the precedence path for a compiled leaf.
const char *leafWord(const Ty &t) {
  switch (t.kind) {
    case Ty::NUMBER: return "num";
    case Ty::INTEGER: return "int";
    case Ty::TEXT: return "text";
    case Ty::FLAG: return "flag";
    default: return "err";
  }
}

// What the leaves of one precedence attempt answered, in the order the
// lowering asked for them (depth first, left before right).
struct LeafLog {
  std::vector<std::string> words;
  bool anyErr = false;
  bool anyText = false;
};

// Type screen over a precedence tree. The lowering pastes operands as they
// come, so a TEXT ordering, TEXT compared with a number, arithmetic or NOT on
// TEXT would give C that cannot compile. Such phrases go to the phrase
// compiler, which reports them as Build errors.
class Screen {
 public:
  explicit Screen(const std::vector<std::string> &leaves) : leaves_(leaves) {}
  bool ok() const { return ok_; }

  // Type word of a node; clears ok_ when the node is one the phrase compiler
  // must take.
  std::string walk(const quib::Ast &n) {
    using quib::AstKind;
    using quib::TokKind;
    switch (n.kind) {
      case AstKind::Ident:
        return next_ < leaves_.size() ? leaves_[next_++] : std::string("err");
      case AstKind::Number: return number(n.text);
      case AstKind::String: return "text";
      case AstKind::Group: return n.kids.empty() ? "num" : walk(n.kids[0]);
      case AstKind::Unary: {
        if (n.kids.empty()) return "flag";
        std::string t = walk(n.kids[0]);
        if (t == "text") ok_ = false;
        return "flag";
      }
      case AstKind::Binary: {
        if (n.kids.size() < 2) return "err";
        std::string l = walk(n.kids[0]);
        std::string r = walk(n.kids[1]);
        switch (n.op) {
          case TokKind::And: return "text";
          case TokKind::Add:
          case TokKind::Subtract:
          case TokKind::Multiply:
          case TokKind::Divide:
            if (l == "text" || r == "text") ok_ = false;
            return (l == "int" && r == "int" && n.op != TokKind::Divide) ? "int" : "num";
          default: {
            const bool anyText = l == "text" || r == "text";
            if (anyText && !(l == r && n.op == TokKind::Equals)) ok_ = false;
            return "flag";
          }
        }
      }
      default: ok_ = false; return "err";
    }
  }

 private:

  // A literal the lowering would paste as C: "1.2.3" or an integer outside
  // int64 is left to the phrase compiler, which reports it.
  std::string number(const std::string &lit) {
    const std::size_t dot = lit.find('.');
    if (dot != std::string::npos) {
      if (lit.find('.', dot + 1) != std::string::npos || lit.size() == 1) ok_ = false;
      return "num";
    }
    errno = 0;
    char *end = nullptr;
    (void)std::strtoll(lit.c_str(), &end, 10);
    if (errno == ERANGE || end == lit.c_str() || *end != '\0') ok_ = false;
    return "int";
  }

  const std::vector<std::string> &leaves_;
  std::size_t next_ = 0;
  bool ok_ = true;
};

// A run of digits that may not fit an int64 literal.
bool longDigitRun(const std::string &text) {
  std::size_t run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 19) return true;
  }
  return false;
}

// True when the precedence result may stand: no leaf failed, and a phrase
// that involves text or flags passes the type screen.
bool precedenceResultStands(const std::string &text, uint32_t line, const LeafLog &log) {
  if (log.anyErr) return false;
  if (quib::isOneName(text)) return true;  // one leaf of a type the lowering took
  if (!log.anyText && text.find_first_of("\"'.") == std::string::npos && !longDigitRun(text))
    return true;  // numbers only: the lowering's forms are the phrase compiler's
  quib::ExprLower quiet;  // parsing resolves nothing and reports nothing
  quiet.arena = "arena";
  quib::Ast tree = quib::parseExprAst(quib::tokenizeExpr(text), line, quiet);
  Screen screen(log.words);
  screen.walk(tree);
  return screen.ok();
}

}  // namespace

// Deepest nesting of sub-phrases. Every level splits off at least one word,
// so no phrase a person writes comes near; a generated one that does gets an
// error instead of exhausting the stack.
constexpr int32_t kMaxExprDepth = 200;

// Every nested sub-phrase is compiled from a copy of its own text, scanned a
// few times, so 200 levels of a long phrase cost 200 times its length. The
// text of all sub-phrases of one phrase may add up to this many times its
// length, plus a floor that no phrase of a person's size comes near (200
// levels of a 20 kB phrase); past it the phrase counts as nested too deeply.
// A chain, however long, compiles each operand once and stays far below.
constexpr std::size_t kWorkPerByte = 8;
constexpr std::size_t kWorkFloor = std::size_t(4) << 20;

Expr BC::expr(std::string text, uint32_t line) {
  text = stripOuterParens(trim(text));
  if (text.empty()) return {"0", Ty{}};
  if (exprDepth == 0) {
    exprWork = 0;
    exprBudget = kWorkPerByte * text.size() + kWorkFloor;
  }
  exprWork += text.size();
  if (exprDepth >= kMaxExprDepth || exprWork > exprBudget) {
    fail(line, "This expression nests too deeply — split it into smaller steps with MY NAME IS … SET TO …");
    return {"0", Ty{}};
  }
  struct Depth {
    int32_t &d;
    explicit Depth(int32_t &v) : d(v) { ++d; }
    ~Depth() { --d; }
  } depthGuard(exprDepth);

  // Whatever the phrase reads is what its value holds: every leaf adds its
  // secrecy to `taint` (BC::primary, calls), so a form that builds its value
  // from sub-phrases carries their secrets without saying so.
  Secrecy outer = std::move(taint);
  taint = {};
  std::optional<Expr> e = exprPrecedence(text, line);
  if (!e) e = exprLegacy(text, line);
  e->ty.secret.add(taint);
  taint = std::move(outer);
  taint.add(e->ty.secret);
  return std::move(*e);
}

std::optional<Expr> BC::exprPrecedence(const std::string &text, uint32_t line) {
  const std::string savedError = error;
  const bool savedFailed = failed;
  const Secrecy savedTaint = taint;  // the leaves of a declined attempt were not read
  auto rollBack = [&] {
    taint = savedTaint;
    if (!savedFailed && failed) {
      failed = false;
      error = savedError;
    }
  };

  LeafLog log;
  quib::ExprLower lower;
  lower.resolve = [this, &log](const std::string &ident, uint32_t ln) -> quib::CExpr {
    const std::string e0 = error;
    const bool f0 = failed;
    Expr e = exprLegacy(ident, ln);
    std::string word;
    if (failed && !f0) {
      failed = false;
      error = e0;
      e.code.assign(1, '0');  // not = "0": g++ 12 warns falsely (-Wrestrict) there
      word = "err";
    } else {
      word = leafWord(e.ty);
    }
    if (word == "err") log.anyErr = true;
    if (word == "text") log.anyText = true;
    log.words.push_back(word);
    return {e.code, word};
  };
  lower.error = [this](uint32_t ln, const std::string &message) { fail(ln, message); };
  lower.arena = "arena";

  quib::CExpr r = quib::compileExpr(text, line, lower);
  if (r.second == "legacy" || r.second == "err" || !precedenceResultStands(text, line, log)) {
    rollBack();
    return std::nullopt;
  }
  if (r.first.empty()) {
    taint = savedTaint;
    return std::nullopt;
  }
  if (r.second == "int") return Expr{r.first, Ty::integer()};
  if (r.second == "text") return Expr{r.first, Ty::text()};
  if (r.second == "flag") return Expr{r.first, Ty::flag()};
  return Expr{r.first, Ty{}};
}

std::vector<Expr> BC::checkCallArgs(uint32_t line, const std::string &fname,
                                    const std::vector<Param> &params,
                                    const std::vector<std::string> &args) {
  std::vector<Expr> out;
  if (args.size() != params.size()) {
    fail(line, "'" + fname + "' expects " + std::to_string(params.size()) + " argument" +
                   (params.size() == 1 ? "" : "s") + " but got " + std::to_string(args.size()));
    return out;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    Expr e = expr(args[i], line);
    if (failed) return out;
    const Param &p = params[i];
    if (p.ty.kind == Ty::NOTHING) {
      fail(line, "'" + fname + "' parameter '" + p.name +
                     "' has an unknown type — use AS NUMBER/TEXT/FLAG/JSON or a blueprint name");
      return out;
    }
    out.push_back(coerceTo(line, e, p.ty, "'" + fname + "' argument '" + p.name + "'"));
  }
  return out;
}

std::vector<Field> BC::flatFields(const std::string &blueprint) const {
  // Ancestor chain, given blueprint first; a parent cycle ends at the first
  // name seen twice.
  std::vector<const BP *> chain;
  std::set<std::string> seen;
  for (std::string name = blueprint; !name.empty() && seen.insert(name).second;) {
    auto it = blueprints.find(name);
    if (it == blueprints.end()) break;
    chain.push_back(&it->second);
    name = it->second.parent;
  }
  // Most derived definition of every name, placed where the name first
  // appears walking from the root ancestor down.
  std::map<std::string, const Field *> latest;
  for (auto bp = chain.rbegin(); bp != chain.rend(); ++bp)
    for (const Field &f : (*bp)->fields) latest[f.name] = &f;
  std::vector<Field> out;
  std::set<std::string> placed;
  for (auto bp = chain.rbegin(); bp != chain.rend(); ++bp)
    for (const Field &f : (*bp)->fields)
      if (placed.insert(f.name).second) out.push_back(*latest[f.name]);
  return out;
}

const Field *BC::fieldOf(const std::string &blueprint, const std::string &name) const {
  std::set<std::string> seen;
  for (std::string at = blueprint; !at.empty() && seen.insert(at).second;) {
    auto it = blueprints.find(at);
    if (it == blueprints.end()) break;
    const std::vector<Field> &fields = it->second.fields;
    for (auto f = fields.rbegin(); f != fields.rend(); ++f)
      if (f->name == name) return &*f;
    at = it->second.parent;
  }
  return nullptr;
}

const Method *BC::constructorOf(const std::string &blueprint, std::string *declaring) const {
  auto isCtor = [](const Method &m) { return m.isBorn || m.name == "born"; };
  auto own = blueprints.find(blueprint);
  if (own == blueprints.end()) return nullptr;
  const Method *last = nullptr;
  for (const Method &m : own->second.methods)
    if (isCtor(m)) last = &m;
  if (last) {
    if (declaring) *declaring = blueprint;
    return last;
  }
  std::set<std::string> visited{blueprint};
  for (std::string name = own->second.parent; !name.empty() && visited.insert(name).second;) {
    auto bp = blueprints.find(name);
    if (bp == blueprints.end()) break;
    for (const Method &m : bp->second.methods) {
      if (isCtor(m)) {
        if (declaring) *declaring = name;
        return &m;
      }
    }
    name = bp->second.parent;
  }
  return nullptr;
}

std::string BC::fname(const Field &f) {
  return f.isPrivate ? "_priv_" + cIdent(f.name) : cIdent(f.name);
}

}  // namespace quib::build
