// Reactive cells and graph control: REMEMBER (plain, typed, query and
// SECRET cells), derived cells (THE x IS …), CHANGE, INCREASE, batches,
// flush, audit, dump, TRACE WHY, error retry and clear, REPORT … FAILURE,
// PAINT DIRTY and the registration of WHEN REACTIVE effects.
#include <algorithm>
#include <cctype>

#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

// Writes the creation line of a cell node.
void createCell(Line& l, const std::string& cell, const std::string& ctor) {
  // Every cell has a C node id of its own name: two cells may not share it.
  // cIdent keeps the length or adds one byte, so only near lengths can meet.
  const std::string c = cIdent(cell);
  if (const std::set<std::string>* same = l.bc.rxCells.withCName(c))
    for (const std::string& other : *same) {
      if (other == cell || other.size() + 1 < cell.size() || other.size() > cell.size() + 1) continue;
      return l.fail("cells '" + other + "' and '" + cell + "' both become the C name '" + c + "' — rename one");
    }
  // A top-level cell's node was made before main's first line: its
  // declaration fills that node (the runtime makes a new one when it runs
  // again), so that the lines above it keep the node they read.
  std::string made = ctor;
  const size_t open = made.find("(_quib_rx");
  if (l.bc.aheadCells.count(cell) && open != std::string::npos)
    made = made.substr(0, open) + "_at(_quib_rx, " + rxId(cell) + made.substr(open + 9);
  emitRxNamedAssign(l.out, rxId(cell), made, cell);
}

// The runtime cannot tell a SECRET cell by its name: mark it right after its
// creation so that the inspector, DUMP and TRACE WHY never show its value.
void markSecret(Line& l, const std::string& cell) {
  l.bc.secretCells[cell] = true;
  l.out << "  quib_rx_mark_secret(_quib_rx, " << rxId(cell) << ");\n";
}

// A cell whose value is computed from secrets (read: its expression, literals
// blanked) becomes SECRET itself, so that every way out checks it and the
// audit records the secrets it stands for. Refusing such cells would forbid
// masking or hashing a secret inside the program, which leaks nothing.
void markSecretFrom(Line& l, const std::string& cell, const std::vector<std::string>& origins) {
  if (origins.empty()) {
    // A secret written into it elsewhere (CHANGE, a derived expression,
    // found by an earlier pass over the program): masked too.
    if (!l.bc.secretCells.count(cell) && l.bc.facts.cells.count(cell))
      l.out << "  quib_rx_mark_secret(_quib_rx, " << rxId(cell) << ");\n";
    return;
  }
  markSecret(l, cell);
  std::vector<std::string>& o = l.bc.secretOrigins[cell];
  for (const std::string& name : origins)
    if (std::find(o.begin(), o.end(), name) == o.end()) o.push_back(name);
}

// Enters a declared cell: the plain name as a variable, the cell as a node.
// What the cell holds is the cell's own (BC::cellSecrecy), not its type's.
void enterCell(BC& bc, const std::string& name, const std::string& cell, Ty ty) {
  bc.usesRx = true;
  ty.secret = {};
  bc.vars[name] = ty;
  declareRxCell(bc, cell, ty);
}

// REMEMBER name AS QUERY ON db AS "sql"
void queryCell(Line& l, const std::string& name, const std::string& spec, bool secret) {
  BC& bc = l.bc;
  Split q = splitAt(trim(spec.substr(9)), " AS ");
  if (!q.found) return l.fail("REMEMBER QUERY needs: REMEMBER name AS QUERY ON db AS \"sql\"");
  // A TEXT made at run time could carry SQL from outside: only a literal.
  if (!isOneQuotedLiteral(q.after))
    return l.fail("REMEMBER QUERY takes its SQL as one quoted literal, not a run-time TEXT — values go in "
                  "through ? binds");
  auto db = bc.vars.find(q.before);
  if (db == bc.vars.end() || db->second.kind != Ty::NAMED || db->second.name != "__Db")
    return l.fail("QUERY ON needs a DATABASE — MY NAME IS " + q.before + " AS DATABASE");
  std::string cell = rxScopedCellName(bc.scopeStack, name);
  enterCell(bc, name, cell, Ty::text());
  BC::RxQueryDef rec;
  rec.cell = cell;
  rec.database = q.before;
  rec.sql = rec.refreshSql = unquoteText(q.after);
  rec.line = l.no;
  bc.queries.push_back(rec);
  createCell(l, cell, "quib_rx_cell_text(_quib_rx, quib_text(\"\"))");
  if (secret) markSecret(l, cell);
  l.out << "  quib_rx_query_refresh(_quib_rx, " << rxId(cell) << ", " << bc.varC(q.before) << ", quib_text(\""
        << esc(rec.sql) << "\"));\n";
}

