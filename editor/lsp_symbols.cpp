// The symbol index of one document, the keyword tables, and navigation:
// hover, definition, references, rename and the document outline.
#include <algorithm>
#include <functional>

#include "lsp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include "quib/frontend.h"

namespace quib::lsp {

const std::vector<std::string> kStmtKeywords = {
    "print", "let",    "var",      "fn",     "return",   "if",       "else",     "while",  "for",     "in",
    "break", "try",    "catch",    "throw",  "arena",    "import",   "struct",   "init",   "private", "test",
    "assert", "signal", "secret",  "derived", "effect",  "batch",    "watch",    "bind",   "from",    "where",
    "as",    "on",     "fill",     "paint",  "layout",   "page",     "raw",      "MY",     "NAME",    "IS",
    "SET",   "TO",     "AS",       "SPEAK",  "ASK",      "WITH",     "REMEMBER", "WATCH",  "PUSH",    "WHEN",
    "IF",    "DO",     "END",      "WHILE",  "FOR",      "IMPORT",   "GIVE",     "BACK",   "MAKE",    "SURE",
    "CHANGE", "INCREASE", "DECREASE", "THE", "THIS",     "FUNCTION", "BLUEPRINT", "SECRET", "BIND",   "BEGIN",
    "COLUMN", "LAY",   "OUT",      "PAINT"};
const std::vector<std::string> kTypeKeywords = {"int",  "float",   "str",     "bool", "json",  "list",   "map",
                                                "Server", "Request", "Db",    "NUMBER", "INTEGER", "TEXT", "FLAG",
                                                "LIST", "MAP",     "JSON",    "TRUE", "FALSE", "true",   "false"};
const std::vector<std::string> kExprKeywords = {"ADD", "SUBTRACT", "MULTIPLY", "DIVIDE",     "AND",
                                                "EQUALS", "NOT",   "MULTIPLIED", "DIVIDED", "BY"};

bool keywordOfSyntax(const std::string &entry, Syntax syntax) {
  return (toUpperCopy(entry) == entry) == (syntax == Syntax::Conversational);
}

int findKeyword(const std::vector<std::string> &table, const std::string &word, Syntax syntax) {
  const std::string w = syntax == Syntax::Conversational ? toUpperCopy(word) : word;
  for (std::size_t i = 0; i < table.size(); i++)
    if (table[i] == w && keywordOfSyntax(table[i], syntax)) return int(i);
  return -1;
}

std::string normalizeType(const std::string &t) {
  static const std::pair<const char *, const char *> kForms[] = {
      {"NUMBER", "NUMBER"}, {"NUM", "NUMBER"}, {"INTEGER", "INTEGER"}, {"INT", "INTEGER"}, {"TEXT", "TEXT"},
      {"STRING", "TEXT"},   {"FLAG", "FLAG"},  {"BOOL", "FLAG"},        {"BOOLEAN", "FLAG"}, {"LIST", "LIST"},
      {"MAP", "MAP"},       {"JSON", "JSON"}};
  const std::string trimmed = trimCopy(t);
  const std::string u = toUpperCopy(trimmed);
  for (const auto &[written, canonical] : kForms)
    if (u == written) return canonical;
  return trimmed;
}

// A canonical type word as the document's syntax writes it.
std::string shownType(const std::string &word, Syntax syntax) {
  static const std::pair<const char *, const char *> kV2[] = {
      {"INTEGER", "int"}, {"NUMBER", "float"},  {"TEXT", "str"},          {"FLAG", "bool"},
      {"JSON", "json"},   {"LIST", "list"},     {"MAP", "map"},           {"SERVER", "Server"},
      {"REQUEST", "Request"}, {"DATABASE", "Db"},
  };
  if (syntax == Syntax::V2)
    for (const auto &[v1, v2] : kV2)
      if (word == v1) return v2;
  return word;
}

namespace {

// A type word of either syntax as its canonical word (float -> NUMBER).
std::string canonicalType(const std::string &word) {
  static const std::pair<const char *, const char *> kV2[] = {
      {"float", "NUMBER"}, {"int", "INTEGER"}, {"str", "TEXT"}, {"bool", "FLAG"},
      {"json", "JSON"},    {"list", "LIST"},   {"map", "MAP"},
  };
  const std::string t = trimCopy(word);
  for (const auto &[v2, canonical] : kV2)
    if (t == v2) return canonical;
  return normalizeType(t);
}

}  // namespace

Symbol inSyntax(Symbol s, Syntax from, Syntax to) {
  if (from == to || (s.kind != "function" && s.kind != "method")) return s;
  // Each label "name: type" or "name AS TYPE" written the other way.
  std::string list;
  for (std::string &label : s.params) {
    const std::size_t colon = label.find(':'), as = toUpperCopy(label).find(" AS ");
    const std::size_t cut = from == Syntax::V2 ? colon : as;
    const std::string name = trimCopy(label.substr(0, cut));
    const std::string type = cut == std::string::npos ? "" : label.substr(cut + (from == Syntax::V2 ? 1 : 4));
    label = type.empty() ? name : name + (to == Syntax::V2 ? ": " : " AS ") + shownType(canonicalType(type), to);
    list += (list.empty() ? "" : ", ") + label;
  }
  const std::string result = s.detail.empty() ? "" : shownType(s.detail, to);
  if (to == Syntax::V2)
    s.signature = "fn " + s.name + "(" + list + ")" + (result.empty() ? "" : " -> " + result);
  else
    s.signature = "THIS IS FUNCTION " + s.name + (list.empty() ? "" : " WITH " + list) +
                  (result.empty() ? "" : " GIVES BACK " + result);
  if (s.kind == "function") {
    s.doc.clear();
    s.doc = symbolDoc(s, to);
  }
  return s;
}

namespace {

bool knownType(const std::string &t) {
  static const char *kKnown[] = {"NUMBER", "INTEGER", "TEXT", "FLAG", "LIST", "MAP", "JSON"};
  const std::string u = toUpperCopy(t);
  for (const char *k : kKnown)
    if (u == k) return true;
  return false;
}

// The type a value's text gives its name, as the Build types it: an integer
// literal INTEGER, any other number NUMBER, a string TEXT, TRUE / FALSE
// FLAG, "NEW P" the struct P; "" when the text says nothing.
std::string valueType(const std::string &value) {
  const std::string t = trimCopy(value);
  if (t.empty()) return "";
  if (t[0] == '"') return "TEXT";
  const std::string u = toUpperCopy(t);
  if (u == "TRUE" || u == "FALSE") return "FLAG";
  if (u.rfind("NEW ", 0) == 0) {
    const std::string rest = trimCopy(t.substr(4));
    std::size_t end = 0;
    while (end < rest.size() && isIdentByte(rest[end])) end++;
    return rest.substr(0, end);
  }
  if (t[0] != '-' && t[0] != '.' && !(t[0] >= '0' && t[0] <= '9')) return "";
  const std::size_t digits = t[0] == '-' ? 1 : 0;
  bool integer = t.size() > digits;
  for (std::size_t i = digits; i < t.size(); i++) integer = integer && t[i] >= '0' && t[i] <= '9';
  return integer ? "INTEGER" : "NUMBER";
}

// The text after the first " SET TO " of a declaration line; "" when none.
std::string setValue(const std::string &text) {
  const std::size_t at = toUpperCopy(text).find(" SET TO ");
  return at == std::string::npos ? "" : text.substr(at + 8);
}

// The trimmed text after `prefix` up to the first of the upper-case
// `stops` (" IN ", " AS ", …); "" when the text does not begin with it.
std::string nameAfter(const std::string &text, const std::string &prefix, std::initializer_list<const char *> stops) {
  const std::string u = toUpperCopy(text);
  if (u.rfind(prefix, 0) != 0) return "";
  std::size_t end = text.size();
  for (const char *stop : stops) end = std::min(end, u.find(stop, prefix.size()));
  return trimCopy(text.substr(prefix.size(), end - prefix.size()));
}

// A v2 name as written: the lowering renames a block's name that shadows
// an outer one ("x" -> "x__v2_b1").
std::string writtenName(const std::string &name) {
  const std::size_t at = name.rfind("__v2_b");
  if (at == std::string::npos || at == 0 || at + 6 == name.size()) return name;
  for (std::size_t i = at + 6; i < name.size(); i++)
    if (name[i] < '0' || name[i] > '9') return name;
  return name.substr(0, at);
}

bool endsWithDo(const std::string &u) { return u == "DO" || (u.size() > 3 && u.compare(u.size() - 3, 3, " DO") == 0); }

// The header of a method or an initialiser, upper-cased: its keyword's length.
std::size_t routineHeader(const std::string &u) {
  for (const char *k : {"METHOD ", "PRIVATE METHOD ", "SECRET METHOD ", "WHEN BORN"})
    if (u.rfind(k, 0) == 0) return std::strlen(k);
  return 0;
}

// Parameter text split at commas outside parentheses and brackets.
std::vector<std::string> splitParams(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : text) {
    if (c == '(' || c == '[' || c == '{') depth++;
    if (c == ')' || c == ']' || c == '}') depth--;
    if (c == ',' && depth == 0) {
      out.push_back(trimCopy(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(trimCopy(cur));
  std::vector<std::string> kept;
  for (std::string &p : out)
    if (!p.empty()) kept.push_back(p);
  return kept;
}

// The text between the first '(' at or after `from` and its closing ')'.
bool parenText(const std::string &line, std::size_t from, std::string &inside) {
  const std::size_t open = line.find('(', from);
  if (open == std::string::npos) return false;
  int depth = 0;
  for (std::size_t i = open; i < line.size(); i++) {
    if (line[i] == '(') depth++;
    if (line[i] == ')' && --depth == 0) {
      inside = line.substr(open + 1, i - open - 1);
      return true;
    }
  }
  return false;
}

// "name: type" in syntax v2, "name AS TYPE" in the conversational syntax;
// the name alone without a type.
std::string typedName(const std::string &name, const std::string &type, Syntax syntax) {
  if (type.empty()) return name;
  return name + (syntax == Syntax::V2 ? ": " : " AS ") + shownType(type, syntax);
}

const Symbol *visibleAt(const std::vector<Symbol> &symbols, int line, const std::string &word);
int homeAt(const std::vector<Symbol> &symbols, int line);

// A body of the program: its header line through its closing line.
struct Block {
  int begin = 0, end = 0;
  bool routine = false;  // a function, method or initialiser
  std::string owner;     // a struct's body: the struct
};

struct Scanner {
  const Document &doc;
  std::vector<std::vector<Span>> spans;
  std::vector<Symbol> out;
  std::vector<Block> blocks;  // [0]: the whole document

  static int lineOf(const quib::Stmt &st) { return st.line > 0 ? int(st.line) - 1 : 0; }

  // The blocks of a statement list whose lines end by `end`: bodies the
  // parser nests, and those it leaves as header and END lines (FOR EACH,
  // ATTEMPT, METHOD …) matched here.
  void collect(const std::vector<quib::Stmt> &list, int end) {
    std::vector<std::size_t> open;
    for (const quib::Stmt &st : list) {
      const int line = lineOf(st);
      if (st.kind == StmtKind::Raw || st.kind == StmtKind::Empty) {
        const std::string u = toUpperCopy(trimCopy(st.text));
        const bool opens = endsWithDo(u);
        const bool ends = u.rfind("END ", 0) == 0;
        if ((ends || (opens && u.rfind("OTHERWISE", 0) == 0)) && !open.empty()) {
          Block &b = blocks[open.back()];
          b.end = std::max(b.begin, ends ? line : line - 1);
          open.pop_back();
        }
        if (opens) {
          open.push_back(blocks.size());
          blocks.push_back({line, end, routineHeader(u) > 0, ""});
        }
        continue;
      }
      if (st.body.empty() && st.elseBody.empty() && st.kind != StmtKind::Function) continue;
      const int close = st.endLine > 0 ? std::max(line, std::min(int(st.endLine) - 1, end)) : end;
      const int elseAt = st.elseLine > 0 ? int(st.elseLine) - 1 : -1;
      const int bodyEnd = elseAt > line && elseAt <= close ? elseAt - 1 : close;
      std::string owner;
      if (st.kind == StmtKind::Blueprint) owner = trimCopy(st.name.substr(0, st.name.find_first_of(" \t")));
      blocks.push_back({line, bodyEnd, st.kind == StmtKind::Function, owner});
      collect(st.body, bodyEnd);
      if (bodyEnd != close) blocks.push_back({elseAt, close, false, ""});
      collect(st.elseBody, close);
    }
  }

  // The innermost block holding `line`; with `header`, one that starts on
  // it counts too.
  const Block &blockAt(int line, bool header) const {
    const Block *best = &blocks[0];
    for (const Block &b : blocks)
      if ((header ? b.begin <= line : b.begin < line) && line <= b.end && b.begin >= best->begin) best = &b;
    return *best;
  }

  // A name of a block: visible from its line to the block's end, inside
  // the routine that holds it. A conversational variable belongs to its
  // whole routine: the Build knows it after the IF or loop that set it.
  void scope(Symbol &s, bool header, bool wholeRoutine = false) const {
    const Block *b = &blockAt(s.line, header);
    if (wholeRoutine) {
      b = &blocks[0];
      for (const Block &r : blocks)
        if (r.routine && r.begin <= s.line && s.line <= r.end && r.begin >= b->begin) b = &r;
    }
    s.scopeBegin = b->begin;
    s.scopeEnd = b->end;
    s.home = -1;
    for (const Block &r : blocks)
      if (&r != &blocks[0] && r.routine && r.begin <= s.line && s.line <= r.end && r.begin > s.home) s.home = r.begin;
  }

  // The name's byte column on the line: its first run outside strings and
  // comments at or after `from`, else its first occurrence, else 0.
  std::size_t columnOf(int line, const std::string &name, std::size_t from = 0) const {
    for (const Run &r : codeRunsOnLine(doc, spans, line, name))
      if (r.begin >= from) return r.begin;
    const std::size_t at = doc.lines[std::size_t(line)].find(name, from);
    return at == std::string::npos ? 0 : at;
  }

  Symbol named(const std::string &name, const char *kind, int line, std::size_t from = 0) const {
    Symbol s;
    s.name = doc.syntax == Syntax::V2 ? writtenName(name) : name;
    s.kind = kind;
    s.line = s.endLine = line;
    s.col = columnOf(line, s.name, from);
    s.endCol = s.col + s.name.size();
    return s;
  }

  // The type of a declaration's value: a literal's, a function's result,
  // or that of a name declared above.
  std::string typeOfValue(const std::string &value, int line) const {
    const std::string t = trimCopy(value);
    if (std::string literal = valueType(t); !literal.empty()) return literal;
    const std::string called = nameAfter(t, "ASK ", {" WITH "});
    for (const Symbol &s : out)
      if (!called.empty() && s.kind == "function" && s.name == called) return s.detail;
    bool plain = !t.empty();
    for (char c : t) plain = plain && isIdentByte(c);
    const Symbol *named = plain ? visibleAt(out, line, t) : nullptr;
    return named && named->kind != "function" && named->kind != "class" ? named->detail : "";
  }

  void add(Symbol s) {
    s.doc = symbolDoc(s, doc.syntax);
    out.push_back(std::move(s));
  }

  // The display line of a routine: the v2 header as written, else the
  // conversational one.
  std::string signatureOf(int line, const std::string &conversational) const {
    if (doc.syntax != Syntax::V2) return conversational;
    std::string sig = trimCopy(doc.lines[std::size_t(line)]);
    if (!sig.empty() && sig.back() == '{') sig = trimCopy(sig.substr(0, sig.size() - 1));
    return sig;
  }

  // A routine's parameters from its conversational WITH list, named on its
  // header line after `from`.
  void parameters(const std::string &list, const std::string &routine, int line, std::size_t from) {
    for (const std::string &piece : splitParams(list)) {
      const std::size_t as = toUpperCopy(piece).find(" AS ");
      Symbol p = named(as == std::string::npos ? piece : trimCopy(piece.substr(0, as)), "parameter", line, from);
      if (p.name.empty()) continue;
      p.detail = as == std::string::npos ? "" : normalizeType(piece.substr(as + 4));
      p.signature = typedName(p.name, p.detail, doc.syntax);
      p.doc = "Parameter of `" + routine + "`";
      scope(p, true);
      out.push_back(std::move(p));
    }
  }

  // The v2 header's parameter labels when the document has one.
  std::vector<std::string> labels(const std::string &list, int line, std::size_t from) const {
    std::string inside;
    if (doc.syntax == Syntax::V2 && parenText(doc.lines[std::size_t(line)], from, inside)) return splitParams(inside);
    return splitParams(list);
  }

  void declaration(const quib::Stmt &st, int line) {
    std::string name = st.name;
    // A child blueprint's statement names its parent after its own name
    // ("Savings FOLLOWS Account"): the symbol is the child alone.
    std::string parent;
    if (st.kind == StmtKind::Blueprint) {
      const std::size_t blank = name.find_first_of(" \t");
      if (blank != std::string::npos) parent = nameAfter(trimCopy(name.substr(blank)), "FOLLOWS ", {});
      name = trimCopy(name.substr(0, blank));
    }
    if (name.empty()) return;
    Symbol s = named(name, "cell", line);
    s.detail = normalizeType(st.ty);
    s.endLine = st.endLine > 0 ? int(st.endLine) - 1 : line;
    if (s.endLine < line || std::size_t(s.endLine) >= doc.lines.size()) s.endLine = line;
    s.global = st.kind != StmtKind::Let;
    switch (st.kind) {
      case StmtKind::Let:
        s.kind = "variable";
        if (s.detail.empty()) s.detail = typeOfValue(setValue(st.text), line);
        scope(s, true, doc.syntax == Syntax::Conversational);
        break;
      case StmtKind::Blueprint: s.kind = "class"; s.owner = parent; break;
      case StmtKind::Function: s.kind = "function"; break;
      default: {
        if (!s.detail.empty() && !knownType(s.detail)) s.detail = valueType(s.detail);
        const std::size_t as = toUpperCopy(st.text).find(" AS ");
        if (s.detail.empty() && as != std::string::npos) {
          const std::string t = trimCopy(st.text.substr(as + 4));
          s.detail = knownType(t) ? normalizeType(t) : valueType(t);
        }
      }
    }
    if (st.kind != StmtKind::Function) {
      add(std::move(s));
      return;
    }
    s.params = labels(st.extra, line, s.endCol);
    s.arity = int(s.params.size());
    std::string conv = "THIS IS FUNCTION " + st.name;
    if (!st.extra.empty()) conv += " WITH " + st.extra;
    if (!st.ty.empty()) conv += " GIVES BACK " + st.ty;
    s.signature = signatureOf(line, conv);
    const std::size_t after = s.endCol;
    add(s);
    parameters(st.extra, s.name, line, after);
  }

  // A line the parser leaves raw that declares: a loop variable, a caught
  // error, a struct's field or method, or a derived value.
  void rawDeclaration(const quib::Stmt &st, int line) {
    const std::string t = trimCopy(st.text);
    const std::string u = toUpperCopy(t);
    const std::string owner = blockAt(line, false).owner;
    if (std::string loop = nameAfter(t, "FOR EACH ", {" IN "}); !loop.empty()) {
      Symbol s = named(loop, "variable", line);
      // The Build reads every item of a list as text, whatever was pushed.
      s.detail = "TEXT";
      s.doc = doc.syntax == Syntax::V2 ? "Loop variable (`for … in`)." : "Loop variable (FOR EACH … IN …).";
      scope(s, true);
      out.push_back(std::move(s));
    } else if (std::string caught = nameAfter(t, "OTHERWISE WITH ", {" DO"}); !caught.empty()) {
      Symbol s = named(caught, "variable", line);
      s.detail = "TEXT";
      s.doc = doc.syntax == Syntax::V2 ? "The error's message (`catch`)." : "The error's message (OTHERWISE WITH …).";
      scope(s, true);
      out.push_back(std::move(s));
    } else if (std::string field = nameAfter(t, "HAS ", {" AS ", " SET TO "}); !field.empty() && !owner.empty()) {
      Symbol s = named(field, "field", line);
      const std::size_t as = u.find(" AS ");
      const std::string value = setValue(t);
      if (as != std::string::npos) s.detail = normalizeType(t.substr(as + 4, u.find(" SET TO ") == std::string::npos ? std::string::npos : u.find(" SET TO ") - as - 4));
      if (s.detail.empty()) s.detail = valueType(value);
      s.signature = typedName(s.name, s.detail, doc.syntax);
      s.doc = "Field of `" + owner + "`";
      s.owner = owner;
      out.push_back(std::move(s));
    } else if (const std::size_t k = routineHeader(u); k > 0 && !owner.empty() && endsWithDo(u)) {
      const std::string head = trimCopy(t.substr(0, t.size() - 2));
      const std::string hu = toUpperCopy(head);
      std::string name = nameAfter(head, hu.substr(0, k), {" WITH ", " GIVES BACK "});
      if (name.empty()) name = doc.syntax == Syntax::V2 ? "init" : "WHEN BORN";
      Symbol s = named(name, "method", line);
      const std::size_t with = hu.find(" WITH "), gives = hu.find(" GIVES BACK ");
      const std::string withList =
          with == std::string::npos ? "" : trimCopy(head.substr(with + 6, gives == std::string::npos ? std::string::npos : gives - with - 6));
      if (gives != std::string::npos) s.detail = normalizeType(head.substr(gives + 12));
      s.params = labels(withList, line, s.endCol);
      s.arity = int(s.params.size());
      s.signature = signatureOf(line, head);
      s.owner = owner;
      s.endLine = blockAt(line, true).end;
      s.doc = "Method of `" + owner + "`";
      const std::size_t after = s.endCol;
      out.push_back(s);
      parameters(withList, s.name, line, after);
    } else {
      derived(st, line);
    }
  }

  // An assignment to a name not declared where it stands declares it.
  void assignment(const quib::Stmt &st, int line) {
    if (st.name.empty() || visibleAt(out, line, st.name)) return;
    for (char c : st.name)
      if (!isIdentByte(c)) return;
    Symbol s = named(st.name, "variable", line);
    const std::size_t to = toUpperCopy(st.text).find(" TO ");
    if (to != std::string::npos) s.detail = typeOfValue(st.text.substr(to + 4), line);
    s.doc = doc.syntax == Syntax::V2 ? "Declared by this assignment: no `let` declares the name before it."
                                     : "Declared by this SET: no MY NAME IS declares the name before it.";
    scope(s, true, doc.syntax == Syntax::Conversational);
    out.push_back(std::move(s));
  }

  // "THE name IS ...": a derived value, written so in a conversational
  // document, lowered so from "derived name = ..." in syntax v2.
  void derived(const quib::Stmt &st, int line) {
    const std::string source = trimCopy(doc.lines[std::size_t(line)]);
    if (doc.syntax == Syntax::V2 && source.rfind("derived", 0) != 0) return;
    const std::string t = trimCopy(st.text);
    const std::string u = toUpperCopy(t);
    if (u.rfind("THE ", 0) != 0 || u.find(" IS ") == std::string::npos) return;
    const std::string rest = trimCopy(t.substr(4));
    const std::size_t is = toUpperCopy(rest).find(" IS ");
    const std::string name = trimCopy(is == std::string::npos ? rest : rest.substr(0, is));
    if (name.empty()) return;
    for (char c : name)
      if (!isIdentByte(c) && c != '.') return;
    Symbol s = named(name, "derived", line);
    s.detail = "NUMBER";
    s.signature = doc.syntax == Syntax::V2 ? source : "THE " + name + " IS …";
    s.global = true;
    add(std::move(s));
  }

  void visit(const quib::Stmt &st) {
    const int line = lineOf(st);
    if (std::size_t(line) < doc.lines.size()) {
      switch (st.kind) {
        case StmtKind::Let:
        case StmtKind::Remember:
        case StmtKind::Function:
        case StmtKind::Blueprint:
        case StmtKind::WhenReactive:
        case StmtKind::Watch:
          if (!st.name.empty()) declaration(st, line);
          break;
        case StmtKind::Raw:
        case StmtKind::Empty:
          rawDeclaration(st, line);
          break;
        case StmtKind::Set: assignment(st, line); break;
        default: break;
      }
    }
    for (const quib::Stmt &c : st.body) visit(c);
    for (const quib::Stmt &c : st.elseBody) visit(c);
  }
};

}  // namespace

namespace {

// The symbols of `before` where their names stand in `now`: lines above
// and below the edited run of lines keep their symbols (those below move
// with the lines added or removed); in the edited run a symbol stays only
// while its line still holds its name. A symbol whose name is gone is left
// out.
std::vector<Symbol> carrySymbols(const std::vector<Symbol> &from, const Document &before, const Document &now) {
  const int nb = int(before.lines.size()), nn = int(now.lines.size());
  int top = 0, bottom = 0;
  while (top < nb && top < nn && before.lines[std::size_t(top)] == now.lines[std::size_t(top)]) top++;
  while (bottom < nb - top && bottom < nn - top &&
         before.lines[std::size_t(nb - 1 - bottom)] == now.lines[std::size_t(nn - 1 - bottom)])
    bottom++;
  auto moved = [&](int line) { return line < top ? line : line >= nb - bottom ? line + nn - nb : -1; };
  const std::vector<std::vector<Span>> spans = lexSpans(now);
  std::vector<Symbol> out;
  for (Symbol s : from) {
    int line = moved(s.line);
    if (line < 0) line = s.line < nn ? s.line : -1;
    if (line < 0) continue;
    // The name's run on the line, the one nearest its old place.
    const Run *best = nullptr;
    std::vector<Run> runs = codeRunsOnLine(now, spans, line, s.name);
    for (const Run &r : runs)
      if (!best || (r.begin > s.col ? r.begin - s.col : s.col - r.begin) <
                       (best->begin > s.col ? best->begin - s.col : s.col - best->begin))
        best = &r;
    if (!best) continue;
    int end = moved(s.endLine);
    if (end < 0) end = line + (s.endLine - s.line);
    s.endLine = std::min(std::max(end, line), nn - 1);
    // Its scope moves with the lines; a bound in the edited run stays.
    // A scope to the end of the text keeps to its end.
    const bool toEnd = s.scopeEnd == nb - 1;
    for (int *bound : {&s.scopeBegin, &s.scopeEnd, &s.home})
      if (*bound >= 0 && moved(*bound) >= 0) *bound = moved(*bound);
    if (toEnd) s.scopeEnd = nn - 1;
    s.line = line;
    s.col = best->begin;
    s.endCol = best->end;
    out.push_back(std::move(s));
  }
  return out;
}

// The 0-based line of the '}' that closes the block whose '{' is the last
// one on `line`, by the braces outside strings and comments; the last line
// when none does.
int closingLine(const Document &doc, const std::vector<std::vector<Span>> &spans, int line) {
  int depth = 0;
  for (int i = line; i < int(doc.lines.size()); i++) {
    const std::string &text = doc.lines[std::size_t(i)];
    for (std::size_t c = 0; c < text.size(); c++) {
      if ((text[c] != '{' && text[c] != '}') || inSpan(spans, i, c)) continue;
      depth += text[c] == '{' ? 1 : -1;
      if (depth == 0 && i > line) return i;
    }
  }
  return int(doc.lines.size()) - 1;
}

// The type of a loop's item over `over` as the Build gives it: a counter
// between whole numbers is an int; an item of a list is text; anything
// else is not known here.
std::string loopItemType(const std::vector<Symbol> &symbols, int line, const std::string &over) {
  auto typeOf = [&](const std::string &text) {
    const std::string t = trimCopy(text);
    if (std::string literal = valueType(t); !literal.empty()) return literal;
    const Symbol *s = visibleAt(symbols, line, t);
    return s && s->kind != "function" && s->kind != "class" ? s->detail : std::string();
  };
  const std::size_t dots = over.find("..");
  if (dots == std::string::npos) return typeOf(over) == "LIST" ? "TEXT" : "";
  return typeOf(over.substr(0, dots)) == "INTEGER" && typeOf(over.substr(dots + 2)) == "INTEGER" ? "INTEGER" : "";
}

// The loop variables of a syntax v2 text that does not lower (a range
// loop, or a loop being typed), read from their `for` headers, for those
// the index does not hold yet.
// A `for NAME in OVER {` header: the name's column and OVER; false for
// any other line.
bool forHeader(const std::string &text, std::size_t &col, std::string &name, std::string &over) {
  auto blank = [&text](std::size_t i) { return i < text.size() && (text[i] == ' ' || text[i] == '\t'); };
  std::size_t i = 0;
  while (blank(i)) i++;
  if (text.compare(i, 3, "for") != 0 || !blank(i + 3)) return false;
  i += 3;
  while (blank(i)) i++;
  col = i;
  while (i < text.size() && isIdentByte(text[i])) i++;
  name = text.substr(col, i - col);
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || !blank(i)) return false;
  while (blank(i)) i++;
  if (text.compare(i, 2, "in") != 0 || !blank(i + 2)) return false;
  const std::string rest = trimCopy(text.substr(i + 2));
  if (rest.empty() || rest.back() != '{') return false;
  over = trimCopy(rest.substr(0, rest.size() - 1));
  return !over.empty();
}

void addLoopsOfText(const Document &doc, std::vector<Symbol> &out) {
  const std::vector<std::vector<Span>> spans = lexSpans(doc);
  for (int line = 0; line < int(doc.lines.size()); line++) {
    std::size_t col = 0;
    std::string name, over;
    if (!forHeader(doc.lines[std::size_t(line)], col, name, over) || inSpan(spans, line, col)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Symbol &s) { return s.name == name && s.line == line; })) continue;
    Symbol s;
    s.name = name;
    s.kind = "variable";
    s.detail = loopItemType(out, line, over);
    s.line = s.endLine = s.scopeBegin = line;
    s.col = col;
    s.endCol = s.col + name.size();
    s.scopeEnd = closingLine(doc, spans, line);
    s.home = homeAt(out, line);
    s.doc = "Loop variable (`for … in`).";
    out.push_back(std::move(s));
  }
}

// The index of a document from its conversational text.
std::vector<Symbol> scanLowered(const Document &doc, const std::string &lowered) {
  const int last = int(doc.lines.size()) - 1;
  Scanner sc{doc, lexSpans(doc), {}, {{0, last, true, ""}}};
  const quib::Program program = quib::parseQuib(lowered);
  sc.collect(program.stmts, last);
  for (const quib::Stmt &st : program.stmts) sc.visit(st);
  return std::move(sc.out);
}

}  // namespace

const std::vector<Symbol> &scanSymbols(const Document &doc, const BuildOptions &server) {
  if (doc.symbols) return *doc.symbols;
  std::vector<Symbol> &out = doc.symbols.emplace();
  const Lowered &lowered = loweredOf(doc, server);
  if (lowered.ok) {
    out = scanLowered(doc, lowered.text);
    return out;
  }
  // Read as conversational text, a v2 document that does not lower would
  // only give nonsense: its last text that lowered stands in, else the
  // text without the lines it stops on.
  if (doc.good) {
    out = carrySymbols(scanSymbols(*doc.good, server), *doc.good, doc);
  } else if (const std::optional<std::string> repaired = loweredWithoutErrors(doc, server)) {
    out = scanLowered(doc, *repaired);
  }
  addLoopsOfText(doc, out);
  return out;
}

std::string symbolDoc(const Symbol &s, Syntax syntax) {
  if (!s.doc.empty()) return s.doc;
  const bool v2 = syntax == Syntax::V2;
  if (s.kind == "function") {
    std::string d = "Quib function";
    if (s.arity == 1) d += " (1 parameter)";
    if (s.arity >= 0 && s.arity != 1) d += " (" + std::to_string(s.arity) + " parameters)";
    if (!s.detail.empty()) d += " → `" + shownType(s.detail, syntax) + "`";
    return d + ".";
  }
  if (s.kind == "variable") return v2 ? "Local binding (`let` / `var`)." : "Local binding (MY NAME IS … SET TO …).";
  if (s.kind == "cell")
    return v2 ? "Reactive cell (`signal`) — changes propagate through `derived` / `effect`."
              : "Reactive cell (REMEMBER) — changes propagate through THE … IS / WHEN REACTIVE.";
  if (s.kind == "derived") return v2 ? "Derived reactive value (`derived x = …`)." : "Derived reactive value (THE x IS …).";
  if (s.kind == "class") return v2 ? "Struct." : "Blueprint.";
  if (s.kind == "parameter") return "Function parameter.";
  return "";
}

// A symbol's kind in the words of the document's syntax.
std::string shownKind(const std::string &kind, Syntax syntax) {
  const bool v2 = syntax == Syntax::V2;
  if (kind == "class") return v2 ? "struct" : "blueprint";
  if (kind == "cell") return v2 ? "signal" : "cell";
  return kind;
}

std::string symbolSummary(const Symbol &s, Syntax syntax) {
  return shownKind(s.kind, syntax) + (s.detail.empty() ? "" : " \xC2\xB7 " + shownType(s.detail, syntax));
}

std::string hoverMarkdown(const Symbol &s, Syntax syntax) {
  std::string md = "**" + s.name + "**";
  if (!s.detail.empty()) md += " `" + shownType(s.detail, syntax) + "`";
  md += " *(" + shownKind(s.kind, syntax) + ")*\n\n";
  std::string block = s.signature;
  if (block.empty() && (s.kind == "variable" || s.kind == "cell" || s.kind == "parameter"))
    block = typedName(s.name, s.detail, syntax);
  if (!block.empty()) md += "```quib\n" + block + "\n```\n\n";
  return md + symbolDoc(s, syntax);
}

bool isMember(const Symbol &s) { return s.kind == "field" || s.kind == "method"; }

namespace {

const Symbol *firstGlobal(const std::vector<Symbol> &symbols, const std::string &word) {
  for (const Symbol &s : symbols)
    if (s.name == word && s.global) return &s;
  return nullptr;
}

// The first line of the innermost function or method holding `line`; -1
// at top level.
int homeAt(const std::vector<Symbol> &symbols, int line) {
  int home = -1;
  for (const Symbol &s : symbols)
    if ((s.kind == "function" || s.kind == "method") && s.line <= line && line <= s.endLine && s.line > home)
      home = s.line;
  return home;
}

// The name as written alone on `line`: the innermost declaration in scope
// there (the latest of one block), else a global.
const Symbol *visibleAt(const std::vector<Symbol> &symbols, int line, const std::string &word) {
  const int home = homeAt(symbols, line);
  const Symbol *best = nullptr;
  for (const Symbol &s : symbols) {
    if (s.name != word || s.global || isMember(s)) continue;
    if (s.line > line || line > s.scopeEnd || s.home != home) continue;
    if (!best || s.scopeBegin > best->scopeBegin || (s.scopeBegin == best->scopeBegin && s.line >= best->line))
      best = &s;
  }
  return best ? best : firstGlobal(symbols, word);
}

// A member of the struct `type` or of a struct it follows.
const Symbol *memberOf(const std::vector<Symbol> &symbols, std::string type, const std::string &word) {
  for (int hops = 0; !type.empty() && hops < 32; hops++) {
    for (const Symbol &s : symbols)
      if (isMember(s) && s.owner == type && s.name == word) return &s;
    std::string parent;
    for (const Symbol &s : symbols)
      if (s.kind == "class" && s.name == type) parent = s.owner;
    type = parent;
  }
  return nullptr;
}

// The name before the '.' that the word starting at byte `begin` follows,
// and where it starts; false when no '.' comes before the word.
bool receiverOf(const std::string &text, std::size_t begin, std::string &receiver, std::size_t &start) {
  auto blankBefore = [&text](std::size_t i) { return i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t'); };
  std::size_t dot = begin;
  while (blankBefore(dot)) dot--;
  if (dot == 0 || text[dot - 1] != '.') return false;
  std::size_t end = dot - 1;
  while (blankBefore(end)) end--;
  start = end;
  while (start > 0 && isIdentByte(text[start - 1])) start--;
  receiver = text.substr(start, end - start);
  return true;
}

bool isSelf(const std::string &receiver) { return receiver == "self" || receiver == "SELF"; }

// The struct whose body holds `line` (what `self` is there).
std::string structAt(const std::vector<Symbol> &symbols, int line) {
  std::string type;
  int at = -1;
  for (const Symbol &s : symbols)
    if (s.kind == "class" && s.line <= line && line <= s.endLine && s.line > at) type = s.name, at = s.line;
  return type;
}

const Symbol *resolve(const Document &doc, const std::vector<Symbol> &symbols, int line, std::size_t begin,
                      const std::string &word, int depth) {
  for (const Symbol &s : symbols)
    if (s.name == word && s.line == line && s.col == begin) return s.global ? firstGlobal(symbols, word) : &s;
  std::string receiver;
  std::size_t start = 0;
  if (!receiverOf(doc.lines[std::size_t(line)], begin, receiver, start)) return visibleAt(symbols, line, word);
  // A member: of the struct whose method holds `self`, else of the type of
  // the name before the '.'.
  if (receiver.empty() || depth > 8) return nullptr;
  std::string type;
  if (isSelf(receiver)) {
    type = structAt(symbols, line);
  } else if (const Symbol *r = resolve(doc, symbols, line, start, receiver, depth + 1)) {
    type = r->detail;
  }
  return memberOf(symbols, type, word);
}

}  // namespace

const Symbol *resolveAt(const Document &doc, const std::vector<Symbol> &symbols, int line, std::size_t begin,
                        const std::string &word) {
  if (line < 0 || std::size_t(line) >= doc.lines.size()) return nullptr;
  return resolve(doc, symbols, line, begin, word, 0);
}

namespace {

// The identifier under the cursor, outside strings and comments; "" else.
std::string wordUnderCursor(const Request &r, const Position &p, std::size_t *start = nullptr) {
  if (p.line < 0) return "";
  std::size_t b = 0;
  std::string w = wordAt(r.doc.lines[std::size_t(p.line)], p.col, &b);
  if (w.empty() || inSpan(lexSpans(r.doc), p.line, b)) return "";
  if (start) *start = b;
  return w;
}

json location(const Document &doc, int line, std::size_t b1, std::size_t b2) {
  return json{{"uri", doc.uri}, {"range", rangeJson(doc, line, b1, line, b2)}};
}

std::string fileUri(const std::string &path) {
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-_.~", c)) {
      uri += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

// A file the document's analysis read (an import, a standard-library
// file): its open text, else the file itself.
std::shared_ptr<const Document> documentFor(const Request &r, const std::string &path) {
  for (const Document *d : r.open)
    if (!d->path.empty() && std::filesystem::path(d->path).lexically_normal().string() == path) return std::shared_ptr<const Document>(d, [](const Document *) {});
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::make_shared<const Document>(makeDocument(fileUri(path), text));
}

// Where `word` is declared: in the document, else in a file it imports.
struct Declared {
  std::shared_ptr<const Document> doc;  // null when nowhere
  const Symbol *symbol = nullptr;
};

// A name another file gives its importers: a global, or a variable of its
// top level.
const Symbol *exported(const std::vector<Symbol> &symbols, const std::string &word) {
  for (const Symbol &s : symbols)
    if (s.name == word && !isMember(s) && (s.global || (s.kind == "variable" && s.home < 0 && s.scopeBegin == 0)))
      return &s;
  return nullptr;
}

// What `word` names in the files `doc` imports.
Declared importedDeclaration(const Request &r, const Document &doc, const std::string &word) {
  for (const std::string &path : importsOf(doc, r.options)) {
    std::shared_ptr<const Document> other = documentFor(r, path);
    if (!other) continue;
    if (const Symbol *s = exported(scanSymbols(*other, r.options), word)) return {other, s};
  }
  return {};
}

}  // namespace

std::vector<std::shared_ptr<const Document>> importedDocuments(const Request &r) {
  std::vector<std::shared_ptr<const Document>> out;
  for (const std::string &path : importsOf(r.doc, r.options))
    if (std::shared_ptr<const Document> other = documentFor(r, path)) out.push_back(std::move(other));
  return out;
}

std::vector<Symbol> withImportedSymbols(const Request &r) {
  std::vector<Symbol> out = scanSymbols(r.doc, r.options);
  auto known = [&out](const std::string &name) {
    return std::any_of(out.begin(), out.end(), [&name](const Symbol &s) { return s.name == name && !isMember(s); });
  };
  for (const std::string &path : importsOf(r.doc, r.options)) {
    const std::shared_ptr<const Document> other = documentFor(r, path);
    if (!other) continue;
    for (const Symbol &s : scanSymbols(*other, r.options))
      if (exported(scanSymbols(*other, r.options), s.name) == &s && !known(s.name))
        out.push_back(inSyntax(s, other->syntax, r.doc.syntax));
  }
  return out;
}

namespace {

// A member of the struct `type` or of a struct it follows, in the document
// or in a file it imports (a struct and its parent may each be in either).
Declared memberDeclaration(const Request &r, std::string type, const std::string &word) {
  std::vector<std::shared_ptr<const Document>> docs{std::shared_ptr<const Document>(&r.doc, [](const Document *) {})};
  for (std::shared_ptr<const Document> &other : importedDocuments(r)) docs.push_back(std::move(other));
  for (int hops = 0; !type.empty() && hops < 32; hops++) {
    std::string parent;
    for (const auto &doc : docs) {
      const std::vector<Symbol> &symbols = scanSymbols(*doc, r.options);
      if (const Symbol *m = memberOf(symbols, type, word)) return {doc, m};
      for (const Symbol &s : symbols)
        if (s.kind == "class" && s.name == type && parent.empty()) parent = s.owner;
    }
    type = parent;
  }
  return {};
}

// The declaration of the word starting at byte `begin` of `line`: in the
// document itself, where the word is written, else in what it imports. A
// member after '.' is looked up in its receiver's struct wherever that is
// declared.
Declared declaration(const Request &r, int line, std::size_t begin, const std::string &word, int depth = 0) {
  Declared d;
  const std::vector<Symbol> &symbols = scanSymbols(r.doc, r.options);
  d.symbol = resolveAt(r.doc, symbols, line, begin, word);
  if (d.symbol) {
    d.doc = std::shared_ptr<const Document>(&r.doc, [](const Document *) {});
    return d;
  }
  std::string receiver;
  std::size_t start = 0;
  if (depth < 8 && line >= 0 && std::size_t(line) < r.doc.lines.size() &&
      receiverOf(r.doc.lines[std::size_t(line)], begin, receiver, start) && !receiver.empty()) {
    std::string type;
    if (isSelf(receiver)) {
      type = structAt(symbols, line);
    } else if (const Declared held = declaration(r, line, start, receiver, depth + 1); held.symbol) {
      type = held.symbol->detail;
    }
    if (Declared m = memberDeclaration(r, type, word); m.symbol) return m;
  }
  return importedDeclaration(r, r.doc, word);
}

// The open documents a rename or a search for references of a name of
// `declaring` reaches: that file and every open document that imports it.
std::vector<std::shared_ptr<const Document>> reach(const Request &r, const std::shared_ptr<const Document> &declaring) {
  std::vector<std::shared_ptr<const Document>> out{declaring};
  auto add = [&out](const Document *d) {
    for (const auto &o : out)
      if (o->uri == d->uri) return;
    out.push_back(std::shared_ptr<const Document>(d, [](const Document *) {}));
  };
  add(&r.doc);
  if (declaring->path.empty()) return out;
  const std::string path = std::filesystem::path(declaring->path).lexically_normal().string();
  for (const Document *d : r.open) {
    const std::vector<std::string> imports = importsOf(*d, r.options);
    if (std::find(imports.begin(), imports.end(), path) != imports.end()) add(d);
  }
  return out;
}

}  // namespace

Reply handleHover(const Request &r) {
  const Position p = readPosition(r.doc, r.params);
  std::size_t begin = 0;
  const std::string word = wordUnderCursor(r, p, &begin);
  if (word.empty()) return {};
  std::string text;
  if (const Declared d = declaration(r, p.line, begin, word); d.symbol) {
    text = hoverMarkdown(inSyntax(*d.symbol, d.doc->syntax, r.doc.syntax), r.doc.syntax);
  } else if (findKeyword(kTypeKeywords, word, r.doc.syntax) >= 0) {
    text = "**" + word + "** *(type)*\n\nQuib type keyword.";
  } else if (r.doc.syntax == Syntax::Conversational && findKeyword(kExprKeywords, word, r.doc.syntax) >= 0) {
    text = "**" + word + "** *(operator)*\n\nExpression operator.";
  } else if (findKeyword(kStmtKeywords, word, r.doc.syntax) >= 0) {
    text = "**" + word + "** *(keyword)*\n\nStatement keyword.";
  } else if (r.doc.syntax == Syntax::Conversational) {
    const std::string f = quib::formatExpr(word);
    if (f != word || quib::tokenizeExpr(word).size() > 1) text = "expr `" + f + "`";
  }
  if (text.empty()) return {};
  return {json{{"contents", {{"kind", "markdown"}, {"value", text}}}}};
}

Reply handleDefinition(const Request &r) {
  const Position p = readPosition(r.doc, r.params);
  std::size_t begin = 0;
  const std::string word = wordUnderCursor(r, p, &begin);
  if (word.empty()) return {};
  const Declared d = declaration(r, p.line, begin, word);
  if (!d.symbol) return {};
  return {location(*d.doc, d.symbol->line, d.symbol->col, d.symbol->endCol)};
}

Reply handleReferences(const Request &r) {
  const Position p = readPosition(r.doc, r.params);
  std::size_t begin = 0;
  const std::string word = wordUnderCursor(r, p, &begin);
  json items = json::array();
  if (word.empty()) return Reply(std::move(items));
  bool withDeclaration = true;
  if (const json *ctx = member(r.params, "context"))
    if (const json *inc = member(*ctx, "includeDeclaration"); inc && inc->is_boolean()) withDeclaration = *inc;
  const Declared d = declaration(r, p.line, begin, word);
  if (!d.symbol) {
    for (const Run &run : codeRuns(r.doc, lexSpans(r.doc), word)) items.push_back(location(r.doc, run.line, run.begin, run.end));
    return Reply(std::move(items));
  }
  // The declaring file and every open document that imports it.
  for (const auto &doc : reach(r, d.doc))
    for (const Run &run : codeRuns(*doc, lexSpans(*doc), word)) {
      if (!withDeclaration && doc == d.doc && run.line == d.symbol->line && run.begin == d.symbol->col) continue;
      items.push_back(location(*doc, run.line, run.begin, run.end));
    }
  return Reply(std::move(items));
}

Reply handleRename(const Request &r) {
  const std::string newName = stringAt(r.params, "newName");
  bool valid = !newName.empty() && !(newName[0] >= '0' && newName[0] <= '9');
  for (char c : newName) valid = valid && isIdentByte(c);
  if (!valid) return errorReply(kInvalidParams, "the new name must be a word of letters, digits and '_'");
  const Position p = readPosition(r.doc, r.params);
  std::size_t begin = 0;
  const std::string word = wordUnderCursor(r, p, &begin);
  json changes = json::object();
  changes[r.doc.uri] = json::array();
  // Only a name the program declares is renamed; keywords and unknown
  // words are left alone.
  const Declared d = word.empty() ? Declared{} : declaration(r, p.line, begin, word);
  if (!d.symbol) return Reply(json{{"changes", std::move(changes)}});
  // The standard library is not the program's to edit.
  const std::string stdlib = std::filesystem::path(r.options.stdlibDir).lexically_normal().string();
  if (d.doc.get() != &r.doc && !stdlib.empty() && d.doc->path.rfind(stdlib, 0) == 0)
    return errorReply(kInvalidRequest, "'" + word + "' is declared in the standard library, which a rename does not edit");
  // The declaring file and every open document that imports it, so that no
  // call is left naming the old name.
  for (const auto &doc : reach(r, d.doc)) {
    json edits = json::array();
    for (const Run &run : codeRuns(*doc, lexSpans(*doc), word))
      edits.push_back({{"range", rangeJson(*doc, run.line, run.begin, run.line, run.end)}, {"newText", newName}});
    if (!edits.empty() || doc->uri == r.doc.uri) changes[doc->uri] = std::move(edits);
  }
  return Reply(json{{"changes", std::move(changes)}});
}

Reply handleDocumentSymbol(const Request &r) {
  json items = json::array();
  for (const Symbol &s : scanSymbols(r.doc, r.options)) {
    if (s.kind == "parameter" || isMember(s)) continue;
    const int kind = s.kind == "function" ? 12 : s.kind == "class" ? 5 : 13;
    const std::size_t endLen = r.doc.lines[std::size_t(s.endLine)].size();
    items.push_back({{"name", s.name},
                     {"detail", s.signature.empty() ? shownType(s.detail, r.doc.syntax) : s.signature},
                     {"kind", kind},
                     {"range", rangeJson(r.doc, s.line, 0, s.endLine, endLen)},
                     {"selectionRange", rangeJson(r.doc, s.line, s.col, s.line, s.endCol)}});
  }
  return Reply(std::move(items));
}

}  // namespace quib::lsp
