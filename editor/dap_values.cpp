#include "dap_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "dap_names.h"

namespace quib::dap {

namespace {

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(const std::string &text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// A C type as one word: "struct Point *" and "Point*" are both "Point*".
std::string typeKey(const std::string &cType) {
  std::string out;
  std::istringstream words(cType);
  for (std::string word; words >> word;) {
    if (word == "const" || word == "volatile" || word == "struct") continue;
    out += word;
  }
  return out;
}

// The struct a pointer type points to ("Point*" -> "Point"); "" otherwise.
std::string pointee(const std::string &key) {
  if (key.size() < 2 || key.back() != '*' || key[key.size() - 2] == '*') return "";
  return key.substr(0, key.size() - 1);
}

bool allDigits(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// An item of a list or map that the program would print as a number (its
// items are texts: a number put in is kept as its digits).
bool numberLike(const std::string &text) {
  size_t i = 0, n = text.size();
  if (i < n && text[i] == '-') i++;
  size_t digits = i;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
  if (i == digits || (text[digits] == '0' && i - digits > 1)) return false;
  if (i < n && text[i] == '.') {
    size_t frac = ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
    if (i == frac) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    if (i < n && (text[i] == '+' || text[i] == '-')) i++;
    size_t exp = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
    if (i == exp) return false;
  }
  return i == n;
}

// A map key that reads as one word needs no quotes.
bool bareKey(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!identChar(c) && c != '.' && c != '-' && c != '+') return false;
  return true;
}

// Length of the UTF-8 sequence at `at`, 0 when the bytes there are not one.
size_t utf8Length(const std::string &s, size_t at) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++)
    if ((static_cast<unsigned char>(s[at + k]) >> 6) != 0x2) return 0;
  if (n == 2 && c < 0xc2) return 0;  // overlong
  return n;
}

// `bytes` in double quotes: quotes, backslashes and control bytes escaped,
// and a byte that is not part of UTF-8 as \xNN, so the result is always
// valid UTF-8.
std::string quoted(const std::string &bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      i++;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      i++;
    } else if (c < 0x20 || c == 0x7f || utf8Length(bytes, i) == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      i++;
    } else {
      size_t n = utf8Length(bytes, i);
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out + "\"";
}

// Cuts `bytes` to at most `limit`, never inside a UTF-8 sequence.
std::string cut(const std::string &bytes, size_t limit) {
  if (bytes.size() <= limit) return bytes;
  size_t end = limit;
  while (end > 0 && end + 3 > limit && (static_cast<unsigned char>(bytes[end]) >> 6) == 0x2) end--;
  return bytes.substr(0, end);
}

std::string count(std::uint64_t n, const char *one, const char *many) {
  return "(" + std::to_string(n) + " " + (n == 1 ? one : many) + ")";
}

constexpr const char *kUnreadable = "<unreadable>";

class Renderer {
 public:
  Renderer(MemoryReader &reader, const StructShapes &shapes, const ValueLimits &limits)
      : reader_(reader), shapes_(shapes), limits_(limits) {}

  std::string show(const std::string &expr, const std::string &cType, bool flag, int depth) {
    std::string key = typeKey(cType);
    if (key == "QuibList*") return list(expr, depth);
    if (key == "QuibMap*") return map(expr, depth);
    if (key == "QuibJson*") return json(expr, depth);
    std::string target = pointee(key);
    auto shape = shapes_.find(target);
    if (!target.empty() && shape != shapes_.end()) return object(expr, target, shape->second, depth);
    return made(leaf(expr, key, flag));
  }

  // Something is left for more: the output and the reads are bounded as a
  // whole, whatever the shape of the memory read.
  bool room() const { return produced_ < limits_.chars && reads_ < limits_.reads; }

 private:
  bool read(const std::string &expr, std::string &raw) {
    reads_++;
    return reader_.value(expr, raw);
  }
  bool readBytes(std::uint64_t at, size_t n, std::string &out) {
    reads_++;
    return reader_.bytes(at, n, out);
  }
  // A piece of the output, counted against its limit.
  const std::string &made(const std::string &piece) {
    produced_ += piece.size() + 2;
    return piece;
  }

