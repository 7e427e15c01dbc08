// Lowering of syntax v2 expressions to conversational phrases. A small type
// inference over declared names chooses between phrasings (text join against
// addition, list item against map entry). Every compound operand, argument,
// call and lookup is parenthesised, because the conversational compilers cut
// a phrase at its first operator word outside parentheses and let an ASK,
// ITEM, GET or HOW MANY IN phrase swallow the rest of the phrase.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "quib/text.h"
#include "quib2_lower_state.h"

namespace quib2 {

namespace {

// Identifiers with fixed conversational phrases; every other name is
// written unchanged.
struct IdentPhrase {
  const char *name;
  const char *phrase;
};
const IdentPhrase kIdentPhrases[] = {
    {"self", "SELF"},
    {"clock", "THE CLOCK"},
    {"current_user", "THE CURRENT USER"},
    {"flush_count", "THE FLUSH COUNT"},
    {"dirty_count", "THE DIRTY COUNT"},
    {"derived_count", "THE DERIVED COUNT"},
    {"alive_count", "THE ALIVE COUNT"},
    {"stale_count", "THE STALE COUNT"},
    {"subtree_count", "THE SUBTREE COUNT"},
    {"weak_count", "THE WEAK COUNT"},
    {"leak_count", "THE LEAK COUNT"},
    {"scope_count", "THE SCOPE COUNT"},
    {"scheduler_count", "THE SCHEDULER COUNT"},
    {"region_paint_count", "THE REGION PAINT COUNT"},
    {"granular_paint_count", "THE GRANULAR PAINT COUNT"},
    {"reactive_error_count", "THE REACTIVE ERROR COUNT"},
    {"error_isolation_count", "THE ERROR ISOLATION COUNT"},
    {"async_failure_count", "THE ASYNC FAILURE COUNT"},
    {"last_error_node", "THE LAST ERROR NODE"},
    {"bench_median", "THE BENCH MEDIAN"},
    {"bench_min", "THE BENCH MIN"},
    {"bench_max", "THE BENCH MAX"},
    {"bench_sample_count", "THE BENCH SAMPLE COUNT"},
};

const char *fixedPhrase(const std::string &name) {
  static const std::unordered_map<std::string_view, const char *> table = [] {
    std::unordered_map<std::string_view, const char *> t;
    for (const IdentPhrase &p : kIdentPhrases) t.emplace(p.name, p.phrase);
    return t;
  }();
  auto f = table.find(name);
  return f == table.end() ? nullptr : f->second;
}

// Operators with a fixed phrase: L + middle + R, or head + L + " AND " + R.
struct OpPhrase {
  const char *op;
  const char *head;    // prefix form when not null
  const char *middle;  // infix words
};
const OpPhrase kOps[] = {
    {"-", nullptr, " SUBTRACT "},
    {"*", "MULTIPLY ", " AND "},
    {"/", "DIVIDE ", " AND "},
    {"<", nullptr, " IS LESS THAN "},
    {">", nullptr, " IS GREATER THAN "},
    {"<=", nullptr, " IS LESS THAN OR EQUAL TO "},
    {">=", nullptr, " IS GREATER THAN OR EQUAL TO "},
    {"==", nullptr, " EQUALS "},
    {"!=", nullptr, " IS NOT "},
};

// Operators that the conversational compilers cannot express: the text join
// AND is no logical conjunction there, OR is unknown, and there is no
// remainder.
const char *const kNoEquivalent[] = {"&&", "||", "%"};

bool isNumeric(Ty t) { return t == Ty::Int || t == Ty::Float; }

bool comparesOrJoins(const std::string &op) {
  return op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=" || op == "&&" ||
         op == "||";
}

constexpr auto &upper = quib::text::upperByte;
// The compilers' own argument split trims with the same class.
constexpr auto &trimmed = quib::text::trim;

}  // namespace

size_t findWordCI(const std::string &text, const char *word) {
  size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= text.size(); i++) {
    size_t k = 0;
    while (k < n && upper(text[i + k]) == word[k]) k++;
    if (k == n) return i;
  }
  return std::string::npos;
}

