// Text helpers of the Play compiler: keyword tests, quote-aware splitting and
// the stripping of type annotations from headers.
#include <cctype>

#include "compiler_state.h"

namespace quib::playc {

// The parameter is an unsigned char because std::isalnum is undefined for negative values, so a
// caller holding a plain char casts it first, as scanOutside does.
bool isNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '\''; }

bool isName(const std::string &text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!isNameChar(c)) return false;
  return true;
}

namespace {

// Walks `text` and reports every position outside quoted text and outside
// parentheses. A double quote always opens a quoted run; an apostrophe only
// where no name character stands before it, so `dog's` stays a name. A
// backslash inside a quoted run escapes the byte after it.
template <typename Visit>
size_t scanOutside(const std::string &text, size_t from, Visit visit) {
  // The walk starts at 0 even when `from` is larger, since the quotes and parentheses before
  // `from` decide whether a later position counts as outside.
  int depth = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '"' || (c == '\'' && (i == 0 || !isNameChar(static_cast<unsigned char>(text[i - 1]))))) {
      i = quib::text::quotedEnd(text, i);
      continue;
    }
    if (c == '(') {
      depth++;
      continue;
    }
    // A closing parenthesis with nothing open falls through and is visited like any other
    // character, so the last one in "(a))" keeps wholeInParens from answering true.
    if (c == ')' && depth > 0) {
      depth--;
      continue;
    }
    if (depth == 0 && i >= from && visit(i)) return i;
  }
  return std::string::npos;
}

bool matchesAt(const std::string &text, size_t pos, const std::string &upperSep) {
  // `pos` must not exceed the length of the text, or the unsigned subtraction would wrap;
  // scanOutside passes positions below it.
  if (text.size() - pos < upperSep.size()) return false;
  for (size_t k = 0; k < upperSep.size(); k++)
    if (quib::text::upperByte(text[pos + k]) != upperSep[k]) return false;
  return true;
}

}  // namespace

std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

size_t findOutside(const std::string &text, const std::string &sep, size_t from) {
  // An empty separator would match at the first position visited, so it counts as not found.
  if (sep.empty()) return std::string::npos;
  return scanOutside(text, from, [&](size_t i) { return matchesAt(text, i, sep); });
}

// In "(a) ADD (b)" both ends fit, but the blank after the first group lies at depth 0 and is
// reported, so the answer is false.
bool wholeInParens(const std::string &text) {
  return text.size() >= 2 && text.front() == '(' && text.back() == ')' &&
         scanOutside(text, 0, [](size_t) { return true; }) == std::string::npos;
}

std::vector<size_t> blanksOutside(const std::string &text) {
  std::vector<size_t> found;
  scanOutside(text, 0, [&](size_t i) {
    if (text[i] == ' ') found.push_back(i);
    return false;
  });
  return found;
}

// `before` and `after` are written only when the separator is found; on false they keep their old
// values.
bool splitAt(const std::string &text, const std::string &sep, std::string &before, std::string &after) {
  size_t p = findOutside(text, sep);
  if (p == std::string::npos) return false;
  before = trim(text.substr(0, p));
  after = trim(text.substr(p + sep.size()));
  return true;
}

std::string restAfter(const std::string &text, size_t len) {
  // substr throws when its start lies past the end, so a prefix longer than the text gives an
  // empty string here.
  return len >= text.size() ? std::string() : trim(text.substr(len));
}

std::string stripAsType(std::string text) {
  text = trim(text);
  size_t p = findOutside(text, " AS ");
  return p == std::string::npos ? text : trim(text.substr(0, p));
}

void stripGivesBack(std::string &text) {
  for (const char *marker : {" GIVES BACK ", " RETURNS "}) {
    size_t p = findOutside(text, marker);
    if (p != std::string::npos) {
      text = trim(text.substr(0, p));
      return;
    }
  }
}

void stripTrailingDo(std::string &text) {
  // The blank in " DO" is part of the test, so a name such as "undo" at the end is left whole.
  if (text.size() >= 3 && toUpper(text.substr(text.size() - 3)) == " DO") text = trim(text.substr(0, text.size() - 3));
}

std::vector<std::string> splitArgs(const std::string &text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Blank pieces are dropped, so "a,,b" gives two pieces. `start` must still mark the piece's
  // beginning when this runs, so it moves only afterwards.
  auto keep = [&](size_t end) {
    std::string piece = trim(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(piece);
  };
  scanOutside(text, 0, [&](size_t i) {
    if (text[i] == ',') {
      keep(i);
      start = i + 1;
    }
    return false;
  });
  keep(text.size());
  return pieces;
}

std::vector<std::string> paramNames(const std::string &text) {
  std::vector<std::string> names;
  for (const std::string &piece : splitArgs(text)) {
    std::string n = stripAsType(piece);
    if (!n.empty()) names.push_back(n);
  }
  return names;
}

std::vector<std::string> splitNameList(const std::string &text) {
  std::string joined;
  std::string upper = toUpper(text);
  for (size_t i = 0; i < text.size();) {
    // Positions in `upper` and `text` correspond, so the match is made in one and the characters
    // are copied from the other. "a AND b, c" becomes "a,b, c" and splits into three names.
    if (upper.compare(i, 5, " AND ") == 0) {
      joined += ',';
      i += 5;
    } else {
      joined += text[i++];
    }
  }
  return splitArgs(joined);
}

}  // namespace quib::playc
