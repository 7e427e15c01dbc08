// The phrase compiler: one English phrase after another, first match wins.
// kOrder below is the whole phrase order; this file also holds the fixed
// phrases, the reactive metric phrases and the operand phrases.

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "expr_phrase.h"

namespace quib::build {

namespace phrase {
namespace {

// --- reactive metric phrases: a NUMBER read of the reactive runtime

enum class Metric { Field, Call, KindCount, Audit };

struct MetricGroup {
  std::array<std::string_view, 3> phrases;
  Metric form;
  const char *what;  // field, runtime function or node-kind constant
  bool setsRx;
};

constexpr MetricGroup kMetrics[] = {
    {{"THE GRANULAR PAINT COUNT", "GRANULAR PAINTS", "THE GRANULAR PAINTS"}, Metric::Field, "granular_paints", true},
    {{"THE EPOCH", "THE REACTIVE EPOCH"}, Metric::Field, "epoch", false},
    {{"THE FLUSH COUNT", "THE REACTIVE FLUSH COUNT"}, Metric::Field, "flush_count", false},
    {{"THE DERIVED RUN COUNT", "THE LAST DERIVED RUN COUNT"}, Metric::Field, "last_flush_derived", false},
    {{"THE EFFECT RUN COUNT", "THE LAST EFFECT RUN COUNT"}, Metric::Field, "last_flush_effects", false},
    {{"THE STALE EDGE COUNT", "THE STALE EDGES CLEARED", "THE LAST STALE EDGE COUNT"}, Metric::Field, "last_flush_deps_cleared", false},
    {{"THE TOTAL STALE EDGE COUNT"}, Metric::Field, "total_deps_cleared", false},
    {{"THE FLUSH PASS COUNT", "THE REACTIVE FLUSH PASS COUNT"}, Metric::Field, "last_flush_passes", false},
    {{"THE DEFERRED FLUSH COUNT", "THE NESTED FLUSH COUNT"}, Metric::Field, "deferred_flush_count", false},
    {{"THE DIRTY DEDUP COUNT", "THE DIRTY DEDUP HITS"}, Metric::Field, "last_flush_dedup_hits", false},
    {{"THE DIRTY QUEUE SIZE", "THE LAST DIRTY QUEUE SIZE"}, Metric::Field, "last_dirty_q_size", false},
    {{"THE SCHEDULER STEP COUNT", "THE REACTIVE STEP COUNT"}, Metric::Field, "last_flush_steps", false},
    {{"THE SCHEDULER UI BEFORE BACKGROUND", "THE UI BEFORE BACKGROUND"}, Metric::Field, "ui_before_bg", false},
    {{"THE SCHEDULER FIRST STEP", "THE FIRST EFFECT STEP"}, Metric::Field, "last_first_effect", false},
    {{"THE SCHEDULER LAST STEP", "THE LAST EFFECT STEP"}, Metric::Field, "last_last_effect", false},
    {{"THE REGION PAINT COUNT", "THE GRANULAR REGION PAINTS"}, Metric::Field, "region_paints", false},
    {{"THE REGION LAYOUT COUNT", "THE GRANULAR REGION LAYOUTS"}, Metric::Field, "region_layouts", false},
    {{"THE SUBTREE INVALID COUNT", "THE SUBTREE INVALIDATIONS"}, Metric::Field, "subtree_invals", false},
    {{"THE ALIVE NODE COUNT", "THE LIVE NODE COUNT"}, Metric::Call, "quib_rx_alive_count", false},
    {{"THE DEAD NODE COUNT"}, Metric::Call, "quib_rx_dead_count", false},
    {{"THE DISPOSED COUNT", "THE DISPOSED NODE COUNT"}, Metric::Field, "disposed_count", false},
    {{"THE LEAK EDGE COUNT", "THE LEAK COUNT"}, Metric::Audit, "last_leak_edges", true},
    {{"THE WEAK READ COUNT"}, Metric::Field, "weak_read_count", false},
    {{"THE SCOPE GC COUNT", "THE SCOPE FRAMES GC'D"}, Metric::Field, "scope_gc_count", false},
    {{"THE SCOPE FRAME COUNT", "THE OPEN SCOPE COUNT"}, Metric::Call, "quib_rx_scope_frame_count", false},
    {{"THE GRAPH CELL COUNT", "THE REACTIVE CELL COUNT"}, Metric::KindCount, "QUIB_RX_CELL", false},
    {{"THE GRAPH DERIVED COUNT", "THE REACTIVE DERIVED COUNT"}, Metric::KindCount, "QUIB_RX_DERIVED", false},
    {{"THE GRAPH EFFECT COUNT", "THE REACTIVE EFFECT COUNT"}, Metric::KindCount, "QUIB_RX_EFFECT", false},
    {{"THE GRAPH EDGE COUNT", "THE REACTIVE EDGE COUNT"}, Metric::Call, "quib_rx_edge_count", false},
    {{"THE LAST WRITE ID", "THE LAST WRITE NODE"}, Metric::Field, "last_write_id", false},
    {{"THE GRAPH DUMP COUNT", "THE REACTIVE DUMP COUNT"}, Metric::Field, "graph_dump_count", false},
    {{"THE WHY TRACE COUNT", "THE REACTIVE TRACE COUNT"}, Metric::Field, "why_trace_count", false},
    {{"THE NEED PAINT FLAG", "THE NEED PAINT COUNT"}, Metric::Field, "need_paint", false},
    {{"THE NEED LAYOUT FLAG", "THE NEED LAYOUT COUNT"}, Metric::Field, "need_layout", false},
    {{"THE REACTIVE ERROR COUNT", "THE ERROR COUNT"}, Metric::Field, "error_count", false},
    {{"THE ERROR ISOLATION COUNT", "THE ISOLATED ERROR COUNT"}, Metric::Field, "error_isolation_count", false},
    {{"THE REACTIVE RETRY COUNT", "THE RETRY COUNT"}, Metric::Field, "retry_count", false},
    {{"THE LAST ERROR NODE", "THE ERROR NODE"}, Metric::Field, "last_error_node", false},
    {{"THE ASYNC FAILURE COUNT", "THE FETCH FAILURE COUNT"}, Metric::Field, "async_failure_count", false},
    {{"THE BOUNDARY TRIP COUNT", "THE ERROR BOUNDARY TRIP COUNT"}, Metric::Field, "boundary_trip_count", false},
    {{"THE LAST BOUNDARY TRIPPED", "THE BOUNDARY TRIPPED ID"}, Metric::Field, "last_boundary_tripped", false},
};
static_assert(sizeof(kMetrics) / sizeof(kMetrics[0]) == 41);

Answer metric(const Phrase &p) {
  // Every operand is asked: one hashed look-up of the whole phrase, the
  // first group that lists it winning.
  static const std::unordered_map<std::string_view, const MetricGroup *> kByPhrase = [] {
    std::unordered_map<std::string_view, const MetricGroup *> by;
    for (const MetricGroup &g : kMetrics)
      for (std::string_view ph : g.phrases)
        if (!ph.empty()) by.emplace(ph, &g);
    return by;
  }();
  auto found = kByPhrase.find(p.up);
  if (found == kByPhrase.end()) return std::nullopt;
  const MetricGroup &g = *found->second;
  if (g.setsRx) p.bc.usesRx = true;
  const std::string &R = p.bc.rxVar;
  const std::string w = g.what;
  switch (g.form) {
    case Metric::Field: return Expr{"(" + R + " ? (double)" + R + "->" + w + " : 0.0)", Ty{}};
    case Metric::Call: return Expr{"(double)" + w + "(" + R + ")", Ty{}};
    case Metric::KindCount:
      return Expr{"(double)quib_rx_count_kind(" + R + ", " + w + ")", Ty{}};
    case Metric::Audit:
      return Expr{"(double)((" + R + " ? quib_rx_audit_graph(" + R + ") : 0), " + R +
                      " ? (double)" + R + "->" + w + " : 0.0)",
                  Ty{}};
  }
  return std::nullopt;
}

// --- operand phrases

// THE NODE ID OF c and its kin: an operand that must name a reactive cell.
Answer cellPhrase(const Phrase &p, const char *head, const char *fn) {
  BC &bc = p.bc;
  bc.usesRx = true;
  const std::string written = p.rest(std::strlen(head));
  const std::string cell = resolveRxCellName(bc.rxCells, bc.scopeStack, stripThe(written));
  if (!bc.rxCells.count(cell)) {
    std::string h = head;
    h.pop_back();  // the head without its trailing blank
    bc.fail(p.line, h + " needs a reactive cell — not '" + written + "'");
    return Expr{"0", Ty{}};
  }
  const std::string id = "_quib_rx_id_" + cIdent(cell);
  if (!fn) return Expr{"(double)" + id, Ty{}};
  return Expr{"(double)" + std::string(fn) + "(" + bc.rxVar + ", " + id + ")", Ty{}};
}

Answer timelineStep(const Phrase &p, const char *head, const char *context, const char *fn) {
  p.bc.usesRx = true;
  Expr e = p.compile(p.rest(std::strlen(head)));
  p.bc.expectTy(p.line, e.ty, Ty{}, context);
  return Expr{"(double)" + std::string(fn) + "(" + p.bc.rxVar + ", (size_t)(" + e.code + "))",
              Ty{}};
}

// Every tracked cell read in `code` becomes its weak (untracked) form.
std::string weakenReads(std::string code) {
  static const char *const kReads[][2] = {
      {"quib_rx_read_num(", "quib_rx_read_num_weak("},
      {"quib_rx_read_int(", "quib_rx_read_int_weak("},
      {"quib_rx_read_text(", "quib_rx_read_text_weak("},
  };
  for (const auto &r : kReads) {
    const std::size_t from = std::strlen(r[0]), to = std::strlen(r[1]);
    for (std::size_t at = code.find(r[0]); at != std::string::npos; at = code.find(r[0], at + to))
      code.replace(at, from, r[1]);
  }
  return code;
}

Answer fetchReady(const Phrase &p) {
  const std::size_t ready = p.up.find(" IS READY");
  if (ready == std::string::npos) return std::nullopt;
  // "FETCH IS READY": the blank after FETCH is also the one before IS.
  Expr t = p.compileText(ready > 6 ? trim(p.text.substr(6, ready - 6)) : std::string());
  return Expr{"quib_js_fetch_ready(" + t.code + ")", Ty::flag()};
}

// --- the phrase order

enum class Test {
  Exact,   // the upper-cased phrase equals a literal
  Prefix,  // the phrase begins with a literal, any letter case
  Infix,   // a literal outside quotes and parentheses (first place)
  Own,     // the step makes its own test
};

using Handler = Answer (*)(const Phrase &p, const char *lit, std::size_t pos);

struct Step {
  const char *number;  // place in the phrase order
  Test test;
  std::array<const char *, 3> phrases;
  Handler handle;
};

Answer fixed(const char *code, Ty ty) { return Expr{code, std::move(ty)}; }

// One row per step; a step that answers nothing lets the next one run.
constexpr Step kOrder[] = {
    {"1", Test::Exact, {"THE VIEWPORT WIDTH", "THE WINDOW WIDTH"},
     [](const Phrase &, const char *, std::size_t) { return fixed("ruvel_viewport_width()", Ty{}); }},
    {"2", Test::Exact, {"THE VIEWPORT HEIGHT", "THE WINDOW HEIGHT"},
     [](const Phrase &, const char *, std::size_t) { return fixed("ruvel_viewport_height()", Ty{}); }},
    {"3", Test::Exact, {"THE CLOCK", "THE TIME IN MILLISECONDS", "THE CLOCK IN MILLISECONDS"},
     [](const Phrase &, const char *, std::size_t) { return fixed("ruvel_now_ms()", Ty{}); }},
    {"4", Test::Exact, {"THE CURRENT USER", "THE CURRENT USER ID"},
     [](const Phrase &, const char *, std::size_t) { return fixed("quib_auth_current_user()", Ty::text()); }},
    {"5", Test::Exact, {"THE BENCH MEDIAN", "THE BENCHMARK MEDIAN"},
     [](const Phrase &, const char *, std::size_t) { return fixed("quib_bench_median()", Ty{}); }},
    {"6", Test::Exact, {"THE BENCH MIN", "THE BENCHMARK MIN"},
     [](const Phrase &, const char *, std::size_t) { return fixed("quib_bench_min()", Ty{}); }},
    {"7", Test::Exact, {"THE BENCH SAMPLE COUNT", "THE BENCHMARK SAMPLE COUNT"},
     [](const Phrase &, const char *, std::size_t) { return fixed("quib_bench_sample_count()", Ty{}); }},
    {"8", Test::Own, {"the 41 groups of kMetrics"},
     [](const Phrase &p, const char *, std::size_t) { return metric(p); }},
    {"9", Test::Prefix, {"THE TEXT WIDTH OF ", "THE MEASURED WIDTH OF "},
     [](const Phrase &p, const char *, std::size_t n) -> Answer {
       return Expr{"ruvel_measure_text(" + p.compileText(p.rest(n)).code + ")", Ty{}};
     }},
    {"10", Test::Prefix, {"THE BOUNDARY TRIPPED FOR ", "THE ERROR BOUNDARY TRIPPED FOR "},
     [](const Phrase &p, const char *, std::size_t n) -> Answer {
       p.bc.usesRx = true;
       return Expr{"(double)quib_rx_boundary_tripped(" + p.bc.rxVar + ", \"" +
                       esc(stripThe(p.rest(n))) + "\")",
                   Ty{}};
     }},
    {"11", Test::Prefix, {"THE TIMELINE STEP ID AT ", "THE TIMELINE STEP WAVE AT "},
     [](const Phrase &p, const char *lit, std::size_t) {
       return std::strstr(lit, "WAVE")
                  ? timelineStep(p, lit, "THE TIMELINE STEP WAVE AT", "quib_rx_timeline_step_wave")
                  : timelineStep(p, lit, "THE TIMELINE STEP ID AT", "quib_rx_timeline_step_id");
     }},
    {"12", Test::Prefix, {"THE NODE ID OF "},
     [](const Phrase &p, const char *lit, std::size_t) { return cellPhrase(p, lit, nullptr); }},
    {"13", Test::Prefix, {"THE DEP COUNT OF "},
     [](const Phrase &p, const char *lit, std::size_t) { return cellPhrase(p, lit, "quib_rx_dep_count"); }},
    {"14", Test::Prefix, {"THE SUB COUNT OF "},
     [](const Phrase &p, const char *lit, std::size_t) { return cellPhrase(p, lit, "quib_rx_sub_count"); }},
    {"15", Test::Prefix, {"THE WHY ROOT OF "},
     [](const Phrase &p, const char *lit, std::size_t) { return cellPhrase(p, lit, "quib_rx_why_root"); }},
    {"16", Test::Prefix, {"THE WHY DEPTH OF "},
     [](const Phrase &p, const char *lit, std::size_t) { return cellPhrase(p, lit, "quib_rx_why_depth"); }},
    {"17", Test::Prefix, {"THE WEAK VALUE OF "},
     [](const Phrase &p, const char *, std::size_t n) -> Answer {
       p.bc.usesRx = true;
       Expr e = p.bc.primary(p.rest(n), p.line);
       e.code = weakenReads(std::move(e.code));
       return e;
     }},
    {"18", Test::Prefix, {"THE VALUE OF "},
     [](const Phrase &p, const char *, std::size_t n) -> Answer {
       // A cell or a variable gives its own value; anything else names a
       // page input (empty text where there is no page).
       BC &bc = p.bc;
       const std::string written = p.rest(n), name = stripThe(written);
       if (bc.vars.count(name) || bc.rxCells.count(resolveRxCellName(bc.rxCells, bc.scopeStack, name)))
         return bc.primary(name, p.line);
       return Expr{"quib_js_get_value(arena, " + p.compileText(written).code + ")", Ty::text()};
     }},
    {"19", Test::Prefix, {"THE BODY OF FETCH "},
     [](const Phrase &p, const char *, std::size_t n) -> Answer {
       return Expr{"quib_js_fetch_body(arena, " + p.compileText(p.rest(n)).code + ")", Ty::text()};
     }},
    {"20", Test::Prefix, {"THE STATUS OF FETCH "},
     [](const Phrase &p, const char *, std::size_t n) -> Answer {
       return Expr{"quib_js_fetch_status(" + p.compileText(p.rest(n)).code + ")", Ty{}};
     }},
    {"21", Test::Prefix, {"FETCH "},  // ... IS READY
     [](const Phrase &p, const char *, std::size_t) { return fetchReady(p); }},
    {"22", Test::Prefix, {"ASK "},
     [](const Phrase &p, const char *, std::size_t n) { return ask(p, n); }},
    {"23", Test::Prefix, {"NEW "},
     [](const Phrase &p, const char *, std::size_t n) { return newObject(p, n); }},
    {"24", Test::Exact, {"THE PROBLEM"},
     [](const Phrase &p, const char *, std::size_t) { return theProblem(p); }},
    {"25", Test::Prefix, {"ITEM "},  // ... OF ...
     [](const Phrase &p, const char *, std::size_t n) { return item(p, n); }},
    {"26", Test::Prefix, {"HOW MANY IN "},
     [](const Phrase &p, const char *, std::size_t n) { return howMany(p, n); }},
    {"27", Test::Prefix, {"GET "},  // ... FROM ...
     [](const Phrase &p, const char *, std::size_t n) { return getFrom(p, n); }},
    {"28", Test::Prefix, {"HAS KEY "},  // ... IN ...
     [](const Phrase &p, const char *, std::size_t n) { return hasKey(p, n); }},
    // IF … THEN … OTHERWISE is a phrase word like ASK: its condition and
    // branches may hold comparisons and sums of their own.
    {"45", Test::Prefix, {"IF "},  // ... THEN ... OTHERWISE ...
     [](const Phrase &p, const char *, std::size_t n) { return choose(p, n); }},
    // A join binds more loosely than any comparison or arithmetic, as on the
    // precedence path: "x: " AND n EQUALS 4 joins the label to the flag. A
    // phrase that begins with ADD, SUBTRACT, MULTIPLY or DIVIDE owns its first
    // AND (ADD a AND b), so the arithmetic step takes it.
    {"43", Test::Infix, {" AND "},
     [](const Phrase &p, const char *, std::size_t at) -> Answer {
       if (arithmeticPrefixAt(p.text, 0)) return std::nullopt;
       return textJoin(p, at);
     }},
    {"29", Test::Infix, {" EQUALS "},
     [](const Phrase &p, const char *lit, std::size_t) { return splitComparison(p, lit, "=="); }},
    {"30", Test::Infix, {" IS EQUAL TO "},
     [](const Phrase &p, const char *lit, std::size_t) { return splitComparison(p, lit, "=="); }},
    {"31", Test::Infix, {" IS NOT "},
     [](const Phrase &p, const char *lit, std::size_t) { return splitComparison(p, lit, "!="); }},
    {"32", Test::Infix, {" IS LESS THAN OR EQUAL TO "},
     [](const Phrase &p, const char *lit, std::size_t) { return splitComparison(p, lit, "<="); }},
    {"33", Test::Infix, {" IS GREATER THAN OR EQUAL TO "},
     [](const Phrase &p, const char *lit, std::size_t) { return splitComparison(p, lit, ">="); }},
    {"34", Test::Infix, {" IS LESS THAN "},
     [](const Phrase &p, const char *lit, std::size_t) { return splitComparison(p, lit, "<"); }},
    {"35", Test::Infix, {" IS GREATER THAN "},
     [](const Phrase &p, const char *lit, std::size_t) { return splitComparison(p, lit, ">"); }},
    // Arithmetic groups like the precedence path: MULTIPLY and DIVIDE bind
    // tighter than ADD and SUBTRACT, equal levels left to right.
    {"36-42", Test::Own, {"MULTIPLIED BY, MULTIPLY BY, ADD, SUBTRACT, MULTIPLY, DIVIDE, DIVIDED BY"},
     [](const Phrase &p, const char *, std::size_t) { return arithmetic(p); }},
    {"44", Test::Prefix, {"NOT "},
     [](const Phrase &p, const char *, std::size_t n) { return negate(p, n); }},
    {"46", Test::Own, {"anything left"},
     [](const Phrase &p, const char *, std::size_t) -> Answer { return p.bc.primary(p.text, p.line); }},
};

// Every phrase the table compares holds a blank, and so do the operators of
// the steps that look for their own (arithmetic) and the metric phrases:
// a text without a blank is an operand, which BC::exprLegacy hands to the
// last step at once.
constexpr bool everyComparedPhraseHasABlank() {
  for (const Step &s : kOrder) {
    if (s.test == Test::Own) continue;
    for (const char *ph : s.phrases) {
      if (!ph) break;
      bool blank = false;
      for (const char *c = ph; *c; ++c) blank = blank || *c == ' ';
      if (!blank) return false;
    }
  }
  for (const MetricGroup &g : kMetrics)
    for (const std::string_view &ph : g.phrases)
      if (!ph.empty() && ph.find(' ') == std::string_view::npos) return false;
  return true;
}
static_assert(everyComparedPhraseHasABlank());

// Runs one step's test; on a match stores the literal and its place.
// Every phrase and identifier leaf of a program runs this table: the first
// byte turns most rows away before the whole phrase is compared.
bool matches(const Step &s, const Phrase &p, const char **lit, std::size_t *pos) {
  for (const char *ph : s.phrases) {
    if (!ph) break;
    switch (s.test) {
      case Test::Exact:
        if ((p.up.empty() || ph[0] == '\0' || p.up[0] == ph[0]) && p.up == ph) return *lit = ph, *pos = 0, true;
        break;
      case Test::Prefix:
        if ((p.text.empty() || ph[0] == '\0' ||
             quib::text::upperByte(p.text[0]) == quib::text::upperByte(ph[0])) &&
            startsWithCI(p.text, ph))
          return *lit = ph, *pos = std::strlen(ph), true;
        break;
      case Test::Infix: {
        std::size_t at = p.find(ph);
        if (at != kNone) return *lit = ph, *pos = at, true;
        break;
      }
      case Test::Own: return *lit = ph, *pos = 0, true;
    }
  }
  return false;
}

}  // namespace

bool takenBeforeJoin(const std::string &text, std::size_t from) {
  if (arithmeticPrefixAt(text, from)) return true;
  for (const Step &s : kOrder) {
    if (s.test == Test::Infix && std::strcmp(s.phrases[0], " AND ") == 0) return false;
    if (s.test != Test::Prefix) continue;
    for (const char *ph : s.phrases)
      if (ph && startsWithCI(text.substr(from, std::strlen(ph)), ph)) return true;
  }
  return false;
}

}  // namespace phrase

Expr BC::exprLegacy(std::string text, uint32_t line) {
  text = stripOuterParens(trim(text));
  if (text.empty()) return {"0", Ty{}};
  // No phrase of the table matches a text without a blank (checked above
  // where the table is), and most leaves of a program are such words.
  if (text.find(' ') == std::string::npos) return primary(text, line);
  const std::string up = toUpper(text);
  const phrase::Phrase p{*this, text, up, line, phrase::operatorsEnd(text, up)};
  for (const phrase::Step &s : phrase::kOrder) {
    const char *lit = nullptr;
    std::size_t pos = 0;
    if (!phrase::matches(s, p, &lit, &pos)) continue;
    if (phrase::Answer a = s.handle(p, lit, pos)) return std::move(*a);
  }
  return primary(text, line);  // not reached: the last step always answers
}

}  // namespace quib::build
