// C unit writer: the reactive graph, the page's event exports, the viewport
// relayout export, the route wrappers and the route dispatcher.
#include "emit.h"

namespace quib::build {

namespace {

bool isIntegerCell(const BC &bc, const std::string &cell) {
  auto t = bc.cellTypes.find(cell);
  return t != bc.cellTypes.end() && t->second.kind == Ty::INTEGER;
}

bool startsTimeline(const std::string &line) {
  std::string t = trim(line);
  return startsWithCI(t, "START TIMELINE ") || startsWithCI(t, "RUN TIMELINE ");
}

const char *const kBatchBegin = "  if (_quib_rx) quib_rx_batch_begin(_quib_rx);\n";
const char *const kBatchEnd = "  if (_quib_rx) quib_rx_batch_end(_quib_rx);\n";

// Every page handler shares the page's arena, and a page runs for hours:
// what a handler allocates there goes when it returns, however it returns.
const char *const kPageMark =
    "  QuibArenaMark _quib_page_mark __attribute__((cleanup(_quib_page_release))) = quib_arena_mark(arena);\n";

}  // namespace

std::string Emitter::statics() const {
  // Written ahead of every body: functions compiled before the main program
  // may already name the graph, its nodes, the page arena or a callback.
  std::ostringstream s;
  bool pageArena = bc.browser || !bc.whens.empty() || bc.responsiveLayout;
  if (pageArena) s << "static QuibArena *quib_page_arena = NULL;\n\n";
  for (const auto &[name, ty] : bc.sharedVars) s << "static " << cTy(ty) << " " << bc.varC(name) << ";\n";
  if (!bc.sharedVars.empty()) s << "\n";
  if (!bc.usesRx) return s.str();
  s << "static QuibRxGraph *_quib_rx = NULL;\n";
  s << "static QuibRxGraph _quib_rx_storage;\n";
  for (const auto &c : bc.cellOrder) s << "static QuibRxId _quib_rx_id_" << cIdent(c) << ";\n";
  for (const auto &b : bc.binds) s << "static QuibRxId _quib_rx_id_bind_" << b.number << ";\n";
  for (const auto &b : bc.listBinds) s << "static QuibRxId _quib_rx_id_bind_" << b.number << ";\n";
  for (const auto &b : bc.opacityBinds) s << "static QuibRxId _quib_rx_id_bind_" << b.number << ";\n";
  for (const auto &w : bc.rxWhens) s << "static QuibRxId _quib_rx_id_when_" << w.id << ";\n";
  if (bc.usesTimeline || bc.browser) s << "static QuibText _quib_active_timeline_id;\n";
  // gdb calls the inspector by name; a page has no gdb, and a kept function
  // would carry its formatting code into every page's module.
  s << (bc.browser ? "__attribute__((noinline))" : "__attribute__((used,noinline))")
    << " const char *quib_debug_rx_inspect(void) {\n"
    << "  return quib_rx_inspect_cstr(_quib_rx);\n"
    << "}\n\n";
  return s.str();
}

bool Emitter::writeGraph() {
  for (const auto &t : bc.topLevel)
    if (startsTimeline(t.text)) bc.usesTimeline = true;
  for (const auto &w : bc.whens)
    for (const auto &line : w.body)
      if (startsTimeline(line)) bc.usesTimeline = true;

  cellsAsVars(false);
  if (!bc.usesRx) return true;
  cellsAsVars(true);

  std::ostringstream &g = graph;
  for (const auto &d : bc.derived) {
    bc.rxVar = "g";
    bc.currentFile = d.file;
    size_t dot = d.name.find('.');
    if (dot != std::string::npos) bc.vars[d.name.substr(dot + 1)] = Ty{};
    // A cell of an ENTITY reads the entity's cells first, as its line did.
    bc.scopeStack.clear();
    if (dot != std::string::npos) bc.scopeStack.push_back(d.name.substr(0, dot));
    Expr e = bc.expr(d.expr, d.line);
    bc.scopeStack.clear();
    if (bc.failed) return false;
    bc.secretCell(d.name, e.ty.secret);  // a cell computed from a secret holds it
    bc.expectTy(d.line, e.ty, Ty{}, "THE " + d.name + " IS");
    if (bc.failed) return false;
    // A call, a join or a number turned into text takes the arena: the
    // graph's, reset after every run. The #line maps the expression to the
    // cell's declaration for the C compiler's messages and the debugger.
    protos << "static double _quib_rx_fn_" << cIdent(d.name) << "(QuibRxGraph *g, void *ctx);\n";
    g << "static double _quib_rx_fn_" << cIdent(d.name) << "(QuibRxGraph *g, void *ctx) {\n"
      << "  (void)ctx;\n"
      << "  QuibArena *arena = g->arena;\n"
      << "  (void)arena;\n"
      << (d.line ? lineDirective(bc, d.line, d.file) : std::string())
      << "  return " << e.code << ";\n";
    { LineScope reset(g, d.line != 0); }
    g << "}\n\n";
  }

  std::size_t cellEditsSeen = static_cast<std::size_t>(-1);
  for (const auto &w : bc.rxWhens) {
    bc.rxVar = "g";
    if (!w.files.empty()) bc.currentFile = w.files.front();
    bc.scopeStack.clear();
    if (!w.scope.empty()) bc.scopeStack.push_back(w.scope);
    std::string cell = resolveRxCellName(bc.rxCells, bc.scopeStack, w.cell);
    if (!bc.rxCells.count(cell)) {
      bc.fail(w.line, "WHEN REACTIVE needs a REMEMBER'd cell — not '" + w.cell + "'");
      return false;
    }
    std::string name = "_quib_rx_when_" + std::to_string(w.id);
    protos << "static void " << name << "(QuibRxGraph *g, void *ctx);\n";
    // The block's entry is its WHEN line, so a step or a stop inside it
    // shows the program's lines, not generated code.
    if (w.line) g << lineDirective(bc, w.line, w.files.empty() ? std::string() : w.files.front());
    g << "static void " << name << "(QuibRxGraph *g, void *ctx) {\n"
      << (w.line ? "#line 1 \"quib-generated.c\"\n" : "")
      << "  (void)ctx;\n"
      << "  QuibArena *arena = g->arena;\n"
      << "  (void)arena;\n";
    auto t = bc.cellTypes.find(cell);
    bool text = t != bc.cellTypes.end() && t->second.kind == Ty::TEXT;
    g << "  (void)" << (text ? "quib_rx_read_text" : "quib_rx_read_num") << "(g, _quib_rx_id_" << cIdent(cell)
      << ");\n";
    // Where the probe that learns the watched cell runs the whole body, its
    // effects are suppressed; a variable of the program is not, so leave.
    if (!bc.sharedVars.empty()) g << "  if (quib_rx_probing()) return;\n";
    handlerVars(true, cellEditsSeen);
    bc.voidBody = true;
    bc.scratchArena = true;
    bc.mayLeaveValues = false;
    std::string body;
    bool ok;
    {
      VarTable<Ty>::Undo undo(bc.vars);
      ok = compileBody(w.body, w.lines, w.files, true, body);
      if (&w == &bc.rxWhens.back()) undo.keep();
    }
    bc.scratchArena = false;
    bc.scopeStack.clear();
    if (!ok) return false;
    bc.voidBody = false;
    g << body << "}\n";
    // Read where main makes the handler's node, further down the unit.
    g << "enum { " << name << "_lasts = " << (bc.mayLeaveValues ? 1 : 0) << " };\n\n";
  }

  for (const auto &b : bc.binds) {
    bc.rxVar = "g";
    bc.currentFile = b.file;
    const Expr value = bc.expr(b.expr, b.line);
    Expr t = BC::coerceText(value);
    // What the binding shows whenever it runs: the variables of the main
    // program hold by now all they will ever hold.
    if (bc.failed || !bc.secretExit(b.line, t.ty.secret, "BIND")) return false;
    std::string name = "_quib_rx_bind_" + std::to_string(b.number);
    protos << "static void " << name << "(QuibRxGraph *g, void *ctx);\n";
    g << "static void " << name << "(QuibRxGraph *g, void *ctx) {\n"
      << "  (void)ctx;\n"
      << "  QuibArena *arena = g->arena;\n";
    if (value.ty.kind == Ty::LIST) {
      // A LIST has no text to show: the element shows its items, as BIND
      // LIST does, named after the element and "-".
      g << "  QuibText _quib_bind_el = " << b.element << ";\n"
        << "  quib_rx_ui_set_list(g, _quib_bind_el, quib_text_concat(arena, _quib_bind_el, quib_text(\"-\")), "
        << value.code << ");\n";
    } else {
      g << "  QuibText _quib_bind_t = " << t.code << ";\n"
        << "  quib_rx_ui_set_text(g, " << b.element << ", _quib_bind_t);\n";
    }
    g << "}\n\n";
  }
  for (const auto &l : bc.listBinds) {
    bc.rxVar = "g";
    bc.currentFile = l.file;
    Expr t = BC::coerceText(bc.expr(l.expr, l.line));
    if (bc.failed || !bc.secretExit(l.line, t.ty.secret, "BIND LIST")) return false;
    std::string name = "_quib_rx_bind_list_" + std::to_string(l.number);
    protos << "static void " << name << "(QuibRxGraph *g, void *ctx);\n";
    g << "static void " << name << "(QuibRxGraph *g, void *ctx) {\n"
      << "  (void)ctx;\n"
      << "  QuibArena *arena = g->arena;\n"
      << "  (void)arena;\n"
      << "  quib_rx_ui_paint_list(g, _quib_rx_id_" << cIdent(l.cell) << ", " << t.code << ");\n"
      << "}\n\n";
  }
  for (const auto &o : bc.opacityBinds) {
    bc.rxVar = "g";
    bc.currentFile = o.file;
    Expr e = bc.expr(o.expr, o.line);
    if (bc.failed || !bc.secretExit(o.line, e.ty.secret, "BIND OPACITY")) return false;
    bc.expectTy(o.line, e.ty, Ty{}, "BIND OPACITY");
    if (bc.failed) return false;
    std::string name = "_quib_rx_bind_opacity_" + std::to_string(o.number);
    protos << "static void " << name << "(QuibRxGraph *g, void *ctx);\n";
    g << "static void " << name << "(QuibRxGraph *g, void *ctx) {\n"
      << "  (void)ctx;\n"
      << "  quib_rx_ui_set_opacity(g, " << o.element << ", " << e.code << ");\n"
      << "}\n\n";
  }
  // Only a program with a timeline gets these exports: a browser module
  // carries every export's code, and the page compiles it before painting.
  if (bc.browser && bc.usesTimeline) {
    g << "__attribute__((export_name(\"quib_timeline_progress\")))\n"
      << "void quib_timeline_progress(double t) {\n"
      << "  if (_quib_rx) quib_rx_timeline_progress(_quib_rx, _quib_active_timeline_id, t);\n"
      << "}\n\n"
      << "__attribute__((export_name(\"quib_timeline_finish_export\")))\n"
      << "void quib_timeline_finish_export(void) {\n"
      << "  if (_quib_rx) quib_rx_timeline_finish(_quib_rx, _quib_active_timeline_id);\n"
      << "}\n\n";
  }
  bc.rxVar = "_quib_rx";
  return true;
}

bool Emitter::compileWhens() {
  whenTexts.assign(bc.whens.size(), std::string());
  std::size_t cellEditsSeen = static_cast<std::size_t>(-1);
  for (size_t i = 0; i < bc.whens.size(); ++i) {
    handlerVars(false, cellEditsSeen);
    bc.voidBody = true;
    // Copy: compiling a body may append to bc.whens.
    quib::BrowserWhen w = bc.whens[i];
    std::string body;
    VarTable<Ty>::Undo undo(bc.vars);
    if (!compileBody(w.body, w.lines, w.files, true, body)) return false;
    if (i + 1 == bc.whens.size()) undo.keep();
    bc.voidBody = false;
    if (!bc.boxStack.empty()) {
      bc.fail(1, "Unclosed BEGIN " + bc.boxStack.back() + " in WHEN handler");
      return false;
    }
    whenTexts[i] = body;
  }
  return true;
}

void Emitter::addJobBindings() {
  auto add = [&](const std::string &id, const char *event) {
    for (const auto &w : bc.whens)
      if (w.event == event && w.id == id) return;
    quib::BrowserWhen w;
    w.id = id;
    w.event = event;
    w.exportName = "quib_when_" + std::to_string(bc.whenCounter++);
    bc.whens.push_back(w);
    whenTexts.push_back("");
    bc.pageUsed = true;
  };
  for (const auto &f : bc.fetchBinds) add(f.job, "fetch");
  for (const auto &s : bc.subscribeBinds) add(s.feed, "subscribe");
  if (bc.browser || bc.pageUsed)
    for (const auto &t : bc.timelineBinds) add(t.id, "timeline");
}

// The end of a page handler: the arena goes back to the handler's mark,
// after the values it left in variables of the main program (which outlive
// it) are copied below that mark, as at END ARENA.
std::string Emitter::pageRelease() {
  VarTable<Ty> scope = bc.vars;
  std::vector<std::string> shared;
  bc.vars.clear();
  for (const auto &[name, ty] : bc.sharedVars) {
    bc.vars[name] = ty;
    shared.push_back(name);
  }
  std::string release = "static void _quib_page_release(QuibArenaMark *mark) {\n"
                        "  QuibArena *arena = quib_page_arena;\n" +
                        endArenaKeep(bc, shared, "*mark") + "}\n\n";
  bc.vars = scope;
  return release;
}

void Emitter::writeExports() {
  std::ostringstream &g = graph;
  auto writeReady = [&](const std::string &cell) {
    g << "  quib_rx_write_" << (isIntegerCell(bc, cell) ? "int" : "num") << "(_quib_rx, _quib_rx_id_" << cIdent(cell)
      << ", 1);\n";
  };
  if (!bc.whens.empty() || bc.responsiveLayout) g << pageRelease();
  for (size_t i = 0; i < bc.whens.size(); ++i) {
    const auto &w = bc.whens[i];
    if (bc.browser) g << "__attribute__((export_name(\"" << w.exportName << "\")))\n";
    g << "void " << w.exportName << "(void) {\n"
      << "  QuibArena *arena = quib_page_arena;\n"
      << "  if (!arena) return;\n"
      << kPageMark;
    if (w.event == "fetch") {
      for (const auto &f : bc.fetchBinds) {
        if (f.job != w.id) continue;
        std::string job = "quib_text(\"" + esc(f.job) + "\")";
        g << kBatchBegin;
        if (!f.into.empty())
          g << "  quib_rx_write_text(_quib_rx, _quib_rx_id_" << cIdent(f.into) << ", quib_js_fetch_body(arena, "
            << job << "));\n";
        if (!f.status.empty()) {
          if (isIntegerCell(bc, f.status))
            g << "  quib_rx_write_int(_quib_rx, _quib_rx_id_" << cIdent(f.status)
              << ", (int64_t)quib_js_fetch_status(" << job << "));\n";
          else
            g << "  quib_rx_write_num(_quib_rx, _quib_rx_id_" << cIdent(f.status) << ", quib_js_fetch_status("
              << job << "));\n";
        }
        if (!f.ready.empty()) writeReady(f.ready);
        g << kBatchEnd;
      }
      // Status 0 once the job is done: no answer came (an HTTP answer
      // always has a status). Counted once per finished job.
      g << "  if (quib_js_fetch_status(quib_text(\"" << esc(w.id) << "\")) == 0) quib_rx_count_fetch_failure(_quib_rx);\n";
    } else if (w.event == "subscribe") {
      for (const auto &s : bc.subscribeBinds) {
        if (s.feed != w.id) continue;
        g << kBatchBegin;
        if (!s.into.empty())
          g << "  quib_rx_write_text(_quib_rx, _quib_rx_id_" << cIdent(s.into)
            << ", quib_js_subscribe_body(arena, quib_text(\"" << esc(s.feed) << "\")));\n";
        if (!s.ready.empty()) writeReady(s.ready);
        g << kBatchEnd;
      }
    }
    g << (i < whenTexts.size() ? whenTexts[i] : std::string()) << "}\n\n";
  }
  if (bc.responsiveLayout) {
    if (bc.browser) g << "__attribute__((export_name(\"quib_viewport_relayout\")))\n";
    g << "void quib_viewport_relayout(void) {\n"
      << "  QuibArena *arena = quib_page_arena;\n"
      << "  if (!arena) return;\n"
      << kPageMark
      << "  tolvo_set_keep_roots(arena, 1);\n"
      << "  tolvo_layout(arena);\n"
      << "  ruvel_paint(arena);\n"
      << "}\n\n";
  }
}

void Emitter::writeRoutes() {
  std::ostringstream &g = graph;
  // Handlers that touch process-wide state take the server's lock first
  // (quib_http_hold); the others run side by side.
  // (Only a program with routes asks: the question reads every body's C.)
  const std::set<std::string> lockFree =
      bc.routeHandlers.empty() && !bc.serveRoutes ? std::set<std::string>() : lockFreeFunctions(bc, fnC);
  auto hold = [&](const std::string &handler) {
    return std::string(lockFree.count(handler) ? "" : "quib_http_hold(req);\nif (!quib_http_turned_away(req))\n  ");
  };
  for (const auto &h : bc.routeHandlers)
    g << "static void quib_http_wrap_" << cIdent(h) << "(QuibArena *arena, QuibHttpRequest *req) {\n"
      << (hold(h).empty() ? "" : "  quib_http_hold(req);\n  if (!quib_http_turned_away(req))\n  ") << "  " << cIdent(h)
      << "(arena, req);\n"
      << "}\n\n";
  if (!bc.serveRoutes) return;
  // current_route is published only when the program reads it: writing it
  // is a change to the graph, which would put every request under the lock.
  const bool publishRoute =
      cellReadInUnit(bodies.str(), "current_route") || cellReadInUnit(graph.str(), "current_route") ||
      cellReadInUnit(mainHoisted, "current_route") || cellReadInUnit(mainBody, "current_route");
  g << "static void __quib_routes(QuibArena *arena, QuibHttpRequest *req) {\n"
    << "  QuibText _quib_method = quib_http_method(req);\n"
    << "  QuibText _quib_path = quib_http_path(req);\n"
    << "  QuibMap *_quib_params = quib_map_new(arena);\n"
    << "  int _quib_answered = 0;\n";
  for (const auto &r : bc.routes) {
    g << "  if (!_quib_answered && quib_text_eq(_quib_method, quib_text(\"" << esc(r.method)
      << "\")) && quib_http_match(arena, _quib_path, quib_text(\"" << esc(r.path) << "\"), _quib_params)) {\n"
      << "    int _quib_bad = 0;\n";
    if (!r.param.empty() && r.paramType == "INTEGER")
      g << "    {\n"
        << "      QuibText _quib_pv = quib_map_get(_quib_params, quib_text(\"" << esc(r.param) << "\"));\n"
        << "      int _quib_okp = _quib_pv.len > 0;\n"
        << "      for (size_t _i = 0; _quib_okp && _i < _quib_pv.len; ++_i) {\n"
        << "        char _c = _quib_pv.ptr[_i];\n"
        << "        if (_c < '0' || _c > '9') _quib_okp = 0;\n"
        << "      }\n"
        // Digits beyond 64 bits are no INTEGER either: refused, not wrapped.
        << "      if (_quib_okp) (void)quib_text_to_int(_quib_pv, &_quib_okp);\n"
        << "      if (!_quib_okp) {\n"
        << "        quib_http_reply(req, 400, quib_text(\"text/plain\"), quib_text(\"bad param\"));\n"
        << "        _quib_answered = 1;\n"
        << "        _quib_bad = 1;\n"
        << "      }\n"
        << "    }\n";
    // The lock is taken before the route is published; the handler reads
    // the matched parameters back (std/server routeParam).
    // A request turned away while it waited for the lock (answered 503)
    // runs nothing.
    // A handler without the lock names its route first: one whose requests
    // grew big waits for a place among a few (or is turned away).
    std::string run = publishRoute ? std::string("quib_http_hold(req);\nif (!quib_http_turned_away(req)) {\n")
                      : lockFree.count(r.handler)
                          ? "quib_http_route(req, \"" + esc(r.method) + " " + esc(r.path) +
                                "\");\nif (!quib_http_turned_away(req))\n  "
                          : hold(r.handler);
    if (publishRoute)
      run += "if (_quib_rx) quib_rx_write_text(_quib_rx, _quib_rx_id_current_route, quib_text(\"" + esc(r.path) +
             "\"));\n";
    run += cIdent(r.handler) + "(arena, req);\n";
    if (publishRoute) run += "}\n";
    auto indented = [&](const std::string &pad) {
      std::string out;
      size_t i = 0;
      while (i < run.size()) {
        size_t e = run.find('\n', i);
        out += pad + run.substr(i, e - i + 1);
        i = e + 1;
      }
      return out;
    };
    g << "    quib_http_keep_params(req, _quib_params);\n";
    if (r.requiresAuth)
      g << "    if (!_quib_bad) {\n"
        << "      QuibText _quib_uid = quib_auth_current_user();\n"
        << "      if (!_quib_uid.len) {\n"
        << "        quib_http_reply(req, 401, quib_text(\"text/plain\"), quib_text(\"login required\"));\n"
        << "        _quib_answered = 1;\n"
        << "      } else {\n"
        << indented("        ") << "        _quib_answered = 1;\n"
        << "      }\n"
        << "    }\n";
    else
      g << "    if (!_quib_bad) {\n" << indented("      ") << "      _quib_answered = 1;\n"
        << "    }\n";
    g << "  }\n";
  }
  g << "  if (!_quib_answered) quib_http_reply(req, 404, quib_text(\"text/plain\"), quib_text(\"not found\"));\n"
    << "}\n\n"
    << "static void quib_http_wrap___quib_routes(QuibArena *arena, QuibHttpRequest *req) {\n"
    << "  __quib_routes(arena, req);\n"
    << "}\n\n";
}

}  // namespace quib::build
