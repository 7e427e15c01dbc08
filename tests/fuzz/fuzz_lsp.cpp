// Fuzz target: the language server's framed message loop on any bytes as
// its standard input, reading ahead or message by message. Nothing crashes,
// and every message it writes is a well-framed JSON object.
//
// Inputs that may name an import are skipped: an import reads whatever file
// it names. Any spelling of "import" holds "mport" or a \u escape.
#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "jsonrpc_framing.h"
#include "quib/lsp.h"

namespace {

bool mayImport(const std::string &s) {
  std::string lower = s;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower.find("mport") != std::string::npos || s.find("\\u") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  if (mayImport(input)) return 0;
  quib::BuildOptions options;
  options.sourcePath = ".";
  options.stdlibDir = QUIB_SOURCE_DIR "/stdlib";
  std::istringstream in(input);
  std::stringstream out;
  // Inputs of odd length let the server read ahead (and skip the analysis
  // of changes a later change follows); the others are read one by one.
  const std::function<bool()> waiting = [&in] { return in.rdbuf()->in_avail() > 0; };
  const int status = quib::runLsp(in, out, options, size % 2 ? waiting : std::function<bool()>());
  if (status != 0 && status != 1) quib::fuzz::fail("exit status other than 0 or 1", input);
  std::string body;
  for (;;) {
    const quib::editor::FrameStatus st = quib::editor::readFrame(out, body);
    if (st != quib::editor::FrameStatus::Message) break;
    const nlohmann::json msg = nlohmann::json::parse(body, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) quib::fuzz::fail("a message written is not a JSON object", input, body);
  }
  if (out.rdbuf()->in_avail() > 0) quib::fuzz::fail("bytes written outside a framed message", input, out.str());
  return 0;
}