std::vector<std::string> splitConversationalArgs(const std::string &text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    std::string t = trimmed(text.substr(start, end - start));
    if (!t.empty()) out.push_back(t);
    start = end + 1;
  };
  for (std::size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (c == '"' || c == '\'') i = quib::text::quotedEnd(text, i);  // an escaped quote stays inside
    else if (c == ',') flush(i);
  }
  flush(text.size());
  return out;
}

// Operators, phrase heads and truth values of the conversational language.
const char *const kConversationalWords[] = {
    "AND",  "OR",   "NOT",  "ADD",  "SUBTRACT", "MULTIPLY", "MULTIPLIED", "DIVIDE",    "DIVIDED",
    "EQUALS", "IS", "THE",  "ASK",  "NEW",      "CREATE",   "ITEM",       "GET",       "HOW",
    "HAS",  "IF",   "THEN", "OTHERWISE", "YES", "NO",       "TRUE",       "FALSE",     "NIL",
    "NONE", "NOTHING", "SELF", "FETCH",
};

bool isConversationalWord(const std::string &name) {
  static const std::unordered_set<std::string_view> words(std::begin(kConversationalWords),
                                                          std::end(kConversationalWords));
  if (name == "self") return false;  // the v2 name of the current object
  char up[16];
  if (name.size() >= sizeof up) return false;  // longer than every word
  for (size_t i = 0; i < name.size(); i++) up[i] = upper(name[i]);
  return words.count(std::string_view(up, name.size())) > 0;
}

std::string Lower::ident(const std::string &name) {
  const char *p = fixedPhrase(name);
  return p ? p : name;
}

// Type of `l op r`: comparisons and logic give a FLAG whatever the operands.
static Ty binaryTy(const std::string &op, Ty l, Ty r) {
  if (comparesOrJoins(op)) return Ty::Bool;
  if (op == "+" && (l == Ty::Str || r == Ty::Str)) return Ty::Str;
  if (op == "/") return Ty::Float;
  if (l == Ty::Float || r == Ty::Float) return Ty::Float;
  if (l == Ty::Int && r == Ty::Int) return Ty::Int;
  return Ty::Unknown;
}

bool Lower::mayHaveField(const std::string &name, const std::string &field) const {
  std::set<std::string> seen;  // a parent chain that loops ends
  for (std::string at = name; !at.empty() && seen.insert(at).second;) {
    auto info = structInfo.find(at);
    if (info == structInfo.end()) return true;
    if (info->second.fields.count(field)) return true;
    at = info->second.parent;
  }
  return false;
}

Ty Lower::fieldTy(const std::string &name, const std::string &field) const {
  std::set<std::string> seen;
  for (std::string at = name; !at.empty() && seen.insert(at).second;) {
    auto info = structInfo.find(at);
    if (info == structInfo.end()) return Ty::Unknown;
    if (auto f = info->second.fields.find(field); f != info->second.fields.end()) return f->second;
    at = info->second.parent;
  }
  return Ty::Unknown;
}

std::string Lower::structOf(const Ex &e) const {
  if (e.kind == ExKind::Call) return structs.count(e.text) ? e.text : "";
  if (e.kind != ExKind::Ident) return "";
  if (e.text == "self") return currentStruct;
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
    if (auto v = it->find(e.text); v != it->end()) return v->second.structName;
  return "";
}

