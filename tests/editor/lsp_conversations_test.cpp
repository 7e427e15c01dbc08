// Runs every conversation of tests/lsp/*.txt through the language server
// in process. A conversation is a file of lines:
//   --> JSON     a message sent to the server (framed with Content-Length)
//   ==> text     a body sent as written, JSON or not
//   <-- JSON     the next message the server writes must match it
//   exit N       the server's status once the input ends (default 0)
//   ahead        the server may read ahead: every message is there at once,
//                as when an editor sends faster than the server answers
//   # ...        a comment; blank lines are ignored
// "$DIR" in a line stands for the folder of the conversation files.
// Matching: every member of an expected object must match (others are
// allowed); arrays match element by element, except that an expected array
// starting with "..." only needs the rest to appear in order; a string
// ending in "*" matches any string beginning with what precedes the "*".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "jsonrpc_framing.h"
#include "quib/lsp.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kDir = std::string(QUIB_SOURCE_DIR) + "/tests/lsp";

bool matches(const json &want, const json &got, std::string &where) {
  if (want.is_string() && !want.get<std::string>().empty() && want.get<std::string>().back() == '*') {
    const std::string w = want.get<std::string>();
    if (got.is_string() && got.get<std::string>().rfind(w.substr(0, w.size() - 1), 0) == 0) return true;
    where = "string " + got.dump() + " does not begin with " + w;
    return false;
  }
  if (want.is_object()) {
    if (!got.is_object()) return where = "not an object: " + got.dump(), false;
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key())) return where = "no member \"" + it.key() + "\" in " + got.dump(), false;
      if (!matches(it.value(), got.at(it.key()), where)) return where = it.key() + ": " + where, false;
    }
    return true;
  }
  if (want.is_array()) {
    if (!got.is_array()) return where = "not an array: " + got.dump(), false;
    if (!want.empty() && want[0] == "...") {
      std::size_t g = 0;
      for (std::size_t w = 1; w < want.size(); w++) {
        std::string ignored;
        while (g < got.size() && !matches(want[w], got[g], ignored)) g++;
        if (g == got.size()) return where = "no element matching " + want[w].dump() + " in " + got.dump(), false;
        g++;
      }
      return true;
    }
    if (want.size() != got.size())
      return where = "array of " + std::to_string(got.size()) + " elements, " + std::to_string(want.size()) +
                     " expected: " + got.dump(),
             false;
    for (std::size_t i = 0; i < want.size(); i++)
      if (!matches(want[i], got[i], where)) return where = "[" + std::to_string(i) + "]: " + where, false;
    return true;
  }
  if (want == got) return true;
  where = got.dump() + " instead of " + want.dump();
  return false;
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

class Conversation : public testing::TestWithParam<std::string> {};

TEST_P(Conversation, ServerAnswersAsWritten) {
  std::ifstream file(kDir + "/" + GetParam());
  ASSERT_TRUE(file) << GetParam();
  std::ostringstream input;
  std::vector<std::pair<int, json>> expected;  // line number, message
  int wantExit = 0;
  bool ahead = false;
  std::string line;
  for (int n = 1; std::getline(file, line); n++) {
    line = replaceAll(line, "$DIR", kDir);
    if (line.rfind("--> ", 0) == 0) {
      const json msg = json::parse(line.substr(4), nullptr, false);
      ASSERT_FALSE(msg.is_discarded()) << GetParam() << ":" << n << ": not JSON";
      quib::editor::writeFrame(input, line.substr(4));  // as written: escapes reach the server
    } else if (line.rfind("==> ", 0) == 0) {
      quib::editor::writeFrame(input, line.substr(4));
    } else if (line.rfind("<-- ", 0) == 0) {
      const json msg = json::parse(line.substr(4), nullptr, false);
      ASSERT_FALSE(msg.is_discarded()) << GetParam() << ":" << n << ": not JSON";
      expected.emplace_back(n, msg);
    } else if (line.rfind("exit ", 0) == 0) {
      wantExit = std::stoi(line.substr(5));
    } else if (line == "ahead") {
      ahead = true;
    }
  }
  quib::BuildOptions options;
  options.sourcePath = ".";
  options.stdlibDir = std::string(QUIB_SOURCE_DIR) + "/stdlib";
  options.allowStdImports = options.allowCImports = true;
  std::istringstream in(input.str());
  std::stringstream out;
  const std::function<bool()> waiting = [&in] { return in.rdbuf()->in_avail() > 0; };
  EXPECT_EQ(quib::runLsp(in, out, options, ahead ? waiting : std::function<bool()>()), wantExit) << GetParam();
  std::size_t i = 0;
  for (std::string body; quib::editor::readFrame(out, body) == quib::editor::FrameStatus::Message; i++) {
    const json got = json::parse(body, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << "the server wrote invalid JSON: " << body;
    ASSERT_LT(i, expected.size()) << GetParam() << ": unexpected message " << body;
    std::string where;
    EXPECT_TRUE(matches(expected[i].second, got, where))
        << GetParam() << ":" << expected[i].first << ": " << where;
  }
  EXPECT_EQ(i, expected.size()) << GetParam() << ": the server wrote fewer messages than expected";
}

std::vector<std::string> conversations() {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(kDir))
    if (e.path().extension() == ".txt") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Lsp, Conversation, testing::ValuesIn(conversations()), [](const auto &info) {
  std::string n = info.param.substr(0, info.param.size() - 4);
  for (char &c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
});

}  // namespace
