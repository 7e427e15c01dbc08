// The three printers of the program tree: canonical source (FMT), the tree
// dump, and the flattened program with a file marker before every line.

#include <sstream>

#include "quib/frontend.h"
#include "stmt_split.h"
#include "text_ci.h"

namespace quib {
namespace {

using fe::restAfter;
using fe::startsCI;

void indent(std::ostringstream &out, int depth) {
  for (int i = 0; i < depth; ++i) out << "  ";
}

bool hasExpr(const Stmt &s) { return s.expr.kind != AstKind::Empty; }

// The condition of an IF or WHILE header as written after its keyword.
std::string headerCondition(const std::string &text, std::size_t keywordLen) {
  std::string c = text.size() > keywordLen ? text.substr(keywordLen) : std::string();
  fe::stripDo(c);
  return formatExpr(c);
}

std::size_t speakKeywordLen(const std::string &text) {
  if (startsCI(text, "SPEAK ") || startsCI(text, "SHOUT ")) return 6;
  if (startsCI(text, "SAY ")) return 4;
  return 5;  // YELL
}

// Length of the keyword of a declaration line (0 when it has none).
std::size_t declKeywordLen(const std::string &text) {
  for (const char *kw : {"MY NAME IS ", "SECRET REMEMBER ", "REMEMBER "})
    if (startsCI(text, kw)) return std::char_traits<char>::length(kw);
  return 0;
}

// Name, type and value of MY NAME IS / REMEMBER, from the statement's fields;
// the value phrase is the one the parser split off.
void writeDeclaration(std::ostringstream &out, const Stmt &s) {
  out << s.name;
  if (!s.ty.empty()) out << " AS " << s.ty;
  fe::DeclParts d = fe::splitDeclaration(restAfter(s.text, declKeywordLen(s.text)));
  if (hasExpr(s) && d.hasValue) out << " SET TO " << formatExpr(d.value);
  out << "\n";
}

// Blocks that the front end keeps as single lines (each line a Raw
// statement): the header of a FLOW or ROUTES block, and its END line.
enum class LineBlock { None, Opens, Closes };
LineBlock lineBlock(const Stmt &s) {
  if (s.kind != StmtKind::Raw) return LineBlock::None;
  const std::string up = fe::toUpperCopy(s.text);
  if (startsCI(s.text, "FLOW ") || startsCI(s.text, "ROUTES ") || up == "ROUTES") return LineBlock::Opens;
  for (const char *end : {"END FLOW", "ENDFLOW", "END ROUTES", "ENDROUTES"})
    if (up == end) return LineBlock::Closes;
  return LineBlock::None;
}

// SET target TO value, with its keywords in capitals like every assignment;
// the value stays as written, as every line the formatter does not rewrite.
// The target is the text before the first TO, as the compilers split it; a
// target holding a quote keeps its line as written but for the keyword.
void writeSet(std::ostringstream &out, const Stmt &s) {
  const std::string rest = fe::trimCopy(restAfter(s.text, 4));
  fe::AssignParts a = fe::splitAssignment(rest);
  out << "SET ";
  if (hasExpr(s) && a.hasValue && a.target.find_first_of("\"'") == std::string::npos)
    out << a.target << " TO " << fe::trimCopy(a.value);
  else
    out << rest;
  out << "\n";
}

// Canonical source writer. A line that leaves a triple-quoted run open runs
// to the end of the input: it is written as it stands and nothing follows it,
// since a closing line written after it would become part of the text.
// Triple quotes in a comment line open no run.
struct Formatter {
  std::ostringstream out;
  bool runOpen = false;

