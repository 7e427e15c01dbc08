// Phrases that call functions and methods (ASK), create objects (NEW), read
// THE PROBLEM, work on lists and maps, join texts, negate and choose.

#include <cctype>
#include <set>
#include <utility>

#include "quib/frontend.h"

#include "expr_phrase.h"
#include "quib2/syntax.h"

namespace quib::build::phrase {

namespace {

// A splitting word of a phrase (" TO ", " WITH ", " OF " ...), found outside
// quoted texts and parentheses: a quoted text never changes how a phrase
// splits (ASK greet WITH "time to go" is no method call).
std::size_t findWord(const std::string &r, const char *word) { return findOutsideQuotes(r, toUpper(r), word); }

// "name WITH a, b": the name and the argument texts.
struct CallParts {
  std::string name;
  std::vector<std::string> args;
};

CallParts splitWith(const std::string &r) {
  const std::size_t w = findWord(r, " WITH ");
  if (w == kNone) return {trim(r), {}};
  return {trim(r.substr(0, w)), splitArgs(trim(r.substr(w + 6)))};
}

std::string joinArgs(const std::vector<Expr> &args) {
  std::string out;
  for (const Expr &a : args) out += ", " + a.code;
  return out;
}

// ASK httpServe WITH server, handler, maxConn / ASK httpServeForever WITH server, handler
Answer httpServe(const Phrase &p, const CallParts &call) {
  BC &bc = p.bc;
  const bool forever = call.name == "httpServeForever";
  if (call.args.size() != (forever ? 2u : 3u)) {
    bc.fail(p.line, forever ? "httpServeForever needs: ASK httpServeForever WITH server, handler"
                            : "httpServe needs: ASK httpServe WITH server, handler, maxConn");
    return Expr{"0", Ty::flag()};
  }
  Expr server = p.compile(call.args[0]);
  bc.expectTy(p.line, server.ty, Ty::named("__HttpServer"), call.name + " server");
  const std::string h = trim(call.args[1]);
  auto fn = bc.functions.find(h);
  if (fn == bc.functions.end()) {
    bc.fail(p.line, call.name + " handler '" + h + "' — define THIS IS FUNCTION " + h +
                        " WITH req AS REQUEST");
    return Expr{"0", Ty::flag()};
  }
  const std::vector<Param> &params = fn->second.params;
  if (params.size() != 1 || !sameTy(params[0].ty, Ty::named("__HttpReq"))) {
    bc.fail(p.line, call.name + " handler must take one REQUEST argument");
    return Expr{"0", Ty::flag()};
  }
  std::string maxConn = "0.0";
  if (!forever) maxConn = bc.coerceTo(p.line, p.compile(call.args[2]), Ty{}, "httpServe maxConn").code;
  bc.needsThreads = true;
  bool known = false;
  for (const std::string &r : bc.routeHandlers) known = known || r == h;
  if (!known) bc.routeHandlers.push_back(h);
  return Expr{"quib_http_serve(" + server.code + ", quib_http_wrap_" + cIdent(h) + ", " + maxConn +
                  ")",
              Ty::flag()};
}

// What a method call on a list, a map or a text says: such a value has no
// methods of a blueprint, but phrases (and in syntax v2 methods) of its own,
// which the message names.
std::string noMethodOn(const BC &bc, const Ty &ty, const std::string &method, const std::string &receiver) {
  struct Kind {
    int32_t kind;
    const char *v2;                         // the type's name in syntax v2
    std::vector<std::string_view> methods;  // its syntax v2 methods
    const char *v2Has;                      // how the v2 message lists them, after "a " 
    const char *v1Use;                      // the conversational phrases for it
  };
  static const Kind kKinds[] = {
      {Ty::LIST, "list", {"push", "len"}, "list has `push(…)` and `len()`",
       "use ADD … TO it, ITEM … OF it or HOW MANY IN it"},
      {Ty::MAP, "map", {"has", "len"}, "map has `has(key)` and `len()`",
       "use PUT … IN it, GET … FROM it, HAS KEY … IN it or HOW MANY IN it"},
      {Ty::TEXT, "str", {}, "str has no methods: join it with `+`", "join it with AND"},
  };
  const std::string got = "ASK TO needs a blueprint instance — got " + tyName(ty);
  for (const Kind &k : kKinds) {
    if (k.kind != ty.kind) continue;
    if (!bc.writtenInV2(bc.currentFile))
      return got + ": a " + tyName(ty) + " has no method '" + method + "' — " + k.v1Use;
    if (method == "push" && ty.kind == Ty::LIST)
      return "`" + receiver + ".push(…)` gives nothing back — write it on a line of its own";
    std::string out = "'" + method + "' is not a method of a " + k.v2 + " — ";
    if (const std::string near = quib::text::closestWord(method, k.methods); !near.empty())
      return out + "did you mean `" + near + "`? A " + k.v2Has;
    return out + "a " + k.v2Has;
  }
  return got;
}

// ASK obj TO m [WITH a, b]
Answer askMethod(const Phrase &p, const std::string &r, std::size_t to) {
  BC &bc = p.bc;
  const CallParts call = splitWith(trim(r.substr(to + 4)));
  Expr obj = p.compile(trim(r.substr(0, to)));
  if (obj.ty.kind != Ty::NAMED) {
    bc.fail(p.line, noMethodOn(bc, obj.ty, call.name, trim(r.substr(0, to))));
    return Expr{"0", Ty{}};
  }
  // The method of the object's blueprint, else of the nearest ancestor that
  // declares it; a parent cycle ends the walk.
  const Method *method = nullptr;
  std::string owner = obj.ty.name;
  std::set<std::string> visited;
  while (!owner.empty() && visited.insert(owner).second) {
    auto bp = bc.blueprints.find(owner);
    if (bp == bc.blueprints.end()) break;
    for (const Method &m : bp->second.methods) {
      if (!m.isBorn && m.name == call.name) {
        method = &m;
        break;
      }
    }
    if (method) break;
    owner = bp->second.parent;
  }
  if (!method) {
    bc.fail(p.line, "Unknown method '" + call.name + "' on " + obj.ty.name + " — add METHOD " +
                        call.name + " or CALL PARENT");
    return Expr{"0", Ty{}};
  }
  std::vector<Param> params = method->params;  // the check may not outlive bc edits
  Secrecy outer = std::exchange(bc.taint, {});
  std::vector<Expr> args = bc.checkCallArgs(p.line, call.name, params, call.args);
  bc.taint = std::move(outer);
  if (bc.failed) return Expr{"0", Ty{}};
  const std::string cast = owner == obj.ty.name ? "" : "(" + cIdent(owner) + "*)";
  // An object never made (declared without NEW) has no method to run.
  const std::string self =
      obj.code == "self" ? obj.code : checkedObject(bc, obj.code, obj.ty.name, trim(r.substr(0, to)), p.line);
  std::string code = cIdent(owner) + "_" + cIdent(call.name) + "(arena, " + cast + self + joinArgs(args) + ")";
  // The receiver is the method's SELF.
  std::vector<std::string> texts = call.args;
  params.push_back({"SELF", obj.ty});
  args.push_back(obj);
  texts.push_back(trim(r.substr(0, to)));
  Ty none = Ty::vod();
  code = bc.secretCall(p.line, owner + "." + call.name, call.name, BC::Callee::Body, params, args, texts, code, {},
                       &none.secret);
  bc.taint.add(none.secret);
  return Expr{code, none};
}

}  // namespace

std::size_t operatorsEnd(const std::string &text, const std::string &up) {
  bool inCall = false;
  const std::size_t with = scanOutsideQuotes(text, text.size(), [&](std::size_t p) {
    const char c = text[p];
    if (p != 0 && c != ' ') return false;
    if (!inCall) inCall = up.compare(p == 0 ? 0 : p + 1, 4, "ASK ") == 0;
    else if (c == ' ' && up.compare(p, 6, " WITH ") == 0) return true;
    return false;
  });
  return with == kNone ? text.size() : with;
}

Answer ask(const Phrase &p, std::size_t pos) {
  BC &bc = p.bc;
  const std::string r = p.rest(pos);
  const std::size_t to = findWord(r, " TO ");
  if (to != kNone) return askMethod(p, r, to);
  const CallParts call = splitWith(r);
  if (call.name == "httpServe" || call.name == "httpServeForever") return httpServe(p, call);
  auto fn = bc.functions.find(call.name);
  if (fn == bc.functions.end()) {
    // A function of the standard library only lacks its IMPORT.
    if (const std::string module = quib2::stdlibModuleDefining(bc.stdlibDir, call.name); !module.empty())
      bc.fail(p.line, "Unknown function '" + call.name + "' — it is in the standard library: add IMPORT std/" + module);
    else if (bc.writtenInV2(bc.currentFile) && !quib::text::closestWord(call.name, {"print"}).empty())
      bc.fail(p.line, "Unknown function '" + call.name + "' — did you mean `print`?");
    else
      bc.fail(p.line, "Unknown function '" + call.name + "' — define it with THIS IS FUNCTION, or IMPORT it");
    return Expr{"0", Ty{}};
  }
  const Fn f = fn->second;
  // What the call gives back holds what its summary says, not everything
  // its arguments hold.
  Secrecy outer = std::exchange(bc.taint, {});
  std::vector<Expr> args = bc.checkCallArgs(p.line, call.name, f.params, call.args);
  bc.taint = std::move(outer);
  if (bc.failed) return Expr{"0", Ty{}};
  std::string code;
  if (f.foreign) {
    std::string list = joinArgs(args);
    code = cIdent(call.name) + "(" + (list.empty() ? "" : list.substr(2)) + ")";
  } else {
    code = cIdent(call.name) + "(arena" + joinArgs(args) + ")";
  }
  const BC::Callee kind = f.foreign ? BC::Callee::Boundary : f.standard ? BC::Callee::Standard : BC::Callee::Body;
  Ty ret = f.ret;
  code = bc.secretCall(p.line, call.name, call.name, kind, f.params, args, call.args, code, {}, &ret.secret);
  bc.taint.add(ret.secret);
  return Expr{code, ret};
}

Answer newObject(const Phrase &p, std::size_t pos) {
  BC &bc = p.bc;
  const CallParts call = splitWith(p.rest(pos));
  if (!bc.blueprints.count(call.name)) {
    bc.fail(p.line, "Unknown blueprint '" + call.name + "' — declare BLUEPRINT " + call.name +
                        " or IMPORT it");
    return Expr{"0", Ty{}};
  }
  // The parameters of the constructor that B_new is written with.
  const Method *born = bc.constructorOf(call.name);
  const std::vector<Param> params = born ? born->params : std::vector<Param>{};
  std::vector<Expr> args = bc.checkCallArgs(p.line, "NEW " + call.name, params, call.args);
  if (bc.failed) return Expr{"0", Ty{}};
  // The constructor's body decides what of its arguments goes out, and
  // what goes into the new object's fields; the object holds what it was
  // made from.
  std::string declaring = call.name;
  bc.constructorOf(call.name, &declaring);
  Ty made = Ty::named(call.name);
  for (const Expr &a : args) made.secret.add(a.ty.secret);
  std::string code = bc.secretCall(p.line, declaring + ".born", "NEW " + call.name, BC::Callee::Body, params, args,
                                   call.args, cIdent(call.name) + "_new(arena" + joinArgs(args) + ")", {}, nullptr);
  return Expr{code, made};
}

Answer theProblem(const Phrase &p) {
  // A problem raised with a secret holds it wherever it is read.
  Ty t = Ty::text();
  t.secret = p.bc.readSecrecy(p.bc.facts.problem, "");
  p.bc.taint.add(t.secret);
  return Expr{"quib_the_problem()", t};
}

Answer item(const Phrase &p, std::size_t pos) {
  const std::string r = p.rest(pos);
  const std::size_t of = findWord(r, " OF ");
  if (of == kNone) return std::nullopt;
  const std::string indexText = trim(r.substr(0, of));
  if (startsWithCI(indexText, "AT ")) {
    // Play's form ITEM AT i OF: the index comes right after ITEM here.
    p.bc.fail(p.line, "ITEM … OF takes the index right after ITEM — write ITEM " + trim(indexText.substr(3)) +
                          " OF " + trim(r.substr(of + 4)));
    return Expr{"quib_text(\"\")", Ty::text()};
  }
  Expr i = p.compile(indexText);
  Expr l = p.compile(trim(r.substr(of + 4)));
  p.bc.expectTy(p.line, i.ty, Ty{}, "ITEM … OF");
  p.bc.expectTy(p.line, l.ty, Ty::list(), "ITEM … OF");
  return Expr{"quib_list_get(" + l.code + ", " + i.code + ")", Ty::text()};
}

Answer howMany(const Phrase &p, std::size_t pos) {
  Expr x = p.compile(p.rest(pos));
  if (x.ty.kind == Ty::LIST) return Expr{"quib_list_len(" + x.code + ")", Ty{}};
  if (x.ty.kind == Ty::MAP) return Expr{"quib_map_len(" + x.code + ")", Ty{}};
  p.bc.fail(p.line, "HOW MANY IN needs a LIST or MAP — got " + tyName(x.ty));
  return Expr{"0", Ty{}};
}

// GET k FROM m and HAS KEY k IN m: a text key and a MAP.
static Answer mapPhrase(const Phrase &p, std::size_t pos, const char *word, const char *context,
                        const char *fn, Ty result) {
  const std::string r = p.rest(pos);
  const std::size_t at = findWord(r, word);
  if (at == kNone) return std::nullopt;
  Expr k = p.compileText(trim(r.substr(0, at)));
  Expr m = p.compile(trim(r.substr(at + std::string(word).size())));
  p.bc.expectTy(p.line, m.ty, Ty::map(), context);
  return Expr{std::string(fn) + "(" + m.code + ", " + k.code + ")", std::move(result)};
}

Answer getFrom(const Phrase &p, std::size_t pos) {
  return mapPhrase(p, pos, " FROM ", "GET … FROM", "quib_map_get", Ty::text());
}

Answer hasKey(const Phrase &p, std::size_t pos) {
  return mapPhrase(p, pos, " IN ", "HAS KEY … IN", "quib_map_has", Ty::flag());
}

namespace {

// Places of " AND " outside quotes and parentheses, left to right.
std::vector<std::size_t> joinPlaces(const std::string &text, const std::string &up) {
  std::vector<std::size_t> out;
  scanOutsideQuotes(text, text.size(), [&](std::size_t at) {
    if (up.compare(at, 5, " AND ") == 0) out.push_back(at);
    return false;
  });
  return out;
}

// Up to this many parts a join is written as nested concatenations, as a
// join of two is. A longer one becomes a GNU statement expression that
// joins an array of the parts in a loop: C compilers take time that grows
// faster than the nesting depth, and each join appends in place to the text
// before it (the same text; C fixes no order among the operands anyway).
constexpr std::size_t kNestedParts = quib::kMaxNestedLinks;

std::string writeJoin(const std::vector<Expr> &parts) {
  std::string out;
  if (parts.size() > kNestedParts) {
    out = "({ QuibText _quib_join_part[] = {";
    for (std::size_t i = 0; i < parts.size(); ++i) (out += i ? ", (" : "(") += BC::coerceText(parts[i]).code + ")";
    out += "}; QuibText _quib_join = _quib_join_part[0]; "
           "for (size_t _quib_join_i = 1; _quib_join_i < sizeof(_quib_join_part) / sizeof(_quib_join_part[0]); "
           "++_quib_join_i) _quib_join = quib_text_concat(arena, _quib_join, _quib_join_part[_quib_join_i]); "
           "_quib_join; })";
    return out;
  }
  // Left to right, ((a AND b) AND c): a text grown by a join (s AND i AND
  // ",") is the one every step extends in place, and an INTEGER joined on
  // the right appends its digits without making them a text of their own.
  out = BC::coerceText(parts[0]).code;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const bool digits = parts[i].ty.kind == Ty::INTEGER;
    out = (digits ? "quib_text_concat_integer(arena,(" : "quib_text_concat(arena,(") + out + "),(" +
          (digits ? parts[i].code : BC::coerceText(parts[i]).code) + "))";
  }
  return out;
}

}  // namespace

