#include "dap_lines.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "quib/frontend.h"
#include "quib/text.h"
#include "quib2/lex.h"
#include "quib2/syntax.h"

namespace quib::dap {

namespace {

using quib2::Tok;
using quib2::TokKind;

// Syntax v2: the braces of the text, read from its tokens so that a brace
// inside a string or a comment counts for nothing. A brace opens a body
// when the statement it ends the header of begins with `struct`, `fn`,
// `init`, `effect` or `test`; any other brace (a branch, a loop, a map)
// only nests.
std::vector<Body> v2Bodies(const std::string &text) {
  std::string error;
  uint32_t errorLine = 0;
  const std::vector<Tok> toks = quib2::lex(text, &error, &errorLine);
  std::vector<Body> out;
  std::vector<int> open;  // per open brace: its body in `out`, or -1
  std::size_t head = toks.size();  // the first token of the statement being read
  for (std::size_t i = 0; i < toks.size() && toks[i].kind != TokKind::End; i++) {
    const Tok &t = toks[i];
    if (t.kind == TokKind::Newline) {
      head = toks.size();
      continue;
    }
    if (head == toks.size()) head = i;
    if (t.kind != TokKind::Punct) continue;
    if (t.text == ";") {
      head = toks.size();
    } else if (t.text == "{") {
      const Tok &h = toks[head];
      const std::string word = h.kind == TokKind::Ident ? h.text : "";
      const std::string after = head + 1 < toks.size() && toks[head + 1].kind == TokKind::Ident ? toks[head + 1].text : "";
      // A struct directly around: its methods and initialiser.
      const Body *owner = !open.empty() && open.back() >= 0 && !out[std::size_t(open.back())].runs
                              ? &out[std::size_t(open.back())] : nullptr;
      int index = -1;
      if (word == "struct" || word == "fn" || word == "init" || word == "effect" || word == "test") {
        Body b;
        b.begin = int(h.line);
        b.end = INT_MAX;
        b.runs = word != "struct";
        if (word == "struct") {
          b.kind = "struct";
          b.name = after;
        } else if (word == "fn") {
          b.kind = owner ? "method" : "function";
          b.name = owner ? owner->name + "." + after : after;
        } else if (word == "init") {
          b.kind = "initialiser";
          b.name = owner ? owner->name : "init";
        } else {
          b.kind = word;
          b.name = word + " (line " + std::to_string(h.line) + ")";
        }
        index = int(out.size());
        out.push_back(b);
      }
      open.push_back(index);
      head = toks.size();
    } else if (t.text == "}") {
      if (!open.empty()) {
        if (open.back() >= 0) out[std::size_t(open.back())].end = int(t.line);
        open.pop_back();
      }
      head = toks.size();
    }
  }
  return out;
}

bool endsWithDo(const std::string &upper) {
  return upper == "DO" || (upper.size() > 3 && upper.compare(upper.size() - 3, 3, " DO") == 0);
}

int lastLine(const quib::Stmt &st) { return st.endLine >= st.line && st.endLine > 0 ? int(st.endLine) : INT_MAX; }

// The conversational syntax: functions, blueprints and WHEN blocks from the
// program tree; a blueprint's methods are its header lines ending in DO,
// each closed by the next END line the parser leaves in the body.
void conversationalBodies(const std::vector<quib::Stmt> &list, std::vector<Body> &out) {
  for (const quib::Stmt &st : list) {
    const int line = int(st.line);
    if (st.kind == quib::StmtKind::Function) {
      out.push_back({line, lastLine(st), true, "function", st.name});
    } else if (st.kind == quib::StmtKind::WhenReactive || st.kind == quib::StmtKind::When) {
      out.push_back({line, lastLine(st), true, "WHEN block", "WHEN (line " + std::to_string(line) + ")"});
    } else if (st.kind == quib::StmtKind::Blueprint) {
      const std::string name = quib::text::trim(st.name.substr(0, st.name.find_first_of(" \t")));
      out.push_back({line, lastLine(st), false, "blueprint", name});
      // A method's own blocks the parser leaves as lines too (FOR EACH …
      // DO … END FOR EACH): each END closes the innermost; OTHERWISE goes
      // on with the block it is part of.
      int method = -1, depth = 0;
      for (const quib::Stmt &m : st.body) {
        if (m.kind != quib::StmtKind::Raw && m.kind != quib::StmtKind::Empty) continue;
        const std::string u = quib::text::toUpper(quib::text::trim(m.text));
        if (u.rfind("OTHERWISE", 0) == 0) continue;
        if (u.rfind("END ", 0) == 0 && method >= 0 && --depth == 0) {
          out[std::size_t(method)].end = std::max(out[std::size_t(method)].begin, int(m.line));
          method = -1;
        } else if (endsWithDo(u) && method >= 0) {
          depth++;
        } else if (endsWithDo(u) && method < 0) {
          depth = 1;
          method = int(out.size());
          // "METHOD speak WITH …", "SECRET METHOD speak DO": Owner.speak;
          // WHEN BORN and the like: the constructor, shown as Owner.
          std::string shown = name;
          const std::size_t at = u.find("METHOD ");
          if (at != std::string::npos) {
            const std::string rest = quib::text::trim(quib::text::trim(m.text).substr(at + 7));
            shown += "." + rest.substr(0, rest.find_first_of(" \t"));
          }
          out.push_back({int(m.line), lastLine(st), true, "method", shown});
        }
      }
      continue;
    }
    conversationalBodies(st.body, out);
    conversationalBodies(st.elseBody, out);
  }
}

}  // namespace

std::vector<Body> sourceBodies(const std::string &path, const std::string &text) {
  const bool v2 = (path.size() > 3 && path.compare(path.size() - 3, 3, ".qb") == 0) ||
                  quib2::syntaxOfText(text) != quib2::Conversational;
  if (v2) return v2Bodies(text);
  std::vector<Body> out;
  conversationalBodies(quib::parseQuib(text).stmts, out);
  return out;
}

const Body *bodyAt(const std::vector<Body> &bodies, int line) {
  const Body *best = nullptr;
  for (const Body &b : bodies)
    if (b.begin <= line && line <= b.end && (!best || b.begin >= best->begin)) best = &b;
  return best;
}

}  // namespace quib::dap
