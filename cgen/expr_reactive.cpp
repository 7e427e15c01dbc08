// Reactive cell naming and the compile-time secret-access rules.

#include "bc.h"

namespace quib::build {

// Resolves written cell names to the keys the tables use, and finds which secrets a piece of text
// touches. A name gets the innermost scope as prefix, so "total" under scope "Shop" becomes
// "Shop.total". Both secrecy checks here split text into words with secretTouchNames and pass each
// to secretNamed; lintSecretBind then refuses an unscoped secret, while secretAuditNames lists the
// names to record.
std::string rxScopedCellName(const std::vector<std::string> &scopes, const std::string &name) {
  std::string plain = stripThe(trim(name));
  if (scopes.empty()) return plain;
  return scopes.back() + "." + plain;
}

std::string resolveRxCellName(const CellSet &cells,
                              const std::vector<std::string> &scopes, const std::string &name) {
  // Inside an ENTITY its own cell comes first, as a phrase reads it: a write
  // and a read of one name must reach one cell.
  std::string plain = stripThe(trim(name));
  if (!scopes.empty()) {
    std::string scoped = scopes.back() + "." + plain;
    if (cells.count(scoped)) return scoped;
  }
  // The bare name comes back even when no such cell exists, so callers must still look it up.
  return plain;
}

void emitRxNamedAssign(std::ostream &out, const std::string &target, const std::string &ctor,
                       const std::string &cell) {
  out << "  " << target << " = quib_rx_named(_quib_rx, " << ctor << ", \"" << esc(cell)
      << "\");\n";
}

// The flag is only ever raised, never cleared, so the caller must initialise it. "SECRET NUMBER"
// yields "NUMBER", and a bare "SECRET" means TEXT.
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

// Dots and underscores stay inside a word, so "NOT user.token AND 5" gives "user.token" and "5".
// Numbers and repeats are kept.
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
  // Text may end in the middle of a word, which no separator would flush.
  flush();
  return out;
}

std::string BC::secretNamed(const std::string &w) const {
  const std::string r = resolveRxCellName(rxCells, scopeStack, w);
  if (secretCells.count(r) || secretCells.count(w)) return r;
  const std::size_t dot = w.find('.');
  const std::string f = dot == std::string::npos ? w : w.substr(dot + 1);
  // The type of the owner before the dot is not known here, so a secret field of that name in any
  // blueprint counts.
  for (const auto &[bpName, bp] : blueprints)
    for (const Field &fld : bp.fields)
      if (fld.name == f && fld.isSecret) return f;
  return {};
}

std::string BC::secretExitMessage(const std::string &word, const std::string &way) {
  return "SECRET '" + word + "' can only " + way +
         " when WATCH … FOR CURRENT USER scopes it — unauthorized access is a compile error";
}

void BC::lintSecretBind(uint32_t line, const std::string &text) {
  for (const std::string &w : secretTouchNames(text)) {
    const std::string checked = secretNamed(w);
    if (checked.empty() || userScopedCells.count(checked) || userScopedCells.count(w)) continue;
    if (secretSurvey) return;
    // Set only while nothing has failed yet, so the flag says the first failure was a secrecy
    // refusal.
    if (!failed) secretRefused = true;
    fail(line, secretExitMessage(w, "BIND"));
    return;
  }
}

std::vector<std::string> BC::secretAuditNames(const std::string &text) const {
  std::vector<std::string> out;
  for (const std::string &w : secretTouchNames(text)) {
    const std::string name = secretNamed(w);
    if (name.empty()) continue;
    // A cell with recorded origins is reported as those origins, not under its own name.
    auto o = secretOrigins.find(name);
    if (o == secretOrigins.end())
      out.push_back(name);
    else
      out.insert(out.end(), o->second.begin(), o->second.end());
  }
  return out;
}

}  // namespace quib::build