  enum class Quote { always, unlessNumber, unlessWord };

  // A text, a number, a flag, or what gdb shows of any other value.
  std::string leaf(const std::string &expr, const std::string &key, bool flag) {
    if (key == "QuibText") return text(expr, Quote::always);
    std::string raw;
    if (!read(expr, raw)) return kUnreadable;
    if (key == "double") return programNumber(raw);
    if (key == "int" && flag) return raw == "0" ? "false" : "true";
    if (raw.size() > limits_.textBytes) raw = cut(raw, limits_.textBytes) + "\u2026";
    return programText(raw);
  }

  // The address a pointer expression holds; false when it cannot be read.
  bool address(const std::string &expr, std::uint64_t &at) {
    std::string raw;
    if (!read("(unsigned long)(" + expr + ")", raw) || !allDigits(raw)) return false;
    at = std::strtoull(raw.c_str(), nullptr, 10);
    return true;
  }

  bool number(const std::string &expr, std::uint64_t &n) {
    std::string raw;
    if (!read(expr, raw) || !allDigits(raw)) return false;
    n = std::strtoull(raw.c_str(), nullptr, 10);
    return true;
  }

  // The bytes of the text `expr` (a QuibText), cut to the limit; `size`
  // is its whole length.
  bool textBytes(const std::string &expr, std::string &bytes, std::uint64_t &size) {
    std::uint64_t at = 0;
    if (!number("(unsigned long)(" + expr + ").len", size)) return false;
    bytes.clear();
    if (size == 0) return true;
    if (!address("(" + expr + ").ptr", at) || at == 0) return false;
    // A few bytes past the limit tell where a character cut there ends.
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(size, limits_.textBytes + 3));
    if (!readBytes(at, want, bytes)) {
      // The end of what it claims may be unreadable: its start, at least.
      want = std::min<size_t>(want, limits_.textBytes);
      if (want == size || !readBytes(at, want, bytes)) return false;
    }
    return true;
  }

  std::string text(const std::string &expr, Quote how) {
    std::string bytes;
    std::uint64_t size = 0;
    if (!textBytes(expr, bytes, size)) return kUnreadable;
    if (size > bytes.size() || bytes.size() > limits_.textBytes) {
      std::string start = quoted(cut(bytes, limits_.textBytes));
      start.pop_back();  // its closing quote: the cut goes inside
      return start + "\u2026\" " + count(size, "byte", "bytes");
    }
    if (how == Quote::unlessNumber && (numberLike(bytes) || bytes == "true" || bytes == "false")) return bytes;
    if (how == Quote::unlessWord && bareKey(bytes)) return bytes;
    return quoted(bytes);
  }

  std::string list(const std::string &expr, int depth) {
    std::uint64_t at = 0, len = 0;
    if (!address(expr, at)) return made(kUnreadable);
    if (at == 0) return made("[]");
    std::string self = "((QuibList *)" + std::to_string(at) + ")";
    if (!number(self + "->len", len)) return made(kUnreadable);
    if (depth >= limits_.depth) return made(len ? "[\u2026] " + count(len, "item", "items") : "[]");
    std::string out = made("[");
    std::uint64_t shown = 0;
    for (; shown < len && shown < limits_.items && room(); shown++) {
      std::string item = made(text(self + "->items[" + std::to_string(shown) + "]", Quote::unlessNumber));
      out += (shown ? ", " : "") + item;
      if (item == kUnreadable) {
        shown++;
        break;
      }
    }
    if (shown < len) return out + made((shown ? ", \u2026] " : "\u2026] ") + count(len, "item", "items"));
    return out + "]";
  }

