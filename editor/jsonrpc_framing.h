#pragma once
// Content-Length framing of JSON-RPC messages over a byte stream, shared by
// the language server and the debug adapter.

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

namespace quib::editor {

// Largest body accepted. A longer one is never allocated: its bytes are
// read and dropped in small pieces, so a hostile header cannot exhaust memory.
inline constexpr std::size_t kMaxMessageBytes = std::size_t(64) << 20;

enum class FrameStatus {
  Message,   // body holds one complete message
  TooLarge,  // a Content-Length above kMaxMessageBytes: the body was skipped
  End,       // end of input, no usable Content-Length, or a short body
};

// Reads one header block and its body. Header lines end in "\r\n" or "\n";
// blank lines before the block are skipped; only "Content-Length"
// (case-sensitive) is read, other headers are ignored; a later
// Content-Length replaces an earlier one.
FrameStatus readFrame(std::istream &in, std::string &body);

// A body whose strings hold an escaped lone surrogate ("\ud800", as a
// client's JSON writer leaves half of a pair cut by an edit) made readable:
// each such escape becomes "\ufffd". Paired and other escapes stay.
void replaceLoneSurrogates(std::string &body);

// "Content-Length: N\r\n\r\n" + body, then a flush.
void writeFrame(std::ostream &out, const std::string &body);

}  // namespace quib::editor
