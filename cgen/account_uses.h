#pragma once
// Where a program uses accounts, for the Build's warnings about account
// tables nobody sets up and logins nobody gives. Scanned by hand: a regular
// expression over the whole text was most of a long program's Build.

#include <cstdint>
#include <string>
#include <string_view>

namespace quib::build {

// Whether `word` is written anywhere in `text`, letters in either case.
bool containsCI(std::string_view text, std::string_view word);

// Whether `text` says "ASK <name>", ASK beginning a word and the name ending
// one, any white space (line ends too) between, letters in either case.
bool asksFor(std::string_view text, std::string_view name);

// The first line (1-based, as the file markers of lowered syntax v2 number
// them) of the program's own text with a use of accounts, and in `what` the
// words written there: "REQUIRE LOGIN" or "REQUIRE CSRF" opening the line,
// else the first ASK of createAccount, login, logout, loggedIn, csrfToken or
// csrfValid (of loggedIn or csrfValid alone when `sessionsOnly`). 0 when no
// line has one.
uint32_t firstAccountUse(const std::string &source, bool sessionsOnly, std::string *what);

}  // namespace quib::build
