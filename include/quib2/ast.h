#pragma once
// The syntax v2 program tree and the parser that builds it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quib2/lex.h"

namespace quib2 {

enum class ExKind : int32_t {
  Int = 0,
  Float = 1,
  String = 2,
  Bool = 3,
  Ident = 4,
  Unary = 5,
  Binary = 6,
  Call = 7,
  MethodCall = 8,
  Index = 9,
  Member = 10,
  ListLit = 11,
  MapLit = 12,
};

// One expression node; owns its children. The default value (an Ident with
// empty text, no kids, line 0) is "no expression".
struct Ex {
  ExKind kind = ExKind::Ident;
  std::string text;
  std::vector<Ex> kids;
  uint32_t line = 0;
};

// True for the default "no expression" node.
bool isAbsent(const Ex &e);

enum class StKind : int32_t {
  Let, Assign, CompoundAssign, ExprStmt, If, While, For, Fn, Return, Struct, Field, Init, Method,
  Try, Throw, Test, Assert, Import, Arena, Signal, Derived, Effect, Batch, Watch, PushWatch, Break,
};

struct St {
  StKind kind = StKind::ExprStmt;
  std::string name;
  std::string type;
  std::string text;
  std::string extra;
  bool isVar = false;
  bool isSecret = false;
  bool isPrivate = false;
  Ex expr;
  Ex expr2;
  std::vector<St> body;
  std::vector<St> elseBody;
  std::vector<std::pair<std::string, std::string>> params;
  uint32_t line = 0;
};

struct Program {
  std::vector<St> body;
  std::string err;       // first syntax error, empty on success
  uint32_t errLine = 0;  // its line, 0 on success
};

// Parses a token list that ends with End (as `lex` makes it).
Program parse(const std::vector<Tok> &tokens);

}  // namespace quib2
