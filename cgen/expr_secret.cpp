// Secrecy carried by types: what a value read from, or computed from, a
// SECRET holds; the one check of every way a value leaves the program; and
// the facts that carry secrecy across bodies (cells, fields, calls, problems).

#include <algorithm>
#include <cctype>
#include <set>

#include "bc.h"

namespace quib::build {

namespace {

// Follows secrecy from where a value is read to where it leaves. Reads build a Secrecy of origins,
// meaning known secrets, and params, meaning whatever a caller may pass in. Writes, returns and
// raises store origins in program-wide facts, and params in the summary of the current callable.
// secretCall later replaces those params with the actual arguments, and secretExit is where an
// unscoped secret is refused. enterCallable must run before a body is compiled, because it sets
// the callable and parameters the others record under.
void addOnce(std::vector<std::string> &to, const std::string &name) {
  if (std::find(to.begin(), to.end(), name) == to.end()) to.push_back(name);
}

// What a fact keeps of a secrecy: its scope is judged where it is read.
Secrecy stored(const Secrecy &s) {
  Secrecy out = s;
  out.unscoped = false;
  return out;
}

// Drops params because a program-wide fact has no caller whose arguments could replace them.
Secrecy originsOf(const Secrecy &s) {
  Secrecy out = stored(s);
  out.params.clear();
  return out;
}

Secrecy paramsOf(const Secrecy &s) {
  Secrecy out;
  out.params = s.params;
  return out;
}

}  // namespace

void Secrecy::add(const Secrecy &o) {
  for (const std::string &name : o.origins) addOnce(origins, name);
  // The first secret word met is kept, so a message names the earliest source in the expression.
  if (word.empty() && o.secret()) word = o.word;
  unscoped = unscoped || o.unscoped;
  for (const std::string &p : o.params) addOnce(params, p);
}

bool BC::secretExit(uint32_t line, const Secrecy &s, const std::string &way) {
  // Recorded before the survey and secrecy tests, since a parameter holding no known secret here
  // may receive one from a caller. emplace keeps the first way out found for each parameter.
  if (!callable.empty())
    for (const std::string &p : s.params) facts.calls[callable].shown.emplace(p, way);
  if (!s.secret() || !s.unscoped || secretSurvey) return true;
  if (!failed) secretRefused = true;
  fail(line, secretExitMessage(s.word.empty() ? s.origins.front() : s.word, way));
  return false;
}

// Each call ends in a comma, so the result is only valid directly before another expression.
std::string BC::secretAuditCode(const Secrecy &s) {
  std::string out;
  for (const std::string &name : s.origins) out += "quib_auth_mark_saw(arena, quib_text(\"" + esc(name) + "\")), ";
  return out;
}

// Scope is judged afresh at each read. If the word itself is user-scoped the value is scoped;
// otherwise one origin outside userScopedCells is enough to make it unscoped.
Secrecy BC::readSecrecy(const Secrecy &stored, const std::string &word) const {
  Secrecy s = stored;
  if (!s.secret()) return s;
  if (!word.empty()) s.word = word;
  s.unscoped = false;
  if (!userScopedCells.count(word))
    for (const std::string &o : s.origins) s.unscoped = s.unscoped || !userScopedCells.count(o);
  return s;
}

// Joins declared secrecy with what assignments have put into the cell, so a cell never declared
// SECRET still counts once a secret is stored in it.
Secrecy BC::cellSecrecy(const std::string &cell, const std::string &word) const {
  Secrecy s;
  if (secretCells.count(cell)) {
    auto o = secretOrigins.find(cell);
    if (o == secretOrigins.end())
      s.origins.push_back(cell);
    else
      s.origins = o->second;
  }
  if (auto f = facts.cells.find(cell); f != facts.cells.end()) s.add(originsOf(f->second));
  return readSecrecy(s, word);
}

Secrecy BC::fieldSecrecy(const Field &f, const std::string &word) const {
  Secrecy s;
  if (f.isSecret) s.origins.push_back(f.name);
  // The key uses the field's own owner, matching the one secretInto writes.
  if (auto k = facts.fields.find(f.owner + "." + f.name); k != facts.fields.end()) s.add(originsOf(k->second));
  return readSecrecy(s, word);
}

// Compiles the text just to learn its secrecy, then puts back the error state and taint. Facts
// that expr records on the way are not undone.
Secrecy BC::probeSecrecy(const std::string &text, uint32_t line) {
  const std::string error0 = error;
  const bool failed0 = failed, refused0 = secretRefused, survey0 = secretSurvey;
  Secrecy outer = std::move(taint);
  // A move leaves plain members such as unscoped as they were, so taint is reset explicitly.
  taint = {};
  secretSurvey = true;  // refused here or not, the form's own compile decides
  const Expr e = expr(text, line);
  secretSurvey = survey0;
  taint = std::move(outer);
  // Only a failure raised by the probe is cleared; an earlier one stands.
  if (!failed0 && failed) {
    failed = false;
    error = error0;
  }
  secretRefused = refused0;
  return e.ty.secret;
}

void BC::secretField(const std::string &key, const Secrecy &s) {
  if (s.secret()) facts.fields[key].add(originsOf(s));
  if (!s.params.empty() && !callable.empty()) facts.calls[callable].fields[key].add(paramsOf(s));
}

void BC::secretCell(const std::string &cell, const Secrecy &s) {
  if (s.secret()) facts.cells[cell].add(originsOf(s));
  // Cells share the summary's fields map with real fields; the \x01 prefix keeps them apart, and
  // secretCall strips it again.
  if (!s.params.empty() && !callable.empty()) facts.calls[callable].fields["\x01" + cell].add(paramsOf(s));
}

void BC::secretReturned(const Secrecy &s) {
  if (s.any() && !callable.empty()) facts.calls[callable].result.add(stored(s));
}

void BC::secretRaised(const Secrecy &s) {
  if (s.secret()) facts.problem.add(originsOf(s));
  // The key \x02 stands for the raised problem in the same map.
  if (!s.params.empty() && !callable.empty()) facts.calls[callable].fields["\x02"].add(paramsOf(s));
}

void BC::secretInto(const std::string &target, const Secrecy &s) {
  if (!s.any()) return;
  // The target and every name that shares its container (a variable, a
  // field, a cell), each once.
  std::vector<std::string> todo{stripThe(trim(target))};
  std::set<std::string> seen;
  while (!todo.empty()) {
    const std::string t = todo.back();
    todo.pop_back();
    // Aliases are recorded in both directions, so without this test two linked names would requeue
    // each other forever.
    if (!seen.insert(t).second) continue;
    if (auto a = aliases.find(t); a != aliases.end()) todo.insert(todo.end(), a->second.begin(), a->second.end());
    if (startsWithCI(t, "SELF.")) {
      if (const Field *f = fieldOf(currentBlueprint, trim(t.substr(5)))) secretField(f->owner + "." + f->name, s);
      // The object holding the field becomes secret too, so passing it on whole carries the
      // secret.
      todo.push_back("SELF");
      continue;
    }
    // With "acct" a NAMED variable, "acct.token" marks the token field and then "acct" itself.
    // Other dotted names fall through and may be scoped cells.
    if (const std::size_t dot = t.find('.'); dot != std::string::npos) {
      auto var = vars.find(t.substr(0, dot));
      if (var != vars.end() && var->second.kind == Ty::NAMED) {
        if (const Field *f = fieldOf(var->second.name, t.substr(dot + 1))) secretField(f->owner + "." + f->name, s);
        todo.push_back(var->first);
        continue;
      }
    }
    const std::string cell = resolveRxCellName(rxCells, scopeStack, t);
    if (rxCells.count(cell)) {
      secretCell(cell, s);
      continue;
    }
    if (vars.count(t)) {
      vars[t].secret.add(s);
      // A callback runs whenever its cell changes: the main program's
      // variable holds the secret from its declaration on.
      if (!mainProgram && callable.empty() && sharedVars.count(t) && s.secret()) facts.shared[t].add(originsOf(s));
      // Writing into a parameter is noted in the summary, so each call can apply it to the
      // argument passed.
      if (!callable.empty() && std::find(callableParams.begin(), callableParams.end(), t) != callableParams.end())
        facts.calls[callable].received[t].add(stored(s));
    }
  }
}

void BC::secretAlias(const std::string &name, const std::string &valueText) {
  auto v = vars.find(name);
  if (v == vars.end()) return;
  const int32_t k = v->second.kind;
  if (k != Ty::LIST && k != Ty::MAP && k != Ty::JSON && k != Ty::NAMED) return;
  // The value names a container: a variable, a field or a cell.
  const std::string other = stripThe(stripOuterParens(valueText));
  if (other == name || other.empty()) return;
  // Only a plain or dotted name can be linked; a call, an index or a literal contains some other
  // character and ends here.
  for (char c : other)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return;
  addOnce(aliases[name], other);
  addOnce(aliases[other], name);
}

std::string BC::secretCall(uint32_t line, const std::string &key, const std::string &name, Callee kind,
                           const std::vector<Param> &params, const std::vector<Expr> &args,
                           const std::vector<std::string> &argTexts, const std::string &code,
                           const std::vector<bool> &keptInside, Secrecy *result) {
  if (!callable.empty() && kind != Callee::Boundary) addOnce(secretCalls[callable], key);
  auto sum = facts.calls.find(key);
  const CallSummary *summary = kind == Callee::Boundary || sum == facts.calls.end() ? nullptr : &sum->second;
  std::string audit;
  Secrecy out;
  for (const Expr &a : args) mayLeaveValues = mayLeaveValues || a.ty.kind == Ty::NAMED || a.ty.kind == Ty::JSON;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Secrecy &a = args[i].ty.secret;
    // Gathered before the keptInside test, so the result of a boundary call is as secret as its
    // arguments even when none of them leaves.
    if (kind == Callee::Boundary) out.add(a);
    if (!a.any()) continue;
    std::string way;
    if (kind == Callee::Boundary) {
      if (i < keptInside.size() && keptInside[i]) continue;
      way = "go out through " + name;
    } else {
      if (!summary || i >= params.size()) continue;
      auto shown = summary->shown.find(params[i].name);
      if (shown == summary->shown.end()) continue;
      // The path grows with each level: a parameter shown by "BIND" inside show gives "BIND
      // through show", which secretExit records for the caller's own parameter in turn.
      way = kind == Callee::Standard ? "go out through " + name : shown->second + " through " + name;
    }
    // On refusal the code comes back unchanged, result is not written and the callee's effects are
    // not applied.
    if (!secretExit(line, a, way)) return code;
    if (a.secret() && !a.unscoped) audit += secretAuditCode(a);
  }
  if (summary) {
    // A stored secrecy of the callee, with its parameters replaced by what
    // this call passes to them.
    auto bind = [&](const Secrecy &s) {
      // Scope is judged at this call, not in the callee's body.
      Secrecy b = readSecrecy(originsOf(s), s.word);
      for (const std::string &p : s.params)
        for (std::size_t i = 0; i < params.size() && i < args.size(); ++i)
          if (params[i].name == p) b.add(args[i].ty.secret);
      return b;
    };
    out = bind(summary->result);
    const CallSummary copy = *summary;  // the effects below may add to facts.calls
    for (const auto &[p, s] : copy.received)
      for (std::size_t i = 0; i < params.size() && i < argTexts.size(); ++i)
        if (params[i].name == p) secretInto(argTexts[i], bind(s));
    for (const auto &[k, s] : copy.fields) {
      if (k == "\x02")
        secretRaised(bind(s));
      else if (!k.empty() && k[0] == '\x01')
        secretCell(k.substr(1), bind(s));
      else
        secretField(k, bind(s));
    }
  }
  if (result) *result = out;
  // The comma operator runs the audit marks first and leaves the value of the call as the result.
  return audit.empty() ? code : "(" + audit + code + ")";
}

void BC::enterCallable(const std::string &key, const std::vector<Param> &params, const std::string &self) {
  callable = key;
  callableParams.clear();
  for (const Param &p : params) {
    vars[p.name] = p.ty;
    vars[p.name].secret = Secrecy{};
    // Each parameter starts out standing for itself, so whatever the body computes from it carries
    // its name until a call supplies the real secrecy.
    vars[p.name].secret.params = {p.name};
    callableParams.push_back(p.name);
  }
  if (!self.empty()) {
    vars["SELF"] = Ty::named(self);
    vars["SELF"].secret.params = {"SELF"};
    callableParams.push_back("SELF");
  }
}

}  // namespace quib::build
