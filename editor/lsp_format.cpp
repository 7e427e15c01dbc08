// Formatting and code actions. Formatting is FMT's: a syntax v2 document
// gets no edit (the formatter writes conversational text), and a
// conversational one gets FMT's text, or no edit where FMT refuses it.
#include <algorithm>
#include <set>

#include "lsp.h"
#include "quib/frontend.h"

namespace quib::lsp {

json formattingEdit(const Document &doc) {
  if (doc.syntax != Syntax::Conversational) return nullptr;
  const quib::CheckedFormat f = quib::formatQuibChecked(doc.text);
  if (!f.ok || f.text == doc.text) return nullptr;
  return json{{"range", wholeDocumentRange(doc)}, {"newText", f.text}};
}

Reply handleFormatting(const Request &r) {
  const json edit = formattingEdit(r.doc);
  return {edit.is_null() ? json::array() : json::array({edit})};
}

Reply handleCodeAction(const Request &r) {
  json actions = json::array();
  auto action = [&](const std::string &title, const char *kind, json edits) {
    json changes = json::object();
    changes[r.doc.uri] = std::move(edits);
    actions.push_back({{"title", title}, {"kind", kind}, {"edit", {{"changes", changes}}}});
  };
  if (const json edit = formattingEdit(r.doc); !edit.is_null())
    action("Format document", "source.fixAll", json::array({edit}));
  // An unknown type: offer the number type of the document's syntax in its
  // place (after AS, or after the ':' of a v2 declaration).
  const bool v2 = r.doc.syntax == Syntax::V2;
  const std::string number = v2 ? "float" : "NUMBER";
  for (const Diagnostic &d : collectDiags(r.doc, r.options)) {
    const std::string upper = toUpperCopy(d.message);
    std::size_t unknown = upper.find("UNKNOWN TYPE");
    if (unknown == std::string::npos) unknown = upper.find("UNKNOWN RETURN TYPE");
    if (unknown == std::string::npos) continue;
    if (d.line < 0 || std::size_t(d.line) >= r.doc.lines.size()) continue;
    const std::string &line = r.doc.lines[std::size_t(d.line)];
    std::size_t s = std::string::npos, e = 0;
    if (v2) {
      // The type the message names, where a ':' or '->' comes before it.
      const std::size_t open = d.message.find('\'', unknown), close = d.message.find('\'', open + 1);
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string type = d.message.substr(open + 1, close - open - 1);
      for (const Run &run : codeRunsOnLine(r.doc, lexSpans(r.doc), d.line, type)) {
        const std::size_t before = line.find_last_not_of(" \t", run.begin == 0 ? 0 : run.begin - 1);
        const bool typed = before != std::string::npos &&
                           (line[before] == ':' || (line[before] == '>' && before > 0 && line[before - 1] == '-'));
        if (run.begin > 0 && typed) {
          s = run.begin;
          e = run.end;
          break;
        }
      }
    } else {
      const std::size_t as = toUpperCopy(line).find(" AS ");
      if (as == std::string::npos) continue;
      s = as + 4;
      e = s;
      while (e < line.size() && line[e] != ',' && line[e] != ' ' && line[e] != '\t') e++;
    }
    if (s == std::string::npos) continue;
    action("Replace type with " + number, "quickfix",
           json::array({{{"range", rangeJson(r.doc, d.line, s, d.line, e)}, {"newText", number}}}));
  }
  return Reply(std::move(actions));
}

}  // namespace quib::lsp
