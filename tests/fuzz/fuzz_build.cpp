// Fuzz target: the Build compiler on arbitrary text. It never crashes, and
// with QUIB_FUZZ_CC set in the environment every unit it accepts must pass
// `cc -fsyntax-only` (slow: one compiler run per accepted input), since a
// program that Build accepts must never fail in the C compiler.
//
// Inputs that import are skipped: an import reads whatever file it names.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver_support.h"
#include "fuzz_support.h"
#include "quib/build.h"
#include "quib/text.h"

namespace {

bool mentionsImport(const std::string &text) { return quib::text::toUpper(text).find("IMPORT") != std::string::npos; }

// cc's verdict on the unit; its messages are kept for the report.
bool cCompilerAccepts(const quib::BuildResult &result, std::string &messages) {
  using namespace quib::cli;
  char dir[] = "/tmp/quib_fuzz_cc_XXXXXX";
  if (!mkdtemp(dir)) return true;  // nothing to judge with
  const std::string base = dir, cFile = base + "/unit.c", errFile = base + "/cc.err";
  bool ok = true;
  if (writeFile(cFile, result.cText)) {
    std::string command = "cc -fsyntax-only -std=gnu11 -I" + shellQuote(QUIB_SOURCE_DIR "/runtime") +
                          featureDefines(result.linkLibs) + " " + shellQuote(cFile) + " 2>" + shellQuote(errFile);
    ok = runShell(command) == 0;
    if (!ok) messages = readFile(errFile);
  }
  unlink(cFile.c_str());
  unlink(errFile.c_str());
  rmdir(dir);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string src(reinterpret_cast<const char *>(data), size);
  if (mentionsImport(src)) return -1;  // libFuzzer: keep out of the corpus
  quib::BuildOptions options;
  options.sourcePath = "fuzz.quib";
  quib::BuildResult result = quib::compileQuibToC(src, options);
  if (result.ok && result.cText.empty()) quib::fuzz::fail("Build accepted a program but wrote no C", src);
  if (!result.ok && result.error.empty()) quib::fuzz::fail("Build refused a program without a message", src);
  static const bool withCc = std::getenv("QUIB_FUZZ_CC") != nullptr;
  std::string messages;
  if (result.ok && withCc && !cCompilerAccepts(result, messages))
    quib::fuzz::fail("Build accepted a program that cc rejects", src, messages);
  return 0;
}
