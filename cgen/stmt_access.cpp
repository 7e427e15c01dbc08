// Access, limits, flows and the secret audit: REVOKE ACCESS, LIMIT, REFRESH
// LIMIT, ADVANCE FLOW, CREATE ACCOUNT FROM FLOW, REVEAL LAST, WHO SAW and
// SCRUB TO ACCESS OF. Every program value reaches the runtime as an
// argument; secrets, tokens and user ids are never printed.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

bool isDatabase(const BC& bc, const std::string& name) {
  auto v = bc.vars.find(name);
  return v != bc.vars.end() && v->second.kind == Ty::NAMED && v->second.name == "__Db";
}

// Leading decimal digits of s: their value (-1 beyond the 32-bit range) and
// how many there were.
long leadingCount(const std::string& s, size_t* digits) {
  size_t i = 0;
  long v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    if (v >= 0) v = v * 10 + (s[i] - '0');
    if (v > INT32_MAX) v = -1;
    ++i;
  }
  *digits = i;
  return v;
}

// Enters a TEXT cell that a statement creates.
void declareTextCell(BC& bc, const std::string& name, const std::string& cell) {
  bc.vars[name] = Ty::text();
  declareRxCell(bc, cell, Ty::text());
  bc.usesRx = true;
}

std::string unquoteField(const std::string& f) {
  return f.size() >= 2 && f.front() == '"' && f.back() == '"' ? f.substr(1, f.size() - 2) : f;
}

}  // namespace

// REVOKE ACCESS: the session ends and every SECRET cell is blanked.
void revokeAccessForm(Line& l) {
  l.out << "  quib_auth_revoke();\n";
  for (const auto& [name, _] : l.bc.secretCells) {
    if (!isRxCell(l.bc, name)) continue;
    auto t = l.bc.cellTypes.find(name);
    const int32_t kind = t == l.bc.cellTypes.end() ? Ty::TEXT : t->second.kind;
    const std::string id = rxId(name);
    if (kind == Ty::TEXT)
      l.out << "  if (_quib_rx) quib_rx_write_text(_quib_rx, " << id << ", quib_text(\"\"));\n";
    else if (kind == Ty::INTEGER)
      l.out << "  if (_quib_rx) quib_rx_write_int(_quib_rx, " << id << ", 0LL);\n";
    else if (kind == Ty::NUMBER)
      l.out << "  if (_quib_rx) quib_rx_write_num(_quib_rx, " << id << ", 0.0);\n";
  }
  l.out << "  if (_quib_rx) quib_rx_flush(_quib_rx);\n";
}

// LIMIT name TO n PER MINUTE|SECOND|HOUR [PER IP]: each limit counts on its
// own, and per client address with PER IP.
void limitForm(Line& l) {
  BC& bc = l.bc;
  Split t = splitAt(l.after(6), " TO ");
  if (!t.found) return l.fail("LIMIT needs: LIMIT login TO 5 PER MINUTE [PER ip]");
  const std::string name = stripThe(t.before);
  if (name.empty()) return l.fail("LIMIT needs a resource name — LIMIT login TO 5 PER MINUTE");
  size_t digits = 0;
  const long count = leadingCount(t.after, &digits);
  if (count < 1) return l.fail("LIMIT needs a positive count — LIMIT login TO 5 PER MINUTE");
  const std::string win = trim(t.after.substr(digits));
  static const struct {
    const char* word;
    int seconds;
  } kWindows[] = {{"PER MINUTE", 60}, {"PER SECOND", 1}, {"PER HOUR", 3600}};
  int window = 0;
  std::string remainder;
  for (const auto& w : kWindows)
    if (startsWithCI(win, w.word)) {
      window = w.seconds;
      remainder = trim(win.substr(std::char_traits<char>::length(w.word)));
      break;
    }
  if (!window) return l.fail("LIMIT window needs PER MINUTE / PER SECOND / PER HOUR");
  BC::LimitDef def;
  def.resource = name;
  def.count = static_cast<int32_t>(count);
  def.window = window;
  def.perIp = startsWithCI(remainder, "PER IP");
  def.line = l.no;
  bc.limits[name] = def;
  const std::string cell = name + ".remaining";
  declareTextCell(bc, cell, cell);
  l.out << "  quib_auth_configure_limit(quib_text(\"" << esc(name) << "\"), " << count << ", " << window << ", "
        << (def.perIp ? 1 : 0) << ");\n";
  emitRxNamedAssign(l.out, rxId(cell), "quib_rx_cell_text(_quib_rx, quib_text(\"" + std::to_string(count) + "\"))",
                    cell);
}

