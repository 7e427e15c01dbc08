// Fuzz target: syntax v2 lexer, parser and lowering, then the Build compiler
// on what the lowering wrote. Nothing crashes, the token list always ends
// with its one End token, and a lowering either succeeds or names an error.
//
// Inputs that import are not handed to the Build compiler: an import reads
// whatever file it names.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quib/build.h"
#include "quib/text.h"
#include "quib2/lex.h"
#include "quib2/lower.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using quib::fuzz::fail;
  const std::string src(reinterpret_cast<const char *>(data), size);
  std::string error;
  uint32_t line = 0;
  std::vector<quib2::Tok> toks = quib2::lex(src, &error, &line);
  if (toks.empty() || toks.back().kind != quib2::TokKind::End) fail("token list does not end with End", src);
  if (error.empty() != (line == 0)) fail("lexer error without its line (or a line without error)", src, error);
  if (!error.empty()) return 0;

  quib2::Program program = quib2::parse(toks);
  quib2::LowerOptions options;
  options.file = "fuzz.qb";
  options.markers = size % 2 == 1;  // both shapes of output
  quib2::LowerResult lowered = quib2::lower(program, options);
  if (lowered.ok != lowered.error.empty()) fail("lowering result and error disagree", src, lowered.error);
  if (!lowered.ok) return 0;

  if (quib::text::toUpper(src).find("IMPORT") != std::string::npos) return 0;
  quib::BuildOptions build;
  build.sourcePath = "fuzz.qb";
  quib::BuildResult result = quib::compileQuibToC(lowered.text, build);
  if (!result.ok && result.error.empty()) fail("Build refused a lowered program without a message", lowered.text);
  return 0;
}
