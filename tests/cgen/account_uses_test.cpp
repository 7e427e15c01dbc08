// The scans for uses of accounts find what these regular expressions find
// (the Build's warnings once ran them): the same first line, the same words
// and the same answer for a whole text, on a table of cases and on many
// texts made of the pieces that matter (case, white space of every kind,
// word bytes on either side, file markers, bytes past ASCII).
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <regex>
#include <sstream>

#include "account_uses.h"

namespace {

using quib::build::asksFor;
using quib::build::containsCI;
using quib::build::firstAccountUse;

// std::tolower is undefined for a negative value, which is what a byte past ASCII such as \xc3
// becomes where char is signed, so the cast has to stay.
std::string lowered(std::string s) {
  for (char &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Any name but "login" gets the authInit pattern, so a name added to the loop in expectSame needs
// its own branch here. The \s+ also crosses line ends: "ASK\n\n  authInit" matches, since asksFor
// is given the whole text and not one line.
const std::regex &askPattern(const std::string &name) {
  static const std::regex authInit("\\bASK\\s+authInit\\b", std::regex::icase);
  static const std::regex login("\\bASK\\s+login\\b", std::regex::icase);
  return name == "login" ? login : authInit;
}

// Both alternatives have one group, so a match fills either group 1 (REQUIRE …) or group 2 (the
// word after ASK). In "REQUIRE LOGINX ASK login WITH db" the \b after LOGIN fails, the search goes
// on, and group 2 gives "login".
const std::regex kAccounts(
    "^\\s*(REQUIRE\\s+(?:LOGIN|CSRF))\\b|\\bASK\\s+(createAccount|login|logout|loggedIn|csrfToken|csrfValid)\\b",
    std::regex::icase);
// ASK login, logout, createAccount and csrfToken count as uses of accounts but not of sessions,
// while the REQUIRE forms count as both.
const std::regex kSessions("^\\s*(REQUIRE\\s+(?:LOGIN|CSRF))\\b|\\bASK\\s+(loggedIn|csrfValid)\\b", std::regex::icase);

// The first line of `source` that `use` matches, as the Build found it.
uint32_t regexFirstUse(const std::string &source, const std::regex &use, std::string *what) {
  // The .* is greedy: in // @quib-file "a" 12" 34 the name runs to the last quote and the number
  // is 34. The dot does not match \r, so a name holding one leaves the line ordinary text.
  static const std::regex kFrom("^// @quib-file \".*\" (\\d+)$");
  std::istringstream in(source);
  std::string line;
  uint32_t next = 1;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kFrom)) {
      next = (uint32_t)std::strtoul(m.str(1).c_str(), nullptr, 10);
      continue;
    }
    uint32_t here = next++;
    if (!std::regex_search(line, m, use)) continue;
    // Group 0 is the whole match, with ASK or leading white space in it, so the loop starts at 1.
    for (size_t i = 1; i < m.size(); ++i)
      if (m[i].matched) {
        *what = m.str(i);
        break;
      }
    return here;
  }
  return 0;
}

void expectSame(const std::string &text) {
  // The empty word has to be found in any text, even an empty one, because find("") gives 0 there.
  for (const char *word : {"ASK", "REQUIRE", "login", "CSRF", "authInit", "createAccount", "k", "", "q\"K"})
    EXPECT_EQ(containsCI(text, word), lowered(text).find(lowered(word)) != std::string::npos) << word << " in: " << text;
  for (const char *name : {"authInit", "login"})
    EXPECT_EQ(asksFor(text, name), std::regex_search(text, askPattern(name))) << name << " in: " << text;
  for (bool sessions : {false, true}) {
    std::string what, expectedWhat;
    uint32_t line = firstAccountUse(text, sessions, &what);
    uint32_t expected = regexFirstUse(text, sessions ? kSessions : kAccounts, &expectedWhat);
    EXPECT_EQ(line, expected) << (sessions ? "sessions" : "accounts") << " in: " << text;
    EXPECT_EQ(what, expectedWhat) << (sessions ? "sessions" : "accounts") << " in: " << text;
  }
}