// "a AND b AND c" splits at its first AND, and the rest is compiled as a
// phrase of its own, which splits again. That descent is unrolled: the rest
// is handed over whole only where another phrase may take it (it starts with
// a phrase word, or the precedence path takes it), so a long join is one
// level of nesting and one scan.
Answer textJoin(const Phrase &p, std::size_t at) {
  const std::vector<std::size_t> places = joinPlaces(p.text, p.up);
  std::vector<Expr> parts;
  std::size_t start = 0, cut = at, k = 0;
  for (;;) {
    parts.push_back(p.bc.expr(trim(p.text.substr(start, cut - start)), p.line));
    start = cut + 5;
    while (start < p.text.size() && std::isspace(static_cast<unsigned char>(p.text[start]))) ++start;
    while (k < places.size() && places[k] < start) ++k;
    const std::size_t remaining = places.size() - k;
    if (remaining == 0 || takenBeforeJoin(p.text, start)) {
      parts.push_back(p.bc.expr(p.text.substr(start), p.line));
      break;
    }
    if (remaining <= std::size_t(quib::kMaxExprHeight)) {
      if (std::optional<Expr> e = p.bc.exprPrecedence(p.text.substr(start), p.line)) {
        parts.push_back(*e);
        break;
      }
    }
    cut = places[k];
  }
  for (const Expr &part : parts)
    if (!p.bc.keepsItsText(p.line, part.ty, "")) return Expr{"quib_text(\"\")", Ty::text()};
  return Expr{writeJoin(parts), Ty::text()};
}

