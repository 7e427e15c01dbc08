// Completion and signature help. Neither parses the statement under the
// cursor: both look at the text left of it and take names from the index.
#include "lsp.h"

namespace quib::lsp {

// What the cursor is expected to complete.
enum class Context {
  StatementStart = 0,
  TypePosition = 1,
  // The classifier for syntax v2 returns neither this nor FunctionName nor Other; inside a v2 call
  // the context is Expression, and both contexts fill the list the same way.
  CallArguments = 2,
  Expression = 3,
  FunctionName = 4,
  Other = 5,
  Member = 6,  // after a '.' in syntax v2
};

namespace {

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An underscore is left out, so beside ASK it counts as a word edge while a letter or digit does
// not: the ASK in TASK is passed over.
bool isAlnum(char c) { return isIdentByte(c) && c != '_'; }

// Conversational lines: upper-cased keyword tests on the text left of the cursor.
Context classifyConversational(const std::string &line, long column) {
  // A negative column, or one past the end, takes the whole line.
  const std::string cut = column < 0 || std::size_t(column) > line.size() ? line : line.substr(0, std::size_t(column));
  // Trimming drops the blank after the last word, so "x AS" and "x AS " give the same answer
  // below.
  const std::string u = toUpperCopy(trimCopy(cut));
  if (u.empty()) return Context::StatementStart;
  if (u.size() > 2) {
    if (endsWith(u, " AS")) return Context::TypePosition;
    std::size_t ask = std::string::npos;
    for (std::size_t i = 0; i + 3 <= u.size(); i++) {
      if (u.compare(i, 3, "ASK") != 0) continue;
      const bool leftOk = i == 0 || !isAlnum(u[i - 1]);
      const bool rightOk = i + 3 == u.size() || !isAlnum(u[i + 3]);
      // Later matches overwrite earlier ones: the last whole word ASK is the call being typed.
      if (leftOk && rightOk) ask = i;
    }
    if (ask != std::string::npos) {
      const std::size_t with = u.rfind(" WITH");
      const std::string rest = trimCopy(u.substr(ask + 3));
      // A WITH left of that ASK belongs to an earlier call and does not count.
      if (with != std::string::npos && with >= ask) return Context::CallArguments;
      // No blank after ASK's first word means the name is still being typed: "ASK AD" gives
      // FunctionName, while "ASK ADD X" goes on to the tests below.
      if (rest.find(' ') == std::string::npos) return Context::FunctionName;
    }
  }
  for (const char *k : {"SPEAK ", "GIVE BACK ", "CHANGE ", "IF ", "WHILE ", "MAKE SURE ", "THE "})
    if (u.rfind(k, 0) == 0) return Context::Expression;
  if (u.find(" SET TO ") != std::string::npos) return Context::Expression;
  return u.find(' ') != std::string::npos ? Context::Other : Context::StatementStart;
}

// Syntax v2 lines: what stands before the word being typed.
Context classifyV2(const std::string &left) {
  // The partial word goes first, then the blanks before it, so the last byte left decides: "let x:
  // fl" becomes "let x:" and asks for a type, "print(p.na" becomes "print(p." and asks for a
  // member.
  std::string before = left;
  while (!before.empty() && isIdentByte(before.back())) before.pop_back();
  // Blanks and tabs: a syntax v2 line's white space (the line has no line end).
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.pop_back();
  // This test must come before the back() calls, which need a string that is not empty.
  if (trimCopy(before).empty()) return Context::StatementStart;
  if (before.back() == '.') return Context::Member;
  if (before.back() == ':' || endsWith(before, "->")) return Context::TypePosition;
  return Context::Expression;
}

// The name before the '.' being completed ("p" in "print(p.na"); "" when
// the receiver is no plain name (a call, an index, a chain).
std::string receiverBefore(const std::string &left) {
  std::size_t end = left.size();
  while (end > 0 && isIdentByte(left[end - 1])) end--;
  while (end > 0 && (left[end - 1] == ' ' || left[end - 1] == '\t')) end--;
  if (end == 0 || left[end - 1] != '.') return "";
  end--;
  while (end > 0 && (left[end - 1] == ' ' || left[end - 1] == '\t')) end--;
  std::size_t begin = end;
  while (begin > 0 && isIdentByte(left[begin - 1])) begin--;
  // After "f()." or "a[0]." no identifier byte stands before the dot, so begin equals end; a
  // leading digit means a number such as "3.", not a name.
  if (begin == end || (left[begin] >= '0' && left[begin] <= '9')) return "";
  // In "a.b." the name b is itself a member, and its type cannot be looked up by name alone.
  if (begin > 0 && left[begin - 1] == '.') return "";
  return left.substr(begin, end - begin);
}

// The numbers are the protocol's CompletionItemKind values: function, class, and variable for the
// rest.
int completionKind(const std::string &kind) {
  if (kind == "function") return 3;
  if (kind == "class") return 7;
  return 6;
}

const char *kDot = " \xC2\xB7 ";  // " · "

// Gathers the reply's items and drops those whose label does not start with the prefix, compared
// without regard to case; an empty prefix lets each one through.
struct Items {
  std::string upperPrefix;
  json list = json::array();

