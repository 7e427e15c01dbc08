#pragma once
// The state of one syntax v2 lowering run, shared by the expression and
// statement lowering (quib2_lower*.cpp). Not part of the public interface.

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quib2/lower.h"
#include "quib2_limits.h"

namespace quib2 {

// Type words of syntax v2: the kind they stand for, and the conversational
// type word a lowered declaration carries.
Ty tyFromV2(const std::string &word);
std::string v1Type(const std::string &word);

// True when `name` reads as a word of the conversational language (an
// operator, a phrase head or a truth value) in any letter case, so that
// writing it unchanged into conversational text would change its meaning.
bool isConversationalWord(const std::string &name);

class Lower {
 public:
  explicit Lower(const LowerOptions &opts);

  LowerOptions options;
  std::ostringstream out;
  std::string err;
  uint32_t errLine = 0;
  // A declared name: its type and, when a block gave it a name of its own
  // (see blockName), the name the lowered text uses.
  struct Var {
    Ty ty = Ty::Unknown;
    std::string as;
    std::string structName;  // the struct its value is, where known
  };
  std::vector<std::map<std::string, Var>> scopes;
  // The body being lowered (the program, or a function, method or
  // initialiser): the index in `scopes` of its outermost scope, and how many
  // statements of it (blocks included, nested bodies not) declare each name.
  size_t frameBase = 0;
  std::map<std::string, int> frameDecls;
  // Names the ended blocks of the body declared that no open scope holds:
  // reading one is refused with a message that says where it went.
  std::set<std::string> ended;
  int blockNames = 0;  // names given to block variables so far
  std::map<std::string, Ty> fnTypes;
  std::set<std::string> structs;
  std::set<std::string> signals;
  std::set<std::string> laterSignals;  // every top-level signal, known ahead
  std::set<std::string> cellNames;     // every top-level signal and derived value
  int laterBodies = 0;                 // nesting of bodies that run later (see isSignal)
  int depth = 0;     // nesting of expressions and statements being lowered
  int temps = 0;     // helper variables introduced so far
  int fieldScope = -1;  // index in `scopes` of the struct being lowered, -1 outside
  // Every struct of the program lowered so far: its parent and all its
  // fields (also those after the method being lowered); the one being
  // lowered, "" outside.
  struct StructInfo {
    std::string parent;
    std::map<std::string, Ty> fields;
  };
  std::map<std::string, StructInfo> structInfo;
  std::string currentStruct;
  // When set, a statement that fails adds its error's line here and the
  // lowering goes on with the next statement (the output is then no
  // program; only the lines count).
  std::vector<uint32_t> *errorLines = nullptr;

  // Records the first error only.
  void fail(const std::string &message, uint32_t line);
  // The result types of the functions (and the structs) an import brings:
  // a standard-library module or a file of the program's own, and what
  // those import in turn.
  void loadImport(const std::string &target, uint32_t line);
  std::set<std::string> scannedModules;  // files read by loadImport

  // Expressions.
  static std::string ident(const std::string &name);
  // The name the lowered text uses for the variable `name` seen from here.
  std::string local(const std::string &name) const;
  // Whether `name` is declared anywhere the lowering has seen (a scope, a
  // function, a struct or a top-level cell).
  bool known(const std::string &name) const;
  // The message for reading `name`, which no open scope declares.
  std::string unknownName(const std::string &name) const;
  // Past kMaxNesting levels (only a hand-built tree gets there; expr() then
  // refuses it) the answer is Unknown rather than a deeper recursion.
  Ty infer(const Ex &e, int level = 0) const;
  std::string expr(const Ex &e);
  std::string sub(const Ex &e);
  std::string binary(const Ex &e);
  std::string sumChain(const Ex &e);
  // The mistake inside `e` that leaves its type unknown: a name nothing
  // declares, or a field `self` does not have; "" when there is none.
  std::string hiddenFault(const Ex &e, uint32_t &line, int level = 0) const;
  // Whether struct `name` or a parent of it declares `field`; true when a
  // struct of the chain was not lowered here (an import's), as it may.
  bool mayHaveField(const std::string &name, const std::string &field) const;
  // The type of `field` on struct `name` or a parent; Unknown when none says.
  Ty fieldTy(const std::string &name, const std::string &field) const;
  // The struct whose object `e` is (self, a variable holding one, a struct
  // made there); "" when that is not known.
  std::string structOf(const Ex &e) const;
  // expr() for a place that needs a value: an empty list or map literal,
  // whose phrase is empty, is refused there.
  std::string value(const Ex &e);

