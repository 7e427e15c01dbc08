#pragma once
// Conversational front end: expression tokens, the expression tree and its
// lowering to C, the statement tree, and the printers of that tree (canonical
// source, tree dump, flattened lines with file markers).
//
// Every function here is pure and never throws on any input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quib/text.h"  // escapeCString

namespace quib {

// ---------------------------------------------------------------------------
// Expressions

// Kind of an expression token; the numbers are stable (tools print them).
enum class TokKind : uint8_t {
  End = 0,       // end of the phrase; every token list ends with exactly one
  Word = 1,      // a name: one word, or a THE-name of several words
  Number = 2,    // a run of digits and points
  String = 3,    // a quoted literal (content, escapes resolved)
  LParen = 4,
  RParen = 5,
  Add = 6,       // ADD
  Subtract = 7,  // SUBTRACT
  Multiply = 8,  // MULTIPLIED BY, MULTIPLY BY, MULTIPLY
  Divide = 9,    // DIVIDED BY, DIVIDE
  And = 10,      // AND (joins texts)
  Equals = 11,   // IS EQUAL TO, EQUALS
  Less = 12,     // IS LESS THAN
  Greater = 13,  // IS GREATER THAN
  LessOrEqual = 14,
  GreaterOrEqual = 15,
  Not = 16,      // prefix NOT
  Other = 20,    // any other single byte; in an Ast: "no operator"
};

struct Token {
  TokKind kind = TokKind::End;
  std::string text;     // as written (String: content without quotes)
  std::size_t pos = 0;  // byte offset of the first character in the phrase
  std::size_t end = 0;  // byte offset just past its last character
};

enum class AstKind : uint8_t {
  Ident = 0,
  Number = 1,
  String = 2,
  Unary = 3,
  Binary = 4,
  Group = 5,
  Call = 6,
  Empty = 7,
};

// One expression node; a tree owns its children by value. A default node is
// the Empty node (no operator, no children, line 0).
struct Ast {
  AstKind kind = AstKind::Empty;
  std::string text;              // Ident: name; Number: literal; String: content
  TokKind op = TokKind::Other;   // Not for Unary, the operator for Binary
  std::vector<Ast> kids;         // Unary/Group: one; Binary: left, right
  uint32_t line = 0;
};

// A lowering result: C expression text and its type word
// ("int", "num", "text", "flag", "err" or "legacy").
using CExpr = std::pair<std::string, std::string>;

// What a caller hands to expression parsing and lowering.
struct ExprLower {
  // Identifier text and line to (C text, type word). Only lowering calls it.
  std::function<CExpr(const std::string &ident, uint32_t line)> resolve;
  // Line and message of a parse error. Only the expression parser calls it.
  std::function<void(uint32_t line, const std::string &message)> error;
  // C expression naming the text arena (first argument of text helpers).
  std::string arena;
};

std::vector<Token> tokenizeExpr(const std::string &phrase);

// Tallest expression tree the parser builds (a chain of N operators is N + 1
// levels tall); a taller phrase is refused.
inline constexpr int kMaxExprHeight = 256;

// Most operators (arithmetic links, text joins, NOTs) one above the other
// that the Build writes as nested C, a call or parenthesis each. Past it the
// phrase compiler writes a chain step by step: clang refuses more than 256
// brackets one inside the other, and every C compiler slows down on them.
inline constexpr int kMaxNestedLinks = 64;

// Parses tokens (as from tokenizeExpr). `consumed`, when given, receives the
// index of the token where parsing stopped: the whole phrase was used exactly
// when that token is the End token.
Ast parseExprAst(const std::vector<Token> &tokens, uint32_t line, const ExprLower &lower,
                 std::size_t *consumed = nullptr);

// Canonical spelling of a phrase. A phrase whose blanks or literals carry
// meaning beyond its tokens (a symbol, a quote or plain words written close
// together) is kept as written.
std::string formatExpr(const std::string &phrase);
// Why a phrase is no whole expression to format (a parenthesis left open or
// closed twice, an operator without its operand); empty when it is one.
std::string exprCutShort(const std::string &phrase);

// The precedence path: a phrase (trimmed, without enclosing parentheses) to
// C text and type; ("", "legacy") sends the phrase to the phrase compiler.
CExpr compileExpr(const std::string &phrase, uint32_t line, const ExprLower &lower);

// Whether the precedence path reads `phrase` as one name and nothing else
// (no operator word, no "__"): its value is then what `resolve` gives.
bool isOneName(const std::string &phrase);

// Whether the first token of `phrase` is ADD, SUBTRACT, MULTIPLY or DIVIDE
// (in any of their spellings): a prefix form, which the precedence path
// leaves to the phrase compiler.
bool beginsWithArithmetic(const std::string &phrase);

// Lowers a whole tree (no screening).
CExpr lowerExprAst(const Ast &tree, uint32_t line, const ExprLower &lower);

// The C operands of a comparison of two numbers, given each side's C text
// and whether it is an INTEGER. Two INTEGERs compare as 64-bit integers, and
// so does an INTEGER with a NUMBER literal that is a whole number in the
// INTEGER range (the literal is written as an integer); otherwise an
// INTEGER side is promoted to double.
std::pair<std::string, std::string> numericCompareOperands(const std::string &left, bool leftInt,
                                                           const std::string &right, bool rightInt);

// ---------------------------------------------------------------------------
// Statements

enum class StmtKind : uint8_t {
  Empty = 0,
  Import = 1,
  Speak = 2,
  Let = 3,
  Remember = 4,
  Change = 5,
  Set = 6,
  Ask = 7,
  GiveBack = 8,
  If = 9,
  While = 10,
  MakeSure = 11,
  AddTo = 12,
  PutIn = 13,  // never produced
  Function = 14,
  Blueprint = 15,
  WhenReactive = 16,
  When = 17,
  Block = 18,  // never produced
  Watch = 19,
  PushWatch = 20,
  Bind = 21,
  WearStyle = 22,
  NamePage = 23,
  BeginColumn = 24,
  EndColumn = 25,
  LayOut = 26,
  Paint = 27,
  Raw = 28,
};

struct Stmt {
  StmtKind kind = StmtKind::Empty;
  std::string text;   // trimmed logical line (a block: its header line)
  std::string name;   // declared / assigned / target / block name
  std::string ty;     // AS type of Let/Remember, return type of Function
  std::string extra;  // Import path, Function params, When condition, style
  Ast expr;           // main expression (Empty node when none)
  std::vector<Stmt> body;
  std::vector<Stmt> elseBody;
  uint32_t line = 0;
  uint32_t endLine = 0;  // line of the closing line; 0 when never closed
  std::string file;      // from the last file marker; empty before any
  uint32_t elseLine = 0;  // If: line of its OTHERWISE / ELSE line; 0 when none
  bool secret = false;    // SECRET REMEMBER; BACKGROUND/WEAK WHEN REACTIVE
  // Layout that only the canonical formatter reads (see Layout below): the
  // lines before this statement, at the end of its body, and at the end of
  // its else branch.
  std::vector<std::string> leading;
  std::vector<std::string> bodyTrailing;
  std::vector<std::string> elseTrailing;
};

struct Program {
  std::vector<Stmt> stmts;
  std::string error;  // never set by parseQuib
  uint32_t errorLine = 0;
  std::vector<std::string> trailing;  // layout after the last statement
};

// Layout: comment lines and blank lines are not statements. The parser keeps
// them beside the statements for the formatter: each entry is a comment line
// (trimmed, beginning with "//") or an empty string for a run of one or more
// blank lines. A blank run is kept only between two entries of one list
// (statements or comments): never at the start or end of a file, body or
// else branch. Comments before a closing line (END IF, OTHERWISE) belong to
// the body they end.

// Parses a whole conversational source (file markers allowed). Never fails:
// unrecognised lines become Raw statements. A line "OTHERWISE <statement>"
// or "ELSE <statement>" (optionally "OTHERWISE DO <statement>") is read as
// the bare else line followed by that statement on the same line number;
// "OTHERWISE WITH name" and "ELSE IF ..." stay whole.
Program parseQuib(const std::string &source);

// True when the trimmed line begins with a statement keyword of the parser's
// recognition table exactly as written there (upper case, case-sensitive):
// the editor's test for a document in the conversational syntax. With
// `anyCase`, as the parser itself reads the line: keywords in any case.
bool startsConversationalStatement(const std::string &line, bool anyCase = false);

// The text's first statement line (neither blank nor a "//" comment),
// trimmed; empty when it has none.
std::string firstStatementLine(const std::string &text);

// True when the text's first statement line (neither blank nor a "//"
// comment) starts a conversational statement: the one rule by which the
// editor and the driver tell that a text is written in that syntax.
// `hasStatement`, when given, tells whether the text has a statement line.
bool looksConversational(const std::string &text, bool *hasStatement = nullptr);

// ---------------------------------------------------------------------------
// Printers and file markers

// Canonical source (FMT): keywords of declarations, assignments, IF/WHILE
// and function headers are canonical, two blanks indent each nesting level.
// Comment lines stay in place, indented like the statement that follows them
// (at the end of a body, like the body's statements); a run of blank lines
// between statements becomes one blank line. One run reaches the fixed point.
std::string formatProgram(const Program &program);
std::string formatQuibSource(const std::string &source);
// FMT and the editor's formatting: the canonical text, or, when it would not
// keep every comment, name, number and text of the source, the first line it
// cannot keep (ok false, text empty).
struct CheckedFormat {
  bool ok = true;
  std::string text;
  uint32_t line = 0;
  std::string error;
};
CheckedFormat formatQuibChecked(const std::string &source);
// The same check of a text a formatter made from the source: what
// formatQuibChecked answers when the formatter wrote `formatted`.
CheckedFormat checkFormatted(const std::string &source, std::string formatted);
// Words FMT may add, drop or respell (every keyword the front end knows,
// long forms included): what a check that formatting lost nothing ignores.
const std::set<std::string> &formatterKeywords();

// Tree dump ("quib-ast-program stmts=N" ...).
std::string dumpProgram(const Program &program);

// One canonical line per statement, each preceded by its file marker
// (comments and blank lines are left out).
std::string flattenProgram(const Program &program);

// "// @quib-file \"<path>\" <line>" without a line break. Backslash and double
// quote are escaped with a backslash; control bytes as \n, \r, \t or \xHH, so
// no path can break the marker's line.
std::string makeQuibFileMarker(const std::string &path, uint32_t line);

// True when `line` (trimmed) is a well-formed marker; then stores the path and
// number through the pointers that are given. Stores nothing on failure.
bool parseQuibFileMarker(const std::string &line, std::string *path = nullptr,
                         uint32_t *number = nullptr);

// C expression of a text literal: quib_text("...") measures up to the first
// NUL, so a text that holds one is written with its length.
std::string cTextLiteral(const std::string &s);

const char *stmtKindName(StmtKind kind);
const char *astKindName(AstKind kind);

}  // namespace quib
