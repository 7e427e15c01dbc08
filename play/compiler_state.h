#pragma once
// The Play compiler's per-function state and the text helpers its statement
// and expression recognisers share. Private to play/.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quib/play/compiler.h"
#include "quib/play/object.h"
#include "quib/text.h"

namespace quib::playc {

// ---- text helpers (ASCII; keywords fold case, names never do) ----

using quib::text::startsWithCI;
using quib::text::toUpper;
using quib::text::trim;
// The inside of a syntax v2 text literal with its escapes read as the Build
// reads them: \n, \t, \r, and a backslash before any other character for
// that character; a backslash at the very end stays.
std::string unescape(const std::string &text);
// Letters, digits, underscores and apostrophes: the characters of a name.
bool isNameChar(unsigned char c);
bool isName(const std::string &text);

// Where `sep` (upper case, blanks included) first occurs in `text` outside
// quoted text and parentheses, at or after `from`; npos when it does not.
// The case of `text` does not matter.
size_t findOutside(const std::string &text, const std::string &sep, size_t from = 0);
// Whether the whole text is one parenthesised group: "(a ADD b)".
bool wholeInParens(const std::string &text);
// The blanks of `text` outside quoted text and parentheses, in order.
std::vector<size_t> blanksOutside(const std::string &text);
// Splits at the first `sep` outside quotes: trimmed parts before and after.
bool splitAt(const std::string &text, const std::string &sep, std::string &before, std::string &after);
// The text after a keyword prefix of `len` characters, trimmed.
std::string restAfter(const std::string &text, size_t len);

// softenBuildSurfaceForPlay, and the number of the line of `text` that each
// line of the result comes from.
std::string soften(const std::string &text, std::vector<uint32_t> *keptLines);

std::string stripAsType(std::string text);
void stripGivesBack(std::string &text);
void stripTrailingDo(std::string &text);
std::vector<std::string> splitArgs(const std::string &text);
std::vector<std::string> paramNames(const std::string &text);
std::vector<std::string> splitNameList(const std::string &text);

// ---- compiler state ----

struct Local {
  std::string name;
  bool captured = false;
};

struct Upvalue {
  uint8_t index = 0;
  bool isLocal = false;
};

// Deepest nesting of phrases in one expression. Each level is one native
// call; a line of thousands of operators must fail, not exhaust the stack.
constexpr int kMaxPhraseDepth = 200;
// One-byte operands: slots, upvalues, argument and item counts.
constexpr size_t kMaxLocals = 256;
constexpr size_t kMaxUpvalues = 256;
constexpr size_t kMaxArgs = 255;
// The global that holds a bounded run's remaining steps; no program can name
// it, since names hold no blanks.
constexpr const char *kStepsName = "remaining steps";

struct Compiler {
  struct Block {
    std::string kind;  // "IF", "WHILE" or "TEST"
    int jump = 0;
    int loopStart = 0;
    size_t localCount = 0;  // locals in scope when the block opened
    bool inBlueprint = false;  // opened inside an open blueprint's body
    unsigned line = 0;
  };

  Compiler *enclosing = nullptr;
  const SourceLines *source = nullptr;  // the user's file and line of a line
  Heap *heap = nullptr;
  Chunk *chunk = nullptr;
  Chunk scriptChunk;
  std::string error;
  bool hadError = false;
  bool isFunction = false;
  bool inMethod = false;
  bool inClass = false;
  std::string className;
  std::vector<std::string> pendingImplements;
  ObjContract *contract = nullptr;
  std::string contractName;
  std::vector<Local> locals;
  std::vector<Upvalue> upvalues;
  std::vector<Block> blocks;
  ObjFunction *function = nullptr;
  std::string name;
  bool isMethod = false;
  std::string methodName;
  uint8_t flags = 0;
  bool forceClosure = false;