  void add(const std::string &label, const std::string &detail, int kind, const std::string &insert = "") {
    if (!upperPrefix.empty() && toUpperCopy(label).rfind(upperPrefix, 0) != 0) return;
    json item = {{"label", label}, {"kind", kind}, {"detail", detail}};
    // Without insertText the client inserts the label itself.
    if (!insert.empty()) item["insertText"] = insert;
    list.push_back(std::move(item));
  }
  void table(const std::vector<std::string> &t, Syntax syntax, int kind, const char *detail) {
    for (const std::string &e : t)
      if (keywordOfSyntax(e, syntax)) add(e, detail, kind);
  }
};

}  // namespace

Reply handleCompletion(const Request &r) {
  const Syntax syntax = r.doc.syntax;
  const Position p = readPosition(r.doc, r.params);
  const std::string line = p.line >= 0 ? r.doc.lines[std::size_t(p.line)] : "";
  const long n = p.line >= 0 ? p.col : 0;
  // Only a word that touches the cursor from the left filters the list; after a blank or a '(' the
  // prefix stays empty. Testing n first keeps the index from going below zero.
  std::string prefix = n > 0 && isIdentByte(line[std::size_t(n) - 1]) ? wordAt(line, n) : "";
  Context ctx;
  if (syntax == Syntax::Conversational) {
    ctx = classifyConversational(line, n);
    const std::string here = toUpperCopy(wordAt(line, n));
    // With the cursor on the keyword itself, what follows it is offered. The prefix must be
    // cleared, or only names that begin with ASK would pass the filter.
    if (here == "ASK") {
      ctx = Context::FunctionName;
      prefix.clear();
    } else if (here == "AS") {
      ctx = Context::TypePosition;
      prefix.clear();
    } else {
      for (const char *w : {"ASK", "AS", "WITH", "SPEAK", "SET", "TO", "IS", "THE", "MY", "AND"})
        if (toUpperCopy(prefix) == w) prefix.clear();
    }
  } else {
    ctx = classifyV2(line.substr(0, std::size_t(n)));
  }
  // Built only now because the branches above may still clear the prefix.
  Items items{toUpperCopy(prefix)};
  const std::vector<Symbol> symbols = withImportedSymbols(r);
  const bool v2 = syntax == Syntax::V2;
  switch (ctx) {
    case Context::TypePosition:
      items.table(kTypeKeywords, syntax, 25, "type");
      for (const Symbol &s : symbols)
        if (s.kind == "class") items.add(s.name, shownKind(s.kind, syntax), 7);
      break;
    case Context::FunctionName:
      for (const Symbol &s : symbols)
        if (s.kind == "function")
          items.add(s.name, s.signature.empty() ? "function" : s.signature, 3,
                    s.arity > 0 ? s.name + " WITH " : s.name);
      break;
    case Context::CallArguments:
    case Context::Expression:
      for (const Symbol &s : symbols) {
        // Members need a receiver, so they are offered only in the Member context.
        if (isMember(s)) continue;
        if (s.kind == "function") {
          const std::string detail =
              s.signature.empty() ? "function" : s.signature + kDot + "arity " + std::to_string(s.arity < 0 ? 0 : s.arity);
          // Accepting a function writes the start of its call: "add(" in v2, "ASK add WITH " in
          // conversational text, without WITH when it takes no arguments.
          const std::string insert = v2 ? s.name + "(" : "ASK " + s.name + (s.arity > 0 ? " WITH " : "");
          items.add(s.name, detail, 3, insert);
        } else if (s.kind != "class") {
          items.add(s.name, symbolSummary(s, syntax), 6);
        }
      }
      if (v2)
        for (const char *w : {"true", "false"}) items.add(w, "type", 25);
      else
        items.table(kExprKeywords, syntax, 24, "operator");
      break;
    case Context::StatementStart:
    case Context::Other:
      items.table(kStmtKeywords, syntax, 14, "keyword");
      items.table(kTypeKeywords, syntax, 25, "type");
      for (const Symbol &s : symbols) {
        if (s.kind == "parameter" || isMember(s)) continue;
        std::string detail = symbolSummary(s, syntax);
        if (s.kind == "function" && s.arity >= 0) detail += std::string(kDot) + "arity " + std::to_string(s.arity);
        items.add(s.name, detail, completionKind(s.kind));
      }
      break;
    case Context::Member: {
      // An empty receiver leaves the list empty, but the reply is still a valid completion list.
      const std::string receiver = receiverBefore(line.substr(0, std::size_t(n)));
      if (receiver.empty()) break;
      for (const Member &m : membersOf(r.doc, p.line, receiver, importedDocuments(r)))
        items.add(m.name, m.detail, m.method ? 2 : 5, m.method ? m.name + "(" : "");
      break;
    }
  }
  // Marks the list as complete, so the client may narrow it while typing goes on without asking
  // again.
  return {json{{"isIncomplete", false}, {"items", std::move(items.list)}}};
}

namespace {

// The called function's name and the active argument, from the text left of
// the cursor; false when the cursor is not inside a call.
bool callAtCursor(const Document &doc, const std::string &left, std::string &name, int &active) {
  if (doc.syntax == Syntax::Conversational) {
    // Offsets found in the upper-cased copy are used on the original text, so both must have the
    // same length.
    const std::string u = toUpperCopy(left);
    const std::size_t ask = u.rfind("ASK ");
    if (ask == std::string::npos) return false;
    std::string rest = trimCopy(left.substr(ask + 4));
    name = rest.substr(0, rest.find(' '));
    const std::size_t with = u.find(" WITH ", ask);
    // Commas are counted from WITH on: "ASK add WITH 1, 2" gives 1, and before WITH the first
    // argument is active.
    active = 0;
    if (with != std::string::npos)
      for (std::size_t i = with; i < left.size(); i++) active += left[i] == ',';
    return !name.empty();
  }
  // Syntax v2: the innermost '(' still open, outside strings.
  std::vector<std::size_t> opens;
  // Runs parallel to the stack of open brackets, one comma count for each, so both are pushed and
  // popped together.
  std::vector<int> commas;
  bool inString = false;
  for (std::size_t i = 0; i < left.size(); i++) {
    const char c = left[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') i++;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '(' || c == '[') {
      // A '[' is stacked as npos to keep its commas from the call around it: in "add(1, [2, 3], x"
      // the active argument is 2.
      opens.push_back(c == '(' ? i : std::string::npos);
      commas.push_back(0);
    } else if ((c == ')' || c == ']') && !opens.empty()) {
      opens.pop_back();
      commas.pop_back();
    } else if (c == ',' && !commas.empty()) {
      commas.back()++;
    }
  }
  // Directly inside an open '[' no help is given, even when a call surrounds it.
  if (opens.empty() || opens.back() == std::string::npos) return false;
  std::size_t end = opens.back();
  while (end > 0 && left[end - 1] == ' ') end--;
  std::size_t b = end;
  while (b > 0 && isIdentByte(left[b - 1])) b--;
  name = left.substr(b, end - b);
  active = commas.back();
  // A '(' that only groups, as in "x = (1", has no name before it and is no call.
  return !name.empty();
}

}  // namespace

Reply handleSignatureHelp(const Request &r) {
  const Position p = readPosition(r.doc, r.params);
  if (p.line < 0) return {};
  const std::string left = r.doc.lines[std::size_t(p.line)].substr(0, std::size_t(p.col));
  std::string name;
  int active = 0;
  if (!callAtCursor(r.doc, left, name, active)) return {};
  for (const Symbol &s : withImportedSymbols(r)) {
    // Names are compared with exact case, and the first function that matches supplies the only
    // signature.
    if (s.kind != "function" || s.name != name) continue;
    json params = json::array();
    for (const std::string &label : s.params) params.push_back({{"label", label}});
    json sig = {{"label", s.signature}, {"documentation", symbolDoc(s, r.doc.syntax)}, {"parameters", params}};
    return {json{{"signatures", json::array({sig})}, {"activeSignature", 0}, {"activeParameter", active}}};
  }
  return {};
}

}  // namespace quib::lsp