// A type word that stands alone as REMEMBER's spec (not a value like 5 or "x").
bool looksLikeTypeWord(const std::string& t) {
  if (t.empty() || t.find(' ') != std::string::npos) return false;
  char c = t[0];
  if (c == '"' || c == '-' || std::isdigit(static_cast<unsigned char>(c))) return false;
  std::string up = toUpper(t);
  return up != "TRUE" && up != "FALSE";
}

}  // namespace

// REMEMBER name AS value / AS type [SET TO value] / AS QUERY ON db AS "sql",
// and SECRET REMEMBER of the same.
void rememberForm(Line& l) {
  BC& bc = l.bc;
  bool secret = startsWithCI(l.text, "SECRET REMEMBER ");
  Split s = splitAt(l.after(secret ? 16 : 9), " AS ");
  if (!s.found) return l.fail("REMEMBER needs: REMEMBER name AS value");
  std::string name = stripThe(s.before);
  const std::string& spec = s.after;
  if (name.empty()) return l.fail("REMEMBER needs a name");
  if (declaresANonName(l, secret ? "SECRET REMEMBER" : "REMEMBER", name)) return;
  if (startsWithCI(spec, "QUERY ON ")) return queryCell(l, name, spec, secret);

  Ty declared = Ty::vod();
  std::string value;
  Split typed = splitAt(spec, " SET TO ");
  if (typed.found) {
    declared = bc.parseTy(BC::stripSecretTy(typed.before, &secret));
    value = typed.after;
  } else {
    std::string typeText = BC::stripSecretTy(spec, &secret);
    Ty t = bc.parseTy(typeText);
    if (t.kind != Ty::NOTHING && looksLikeTypeWord(typeText))
      declared = t;
    else
      value = typeText;
  }
  std::string cell = rxScopedCellName(bc.scopeStack, name);

  if (declared.kind == Ty::LIST || declared.kind == Ty::MAP) {
    enterCell(bc, name, cell, declared);
    createCell(l, cell, declared.kind == Ty::LIST ? "quib_rx_list(_quib_rx)" : "quib_rx_map(_quib_rx)");
    if (secret) markSecret(l, cell);  // a secret collection is masked like a scalar
    return;
  }

  Expr e;
  if (!value.empty()) {
    e = bc.expr(value, l.no);
    if (declared.kind != Ty::NOTHING) e = bc.coerceTo(l.no, e, declared, "REMEMBER " + name);
  } else {
    e = declared.kind == Ty::TEXT      ? Expr{"quib_text(\"\")", declared}
        : declared.kind == Ty::FLAG    ? Expr{"0", declared}
        : declared.kind == Ty::INTEGER ? Expr{"0LL", declared}
                                       : Expr{"0.0", declared};
  }
  const char* ctor = e.ty.kind == Ty::NUMBER    ? "quib_rx_cell(_quib_rx, "
                     : e.ty.kind == Ty::INTEGER ? "quib_rx_cell_int(_quib_rx, "
                     : e.ty.kind == Ty::TEXT    ? "quib_rx_cell_text(_quib_rx, "
                                                : nullptr;
  if (!ctor) return l.fail("REMEMBER supports NUMBER, INTEGER, TEXT, LIST, or MAP — got " + tyName(e.ty));
  enterCell(bc, name, cell, e.ty);
  createCell(l, cell, ctor + e.code + ")");
  if (secret) markSecret(l, cell);
  markSecretFrom(l, cell, secret ? std::vector<std::string>{} : e.ty.secret.origins);
  bc.secretCell(cell, e.ty.secret);
}

// THE x IS expression: a derived cell, when the line has that shape and is
// not one of the THE … OF phrases; otherwise the chain goes on.
namespace {
const char* const kTheOfPhrases[] = {
    "THE VALUE OF ",     "THE WEAK VALUE OF ",       "THE NODE ID OF ",
    "THE DEP COUNT OF ", "THE SUB COUNT OF ",        "THE WHY ROOT OF ",
    "THE WHY DEPTH OF ", "THE TIMELINE STEP ID AT ", "THE TIMELINE STEP WAVE AT ",
    "THE BODY OF ",      "THE STATUS OF ",
};

Split derivedShape(const Line& l) {
  Split s = splitAt(l.after(4), " IS ");
  if (s.found) s.before = stripThe(s.before);
  return s;
}
}  // namespace

bool derivedClaims(const Line& l) {
  for (const char* p : kTheOfPhrases)
    if (startsWithCI(l.text, p)) return false;
  Split s = derivedShape(l);
  return s.found && isSimpleName(s.before, ".") && !s.after.empty();
}

