// Reactive cell naming and the compile-time secret-access rules.

#include <algorithm>

#include "bc.h"

namespace quib::build {

std::string rxScopedCellName(const std::vector<std::string> &scopes, const std::string &name) {
  std::string plain = stripThe(trim(name));
  if (scopes.empty()) return plain;
  return scopes.back() + "." + plain;
}

std::string resolveRxCellName(const std::map<std::string, bool> &cells,
                              const std::vector<std::string> &scopes, const std::string &name) {
  // Inside an ENTITY its own cell comes first, as a phrase reads it: a write
  // and a read of one name must reach one cell.
  std::string plain = stripThe(trim(name));
  if (!scopes.empty()) {
    std::string scoped = scopes.back() + "." + plain;
    if (cells.count(scoped)) return scoped;
  }
  return plain;
}

void emitRxNamedAssign(std::ostream &out, const std::string &target, const std::string &ctor,
                       const std::string &cell) {
  out << "  " << target << " = quib_rx_named(_quib_rx, " << ctor << ", \"" << esc(cell)
      << "\");\n";
}

std::string BC::stripSecretTy(const std::string &typeText, bool *secret) {
  std::string t = trim(typeText);
  if (startsWithCI(t, "SECRET ")) {
    if (secret) *secret = true;
    return trim(t.substr(7));
  }
  if (toUpper(t) == "SECRET") {
    if (secret) *secret = true;
    return "TEXT";
  }
  return t;
}

std::vector<std::string> BC::secretTouchNames(const std::string &text) {
  // Connecting words never name a cell or field.
  static const char *const kFillers[] = {"AND", "NOT", "THE", "OR", "USER", "CURRENT"};
  std::vector<std::string> out;
  std::string pending;
  auto flush = [&] {
    std::string w = stripThe(trim(pending));
    pending.clear();
    if (w.empty()) return;
    const std::string up = toUpper(w);
    for (const char *f : kFillers)
      if (up == f) return;
    out.push_back(std::move(w));
  };
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.';
    if (word)
      pending += c;
    else
      flush();
  }
  flush();
  return out;
}

std::string BC::withoutLiterals(const std::string &text) {
  std::string out = text;
  bool quoted = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (quoted && c == '\\' && i + 1 < out.size()) {
      out[i] = out[i + 1] = ' ';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      out[i] = ' ';
    }
  }
  return out;
}

std::string BC::secretNamed(const std::string &w) const {
  const std::string r = resolveRxCellName(rxCells, scopeStack, w);
  if (secretCells.count(r) || secretCells.count(w)) return r;
  const std::size_t dot = w.find('.');
  const std::string f = dot == std::string::npos ? w : w.substr(dot + 1);
  for (const auto &[bpName, bp] : blueprints)
    for (const Field &fld : bp.fields)
      if (fld.name == f && fld.isSecret) return f;
  return {};
}

std::string BC::secretExitMessage(const std::string &word, const std::string &way) {
  return "SECRET '" + word + "' can only " + way +
         " when WATCH … FOR CURRENT USER scopes it — unauthorized access is a compile error";
}

const BC::SecretCopy *BC::secretCopyNamed(const std::string &w) const {
  auto it = secretVars.find(w);
  return it != secretVars.end() && vars.count(w) ? &it->second : nullptr;
}

void BC::copySecretInto(const std::string &name, const std::string &valueText) {
  const std::string shown = withoutLiterals(valueText);
  const std::vector<std::string> origins = secretAuditNames(shown);
  if (origins.empty()) return;
  SecretCopy &copy = secretVars[name];
  copy.scoped = copy.scoped && secretsAllScoped(shown);
  for (const std::string &o : origins)
    if (std::find(copy.origins.begin(), copy.origins.end(), o) == copy.origins.end()) copy.origins.push_back(o);
}

