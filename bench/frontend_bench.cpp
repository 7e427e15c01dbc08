// Front end throughput: parse + flatten of a generated 50,000-line program,
// the work a Build does before the program-level parser runs.
//   scripts/bench.sh frontend
#include <benchmark/benchmark.h>

#include <string>

#include "quib/frontend.h"

namespace {

// A multiple of the 25-line block below, so the program is 2,000 whole copies of it.
constexpr int kLines = 50000;

// A mix of the statement forms of real programs: declarations, blocks with
// else branches, loops, reactive handlers, blueprints and pass-through lines.
std::string generateProgram(int lines) {
  static const char *const kBlock[] = {
      "BLUEPRINT Item DO",
      "  MY NAME IS label AS TEXT SET TO \"thing\"",
      "  MY NAME IS price AS NUMBER SET TO 0",
      "  THIS IS METHOD describe DO",
      "    GIVE BACK label AND \" costs \" AND price",
      "  END METHOD",
      "END BLUEPRINT",
      "FUNCTION total WITH price, count RETURNS NUMBER DO",
      "  IF price IS GREATER THAN 100 DO",
      "    GIVE BACK price MULTIPLIED BY count MULTIPLIED BY 0.9",
      "  OTHERWISE",
      "    GIVE BACK price MULTIPLIED BY count",
      "  END IF",
      "END FUNCTION",
      "// a comment line",
      "REMEMBER basket total SET TO 0",
      "MY NAME IS n SET TO 0",
      "WHILE n IS LESS THAN 3 DO",
      "  CHANGE n TO n ADD 1",
      "  SAY \"Item \" AND n AND \" of \" AND THE basket total",
      "END WHILE",
      "WHEN REACTIVE basket total CHANGES DO",
      "  SAY \"Total is \" AND basket total",
      "END WHEN",
      "",
  };
  constexpr int kBlockLines = int(sizeof(kBlock) / sizeof(kBlock[0]));
  std::string src;
  for (int i = 0; i < lines; ++i) {
    src += kBlock[i % kBlockLines];
    src += '\n';
  }
  return src;
}

// Built on the first call and shared by the benchmarks, which call this before their timed loops,
// so generating the text is not measured.
const std::string &program() {
  static const std::string src = generateProgram(kLines);
  return src;
}

void BM_ParseAndFlatten(benchmark::State &state) {
  const std::string &src = program();
  for (auto _ : state) {
    // Both p and flat are made and destroyed in each iteration, so freeing them is part of the
    // measured time.
    quib::Program p = quib::parseQuib(src);
    std::string flat = quib::flattenProgram(p);
    benchmark::DoNotOptimize(flat.data());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * int64_t(src.size()));
}
BENCHMARK(BM_ParseAndFlatten)->Unit(benchmark::kMillisecond);

// Parsing alone on the same text; the gap between this and BM_ParseAndFlatten is roughly the cost
// of flattening.
void BM_Parse(benchmark::State &state) {
  const std::string &src = program();
  for (auto _ : state) benchmark::DoNotOptimize(quib::parseQuib(src).stmts.size());
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Format(benchmark::State &state) {
  // Parsed once outside the loop, so only formatting is timed. The rate still counts lines of the
  // source, not lines of formatted output.
  const quib::Program p = quib::parseQuib(program());
  for (auto _ : state) benchmark::DoNotOptimize(quib::formatProgram(p).size());
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