  // Statements.
  void stmt(const St &st, const std::string &indent);
  void member(const St &st, const std::string &indent);
  // A top-level signal or derived value, known to the lines above it.
  void declareAhead(const St &st);
  // The type a derived value reads as: a number, unless its phrase joins text.
  Ty derivedTy(const Ex &e) const;
  // The type a signal declaration gives its cell.
  Ty signalTy(const St &st) const;
  void emitBlock(const std::vector<St> &body, const std::string &indent);
  std::string paramList(const std::vector<std::pair<std::string, std::string>> &params);

 private:
  std::string exprInner(const Ex &e);
  std::string call(const Ex &e);
  std::string methodCall(const Ex &e);
  std::string index(const Ex &e);
  std::string args(const Ex &e, size_t first);
  void scanModule(const std::string &target, const std::string &dir, int level);
  // Declares the top-level signals and derived values of the imported file.
  void importCells(const std::string &path, const std::string &text);
  bool checkName(const std::string &name, uint32_t line);
  // Refuses the first name the statement's own expressions read that only
  // an ended block declared.
  bool checkInScope(const St &st);
  bool checkSplit(const std::string &rest, const char *word, size_t at, const char *what, uint32_t line);

  void marker(uint32_t line);
  void declare(const std::string &name, Ty ty, const std::string &as = "", const std::string &structName = "");
  std::string blockName(const std::string &name) const;
  // A reactive signal, not hidden by a variable a block declared.
  // A body that runs when called or when a cell changes (a function, method,
  // initialiser or effect) may also change a top-level signal declared
  // below it: by then the cell exists.
  bool isSignal(const std::string &name) const {
    return (signals.count(name) > 0 || (laterBodies > 0 && laterSignals.count(name) > 0)) && local(name) == name;
  }
  void pushScope() { scopes.emplace_back(); }
  void popScope() {
    if (scopes.size() > 1) scopes.pop_back();
  }
  // popScope for a block inside a body: its names are then ended.
  void endScope();
  std::string hoist(const std::string &phrase, const std::string &indent, uint32_t line);
  std::string hoistIfHolds(const std::string &phrase, std::initializer_list<const char *> words,
                           const std::string &indent, uint32_t line);

  void stmtKind(const St &st, const std::string &indent);
  void letStmt(const St &st, const std::string &indent);
  void signalStmt(const St &st, const std::string &indent);
  void assignStmt(const St &st, const std::string &indent);
  void compoundStmt(const St &st, const std::string &indent);
  void exprStmt(const St &st, const std::string &indent);
  bool callStmt(const St &st, const std::string &indent);
  bool methodStmt(const St &st, const std::string &indent);
  void tryStmt(const St &st, const std::string &indent);
  void fnStmt(const St &st, const std::string &indent);
  void structStmt(const St &st, const std::string &indent);
  void body(const std::string &head, const St &st, const std::string &indent, const char *end);
  void effectStmt(const St &st, const std::string &indent);
  void forStmt(const St &st, const std::string &indent);
  void routine(const std::string &head, const St &st, const std::string &indent, const char *end);
};

// The lines of the statements of a syntax v2 text that do not lower, each
// statement after a failing one lowered as if that one had been left out
// (first of all the line `lowerSource` reports). Empty when the text lowers.
// How many statements of `body` declare each name: blocks are counted in,
// nested functions and structs (bodies of their own) are not.
std::map<std::string, int> declarationsIn(const std::vector<St> &body);

std::vector<uint32_t> lowerErrorLines(const std::string &source, const LowerOptions &options);

// The first position of `word` in `text`, compared without regard to ASCII
// case and without skipping quotes or parentheses (how the conversational
// compilers cut a phrase at its splitting words); npos when absent.
size_t findWordCI(const std::string &text, const char *word);

// Pieces of an argument text as the conversational compilers split it: at
// every comma outside '...' and "..." literals, trimmed, empty pieces dropped.
std::vector<std::string> splitConversationalArgs(const std::string &text);

}  // namespace quib2
