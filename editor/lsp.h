#pragma once
// Language server internals shared by its files: the document model and its
// text utilities (lsp_text.cpp), the analysis of a document (lsp_analysis.cpp),
// the protocol helpers (lsp_protocol.cpp), the symbol index and navigation
// (lsp_symbols.cpp), completion and signature help (lsp_completion.cpp),
// formatting and code actions (lsp_format.cpp) and semantic tokens
// (lsp_tokens.cpp). The loop and the dispatch table are lsp_server.cpp's.
//
// Columns are bytes inside the server; the protocol's UTF-16 columns are
// converted where a message is read or written (lsp_protocol.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quib/build.h"
#include "quib/text.h"

namespace quib::lsp {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Documents (lsp_text.cpp)

enum class Syntax { Conversational, V2 };

// A syntax v2 document lowered to conversational text (lsp_analysis.cpp).
struct Lowered {
  bool ok = true;
  std::string text;   // conversational text (the document itself when conversational)
  std::string error;  // v2 lowering error
  uint32_t line = 0;  // its 1-based line
};

// One declaration of a document (lsp_symbols.cpp).
struct Symbol {
  std::string name;
  std::string kind;       // variable, cell, function, class, parameter, derived, field, method
  std::string detail;     // canonical type word, or empty
  std::string signature;  // one display line, or empty
  std::string doc;
  int arity = -1;
  std::vector<std::string> params;  // parameter labels of a function
  int line = 0, endLine = 0;
  std::size_t col = 0, endCol = 0;  // bytes of the name on `line`
  // Where the name may be written alone: a global (function, struct,
  // signal, derived value) everywhere; any other name from its own line to
  // scopeEnd, the end of the block that begins on scopeBegin, and only in
  // the routine that holds it (`home`: the first line of that function or
  // method, -1 at top level).
  bool global = false;
  int scopeBegin = 0, scopeEnd = 0;
  int home = -1;
  // A field's or method's struct; a struct's parent.
  std::string owner;
};
// Fields and methods are reached only through a value: `p.x`, `self.x`.
bool isMember(const Symbol &s);

struct Document {
  std::string uri;
  std::string path;  // file path of a "file:" uri; empty otherwise
  std::string text;
  std::vector<std::string> lines;  // splitLines(text)
  Syntax syntax = Syntax::V2;
  // What analysis of this text gives, made at most once, on first use.
  mutable std::optional<Lowered> lowering;
  mutable std::optional<std::vector<Symbol>> symbols;
  // The latest earlier text of the same uri that lowered: its symbols stand
  // in while this text does not lower (a line half typed).
  std::shared_ptr<const Document> good;
  // The files the latest analysis of this text read through its imports
  // (normalised paths): a change of one of them makes it stale.
  std::vector<std::string> reads;
};

// One rule picks the syntax: a ".qb" document is syntax v2; any other is
// conversational when its first statement line (not blank, not a "//"
// comment) begins with an upper-case statement keyword of the conversational
// parser, else syntax v2.
Syntax chooseSyntax(const std::string &uri, const std::string &text);
Document makeDocument(const std::string &uri, const std::string &text);

// Lines split at '\n' with every '\r' dropped; always at least one entry.
std::vector<std::string> splitLines(const std::string &text);
inline constexpr auto &trimCopy = quib::text::trim;
inline constexpr auto &toUpperCopy = quib::text::toUpper;
bool isIdentByte(char c);
// The run of identifier bytes around byte column `col` (clamped); its start
// through `start` when given.
std::string wordAt(const std::string &line, long col, std::size_t *start = nullptr);
// "file:///a/b%20c.qb" -> "/a/b c.qb"; "" for any other scheme.
std::string uriToPath(const std::string &uri);

// Byte column of a UTF-16 column in `line` (clamped to the line), and back.
std::size_t byteColumn(const std::string &line, long utf16);
long utf16Column(const std::string &line, std::size_t byte);

// Strings and comments of each line, by the lexical rules of the document's
// syntax (triple-quoted texts and block comments may span lines).
enum class SpanKind { String, Comment };
struct Span {
  std::size_t begin = 0, end = 0;
  SpanKind kind = SpanKind::String;
};
std::vector<std::vector<Span>> lexSpans(const Document &doc);

// An identifier run: [begin, end) bytes of one line.
struct Run {
  int line = 0;
  std::size_t begin = 0, end = 0;
};
// Every whole identifier run equal to `word` (case-sensitive) outside strings
// and comments, lines in order, runs left to right.
std::vector<Run> codeRuns(const Document &doc, const std::vector<std::vector<Span>> &spans,
                          const std::string &word);
std::vector<Run> codeRunsOnLine(const Document &doc, const std::vector<std::vector<Span>> &spans, int line,
                                const std::string &word);
// True when byte `col` of `line` lies inside a string or a comment.
bool inSpan(const std::vector<std::vector<Span>> &spans, int line, std::size_t col);

// ---------------------------------------------------------------------------
// Analysis (lsp_analysis.cpp)

// Options of one document: the server's, with the document's own path as
// the source path so that its imports resolve beside it.
BuildOptions documentOptions(const Document &doc, const BuildOptions &server);

// The document's lowering, made once (a conversational document is its own).
const Lowered &loweredOf(const Document &doc, const BuildOptions &options);

// A syntax v2 document that does not lower, lowered with the lines it
// stops on blanked (line numbers kept); none when that does not lower
// either within a few tries.
std::optional<std::string> loweredWithoutErrors(const Document &doc, const BuildOptions &options);

// The files the document imports (normalised paths): those its latest
// analysis read, then those its import lines name, followed into their own
// imports, so that a text that does not lower still has them.
std::vector<std::string> importsOf(const Document &doc, const BuildOptions &options);

struct Diagnostic {
  int line = 0;  // 0-based line of the document
  std::string message;
};
// At most one: the v2 lowering error, or the Build compiler's first error.
// An error inside an imported file lands on the line importing it.
std::vector<Diagnostic> collectDiags(const Document &doc, const BuildOptions &options);

// ---------------------------------------------------------------------------
// Symbols (lsp_symbols.cpp)

// The document's symbol index, made once. While a syntax v2 text does not
// lower, the index of its latest text that did, carried to where its names
// stand now.
const std::vector<Symbol> &scanSymbols(const Document &doc, const BuildOptions &options);
std::string normalizeType(const std::string &t);
// The texts a symbol shows, in the words of the document's syntax.
std::string symbolDoc(const Symbol &s, Syntax syntax);
std::string hoverMarkdown(const Symbol &s, Syntax syntax);
// A canonical type word (INTEGER, TEXT …) and a symbol's kind as the
// syntax writes them (v2: int, str …; struct, signal), and both joined:
// "signal · int".
std::string shownType(const std::string &word, Syntax syntax);
std::string shownKind(const std::string &kind, Syntax syntax);
std::string symbolSummary(const Symbol &s, Syntax syntax);
// A routine of a file of one syntax as a file of the other shows it: its
// header, parameter labels and sentence in that syntax's words.
Symbol inSyntax(Symbol s, Syntax from, Syntax to);
// The declaration that the name starting at byte `begin` of `line` (0-based)
// stands for there: its own declaration, a member after '.', else the
// innermost visible one; null when none is visible.
const Symbol *resolveAt(const Document &doc, const std::vector<Symbol> &symbols, int line, std::size_t begin,
                        const std::string &word);

struct Request;
// The document's symbols, then the names its imports give it (functions,
// structs, top-level variables) that it does not declare itself.
std::vector<Symbol> withImportedSymbols(const Request &r);

// A member offered after "." in a syntax v2 document.
struct Member {
  std::string name;
  std::string detail;   // "x: int", or a method's header
  bool method = false;
};
// The members of what `receiver` (a name, or "self") holds at the 0-based
// `line`: its struct's fields and methods (its parents' included), or the
// methods of a list or a map; empty when its type is not known
// (lsp_members.cpp). A struct (or a function whose result gives the type)
// may be declared in the document or in one of the `imported` files.
std::vector<Member> membersOf(const Document &doc, int line, const std::string &receiver,
                              const std::vector<std::shared_ptr<const Document>> &imported = {});
// The files the request's document imports, as open documents or as read
// from the disk.
std::vector<std::shared_ptr<const Document>> importedDocuments(const Request &r);

extern const std::vector<std::string> kStmtKeywords;
extern const std::vector<std::string> kTypeKeywords;
extern const std::vector<std::string> kExprKeywords;
// Entries written wholly in capitals belong to the conversational syntax,
// the others to syntax v2.
bool keywordOfSyntax(const std::string &entry, Syntax syntax);
// Index of the table entry equal to `word` for the syntax (conversational:
// the upper-cased word; v2: as written), or -1.
int findKeyword(const std::vector<std::string> &table, const std::string &word, Syntax syntax);

// ---------------------------------------------------------------------------
// Protocol (lsp_protocol.cpp)

// Field readers that never throw: a missing field or one of another type
// gives the fallback.
const json *member(const json &j, const char *key);
std::string stringAt(const json &j, const char *key, const std::string &fallback = "");
long intAt(const json &j, const char *key, long fallback = -1);

// A request's position: the line index and the byte column on that line
// (-1 when the line is absent or outside the document).
struct Position {
  int line = -1;
  long col = -1;  // byte column, clamped to the line
};
Position readPosition(const Document &doc, const json &params);
json positionJson(const Document &doc, int line, std::size_t byte);
json rangeJson(const Document &doc, int line1, std::size_t b1, int line2, std::size_t b2);
json lineRangeJson(const Document &doc, int line);  // the whole line
json wholeDocumentRange(const Document &doc);

// What a request handler answers: a result, or an error code and message.
struct Reply {
  json result;
  int code = 0;  // 0: the result stands
  std::string message;
  Reply() = default;
  Reply(json r) : result(std::move(r)) {}  // NOLINT: a result converts implicitly
};
inline Reply errorReply(int code, std::string message) {
  Reply r;
  r.code = code;
  r.message = std::move(message);
  return r;
}

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerNotInitialized = -32002;

// Everything a request handler reads.
struct Request {
  const Document &doc;  // the open document named by the request, or an empty one
  const json &params;
  const BuildOptions &options;
  std::vector<const Document *> open = {};  // the other open documents
};

Reply handleHover(const Request &r);
Reply handleDefinition(const Request &r);
Reply handleReferences(const Request &r);
Reply handleRename(const Request &r);
Reply handleDocumentSymbol(const Request &r);
Reply handleCompletion(const Request &r);
Reply handleSignatureHelp(const Request &r);
Reply handleFormatting(const Request &r);
Reply handleCodeAction(const Request &r);
Reply handleSemanticTokens(const Request &r);

// The whole-document edit of formatting, or null when there is none to make
// (syntax v2, nothing changes, or anything would be lost).
json formattingEdit(const Document &doc);

}  // namespace quib::lsp
