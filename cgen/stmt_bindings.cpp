// Bindings, boundaries, components, timelines: BIND and its BACKGROUND,
// OPACITY and LIST kinds, UPDATE, ERROR BOUNDARY blocks, ENTITY and
// COMPONENT scopes, DESTROY, REFRESH QUERY and START / RUN TIMELINE.
#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

// "element" TO expression, shared by BIND, BIND BACKGROUND, BIND OPACITY.
struct BindParts {
  bool ok = false;
  std::string element;  // TEXT C code of the element id
  std::string value;    // expression text as written
};

BindParts bindParts(Line& l, size_t cut, const std::string& kw) {
  BindParts p;
  Split s = splitAt(l.after(cut), " TO ");
  if (!s.found) {
    l.fail(kw + " needs: " + kw + " \"element\" TO expression");
    return p;
  }
  p.element = BC::coerceText(l.bc.expr(s.before, l.no)).code;
  p.value = s.after;
  if (p.value.empty()) {
    l.fail(kw + " needs an expression after TO");
    return p;
  }
  p.ok = true;
  return p;
}

int32_t nextBinding(BC& bc) { return ++bc.bindCounter; }

// Writes the binding's effect node and flushes so the page starts right.
void createBinding(Line& l, int32_t n, const std::string& ctor, const std::string& name) {
  emitRxNamedAssign(l.out, "_quib_rx_id_bind_" + std::to_string(n), ctor, name);
  l.out << "  quib_rx_flush(_quib_rx);\n";
}

}  // namespace

// BIND "element" TO expression
void bindForm(Line& l) {
  BC& bc = l.bc;
  BindParts p = bindParts(l, 5, "BIND");
  if (!p.ok) return;
  bc.lintSecretBind(l.no, p.value);
  if (bc.failed) return;
  const Secrecy shown = shownSecrecy(l, p.value);
  if (!secretExitAllowed(l, shown, "BIND")) return;
  bc.usesRx = bc.rxUi = true;
  int32_t n = nextBinding(bc);
  bc.binds.push_back({p.element, p.value, l.no, n, bc.currentFile});
  std::string num = std::to_string(n);
  createBinding(l, n, "quib_rx_effect(_quib_rx, _quib_rx_bind_" + num + ", NULL)", "bind_" + num);
  // Every SECRET value a binding shows is recorded as seen: by the words of
  // its expression, or else by what its value holds.
  const std::vector<std::string> words = bc.secretAuditNames(p.value);
  if (words.empty()) return writeSecretAudit(l, shown);
  for (const std::string& name : words)
    l.out << "  quib_auth_mark_saw(arena, quib_text(\"" << esc(name) << "\"));\n";
}

// BIND BACKGROUND "element" TO expression
void bindBackgroundForm(Line& l) {
  BC& bc = l.bc;
  BindParts p = bindParts(l, 16, "BIND BACKGROUND");
  if (!p.ok) return;
  // Its effect writes the element's text like BIND's, only later: the same
  // rule and audit hold.
  const Secrecy shown = shownSecrecy(l, p.value);
  if (!secretExitAllowed(l, shown, "BIND BACKGROUND")) return;
  bc.usesRx = true;
  int32_t n = nextBinding(bc);
  bc.binds.push_back({p.element, p.value, l.no, n, bc.currentFile});
  std::string num = std::to_string(n);
  createBinding(l, n, "quib_rx_effect_prio(_quib_rx, _quib_rx_bind_" + num + ", NULL, QUIB_RX_PRIO_BACKGROUND)",
                "bind_bg_" + num);
  writeSecretAudit(l, shown);
}

