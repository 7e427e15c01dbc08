/*
 * Translates between program names and C names by one left-to-right scan that copies everything
 * but identifiers unchanged and passes each identifier through a mapping. The mapping towards C is
 * the build's own cIdent; the way back undoes it by trial, so both directions follow the same
 * renaming rule.
 */
#include "dap_names.h"

#include <algorithm>
#include <cctype>

#include "bc.h"

namespace quib::dap {

namespace {

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string programName(const std::string &cName) {
  if (cName.size() > 1 && cName.back() == '_') {
    std::string plain = cName.substr(0, cName.size() - 1);
    // Only an underscore that cIdent itself adds is dropped: "time_" gives "time" because cIdent
    // turns "time" back into "time_", while a name that merely ends in an underscore stays whole.
    if (quib::build::cIdent(plain) == cName) return plain;
  }
  return cName;
}

namespace {

// Each name of `text` (outside quotes, not a number) through `map`.
template <typename Map>
std::string eachName(const std::string &text, Map map, bool inQuotes = false) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!inQuotes && (c == '"' || c == '\'')) {
      size_t end = i + 1;
      while (end < text.size() && text[end] != c) end += text[end] == '\\' ? 2 : 1;
      // An unclosed quote, or a backslash as the last character, can carry end past the text; the
      // clamp then copies just what remains.
      end = std::min(end + 1, text.size());
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    // A number's digits and suffix ("1e5", "0x1f", "10L") are not names.
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t end = i;
      while (end < text.size() && (identChar(text[end]) || text[end] == '.')) end++;
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    if (!identStart(c)) {
      out += c;
      i++;
      continue;
    }
    size_t end = i;
    while (end < text.size() && identChar(text[end])) end++;
    out += map(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

std::string cExpression(const std::string &expression) {
  return eachName(expression, [](const std::string &name) { return quib::build::cIdent(name); });
}

std::string programText(const std::string &text) { return eachName(text, programName); }

std::string programMessage(const std::string &text) { return eachName(text, programName, true); }

}  // namespace quib::dap