// REFRESH LIMIT name WITH db, key: the attempts left for key.
void refreshLimitForm(Line& l) {
  BC& bc = l.bc;
  Split w = splitAt(l.after(14), " WITH ");
  if (!w.found) return l.fail("REFRESH LIMIT needs: REFRESH LIMIT login WITH db, email");
  const std::string name = stripThe(w.before);
  size_t c = w.after.find(',');
  if (c == std::string::npos) return l.fail("REFRESH LIMIT needs db, email — REFRESH LIMIT login WITH db, email");
  const std::string db = stripThe(trim(w.after.substr(0, c)));
  Expr key = BC::coerceText(bc.expr(trim(w.after.substr(c + 1)), l.no));
  if (bc.failed) return;
  if (!bc.limits.count(name))
    return l.fail("REFRESH LIMIT '" + name + "' — declare LIMIT " + name + " TO … first");
  if (!isDatabase(bc, db)) return l.fail("REFRESH LIMIT WITH needs a DATABASE");
  bc.usesRx = true;
  l.out << "  quib_rx_write_text(_quib_rx, " << rxId(name + ".remaining") << ", quib_auth_attempts_left(arena, "
        << bc.varC(db) << ", quib_text(\"" << esc(name) << "\"), " << key.code << "));\n"
        << "  quib_rx_flush(_quib_rx);\n";
}

// ADVANCE FLOW name: one step forward; the last step stays.
void advanceFlowForm(Line& l) {
  BC& bc = l.bc;
  const std::string name = stripThe(l.after(13));
  auto f = bc.flows.find(name);
  if (f == bc.flows.end()) return l.fail("ADVANCE FLOW '" + name + "' — declare FLOW " + name + " … END FLOW first");
  bc.usesRx = true;
  const std::string S = rxId(name + "_step");
  const auto& steps = f->second.steps;
  l.out << "  {\n    QuibText _quib_fs = quib_rx_read_text(_quib_rx, " << S << ");\n";
  for (size_t k = 0; k + 1 < steps.size(); ++k)
    l.out << "    if (quib_text_eq(_quib_fs, quib_text(\"" << esc(steps[k]) << "\"))) {\n"
          << "      quib_rx_write_text(_quib_rx, " << S << ", quib_text(\"" << esc(steps[k + 1]) << "\"));\n"
          << "    } else ";
  l.out << "    { /* already at terminal or unknown */ }\n    quib_rx_flush(_quib_rx);\n  }\n";
}

// FLOW REGISTER name (written after a FLOW's cells are made): its step and
// collected fields belong to one visitor each, not to the whole server.
void flowRegisterForm(Line& l) {
  const std::string name = stripThe(l.after(14));
  auto f = l.bc.flows.find(name);
  if (f == l.bc.flows.end()) return l.fail("FLOW REGISTER '" + name + "' — unknown FLOW");
  std::vector<std::string> fields = {"step"};
  fields.insert(fields.end(), f->second.fields.begin(), f->second.fields.end());
  for (const std::string& field : fields)
    l.out << "  quib_apart_flow_cell(_quib_rx, &" << rxId(name + "_" + field) << ", \"" << esc(name) << "\", \""
          << esc(field) << "\");\n";
}

// CREATE ACCOUNT FROM FLOW name WITH db: only once the visitor's flow is done
// AND the runtime has seen that visitor's verification pass for that email
// (the step cell alone can be set by any CHANGE). A flow that made its
// account is forgotten when the request ends.
void createAccountForm(Line& l) {
  BC& bc = l.bc;
  Split w = splitAt(l.after(25), " WITH ");
  if (!w.found) return l.fail("CREATE ACCOUNT FROM FLOW needs: CREATE ACCOUNT FROM FLOW signup WITH db");
  const std::string flow = stripThe(w.before), db = stripThe(w.after);
  auto f = bc.flows.find(flow);
  if (f == bc.flows.end()) return l.fail("CREATE ACCOUNT FROM FLOW '" + flow + "' — unknown FLOW");
  if (!isDatabase(bc, db)) return l.fail("CREATE ACCOUNT FROM FLOW WITH needs a DATABASE");
  std::string emailCell, passCell;
  for (const auto& field : f->second.fields) {
    const std::string up = toUpper(field);
    if (up == "EMAIL" || up == "USERNAME") emailCell = flow + "_" + field;
    if (up == "PASSWORD" || up == "PASS") passCell = flow + "_" + field;
  }
  if (emailCell.empty() || passCell.empty())
    return l.fail("FLOW '" + flow + "' COLLECT must include email and password");
  bc.usesRx = true;
  const std::string D = bc.varC(db), email = "quib_rx_read_text(_quib_rx, " + rxId(emailCell) + ")";
  l.out << "  {\n"
        << "    QuibText _quib_fs = quib_rx_read_text(_quib_rx, " << rxId(flow + "_step") << ");\n"
        << "    if (!quib_text_eq(_quib_fs, quib_text(\"done\")) || !quib_auth_flow_verified(arena, " << D
        << ", quib_text(\"" << esc(flow) << "\"), " << email << ")) {\n"
        << "      quib_speak_text(quib_text(\"FLOW create blocked — VERIFY not completed\"));\n"
        << "    } else {\n"
        << "      QuibText _quib_uid = quib_auth_create_account(arena, " << D << ", " << email
        << ", quib_rx_read_text(_quib_rx, " << rxId(passCell) << "));\n"
        << "      if (_quib_uid.len) quib_apart_flow_end(quib_text(\"" << esc(flow) << "\"));\n"
        << "      quib_speak_text(quib_text(_quib_uid.len ? \"flow_account_created\" : \"flow_account_refused\"));\n"
        << "    }\n"
        << "  }\n";
}

