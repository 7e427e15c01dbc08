// Uses of accounts, found by hand-written scans. Byte classes are the "C"
// locale's: a word byte is an ASCII letter, digit or '_', white space is
// text::isSpace, and letters match in either case.
#include "account_uses.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>

#include "quib/text.h"

namespace quib::build {

namespace {

using Names = std::span<const std::string_view>;

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `word` is written at `at` of `s`, in any case, and ends a word there.
bool wordAt(std::string_view s, size_t at, std::string_view word) {
  return at <= s.size() && s.size() - at >= word.size() && text::equalsCI(s.substr(at, word.size()), word) &&
         (at + word.size() == s.size() || !isWordByte(s[at + word.size()]));
}

// Past the white space at `at` of `s` (at least one byte of it), or npos.
size_t afterBlanks(std::string_view s, size_t at) {
  size_t i = at;
  while (i < s.size() && text::isSpace((unsigned char)s[i])) ++i;
  return i == at ? std::string_view::npos : i;
}

// The first "ASK <name>" of `s` whose ASK begins a word and whose name, one
// of `names` (tried in order), ends one; the blanks between may be any white
// space, line ends included. Gives the name's place and length, or npos.
// No name is the beginning of another.
size_t findAsk(std::string_view s, Names names, size_t *length) {
  // Only an 'a' or 'A' can begin ASK: the two are found with memchr, which
  // reads a long program's text many bytes at a time.
  size_t lower = s.find('a'), upper = s.find('A');
  for (size_t p = 0; p + 3 <= s.size(); ++p) {
    if (lower < p) lower = s.find('a', p);
    if (upper < p) upper = s.find('A', p);
    p = std::min(lower, upper);
    if (p == std::string_view::npos || p + 3 > s.size()) break;
    if (p > 0 && isWordByte(s[p - 1])) continue;
    if (!text::equalsCI(s.substr(p, 3), "ASK")) continue;
    size_t at = afterBlanks(s, p + 3);
    if (at == std::string_view::npos) continue;
    for (std::string_view name : names)
      if (wordAt(s, at, name)) {
        *length = name.size();
        return at;
      }
  }
  return std::string_view::npos;
}

// A use of accounts on one line: "REQUIRE LOGIN" or "REQUIRE CSRF" (with
// the blanks as written) opening the line, else the first ASK of one of
// `asked`. Gives what is written there, or nothing.
std::optional<std::string_view> accountUse(std::string_view line, Names asked) {
  size_t start = 0;
  while (start < line.size() && text::isSpace((unsigned char)line[start])) ++start;
  if (line.size() - start >= 7 && text::equalsCI(line.substr(start, 7), "REQUIRE")) {
    size_t at = afterBlanks(line, start + 7);
    if (at != std::string_view::npos)
      for (std::string_view what : {"LOGIN", "CSRF"})
        if (wordAt(line, at, what)) return line.substr(start, at + what.size() - start);
  }
  size_t length = 0;
  size_t at = findAsk(line, asked, &length);
  if (at == std::string_view::npos) return std::nullopt;
  return line.substr(at, length);
}

// The line a file marker ("// @quib-file \"path\" 12") gives to the line
// after it; nullopt for any other line. The path may hold anything but a
// line end; the number is what follows its last "\" ".
std::optional<uint32_t> markedLine(std::string_view line) {
  constexpr std::string_view kHead = "// @quib-file \"";
  if (line.substr(0, kHead.size()) != kHead) return std::nullopt;
  size_t digits = line.size();
  while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
  if (digits == line.size() || digits < kHead.size() + 2 || line.substr(digits - 2, 2) != "\" ") return std::nullopt;
  if (line.substr(kHead.size(), digits - 2 - kHead.size()).find_first_of("\r\n") != std::string_view::npos)
    return std::nullopt;
  return (uint32_t)std::strtoul(std::string(line.substr(digits)).c_str(), nullptr, 10);
}

uint32_t firstUse(const std::string &source, Names asked, std::string *what) {
  // Every use names one of `asked`, or LOGIN or CSRF after REQUIRE: a text
  // without any of them is not read line by line.
  bool named = containsCI(source, "LOGIN") || containsCI(source, "CSRF");
  for (std::string_view name : asked) named = named || containsCI(source, name);
  if (!named) return 0;
  std::string_view all(source);
  uint32_t next = 1;
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    if (std::optional<uint32_t> marked = markedLine(line)) {
      next = *marked;
      continue;
    }
    uint32_t here = next++;
    if (std::optional<std::string_view> use = accountUse(line, asked)) {
      *what = std::string(*use);
      return here;
    }
  }
  return 0;
}

}  // namespace

bool containsCI(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (text.size() < word.size()) return false;
  // Candidates are found with memchr by the word's rarest letter (English
  // letter frequencies, rarest first), a byte of either case at a time:
  // searching by a common one would stop at every other word.
  constexpr std::string_view kRarestFirst = "zqjxkvbpgywfmculdrhsnioate";
  size_t at = 0, rank = std::string_view::npos;
  for (size_t i = 0; i < word.size(); ++i) {
    const size_t r = kRarestFirst.find(text::lowerByte(word[i]));
    if (r < rank) rank = r, at = i;
  }
  const char lower = text::lowerByte(word[at]), upper = text::upperByte(word[at]);
  const std::string_view inner = text.substr(at, text.size() - word.size() + 1);  // where word[at] may stand
  size_t atLower = inner.find(lower), atUpper = lower == upper ? std::string_view::npos : inner.find(upper);
  for (;;) {
    const size_t p = std::min(atLower, atUpper);
    if (p == std::string_view::npos) return false;
    if (text::equalsCI(text.substr(p, word.size()), word)) return true;
    if (p == atLower) atLower = inner.find(lower, p + 1);
    if (p == atUpper) atUpper = inner.find(upper, p + 1);
  }
}

bool asksFor(std::string_view text, std::string_view name) {
  size_t length = 0;
  return findAsk(text, Names(&name, 1), &length) != std::string_view::npos;
}

uint32_t firstAccountUse(const std::string &source, bool sessionsOnly, std::string *what) {
  static constexpr std::string_view kAccountCalls[] = {"createAccount", "login",     "logout",
                                                       "loggedIn",      "csrfToken", "csrfValid"};
  static constexpr std::string_view kSessionCalls[] = {"loggedIn", "csrfValid"};
  return firstUse(source, sessionsOnly ? Names(kSessionCalls) : Names(kAccountCalls), what);
}

}  // namespace quib::build