bool BC::lintSecretExit(uint32_t line, const std::string &text, const std::string &way) {
  // A parameter shown here: a caller that passes a secret to it shows it.
  if (auto fn = functions.find(functionName); fn != functions.end() && !functionName.empty())
    for (const std::string &w : secretTouchNames(text))
      for (const Param &p : fn->second.params)
        if (p.name == w) shownParams[functionName].emplace(w, way);
  for (const std::string &w : secretTouchNames(text)) {
    if (const SecretCopy *copy = secretCopyNamed(w)) {
      if (copy->scoped) continue;
      if (!failed) secretRefused = true;
      fail(line, secretExitMessage(w, way));
      return false;
    }
    const std::string checked = secretNamed(w);
    if (checked.empty() || userScopedCells.count(checked) || userScopedCells.count(w)) continue;
    if (!failed) secretRefused = true;
    fail(line, secretExitMessage(w, way));
    return false;
  }
  return true;
}

namespace {

// Functions and native helpers whose text arguments leave the program: to
// the HTTP client (whole replies, chunks, server-sent events, cookies) or to
// the page. Compared exactly; a call's arguments are only known here by
// their text, so a secret passed on through a variable is not seen.
const char *const kWaysOut[] = {
    "reply",                 "httpSend",             "httpChunk",          "httpSetCookie",
    "__quib_http_reply",     "__quib_http_chunk",    "__quib_http_sse_data", "__quib_http_sse_id",
    "__quib_http_sse_comment", "__quib_http_set_cookie", "__quib_js_set_text", "__quib_js_set_html",
    "__quib_js_set_title",   "__quib_js_route_go",
};

}  // namespace

std::string BC::guardSecretCall(uint32_t line, const std::string &fn, const std::string &argsText,
                                const std::string &code) {
  bool out = false;
  for (const char *w : kWaysOut) out = out || fn == w;
  if (!out) return code;
  const std::string shown = withoutLiterals(argsText);
  lintSecretExit(line, shown, "go out through " + fn);
  std::string audit;
  for (const std::string &name : secretAuditNames(shown))
    audit += "quib_auth_mark_saw(arena, quib_text(\"" + esc(name) + "\")), ";
  return audit.empty() ? code : "(" + audit + code + ")";
}

std::string BC::guardSecretArgs(uint32_t line, const std::string &fn, const std::vector<std::string> &args,
                                const std::string &code) {
  auto shown = shownParams.find(fn);
  auto f = functions.find(fn);
  if (shown == shownParams.end() || f == functions.end()) return code;
  std::string audit;
  for (size_t i = 0; i < args.size() && i < f->second.params.size(); ++i) {
    auto way = shown->second.find(f->second.params[i].name);
    if (way == shown->second.end()) continue;
    const std::string passed = withoutLiterals(args[i]);
    if (!lintSecretExit(line, passed, way->second + " through " + fn)) return code;
    for (const std::string &name : secretAuditNames(passed))
      audit += "quib_auth_mark_saw(arena, quib_text(\"" + esc(name) + "\")), ";
  }
  return audit.empty() ? code : "(" + audit + code + ")";
}

bool BC::secretsAllScoped(const std::string &text) const {
  for (const std::string &w : secretTouchNames(text)) {
    if (const SecretCopy *copy = secretCopyNamed(w)) {
      if (!copy->scoped) return false;
      continue;
    }
    const std::string checked = secretNamed(w);
    if (!checked.empty() && !userScopedCells.count(checked) && !userScopedCells.count(w)) return false;
  }
  return true;
}

std::vector<std::string> BC::secretAuditNames(const std::string &text) const {
  std::vector<std::string> out;
  for (const std::string &w : secretTouchNames(text)) {
    if (const SecretCopy *copy = secretCopyNamed(w)) {
      out.insert(out.end(), copy->origins.begin(), copy->origins.end());
      continue;
    }
    const std::string name = secretNamed(w);
    if (name.empty()) continue;
    auto o = secretOrigins.find(name);
    if (o == secretOrigins.end())
      out.push_back(name);
    else
      out.insert(out.end(), o->second.begin(), o->second.end());
  }
  return out;
}

}  // namespace quib::build
