// Syntax v2 struct bodies: fields, initialisers and methods, each optionally
// marked "private".
#include <algorithm>

#include "quib/text.h"
#include "quib2_parser.h"

namespace quib2 {

namespace {

// The words a member begins with, for naming the one a word misspells.
const std::vector<std::string_view> kMemberWords = {"fn", "init", "private"};
const std::vector<std::string_view> kTypeWords = {"int", "float", "str", "bool", "json", "list", "map"};
// The first words of the members of a conversational blueprint.
const std::vector<std::string_view> kConversationalMembers = {"HAS", "METHOD", "PRIVATE", "WHEN", "SECRET"};

// Why a member that begins with `word`, followed by neither ':' nor '=', is
// no field.
std::string notAField(const std::string &word, const Tok &next) {
  bool upper = word.size() > 1;
  for (char c : word) upper = upper && !(c >= 'a' && c <= 'z');
  if (upper && !quib::text::closestWord(word, kConversationalMembers).empty())
    return "'" + word + "' begins a statement of the conversational syntax, but this file is read as syntax v2 — "
           "write the line in syntax v2, or run quib with --syntax=1 to read the file as conversational";
  const std::string keyword = quib::text::closestWord(word, kMemberWords);
  if (!keyword.empty() && keyword != word) return "Unknown word '" + word + "' — did you mean `" + keyword + "`?";
  if (next.kind != TokKind::Ident) return "struct field needs a type or an initialiser";
  if (std::find(kTypeWords.begin(), kTypeWords.end(), next.text) != kTypeWords.end())
    return "field '" + word + "' needs ':' before its type — write `" + word + ": " + next.text + "`";
  return "Unknown word '" + word + "' in a struct — a member is a field (`x: int = 0`), `fn`, `init` or `private`";
}

}  // namespace

std::vector<St> P::parseStructBody() {
  return parseBraced("unexpected end of file — missing '}' in struct", &P::parseMember);
}

St P::parseMember() {
  St m;
  m.line = cur().line;
  m.isPrivate = eatKw("private");
  if (eatKw("init")) {
    m.kind = StKind::Init;
    expectPunct("(");
    if (!err.empty()) return m;
    parseParams(m.params);
    m.body = parseBlock();
  } else if (eatKw("fn")) {
    m.kind = StKind::Method;
    m.name = expectIdent();
    expectPunct("(");
    if (!err.empty()) return m;
    parseParams(m.params);
    if (eatPunct("->")) m.type = expectIdent();
    m.body = parseBlock();
  } else {
    m.kind = StKind::Field;
    m.name = expectIdent();
    if (!err.empty()) return m;
    if (eatPunct(":")) {
      m.type = expectIdent();
      if (eatPunct("=")) m.expr = parseExpr(0);
    } else if (eatPunct("=")) {
      m.expr = parseExpr(0);
    } else {
      fail(notAField(m.name, cur()));
    }
  }
  return m;
}

}  // namespace quib2