std::string Lower::hiddenFault(const Ex &e, uint32_t &line, int level) const {
  if (level > kMaxNesting) return "";
  if (e.line) line = e.line;
  if (e.kind == ExKind::Ident && !e.text.empty() && !known(e.text)) return unknownName(e.text);
  if (e.kind == ExKind::Member && !e.kids.empty()) {
    const Ex &recv = e.kids[0];
    if (recv.kind == ExKind::Ident && recv.text == "self" && currentStruct.empty())
      return "`self` only works inside a method or the `init` of a struct";
    const std::string owner = structOf(recv);
    if (!owner.empty() && !mayHaveField(owner, e.text))
      return "No field '" + e.text + "' on struct " + owner + " — declare it in `struct " + owner + "` (`" + e.text +
             ": type`)";
  }
  for (const Ex &kid : e.kids) {
    uint32_t at = line;
    if (std::string fault = hiddenFault(kid, at, level + 1); !fault.empty()) {
      line = at;
      return fault;
    }
  }
  return "";
}

std::string Lower::unknownName(const std::string &name) const {
  if (ended.count(name))
    return "I don't know '" + name + "' here — it was declared in a block that has ended; declare it before " +
           "the block (`var " + name + " = …`) to use it after the block";
  return "I don't know '" + name + "' yet — declare it with `let " + name + " = …` (or `var`, or `let " + name +
         ": int = …`)";
}

bool Lower::checkName(const std::string &name, uint32_t line) {
  if (!isConversationalWord(name)) return true;
  fail("'" + name + "' is a word of the conversational language and would change meaning after lowering — rename it",
       line);
  return false;
}

bool Lower::checkSplit(const std::string &rest, const char *word, size_t at, const char *what, uint32_t line) {
  if (findWordCI(rest, word) == at) return true;
  std::string msg = "'";
  msg += trimmed(word);
  msg += "' inside the ";
  msg += what;
  msg += " would be misread after lowering — store the ";
  msg += what;
  msg += " in a variable first";
  fail(msg, line);
  return false;
}

Ty Lower::infer(const Ex &e, int level) const {
  if (level > kMaxNesting) return Ty::Unknown;
  switch (e.kind) {
    case ExKind::Int: return Ty::Int;
    case ExKind::Float: return Ty::Float;
    case ExKind::String: return Ty::Str;
    case ExKind::Bool: return Ty::Bool;
    case ExKind::Ident: {
      if (e.text == "current_user") return Ty::Str;
      for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
        auto f = it->find(e.text);
        if (f != it->end()) return f->second.ty;
      }
      return Ty::Unknown;
    }
    case ExKind::Unary:
      if (e.text == "!") return Ty::Bool;
      return e.kids.empty() ? Ty::Unknown : infer(e.kids[0], level + 1);
    case ExKind::Binary: {
      // Along the left side of an operator chain in a loop: a chain is one
      // level however long, and each node's type is worked out once.
      if (comparesOrJoins(e.text)) return Ty::Bool;
      if (e.kids.size() < 2) return Ty::Unknown;
      std::vector<const Ex *> chain;
      const Ex *bottom = &e;
      while (bottom->kind == ExKind::Binary && bottom->kids.size() == 2 && !comparesOrJoins(bottom->text)) {
        chain.push_back(bottom);
        bottom = &bottom->kids[0];
      }
      Ty t = infer(*bottom, level + 1);
      for (auto n = chain.rbegin(); n != chain.rend(); ++n) t = binaryTy((*n)->text, t, infer((*n)->kids[1], level + 1));
      return t;
    }
    case ExKind::Call: {
      if (structs.count(e.text)) return Ty::Other;
      auto f = fnTypes.find(e.text);
      return f == fnTypes.end() ? Ty::Unknown : f->second;
    }
    case ExKind::MethodCall: {
      if (e.text == "len") return Ty::Int;
      if (e.text == "has") return Ty::Bool;
      if (e.text == "last") return Ty::Str;
      auto f = fnTypes.find(e.text);
      return f == fnTypes.end() ? Ty::Unknown : f->second;
    }
    case ExKind::Index: {
      if (e.kids.empty()) return Ty::Unknown;
      Ty r = infer(e.kids[0], level + 1);
      return (r == Ty::List || r == Ty::Map) ? Ty::Str : Ty::Unknown;
    }
    case ExKind::Member: {
      // self.x inside a struct: the type of the field x declared so far
      // (looked up in the struct's own scope, never in a local that happens
      // to share the name).
      if (e.kids.empty()) return Ty::Unknown;
      if (fieldScope >= 0 && e.kids[0].kind == ExKind::Ident && e.kids[0].text == "self") {
        const auto &fields = scopes[static_cast<size_t>(fieldScope)];
        if (auto f = fields.find(e.text); f != fields.end()) return f->second.ty;
      }
      // A field declared further down, or one of another struct's object.
      return fieldTy(structOf(e.kids[0]), e.text);
    }
    case ExKind::ListLit: return Ty::List;
    case ExKind::MapLit: return Ty::Map;
  }
  return Ty::Unknown;
}