// BIND OPACITY "element" TO expression
void bindOpacityForm(Line& l) {
  BC& bc = l.bc;
  BindParts p = bindParts(l, 13, "BIND OPACITY");
  if (!p.ok) return;
  const Secrecy shown = shownSecrecy(l, p.value);
  if (!secretExitAllowed(l, shown, "BIND OPACITY")) return;
  bc.usesRx = bc.rxUi = true;
  int32_t n = nextBinding(bc);
  bc.opacityBinds.push_back({p.element, p.value, l.no, n, bc.currentFile});
  std::string num = std::to_string(n);
  createBinding(l, n, "quib_rx_effect(_quib_rx, _quib_rx_bind_opacity_" + num + ", NULL)", "bind_opacity_" + num);
  writeSecretAudit(l, shown);
}

// BIND LIST name AS "prefix"
void bindListForm(Line& l) {
  BC& bc = l.bc;
  Split s = splitAt(l.after(10), " AS ");
  if (!s.found) return l.fail("BIND LIST needs: BIND LIST name AS \"prefix\"");
  std::string name = stripThe(s.before);
  BC::coerceText(bc.expr(s.after, l.no));  // reports the prefix's errors now
  auto ty = bc.cellTypes.find(name);
  if (!isRxCell(bc, name) || (ty != bc.cellTypes.end() && ty->second.kind != Ty::LIST))
    return l.fail("BIND LIST needs a REMEMBER'd LIST — not '" + name + "'");
  Secrecy shown = shownSecrecy(l, name);  // the items and their prefix
  shown.add(shownSecrecy(l, s.after));
  if (!secretExitAllowed(l, shown, "BIND LIST")) return;
  bc.usesRx = bc.rxUi = true;
  int32_t n = nextBinding(bc);
  bc.listBinds.push_back({name, s.after, l.no, n, bc.currentFile});
  createBinding(l, n, "quib_rx_effect(_quib_rx, _quib_rx_bind_list_" + std::to_string(n) + ", NULL)",
                "bind_list_" + name);
  writeSecretAudit(l, shown);
}

// UPDATE "element" WITH expression: sets the element's text once.
void updateForm(Line& l) {
  BC& bc = l.bc;
  Split s = splitAt(l.after(7), " WITH ");
  if (!s.found) return l.fail("UPDATE needs: UPDATE \"element\" WITH expression");
  std::string element = BC::coerceText(bc.expr(s.before, l.no)).code;
  const Expr value = BC::coerceText(bc.expr(s.after, l.no));
  const Secrecy& shown = value.ty.secret;
  if (!secretExitAllowed(l, shown, "UPDATE")) return;
  bc.usesRx = bc.rxUi = true;
  l.out << "  quib_rx_ui_set_text(_quib_rx, " << element << ", " << value.code << ");\n"
        << "  if (_quib_rx) { _quib_rx->need_paint = 1; quib_rx_ui_after_flush(_quib_rx); }\n";
  writeSecretAudit(l, shown);
}

namespace {

// The scope families that open with a name: error boundary, entity, component.
struct ScopeKind {
  const char* begin;  // the BEGIN keyword, tested again to choose the cut
  size_t beginCut, plainCut;
  const char* emptyMsg;
  const char* badMsg;
  const char* call;
};

const ScopeKind kBoundary{"BEGIN ERROR BOUNDARY ", 21, 15,
                          "ERROR BOUNDARY needs a name — BEGIN ERROR BOUNDARY Panel",
                          "ERROR BOUNDARY name must be a simple identifier", "quib_rx_boundary_begin"};
const ScopeKind kEntity{"BEGIN ENTITY ", 13, 7, "ENTITY needs a name — BEGIN ENTITY Player",
                        "ENTITY name must be a simple identifier", "quib_rx_scope_begin"};
const ScopeKind kComponent{"BEGIN COMPONENT ", 16, 10, "COMPONENT needs a name — BEGIN COMPONENT Counter",
                           "COMPONENT name must be a simple identifier", "quib_rx_scope_begin"};

// The opened name, or "" after reporting why there is none.
std::string openScope(Line& l, const ScopeKind& k) {
  std::string name = l.after(startsWithCI(l.text, k.begin) ? k.beginCut : k.plainCut);
  stripDo(name);
  name = stripThe(name);
  if (name.empty()) {
    l.fail(k.emptyMsg);
    return {};
  }
  if (!isSimpleName(name)) {
    l.fail(k.badMsg);
    return {};
  }
  l.bc.usesRx = true;
  l.out << "  " << k.call << "(_quib_rx, \"" << esc(name) << "\");\n";
  return name;
}

}  // namespace