// REVEAL LAST n OF secret AS cell: for a signed-in user who holds the right
// to that secret.
void revealForm(Line& l) {
  BC& bc = l.bc;
  const std::string rest = l.after(7), usage = "REVEAL needs: REVEAL last 4 OF ssn AS masked";
  if (!startsWithCI(rest, "LAST ")) return l.fail(usage);
  const std::string r = trim(rest.substr(5));
  size_t digits = 0;
  const long n = leadingCount(r, &digits);
  if (n < 1) return l.fail("REVEAL last N needs a positive N");
  const std::string s = trim(r.substr(digits)), up = toUpper(s);
  size_t of = startsWithCI(s, "OF ") ? 0 : up.find(" OF ");
  size_t ofLen = of == 0 ? 3 : 4;
  size_t as = up.find(" AS ");
  if (of == std::string::npos || as == std::string::npos || as < of) return l.fail(usage);
  const std::string source = stripThe(trim(s.substr(of + ofLen, as - of - ofLen)));
  const std::string destination = stripThe(trim(s.substr(as + 4)));
  const std::string src = resolveCell(bc, source);
  if (!bc.secretCells.count(src) && !bc.secretCells.count(source))
    return l.fail("REVEAL source '" + source + "' must be SECRET");
  if (destination.empty()) return l.fail("REVEAL needs a destination name after AS");
  const std::string dst = rxScopedCellName(bc.scopeStack, destination);
  declareTextCell(bc, destination, dst);
  std::ostringstream denied, shown;
  emitRxNamedAssign(denied, rxId(dst), "quib_rx_cell_text(_quib_rx, quib_text(\"\"))", dst);
  emitRxNamedAssign(shown, rxId(dst), "quib_rx_cell_text(_quib_rx, _quib_rev)", dst);
  shown << "      quib_apart_user_cell(_quib_rx, &" << rxId(dst) << ");\n";
  l.out << "  {\n"
        << "    QuibText _quib_uid = quib_auth_current_user();\n"
        << "    if (!_quib_uid.len) {\n"
        << "      quib_speak_text(quib_text(\"REVEAL denied — CURRENT USER required\"));\n"
        << denied.str() << "    } else if (!quib_auth_may_see(arena, quib_text(\"" << esc(src) << "\"))) {\n"
        << "      quib_speak_text(quib_text(\"REVEAL denied — no right to " << esc(src) << "\"));\n"
        << denied.str() << "    } else {\n"
        << "      QuibText _quib_rev = quib_auth_reveal_last(arena, quib_rx_read_text(_quib_rx, " << rxId(src)
        << "), " << n << ");\n"
        << shown.str() << "      quib_auth_mark_reveal(arena, quib_text(\"" << esc(src) << "\"), quib_text(\""
        << esc(dst) << "\"));\n"
        << "    }\n"
        << "  }\n";
}

// WHO SAW field [SINCE time]: the accounts that saw it (by email).
void whoSawForm(Line& l) {
  BC& bc = l.bc;
  const std::string rest = l.after(8);
  Split s = splitAt(rest, " SINCE ");
  std::string field = s.found ? stripThe(s.before) : stripThe(rest);
  const std::string time = s.found ? s.after : "";
  field = unquoteField(field);
  if (field.empty()) return l.fail("WHO SAW needs a field/cell name — WHO SAW ssn");
  const std::string P = "  quib_speak_text(quib_auth_who_saw_since(arena, quib_text(\"" + esc(field) + "\"), ";
  if (time.empty()) {
    l.out << "  quib_speak_text(quib_auth_who_saw(arena, quib_text(\"" << esc(field) << "\")));\n";
    return;
  }
  const std::string inner = unquoteField(time);
  if (toUpper(inner) == "LAST WEEK") {
    l.out << P << "(int64_t)time(NULL) - 7*86400));\n";
    return;
  }
  if (time.size() >= 2 && time.front() == '"' && time.back() == '"') {
    l.out << P << std::strtoll(inner.c_str(), nullptr, 10) << "LL));\n";
    return;
  }
  Expr e = bc.expr(time, l.no);
  if (bc.failed) return;
  if (e.ty.kind == Ty::INTEGER)
    l.out << P << e.code << "));\n";
  else if (e.ty.kind == Ty::NUMBER)
    l.out << P << "(int64_t)" << e.code << "));\n";
  else if (e.ty.kind == Ty::TEXT)
    l.out << P << "quib_text_to_int(" << e.code << ", NULL)));\n";
  else
    l.fail("WHO SAW SINCE needs a time number or \"last week\"");
}

// SCRUB TO ACCESS OF field: the audit cut down to those with a right to it.
void scrubForm(Line& l) {
  std::string field = stripThe(l.after(19));
  field = unquoteField(field);
  if (field.empty()) return l.fail("SCRUB TO access OF needs a field — SCRUB TO access OF ssn");
  l.out << "  quib_speak_text(quib_auth_scrub_to_access(arena, quib_text(\"" << esc(field) << "\")));\n";
}

}  // namespace quib::build::forms
