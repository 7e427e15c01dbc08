// Placeholder bodies while the front end is filled in.
#include "quib/frontend.h"

namespace quib {

// Gives the front end's entry points fixed results that do not depend on what the quib text says.
// Parsing yields a default Program, formatting a phrase hands it back unchanged, and flattening or
// formatting a program gives an empty string. formatQuibSource still runs parseQuib into
// formatProgram, so its result is empty whatever the source.
std::vector<Token> tokenizeExpr(const std::string &phrase) {
  Token end;
  end.pos = phrase.size();
  return {end};
}
Ast parseExprAst(const std::vector<Token> &, uint32_t, const ExprLower &, std::size_t *consumed) {
  // Reports that no token was used, although a Number node "0" is returned; callers may pass null.
  if (consumed) *consumed = 0;
  Ast a;
  a.kind = AstKind::Number;
  a.text = "0";
  return a;
}
std::string formatExpr(const std::string &phrase) { return phrase; }
CExpr compileExpr(const std::string &, uint32_t, const ExprLower &) { return {"", "legacy"}; }
CExpr lowerExprAst(const Ast &, uint32_t, const ExprLower &) { return {"0", "err"}; }
Program parseQuib(const std::string &) { return {}; }
std::string formatProgram(const Program &) { return ""; }
std::string formatQuibSource(const std::string &source) { return formatProgram(parseQuib(source)); }
std::string dumpProgram(const Program &p) {
  return "quib-ast-program stmts=" + std::to_string(p.stmts.size()) + "\n";
}
std::string flattenProgram(const Program &) { return ""; }
std::string makeQuibFileMarker(const std::string &path, uint32_t line) {
  return "// @quib-file \"" + path + "\" " + std::to_string(line);
}
bool parseQuibFileMarker(const std::string &, std::string *, uint32_t *) { return false; }
const char *stmtKindName(StmtKind) { return "Unknown"; }
const char *astKindName(AstKind) { return "Unknown"; }

}  // namespace quib
