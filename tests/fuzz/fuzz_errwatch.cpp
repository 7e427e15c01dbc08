// Fuzz target: TEST's watch on a program's standard error. The first byte
// picks where the stream is cut into chunks (every k bytes); whatever the
// cut, the watch sees a line that begins with the runtime's words exactly
// when the whole text has one.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "runners.h"

namespace {

bool anyLineBegins(const std::string &text, const std::string &head) {
  for (size_t at = 0; at <= text.size();) {
    if (text.compare(at, head.size(), head) == 0) return true;
    size_t next = text.find('\n', at);
    if (next == std::string::npos) return false;
    at = next + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  const size_t every = 1 + data[0] % 16;
  const std::string head = "Runtime error";
  quib::cli::LineStartWatch watch(head);
  for (size_t at = 0; at < input.size(); at += every) watch.feed(std::string_view(input).substr(at, every));
  if (watch.seen() != anyLineBegins(input, head))
    quib::fuzz::fail(watch.seen() ? "a head seen that no line begins with" : "a line's head missed", input);
  return 0;
}
