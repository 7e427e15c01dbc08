// Fuzz target: the readers of what SHOW's cache folder and the C compiler
// hand back. The first byte picks the reader: a `cc -###` account, a kept
// steps file, the split of the runtime's core, or a kept digest. Any input reads back or is
// refused, never crashes; steps read back are whole (a program and its
// arguments each, the linker's own line without the LTO plugin); the split
// keeps one line per line when it keeps the bodies, and leaves no static
// definition behind when it keeps only declarations; a digest read back is
// 32 hex digits.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cc_steps.h"
#include "fuzz_support.h"
#include "runtime_split.h"
#include "show_cache.h"

namespace {

std::vector<std::string> linesOf(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void checkSteps(const quib::cli::CcSteps &steps, const std::string &input) {
  for (const auto *argv : {&steps.compile, &steps.assemble, &steps.link})
    if (argv->empty() || (*argv)[0].empty()) quib::fuzz::fail("a step without a program", input);
  for (const std::string &arg : steps.link)
    if (arg == "-plugin" || arg.rfind("-plugin-opt=", 0) == 0 || arg.rfind("-fuse-ld=", 0) == 0)
      quib::fuzz::fail("the linker's line kept a driver option", input, arg);
}

void checkSplit(const std::string &header) {
  std::string decls = quib::cli::splitCore(header, true), defs = quib::cli::splitCore(header, false);
  if (decls.empty() != defs.empty()) quib::fuzz::fail("one form of the split refused, the other not", header);
  if (defs.empty()) return;
  if (linesOf(defs).size() != linesOf(header).size()) quib::fuzz::fail("the bodies' form lost lines", header, defs);
  for (const std::string &line : linesOf(decls))
    for (const char *head : {"QUIB_FN ", "QUIB_SLOW ", "QUIB_DATA ", "static "})
      if (line.rfind(head, 0) == 0) quib::fuzz::fail("a definition left in the declarations", header, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto steps = quib::cli::stepsFromAccount(input)) checkSteps(*steps, input);
      break;
    case 1:
      if (auto steps = quib::cli::stepsFromKept(input)) checkSteps(*steps, input);
      break;
    case 2:
      checkSplit(input);
      break;
    default:
      if (auto digest = quib::cli::keptDigest(input))
        if (digest->size() != 32 || digest->find_first_not_of("0123456789abcdef") != std::string::npos)
          quib::fuzz::fail("a kept digest read back as something else", input, *digest);
  }
  return 0;
}
