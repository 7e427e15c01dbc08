// Program-level parser throughput: a generated flattened program of about
// 50,000 lines (functions, blueprints, server blocks, event blocks and
// top-level lines) read into a fresh compiler state, return-type inference
// included (one scratch state per function).
//   scripts/bench.sh program_parse
#include <benchmark/benchmark.h>

#include <string>

#include "bc.h"

namespace {

// One unit of about 50 lines; `i` keeps every declared name unique.
std::string unit(int i) {
  std::string n = std::to_string(i);
  // The route handles the total function declared at the top of the same unit, so a changed
  // function name must be changed in both places. The rate and size figures depend on the line
  // ends in this text: 48 of them at present.
  return "THIS IS FUNCTION total" + n + " WITH price AS NUMBER, count AS INTEGER DO\n"
         "  MY NAME IS sum AS NUMBER SET TO price\n"
         "  IF count > 2 DO\n"
         "    CHANGE sum TO sum * 2\n"
         "  END IF\n"
         "  GIVE BACK sum\n"
         "END FUNCTION\n"
         "RECIPE label" + n + " WITH who AS TEXT\n"
         "  MY NAME IS greeting SET TO \"hello\"\n"
         "  SAY greeting\n"
         "  GIVE BACK who\n"
         "END FUNCTION\n"
         "BLUEPRINT Item" + n + " DO\n"
         "  HAS label SET TO \"thing\"\n"
         "  HAS price AS NUMBER SET TO 0\n"
         "  PRIVATE HAS id AS INTEGER\n"
         "  WHEN BORN WITH l AS TEXT\n"
         "    SET SELF.label TO l\n"
         "  END BORN\n"
         "  METHOD describe\n"
         "    SAY SELF.label\n"
         "  END METHOD\n"
         "END BLUEPRINT\n"
         "SCHEMA notes" + n + " DO\n"
         "  HAS id AS INTEGER\n"
         "  HAS body AS TEXT\n"
         "END SCHEMA\n"
         "FORM signup" + n + "\n"
         "  HAS email AS EMAIL\n"
         "  HAS age AS INTEGER 13..120\n"
         "END FORM\n"
         "ROUTES\n"
         "  GET \"/n" + n + "/:id\" AS INTEGER HANDLE total" + n + " REQUIRES AUTH\n"
         "END ROUTES\n"
         "WHEN \"buy" + n + "\" IS CLICKED DO\n"
         "  SAY \"bought\"\n"
         "END WHEN\n"
         "WHEN REACTIVE count CHANGES DO\n"
         "  SAY count\n"
         "END WHEN REACTIVE\n"
         "// a comment\n"
         "SAY \"line\"\n"
         "MY NAME IS x" + n + " SET TO 1\n"
         "IF x" + n + " > 0 DO\n"
         "  SAY x" + n + "\n"
         "END IF\n"
         "REMEMBER c" + n + " AS INTEGER SET TO 0\n"
         "CHANGE c" + n + " TO 2\n";
}

// Joins units numbered from 0 until at least `lines` line ends are reached, never cutting a unit
// short. Asking for 5,000 gives 105 units and 5,040 lines; asking for 50,000 gives 1,042 units and
// 50,016 lines. Zero gives an empty text.
std::string program(int lines) {
  std::string text;
  int count = 0;
  for (int i = 0; count < lines; ++i) {
    std::string u = unit(i);
    for (char c : u) count += c == '\n';
    text += u;
  }
  return text;
}

void BM_ParseProgram(benchmark::State &state) {
  // The text is generated before the loop, so only the parser's side is timed.
  const std::string text = program(static_cast<int>(state.range(0)));
  quib::BuildOptions options;
  options.sourcePath = "bench.quib";
  for (auto _ : state) {
    // Made inside the loop so that no iteration starts with declarations left by an earlier parse.
    // Its construction and destruction are therefore part of the measured time.
    quib::build::BC bc(options);
    bool ok = quib::build::parse(bc, text);
    if (!ok) state.SkipWithError(bc.error.c_str());
    benchmark::DoNotOptimize(bc.topLevel.size());
  }
  // Bytes come from the real length of the text, while the line rate below uses the size the run
  // was asked for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * state.range(0),
                                                 benchmark::Counter::kIsRate);
}
// Two sizes a factor of ten apart: if the parser's cost grows in step with its input, lines/s
// stays about the same, and a clear drop at 50,000 points to work that grows faster than the text.
BENCHMARK(BM_ParseProgram)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
