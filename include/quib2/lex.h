#pragma once
// Syntax v2 tokens and the lexer.

#include <cstdint>
#include <string>
#include <vector>

namespace quib2 {

enum class TokKind : int32_t {
  End = 0,      // end of the source; always the last token
  Newline = 1,  // one line feed outside strings and block comments
  Ident = 2,    // identifiers, keywords included
  Int = 3,
  Float = 4,
  String = 5,   // plain or triple-quoted, kept exactly as written
  Punct = 6,
};

struct Tok {
  TokKind kind = TokKind::End;
  std::string text;    // as written (End and Newline: empty)
  std::string lexeme;  // the literal as written, for String only
  uint32_t line = 1;   // 1-based line on which the token begins
  bool joined = false; // begins where the token before it ends, nothing between
};

// Tokenizes a whole source. The list always ends with one End token, also
// after an error; on an error the message and its line are stored through
// the pointers that are given (the caller passes "" and 0) and the tokens
// after the failing one are not read.
std::vector<Tok> lex(const std::string &source, std::string *error, uint32_t *line);

}  // namespace quib2
