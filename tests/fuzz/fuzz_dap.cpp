// Fuzz target: the debug adapter's message loop (framing, JSON, dispatch)
// and gdb's machine-interface line reader. Launches find no build, so no
// gdb is ever started. Every answer must be a framed JSON message whose seq
// counts up from 1.
#include <cstdint>
#include <sstream>
#include <string>

#include "dap_gdb.h"
#include "jsonrpc_framing.h"
#include "fuzz_support.h"
#include "quib/dap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);

  std::istringstream in(input);
  std::ostringstream out;
  quib::DapConfig config;  // no build: every launch fails before gdb
  if (quib::runDapSession(in, out, config) != 0) quib::fuzz::fail("the session did not return 0", input);

  std::istringstream answers(out.str());
  std::string body;
  long long expected = 1;
  while (quib::editor::readFrame(answers, body) == quib::editor::FrameStatus::Message) {
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (!message.is_object()) quib::fuzz::fail("an answer is not a JSON object", input, body);
    auto seq = message.find("seq");
    if (seq == message.end() || !seq->is_number_integer() || seq->get<long long>() != expected)
      quib::fuzz::fail("answers are not numbered 1, 2, 3 ...", input, body);
    expected++;
  }
  if (expected == 1) quib::fuzz::fail("no greeting", input, out.str());

  size_t start = 0;
  while (start <= input.size()) {
    size_t nl = input.find('\n', start);
    std::string line = input.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    quib::dap::MiRecord record = quib::dap::parseMiLine(line);
    (void)record.results.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return 0;
}