std::string Lower::expr(const Ex &e) {
  if (++depth > kMaxNesting) {
    fail(nestingMessage(), e.line);
    depth--;
    return "";
  }
  std::string s = exprInner(e);
  depth--;
  return s;
}

static const char kEmptyLiteralMsg[] =
    "an empty list or map literal has no value here — put it in a variable first (`let xs: list = []`)";

std::string Lower::value(const Ex &e) {
  if ((e.kind == ExKind::ListLit || e.kind == ExKind::MapLit) && e.kids.empty()) {
    fail(kEmptyLiteralMsg, e.line);
    return "";
  }
  return expr(e);
}

std::string Lower::sub(const Ex &e) {
  std::string s = value(e);
  switch (e.kind) {
    case ExKind::Unary:
    case ExKind::Binary:
    case ExKind::Call:
    case ExKind::MethodCall:
    case ExKind::Index:
      return s.empty() ? s : "(" + s + ")";
    default:
      return s;
  }
}

// A float literal whose digits are all zeros ("0.0", "00.000").
static bool isZeroLiteral(const std::string &t) {
  return !t.empty() && t.find_first_not_of("0.") == std::string::npos;
}

// An integer literal too large for an int of its own, such as the digits
// of the lowest int (-9223372036854775808) after its sign.
static bool pastIntMax(const std::string &digits) {
  const std::size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
  const std::string_view d = std::string_view(digits).substr(lead);
  constexpr std::string_view kMax = "9223372036854775807";
  return d.size() > kMax.size() || (d.size() == kMax.size() && d > kMax);
}

std::string Lower::exprInner(const Ex &e) {
  switch (e.kind) {
    case ExKind::Int:
    case ExKind::Float:
    case ExKind::String:
      return e.text;
    case ExKind::Bool:
      return e.text == "true" ? "TRUE" : "FALSE";
    case ExKind::Ident:
      if (!fixedPhrase(e.text) && !checkName(e.text, e.line)) return "";
      return ident(local(e.text));
    case ExKind::Unary:
      if (e.kids.empty()) return "";
      // A negated zero float is written as the literal -0.0: it keeps its
      // sign, which 0 SUBTRACT 0.0 would lose. Every other negation is a
      // subtraction from 0.
      if (e.text == "-" && e.kids[0].kind == ExKind::Float && isZeroLiteral(e.kids[0].text))
        return "-" + e.kids[0].text;
      // So is a negated integer literal past the largest int: 0 SUBTRACT
      // 9223372036854775808 would name an int that does not exist, where
      // -9223372036854775808 is the lowest int (and a literal beyond it is
      // refused whole, sign and all).
      if (e.text == "-" && e.kids[0].kind == ExKind::Int && pastIntMax(e.kids[0].text))
        return "-" + e.kids[0].text;
      return (e.text == "!" ? "NOT " : "0 SUBTRACT ") + sub(e.kids[0]);
    case ExKind::Binary:
      return binary(e);
    case ExKind::Call:
      return call(e);
    case ExKind::MethodCall:
      return methodCall(e);
    case ExKind::Index:
      return index(e);
    case ExKind::Member:
      if (e.kids.empty()) return "";
      return sub(e.kids[0]) + "." + e.text;
    case ExKind::ListLit:
    case ExKind::MapLit:
      if (e.kids.empty()) return "";
      fail("non-empty list/map literals are not supported yet — build them with push/index", e.line);
      return "";
  }
  return "";
}

