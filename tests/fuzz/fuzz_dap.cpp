// Fuzz target: the debug adapter's message loop (framing, JSON, dispatch),
// gdb's machine-interface line reader, the structs read from a C unit, and
// the rendering of values from memory whose every answer comes from the
// input. Launches find no build, so no gdb is ever started. Every answer
// must be a framed JSON message whose seq counts up from 1; a rendering
// must stay within its bounds however the memory answers.
#include <cstdint>
#include <sstream>
#include <string>

#include "dap_lines.h"
#include "dap_unit.h"
#include "dap_gdb.h"
#include "dap_values.h"
#include "jsonrpc_framing.h"
#include "fuzz_support.h"
#include "quib/dap.h"

namespace {

// Memory that answers each read with the next bytes of the input, over and
// over: a value as a number or as raw text, bytes as they come.
class InputMemory : public quib::dap::MemoryReader {
 public:
  explicit InputMemory(const std::string &input) : input_(input) {}
  bool value(const std::string &, std::string &text) override {
    reads++;
    unsigned char how = next();
    if (how % 7 == 0) return false;
    text.clear();
    if (how % 7 == 1) {
      for (size_t n = next() % 64; n > 0; n--) text += static_cast<char>(next());
      return true;
    }
    unsigned long long n = 0;
    for (int k = how % 9; k > 0; k--) n = n * 256 + next();
    text = std::to_string(n);
    return true;
  }
  bool bytes(std::uint64_t, std::size_t count, std::string &out) override {
    reads++;
    if (next() % 5 == 0) return false;
    out.clear();
    while (out.size() < count) out += static_cast<char>(next());
    return true;
  }
  std::size_t reads = 0;

 private:
  unsigned char next() { return input_.empty() ? 0 : static_cast<unsigned char>(input_[at_++ % input_.size()]); }
  const std::string &input_;
  std::size_t at_ = 0;
};

void renderWithinBounds(const std::string &input) {
  const quib::dap::StructShapes fromInput = quib::dap::structShapes(input);
  const quib::dap::StructShapes shapes = quib::dap::structShapes(
      "typedef struct Node Node;\nstruct Node {\n  QuibText label;\n  Node * next;\n  QuibList * items;\n"
      "  QuibMap * m;\n  QuibJson * doc;\n  double d;\n  int on;\n  int64_t n;\n};\n");
  const quib::dap::ValueLimits limits;
  for (const char *type : {"Node *", "QuibList *", "QuibMap *", "QuibJson *", "QuibText", "double", "int", "long"}) {
    InputMemory memory(input);
    std::string shown = quib::dap::showValue(memory, shapes, "v", type, true, limits);
    if (memory.reads > limits.reads + 64) quib::fuzz::fail("a rendering read past its bound", input, type);
    if (shown.size() > limits.chars + (limits.depth + 2) * (4 * limits.textBytes + 64))
      quib::fuzz::fail("a rendering grew past its bound", input, shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);

  // Where a breakpoint's line stands, in either syntax: every body ends at
  // or after its header.
  for (const char *path : {"fuzz.qb", "fuzz.quib"}) {
    const std::vector<quib::dap::Body> bodies = quib::dap::sourceBodies(path, input);
    for (const quib::dap::Body &b : bodies)
      if (b.end < b.begin) quib::fuzz::fail("a body ends before it begins", input, b.name);
    for (int line = 0; line < 4; line++) (void)quib::dap::bodyAt(bodies, line);
  }
  // The C unit's reader (frames' names, calls, first lines of bodies).
  quib::dap::Unit unit(input);
  std::string file;
  int first = 0;
  (void)unit.firstLine("main", file, first);
  (void)unit.callsAt("fuzz.qb", 1);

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
  renderWithinBounds(input);
  return 0;
}