TEST(AccountUses, TableOfCases) {
  const char *const cases[] = {
      "",
      "ASK authInit WITH db",
      "ask AUTHINIT with db",
      "ASK\tauthInit",
      "ASK\n\n  authInit",
      "ASK\r\nlogin",
      "ASK\v\flogin(db)",
      "ASKauthInit",
      "XASK authInit",
      "_ASK login",
      "9ASK login",
      "ASK authInitX",
      "ASK authInit_",
      "ASK authInit1",
      "ASK loginUser WITH db",
      "MY NAME IS x SET TO ASK login WITH db, a, b",
      "x.ASK login",
      "\xc3\xa9" "ASK login",
      "ASK login\xc3\xa9",
      "ASK  ASK login",
      "ASKASK login",
      "ASK ask login",
      "REQUIRE LOGIN ON req WITH db",
      "  require   login on req",
      "\tREQUIRE\tCSRF",
      "REQUIRE LOGINS ON req",
      "REQUIRE CSRF_TOKEN",
      "REQUIRELOGIN",
      "x REQUIRE LOGIN",
      "REQUIRE LOGIN\r",
      "REQUIRE\r\nLOGIN",
      "REQUIRE LOGINX ASK login WITH db",
      "REQUIRE CSRFX ASK loggedIn WITH db",
      "ASK loggedIn WITH db, req",
      "ASK csrfValid",
      "ASK csrfToken WITH db, req",
      "ASK createAccount WITH db, e, p",
      "ASK logout WITH db, req",
      "ASK loggedInX ASK csrfValid",
      "ASK logoutNow ASK logout",
      "line one\nline two\nASK login WITH db\n",
      "a\n\nb\nREQUIRE CSRF\n",
      "// @quib-file \"main.qb\" 7\nASK login WITH db\n",
      "// @quib-file \"main.qb\" 7\nx\n// @quib-file \"other.qb\" 40\ny\nASK logout\n",
      "// @quib-file \"a\" 12\" 34\nASK login\n",
      "// @quib-file \"\" 5\nASK login\n",
      "// @quib-file \" 5\nASK login\n",
      "// @quib-file \"a\r\" 5\nASK login\n",
      "// @quib-file \"a\" 5\r\nASK login\n",
      "// @quib-file \"a\" 5x\nASK login\n",
      "// @quib-file \"a\" \nASK login\n",
      "// @quib-file \"a\"  5\nASK login\n",
      "// @quib-file \"a\" 99999999999\nASK login\n",
      "// @quib-file \"a\" 007\nASK login\n",
      " // @quib-file \"a\" 5\nASK login\n",
      "ASK login",
      "\n\n\nASK csrfValid",
      "ASK authInit WITH db\nASK login WITH db",
  };
  for (const char *c : cases) expectSame(c);
}

// Texts made of the pieces that decide a match, in a fixed random order.
TEST(AccountUses, ManyMadeTexts) {
  const char *const pieces[] = {
      "ASK",  "ask", "Ask",      " ",        "  ",        "\t",        "\n",      "\r",     "\v",
      "\f",   "x",   "_",        "7",        ".",         "(",         "\xc3\xa9", "login", "LOGIN",
      "logout", "loggedIn", "csrfToken", "csrfValid", "createAccount", "authInit", "AUTHINIT", "REQUIRE",
      "require", "CSRF",  "// @quib-file \"", "\" ",     "12",        "\"",        "ON req",
  };
  // The fixed seed repeats the same texts from run to run, but another standard library may draw
  // others, as the results of uniform_int_distribution are not fixed by the standard.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), length(0, 14);
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    for (size_t k = length(random); k > 0; --k) text += pieces[piece(random)];
    expectSame(text);
    // expectSame only uses EXPECT, which does not stop the test, so without this one fault could
    // be reported for thousands of texts.
    if (HasFailure()) return;
  }
}

}  // namespace