Answer negate(const Phrase &p, std::size_t pos) {
  Expr x = p.compile(p.rest(pos));
  // A TEXT or a call without a result has no truth value in C.
  if (x.ty.kind == Ty::TEXT || x.ty.kind == Ty::NOTHING)
    p.bc.fail(p.line, "NOT needs a FLAG, NUMBER, or INTEGER value — got " + tyName(x.ty));
  return Expr{"(!(" + x.code + "))", Ty::flag()};
}

Answer choose(const Phrase &p, std::size_t pos) {
  BC &bc = p.bc;
  const std::string r = p.rest(pos);
  const std::size_t t = findWord(r, " THEN ");
  const std::size_t o = findWord(r, " OTHERWISE ");
  if (t == kNone || o == kNone || t + 6 >= o) return std::nullopt;
  Expr cond = p.compile(trim(r.substr(0, t)));
  Expr yes = p.compile(trim(r.substr(t + 6, o - (t + 6))));
  Expr no = p.compile(trim(r.substr(o + 11)));
  const int32_t k = cond.ty.kind;
  if (k != Ty::FLAG && k != Ty::NUMBER && k != Ty::INTEGER)
    bc.fail(p.line, "IF … THEN … OTHERWISE needs a FLAG, NUMBER, or INTEGER condition");
  const char *ctx = "IF … THEN … OTHERWISE";
  bc.expectTy(p.line, yes.ty, Ty{}, ctx);
  bc.expectTy(p.line, no.ty, Ty{}, ctx);
  yes = bc.coerceTo(p.line, yes, Ty{}, ctx);
  no = bc.coerceTo(p.line, no, Ty{}, ctx);
  return Expr{"((" + cond.code + ") ? (" + yes.code + ") : (" + no.code + "))", Ty{}};
}

}  // namespace quib::build::phrase
