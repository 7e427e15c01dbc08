// Program-level parser, the line machine: reads the flattened program (one
// statement per line, file markers before them) once, skips what is never a
// statement, hands each line to the handler of the current block state, and
// checks at the end that nothing is left open. Declarations and blocks are
// read by the handlers of program_decls.cpp, program_blocks.cpp and
// program_when.cpp; bodies are stored as lines, never compiled here.

#include <sstream>

#include "program_parser.h"
#include "quib/frontend.h"

namespace quib::build::progparse {

// `line`, upper-cased, equals one of `words` (compared in place: this runs
// for every line of a program).
bool lineIs(const std::string &line, std::initializer_list<const char *> words) {
  for (const char *w : words) {
    size_t i = 0;
    while (i < line.size() && w[i] != '\0' && quib::text::upperByte(line[i]) == w[i]) i++;
    if (i == line.size() && w[i] == '\0') return true;
  }
  return false;
}

std::string describeAt(const BC &bc, const Origin &o, const std::string &here) {
  std::string s = "line " + std::to_string(o.line);
  if (o.file != here && !o.file.empty()) s += " of " + bc.shownPath(o.file);
  return s;
}

void ProgramParser::open(int next, const std::string &header, const std::string &endWords) {
  state = next;
  nest.clear();
  opened = Origin{lineNo, bc.currentFile, "'" + header + "' needs " + endWords, ""};
}

bool ProgramParser::claimCName(const std::string &cname, const std::string &what) {
  auto it = cNames.find(cname);
  if (it == cNames.end()) {
    cNames[cname] = Origin{lineNo, bc.currentFile, what, ""};
    return true;
  }
  const Origin &first = it->second;
  if (first.what == what)
    fail(lineNo, what + " is declared twice — first on " + describeAt(bc, first, bc.currentFile) +
                     ", again on line " + std::to_string(lineNo) + "; rename or remove one");
  else
    fail(lineNo, what + " and " + first.what + " (" + describeAt(bc, first, bc.currentFile) +
                     ") both become the C name '" + cname + "' — rename one");
  return false;
}

void ProgramParser::appendBody(std::vector<std::string> &body, std::vector<uint32_t> &lines,
                               std::vector<std::string> &files, const std::string &line) {
  body.push_back(line);
  lines.push_back(lineNo);
  files.push_back(bc.currentFile);
  followNesting(nest, line);
}

namespace {

// Statement blocks of the front end whose closing line it leaves out when
// the block was never closed.
struct Nesting {
  const char *opener;
  const char *closer;
};
const Nesting kNesting[] = {{"IF ", "END IF"}, {"WHILE ", "END WHILE"}};

// A closing line: the words alone, or followed by a blank and a remark.
bool closes(const std::string &line, const std::string &closer) {
  return lineIs(line, {closer.c_str()}) || startsWithCI(line, closer + " ");
}

}  // namespace

bool ProgramParser::followNesting(std::vector<Origin> &stack, const std::string &line) {
  for (const Nesting &n : kNesting) {
    if (startsWithCI(line, n.opener)) {
      // `if x {` of syntax v2 would else be an IF that is never closed.
      if (const std::string other = line.back() == '{' ? otherSyntaxLine(bc, line) : ""; !other.empty())
        return bc.fail(lineNo, other), false;
      stack.push_back(Origin{lineNo, bc.currentFile, "'" + line + "' needs " + n.closer, n.closer});
      return true;
    }
  }
  for (const Nesting &n : kNesting) {
    if (!closes(line, n.closer)) continue;
    for (size_t i = stack.size(); i-- > 0;) {
      if (stack[i].closer != n.closer) continue;
      if (i + 1 != stack.size()) {  // an inner block was never closed
        bc.failIn(stack.back().file, stack.back().line, unclosed("block", stack.back()));
        return false;
      }
      stack.pop_back();
      return true;
    }
    return true;  // a stray closing line is the statement compiler's to report
  }
  return true;
}

bool ProgramParser::nestingClosed(const std::vector<Origin> &stack) {
  if (stack.empty()) return true;
  bc.failIn(stack.back().file, stack.back().line, unclosed("block", stack.back()));
  return false;
}

std::string ProgramParser::unclosed(const std::string &kind, const Origin &o) const {
  return "Unclosed " + kind + " — " + o.what;
}

std::string foldTripleQuotes(const std::string &text) {
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  auto tripleAt = [&](size_t k) {
    return k + 2 < n && text[k] == '"' && text[k + 1] == '"' && text[k + 2] == '"';
  };
  size_t i = 0;
  while (i < n) {
    if (!tripleAt(i)) {
      // Up to the next quote nothing can open a triple: one copy.
      size_t next = text.find('"', i + 1);
      if (next == std::string::npos) next = n;
      out.append(text, i, next - i);
      i = next;
      continue;
    }
    std::string run;
    size_t j = i + 3;
    while (j + 2 < n) {
      char c = text[j];
      if (tripleAt(j)) {
        j += 3;
        goto closed;
      }
      if (c == '"') {
        run += "\\\"";
        ++j;
      } else if (c == '\\') {
        run += '\\';
        if (j + 1 < n) {
          run += text[j + 1];
          j += 2;
        } else {
          ++j;
        }
      } else if (c == '\n') {
        run += "\\n";
        ++j;
      } else if (c == '\r') {
        ++j;
      } else {
        run += c;
        ++j;
      }
    }
  closed:
    out += '"';
    out += run;
    out += '"';
    i = j;
  }
  return out;
}

namespace {

using Handler = void (*)(ProgramParser &, const std::string &);

// The top level, in the order the tests run; the first match decides. A row
// matches when the line begins with one of its prefixes (or, for ROUTES,
// equals the bare keyword).
struct TopForm {
  std::initializer_list<const char *> prefixes;
  const char *bareWord;  // a line equal to this word also matches; may be null
  Handler header;
};

const TopForm kTopForms[] = {
    {{"FOREIGN FUNCTION ", "FOREIGN "}, nullptr, foreignDecl},
    {{"THIS IS FUNCTION ", "MAKE FUNCTION ", "RECIPE "}, nullptr, functionHeader},
    {{"BLUEPRINT ", "CLASS "}, nullptr, blueprintHeader},
    {{"FLOW "}, nullptr, flowHeader},
    {{"ROUTES "}, "ROUTES", routesHeader},
    {{"FORM "}, nullptr, formHeader},
    {{"SCHEMA "}, nullptr, schemaHeader},
    {{"MIGRATION "}, nullptr, migrationHeader},
    {{"WHEN BACKGROUND REACTIVE ", "WHEN REACTIVE WEAK ", "WHEN WEAK REACTIVE ", "WHEN REACTIVE "},
     nullptr,
     whenReactiveHeader},
    {{"WHEN "}, nullptr, browserWhenHeader},
};

}  // namespace

std::vector<std::string> topLevelKeywords() {
  std::vector<std::string> out{"IMPORT"};
  for (const TopForm &form : kTopForms)
    for (const char *prefix : form.prefixes) out.push_back(trim(prefix));
  return out;
}

namespace {

void topLevel(ProgramParser &p, const std::string &line) {
  for (const TopForm &form : kTopForms) {
    bool match = form.bareWord && lineIs(line, {form.bareWord});
    for (const char *prefix : form.prefixes) match = match || startsWithCI(line, prefix);
    if (match) {
      form.header(p, line);
      return;
    }
  }
  if (p.followNesting(p.topNest, line)) pushTop(p.bc, p.lineNo, line);
}

// Body handler of each state, indexed by State.
const Handler kBodyHandlers[] = {
    topLevel,          // Top
    functionBody,      // InFunction
    blueprintBody,     // InBlueprint
    methodBody,        // InMethod
    browserWhenBody,   // InBrowserWhen
    whenReactiveBody,  // InWhenReactive
    flowBody,          // InFlow
    routesBody,        // InRoutes
    formBody,          // InForm
    schemaBody,        // InSchema
    migrationBody,     // InMigration
};
static_assert(sizeof(kBodyHandlers) / sizeof(kBodyHandlers[0]) == InMigration + 1);

// Lines that are never statements, in any state.
bool isSkipped(const std::string &line) {
  for (const char *prefix : {"//", "LET'S START", "LETS START", "GET OUTTA HERE"})
    if (startsWithCI(line, prefix)) return true;
  return false;
}

}  // namespace

// Reads one line of the flattened text; false when the parse has failed.
static bool readLine(ProgramParser &p, const std::string &raw) {
  ++p.lineNo;
  std::string line = trim(raw);
  std::string path;
  uint32_t number = 0;
  if (line.size() >= 18 && quib::parseQuibFileMarker(line, &path, &number)) {
    p.bc.currentFile = path;
    p.lineNo = number - 1;
    return true;
  }
  if (line.empty() || isSkipped(line)) return true;
  if (p.inContract) {
    if (lineIs(line, {"END CONTRACT", "ENDCONTRACT"})) p.inContract = false;
    return true;
  }
  if (startsWithCI(line, "CONTRACT ")) {
    p.inContract = true;
    p.contract = Origin{p.lineNo, p.bc.currentFile, "'" + line + "' needs END CONTRACT", ""};
    return true;
  }
  kBodyHandlers[p.state](p, line);
  return !p.failed();
}

}  // namespace quib::build::progparse

namespace quib::build {

bool parse(BC &bc, const std::string &text) {
  using namespace progparse;
  ProgramParser p(bc);
  std::istringstream in(foldTripleQuotes(text));
  std::string raw;
  while (std::getline(in, raw))
    if (!readLine(p, raw)) return false;
  // A CONTRACT section or block that never closes would otherwise swallow the
  // rest of the program without a word: report where it was opened.
  if (p.inContract) {
    bc.failIn(p.contract.file, p.contract.line, p.unclosed("CONTRACT", p.contract));
    return false;
  }
  if (p.state != Top) {
    bc.failIn(p.opened.file, p.opened.line, p.unclosed("block", p.opened));
    return false;
  }
  if (!p.nestingClosed(p.topNest)) return false;
  if (!checkDeclaredNames(p)) return false;
  return inferReturnTypes(bc);
}

}  // namespace quib::build