  // A blueprint opened by this function compiler sits on the frame's stack
  // above the locals until its end line, so no new local may start there.
  bool classOnStack = false;
  // Locals that lived only inside a closed block, by name: the line of the
  // block. Reading one afterwards is refused instead of reaching a global.
  std::unordered_map<std::string, unsigned> blockOnly;
  // Constants already in this chunk, so repeated mentions share one entry.
  std::unordered_map<std::string, int> textConstants;
  std::unordered_map<uint64_t, int> numberConstants;
  int phraseDepth = 0;
  bool stepGuard = false;  // spend a step at every loop turn and function entry
  // The compiler of the function opened inside this one, owned here.
  std::unique_ptr<Compiler> inner;
  // The script's code that runs before its first line: the bindings of the
  // functions it declares outside any block, so that a line above a
  // declaration may call the function, as in the Build.
  std::vector<uint8_t> preludeCode;
  std::vector<uint32_t> preludeLines;
  // The script's blueprints declared outside any block, taken out of the
  // script's code at their end line and run after the prelude (parents
  // first), so that a line above a declaration may make an instance.
  // One that reads a name the prelude does not bind (a variable of the
  // script) goes back to its place instead.
  struct HoistedBlueprint {
    std::string name, parent;
    std::vector<uint8_t> code;
    std::vector<uint32_t> lines;
    size_t offset = 0;                // its place in the chunk, once the earlier ones were taken out
    std::set<std::string> reads;      // the globals its code reads
  };
  std::vector<HoistedBlueprint> hoistedBlueprints;
  std::set<std::string> preludeNames;  // the names the prelude binds
  size_t classStart = 0;  // where the open blueprint's code begins in the chunk
  std::string classParent;
  std::set<std::string> classReads;  // globals read by the open blueprint's own code
  // The open blueprint's fields and methods so far: one name, one member.
  struct ClassMember {
    bool method = false;
    unsigned line = 0;
  };
  std::unordered_map<std::string, ClassMember> classMembers;
  // Records a member of the open blueprint; false (and a compile error)
  // when the name is taken.
  bool claimMember(const std::string &member, bool method, unsigned line);
  // True when a declaration on this compiler's current line runs before the
  // script's first line: the script itself, outside any block.
  bool declaresAhead() const { return enclosing == nullptr && blocks.empty() && !isFunction; }
  // The prelude followed by the hoisted blueprints, parents first.
  void writeAhead(Chunk &code);

  // The open blueprint was declared here (in the script, or in this
  // function), not copied from the compiler of an enclosing declaration.
  bool ownsClass() const { return inClass && (function == nullptr || classOnStack); }

  // frame
  // "line N" of the user's file, "line N of FILE" of an imported one.
  std::string where(unsigned line) const;
  void fail(unsigned line, const std::string &message);
  int addLocal(const std::string &localName, unsigned line);
  int resolveLocal(const std::string &localName) const;
  int resolveUpvalue(const std::string &varName, unsigned line);
  uint8_t identifierConstant(const std::string &text, unsigned line);
  uint8_t textConstant(const std::string &text, unsigned line);
  uint8_t numberConstant(double value, unsigned line);
  uint8_t valueConstant(Value value, unsigned line);
  void emitGetVariable(const std::string &varName, unsigned line);
  void emitSetVariable(const std::string &varName, unsigned line);
  // Binds the value on top of the stack to a plain name: a global in the
  // script; in a function an existing local or capture, else a new local.
  void bindName(const std::string &varName, unsigned line);
  Compiler *startFunctionLike(const std::string &fnName, const std::vector<std::string> &params, bool method,
                              const std::string &boundName, uint8_t fnFlags, unsigned line);
  Compiler *endFunctionLike(unsigned line);
  void emitStepGuard(unsigned line);
  void emit(Op op, unsigned line) { chunk->write(op, line); }
  void emitByte(uint8_t byte, unsigned line) { chunk->writeByte(byte, line); }
  void emitWithByte(Op op, uint8_t byte, unsigned line) {
    emit(op, line);
    emitByte(byte, line);
  }
  // A count operand (arguments, list items): refused above 255.
  bool countFits(size_t count, const char *what, unsigned line);
  void patch(int jumpOffset, unsigned line);

  // statements
  void compileLine(const std::string &lineText, unsigned line, Compiler *&current);
  bool compileOrdinary(const std::string &t, unsigned line, Compiler *&current);
  void openBlock(const std::string &kind, const std::string &cond, unsigned line);
  void closeBlock(const std::string &kind, unsigned line);
  // TEST name [DO]: prints "TEST " and the name, and opens a TEST block.
  void openTest(const std::string &name, unsigned line);
  // MAKE SURE condition.
  void compileMakeSure(const std::string &condition, unsigned line);
  void compileSet(const std::string &t, unsigned line);
  void compileDeclaration(const std::string &t, unsigned line);
  // "name [AS type] [SET TO value]": writes the value (nil without one) and
  // gives the name.
  std::string compileNameAndValue(const std::string &rest, unsigned line);

  // blueprints and contracts
  void compileContractLine(const std::string &t, unsigned line);
  void compileContractHeader(const std::string &t, unsigned line);
  void compileBlueprintHeader(const std::string &t, unsigned line);
  void compileBlueprintEnd(unsigned line);
  // A member line of an open blueprint body; false when the line is no member.
  bool compileMember(const std::string &t, unsigned line, Compiler *&current);
  void openMethod(std::string sig, bool isPrivate, bool isStatic, unsigned line, Compiler *&current);

  // expressions
  void compileExpression(std::string text, unsigned line);
  bool compileBinaryPhrase(const std::string &text, unsigned line);
  void compileAskCall(const std::string &text, unsigned line);
  void compilePrimary(std::string text, unsigned line);
  static bool isFieldPath(const std::string &path);  // names joined by dots
  std::string emitFieldPath(const std::string &path, unsigned line, bool allButLast);
  void compileArgs(const std::vector<std::string> &args, unsigned line);
};

}  // namespace quib::playc
