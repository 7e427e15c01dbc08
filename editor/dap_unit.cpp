#include "dap_unit.h"

#include <cctype>
#include <set>
#include <sstream>

#include "dap_names.h"

namespace quib::dap {

namespace {

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string baseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A .quib or .qb file, not the generated code ("quib-generated.c").
bool isSource(const std::string &path) {
  auto endsWith = [&path](const std::string &tail) {
    return path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith(".quib") || endsWith(".qb");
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

// A WHEN block's callback: "static void _quib_rx_when_N(QuibRxGraph *g…".
bool isBlockDefinition(const std::string &text, std::string &name) {
  static const std::string kHead = "static void _quib_rx_when_";
  if (text.rfind(kHead, 0) != 0 || text.find("(QuibRxGraph *") == std::string::npos) return false;
  name = text.substr(12, text.find('(') - 12);
  return true;
}

// The program's name for a function defined by `text`: a method
// ("Owner_name(QuibArena *arena, Owner *self") is Owner.name, a constructor
// ("Owner *Owner_new(") is Owner.
std::string programFunctionName(const std::string &text, const std::string &cName) {
  const std::size_t self = text.find(" *self");
  if (self != std::string::npos) {
    std::size_t begin = self;
    while (begin > 0 && identChar(text[begin - 1])) begin--;
    const std::string owner = text.substr(begin, self - begin);
    if (!owner.empty() && cName.size() > owner.size() + 1 && cName.compare(0, owner.size() + 1, owner + "_") == 0)
      return programName(owner) + "." + programName(cName.substr(owner.size() + 1));
  }
  static const std::string kNew = "_new";
  if (cName.size() > kNew.size() && cName.compare(cName.size() - kNew.size(), kNew.size(), kNew) == 0) {
    const std::string owner = cName.substr(0, cName.size() - kNew.size());
    if (text.rfind("static " + owner + " *" + cName + "(", 0) == 0) return programName(owner);
  }
  return programName(cName);
}

// The cell a WHEN block's body reads first: "…(g, _quib_rx_id_price)".
std::string blockCell(const std::string &text) {
  static const std::string kId = "_quib_rx_id_";
  const std::size_t at = text.find(kId);
  if (at == std::string::npos || text.find("quib_rx_read") == std::string::npos) return "";
  std::size_t end = at + kId.size();
  while (end < text.size() && identChar(text[end])) end++;
  return programName(text.substr(at + kId.size(), end - at - kId.size()));
}

void addOnce(std::vector<std::string> &list, const std::string &name) {
  for (const std::string &n : list)
    if (n == name) return;
  list.push_back(name);
}

}  // namespace

Unit::Unit(const std::string &cText) : shapes_(structShapes(cText)) {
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
  std::string block;       // the WHEN block whose cell is still to be read
  int blockLine = 0;
  bool v2 = false;         // its file is syntax v2, which names it "effect on"
  // The body begun last, whose first source line is still to come, the
  // line of its header (an empty body closes on it), and the source line
  // named last in it, which is its first once code follows.
  std::string opened;
  std::pair<std::string, int> header, named;
  for (std::string text; std::getline(in, text); line++) {
    int directed = 0;
    std::string path;
    if (!continued && lineDirective(text, directed, path)) {
      file = path;
      line = directed - 1;  // the next line is `directed`
      named = isSource(path) ? std::make_pair(path, directed) : std::pair<std::string, int>();
      continue;
    }
    if (!opened.empty() && !named.first.empty() && text.find_first_not_of(" \t") != std::string::npos) {
      if (named != header) first_[opened] = named;
      opened.clear();
    }
    continued = !text.empty() && text.back() == '\\';
    std::string defined;
    if (isBlockDefinition(text, defined)) {
      if (!text.empty() && text.back() == '{') opened = defined, header = {file, line}, named = {};
      blocks_.push_back(defined);
      block = defined;
      blockLine = line;
      v2 = file.size() > 3 && file.compare(file.size() - 3, 3, ".qb") == 0;
      shown_[defined] = "WHEN block (line " + std::to_string(line) + ")";
      continue;
    }
    if (!block.empty()) {
      std::string cell = blockCell(text);
      if (!cell.empty()) {
        shown_[block] = (v2 ? "effect on " + cell : "WHEN " + cell + " CHANGES") + " (line " + std::to_string(blockLine) + ")";
        block.clear();
      }
      if (text == "}") block.clear();
    }
    if (!text.empty() && text.back() == '{' && !(defined = declaredName(text)).empty()) {
      shown_[defined] = programFunctionName(text, defined);
      opened = defined;
      header = {file, line};
      named = {};
      continue;
    }
    // A body that ends before any line of the program has none.
    if (text == "}") opened.clear();
    if (file.empty()) continue;
    if (text.find("quib_rx_") != std::string::npos) graphLines_[{file, line}] = true;
    for (const std::string &name : calledNames(text))
      if (functions.count(name)) addOnce(calls_[{file, line}], name);
  }
}

// The key of `file`:`line` in a table of lines: gdb may name the file as
// it was reached, the unit names it as built.
template <typename Table>
const std::pair<std::string, int> *lineKey(const Table &table, const std::string &file, int line) {
  const std::pair<std::string, int> *found = nullptr;
  for (const auto &entry : table) {
    const std::pair<std::string, int> &key = entry.first;
    if (key.second != line) continue;
    if (key.first == file) return &key;
    if (!found && baseName(key.first) == baseName(file)) found = &key;
  }
  return found;
}

std::vector<std::string> Unit::callsAt(const std::string &file, int line) const {
  std::vector<std::string> out;
  if (const auto *key = lineKey(calls_, file, line)) out = calls_.at(*key);
  if (lineKey(graphLines_, file, line))
    for (const std::string &b : blocks_) addOnce(out, b);
  return out;
}

bool Unit::firstLine(const std::string &cName, std::string &file, int &line) const {
  auto it = first_.find(cName);
  if (it == first_.end()) return false;
  file = it->second.first;
  line = it->second.second;
  return true;
}

std::string Unit::shownName(const std::string &cName) const {
  auto it = shown_.find(cName);
  return it != shown_.end() ? it->second : programName(cName);
}

}  // namespace quib::dap
