// WATCH: a reactive TEXT cell that follows a data source.
//   WATCH cell FROM "url" [READY r]          -> START SUBSCRIBE
//   WATCH cell FROM db AS "SELECT …"        -> live view, or a plain query
//   WATCH cell FROM db WHERE "pred"         -> live view over <cell>s
//   … FOR CURRENT USER                      -> the query per request user
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "live_view.h"
#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

size_t clause(const std::string& text, const char* kw) {
  return findOutsideQuotes(text, toUpper(text), kw);
}

// FNV-1a of the view's setup: tells a view declared again from the one the
// database already holds.
std::string digest(const std::vector<std::string>& setup) {
  uint64_t h = 1469598103934665603ull;
  for (const std::string& s : setup)
    for (unsigned char c : s + ";") h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool isDatabase(const BC& bc, const std::string& name) {
  auto v = bc.vars.find(name);
  return v != bc.vars.end() && v->second.kind == Ty::NAMED && v->second.name == "__Db";
}

// The cell's declaration, shared by every database form. The statement
// makes its node once and, while the cell still holds that node, keeps it:
// a WATCH in a request handler runs once per request, and a node each time
// would grow the graph for as long as the server runs. (A cell REMEMBERed
// before, of another type maybe, still gets a new TEXT node.)
void declareWatchCell(Line& l, const std::string& cell, const std::string& scoped) {
  BC& bc = l.bc;
  bc.usesRx = true;
  bc.vars[cell] = Ty::text();
  declareRxCell(bc, scoped, Ty::text());
  const std::string id = rxId(scoped);
  l.out << "  {\n    static QuibRxId _quib_made;\n"
        << "    if (!_quib_made || _quib_made != " << id << ") {\n    ";
  emitRxNamedAssign(l.out, id, "quib_rx_cell_text(_quib_rx, quib_text(\"\"))", scoped);
  l.out << "      _quib_made = " << id << ";\n";
  // The new node of a SECRET cell is masked like the one it replaces.
  if (bc.secretCells.count(scoped) || bc.secretCells.count(cell))
    l.out << "      quib_rx_mark_secret(_quib_rx, " << id << ");\n";
  l.out << "    }\n  }\n";
}

void urlForm(Line& l, const std::string& cell, const std::string& source, size_t ready) {
  BC& bc = l.bc;
  if (!bc.rxCells.count(cell)) return l.fail("WATCH '" + cell + "' — REMEMBER it first as a reactive TEXT cell");
  bc.expectTy(l.no, rxCellType(bc, cell), Ty::text(), "WATCH");
  if (bc.failed) return;
  std::string url = trim(ready == kNone ? source : source.substr(0, ready));
  if (startsWithCI(url, "GET ")) url = trim(url.substr(4));
  if (url.empty()) return l.fail("WATCH needs a url — WATCH user FROM \"http://…/watch\"");
  std::string line = "START SUBSCRIBE \"" + cell + "\" GET " + url + " INTO " + cell;
  if (ready != kNone) line += " READY " + trim(source.substr(ready + 7));
  stmt(bc, line, l.no, l.out, "");
}

void forCurrentUser(Line& l, const std::string& cell, const std::string& scoped, const std::string& db,
                    const std::string& sql) {
  BC& bc = l.bc;
  if (sql.find('?') == std::string::npos)
    return l.fail("WATCH … FOR CURRENT USER needs a ? bind for user_id — AS \"SELECT … WHERE user_id = ?\"");
  BC::RxQueryDef rec;
  rec.cell = scoped;
  rec.database = db;
  rec.sql = rec.refreshSql = sql;
  rec.forCurrentUser = true;
  rec.line = l.no;
  bc.queries.push_back(rec);
  bc.userScopedCells[scoped] = true;
  bc.userScopedCells[cell] = true;
  declareWatchCell(l, cell, scoped);
  // The value is the request user's alone: blank while any other request runs.
  l.out << "  quib_apart_user_cell(_quib_rx, &" << rxId(scoped) << ");\n";
  writeUserQuery(l.out, bc, rec, bc.secretCells.count(scoped) || bc.secretCells.count(cell) ? scoped : "");
}

}  // namespace

void watchForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(6);
  stripDo(rest);
  size_t from = clause(rest, " FROM ");
  if (from == kNone)
    return l.fail("WATCH needs FROM — WATCH user FROM db WHERE \"id = 1\" or WATCH user FROM \"http://…/watch\"");
  std::string cell = stripThe(trim(rest.substr(0, from)));
  if (cell.empty()) return l.fail("WATCH needs a cell name — WATCH user FROM …");
  std::string source = trim(rest.substr(from + 6));
  bool userScoped = false;
  size_t fcu = toUpper(source).rfind(" FOR CURRENT USER");
  if (fcu != std::string::npos) {
    source = trim(source.substr(0, fcu));
    userScoped = true;
  }
  size_t as = clause(source, " AS "), where = clause(source, " WHERE "), ready = clause(source, " READY ");
  size_t nearest = std::min({as, where, ready});
  std::string db = stripThe(trim(nearest == kNone ? source : source.substr(0, nearest)));
  bool database = !db.empty() && db[0] != '"' && (as != kNone || where != kNone);
  if (!database) return urlForm(l, cell, source, ready);

  if (!isDatabase(bc, db)) return l.fail("WATCH FROM needs a DATABASE — MY NAME IS " + db + " AS DATABASE");
  live::WatchQuery q;
  if (as != kNone) {
    std::string text = trim(source.substr(as + 4));
    std::string sql = unquoteText(text);
    if (sql.empty()) sql = text;
    if (sql.empty()) return l.fail("WATCH needs AS \"SELECT …\" or WHERE \"…\"");
    q = userScoped ? live::WatchQuery{} : live::analyseQuery(sql);
    q.sql = sql;
  } else {
    std::string text = trim(source.substr(where + 7));
    std::string pred = unquoteText(text);
    if (pred.empty()) pred = text;
    if (pred.empty()) return l.fail("WATCH WHERE needs a predicate — WHERE \"id = 1\"");
    q = live::whereShorthand(cell, pred);
  }
  std::string scoped = rxScopedCellName(bc.scopeStack, cell);
  if (userScoped) return forCurrentUser(l, cell, scoped, db, q.sql);
  if (bc.secretCells.count(scoped) || bc.secretCells.count(cell))
    return l.fail("SECRET '" + cell + "' requires WATCH … FOR CURRENT USER — unauthorized access is a compile error");

  BC::RxQueryDef rec;
  rec.cell = scoped;
  rec.database = db;
  rec.sql = rec.refreshSql = q.sql;
  rec.line = l.no;
  const std::string dbC = bc.varC(db);
  l.out << "  {\n    int _quib_live = 0;\n";
  if (!q.table.empty()) {
    live::LiveView v = live::buildLiveView(q, scoped);
    rec.refreshSql = v.refreshSql;
    rec.table = q.table;
    rec.secondTable = q.secondTable;
    rec.viewTable = v.viewTable;
    rec.viewSelect = v.viewSelect;
    rec.logTable = v.logTable;
    rec.where = q.where;
    rec.column = q.column;
    rec.liveView = true;
    rec.singleRow = v.singleRow;
    rec.joined = q.joined;
    // The setup runs when the database does not hold this very view yet; a
    // view declared differently (a changed WATCH, a new build) starts over
    // and its old triggers and tables go first. A setup the database cannot
    // run, or whose triggers would not compile, is not kept: the cell
    // re-runs its query then, as it does on a database without triggers.
    std::vector<std::string> tables{q.table};
    for (const live::JoinHop& h : q.hops)
      if (std::find(tables.begin(), tables.end(), h.table) == tables.end()) tables.push_back(h.table);
    l.out << "    {\n      static const char *const _quib_vs[] = {";
    for (const std::string& sql : v.setup) l.out << "\n        \"" << esc(sql) << "\",";
    l.out << "\n        NULL};\n      static const char *const _quib_vt[] = {";
    for (const std::string& t : tables) l.out << "\"" << esc(t) << "\", ";
    l.out << "NULL};\n      _quib_live = quib_db_view_setup(" << dbC << ", quib_text(\"" << esc(v.viewTable)
          << "\"), quib_text(\"" << digest(v.setup) << "\"), _quib_vs, _quib_vt);\n    }\n";
  }
  bc.queries.push_back(rec);
  declareWatchCell(l, cell, scoped);
  // The cell is read now and again after every change made through the handle.
  l.out << "  {\n    QuibText _quib_q = _quib_live ? quib_text(\"" << esc(rec.refreshSql) << "\") : quib_text(\""
        << esc(rec.sql) << "\");\n"
        << "    quib_db_watch(" << dbC << ", _quib_rx, " << rxId(scoped) << ", _quib_q);\n"
        << "    quib_rx_query_refresh(_quib_rx, " << rxId(scoped) << ", " << dbC << ", _quib_q);\n  }\n  }\n";
}

}  // namespace quib::build::forms

