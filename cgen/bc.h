#pragma once
// Internal model of the Build compiler: text utilities, the static type `Ty`,
// compiled expressions `Expr`, the declaration records, and `BC`, the whole
// state of one compilation. Shared by the program-level parser, the C unit
// writer, the statement compiler and the expression compiler.
//
// Records are plain values: public members, no operations, copied member-wise.
// Maps are ordered by name (byte-wise); lists keep insertion order.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "name_tables.h"
#include "quib/build.h"
#include "quib/text.h"

namespace quib::build {

// ---------------------------------------------------------------------------
// Text utilities (bytes; "C" locale character classes; never fail)

// Result of findOutsideQuotes when the needle is absent.
inline constexpr std::size_t kNone = std::string::npos;

using quib::text::startsWithCI;
using quib::text::toUpper;
using quib::text::trim;
// The one scan of a phrase "outside quotes and parentheses": calls
// `visit(p)` for every position p before `end` where `text` stands outside
// '...'/"..." and parentheses (the quote and parenthesis bytes themselves are
// never visited; a backslash in a quote escapes the byte after it; a stray
// ")" closes nothing); stops at the first visit that
// answers true and returns its position, else kNone. Positions past the end
// of `text` are plain bytes.
template <class Visit>
std::size_t scanOutsideQuotes(const std::string &text, std::size_t end, Visit visit) {
  int depth = 0;
  for (std::size_t p = 0; p < end; ++p) {
    const char c = p < text.size() ? text[p] : '\0';
    if (c == '"' || c == '\'') {
      // a backslash inside escapes the next byte; an open quote runs to the end
      p = quib::text::quotedEnd(text, p);
      if (p >= text.size()) return kNone;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (depth == 0 && visit(p)) {
      return p;
    }
  }
  return kNone;
}
// First position of `needle` in `search` (same length as `text`, usually its
// upper-cased copy) where `text` is outside '...'/"..." and parentheses; a
// match must end by `end`.
std::size_t findOutsideQuotes(const std::string &text, const std::string &search, std::string_view needle,
                              std::size_t end = kNone);
// Comma-separated pieces outside quotes and parentheses, trimmed, empty
// pieces dropped.
std::vector<std::string> splitArgs(const std::string &s);
std::string stripThe(std::string s);
// The whole text is one "…" or '…' literal (a backslash escapes the next
// byte), not an expression such as "a" AND x.
bool isOneQuotedLiteral(const std::string &t);
void stripDo(std::string &s);
std::string stripOuterParens(std::string s);
std::string unquoteText(std::string s);
// Text for the inside of a C string literal (control bytes as escapes).
std::string esc(const std::string &s);
// A valid C identifier for a source name.
std::string cIdent(const std::string &name);

// Ends the C of one statement with the line reset, on every path out.
struct LineScope {
  std::ostream &out;
  bool active = true;
  explicit LineScope(std::ostream &o, bool armed = true) : out(o), active(armed) {}
  LineScope(const LineScope &) = delete;
  LineScope &operator=(const LineScope &) = delete;
  ~LineScope();
};

// ---------------------------------------------------------------------------
// Types

// The secrets a value holds, part of its type. A value read from a SECRET
// cell or field, or computed from one, or read from a container a secret
// went into, carries the audit names of those secrets; inside a function or
// method body it also carries the parameters it is computed from, so that
// the body's summary can say which parameters reach a way out or GIVE BACK.
struct Secrecy {
  std::vector<std::string> origins;  // audit names of the secrets, each once
  std::string word;                  // the first secret as the program wrote it (for messages)
  bool unscoped = false;             // one of them no WATCH … FOR CURRENT USER scoped where it was read
  std::vector<std::string> params;   // parameters of the body being compiled, each once

  bool secret() const { return !origins.empty(); }
  bool any() const { return !origins.empty() || !params.empty(); }
  // Everything `o` holds is held here too.
  void add(const Secrecy &o);
  bool operator==(const Secrecy &) const = default;
};

struct Ty {
  enum Kind : int32_t {
    NUMBER = 0,   // double
    INTEGER = 1,  // int64_t
    FLAG = 2,
    TEXT = 3,
    JSON = 4,
    LIST = 5,
    MAP = 6,
    NOTHING = 7,  // no value, or an unrecognised type word
    NAMED = 8,    // a blueprint or a built-in handle ("__HttpServer", ...)
  };
  int32_t kind = NUMBER;
  std::string name;  // kind NAMED only
  Secrecy secret;    // what secrets a value of this type holds

  Ty() = default;
  Ty(int32_t k, std::string n) : kind(k), name(std::move(n)) {}

  static Ty integer() { return Ty{INTEGER, {}}; }
  static Ty flag() { return Ty{FLAG, {}}; }
  static Ty text() { return Ty{TEXT, {}}; }
  static Ty json() { return Ty{JSON, {}}; }
  static Ty list() { return Ty{LIST, {}}; }
  static Ty map() { return Ty{MAP, {}}; }
  static Ty vod() { return Ty{NOTHING, {}}; }
  static Ty named(const std::string &n) { return Ty{NAMED, n}; }
};

// Same type: equal kinds and, for NAMED, equal names.
bool sameTy(const Ty &a, const Ty &b);
std::string tyName(const Ty &t);
std::string cTy(const Ty &t);
std::string defaultLocalInit(const Ty &t);

// A compiled expression: C text and its static type.
struct Expr {
  std::string code;
  Ty ty;
};

// Writes the C statement that prints `e` (SAY and its kin).
void speak(const Expr &e, std::ostream &out);

// ---------------------------------------------------------------------------
// Declaration records (filled by the program-level parser)

struct Param {
  std::string name;
  Ty ty;
};

struct Field {
  std::string name;
  Ty ty;
  std::string init;  // initial-value expression text; empty: zero value
  bool isPrivate = false;
  bool isSecret = false;
  std::string owner;  // blueprint that declares it
  uint32_t line = 0;  // the HAS line: initial-value errors are reported there
  std::string file;   // source file of that line
};

struct Method {
  std::string name;  // the constructor is "born"
  std::vector<Param> params;
  std::vector<std::string> body;
  std::vector<uint32_t> lines;
  std::vector<std::string> files;
  bool isBorn = false;  // WHEN BORN / BORN block
  uint32_t line = 0;    // the header line, and its file
  std::string file;
};

struct Fn {
  std::string name;
  std::vector<Param> params;
  Ty ret;  // NUMBER until inferred when not declared
  bool retDeclared = false;
  bool foreign = false;  // FOREIGN FUNCTION: extern prototype, no arena
  bool standard = false;  // declared by the standard library
  std::vector<std::string> body;
  std::vector<uint32_t> lines;
  std::vector<std::string> files;
  uint32_t line = 0;  // the header line, and its file
  std::string file;
};

struct BP {
  std::string name;
  std::string parent;
  std::vector<Field> fields;
  std::vector<Method> methods;
};

struct TopStmt {
  uint32_t line = 0;
  std::string file;
  std::string text;
};

// ---------------------------------------------------------------------------
// Compiler state

struct BC {
  // --- block records of the program-level parser
  struct SchemaField {
    std::string name;
    std::string type;  // "INTEGER", "TEXT" or "REAL"
  };
  struct SchemaDef {
    std::string name;
    std::vector<SchemaField> fields;
    uint32_t line = 0;
  };
  struct MigrateStep {
    int32_t version = 0;
    std::string up;
    std::string down;
    uint32_t line = 0;
  };
  struct MigrationDef {
    std::string name;
    std::vector<MigrateStep> steps;
    uint32_t line = 0;
  };
  struct FormField {
    std::string name;
    std::string type;  // TEXT, EMAIL, INTEGER, PASSWORD, NUMBER or FLAG
    bool hasRange = false;
    int32_t min = 0;
    int32_t max = 0;
  };
  struct FormDef {
    std::string name;
    std::vector<FormField> fields;
    uint32_t line = 0;
  };
  struct FlowDef {
    std::string name;
    std::vector<std::string> steps;   // "collect", "verify", "done"
    std::vector<std::string> fields;  // COLLECT names
    bool hasVerify = false;
    bool hasDone = false;
    std::string verify;  // "CODE", "TOTP" or "OAUTH"
    std::string done;    // DONE action
    uint32_t line = 0;
  };
  struct RouteDef {
    std::string method;  // GET, POST, PUT, DELETE
    std::string path;
    std::string param;      // parameter name when AS TYPE is given
    std::string paramType;  // INTEGER, TEXT, NUMBER or FLAG
    std::string handler;
    bool requiresAuth = false;
    bool touchesSecret = false;
    uint32_t line = 0;
  };
  struct RxWhenDef {
    std::string cell;
    std::vector<std::string> body;
    std::vector<uint32_t> lines;
    std::vector<std::string> files;
    uint32_t line = 0;
    int32_t id = 0;  // from rxWhenCounter, first block 1
    bool background = false;
    bool weak = false;
    std::string scope;  // the ENTITY the block stands in, else empty
  };

  // --- records of the statement compiler
  struct LimitDef {
    std::string resource;
    int32_t count = 5;    // requests per window
    int32_t window = 60;  // seconds
    bool perIp = false;
    uint32_t line = 0;
  };
  struct RxQueryDef {
    std::string cell;
    std::string database;
    std::string sql;
    std::string refreshSql;  // empty: use sql
    std::string table;
    std::string secondTable;
    std::string viewTable;
    std::string viewSelect;
    std::string logTable;
    std::string where;
    std::string column;
    bool liveView = false;
    bool singleRow = false;
    bool joined = false;
    bool forCurrentUser = false;
    uint32_t line = 0;
  };
  struct RxDerivedDef {
    std::string name;
    std::string expr;
    uint32_t line = 0;
    std::string file;  // source file of that line
  };
  struct RxBindDef {
    std::string element;  // C expression (TEXT) of the element id
    std::string expr;
    uint32_t line = 0;
    int32_t number = 0;
    std::string file;
  };
  struct RxOpacityBindDef {
    std::string element;
    std::string expr;
    uint32_t line = 0;
    int32_t number = 0;
    std::string file;
  };
  struct RxListBindDef {
    std::string cell;
    std::string expr;  // item prefix expression text
    uint32_t line = 0;
    int32_t number = 0;
    std::string file;
  };
  struct RxTimelineBind {
    std::string id;
    std::string cell;
    double from = 0.0;
    double to = 1.0;
    double at = 0.0;
    uint32_t line = 0;
  };
  struct RxFetchBind {
    std::string job;
    std::string into;
    std::string status;
    std::string ready;
    uint32_t line = 0;
  };
  struct RxSubscribeBind {
    std::string feed;
    std::string into;
    std::string ready;
    uint32_t line = 0;
  };

  // --- members, in declaration order
  // The C of the statements being compiled, one buffer a nesting level, each
  // kept for the next statement at its level: a fresh string stream for
  // every line cost more than most lines' compiling.
  // A copy of the compiler (a trial, a saved state) has buffers of its own,
  // and assigning one keeps those in use.
  struct StmtBuffers {
    std::vector<std::unique_ptr<std::ostringstream>> levels;
    size_t depth = 0;
    StmtBuffers() = default;
    StmtBuffers(const StmtBuffers &) {}
    StmtBuffers &operator=(const StmtBuffers &) { return *this; }
  } stmtBuffers;
  std::string error;
  bool failed = false;
  bool unsupported = false;
  // The first error refuses a secret's way out: the program may not run by
  // any other means either.
  bool secretRefused = false;
  bool browser = false;
  std::string mainFile;
  // The options say the main file is syntax v2 lowered to conversational
  // text: errors on its lines and on those of its v2 imports speak v2.
  bool mainV2 = false;
  std::string stdlibDir;  // where a function the program forgot to import is looked up
  // Source file of the line being read or compiled; errors on a line of
  // another file than mainFile name it.
  std::string currentFile;
  int32_t arenaCounter = 0;
  int32_t attemptCounter = 0;
  int32_t whenCounter = 0;
  bool responsiveLayout = false;
  std::vector<std::string> arenaStack;
  // Per open IN ARENA, innermost last: the variables that outlive it (those
  // known when it opened, and those declared inside but hoisted to the body),
  // whose values END ARENA keeps past the reset.
  std::vector<std::vector<std::string>> arenaOutliving;
  std::vector<std::string> boxStack;
  std::vector<std::string> forEachStack;
  int32_t forEachCounter = 0;
  std::vector<std::string> attemptStack;
  std::vector<bool> attemptHasOtherwise;
  // Reactive batches the body being compiled has begun and not yet ended,
  // counted by its lines; per open ATTEMPT, the count where it began. A
  // GIVE UP or GIVE BACK leaving a batch ends it on its way out.
  int32_t openBatches = 0;
  std::vector<int32_t> attemptBatches;
  // Kinds of the open IF / WHILE / FOR EACH / IN ARENA / ATTEMPT blocks,
  // innermost last: tells an ELSE inside an ATTEMPT which block it belongs to.
  std::vector<std::string> openBlocks;
  // Per open FOR EACH: the variable its item hides (name in vars before the
  // loop, and its type), given back at END FOR.
  std::vector<std::pair<bool, Ty>> forEachHidden;
  std::map<std::string, BP> blueprints;
  std::vector<std::string> blueprintOrder;
  std::map<std::string, Fn> functions;
  std::vector<std::string> functionOrder;
  std::vector<TopStmt> topLevel;
  // C names of the file-scope declarations (functions, blueprint types,
  // constructors, methods), each with what declares it and where, e.g.
  // "FUNCTION 'k' (line 3)": no variable or parameter may take one.
  std::map<std::string, std::string> globalCNames;
  VarTable<Ty> vars;
  int32_t depth = 0;
  std::string hoisted;
  std::string currentBlueprint;
  Ty returnTy = Ty::vod();
  bool inFunction = false;
  std::string functionName;  // of the FUNCTION body being compiled, else empty
  // The body being compiled is a C function returning void (a method, a
  // reactive or page handler): bare returns there are "return;". Functions
  // that give back nothing are recognised from returnTy without it.
  bool voidBody = false;
  bool pageUsed = false;
  std::string pageTitle;
  std::string pageCss;
  std::string rootHtml;
  std::vector<quib::BrowserFont> fonts;
  std::vector<quib::BrowserWhen> whens;
  bool usesRx = false;
  bool rxUi = false;
  std::string rxVar = "_quib_rx";
  CellSet rxCells;
  std::map<std::string, bool> derivedCells;
  std::map<std::string, bool> secretCells;
  std::map<std::string, bool> userScopedCells;
  // A cell made SECRET because its value is computed from secrets: the
  // secrets it stands for in the audit.
  std::map<std::string, std::vector<std::string>> secretOrigins;
  // What the bodies of the program let secrets do, gathered over the whole
  // program and brought to a fixed point before the unit is written (see
  // emit): a body compiled early learns what a body compiled after it does.
  // Only ever grows. Stored secrecy keeps origins, words and parameters; its
  // scope is judged where it is read.
  struct CallSummary {
    // Parameter -> the way out it reaches in the body, with the calls it
    // goes through on the way ("SAY through show").
    std::map<std::string, std::string> shown;
    Secrecy result;                           // what GIVE BACK hands back
    std::map<std::string, Secrecy> received;  // container parameter -> what was put in it
    std::map<std::string, Secrecy> fields;    // "Blueprint.field" -> what was stored there
    bool operator==(const CallSummary &) const = default;
  };
  struct SecretFacts {
    std::map<std::string, Secrecy> cells;      // cells a secret was written into
    std::map<std::string, Secrecy> fields;     // "Blueprint.field" a secret was stored in
    std::map<std::string, Secrecy> shared;     // main-program variables a callback stored a secret in
    std::map<std::string, CallSummary> calls;  // function, "Blueprint.method", "Blueprint.born"
    Secrecy problem;                           // what GIVE UP raised
    bool operator==(const SecretFacts &) const = default;
  };
  SecretFacts facts;
  // A pass that only gathers facts: a refused way out is no error there.
  bool secretSurvey = false;
  // The body being compiled: its key in facts.calls (empty for the main
  // program and callbacks) and its parameters (SELF for methods).
  std::string callable;
  std::vector<std::string> callableParams;
  // What the phrase being compiled has read so far (see BC::expr).
  Secrecy taint;
  // Variables of the body being compiled that share a container with
  // another (MY NAME IS ys SET TO xs): a secret put into one is in both.
  std::map<std::string, std::vector<std::string>> aliases;
  // Calls between function and method bodies seen in the last pass (caller
  // key -> callee keys), and the order a gathering pass compiles functions
  // in: callees first, so one pass settles a chain however it is declared.
  std::map<std::string, std::vector<std::string>> secretCalls;
  std::vector<std::string> surveyOrder;
  // Source files of the standard library, whose functions are named as the
  // way out a secret passed to them takes.
  std::vector<std::string> standardFiles;
  std::map<std::string, FlowDef> flows;
  std::map<std::string, LimitDef> limits;
  std::vector<RouteDef> routes;
  bool routesDeclared = false;
  bool serveRoutes = false;
  std::map<std::string, MigrationDef> migrations;
  std::map<std::string, FormDef> forms;
  std::map<std::string, SchemaDef> schemas;
  std::map<std::string, Ty> cellTypes;
  std::vector<std::string> cellOrder;
  // Counts every declaration of a cell: what was worked out from the cells
  // stays valid while it is unchanged.
  std::size_t cellEdits = 0;
  // Top-level cells whose node main makes before its first line: lines
  // above the declaration read that node, and the declaration fills it.
  std::map<std::string, bool> aheadCells;
  // Cells registered ahead whose first value is no literal: NUMBER until
  // their REMEMBER line is compiled, after the function and method bodies.
  std::set<std::string> cellsTypedLater;
  std::vector<RxDerivedDef> derived;
  std::map<std::string, std::size_t> derivedAt;  // cell name -> its entry in `derived`
  std::vector<RxBindDef> binds;
  int32_t bindCounter = 0;
  std::vector<RxListBindDef> listBinds;
  std::vector<RxOpacityBindDef> opacityBinds;
  std::vector<std::string> scopeStack;  // open ENTITY names, innermost last
  std::vector<RxTimelineBind> timelineBinds;
  bool usesTimeline = false;
  std::vector<RxQueryDef> queries;
  std::vector<RxWhenDef> rxWhens;
  int32_t rxWhenCounter = 0;
  std::vector<std::string> componentStack;
  std::vector<std::string> boundaryStack;
  bool usesBoundary = false;  // an ERROR BOUNDARY was opened
  std::vector<RxFetchBind> fetchBinds;
  std::vector<RxSubscribeBind> subscribeBinds;
  std::vector<std::string> routeHandlers;
  bool needsThreads = false;
  // C libraries that the native helpers called need (httpGet's libcurl).
  std::vector<std::string> helperLibs;
  // Nesting of BC::expr calls for the phrase being compiled (bounded, so a
  // runaway phrase is an error instead of a stack overflow).
  int32_t exprDepth = 0;
  // Variables of the main program that callbacks (derived cells, bindings,
  // WHEN REACTIVE and page handlers) read or write live at file scope, where
  // those C functions see them: a local of main is out of their reach.
  // `callbackText` holds the source lines callbacks are compiled from; a
  // variable the main program declares (mainProgram set) whose name appears
  // there as a word becomes one of `sharedVars`.
  bool mainProgram = false;
  // A long main program is written as parts (see emitOnce), and then every
  // variable it declares lives at file scope, where each part sees it.
  bool wholeMain = false;
  bool splitMain = false;
  std::string callbackText;
  std::map<std::string, Ty> sharedVars;
  // Compiling a WHEN REACTIVE handler, whose arena is reset after each run.
  bool scratchArena = false;
  // Set by whatever may leave a value made here in an object of the program:
  // a call handed an object or a JSON value, a store into a field. A
  // callback whose body sets it runs in memory that outlives its run.
  bool mayLeaveValues = false;
  // Bytes of sub-phrases compiled for the outermost phrase, and the most
  // they may add up to (see BC::expr).
  std::size_t exprWork = 0, exprBudget = 0;

  BC() = default;
  // Set-up for one compilation: browser flag and main file from the options.
  explicit BC(const quib::BuildOptions &options);

  // --- first error and types
  // Records the first error, on a line of currentFile.
  void fail(uint32_t line, const std::string &message);
  // The same on a line of `file`: "Build error on line N: " in the main
  // file, "Build error on line N of <shownPath(file)>: " in another.
  void failIn(const std::string &file, uint32_t line, const std::string &message);
  // A message, or a text the program prints, in the words of the syntax
  // the current line was written in.
  std::string spoken(const std::string &message) const;
  // An imported file's path as its IMPORT line resolves it: relative to the
  // main file's folder when it lies below that folder, else as found.
  std::string shownPath(const std::string &file) const;
  // Whether the lines of `file` were written in syntax v2 (the main file of a
  // v2 program and the .qb/.quib files it imports): their messages are said
  // in its words.
  bool writtenInV2(const std::string &file) const;
  Ty parseTy(const std::string &word) const;
  Param parseParam(const std::string &text) const;
  void expectTy(uint32_t line, const Ty &actual, const Ty &wanted, const std::string &context);
  Expr coerceTo(uint32_t line, const Expr &e, const Ty &wanted, const std::string &context);
  static Expr coerceText(const Expr &e);
  // The text a list or map keeps for a value: a NUMBER in full, so that it
  // reads back as the same double; anything else as coerceText.
  static Expr coerceItem(const Expr &e);
  // An object, a LIST, a MAP or a JSON value has no text: stored in a LIST
  // or a MAP, or joined, it would become the empty text and be lost. Fails
  // (and returns false) for such a value; `form` names the store (ADD … TO
  // xs), empty for a join.
  bool keepsItsText(uint32_t line, const Ty &t, const std::string &form);

  // --- expressions
  // Any phrase to typed C; errors go through fail() and a placeholder returns.
  Expr expr(std::string text, uint32_t line);
  // The precedence path alone on a trimmed phrase without outer parentheses:
  // its result, or nothing (and no error left behind) when the phrase
  // compiler must take the phrase.
  std::optional<Expr> exprPrecedence(const std::string &text, uint32_t line);
  // The phrase compiler (reached through expr()).
  Expr exprLegacy(std::string text, uint32_t line);
  // Literals, names, fields and native helper calls.
  Expr primary(std::string text, uint32_t line);
  // Compiles and converts call arguments against a parameter list.
  std::vector<Expr> checkCallArgs(uint32_t line, const std::string &fname,
                                  const std::vector<Param> &params,
                                  const std::vector<std::string> &args);
  // Fields of a blueprint and its ancestors, root ancestor's first.
  std::vector<Field> flatFields(const std::string &blueprint) const;
  // The field of that list named `name` (its most derived definition), or
  // null; without building the list, which a blueprint of many fields read
  // many times would pay for at every read.
  const Field *fieldOf(const std::string &blueprint, const std::string &name) const;
  // C member name of a field.
  static std::string fname(const Field &f);
  // A field path "obj.f", "obj.f.g" or "SELF.f.g" (obj a variable of a
  // blueprint type): `code` is the C lvalue of its last field, whose type is
  // fields.back()->ty. Every object read through on the way, SELF apart, is
  // checked to exist at run time: a variable declared without NEW, or an
  // object field never set, holds none, and the program then stops with a
  // runtime error on `line`. Nothing when the path starts at no such
  // variable (nor at SELF inside a blueprint). A field that is not there
  // leaves `fields` short, with `missing` naming it and `on` the type searched.
  struct FieldPath {
    std::string code;
    std::vector<const Field *> fields;
    std::string missing, on;
    bool fromSelf = false;
  };
  std::optional<FieldPath> fieldPath(const std::string &path, uint32_t line) const;
  // `text` is SELF or a field of it outside a blueprint's method: the error
  // is set and true returned.
  bool selfOutsideMethod(const std::string &text, uint32_t line);
  // The reactive cell a written name reads (inside an ENTITY its own cell
  // first, then a cell of that name, then an ENTITY's cell by its short
  // name), or "" when it reads none.
  std::string cellNamed(const std::string &name) const;
  // Constructor method that B_new is written with: B's last constructor, else
  // the first one of the nearest ancestor that has one (a parent cycle ends
  // the walk); null when none. `declaring` receives its blueprint.
  const Method *constructorOf(const std::string &blueprint, std::string *declaring = nullptr) const;

  // --- C names of variables
  // The C name of a variable: a shared one's file-scope name, else cIdent.
  std::string varC(const std::string &name) const;
  // Declares a new variable of the main program as shared when callbacks
  // name it; true when it is (its C name is then varC(name)).
  bool shareWithCallbacks(const std::string &name, const Ty &ty);

  // --- reactive naming and secret rules
  static std::string stripSecretTy(const std::string &typeText, bool *secret);
  static std::vector<std::string> secretTouchNames(const std::string &text);
  // The SECRET cell or field a word of secretTouchNames names ("" for none).
  std::string secretNamed(const std::string &word) const;
  // BIND's word rule over the text of its expression: the first SECRET word
  // that no WATCH … FOR CURRENT USER scopes fails the line.
  void lintSecretBind(uint32_t line, const std::string &text);
  // The one message of every refused way out. `way` names the way and the
  // calls the secret would go through ("SAY through show through relay").
  static std::string secretExitMessage(const std::string &word, const std::string &way);
  // The names BIND's audit records for its expression text, in text order,
  // duplicates kept: a derived SECRET cell stands for the secrets it reads.
  std::vector<std::string> secretAuditNames(const std::string &text) const;

  // --- secrecy carried by types (expr_secret.cpp)
  // The one check of every way a value leaves the program: a value holding
  // a secret that no WATCH … FOR CURRENT USER scoped is refused (false); in
  // a function or method body, a parameter that gets here is recorded as
  // shown through `way`.
  bool secretExit(uint32_t line, const Secrecy &s, const std::string &way);
  // The audit of a value shown: "quib_auth_mark_saw(arena, …), " per secret.
  static std::string secretAuditCode(const Secrecy &s);
  // The secrecy of a cell, field or stored fact where it is read as `word`.
  Secrecy cellSecrecy(const std::string &cell, const std::string &word) const;
  Secrecy fieldSecrecy(const Field &f, const std::string &word) const;
  Secrecy readSecrecy(const Secrecy &stored, const std::string &word) const;
  // What the expression text holds, compiled once more with nothing kept
  // of its errors (for forms that compile it elsewhere, or in pieces).
  Secrecy probeSecrecy(const std::string &text, uint32_t line);
  // `target` (a variable, a cell, obj.field or SELF.field, as written)
  // receives a value holding s: it holds s from here on.
  void secretInto(const std::string &target, const Secrecy &s);
  // A container variable `name` was given the container `valueText` names.
  void secretAlias(const std::string &name, const std::string &valueText);
  // Records what a body stores in a field, and what GIVE BACK / GIVE UP hand on.
  void secretField(const std::string &key, const Secrecy &s);
  void secretCell(const std::string &cell, const Secrecy &s);
  void secretReturned(const Secrecy &s);
  void secretRaised(const Secrecy &s);
  // A call of `name` (key in facts.calls) with compiled args: every argument
  // that reaches a way out through the callee follows the rule of that way
  // (a FOREIGN function or a native helper is a way out itself, except for
  // the arguments in `keptInside`); the audit is written around code; what
  // the call gives back and leaves in its arguments follows its summary.
  enum class Callee { Body, Standard, Boundary };
  std::string secretCall(uint32_t line, const std::string &key, const std::string &name, Callee kind,
                         const std::vector<Param> &params, const std::vector<Expr> &args,
                         const std::vector<std::string> &argTexts, const std::string &code,
                         const std::vector<bool> &keptInside, Secrecy *result);
  // A body starts: its variables are only its parameters (set by the caller).
  void clearVars() {
    vars.clear();
    aliases.clear();
  }
  // A function or method body starts: `key` in facts.calls, its parameters
  // (each carries itself as its secrecy).
  void enterCallable(const std::string &key, const std::vector<Param> &params, const std::string &self);
};

// Appends a top-level statement line (file: currentFile).
void pushTop(BC &bc, uint32_t line, const std::string &text);

// Name of a new cell: the innermost ENTITY name + "." + the plain name.
std::string rxScopedCellName(const std::vector<std::string> &scopes, const std::string &name);
// The declared cell a written name means (plain first, then scoped); the
// cleaned name when none matches.
std::string resolveRxCellName(const CellSet &cells,
                              const std::vector<std::string> &scopes, const std::string &name);
// "  <target> = quib_rx_named(_quib_rx, <ctor>, \"<cell>\");\n"
void emitRxNamedAssign(std::ostream &out, const std::string &target, const std::string &ctor,
                       const std::string &cell);

// ---------------------------------------------------------------------------
// Stages implemented elsewhere in build/

// Program-level parser: fills `bc` from the flattened program text; false at
// the first error (message in bc.error).
bool parse(BC &bc, const std::string &text);

// Values that outlive an IN ARENA block (arena_keep.cpp). keepValue: the C
// expression that keeps `value` of type t through the keeper; empty for
// values that hold no arena memory. endArenaKeep: the END ARENA reset of
// `mark`, keeping the variables named in `outliving`. keepWalkers: the
// object walkers the keeping of blueprint values calls.
std::string keepValue(const BC &bc, const Ty &t, const std::string &value, const std::string &keeper);
std::string endArenaKeep(const BC &bc, const std::vector<std::string> &outliving, const std::string &mark);
std::string keepWalkers(const BC &bc);

// `code`, an object of blueprint `bp` written `shown` in the source, checked
// to exist at run time: the program stops with a runtime error on `line`
// when it was never made (declared without NEW, or a field never set).
std::string checkedObject(const BC &bc, const std::string &code, const std::string &bp, const std::string &shown,
                          uint32_t line);

// "#line <line> \"<path>\"\n" for a line of `path` (else of currentFile,
// else of mainFile): C compiler messages then point at the source line.
std::string lineDirective(const BC &bc, uint32_t line, const std::string &path);

// Enters the cells top-level `lines` declare (REMEMBER, THE x IS, LIMIT,
// inside ENTITY blocks too) ahead of their lines, so that functions and
// earlier lines know them.
void preRegisterCells(BC &bc, const std::vector<TopStmt> &lines);

// A parameter named like a reactive cell would never be read: the name
// reaches the cell. Fails (and returns false) for the first such parameter;
// `what` names the function, method or constructor.
bool paramsFreeOfCells(BC &bc, const std::vector<Param> &params, const std::string &what, uint32_t line,
                       const std::string &file);

// Statement compiler: one trimmed statement line to C appended to `out`.
void stmt(BC &bc, const std::string &line, uint32_t lineNo, std::ostream &out,
          const std::string &path);

namespace phrase {
// Two compiled values compared with a C operator ("==", "!=", "<", ">",
// "<=", ">="): the typing rules of every comparison (a FLAG result; an
// error and "0" for values that do not compare).
Expr compareValues(BC &bc, uint32_t line, const Expr &l, const Expr &r, const char *op);
}  // namespace phrase

}  // namespace quib::build