// BEGIN ERROR BOUNDARY name / ERROR BOUNDARY name
void boundaryBeginForm(Line& l) {
  std::string name = openScope(l, kBoundary);
  if (name.empty()) return;
  l.bc.boundaryStack.push_back(name);
  l.bc.usesBoundary = true;
}

// BEGIN ENTITY name / ENTITY name: cells declared inside take its name.
void entityBeginForm(Line& l) {
  std::string name = openScope(l, kEntity);
  if (name.empty()) return;
  l.bc.scopeStack.push_back(name);
  l.bc.componentStack.push_back(name);
}

// BEGIN COMPONENT name / COMPONENT name
void componentBeginForm(Line& l) {
  std::string name = openScope(l, kComponent);
  if (!name.empty()) l.bc.componentStack.push_back(name);
}

// END ERROR BOUNDARY [name] / ENDERROR BOUNDARY
void boundaryEndForm(Line& l) {
  BC& bc = l.bc;
  std::string given = startsWithCI(l.text, "END ERROR BOUNDARY") ? l.after(19) : std::string();
  if (bc.boundaryStack.empty()) return l.fail("END ERROR BOUNDARY without matching BEGIN ERROR BOUNDARY");
  std::string top = bc.boundaryStack.back();
  if (!given.empty() && stripThe(given) != top)
    return l.fail("END ERROR BOUNDARY '" + stripThe(given) + "' but open boundary is '" + top + "'");
  bc.boundaryStack.pop_back();
  bc.usesRx = true;
  l.out << "  quib_rx_boundary_end(_quib_rx, \"" << esc(top) << "\");\n";
}

// RESET ERROR BOUNDARY name / CLEAR ERROR BOUNDARY name
void boundaryResetForm(Line& l) {
  std::string name = stripThe(l.after(21));
  if (name.empty()) return l.fail("RESET ERROR BOUNDARY needs a name");
  l.bc.usesRx = true;
  l.out << "  quib_rx_boundary_reset(_quib_rx, \"" << esc(name) << "\");\n";
}

// END COMPONENT [name] / END ENTITY [name] / ENDCOMPONENT / ENDENTITY:
// closes whichever of the two is innermost.
void componentEndForm(Line& l) {
  BC& bc = l.bc;
  std::string given = startsWithCI(l.text, "END COMPONENT") ? l.after(13)
                      : startsWithCI(l.text, "END ENTITY")  ? l.after(10)
                                                            : std::string();
  if (bc.componentStack.empty()) return l.fail("END COMPONENT without matching BEGIN COMPONENT / ENTITY");
  std::string top = bc.componentStack.back();
  if (!given.empty() && stripThe(given) != top)
    return l.fail("END COMPONENT '" + stripThe(given) + "' but open scope is '" + top + "'");
  if (!bc.scopeStack.empty() && bc.scopeStack.back() == top) bc.scopeStack.pop_back();
  bc.componentStack.pop_back();
  bc.usesRx = true;
  l.out << "  quib_rx_scope_pause(_quib_rx);\n";
}

// DESTROY [COMPONENT | ENTITY] name / UNMOUNT COMPONENT | ENTITY name
void destroyForm(Line& l) {
  size_t cut = 8;
  for (const char* kw : {"DESTROY COMPONENT ", "DESTROY ENTITY ", "UNMOUNT COMPONENT ", "UNMOUNT ENTITY "})
    if (startsWithCI(l.text, kw)) {
      cut = std::string(kw).size();
      break;
    }
  std::string name = stripThe(l.after(cut));
  if (name.empty()) return l.fail("DESTROY COMPONENT needs a name");
  l.bc.usesRx = true;
  l.out << "  quib_rx_scope_end(_quib_rx, \"" << esc(name) << "\");\n";
}

