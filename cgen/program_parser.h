#pragma once
// The program-level parser's working state, shared by its stage files:
// program_lines.cpp (line machine and top level), program_decls.cpp
// (functions, FOREIGN, blueprints), program_blocks.cpp (FLOW, ROUTES, FORM,
// SCHEMA, MIGRATION) and program_when.cpp (browser WHEN, WHEN REACTIVE).
// It lives for one parse() call; nothing here outlives it.

#include <cstdint>
#include <map>
#include <string>

#include "bc.h"

namespace quib::build::progparse {

// States of the line machine; the numbers are the ones messages and tests use.
enum State : int {
  Top = 0,
  InFunction = 1,
  InBlueprint = 2,
  InMethod = 3,
  InBrowserWhen = 4,
  InWhenReactive = 5,
  InFlow = 6,
  InRoutes = 7,
  InForm = 8,
  InSchema = 9,
  InMigration = 10,
};

// Where a declaration or block began: for messages that name both lines.
struct Origin {
  uint32_t line = 0;
  std::string file;
  std::string what;  // e.g. "FUNCTION 'area'"
  std::string closer;  // for an open IF or WHILE: its closing words
};

struct ProgramParser {
  explicit ProgramParser(BC &state) : bc(state) {}

  BC &bc;
  uint32_t lineNo = 0;
  int state = Top;

  bool inContract = false;
  Origin contract;  // the CONTRACT line while a section is open
  Origin opened;    // header of the innermost open block (unclosed check)
  Origin outer;     // blueprint header while a method is open

  // Current records, reset by the header that opens them.
  Fn fn;
  BP bp;
  Method method;
  BC::FlowDef flow;
  BC::FormDef form;
  BC::SchemaDef schema;
  BC::MigrationDef migration;
  BC::RxWhenDef rxWhen;
  quib::BrowserWhen when;

  // IF and WHILE blocks open in the body being read, and at the top level.
  // The front end leaves out the closing line of a block that was never
  // closed, so the line that closes the enclosing body may be the only sign.
  std::vector<Origin> nest;
  std::vector<Origin> topNest;

  // Fields typed with a word that named no blueprint yet (their own
  // blueprint, or one declared further down): resolved once every blueprint
  // is read. Blueprint name, the field's index in it, and the type word.
  struct PendingField {
    std::string blueprint;
    std::size_t index = 0;
    std::string word;
  };
  std::vector<PendingField> pendingFields;
  // Method and constructor parameters of a type word no blueprint read so
  // far names, resolved the same way: a method may take an object of its
  // own blueprint. Blueprint name, the method's and the parameter's index.
  struct PendingParam {
    std::string blueprint;
    std::size_t method = 0, param = 0;
    std::string word;
  };
  std::vector<PendingParam> pendingParams;

  // Every C name the declarations produce (functions, blueprint types,
  // constructors, methods), to refuse two that would clash in the C unit.
  std::map<std::string, Origin> cNames;

  // Records the failure on `line`; callers return at once afterwards.
  void fail(uint32_t line, const std::string &message) { bc.fail(line, message); }
  bool failed() const { return bc.failed; }

  // Opens the block state `next` whose header is `line` (for the unclosed check).
  void open(int next, const std::string &header, const std::string &endWords);
  // Enters a C name; false (after failing) when another declaration holds it.
  bool claimCName(const std::string &cname, const std::string &what);
  // Appends the current line to a body's three parallel lists.
  void appendBody(std::vector<std::string> &body, std::vector<uint32_t> &lines,
                  std::vector<std::string> &files, const std::string &line);
  // Follows IF / WHILE nesting over one statement line; false after failing.
  bool followNesting(std::vector<Origin> &stack, const std::string &line);
  // False (after failing on the innermost one) while a block is still open.
  bool nestingClosed(const std::vector<Origin> &stack);
  // "Unclosed block — ..." for a block opened at `o`.
  std::string unclosed(const std::string &kind, const Origin &o) const;
};

// "where" of an origin for messages: "line 3", or "line 3 of lib/a.qb" when
// the file differs from `here`.
std::string describeAt(const BC &bc, const Origin &o, const std::string &here);

// The words a top-level header begins with ("THIS IS FUNCTION", "BLUEPRINT"
// …) and IMPORT, for naming the one a line misspells.
std::vector<std::string> topLevelKeywords();

// Why `line` belongs to syntax v2 though its file is read as conversational;
// "" when it does not look like syntax v2 (stmt_frame.cpp).
std::string otherSyntaxLine(const BC &bc, const std::string &line);

// Headers at the top level (the line already matched) and body handlers.
void foreignDecl(ProgramParser &p, const std::string &line);
void functionHeader(ProgramParser &p, const std::string &line);
void functionBody(ProgramParser &p, const std::string &line);
void blueprintHeader(ProgramParser &p, const std::string &line);
void blueprintBody(ProgramParser &p, const std::string &line);
void methodBody(ProgramParser &p, const std::string &line);

void flowHeader(ProgramParser &p, const std::string &line);
void flowBody(ProgramParser &p, const std::string &line);
void routesHeader(ProgramParser &p, const std::string &line);
void routesBody(ProgramParser &p, const std::string &line);
void formHeader(ProgramParser &p, const std::string &line);
void formBody(ProgramParser &p, const std::string &line);
void schemaHeader(ProgramParser &p, const std::string &line);
void schemaBody(ProgramParser &p, const std::string &line);
void migrationHeader(ProgramParser &p, const std::string &line);
void migrationBody(ProgramParser &p, const std::string &line);

void whenReactiveHeader(ProgramParser &p, const std::string &line);
void whenReactiveBody(ProgramParser &p, const std::string &line);
void browserWhenHeader(ProgramParser &p, const std::string &line);
void browserWhenBody(ProgramParser &p, const std::string &line);

// True when the upper-cased line equals one of the words.
bool lineIs(const std::string &line, std::initializer_list<const char *> words);

// After the last line: parameters that would hide a file-scope declaration,
// fields of one object that become one C member; fills BC::globalCNames.
bool checkDeclaredNames(ProgramParser &p);

// Settles the return type of every function from its GIVE BACK lines (the
// last step of parse); false at the first error.
bool inferReturnTypes(BC &bc);

// The triple-quote pre-pass: every """...""" run becomes one double-quoted
// literal on one line.
std::string foldTripleQuotes(const std::string &text);

}  // namespace quib::build::progparse
