/*
 * Turns parsed expressions, statements and programs into strings that a test can compare with a
 * literal. A program's text joins its statements' texts; a statement prints its expression through
 * the tree printer and its nested bodies through itself. Operator nodes take their names from the
 * token kind.
 */
#pragma once
// Compact text of an expression tree for test tables:
// Add(Multiply(price,count),1), Not(x), Group(a), "text".
#include <string>

#include "quib/frontend.h"

inline std::string tokKindText(quib::TokKind k) {
  switch (k) {
    case quib::TokKind::End: return "End";
    case quib::TokKind::Word: return "Word";
    case quib::TokKind::Number: return "Number";
    case quib::TokKind::String: return "String";
    case quib::TokKind::LParen: return "LParen";
    case quib::TokKind::RParen: return "RParen";
    case quib::TokKind::Add: return "Add";
    case quib::TokKind::Subtract: return "Subtract";
    case quib::TokKind::Multiply: return "Multiply";
    case quib::TokKind::Divide: return "Divide";
    case quib::TokKind::And: return "And";
    case quib::TokKind::Equals: return "Equals";
    case quib::TokKind::Less: return "Less";
    case quib::TokKind::Greater: return "Greater";
    case quib::TokKind::LessOrEqual: return "LessOrEqual";
    case quib::TokKind::GreaterOrEqual: return "GreaterOrEqual";
    case quib::TokKind::Not: return "Not";
    case quib::TokKind::Other: return "Other";
  }
  // Reached only by a value outside the cases above; with no default there, a compiler's switch
  // warnings can point out an unlisted kind.
  return "?";
}

inline std::string treeText(const quib::Ast &a) {
  using quib::AstKind;
  switch (a.kind) {
    case AstKind::Ident:
    case AstKind::Number: return a.text;
    // The text goes in unescaped, so a quote inside it looks like the closing one.
    case AstKind::String: return "\"" + a.text + "\"";
    case AstKind::Empty: return "<empty>";
    default: break;
  }
  // Any kind not handled so far is named by its op; Group and Call ignore op.
  std::string head = a.kind == AstKind::Group ? "Group" : a.kind == AstKind::Call ? "Call" : tokKindText(a.op);
  std::string out = head + "(";
  // The comma precedes every kid but the first, and a node without kids ends as "Call()".
  for (std::size_t i = 0; i < a.kids.size(); ++i) out += (i ? "," : "") + treeText(a.kids[i]);
  return out + ")";
}

// One statement with every field the parser fills, bodies in braces:
// If expr=a line=1 end=3 { Speak expr=1 line=2 } else { ... }
inline std::string stmtText(const quib::Stmt &s) {
  std::string out = quib::stmtKindName(s.kind);
  if (!s.name.empty()) out += " name=" + s.name;
  if (!s.ty.empty()) out += " ty=" + s.ty;
  if (!s.extra.empty()) out += " extra=" + s.extra;
  if (s.secret) out += " secret";
  if (s.expr.kind != quib::AstKind::Empty) out += " expr=" + treeText(s.expr);
  out += " line=" + std::to_string(s.line);
  // Zero means no end line and prints nothing.
  if (s.endLine) out += " end=" + std::to_string(s.endLine);
  if (!s.file.empty()) out += " file=" + s.file;
  // Recurses through stmtText, ending each statement with a semicolon: " { Speak expr=1 line=2;
  // }".
  auto list = [](const std::vector<quib::Stmt> &v) {
    std::string r = " {";
    for (const auto &b : v) r += " " + stmtText(b) + ";";
    return r + " }";
  };
  if (!s.body.empty()) out += list(s.body);
  // An else branch without statements prints the same as no else branch.
  if (!s.elseBody.empty()) out += " else" + list(s.elseBody);
  return out;
}

inline std::string programText(const quib::Program &p) {
  std::string out;
  for (const auto &s : p.stmts) out += (out.empty() ? "" : " | ") + stmtText(s);
  return out;
}