// REFRESH QUERY cell: reads the query cell again, the way its WATCH or
// REMEMBER does: a live view's row only where the database keeps the view,
// and a FOR CURRENT USER query with the current user bound.
void refreshQueryForm(Line& l) {
  BC& bc = l.bc;
  const std::string written = l.after(14);
  std::string cell = resolveCell(bc, written);
  const BC::RxQueryDef* q = findQuery(bc, cell);
  if (!q) return l.fail("REFRESH QUERY needs a REMEMBER'd QUERY cell — not '" + cell + "'");
  bc.usesRx = true;
  if (q->forCurrentUser)
    return writeUserQuery(l.out, bc, *q, bc.secretCells.count(cell) || bc.secretCells.count(written) ? cell : "");
  l.out << "  quib_rx_query_refresh(_quib_rx, " << rxId(cell) << ", " << bc.varC(q->database) << ", "
        << queryReadSql(bc, *q) << ");\n";
}

// START TIMELINE "id" FOR ms MILLISECONDS FROM a TO b INTO cell (RUN TIMELINE too)
void timelineForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(startsWithCI(l.text, "START TIMELINE ") ? 15 : 13);
  std::string up = toUpper(rest);
  size_t forAt = findOutsideQuotes(rest, up, " FOR "), fromAt = findOutsideQuotes(rest, up, " FROM ");
  size_t toAt = findOutsideQuotes(rest, up, " TO "), intoAt = findOutsideQuotes(rest, up, " INTO ");
  if (forAt == kNone || fromAt == kNone || toAt == kNone || intoAt == kNone || intoAt < toAt ||
      fromAt < forAt || toAt < fromAt)
    return l.fail("TIMELINE needs: START TIMELINE \"id\" FOR ms MILLISECONDS FROM a TO b INTO cell");
  auto part = [&](size_t a, size_t n, size_t b) { return trim(rest.substr(a + n, b - a - n)); };
  std::string written = trim(rest.substr(0, forAt));
  std::string id = unquoteText(written);
  if (id.empty()) id = written;
  std::string duration = part(forAt, 5, fromAt);
  size_t ms = toUpper(duration).find(" MILLISECONDS");
  if (ms != std::string::npos) duration = trim(duration.substr(0, ms));
  Expr msE = bc.expr(duration, l.no);
  Expr from = bc.expr(part(fromAt, 6, toAt), l.no);
  Expr to = bc.expr(part(toAt, 4, intoAt), l.no);
  std::string cell = resolveCell(bc, trim(rest.substr(intoAt + 6)));
  if (!isRxCell(bc, cell)) return l.fail("TIMELINE INTO needs a REMEMBER'd NUMBER cell — '" + cell + "'");
  Ty t = rxCellType(bc, cell);
  if (t.kind == Ty::INTEGER)
    return l.fail("TIMELINE INTO '" + cell + "' is INTEGER — use REMEMBER " + cell +
                  " AS NUMBER for fractional progress");
  if (t.kind != Ty::NUMBER) return l.fail("TIMELINE INTO needs a NUMBER cell — '" + cell + "'");
  bc.usesRx = bc.usesTimeline = true;
  BC::RxTimelineBind rec;
  rec.id = id;
  rec.cell = cell;
  rec.line = l.no;
  bc.timelineBinds.push_back(rec);
  std::string idText = "quib_text(\"" + esc(id) + "\")";
  l.out << "  _quib_active_timeline_id = " << idText << ";\n"
        << "  quib_rx_timeline_register(_quib_rx, _quib_active_timeline_id, " << rxId(cell) << ", " << from.code
        << ", " << to.code << ");\n";
  if (bc.browser)
    l.out << "  quib_js_timeline_start(" << idText << ", " << msE.code << ");\n";
  else
    l.out << "  quib_rx_timeline_run_sync(_quib_rx, " << idText << ", " << from.code << ", " << to.code << ", "
          << rxId(cell) << ", 10);\n";
}

}  // namespace quib::build::forms