  std::string map(const std::string &expr, int depth) {
    std::uint64_t at = 0, len = 0;
    if (!address(expr, at)) return made(kUnreadable);
    if (at == 0) return made("{}");
    std::string self = "((QuibMap *)" + std::to_string(at) + ")";
    if (!number(self + "->len", len)) return made(kUnreadable);
    if (depth >= limits_.depth) return made(len ? "{\u2026} " + count(len, "entry", "entries") : "{}");
    std::string out = made("{");
    std::uint64_t shown = 0;
    for (; shown < len && shown < limits_.items && room(); shown++) {
      std::string entry = self + "->entries[" + std::to_string(shown) + "]";
      std::string key = made(text(entry + ".key", Quote::unlessWord));
      std::string value = key == kUnreadable ? "" : made(text(entry + ".value", Quote::unlessNumber));
      out += (shown ? ", " : "") + key;
      if (key == kUnreadable || value == kUnreadable) {
        if (!value.empty()) out += ": " + value;
        shown++;
        break;
      }
      out += ": " + value;
    }
    if (shown < len) return out + made((shown ? ", \u2026} " : "\u2026} ") + count(len, "entry", "entries"));
    return out + "}";
  }

  std::string object(const std::string &expr, const std::string &cName, const StructShape &shape, int depth) {
    std::uint64_t at = 0;
    if (!address(expr, at)) return made(kUnreadable);
    if (at == 0) return made("nil");
    std::string probe;
    if (!readBytes(at, 1, probe)) return made(kUnreadable);
    if (depth >= limits_.depth) return made(shape.name + " {\u2026}");
    std::string self = "((" + cName + " *)" + std::to_string(at) + ")";
    std::string out = made(shape.name + " {");
    bool first = true;
    for (const FieldShape &field : shape.fields) {
      if (!room()) {
        out += first ? "\u2026" : ", \u2026";
        break;
      }
      out += (first ? "" : ", ") + made(field.name) + ": " + show(self + "->" + field.cName, field.cType, true, depth + 1);
      first = false;
    }
    return out + "}";
  }

  // A JSON value as its JSON text, as the program's jsonStringify writes it.
  std::string json(const std::string &expr, int depth) {
    std::uint64_t at = 0, kind = 0;
    if (!address(expr, at)) return made(kUnreadable);
    if (at == 0) return made("null");
    std::string self = "((QuibJson *)" + std::to_string(at) + ")";
    if (!number("(unsigned long)" + self + "->kind", kind)) return made(kUnreadable);
    // The kinds of quib_json.h: null, false, true, number, string, array, object.
    switch (kind) {
      case 0: return made("null");
      case 1: return made("false");
      case 2: return made("true");
      case 3: {
        std::string raw;
        return made(read(self + "->num", raw) ? jsonNumber(raw) : kUnreadable);
      }
      case 4: return made(text(self + "->str", Quote::always));
      case 5:
      case 6: break;
      default: return made(kUnreadable);
    }
    bool object = kind == 6;
    std::uint64_t len = 0;
    if (!number(self + "->n", len)) return made(kUnreadable);
    const char *open = object ? "{" : "[", *close = object ? "}" : "]";
    const char *one = object ? "member" : "item", *many = object ? "members" : "items";
    if (depth >= limits_.depth)
      return made(len ? std::string(open) + "\u2026" + close + " " + count(len, one, many) : std::string(open) + close);
    std::string out = made(open);
    std::uint64_t shown = 0;
    for (; shown < len && shown < limits_.items && room(); shown++) {
      std::string index = "[" + std::to_string(shown) + "]";
      std::string key = object ? made(text(self + "->keys" + index, Quote::always)) : "";
      std::string item = key == kUnreadable ? "" : json(self + "->items" + index, depth + 1);
      out += (shown ? "," : "") + (object ? key + ":" : "") + item;
      if (key == kUnreadable || item == kUnreadable) {
        shown++;
        break;
      }
    }
    if (shown < len) return out + made((shown ? ",\u2026" : "\u2026") + std::string(close) + " " + count(len, one, many));
    return out + close;
  }

  // "%.15g", or "%.17g" when that is what reads back; null for what JSON lacks.
  static std::string jsonNumber(const std::string &raw) {
    if (raw.find("nan") != std::string::npos || raw.find("inf") != std::string::npos) return "null";
    double x = std::strtod(raw.c_str(), nullptr);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    if (std::strtod(buf, nullptr) != x) std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
  }

