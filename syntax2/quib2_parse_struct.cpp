// Syntax v2 struct bodies: fields, initialisers and methods, each optionally
// marked "private".
#include "quib2_parser.h"

namespace quib2 {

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
      fail("struct field needs a type or an initialiser");
    }
  }
  return m;
}

}  // namespace quib2
