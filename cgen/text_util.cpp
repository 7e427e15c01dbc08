// Byte-string helpers shared by every stage of the Build compiler. Character
// classes are the "C" locale's, so UTF-8 bytes are never blanks or letters.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "bc.h"
#include "quib/frontend.h"

namespace quib::build {

namespace {

bool isBlank(unsigned char c) { return text::isSpace(c); }
bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Words that cannot name a C (or C++) declaration.
constexpr std::string_view kReserved[] = {
    "auto",     "break",   "case",    "char",   "const",    "continue", "default", "do",
    "double",   "else",    "enum",    "extern", "float",    "for",      "goto",    "if",
    "int",      "long",    "register", "return", "short",   "signed",   "sizeof",  "static",
    "struct",   "switch",  "typedef", "union",  "unsigned", "void",     "volatile", "while",
    "class",    "new",     "delete",  "template", "this",   "friend",   "inline",  "virtual",
    "bool",     "true",    "false",
};
static_assert(sizeof(kReserved) / sizeof(kReserved[0]) == 43);

// Names the generated unit itself uses next to the program's own names: the
// C library calls it writes, and the locals and parameters of its frame.
constexpr std::string_view kUnitNames[] = {
    "main", "argc",  "argv",   "arena", "arena_storage", "req", "self", "exit",   "memcmp", "memcpy", "memset",
    "memchr", "snprintf", "strlen", "time",  "atol", "atoll",  "printf", "fflush", "malloc", "free",
};

// Names the unit's headers and the compilers' predefines bring: keywords,
// macros and file-scope declarations, as scripts/gen_c_names.py found them.
constexpr std::string_view kCNames[] = {
#include "c_names.inc"
};

constexpr bool sortedTable() {
  for (std::size_t i = 1; i < std::size(kCNames); ++i)
    if (!(kCNames[i - 1] < kCNames[i])) return false;
  return true;
}
static_assert(sortedTable(), "c_names.inc must stay sorted: rerun scripts/gen_c_names.py");

// Prefixes of the runtime's and the unit's own names, and the names the
// implementation keeps for itself (two underscores, or one and a capital).
bool hasUnitPrefix(std::string_view s) {
  if (s.size() > 1 && s[0] == '_' && (s[1] == '_' || (s[1] >= 'A' && s[1] <= 'Z'))) return true;
  return s.starts_with("quib_") || s.starts_with("_quib") || s.starts_with("ruvel_") || s.starts_with("tolvo_") ||
         s.starts_with("Quib") || s.starts_with("QUIB_");
}

// Asked for every name the unit writes: one hashed look-up instead of a
// binary search of the long table and a walk of the short ones.
bool clashesInC(std::string_view s) {
  static const std::unordered_set<std::string_view> kTaken = [] {
    std::unordered_set<std::string_view> taken(std::begin(kCNames), std::end(kCNames));
    taken.insert(std::begin(kReserved), std::end(kReserved));
    taken.insert(std::begin(kUnitNames), std::end(kUnitNames));
    return taken;
  }();
  return hasUnitPrefix(s) || kTaken.count(s) != 0;
}

}  // namespace

std::size_t findOutsideQuotes(const std::string &text, const std::string &search, std::string_view needle,
                              std::size_t end) {
  end = std::min(end, search.size());
  if (end < needle.size()) return kNone;
  if (needle.empty()) return scanOutsideQuotes(text, end + 1, [](std::size_t) { return true; });
  // The first byte alone turns away almost every place.
  return scanOutsideQuotes(text, end - needle.size() + 1, [&](std::size_t p) {
    return search[p] == needle[0] && search.compare(p, needle.size(), needle) == 0;
  });
}

std::vector<std::string> splitArgs(const std::string &s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  auto piece = [&](std::size_t end) {
    std::string t = trim(s.substr(start, end - start));
    if (!t.empty()) out.push_back(std::move(t));
    start = end + 1;
  };
  // a comma inside parentheses belongs to an inner call
  scanOutsideQuotes(s, s.size(), [&](std::size_t p) {
    if (s[p] == ',') piece(p);
    return false;
  });
  piece(s.size());
  return out;
}

bool isOneQuotedLiteral(const std::string &t) {
  if (t.size() < 2 || (t[0] != '"' && t[0] != '\'')) return false;
  return text::quotedEnd(t, 0) + 1 == t.size();
}

std::string stripThe(std::string s) {
  s = trim(s);
  if (startsWithCI(s, "THE ")) s = trim(s.substr(4));
  return s;
}

void stripDo(std::string &s) {
  std::string up = toUpper(s);
  std::size_t p = up.rfind(" DO");
  if (p != std::string::npos && p + 3 == up.size()) s = trim(s.substr(0, p));
}

std::string stripOuterParens(std::string s) {
  s = trim(s);
  if (s.size() < 2 || s[0] != '(') return s;
  // One scan pairs each '(' of the leading run (parentheses and blanks) with
  // its ')', quotes skipped, so a phrase wrapped in many layers costs one
  // pass, not one pass and one copy per layer. A layer stays when its partner
  // is not the last byte of what is left, or a quote is left open first
  // (a backslash in a quote escapes the byte after it).
  std::size_t leadEnd = 0;
  while (leadEnd < s.size() && (s[leadEnd] == '(' || isBlank(static_cast<unsigned char>(s[leadEnd]))))
    ++leadEnd;
  std::vector<std::size_t> partner(leadEnd, std::string::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = text::quotedEnd(s, i);
      if (close >= s.size()) break;
      i = close;
    } else if (c == '(') {
      open.push_back(i);
    } else if (c == ')' && !open.empty()) {
      if (open.back() < leadEnd) partner[open.back()] = i;
      open.pop_back();
      if (open.empty()) break;  // every later '(' lies past the leading run
    }
  }
  std::size_t b = 0, e = s.size();
  while (e - b >= 2 && s[b] == '(' && partner[b] == e - 1) {
    ++b;
    --e;
    while (b < e && isBlank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  }
  return b == 0 ? s : s.substr(b, e - b);
}

std::string unquoteText(std::string s) {
  s = trim(s);
  if (s.size() < 2) return s;
  char q = s.front();
  if ((q != '"' && q != '\'') || s.back() != q) return s;
  std::string out;
  out.reserve(s.size() - 2);
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 2 < s.size()) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return out;
}

std::string esc(const std::string &s) { return quib::escapeCString(s); }

std::string cIdent(const std::string &name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (char c : name) out += isAlnum(static_cast<unsigned char>(c)) ? c : '_';
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), '_');
  // A clashing name takes one more trailing underscore, and so does a name
  // that is one of those already written with its underscores ("time_" is
  // "time__"): one C name never stands for two of the program's, and the
  // debugger can give each C name back.
  const std::size_t stemEnd = out.find_last_not_of('_');
  if (clashesInC(out) || (stemEnd != std::string::npos && stemEnd + 1 < out.size() &&
                          clashesInC(std::string_view(out).substr(0, stemEnd + 1))))
    out += '_';
  return out;
}

LineScope::~LineScope() {
  if (active) out << "#line 1 \"quib-generated.c\"\n";
}

}  // namespace quib::build
