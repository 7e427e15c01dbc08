// libFuzzer target: any text through the Play compiler and, when it
// compiles, through the VM with a step budget, so a loop or a recursion that
// never ends stops with a runtime error instead of a timeout. A crash, a
// sanitizer report or an error text of an unexpected form is a finding.
//
// scripts/fuzz.sh play runs it; CTest replays tests/fuzz/regressions/play.

#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "quib/play.h"
#include "quib/play/compiler.h"

namespace {

// Long enough for every golden program of Play, short enough that one input
// runs in milliseconds.
constexpr size_t kMaxInput = 16384;
// Loop turns and function entries one run may spend.
constexpr uint32_t kStepBudget = 5000;

bool hasImport(const std::string &text) {
  // Imports read files: the fuzzer keeps to what the text itself holds.
  for (size_t i = 0; i + 6 <= text.size(); i++)
    if ((text[i] | 0x20) == 'i' && (text.compare(i, 6, "IMPORT") == 0 || text.compare(i, 6, "import") == 0))
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string source(reinterpret_cast<const char *>(data), size);
  if (hasImport(source)) return 0;
  quib::Heap heap(262144);
  quib::CompileOptions options;
  options.stepBudget = kStepBudget;
  quib::CompileResult compiled = quib::compileQuib(source, heap, options);
  if (!compiled.ok) {
    // Every failure is one error text of the documented form, and no code.
    if (compiled.error.rfind("Compile error", 0) != 0) quib::fuzz::fail("compile error text", source, compiled.error);
    if (!compiled.chunk.code.empty()) quib::fuzz::fail("code left after a compile error", source);
    return 0;
  }
  std::ostringstream out, err;
  quib::VM vm(heap);
  vm.setOutput(out, err);
  int status = vm.interpret(compiled.chunk);
  const std::string report = err.str();
  if (status != 0 && status != 2) quib::fuzz::fail("VM status", source, std::to_string(status));
  if (status == 2 && report.rfind("Runtime error", 0) != 0) quib::fuzz::fail("runtime error text", source, report);
  // Code the compiler wrote must never be refused as damaged. Only the
  // message's start counts: the rest may quote the program's own names.
  size_t colon = report.find(": ");
  const std::string message = status == 2 && colon != std::string::npos ? report.substr(colon + 2) : std::string();
  for (const char *damaged : {"Malformed bytecode", "Internal", "Invalid upvalue", "Invalid METHOD", "Invalid HAS",
                              "Invalid ALWAYS"})
    if (message.rfind(damaged, 0) == 0) quib::fuzz::fail("the VM refused the compiler's code", source, report);
  return 0;
}
