// Syntax v2 lowering throughput over a generated 20,000-line program, next to
// the conversational front end reading the lowered text and the Build
// compiler compiling it, for the same program.
#include <benchmark/benchmark.h>

#include <string>

#include "quib/build.h"
#include "quib/frontend.h"
#include "quib2/lower.h"

namespace {

// One unit of ordinary v2 code (structs, functions, control flow, reactive
// cells, collections); {N} makes every name unique.
const char kUnit[] = R"(struct Point{N} {
  x: int = 0
  y: int = 0
  fn show(k: int) { print(self.x * k) }
}
fn area{N}(w: int, h: int) -> int {
  let a: int = w * h
  if a > 100 {
    print("big " + a)
  } else {
    print("small")
  }
  return a
}
let total{N}: int = area{N}(3, 4) + 1
let names{N}: list = []
names{N}.push("n" + total{N})
signal count{N} = 0
count{N} += total{N}
let m{N}: map = {}
m{N}["k"] = names{N}.len()
while total{N} > 0 { total{N} -= 1 }
)";

// Copies the template and puts n in place of each {N}. The search restarts from the front after
// every replacement and still ends, because the digits put in can never form another {N}. With n =
// 7, Point{N} becomes Point7.
std::string unit(int n) {
  std::string s = kUnit, id = std::to_string(n);
  for (size_t at; (at = s.find("{N}")) != std::string::npos;) s.replace(at, 3, id);
  return s;
}

struct Program {
  std::string v2;
  std::string lowered;
  int lines = 0;
};

// Built once, on the first call, and shared by the three benchmarks. Each of them calls this
// before its timing loop, so generating and lowering the text is never part of a measurement.
const Program &program() {
  static Program p = [] {
    Program out;
    // Only whole units are added, so the count may pass the limit: a unit has 22 line ends, and
    // 910 units give 20,020 lines.
    for (int n = 0; out.lines < 20000; n++) {
      std::string u = unit(n);
      out.v2 += u;
      for (char c : u) out.lines += c == '\n';
    }
    // The same options as in BM_LowerV2, so the text the other two benchmarks read is what the
    // timed lowering produces.
    quib2::LowerOptions opts;
    opts.file = "bench.qb";
    opts.markers = true;
    quib2::LowerResult r = quib2::lowerSource(out.v2, opts);
    out.lowered = r.ok ? r.text : "";
    return out;
  }();
  return p;
}

void BM_LowerV2(benchmark::State &state) {
  const Program &p = program();
  quib2::LowerOptions opts;
  opts.file = "bench.qb";
  opts.markers = true;
  for (auto _ : state) {
    quib2::LowerResult r = quib2::lowerSource(p.v2, opts);
    if (!r.ok) state.SkipWithError(("lowering failed: " + r.error).c_str());
    benchmark::DoNotOptimize(r.text.data());
  }
  // kIsRate divides the total by the measured time, so the counter must hold the lines of all
  // iterations together, not of one.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(p.lines) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LowerV2)->Unit(benchmark::kMillisecond);

void BM_ParseLoweredText(benchmark::State &state) {
  const Program &p = program();
  for (auto _ : state) {
    quib::Program prog = quib::parseQuib(p.lowered);
    benchmark::DoNotOptimize(prog.stmts.data());
  }
  // Counts lines of the v2 source, not of the lowered text that is parsed here. All three
  // benchmarks use this unit, so their rates can be compared directly.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(p.lines) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseLoweredText)->Unit(benchmark::kMillisecond);

void BM_BuildLoweredText(benchmark::State &state) {
  const Program &p = program();
  // Set up once outside the loop; each iteration compiles the same text with the same options.
  quib::BuildOptions opts;
  opts.sourcePath = "bench.qb";
  for (auto _ : state) {
    quib::BuildResult r = quib::compileQuibToC(p.lowered, opts);
    if (!r.ok) state.SkipWithError(("build failed: " + r.error).c_str());
    benchmark::DoNotOptimize(r.cText.data());
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(p.lines) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildLoweredText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
