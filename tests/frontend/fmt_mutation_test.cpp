// FMT reaches its fixed point in one run and keeps every comment, over
// pieces of the golden programs bent by small random edits, and over every
// short sequence of awkward expression tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quib/frontend.h"

using namespace quib;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> goldenLines() {
  std::vector<std::string> lines;
  std::vector<fs::path> files;
  for (const auto &e : fs::recursive_directory_iterator(fs::path(QUIB_SOURCE_DIR) / "tests" / "programs")) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".quib" || ext == ".qb")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());  // the same lines in the same order on every machine
  for (const fs::path &f : files) {
    std::ifstream in(f, std::ios::binary);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  return lines;
}

// Pieces that sit on the edges of tokens, lines and blocks.
const char *const kPieces[] = {" ",  ".",  ",",  "(",    ")",  "\"", "'",  "\"\"\"",      "5",     ".5",
                               "x",  "é",  "//", "\t",   "\n", "\\", "DO", "OTHERWISE ", "ELSE ", "THE ",
                               " ADD ", "END IF", "IF x DO\n", "\n\n", "  // note\n", "WITH ", "\r"};

std::string mutate(std::string s, std::mt19937 &rng) {
  std::uniform_int_distribution<int> edits(1, 4), kind(0, 2);
  for (int e = edits(rng); e > 0; --e) {
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, s.size())(rng);
    switch (kind(rng)) {
      case 0: s.insert(at, kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(rng)]); break;
      case 1: s.erase(at, std::uniform_int_distribution<std::size_t>(1, 3)(rng)); break;
      default: {  // a copy of a nearby stretch, as a hurried edit makes
        std::size_t from = std::uniform_int_distribution<std::size_t>(0, s.size())(rng);
        s.insert(at, s.substr(from, std::uniform_int_distribution<std::size_t>(1, 12)(rng)));
      }
    }
  }
  return s;
}

// The trimmed comment lines of a text without triple quotes, in order.
std::vector<std::string> commentLines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::size_t b = l.find_first_not_of(" \t\r\v\f");
    if (b == std::string::npos || l.compare(b, 2, "//") != 0) continue;
    std::size_t e = l.find_last_not_of(" \t\r\v\f");
    out.push_back(l.substr(b, e - b + 1));
  }
  return out;
}

bool isSubsequence(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
  std::size_t i = 0;
  for (const std::string &w : whole)
    if (i < part.size() && part[i] == w) ++i;
  return i == part.size();
}

}  // namespace

TEST(FmtMutation, GoldenPiecesReachTheFixedPointAndKeepTheirComments) {
  const std::vector<std::string> lines = goldenLines();
  ASSERT_GT(lines.size(), 100u);
  std::mt19937 rng(1214);
  std::uniform_int_distribution<std::size_t> start(0, lines.size() - 1), len(1, 25);
  for (int i = 0; i < 4000; ++i) {
    std::string src;
    for (std::size_t at = start(rng), n = len(rng); n > 0 && at < lines.size(); --n, ++at) src += lines[at] + "\n";
    if (i % 4) src = mutate(src, rng);
    const std::string once = formatQuibSource(src);
    ASSERT_EQ(formatQuibSource(once), once) << "source:\n" << src << "--- once:\n" << once;
    // The carriage returns of CR LF line ends go; any other stays, as the parser reads it.
    std::string noCr;
    for (std::size_t k = 0; k < src.size(); k++)
      if (src[k] != '\r' || (k + 1 < src.size() && src[k + 1] != '\n')) noCr += src[k];
    if (noCr.find("\"\"\"") != std::string::npos) continue;  // a run may hold lines that look like comments
    ASSERT_TRUE(isSubsequence(commentLines(noCr), commentLines(once))) << "lost a comment:\n" << src << "--- once:\n"
                                                                       << once;
  }
}

// Every sequence of three awkward tokens, glued or apart, formats to text
// that a second run leaves alone and that reads back as the same tokens.
TEST(FmtMutation, ExpressionTokensReadBackTheSame) {
  const char *const toks[] = {"x",  "THE", "5",  "5.",  ".5", "1.2", ".",   ",",   "(",   ")",  "\"a\"", "'b'",
                              "ADD", "add", "IS LESS THAN", "NOT", "é", "\xC3", "+", "\\", "\"", "'", "_y", ""};
  // Tokens with words and word operators alike as their words: a blank
  // written between words may join them into an operator ("x IS  LESS THAN"
  // formats to "x IS LESS THAN"), but must change nothing else.
  auto kinds = [](const std::string &p) {
    std::string k;
    for (const Token &t : tokenizeExpr(p)) {
      const bool wordy = !t.text.empty() && std::isalpha((unsigned char)t.text[0]) && t.kind != TokKind::String;
      if (!wordy) {
        k += std::to_string(int(t.kind)) + ":" + t.text + "|";
        continue;
      }
      std::istringstream words(t.text);
      for (std::string w; words >> w;) {
        for (char &c : w) c = char(std::toupper((unsigned char)c));
        k += "w:" + w + "|";
      }
    }
    return k;
  };
  for (const char *a : toks)
    for (const char *b : toks)
      for (const char *c : toks)
        for (int joins = 0; joins < 4; ++joins) {
          const std::string p = std::string(a) + (joins & 1 ? " " : "") + b + (joins & 2 ? " " : "") + c;
          const std::string once = formatExpr(p);
          ASSERT_EQ(formatExpr(once), once) << p;
          ASSERT_EQ(kinds(once), kinds(p)) << p;
        }
}