std::string Lower::binary(const Ex &e) {
  const std::string &op = e.text;
  for (const char *no : kNoEquivalent) {
    if (op == no) {
      fail("'" + op + "' has no Build-mode equivalent yet", e.line);
      return "";
    }
  }
  if (e.kids.size() < 2) return "";
  if (op == "+" || op == "-") return sumChain(e);
  const Ex &left = e.kids[0], &right = e.kids[1];
  for (const OpPhrase &p : kOps) {
    if (op != p.op) continue;
    std::string rs = sub(right);
    std::string ls = sub(left);
    return p.head ? p.head + ls + p.middle + rs : ls + p.middle + rs;
  }
  fail("unsupported operator '" + op + "'", e.line);
  return "";
}

namespace {

// How one + or - of a chain is written.
enum class SumForm { Join, Add, Subtract, Unknown };

// Links that stand in a row without parentheses: text joins among
// themselves (joining is associative), additions and subtractions among
// themselves (the compilers group them left to right, as the tree does).
bool inRow(SumForm upper, SumForm lower) {
  if (upper == SumForm::Join) return lower == SumForm::Join;
  return upper != SumForm::Unknown && (lower == SumForm::Add || lower == SumForm::Subtract);
}

}  // namespace

// A chain of + and - along the left side of the tree, in one pass: the
// types bottom-up, then the links that may stand in a row are written in a
// row ("a AND b AND c", "ADD a AND b SUBTRACT c ADD d") instead of one
// parenthesised level per link, so a long join lowers to a flat phrase.
// Right operands are lowered top-down and the leftmost operand last, in the
// order the node-by-node lowering used.
std::string Lower::sumChain(const Ex &e) {
  std::vector<const Ex *> spine;
  const Ex *bottom = &e;
  while (bottom->kind == ExKind::Binary && bottom->kids.size() == 2 && (bottom->text == "+" || bottom->text == "-")) {
    spine.push_back(bottom);
    bottom = &bottom->kids[0];
  }
  std::vector<SumForm> form(spine.size());
  Ty t = infer(*bottom);
  for (size_t i = spine.size(); i-- > 0;) {
    const Ex &n = *spine[i];
    const Ty r = infer(n.kids[1]);
    if (n.text == "-") form[i] = SumForm::Subtract;
    else if (t == Ty::Str || r == Ty::Str) form[i] = SumForm::Join;
    else if (isNumeric(t) && isNumeric(r)) form[i] = SumForm::Add;
    else form[i] = SumForm::Unknown;
    t = binaryTy(n.text, t, r);
  }
  if (form[0] == SumForm::Unknown) {
    // An operand that is no declared name, or reads one, is the mistake,
    // not the '+'.
    std::vector<const Ex *> operands{bottom};
    for (const Ex *n : spine) operands.push_back(&n->kids[1]);
    for (const Ex *o : operands) {
      uint32_t line = o->line ? o->line : e.line;
      if (std::string fault = hiddenFault(*o, line); !fault.empty()) {
        fail(fault, line);
        return "";
      }
    }
    fail("cannot tell whether '+' is numeric addition or text concatenation here — annotate the operands "
         "(`: int`, `: float` or `: str`)",
         e.line);
    return "";
  }
  size_t last = 0;  // the row is spine[0 .. last]
  while (last + 1 < spine.size() && inRow(form[last], form[last + 1])) last++;
  std::vector<std::string> rights(last + 1);
  for (size_t i = 0; i <= last; i++) rights[i] = sub(spine[i]->kids[1]);
  std::string out = form[last] == SumForm::Add ? "ADD " : "";
  out += sub(spine[last]->kids[0]);
  for (size_t i = last + 1; i-- > 0;) {
    switch (form[i]) {
      case SumForm::Join: out += " AND "; break;
      case SumForm::Subtract: out += " SUBTRACT "; break;
      default: out += i == last ? " AND " : " ADD "; break;
    }
    out += rights[i];
  }
  return out;
}