void derivedForm(Line& l) {
  BC& bc = l.bc;
  Split s = derivedShape(l);
  const std::string& name = s.before;
  std::string cell = name.find('.') != std::string::npos ? name : rxScopedCellName(bc.scopeStack, name);
  const Secrecy read = bc.probeSecrecy(s.after, l.no);
  const std::vector<std::string>& origins = read.origins;
  // It follows its inputs: per user when every secret it reads is.
  const bool perUser = !origins.empty() && !read.unscoped;
  bc.usesRx = true;
  bc.vars[name] = Ty{};
  if (bc.rxCells.insert(cell)) bc.cellOrder.push_back(cell);
  ++bc.cellEdits;
  bc.derivedCells[cell] = true;
  if (auto known = bc.derivedAt.find(cell); known != bc.derivedAt.end()) {
    BC::RxDerivedDef& d = bc.derived[known->second];
    d.expr = s.after;
    d.line = l.no;
    d.file = bc.currentFile;
  } else {
    bc.derivedAt[cell] = bc.derived.size();
    bc.derived.push_back({cell, s.after, l.no, bc.currentFile});
  }
  createCell(l, cell, "quib_rx_derived(_quib_rx, _quib_rx_fn_" + cIdent(cell) + ", NULL)");
  markSecretFrom(l, cell, origins);
  if (perUser)
    bc.userScopedCells[cell] = true;
  else if (!origins.empty())
    bc.userScopedCells.erase(cell);
}

// CHANGE name TO value
void changeForm(Line& l) {
  BC& bc = l.bc;
  Split s = splitAt(l.after(7), " TO ");
  if (!s.found) return l.fail("CHANGE needs: CHANGE name TO value");
  std::string cell = resolveCell(bc, s.before);
  Expr e = bc.expr(s.after, l.no);
  if (!isRxCell(bc, cell)) return l.fail("CHANGE '" + cell + "' — REMEMBER it first (reactive cell)");
  if (bc.derivedCells.count(cell)) return l.fail("Cannot CHANGE derived '" + cell + "' — change its inputs instead");
  Ty t = rxCellType(bc, cell);
  if (t.kind == Ty::LIST || t.kind == Ty::MAP) return l.fail("Cannot CHANGE a LIST/MAP — use ADD / SET ITEM / PUT");
  // A body compiled ahead of the cell's REMEMBER line cannot know its type
  // yet: a value that is no number is what tells.
  if (bc.cellsTypedLater.count(cell) && e.ty.kind != Ty::NUMBER && e.ty.kind != Ty::INTEGER)
    return l.fail("CHANGE " + cell + ": the cell '" + cell +
                  "' takes its type from its first value, which is known only at its REMEMBER line, after the "
                  "FUNCTION and METHOD bodies — declare the type there: REMEMBER " + cell + " AS " + tyName(e.ty) +
                  " SET TO …");
  e = bc.coerceTo(l.no, e, t, "CHANGE " + cell);
  bc.secretCell(cell, e.ty.secret);
  bc.usesRx = true;
  const char* write = t.kind == Ty::TEXT      ? "quib_rx_write_text"
                      : t.kind == Ty::INTEGER ? "quib_rx_write_int"
                                              : "quib_rx_write_num";
  l.out << "  " << write << "(_quib_rx, " << rxId(cell) << ", " << e.code << ");\n";
}

// INCREASE name BY amount
void increaseForm(Line& l) {
  BC& bc = l.bc;
  Split s = splitAt(l.after(9), " BY ");
  if (!s.found) return l.fail("INCREASE needs: INCREASE name BY amount");
  std::string cell = resolveCell(bc, s.before);
  Expr e = bc.expr(s.after, l.no);
  if (!isRxCell(bc, cell) || bc.derivedCells.count(cell))
    return l.fail("INCREASE needs a REMEMBER'd NUMBER/INTEGER cell — not '" + cell + "'");
  Ty t = rxCellType(bc, cell);
  if (t.kind != Ty::NUMBER && t.kind != Ty::INTEGER)
    return l.fail("INCREASE needs a NUMBER or INTEGER cell — not '" + cell + "'");
  if (e.ty.kind != Ty::NUMBER && e.ty.kind != Ty::INTEGER) return l.fail("INCREASE BY wants NUMBER or INTEGER");
  bc.secretCell(cell, e.ty.secret);
  bc.usesRx = true;
  std::string id = rxId(cell);
  if (t.kind == Ty::INTEGER) {
    std::string amount = e.ty.kind == Ty::INTEGER ? e.code : "quib_number_to_integer(" + e.code + ")";
    l.out << "  quib_rx_write_int(_quib_rx, " << id << ", quib_i64_add(quib_rx_read_int(_quib_rx, " << id
          << "), (" << amount << ")));\n";
  } else {
    std::string amount = e.ty.kind == Ty::INTEGER ? "((double)(" + e.code + "))" : e.code;
    l.out << "  quib_rx_write_num(_quib_rx, " << id << ", quib_rx_read_num(_quib_rx, " << id << ") + (" << amount
          << "));\n";
  }
}

