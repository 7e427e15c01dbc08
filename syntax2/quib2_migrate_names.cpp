// Migration: names that are words of the conversational language (item,
// get, new, yes ...) are legal in conversational text but refused by the
// syntax v2 lowering, which would write them back as operators. Such a name
// is renamed throughout the migrated text, where every use of it can follow.

#include <cstring>
#include <set>

#include "quib2_migrate_state.h"

namespace quib2 {
bool isConversationalWord(const std::string &name);
}

namespace quib2::mig {
namespace {

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

struct Token {
  bool word = false;
  std::string text;
  size_t at = 0;
};

// Words and punctuation of syntax v2 text; strings, numbers and comments are
// left out (a word inside them is no name).
std::vector<Token> scan(const std::string &s) {
  std::vector<Token> toks;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {  // the v2 lexer's white space
      i++;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') i++;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
    } else if (c == '"') {
      if (s.compare(i, 3, "\"\"\"") == 0) {
        size_t end = s.find("\"\"\"", i + 3);
        i = end == std::string::npos ? s.size() : end + 3;
      } else {
        for (i++; i < s.size() && s[i] != '"' && s[i] != '\n'; i++)
          if (s[i] == '\\') i++;
        i++;
      }
      toks.push_back(Token{false, "\"", i});
    } else if (c >= '0' && c <= '9') {
      while (i < s.size() && (identChar(s[i]) || s[i] == '.')) i++;
      toks.push_back(Token{false, "0", i});
    } else if (identStart(c)) {
      size_t start = i;
      while (i < s.size() && identChar(s[i])) i++;
      toks.push_back(Token{true, s.substr(start, i - start), start});
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '>') {
      toks.push_back(Token{false, "->", i});
      i += 2;
    } else {
      toks.push_back(Token{false, std::string(1, c), i});
      i++;
    }
  }
  return toks;
}

bool isAny(const std::string &w, std::initializer_list<const char *> list) {
  for (const char *x : list)
    if (w == x) return true;
  return false;
}

// Whether a conversational text holds the word in any letter case.
bool holdsWord(const std::string &text, const std::string &word) {
  std::string u = upper(text), w = upper(word);
  for (size_t at = u.find(w); at != std::string::npos; at = u.find(w, at + 1)) {
    bool startOk = at == 0 || !identChar(u[at - 1]);
    bool endOk = at + w.size() == u.size() || !identChar(u[at + w.size()]);
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

Renamed renameConversationalNames(const std::string &text, const std::vector<std::string> &rawTexts) {
  std::vector<Token> toks = scan(text);
  std::set<std::string> declared, blocked, used;
  bool inParams = false;
  int depth = 0;
  for (size_t k = 0; k < toks.size(); k++) {
    const Token &t = toks[k];
    const std::string prev = k > 0 ? toks[k - 1].text : "";
    const std::string prev2 = k > 1 ? toks[k - 2].text : "";
    if (!t.word) {
      // A parameter list: after "fn name" or "init".
      if (t.text == "(" && !inParams && ((prev2 == "fn" && k > 1 && toks[k - 1].word) || prev == "init")) {
        inParams = true;
        depth = 0;
      }
      if (inParams && t.text == "(") depth++;
      if (inParams && t.text == ")" && --depth == 0) inParams = false;
      continue;
    }
    used.insert(t.text);
    // Fields, methods, types, struct names and reactive cells: their names
    // reach further than this text (other blueprints, printed instances,
    // the page), so they keep them.
    if (isAny(prev, {".", ":", "->", "struct", "signal", "derived", "watch", "on"})) blocked.insert(t.text);
    if (isAny(prev, {"let", "var", "for", "fn"}) || (inParams && isAny(prev, {"(", ","})) ||
        (prev == "(" && prev2 == "catch"))
      declared.insert(t.text);
  }

  Renamed out;
  std::vector<std::pair<std::string, std::string>> renames;
  for (const std::string &w : declared) {
    if (!isConversationalWord(w) || isAny(w, {"true", "false", "self", "if"}) || blocked.count(w)) continue;
    bool inRaw = false;
    for (const std::string &raw : rawTexts) inRaw = inRaw || holdsWord(raw, w);
    // A conversational text may name it too; it keeps the old name.
    if (inRaw) continue;
    auto taken = [&](const std::string &name) {
      if (used.count(name)) return true;
      for (const std::string &raw : rawTexts)
        if (holdsWord(raw, name)) return true;
      return false;
    };
    std::string fresh = w + "_";
    for (int n = 2; taken(fresh); n++) fresh = w + "_" + std::to_string(n);
    used.insert(fresh);
    renames.emplace_back(w, fresh);
    out.notes.push_back("// migrate: renamed '" + w + "' to '" + fresh +
                        "' (a word of the conversational language is no syntax v2 name)");
  }
  if (renames.empty()) {
    out.text = text;
    return out;
  }
  size_t from = 0;
  for (const Token &t : toks) {
    if (!t.word) continue;
    for (const auto &[w, fresh] : renames) {
      if (t.text != w) continue;
      out.text.append(text, from, t.at - from);
      out.text += fresh;
      from = t.at + t.text.size();
      break;
    }
  }
  out.text.append(text, from, std::string::npos);
  return out;
}

}  // namespace quib2::mig