// Arguments from kids[first] on, each parenthesised when compound, joined by
// ", ". The compilers split argument text at every comma outside quotes, so a
// comma anywhere else (an inner call with several arguments) is refused.
std::string Lower::args(const Ex &e, size_t first) {
  std::string out;
  size_t count = 0;
  for (size_t i = first; i < e.kids.size() && err.empty(); i++, count++) {
    if (!out.empty()) out += ", ";
    out += sub(e.kids[i]);
  }
  if (err.empty() && splitConversationalArgs(out).size() != count)
    fail("a comma inside a call argument would be misread after lowering — store the argument in a variable first",
         e.line);
  return out;
}

std::string Lower::call(const Ex &e) {
  const std::string &name = e.text;
  if (structs.count(name)) {
    std::string a = args(e, 0);
    return e.kids.empty() ? "NEW " + name : "NEW " + name + " WITH " + a;
  }
  if (name.compare(0, 2, "__") == 0) {
    std::string out = name + "(";
    for (size_t i = 0; i < e.kids.size(); i++) out += (i ? ", " : "") + expr(e.kids[i]);
    return out + ")";
  }
  if (e.kids.empty()) return "ASK " + name;
  std::string a = args(e, 0);
  // A " TO " anywhere in an ASK phrase makes it a method call.
  if (err.empty() && findWordCI(a, " TO ") != std::string::npos)
    fail("'TO' inside a call argument would be misread after lowering — store the argument in a variable first",
         e.line);
  return "ASK " + name + " WITH " + a;
}

std::string Lower::methodCall(const Ex &e) {
  if (e.kids.empty()) return "";
  const Ex &recv = e.kids[0];
  const std::string &m = e.text;
  if (recv.kind == ExKind::Ident && recv.text == "super") {
    std::string a = args(e, 1);
    return e.kids.size() > 1 ? "CALL PARENT " + m + " WITH " + a : "CALL PARENT " + m;
  }
  if (m == "last" || (m == "remove" && e.kids.size() > 1)) {
    fail("'." + m + "()' has no Build-mode equivalent yet", e.line);
    return "";
  }
  std::string r = sub(recv);
  if (m == "len") return "HOW MANY IN " + r;
  if (m == "has" && e.kids.size() > 1) {
    std::string k = sub(e.kids[1]);
    std::string rest = k + " IN " + r;
    if (err.empty()) checkSplit(rest, " IN ", k.size(), "key", e.line);
    return "HAS KEY " + rest;
  }
  std::string body = r + " TO " + m;
  if (e.kids.size() > 1) body += " WITH " + args(e, 1);
  if (err.empty()) checkSplit(body, " TO ", r.size(), "receiver", e.line);
  return "ASK " + body;
}

std::string Lower::index(const Ex &e) {
  if (e.kids.size() < 2) return "";
  const Ex &recv = e.kids[0];
  Ty rt = infer(recv);
  if (rt != Ty::Map && rt != Ty::List) {
    uint32_t line = recv.line ? recv.line : e.line;
    if (std::string fault = hiddenFault(recv, line); !fault.empty()) {
      fail(fault, line);
      return "";
    }
    std::string r = expr(recv);
    fail("cannot tell whether '" + r + "' is a list or a map — annotate it (`: list` or `: map`)", e.line);
    return "";
  }
  std::string r = sub(recv);
  std::string i = sub(e.kids[1]);
  const char *word = rt == Ty::Map ? " FROM " : " OF ";
  std::string rest = i + word + r;
  if (err.empty()) checkSplit(rest, word, i.size(), rt == Ty::Map ? "key" : "index", e.line);
  return (rt == Ty::Map ? "GET " : "ITEM ") + rest;
}

}  // namespace quib2
