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
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quib/build.h"

namespace quib::build {

// ---------------------------------------------------------------------------
// Text utilities (bytes; "C" locale character classes; never fail)

// Result of findOutsideQuotes when the needle is absent.
inline constexpr std::size_t kNone = std::string::npos;

std::string trim(const std::string &s);
std::string toUpper(std::string s);
bool startsWithCI(const std::string &s, const std::string &prefix);
// The one scan of a phrase "outside quotes and parentheses": calls
// `visit(p)` for every position p before `end` where `text` stands outside
// '...'/"..." and parentheses (the quote and parenthesis bytes themselves are
// never visited; a stray ")" closes nothing); stops at the first visit that
// answers true and returns its position, else kNone. Positions past the end
// of `text` are plain bytes.
template <class Visit>
std::size_t scanOutsideQuotes(const std::string &text, std::size_t end, Visit visit) {
  bool inQuote = false;
  char quote = 0;
  int depth = 0;
  for (std::size_t p = 0; p < end; ++p) {
    const char c = p < text.size() ? text[p] : '\0';
    if (inQuote) {
      if (c == quote) inQuote = false;
    } else if (c == '"' || c == '\'') {
      inQuote = true;
      quote = c;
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
std::size_t findOutsideQuotes(const std::string &text, const std::string &search,
                              const std::string &needle, std::size_t end = kNone);
// Comma-separated pieces outside quotes and parentheses, trimmed, empty
// pieces dropped.
std::vector<std::string> splitArgs(const std::string &s);
std::string stripThe(std::string s);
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
  std::string error;
  bool failed = false;
  bool unsupported = false;
  // The first error refuses a secret's way out: the program may not run by
  // any other means either.
  bool secretRefused = false;
  bool browser = false;
  std::string mainFile;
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
  // C name -> variable, so a new variable's clash check is one lookup, not a
  // walk of every variable of the body. Rebuilt whenever `vars` changed
  // behind the declaration forms' back (its size then differs).
  std::map<std::string, std::string> varCIndex;
  std::size_t varCIndexSize = static_cast<std::size_t>(-1);
  std::map<std::string, Ty> vars;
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
  std::map<std::string, bool> rxCells;
  std::map<std::string, bool> derivedCells;
  std::map<std::string, bool> secretCells;
  std::map<std::string, bool> userScopedCells;
  // A cell made SECRET because its value is computed from secrets: the
  // secrets it stands for in the audit.
  std::map<std::string, std::vector<std::string>> secretOrigins;
  // A plain variable a secret was copied into (MY NAME IS v SET TO …, SET v
  // TO …) in the body being compiled: the secrets it may hold, and whether
  // every one is scoped FOR CURRENT USER. Only ever grows within a body: a
  // later plain value may not be the one a branch or a loop leaves.
  struct SecretCopy {
    std::vector<std::string> origins;
    bool scoped = true;
  };
  std::map<std::string, SecretCopy> secretVars;
  // Parameters a function's body shows through a way out, by function: the
  // way, for the message at a call that passes a secret to them.
  std::map<std::string, std::map<std::string, std::string>> shownParams;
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
  std::vector<RxDerivedDef> derived;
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
  std::string callbackText;
  std::map<std::string, Ty> sharedVars;
  // Compiling a WHEN REACTIVE handler, whose arena is reset after each run.
  bool scratchArena = false;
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
  // An imported file's path as its IMPORT line resolves it: relative to the
  // main file's folder when it lies below that folder, else as found.
  std::string shownPath(const std::string &file) const;
  Ty parseTy(const std::string &word) const;
  Param parseParam(const std::string &text) const;
  void expectTy(uint32_t line, const Ty &actual, const Ty &wanted, const std::string &context);
  Expr coerceTo(uint32_t line, const Expr &e, const Ty &wanted, const std::string &context);
  static Expr coerceText(const Expr &e);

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
  // The text with the inside of its double-quoted literals blanked: words of
  // program text never name a secret value (the BIND forms keep them).
  static std::string withoutLiterals(const std::string &text);
  // The SECRET cell or field a word of secretTouchNames names ("" for none).
  std::string secretNamed(const std::string &word) const;
  // The secret-access rule for one way a value leaves the program (BIND, SAY,
  // UPDATE, a reply...): the first SECRET word that no WATCH … FOR CURRENT
  // USER scopes fails the line, with the way named in the message; false then.
  bool lintSecretExit(uint32_t line, const std::string &text, const std::string &way);
  void lintSecretBind(uint32_t line, const std::string &text) { lintSecretExit(line, text, "BIND"); }
  static std::string secretExitMessage(const std::string &word, const std::string &way);
  // The names the audit records as seen when text is shown, in text order,
  // duplicates kept: a derived SECRET cell stands for the secrets it reads.
  std::vector<std::string> secretAuditNames(const std::string &text) const;
  // A call whose arguments leave the program (a reply, a stream, a cookie,
  // the page): the secret-access rule over argsText, and code wrapped so that
  // the audit records the secrets it sends. Other calls: code unchanged.
  std::string guardSecretCall(uint32_t line, const std::string &fn, const std::string &argsText,
                              const std::string &code);
  // A call of a FUNCTION compiled before: an argument given to a parameter
  // the function shows follows the secret rule of that way out, and code is
  // wrapped so that the audit records the secrets it passes.
  std::string guardSecretArgs(uint32_t line, const std::string &fn, const std::vector<std::string> &args,
                              const std::string &code);
  // Every word of text that names a secret is scoped FOR CURRENT USER.
  bool secretsAllScoped(const std::string &text) const;
  // Records that variable `name` was given `valueText`: when it reads a
  // secret, the variable holds that secret from here on (secretVars).
  void copySecretInto(const std::string &name, const std::string &valueText);
  // The secrets a word naming such a variable holds; null for any other word.
  const SecretCopy *secretCopyNamed(const std::string &word) const;
  // A body starts: no variable holds a secret yet.
  void clearVars() {
    vars.clear();
    secretVars.clear();
  }
};

// Appends a top-level statement line (file: currentFile).
void pushTop(BC &bc, uint32_t line, const std::string &text);

// Name of a new cell: the innermost ENTITY name + "." + the plain name.
std::string rxScopedCellName(const std::vector<std::string> &scopes, const std::string &name);
// The declared cell a written name means (plain first, then scoped); the
// cleaned name when none matches.
std::string resolveRxCellName(const std::map<std::string, bool> &cells,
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
std::string checkedObject(const std::string &code, const std::string &bp, const std::string &shown, uint32_t line);

// "#line <line> \"<path>\"\n" for a line of `path` (else of currentFile,
// else of mainFile): C compiler messages then point at the source line.
std::string lineDirective(const BC &bc, uint32_t line, const std::string &path);

// Statement compiler: one trimmed statement line to C appended to `out`.
void stmt(BC &bc, const std::string &line, uint32_t lineNo, std::ostream &out,
          const std::string &path);

}  // namespace quib::build