  // Comment lines at `depth`; an empty entry is one blank line.
  void layout(const std::vector<std::string> &lines, int depth) {
    for (const std::string &l : lines) {
      if (runOpen) return;
      if (!l.empty()) {
        indent(out, depth);
        out << l;
      }
      out << "\n";
    }
  }
  void body(const std::vector<Stmt> &stmts, const std::vector<std::string> &trailing, int depth) {
    // The lines of a FLOW or ROUTES block stand as lines of their own in the
    // tree; they are indented one level inside it all the same.
    int inner = 0;
    for (const Stmt &b : stmts) {
      const LineBlock lb = lineBlock(b);
      if (lb == LineBlock::Closes && inner > 0) --inner;
      stmt(b, depth + inner);
      if (lb == LineBlock::Opens) ++inner;
    }
    layout(trailing, depth);
  }
  void closing(int depth, const char *words) {
    if (runOpen) return;
    indent(out, depth);
    out << words << "\n";
  }
  void block(const Stmt &s, int depth, const char *closingWords) {
    body(s.body, s.bodyTrailing, depth + 1);
    closing(depth, closingWords);
  }
  void stmt(const Stmt &s, int depth);
};

void Formatter::stmt(const Stmt &s, int depth) {
  if (s.kind == StmtKind::Empty) return;
  layout(s.leading, depth);
  if (runOpen) return;
  indent(out, depth);
  if (fe::leavesRunOpen(s.text)) {
    out << s.text << "\n";
    runOpen = true;
    return;
  }
  switch (s.kind) {
    case StmtKind::Import: out << "IMPORT " << s.extra << "\n"; break;
    case StmtKind::Speak: {
      std::size_t n = speakKeywordLen(s.text);
      out << s.text.substr(0, std::min(n, s.text.size())) << formatExpr(restAfter(s.text, n)) << "\n";
      break;
    }
    case StmtKind::Let:
      out << "MY NAME IS ";
      writeDeclaration(out, s);
      break;
    case StmtKind::Remember:
      out << (s.secret ? "SECRET REMEMBER " : "REMEMBER ");
      writeDeclaration(out, s);
      break;
    case StmtKind::Change: {
      // Without a value the line stays "CHANGE <name>": writing " TO " with
      // nothing after it would make the next read take " TO" into the name.
      fe::AssignParts a = fe::splitAssignment(restAfter(s.text, 7));
      out << "CHANGE " << s.name;
      if (hasExpr(s) && a.hasValue) out << " TO " << formatExpr(a.value);
      out << "\n";
      break;
    }
    case StmtKind::Set: writeSet(out, s); break;
    case StmtKind::If:
      out << "IF " << headerCondition(s.text, 3) << " DO\n";
      body(s.body, s.bodyTrailing, depth + 1);
      // An else branch holding only comments keeps its OTHERWISE line, so
      // the comments stay where they were.
      if (!s.elseBody.empty() || !s.elseTrailing.empty()) {
        closing(depth, "OTHERWISE");
        body(s.elseBody, s.elseTrailing, depth + 1);
      }
      closing(depth, "END IF");
      break;
    case StmtKind::While:
      out << "WHILE " << headerCondition(s.text, 6) << " DO\n";
      block(s, depth, "END WHILE");
      break;
    case StmtKind::Function:
      out << "THIS IS FUNCTION " << s.name;
      if (!s.extra.empty()) out << " WITH " << s.extra;
      if (!s.ty.empty()) out << " GIVES BACK " << s.ty;
      out << " DO\n";
      block(s, depth, "END FUNCTION");
      break;
    case StmtKind::Blueprint:
      out << s.text << "\n";
      block(s, depth, "END CLASS");
      break;
    case StmtKind::WhenReactive:
      out << s.text << "\n";
      block(s, depth, "END WHEN REACTIVE");
      break;
    case StmtKind::When:
      out << s.text << "\n";
      block(s, depth, "END WHEN");
      break;
    default: out << s.text << "\n"; break;
  }
}

void dumpStmt(std::ostringstream &out, const Stmt &s, int depth) {
  indent(out, depth);
  out << stmtKindName(s.kind);
  if (!s.name.empty()) out << " name=" << s.name;
  if (!s.ty.empty()) out << " ty=" << s.ty;
  if (hasExpr(s)) out << " expr=" << astKindName(s.expr.kind);
  out << " line=" << s.line;
  if (!s.file.empty()) out << " file=" << s.file;
  out << "\n";
  for (const Stmt &b : s.body) dumpStmt(out, b, depth + 1);
  if (!s.elseBody.empty()) {
    indent(out, depth);
    out << "else\n";
    for (const Stmt &b : s.elseBody) dumpStmt(out, b, depth + 1);
  }
}

// The marker for statement `s` at line n; nothing for line 0.
void emitFlattenLoc(std::ostringstream &out, const Stmt &s, uint32_t n) {
  if (n == 0) return;
  out << makeQuibFileMarker(s.file.empty() ? "quib" : s.file, n) << "\n";
}

void flattenStmt(std::ostringstream &out, const Stmt &s);

// A block's closing line, canonical. A block that was never closed gets no
// closing line, so the program-level parser still sees it open and reports
// it rather than silently taking the rest of the file into it.
void flattenClose(std::ostringstream &out, const Stmt &s, const char *closing) {
  if (s.endLine == 0) return;
  emitFlattenLoc(out, s, s.endLine);
  out << closing << "\n";
}

void flattenBlock(std::ostringstream &out, const Stmt &s, const char *closing) {
  emitFlattenLoc(out, s, s.line);
  out << s.text << "\n";
  for (const Stmt &b : s.body) flattenStmt(out, b);
  flattenClose(out, s, closing);
}

void flattenStmt(std::ostringstream &out, const Stmt &s) {
  switch (s.kind) {
    case StmtKind::Empty: return;
    case StmtKind::If: {
      emitFlattenLoc(out, s, s.line);
      out << s.text << "\n";
      for (const Stmt &b : s.body) flattenStmt(out, b);
      if (!s.elseBody.empty()) {
        // The else line sits just above the first else statement, unless
        // that statement was written on the else line itself.
        uint32_t first = s.elseBody.front().line;
        if (first != 0 && first == s.elseLine) emitFlattenLoc(out, s, first);
        else emitFlattenLoc(out, s, first <= 1 ? s.line : first - 1);
        out << "OTHERWISE\n";
        for (const Stmt &b : s.elseBody) flattenStmt(out, b);
      }
      flattenClose(out, s, "END IF");
      return;
    }
    case StmtKind::While: flattenBlock(out, s, "END WHILE"); return;
    case StmtKind::Function: flattenBlock(out, s, "END FUNCTION"); return;
    case StmtKind::Blueprint: flattenBlock(out, s, "END BLUEPRINT"); return;
    case StmtKind::WhenReactive: flattenBlock(out, s, "END WHEN REACTIVE"); return;
    case StmtKind::When: flattenBlock(out, s, "END WHEN"); return;
    case StmtKind::WearStyle:
      emitFlattenLoc(out, s, s.line);
      if (!s.extra.empty() && fe::countTripleQuotes(s.text) == 1)
        out << "WEAR STYLE \"\"\"" << s.extra << "\"\"\"\n";  // close the run left open
      else
        out << s.text << "\n";
      return;
    default:
      emitFlattenLoc(out, s, s.line);
      out << s.text << "\n";
      return;
  }
}

// A carriage return that ends a line's content (one kept inside a text,
// say) is written twice: reading drops the one of a CR LF line end and keeps
// the other, so the output reads back to the same program.
std::string keepLineEndReturns(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' && !out.empty() && out.back() == '\r') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string formatProgram(const Program &program) {
  Formatter f;
  f.body(program.stmts, program.trailing, 0);
  return keepLineEndReturns(f.out.str());
}

std::string formatQuibSource(const std::string &source) { return formatProgram(parseQuib(source)); }

std::string dumpProgram(const Program &program) {
  std::ostringstream out;
  out << "quib-ast-program stmts=" << program.stmts.size() << "\n";
  for (const Stmt &s : program.stmts) dumpStmt(out, s, 0);
  if (!program.error.empty()) out << "error line=" << program.errorLine << " " << program.error << "\n";
  return out.str();
}

std::string flattenProgram(const Program &program) {
  std::ostringstream out;
  for (const Stmt &s : program.stmts) flattenStmt(out, s);
  return out.str();
}

const char *stmtKindName(StmtKind kind) {
  static const char *const kNames[] = {
      "Empty",     "Import",    "Speak",     "Let",         "Remember",  "Change", "Set",
      "Ask",       "GiveBack",  "If",        "While",       "MakeSure",  "AddTo",  "PutIn",
      "Function",  "Blueprint", "WhenReactive", "When",     "Block",     "Watch",  "PushWatch",
      "Bind",      "WearStyle", "NamePage",  "BeginColumn", "EndColumn", "LayOut", "Paint",
      "Raw",
  };
  std::size_t i = std::size_t(kind);
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

const char *astKindName(AstKind kind) {
  static const char *const kNames[] = {"Ident", "Number", "String", "Unary", "Binary", "Group", "Call", "Empty"};
  std::size_t i = std::size_t(kind);
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

const std::set<std::string> &formatterKeywords() {
  static const std::set<std::string> kWords = {
    "ADD",    "AND",      "AS",       "ASK",      "BACK",     "BACKGROUND", "BEGIN",     "BIND",    "BLUEPRINT",
    "BORN",   "BY",       "CHANGE",   "CHANGES",  "CLASS",    "COLUMN",     "DIVIDE",    "DIVIDED", "DO",
    "ELSE",   "END",      "EQUAL",    "EQUALS",   "FUNCTION", "GIVE",       "GIVES",     "GREATER", "HAS",
    "IF",     "IMPORT",   "IS",       "LAY",      "LESS",     "MAKE",       "METHOD",    "MULTIPLIED", "MULTIPLY",
    "MY",     "NAME",     "NEW",      "NOT",      "OF",       "OR",         "OTHERWISE", "OUT",     "PAINT",
    "PAGE",   "PUSH",     "REACTIVE", "REMEMBER", "RETURNS",  "ROW",        "SAY",       "SCREEN",  "SECRET",
    "SET",    "SHOUT",    "SPEAK",    "STYLE",    "SUBTRACT", "SURE",       "THAN",      "THE",     "THIS",
    "TO",     "WATCH",    "WEAK",     "WEAR",     "WHEN",     "WHILE",      "WITH",      "YELL",
  };
  return kWords;
}

}  // namespace quib