namespace quib::build::forms {

namespace {

// A FOR or EVERY count: its leading number, at least 1; 50 when none reads.
double readCount(const std::string& t) {
  const char* p = t.c_str();
  char* end = nullptr;
  double v = std::strtod(p, &end);
  if (end == p || !(v == v) || v > 1e9) return 50;
  return v < 1 ? 1 : v;
}

std::string cutBefore(const std::string& t, const char* kw) {
  size_t p = toUpper(t).find(kw);
  return trim(p == std::string::npos ? t : t.substr(0, p));
}

}  // namespace

// PUSH WATCH cell ON req [FOR n BEATS] [EVERY ms MILLISECONDS]: streams a
// cell a WATCH … FROM db keeps, as server-sent events.
void pushWatchForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(11);
  stripDo(rest);
  size_t on = clause(rest, " ON ");
  if (on == kNone) return l.fail("PUSH WATCH needs ON — PUSH WATCH user ON req");
  std::string written = stripThe(trim(rest.substr(0, on)));
  std::string cell = resolveCell(bc, written);
  std::string after = trim(rest.substr(on + 4));
  size_t forAt = clause(after, " FOR "), every = clause(after, " EVERY ");
  size_t nearest = std::min(forAt, every);
  std::string req = stripThe(trim(nearest == kNone ? after : after.substr(0, nearest)));
  if (cell.empty() || req.empty()) return l.fail("PUSH WATCH needs cell and request — PUSH WATCH user ON req");
  const BC::RxQueryDef* q = findQuery(bc, cell);
  if (!q) return l.fail("PUSH WATCH '" + cell + "' — WATCH it FROM a DATABASE first");
  const bool secret = bc.secretCells.count(cell) || bc.secretCells.count(written);
  if (secret && !q->forCurrentUser)
    return l.fail("PUSH WATCH of SECRET '" + cell +
                  "' requires WATCH … FOR CURRENT USER — unauthorized stream = compile error");
  auto v = bc.vars.find(req);
  if (v == bc.vars.end() || v->second.kind != Ty::NAMED || v->second.name != "__HttpReq")
    return l.fail("PUSH WATCH ON needs a REQUEST — MY NAME IS " + req + " AS REQUEST");
  double beats = 50, ms = 50;
  if (forAt != kNone) {
    std::string t = cutBefore(cutBefore(trim(after.substr(forAt + 5)), " BEAT"), " EVERY ");
    Expr e = bc.expr(t, l.no);
    if (bc.failed) return;
    if (e.ty.kind != Ty::NUMBER && e.ty.kind != Ty::INTEGER) return l.fail("PUSH WATCH FOR wants a NUMBER of beats");
    beats = readCount(t);
  }
  if (every != kNone) ms = readCount(cutBefore(trim(after.substr(every + 7)), " MILLISECOND"));
  bc.usesRx = true;
  const std::string dbC = bc.varC(q->database);
  const std::string read = queryReadSql(bc, *q);
  std::ostringstream num;
  num << beats << ", " << ms;
  l.out << "  quib_push_watch(arena, " << bc.varC(req) << ", " << dbC << ", " << rxId(cell) << ", " << read
        << ", " << (q->liveView ? "quib_db_view_live(" + dbC + ", quib_text(\"" + esc(q->viewTable) + "\")) ? quib_text(\"" + esc(q->logTable) + "\") : " : std::string()) << "quib_text(\"\"), " << (q->forCurrentUser ? 1 : 0)
        << ", quib_text(\"" << esc(secret ? cell : "") << "\"), " << num.str() << ");\n";
}

}  // namespace quib::build::forms
