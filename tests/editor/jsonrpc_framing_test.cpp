// Content-Length framing: header forms, bodies that end early, and a length
// beyond the limit, which is skipped without being allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <streambuf>

#include "jsonrpc_framing.h"
#include "quib/lsp.h"

namespace {

using quib::editor::FrameStatus;
using quib::editor::readFrame;

struct Case {
  const char *input;
  FrameStatus status;
  const char *body;
};

TEST(Framing, HeaderForms) {
  const Case cases[] = {
      {"Content-Length: 2\r\n\r\n{}", FrameStatus::Message, "{}"},
      {"Content-Length: 2\n\n{}", FrameStatus::Message, "{}"},           // bare newlines
      {"Content-Length:\t 2\r\n\r\n{}", FrameStatus::Message, "{}"},     // blanks and tabs skipped
      {"Content-Length: 2xyz\r\n\r\n{}", FrameStatus::Message, "{}"},    // digits read, the rest ignored
      {"Content-Type: a\r\nContent-Length: 2\r\n\r\n{}", FrameStatus::Message, "{}"},
      {"\r\n\nX-Other: 1\nContent-Length: 2\n\n{}", FrameStatus::Message, "{}"},  // blank lines before the block
      {"Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", FrameStatus::Message, "{}"},  // the later one holds
      {"content-length: 2\r\n\r\n{}", FrameStatus::End, ""},             // the name is case-sensitive
      {"Content-Length: 0\r\n\r\n", FrameStatus::End, ""},
      {"Content-Length: x\r\n\r\n{}", FrameStatus::End, ""},
      {"Content-Length: 99999999999\r\n\r\n{}", FrameStatus::End, ""},   // beyond 32 bits: no length
      {"Content-Length: 18446744073709551618\r\n\r\n{}", FrameStatus::End, ""},  // 2^64 + 2 must not wrap to 2
      {"Content-Length: 5\r\n\r\n{}", FrameStatus::End, ""},             // short body
      {"", FrameStatus::End, ""},
  };
  for (const Case &c : cases) {
    std::istringstream in(c.input);
    std::string body = "stale";
    EXPECT_EQ(readFrame(in, body), c.status) << c.input;
    EXPECT_EQ(body, c.body) << c.input;
  }
}

// A stream of `n` spaces made on demand, so a huge body costs no memory here.
class Spaces : public std::streambuf {
 public:
  explicit Spaces(std::uint64_t n) : left_(n) {}

 protected:
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    const std::size_t n = left_ < sizeof buf_ ? std::size_t(left_) : sizeof buf_;
    std::fill(buf_, buf_ + n, ' ');
    left_ -= n;
    setg(buf_, buf_, buf_ + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  std::uint64_t left_;
  char buf_[1 << 16];
};

TEST(Framing, OversizedBodyIsSkippedAndTheServerGoesOn) {
  const std::uint64_t big = quib::editor::kMaxMessageBytes + 1;
  const std::string head = "Content-Length: " + std::to_string(big) + "\r\n\r\n";
  const std::string tail = "Content-Length: 39\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"x/y\"}";
  // header, the oversized body, then one more message
  struct Joined : std::streambuf {
    std::istringstream a, c;
    Spaces b;
    int part = 0;
    Joined(const std::string &x, std::uint64_t n, const std::string &z) : a(x), c(z), b(n) {}
    int_type underflow() override {
      for (; part < 3; part++) {
        std::streambuf *s = part == 0 ? a.rdbuf() : part == 1 ? static_cast<std::streambuf *>(&b) : c.rdbuf();
        int_type ch = s->sbumpc();
        if (ch != traits_type::eof()) {
          cur_ = traits_type::to_char_type(ch);
          setg(&cur_, &cur_, &cur_ + 1);
          return ch;
        }
      }
      return traits_type::eof();
    }
    char cur_ = 0;
  } joined(head, big, tail);
  std::istream in(&joined);
  std::stringstream out;
  quib::BuildOptions options;
  EXPECT_EQ(quib::runLsp(in, out, options), 0);
  std::string body;
  ASSERT_EQ(readFrame(out, body), FrameStatus::Message);
  EXPECT_NE(body.find("\"code\":-32600"), std::string::npos) << body;
  EXPECT_NE(body.find("\"id\":null"), std::string::npos) << body;
  ASSERT_EQ(readFrame(out, body), FrameStatus::Message);  // the next message is still read
  EXPECT_NE(body.find("\"id\":3"), std::string::npos) << body;
  EXPECT_NE(body.find("-32002"), std::string::npos) << body;  // not initialized yet
}

// Half a surrogate pair becomes U+FFFD; whole pairs, other escapes and an
// escaped backslash before "ud800" stay as they are.
TEST(Framing, LoneSurrogatesReadAsReplacement) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {R"({"t":"a\ud800b"})", R"({"t":"a\ufffdb"})"},
      {R"({"t":"\udc00"})", R"({"t":"\ufffd"})"},
      {R"({"t":"\ud83d\ude00"})", R"({"t":"\ud83d\ude00"})"},
      {R"({"t":"\ud800\udfff\udbff\udc00"})", R"({"t":"\ud800\udfff\udbff\udc00"})"},  // the pairs at both ends
      {R"({"t":"\ud800\ud800\udc00"})", R"({"t":"\ufffd\ud800\udc00"})"},
      {R"({"t":"\\ud800"})", R"({"t":"\\ud800"})"},
      {R"({"t":"\\\ud800"})", R"({"t":"\\\ufffd"})"},
      {R"({"t":"\uDBFF"})", R"({"t":"\ufffd"})"},
      {R"({"t":"\u00e9\ud7ff\ue000"})", R"({"t":"\u00e9\ud7ff\ue000"})"},
      {R"({"t":"\ud80"})", R"({"t":"\ud80"})"},
      {R"(\)", R"(\)"},
  };
  for (const auto &c : cases) {
    std::string body = c.in;
    quib::editor::replaceLoneSurrogates(body);
    EXPECT_EQ(body, c.out) << c.in;
  }
}

}  // namespace
