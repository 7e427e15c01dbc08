// Softening: text written for the native Build, made readable by the Play
// compiler. Build-only lines are dropped and type annotations stripped, line
// by line; quoted text and comments are never touched.
#include "compiler_state.h"

namespace quib {

namespace {

using playc::findOutside;
using playc::startsWithCI;
using playc::trim;

bool buildOnlyLine(const std::string &t) {
  for (const char *prefix : {"FOREIGN ", "IN ARENA", "IMPORT C:", "IMPORT FFI:"})
    if (startsWithCI(t, prefix)) return true;
  return playc::toUpper(t) == "END ARENA";
}

// The position where a trailing comment starts (outside quotes), or the end.
size_t codeEnd(const std::string &s) {
  size_t p = findOutside(s, "//");
  return p == std::string::npos ? s.size() : p;
}

// One rewrite of an annotation marker in the code part of `s`: the marker
// and the type words after it go; `keepFrom` says where the kept text starts.
template <typename KeepFrom>
bool stripOnce(std::string &s, const char *marker, KeepFrom keepFrom) {
  size_t end = codeEnd(s);
  std::string code = s.substr(0, end), comment = s.substr(end);
  size_t p = findOutside(code, marker);
  if (p == std::string::npos) return false;
  std::string head = trim(code.substr(0, p));
  std::string rest = trim(code.substr(p + std::string(marker).size()));
  std::string kept = keepFrom(rest);
  std::string tail = comment.empty() ? "" : " " + comment;
  s = trim(head + kept) + tail;
  return true;
}

std::string softenLine(std::string s) {
  // Result annotations: GIVES BACK / RETURNS and their type, up to a DO.
  auto afterResult = [](const std::string &rest) -> std::string {
    size_t d = findOutside(rest, " DO");
    if (d != std::string::npos) return " DO" + rest.substr(d + 3);
    if (playc::toUpper(rest) == "DO") return " DO";
    size_t blank = rest.find(' ');
    return blank == std::string::npos ? "" : rest.substr(blank);
  };
  while (stripOnce(s, " GIVES BACK ", afterResult) || stripOnce(s, " RETURNS ", afterResult)) {
  }
  // Parameter and variable annotations: AS and one type word.
  auto afterType = [](const std::string &rest) -> std::string {
    size_t cut = rest.find_first_of(" ,");
    return cut == std::string::npos ? "" : rest.substr(cut);
  };
  while (stripOnce(s, " AS ", afterType)) {
  }
  return s;
}

}  // namespace

std::string softenBuildSurfaceForPlay(const std::string &text) { return playc::soften(text, nullptr); }

namespace playc {

std::string soften(const std::string &text, std::vector<uint32_t> *keptLines) {
  std::string out;
  size_t start = 0;
  uint32_t lineNo = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    lineNo++;
    std::string t = trim(line);
    if (buildOnlyLine(t)) continue;
    out += t.compare(0, 2, "//") == 0 ? line : softenLine(line);
    out += '\n';
    if (keptLines != nullptr) keptLines->push_back(lineNo);
  }
  return out;
}

}  // namespace playc

}  // namespace quib
