// Speed of BC::expr over a mix of phrases: precedence-path arithmetic and
// comparisons, text joins, calls, object creation, collections, reactive
// reads and phrases that fall back to the phrase compiler.
//
//   scripts/bench.sh expr_bench

#include <benchmark/benchmark.h>

#include "bc.h"

namespace {

using quib::build::BC;
using quib::build::Param;
using quib::build::Ty;

// Declares each name that kPhrases mentions, so a new phrase with a new variable, function or
// blueprint needs its entry here too. The state is filled in by hand; no program is parsed to get
// it.
BC makeState() {
  BC bc(quib::BuildOptions{});
  // x and total keep a default Ty while a and b are integers, so the arithmetic phrases cover
  // operands with and without a declared type.
  const std::pair<const char *, Ty> vars[] = {
      {"a", Ty::integer()}, {"b", Ty::integer()}, {"x", Ty{}},     {"s", Ty::text()},  {"done", Ty::flag()},
      {"xs", Ty::list()},   {"m", Ty::map()},     {"c", Ty::named("Counter")}, {"total", Ty{}}, {"name", Ty::text()}};
  for (const auto &[name, ty] : vars) bc.vars[name] = ty;
  bc.rxCells = {{"score", true}, {"title", true}, {"count", true}};
  // score is a cell in rxCells but gets no type here, unlike title and count.
  bc.cellTypes = {{"title", Ty::text()}, {"count", Ty::integer()}};
  quib::build::Fn add2;
  add2.name = "add2";
  add2.params = {Param{"p", Ty{}}, Param{"q", Ty{}}};
  add2.ret = Ty{};
  bc.functions["add2"] = add2;
  quib::build::BP counter;
  counter.name = "Counter";
  counter.fields = {quib::build::Field{"value", Ty{}, "", false, false, "Counter", 0, ""}};
  counter.methods = {quib::build::Method{"bump", {Param{"by", Ty{}}}, {}, {}, {}, false, 0, ""}};
  bc.blueprints["Counter"] = counter;
  return bc;
}

const char *const kPhrases[] = {
    "a ADD b MULTIPLIED BY 2",
    "x IS GREATER THAN 3.5",
    "total DIVIDED BY a",
    "s AND \" items\"",
    "\"Hello, \" AND name AND \"!\"",
    "ASK add2 WITH a, x",
    "ASK c TO bump WITH 2",
    "NEW Counter",
    "ITEM 1 OF xs",
    "HOW MANY IN xs ADD 1",
    "GET s FROM m",
    "score ADD 1",
    "THE title",
    "IF done THEN a OTHERWISE b",
    "s IS NOT \"\"",
    "THE CLOCK",
    "c.value MULTIPLIED BY 2",
    "NOT done",
    "__quib_cwd()",
    "10 SUBTRACT 3 SUBTRACT 2",
};
constexpr std::size_t kCount = sizeof(kPhrases) / sizeof(kPhrases[0]);

void BM_ExprMix(benchmark::State &state) {
  const BC base = makeState();
  BC bc = base;
  std::size_t i = 0;
  for (auto _ : state) {
    // A failed phrase must not affect the ones after it, so the state is copied afresh from base.
    // That copy falls inside the timed loop; without a failure the same bc carries on from phrase
    // to phrase.
    if (bc.failed) bc = base;
    quib::build::Expr e = bc.expr(kPhrases[i], 1);
    benchmark::DoNotOptimize(e);
    // Each iteration compiles one phrase and wraps after the last: with 20 phrases, i goes from 19
    // back to 0. The reported time is thus an average over the mix.
    i = (i + 1) % kCount;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items/s = phrases per second");
}
BENCHMARK(BM_ExprMix);

}  // namespace

BENCHMARK_MAIN();
