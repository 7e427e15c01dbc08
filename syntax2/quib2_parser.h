#pragma once
// The syntax v2 parser state, shared by the expression, statement and struct
// parsers (quib2_parse*.cpp). Not part of the public interface.

#include <string>
#include <utility>
#include <vector>

#include "quib2/ast.h"
#include "quib2_limits.h"

namespace quib2 {

struct P {
  const std::vector<Tok> &toks;
  uint32_t pos = 0;
  std::string err;
  uint32_t errLine = 0;
  int depth = 0;  // current nesting, bounded by kMaxNesting

  explicit P(const std::vector<Tok> &t) : toks(t) {}

  // Cursor: reading at or past the end yields the End token.
  const Tok &cur() const;
  const Tok &peek(uint32_t k) const;
  void skipNewlines();
  void skipSeparators();  // newlines and ";"
  void fail(const std::string &message);
  bool isPunct(const char *p) const;
  bool isKw(const char *w) const;
  bool eatKw(const char *w);
  bool eatPunct(const char *p);
  std::string expectIdent();
  void expectPunct(const char *p);

  // One level deeper; false (with the nesting error recorded) past the limit.
  bool enter();
  void leave() { depth--; }

  // Expressions.
  Ex parseExpr(int minPrec);
  Ex parseUnary();
  Ex parsePrimary();
  Ex parseList();
  Ex parseMap();
  void parseArgs(std::vector<Ex> &kids);
  void parseParams(std::vector<std::pair<std::string, std::string>> &params);

  // Statements.
  St parseStmt();
  std::vector<St> parseBlock();
  // "{", items separated by newlines or ";", "}": blocks and struct bodies.
  std::vector<St> parseBraced(const char *endOfFileMessage, St (P::*item)());
  St parseIf();
  std::vector<St> parseStructBody();
  St parseMember();

  // Statement forms, each entered with its keyword(s) still current.
  St formLet(uint32_t line);
  St formSecretSignal(uint32_t line);
  St formSignal(uint32_t line);
  St formEffect(uint32_t line);
  St formReturn(uint32_t line);
  St formDerived(uint32_t line);
  St formBatch(uint32_t line);
  St formWatch(uint32_t line);
  St formPushWatch(uint32_t line);
  St formFn(uint32_t line);
  St formIf(uint32_t line);
  St formWhile(uint32_t line);
  St formFor(uint32_t line);
  St formStruct(uint32_t line);
  St formTry(uint32_t line);
  St formThrow(uint32_t line);
  St formTest(uint32_t line);
  St formAssert(uint32_t line);
  St formArena(uint32_t line);
  St formBreak(uint32_t line);
  St formImport(uint32_t line);
  St formRequireLogin(uint32_t line);
  St formRaw(uint32_t line);
  St formExpr(uint32_t line);
};

}  // namespace quib2
