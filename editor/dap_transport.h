#pragma once
// Content-Length framing of the debug adapter's messages.

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

namespace quib::dap {

// Largest message body accepted; a longer one is read and dropped in small
// pieces, never allocated.
inline constexpr std::size_t kMaxMessageBytes = std::size_t(16) << 20;

enum class Frame {
  Message,   // `body` holds one whole message
  TooLarge,  // its length was above kMaxMessageBytes: skipped
  End,       // end of input, a header block without a length, or a short body
};

// One header block ("Name: value" lines ending in "\r\n" or "\n", then an
// empty line) and its body. Only Content-Length is read.
Frame readMessage(std::istream &in, std::string &body);

// "Content-Length: N\r\n\r\n" + body, flushed.
void writeMessage(std::ostream &out, const std::string &body);

}  // namespace quib::dap
