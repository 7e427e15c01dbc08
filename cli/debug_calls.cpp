#include "debug_calls.h"

#include <cctype>
#include <set>
#include <sstream>

namespace quib::cli {

namespace {

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string baseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a function is defined or declared with at the start of a line
// of the unit: "static T name(QuibArena *arena…" for the program's own
// bodies, "extern T name(" for its FOREIGN functions; "" otherwise.
std::string declaredName(const std::string &text) {
  bool own = text.rfind("static ", 0) == 0 && text.find("(QuibArena *arena") != std::string::npos;
  bool foreign = text.rfind("extern ", 0) == 0;
  if (!own && !foreign) return "";
  size_t open = text.find('(');
  if (open == std::string::npos) return "";
  size_t end = open;
  while (end > 0 && text[end - 1] == ' ') end--;
  size_t begin = end;
  while (begin > 0 && identChar(text[begin - 1])) begin--;
  std::string name = text.substr(begin, end - begin);
  // The unit's own helpers and the route wrappers are not the program's.
  if (name.empty() || name.rfind("quib_", 0) == 0 || name.rfind("_quib", 0) == 0 || name.rfind("__", 0) == 0)
    return "";
  return name;
}

// `#line N "path"`: true with the line and the unescaped path.
bool lineDirective(const std::string &text, int &line, std::string &path) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos || text.compare(at, 5, "#line") != 0) return false;
  size_t digits = text.find_first_of("0123456789", at + 5);
  size_t quote = text.find('"', at + 5);
  if (digits == std::string::npos || quote == std::string::npos || digits > quote) return false;
  line = 0;
  for (size_t i = digits; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && line < 100000000; i++)
    line = line * 10 + (text[i] - '0');
  path.clear();
  for (size_t i = quote + 1; i < text.size() && text[i] != '"'; i++) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      path += text[i];
      continue;
    }
    char c = text[++i];
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int k = 0; k < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; k++, i++) value = value * 8 + (text[i] - '0');
      i--;
      path += static_cast<char>(value);
    } else {
      path += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
  }
  return true;
}

// The identifiers of a code line followed by "(", outside literals.
std::vector<std::string> calledNames(const std::string &text) {
  std::vector<std::string> names;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      for (i++; i < text.size() && text[i] != c; i++)
        if (text[i] == '\\') i++;
      i++;
      continue;
    }
    if (!identStart(c) || (i > 0 && identChar(text[i - 1]))) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < text.size() && identChar(text[end])) end++;
    size_t next = end;
    while (next < text.size() && text[next] == ' ') next++;
    if (next < text.size() && text[next] == '(') names.push_back(text.substr(i, end - i));
    i = end;
  }
  return names;
}

}  // namespace

LineCalls::LineCalls(const std::string &cText) {
  std::set<std::string> functions;
  std::istringstream scan(cText);
  for (std::string text; std::getline(scan, text);) {
    std::string name = declaredName(text);
    if (!name.empty()) functions.insert(name);
  }
  std::istringstream in(cText);
  std::string file;
  int line = 0;
  bool continued = false;  // the previous line ended in a backslash
  for (std::string text; std::getline(in, text); line++) {
    int directed = 0;
    std::string path;
    if (!continued && lineDirective(text, directed, path)) {
      file = path;
      line = directed - 1;  // the next line is `directed`
      continue;
    }
    continued = !text.empty() && text.back() == '\\';
    if (file.empty()) continue;
    for (const std::string &name : calledNames(text))
      if (functions.count(name)) {
        std::vector<std::string> &list = calls_[{file, line}];
        bool seen = false;
        for (const std::string &n : list) seen = seen || n == name;
        if (!seen) list.push_back(name);
      }
  }
}

std::vector<std::string> LineCalls::at(const std::string &file, int line) const {
  auto it = calls_.find({file, line});
  if (it != calls_.end()) return it->second;
  // gdb may name the file as it was reached; the unit names it as built.
  for (const auto &[where, names] : calls_)
    if (where.second == line && baseName(where.first) == baseName(file)) return names;
  return {};
}

}  // namespace quib::cli
