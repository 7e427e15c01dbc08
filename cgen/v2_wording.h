#pragma once
// Build messages in the words of syntax v2 (v2_wording.cpp).

#include <string>

namespace quib::build {

// The message said in syntax v2's words (`fn`, `let`, `for … in`, `int`)
// where it names a conversational form or type; unchanged otherwise.
std::string inV2Words(const std::string &message);

}  // namespace quib::build