  MemoryReader &reader_;
  const StructShapes &shapes_;
  const ValueLimits &limits_;
  size_t produced_ = 0;  // characters made so far
  size_t reads_ = 0;     // reads asked of gdb so far
};

}  // namespace

StructShapes structShapes(const std::string &cText) {
  StructShapes out;
  std::istringstream in(cText);
  StructShape *open = nullptr;
  std::map<std::string, bool> declared;  // "typedef struct X X;" seen
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (open) {
      if (line == "};") {
        open = nullptr;
        continue;
      }
      std::string field = trim(line);
      if (field.empty() || field.back() != ';') continue;
      field.pop_back();
      size_t end = field.size();
      size_t begin = end;
      while (begin > 0 && identChar(field[begin - 1])) begin--;
      std::string cType = trim(field.substr(0, begin)), cName = field.substr(begin, end - begin);
      if (cName.empty() || cType.empty()) continue;
      if (cName == "_pad" && cType == "char") continue;  // a struct without fields
      std::string name = cName.rfind("_priv_", 0) == 0 ? cName.substr(6) : cName;
      open->fields.push_back({cType, cName, programName(name)});
      continue;
    }
    static const std::string kTypedef = "typedef struct ";
    if (line.rfind(kTypedef, 0) == 0 && line.back() == ';') {
      std::string rest = line.substr(kTypedef.size(), line.size() - kTypedef.size() - 1);
      size_t blank = rest.find(' ');
      if (blank != std::string::npos && rest.substr(0, blank) == rest.substr(blank + 1)) declared[rest.substr(0, blank)] = true;
      continue;
    }
    static const std::string kStruct = "struct ";
    if (line.rfind(kStruct, 0) == 0 && line.size() > kStruct.size() + 2 && line.compare(line.size() - 2, 2, " {") == 0) {
      std::string name = line.substr(kStruct.size(), line.size() - kStruct.size() - 2);
      if (!declared.count(name)) continue;
      open = &out[name];
      open->name = programName(name);
      open->fields.clear();
    }
  }
  return out;
}

bool rendered(const std::string &cType, const StructShapes &shapes, bool flag) {
  std::string key = typeKey(cType);
  if (key == "QuibText" || key == "double" || key == "QuibList*" || key == "QuibMap*" || key == "QuibJson*")
    return true;
  if (key == "int") return flag;
  std::string target = pointee(key);
  return !target.empty() && shapes.count(target);
}

std::string showValue(MemoryReader &reader, const StructShapes &shapes, const std::string &cExpression,
                      const std::string &cType, bool flag, const ValueLimits &limits) {
  Renderer renderer(reader, shapes, limits);
  return renderer.show(cExpression, cType, flag, 0);
}

std::string programNumber(const std::string &gdbText) {
  std::string text = trim(gdbText);
  if (text.find("nan") != std::string::npos) return "nan";
  char *end = nullptr;
  double x = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return text;
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", x);
  return buf;
}

bool namesAPlace(const std::string &expression) {
  std::string e = trim(expression);
  if (e.empty()) return false;
  size_t i = 0;
  auto name = [&]() {
    if (i >= e.size() || !(std::isalpha(static_cast<unsigned char>(e[i])) || e[i] == '_')) return false;
    while (i < e.size() && identChar(e[i])) i++;
    return true;
  };
  if (!name()) return false;
  while (i < e.size()) {
    if (e[i] == '.') {
      i++;
    } else if (e.compare(i, 2, "->") == 0) {
      i += 2;
    } else if (e[i] == '[') {
      size_t close = e.find(']', i);
      if (close == std::string::npos || !allDigits(trim(e.substr(i + 1, close - i - 1)))) return false;
      i = close + 1;
      continue;
    } else {
      return false;
    }
    if (!name()) return false;
  }
  return true;
}

}  // namespace quib::dap
