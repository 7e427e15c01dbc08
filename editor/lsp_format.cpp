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
  // An unknown type after AS: offer NUMBER in its place.
  if (r.doc.syntax == Syntax::Conversational) {
    for (const Diagnostic &d : collectDiags(r.doc, r.options)) {
      if (toUpperCopy(d.message).find("UNKNOWN TYPE") == std::string::npos) continue;
      if (d.line < 0 || std::size_t(d.line) >= r.doc.lines.size()) continue;
      const std::string &line = r.doc.lines[std::size_t(d.line)];
      const std::size_t as = toUpperCopy(line).find(" AS ");
      if (as == std::string::npos) continue;
      const std::size_t s = as + 4;
      std::size_t e = s;
      while (e < line.size() && line[e] != ',' && line[e] != ' ' && line[e] != '\t') e++;
      action("Replace type with NUMBER", "quickfix",
             json::array({{{"range", rangeJson(r.doc, d.line, s, d.line, e)}, {"newText", "NUMBER"}}}));
    }
  }
  return Reply(std::move(actions));
}

}  // namespace quib::lsp
