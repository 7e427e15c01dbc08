// Dispatch loop of the Play VM on hand-assembled bytecode: a counting loop, a
// recursive call, and an allocation loop while 1, 10 or 100 MB stay live.
//
//   scripts/bench.sh vm_bench
//
// The allocation benchmark's "per_alloc" counter should stay flat as the live
// data grows: each collection costs about the live data, and the next one
// waits until as much again has been allocated.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "quib/play.h"

namespace {

using quib::Assembly;
using quib::Heap;
using quib::VM;

struct Machine {
  Heap heap{262144};
  VM vm{heap};
  std::ostringstream sink;
  Machine() { vm.setOutput(sink, sink); }
};

Assembly mustAssemble(const std::string &text, Heap &heap) {
  Assembly a = quib::assemble(text, heap);
  if (!a.ok) {
    std::fprintf(stderr, "vm_bench: %s\n", a.error.c_str());
    std::abort();
  }
  return a;
}

// count(n): a local counter up to n, 11 instructions a turn.
const char *kCount = R"(
.fn count 1
  CONSTANT 0
top:
  GET_LOCAL 2
  GET_LOCAL 1
  LESS
  JUMP_IF_FALSE done
  POP
  GET_LOCAL 2
  CONSTANT 1
  ADD
  SET_LOCAL 2
  POP
  LOOP top
done:
  POP
  GET_LOCAL 2
  RETURN
.end
CONSTANT @count
CONSTANT N
CALL 1
POP
HALT
)";

// fib(n) through slot 0: 7 instructions in a call that ends the recursion,
// 17 in one that recurses.
const char *kFib = R"(
.fn fib 1
  GET_LOCAL 1
  CONSTANT 2
  LESS
  JUMP_IF_FALSE recurse
  POP
  GET_LOCAL 1
  RETURN
recurse:
  POP
  GET_LOCAL 0
  GET_LOCAL 1
  CONSTANT 1
  SUBTRACT
  CALL 1
  GET_LOCAL 0
  GET_LOCAL 1
  CONSTANT 2
  SUBTRACT
  CALL 1
  ADD
  RETURN
.end
CONSTANT @fib
CONSTANT N
CALL 1
POP
HALT
)";

// chain(n): n two-item lists [previous, i], 44 bytes charged each; the
// script keeps the result when it stores it, or drops it.
const char *kChain = R"(
.fn chain 1
  NIL
top:
  GET_LOCAL 1
  CONSTANT 0
  GREATER
  JUMP_IF_FALSE done
  POP
  GET_LOCAL 2
  GET_LOCAL 1
  MAKE_ARRAY 2
  SET_LOCAL 2
  POP
  GET_LOCAL 1
  CONSTANT 1
  SUBTRACT
  SET_LOCAL 1
  POP
  LOOP top
done:
  POP
  GET_LOCAL 2
  RETURN
.end
)";

// churn(n): n short-lived two-item lists.
const char *kChurn = R"(
.fn churn 1
top:
  GET_LOCAL 1
  CONSTANT 0
  GREATER
  JUMP_IF_FALSE done
  POP
  GET_LOCAL 1
  NIL
  MAKE_ARRAY 2
  POP
  GET_LOCAL 1
  CONSTANT 1
  SUBTRACT
  SET_LOCAL 1
  POP
  LOOP top
done:
  POP
  NIL
  RETURN
.end
CONSTANT @churn
CONSTANT N
CALL 1
POP
HALT
)";

std::string withN(const std::string &program, long n) {
  std::string text = program;
  text.replace(text.find("CONSTANT N"), 10, "CONSTANT " + std::to_string(n));
  return text;
}

void run(benchmark::State &state, VM &vm, quib::Chunk &chunk) {
  if (vm.interpret(chunk) != 0) state.SkipWithError("the program failed");
}

void BM_CountingLoop(benchmark::State &state) {
  const long n = 1000000;
  Machine m;
  Assembly a = mustAssemble(withN(kCount, n), m.heap);
  for (auto _ : state) run(state, m.vm, a.chunk);
  // 11 a turn, 7 to leave the loop and the function, 5 in the script.
  double instructions = 11.0 * n + 7 + 1 + 5;
  state.counters["instr/s"] = benchmark::Counter(instructions * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond);

void BM_RecursiveCall(benchmark::State &state) {
  const long n = 25;
  Machine m;
  Assembly a = mustAssemble(withN(kFib, n), m.heap);
  // Calls of fib(k) that end (k < 2) and that recurse.
  double ends[n + 1], recurses[n + 1];
  for (long k = 0; k <= n; k++) {
    ends[k] = k < 2 ? 1 : ends[k - 1] + ends[k - 2];
    recurses[k] = k < 2 ? 0 : 1 + recurses[k - 1] + recurses[k - 2];
  }
  double instructions = 7 * ends[n] + 17 * recurses[n] + 5;
  for (auto _ : state) run(state, m.vm, a.chunk);
  state.counters["calls/s"] =
      benchmark::Counter((ends[n] + recurses[n]) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["instr/s"] = benchmark::Counter(instructions * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecursiveCall)->Unit(benchmark::kMillisecond);

void BM_AllocationWithLiveData(benchmark::State &state) {
  const long liveMB = state.range(0);
  const long liveLists = liveMB * 1000000 / 44;
  const long allocations = 20000000;
  Machine m;
  Assembly setup = mustAssemble(std::string(kChain) + "CONSTANT @chain\nCONSTANT " +
                                    std::to_string(liveLists) + "\nCALL 1\nSET_GLOBAL live\nHALT\n",
                                m.heap);
  if (m.vm.interpret(setup.chunk) != 0) state.SkipWithError("setup failed");
  // Assembled after the setup ran: a chunk that is not running is no root.
  Assembly churn = mustAssemble(withN(kChurn, allocations), m.heap);
  uint64_t collectionsBefore = m.heap.collections;
  for (auto _ : state) run(state, m.vm, churn.chunk);
  state.counters["per_alloc"] = benchmark::Counter(double(allocations) * state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["live_MB"] = double(m.heap.bytesAllocated) / 1e6;
  state.counters["GCs/iter"] = double(m.heap.collections - collectionsBefore) / state.iterations();
  // 13 instructions a turn.
  state.counters["instr/s"] =
      benchmark::Counter(13.0 * allocations * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AllocationWithLiveData)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
