// Members offered after "." in a syntax v2 document: the fields and methods
// of a struct, and the methods of a list or a map. The receiver's type comes
// from the program tree of the document, read with the cursor's line left
// out (the line being typed rarely parses).
#include <cstdint>
#include <iterator>
#include <set>

#include "lsp.h"
#include "quib2/ast.h"
#include "quib2/lex.h"

namespace quib::lsp {
namespace {

using quib2::Ex;
using quib2::ExKind;
using quib2::St;
using quib2::StKind;

// The methods of a list and of a map that the v2 guide documents.
const Member kListMembers[] = {{"push", "fn push(item)", true}, {"len", "fn len() -> int", true}};
const Member kMapMembers[] = {{"len", "fn len() -> int", true}, {"has", "fn has(key) -> bool", true}};

// The document's program tree, its line `skip` (0-based) blanked; empty when
// it does not parse.
bool parseWithout(const std::string &text, int skip, quib2::Program &out) {
  std::string cut;
  int line = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (line != skip) cut.append(text, start, nl - start);
    cut.push_back('\n');
    start = nl + 1;
    line++;
  }
  std::string error;
  uint32_t errLine = 0;
  const std::vector<quib2::Tok> toks = quib2::lex(cut, &error, &errLine);
  if (!error.empty()) return false;
  out = quib2::parse(toks);
  return out.err.empty();
}

struct Finder {
  // The document's program tree, then those of the files it imports.
  const std::vector<const quib2::Program *> &programs;
  uint32_t cursor;  // 1-based line of the cursor
  std::string name;
  // The type of the latest declaration of `name` at or above the cursor,
  // in a body that holds the cursor.
  std::string type;
  uint32_t typeLine = 0;
  std::string enclosingStruct;  // the struct whose body holds the cursor

  std::string structOfCall(const Ex &e) const {
    if (e.kind == ExKind::ListLit) return "list";
    if (e.kind == ExKind::MapLit) return "map";
    if (e.kind != ExKind::Call) return "";
    for (const quib2::Program *program : programs)
      for (const St &st : program->body) {
        if (st.kind == StKind::Struct && st.name == e.text) return st.name;
        if (st.kind == StKind::Fn && st.name == e.text) return st.type;
      }
    return "";
  }

  void declare(const std::string &declared, uint32_t line) {
    if (line > cursor || line < typeLine || declared.empty()) return;
    type = declared;
    typeLine = line;
  }

  // Walks a body whose statements run until `end` (1-based, inclusive).
  void walk(const std::vector<St> &body, uint32_t end) {
    for (std::size_t i = 0; i < body.size(); i++) {
      const St &st = body[i];
      const uint32_t last = i + 1 < body.size() ? body[i + 1].line - 1 : end;
      const bool holds = st.line <= cursor && cursor <= last;
      switch (st.kind) {
        case StKind::Let:
        case StKind::Signal:
          if (st.name == name) declare(st.type.empty() ? structOfCall(st.expr) : st.type, st.line);
          break;
        case StKind::Struct:
          if (holds) {
            enclosingStruct = st.name;
            walk(st.body, last);
          }
          continue;
        case StKind::Fn:
        case StKind::Method:
        case StKind::Init:
          if (!holds) continue;
          for (const auto &[param, ptype] : st.params)
            if (param == name) declare(ptype, st.line);
          break;
        default: break;
      }
      if (holds) {
        walk(st.body, last);
        walk(st.elseBody, last);
      }
    }
  }
};

void structMembers(const std::vector<const quib2::Program *> &programs, const std::string &name,
                   std::vector<Member> &out, std::set<std::string> &seen) {
  if (!seen.insert(name).second) return;  // a struct that names itself as its parent
  for (const quib2::Program *program : programs) {
    for (const St &st : program->body) {
      if (st.kind != StKind::Struct || st.name != name) continue;
      for (const St &m : st.body) {
        if (m.kind == StKind::Field) {
          out.push_back({m.name, m.type.empty() ? "field" : m.name + ": " + m.type, false});
        } else if (m.kind == StKind::Method) {
          std::string sig = "fn " + m.name + "(";
          for (std::size_t i = 0; i < m.params.size(); i++)
            sig += (i ? ", " : "") + m.params[i].first + (m.params[i].second.empty() ? "" : ": " + m.params[i].second);
          sig += ")";
          if (!m.type.empty()) sig += " -> " + m.type;
          out.push_back({m.name, sig, true});
        }
      }
      if (!st.text.empty()) structMembers(programs, st.text, out, seen);
    }
  }
}

}  // namespace

std::vector<Member> membersOf(const Document &doc, int line, const std::string &receiver,
                              const std::vector<std::shared_ptr<const Document>> &imported) {
  quib2::Program program;
  if (!parseWithout(doc.text, line, program) && !(doc.good && parseWithout(doc.good->text, -1, program))) return {};
  std::vector<quib2::Program> others(imported.size());
  std::vector<const quib2::Program *> programs{&program};
  for (std::size_t i = 0; i < imported.size(); i++)
    if (imported[i]->syntax == Syntax::V2 && parseWithout(imported[i]->text, -1, others[i])) programs.push_back(&others[i]);
  Finder f{programs, uint32_t(line + 1), receiver, "", 0, ""};
  f.walk(program.body, UINT32_MAX);
  const std::string type = receiver == "self" ? f.enclosingStruct : f.type;
  if (type == "list") return {std::begin(kListMembers), std::end(kListMembers)};
  if (type == "map") return {std::begin(kMapMembers), std::end(kMapMembers)};
  std::vector<Member> out;
  std::set<std::string> seen;
  if (!type.empty()) structMembers(programs, type, out, seen);
  return out;
}

}  // namespace quib::lsp
