#pragma once
// Build messages in the words of syntax v2 (v2_wording.cpp).

#include <string>
#include <string_view>

namespace quib::build {

// The message said in syntax v2's words (`fn`, `let`, `for … in`, `int`)
// where it names a conversational form or type; unchanged otherwise.
std::string inV2Words(const std::string &message);

// What every text that the regular expression `pattern` (ECMAScript, no
// flags) matches whole begins with: its leading plain characters, an
// escaped punctuation character counted as plain, less the last one when a
// quantifier follows it; "" when the pattern has an alternative.
std::string literalPrefix(std::string_view pattern);

}  // namespace quib::build
