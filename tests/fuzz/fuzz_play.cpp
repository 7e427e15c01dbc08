// libFuzzer target: any text through the Play compiler and, when it
// compiles, through the VM with a step budget, so a loop or a recursion that
// never ends stops with a runtime error instead of a timeout. A crash, a
// sanitizer report or an error text of an unexpected form is a finding.
//
// Built by the fuzzing setup (clang++ -fsanitize=fuzzer,address,undefined
// with the play, cgen, syntax2 and frontend libraries); seeds: the programs
// under tests/programs/play.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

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
    // Every failure is one error text of the documented forms.
    if (compiled.error.rfind("Compile error", 0) != 0) std::abort();
    if (!compiled.chunk.code.empty()) std::abort();
    return 0;
  }
  std::ostringstream out, err;
  quib::VM vm(heap);
  vm.setOutput(out, err);
  int status = vm.interpret(compiled.chunk);
  if (status != 0 && status != 2) std::abort();
  const std::string report = err.str();
  if (status == 2 && report.rfind("Runtime error", 0) != 0) std::abort();
  // Code the compiler wrote must never be refused as damaged.
  if (report.find("Malformed bytecode") != std::string::npos || report.find("Internal") != std::string::npos)
    std::abort();
  return 0;
}