// Graph control without arguments: one runtime call each.
namespace {
void graphCall(Line& l, const char* call) {
  l.bc.usesRx = true;
  l.out << "  " << call << "(_quib_rx);\n";
}
}  // namespace

void batchBeginForm(Line& l) {
  ++l.bc.openBatches;
  graphCall(l, "quib_rx_batch_begin");
}
void batchEndForm(Line& l) {
  if (l.bc.openBatches > 0) --l.bc.openBatches;
  graphCall(l, "quib_rx_batch_end");
}

std::string endBatches(int32_t n) {
  std::string out;
  for (int32_t i = 0; i < n; ++i) out += "  quib_rx_batch_end(_quib_rx);\n";
  return out;
}
void flushForm(Line& l) { graphCall(l, "quib_rx_flush"); }
void auditForm(Line& l) { graphCall(l, "quib_rx_audit_graph"); }
void dumpGraphForm(Line& l) { graphCall(l, "quib_rx_dump_graph"); }
void retryErrorForm(Line& l) { graphCall(l, "quib_rx_retry_error"); }
void clearErrorForm(Line& l) { graphCall(l, "quib_rx_clear_reactive_error"); }
void paintDirtyForm(Line& l) { l.out << "  ruvel_paint(arena);\n"; }

// TRACE WHY cell / WHY DID cell CHANGE
void traceWhyForm(Line& l) {
  std::string target;
  if (startsWithCI(l.text, "TRACE WHY ")) {
    target = l.after(10);
  } else {
    std::string rest = l.after(8);
    Split s = splitAt(rest, " CHANGE");
    target = s.found ? s.before : rest;
  }
  std::string cell = resolveCell(l.bc, stripThe(target));
  if (!isRxCell(l.bc, cell)) return l.fail("TRACE WHY needs a reactive cell — not '" + target + "'");
  l.bc.usesRx = true;
  l.out << "  quib_rx_trace_why(_quib_rx, " << rxId(cell) << ");\n";
}

// REPORT REACTIVE FAILURE FOR cell WITH message / REPORT ASYNC FAILURE FOR …
void reportFailureForm(Line& l) {
  BC& bc = l.bc;
  Split s = splitAt(l.after(startsWithCI(l.text, "REPORT REACTIVE FAILURE FOR ") ? 28 : 25), " WITH ");
  if (!s.found) return l.fail("REPORT REACTIVE FAILURE needs: … FOR cell WITH message");
  Expr msg = BC::coerceText(bc.expr(s.after, l.no));
  std::string cell = resolveCell(bc, stripThe(s.before));
  if (!isRxCell(bc, cell)) return l.fail("REPORT REACTIVE FAILURE needs a reactive cell — not '" + s.before + "'");
  bc.usesRx = true;
  l.out << "  quib_rx_report_async_failure(_quib_rx, " << rxId(cell) << ", " << msg.code << ");\n";
}

// REACTIVE WATCH REGISTER n: creates the effect of WHEN REACTIVE block n.
void watchRegisterForm(Line& l) {
  BC& bc = l.bc;
  std::string digits = l.after(24);
  long long n = 0;
  for (size_t i = 0; i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])) && n < 1000000000;
       ++i)
    n = n * 10 + (digits[i] - '0');
  BC::RxWhenDef* when = nullptr;
  for (BC::RxWhenDef& w : bc.rxWhens)
    if (w.id == n) {
      when = &w;
      break;
    }
  std::string num = std::to_string(n);
  if (!when) return l.fail("Internal: unknown reactive watch #" + num);
  // A block inside an ENTITY watches, and reads, that entity's cells.
  if (!bc.scopeStack.empty()) when->scope = bc.scopeStack.back();
  bc.usesRx = true;
  std::string prio = when->background ? "QUIB_RX_PRIO_BACKGROUND" : "QUIB_RX_PRIO_UI";
  std::string ctor = std::string(when->weak ? "quib_rx_effect_weak" : "quib_rx_effect_prio") +
                     "(_quib_rx, _quib_rx_when_" + num + ", NULL, " + prio + ")";
  // Whether its runs may leave values in the program's objects is known
  // once its body is compiled, which is written ahead of main.
  ctor = "quib_rx_lasting(_quib_rx, " + ctor + ", _quib_rx_when_" + num + "_lasts)";
  emitRxNamedAssign(l.out, "_quib_rx_id_when_" + num, ctor, "when_" + num);
}

}  // namespace quib::build::forms
