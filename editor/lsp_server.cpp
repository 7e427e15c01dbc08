// The language server loop: framing, the lifecycle, the dispatch table, the
// document store and the published diagnostics.
#include <poll.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include "jsonrpc_framing.h"
#include "lsp.h"
#include "quib/lsp.h"

namespace quib::lsp {
namespace {

enum class State { Uninitialized, Running, ShutDown };

using Handler = Reply (*)(const Request &);
struct Route {
  const char *method;
  Handler handler;
};

// Requests about one document, each answered from its current text.
const Route kDocumentRequests[] = {
    {"textDocument/hover", handleHover},
    {"textDocument/definition", handleDefinition},
    {"textDocument/references", handleReferences},
    {"textDocument/rename", handleRename},
    {"textDocument/documentSymbol", handleDocumentSymbol},
    {"textDocument/completion", handleCompletion},
    {"textDocument/signatureHelp", handleSignatureHelp},
    {"textDocument/formatting", handleFormatting},
    {"textDocument/codeAction", handleCodeAction},
    {"textDocument/semanticTokens/full", handleSemanticTokens},
};

json capabilities() {
  return {
      {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
      {"hoverProvider", true},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"renameProvider", true},
      {"documentSymbolProvider", true},
      {"signatureHelpProvider", {{"triggerCharacters", {" ", ",", "("}}}},
      {"completionProvider", {{"triggerCharacters", {".", " "}}, {"resolveProvider", false}}},
      {"documentFormattingProvider", true},
      {"codeActionProvider", {{"codeActionKinds", {"quickfix", "source.fixAll"}}}},
      {"semanticTokensProvider",
       {{"legend",
         {{"tokenTypes", {"keyword", "function", "variable", "class", "string", "number", "type", "parameter"}},
          {"tokenModifiers", {"declaration", "definition"}}}},
        {"full", true},
        {"range", false}}},
  };
}

// Byte offset in `text` of a protocol position (clamped to the text).
std::size_t offsetOf(const std::string &text, const json &pos) {
  long line = intAt(pos, "line", 0), ch = intAt(pos, "character", 0);
  std::size_t at = 0;
  for (; line > 0; line--) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return text.size();
    at = nl + 1;
  }
  std::size_t nl = text.find('\n', at);
  if (nl == std::string::npos) nl = text.size();
  return at + byteColumn(text.substr(at, nl - at), ch < 0 ? 0 : ch);
}

// A message's JSON; text with half a surrogate pair reads with U+FFFD there.
json parseBody(std::string &body) {
  json msg = json::parse(body, nullptr, false);
  if (!msg.is_discarded()) return msg;
  editor::replaceLoneSurrogates(body);
  return json::parse(body, nullptr, false);
}

// A message read, not yet handled.
struct Incoming {
  json msg;               // discarded when the body is not JSON
  bool tooLarge = false;  // a body above the limit, skipped unread
};

class Server {
 public:
  Server(std::istream &in, std::ostream &out, const BuildOptions &options, const std::function<bool()> &waiting)
      : in_(in), out_(out), options_(withOpenTexts(options)), waiting_(waiting) {}
  // Its options hold a function that reads the server's documents.
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Serves messages until "exit" or the end of input; the exit status.
  int run() {
    for (;;) {
      if (ahead_.empty() && !readOne()) return exitCode_;
      Incoming next = std::move(ahead_.front());
      ahead_.pop_front();
      if (next.tooLarge) {
        tooLarge();
      } else if (!handle(next.msg)) {
        return exitCode_;
      }
    }
  }

 private:
  // Reads one message into the queue; false at the end of input.
  bool readOne() {
    if (ended_) return false;
    std::string body;
    switch (editor::readFrame(in_, body)) {
      case editor::FrameStatus::End: ended_ = true; return false;
      case editor::FrameStatus::TooLarge: ahead_.push_back({json(), true}); return true;
      case editor::FrameStatus::Message: ahead_.push_back({parseBody(body), false}); return true;
    }
    return false;
  }

  // True when a later change of `uri` waits already: an editor sends one
  // per keystroke, and only the newest text needs analysing. Messages that
  // have fully arrived are read ahead (when the input can tell).
  bool changeWaits(const std::string &uri) {
    while (waiting_ && !ended_ && waiting_() && readOne()) {
    }
    for (const Incoming &m : ahead_) {
      const std::string method = m.tooLarge ? "" : stringAt(m.msg, "method");
      if (method != "textDocument/didChange" && method != "textDocument/didOpen" &&
          method != "textDocument/didClose")
        continue;
      const json *params = member(m.msg, "params");
      if (params && uriOf(*params) == uri) return true;
    }
    return false;
  }

  // Handles one message; false once "exit" has been served.
  bool handle(const json &msg) {
    if (msg.is_discarded()) return error(nullptr, kParseError, "the message is not JSON"), true;
    if (!msg.is_object()) return error(nullptr, kInvalidRequest, "a message must be a JSON object"), true;
    const json *id = member(msg, "id");
    if (id && !id->is_string() && !id->is_number_integer() && !id->is_null())
      return error(nullptr, kInvalidRequest, "an id must be a number or a string"), true;
    const json *method = member(msg, "method");
    if (!method || !method->is_string()) {
      // A response to a request of ours (we send none) is dropped.
      if (id && !member(msg, "result") && !member(msg, "error"))
        error(*id, kInvalidRequest, "a request needs a method");
      return true;
    }
    static const json kNoParams = json::object();
    const json *params = member(msg, "params");
    const std::string &name = method->get_ref<const std::string &>();
    if (name == "exit") {
      exitCode_ = state_ == State::ShutDown ? 0 : 1;
      return false;
    }
    if (id)
      request(*id, name, params ? *params : kNoParams);
    else
      notification(name, params ? *params : kNoParams);
    return true;
  }

  void tooLarge() { error(nullptr, kInvalidRequest, "the message is larger than 64 MiB"); }

  void send(const json &msg) {
    // Text that is not UTF-8 (a document may hold any bytes) is sent with
    // U+FFFD in place of the bad bytes rather than as invalid JSON.
    editor::writeFrame(out_, msg.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  void error(const json &id, int code, const std::string &message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }

  void reply(const json &id, Reply r) {
    if (r.code != 0) return error(id, r.code, r.message);
    json msg = {{"jsonrpc", "2.0"}, {"id", id}};
    msg["result"] = std::move(r.result);  // a large result is moved, not copied
    send(msg);
  }

  void request(const json &id, const std::string &method, const json &params) {
    if (state_ == State::Uninitialized && method != "initialize")
      return error(id, kServerNotInitialized, "the server is not initialized");
    if (state_ == State::ShutDown) return error(id, kInvalidRequest, "the server is shut down");
    if (method == "initialize") {
      if (state_ != State::Uninitialized) return error(id, kInvalidRequest, "the server is already initialized");
      state_ = State::Running;
      return reply(id, {json{{"capabilities", capabilities()}, {"serverInfo", {{"name", "diredavo"}, {"version", "0.3"}}}}});
    }
    if (method == "shutdown") {
      state_ = State::ShutDown;
      return reply(id, {nullptr});
    }
    for (const Route &route : kDocumentRequests) {
      if (method != route.method) continue;
      const Document *doc = documentOf(params);
      const Document empty = makeDocument(doc ? "" : uriOf(params), "");
      Request req{doc ? *doc : empty, params, options_};
      for (const auto &[uri, other] : docs_)
        if (other.get() != doc) req.open.push_back(other.get());
      // Handlers do not throw; a fault of one must still leave the server up.
      try {
        return reply(id, route.handler(req));
      } catch (const std::exception &e) {
        return error(id, kInternalError, e.what());
      }
    }
    error(id, kMethodNotFound, "unknown method " + method);
  }

  void notification(const std::string &method, const json &params) {
    if (state_ != State::Running) return;
    if (method == "textDocument/didOpen") {
      const json *td = member(params, "textDocument");
      const std::string uri = td ? stringAt(*td, "uri") : "";
      if (uri.empty()) return;
      store(uri, stringAt(*td, "text"));
    } else if (method == "textDocument/didChange") {
      didChange(params);
    } else if (method == "textDocument/didClose") {
      const std::string uri = uriOf(params);
      if (uri.empty()) return;
      docs_.erase(uri);
      publish(makeDocument(uri, ""), {});
      // Its importers read the file from the disk again.
      republishImporters(uriToPath(uri));
    } else if (method == "workspace/didChangeWatchedFiles") {
      // A file changed on disk: whatever imports it was analysed from its
      // earlier text.
      const json *changes = member(params, "changes");
      if (!changes || !changes->is_array()) return;
      for (const json &change : *changes) republishImporters(uriToPath(stringAt(change, "uri")));
    }
    // Any other notification ("initialized", "$/cancelRequest", ...) needs nothing.
  }

  void didChange(const json &params) {
    const std::string uri = uriOf(params);
    const json *changes = member(params, "contentChanges");
    if (uri.empty() || !changes || !changes->is_array()) return;
    auto it = docs_.find(uri);
    std::string text = it == docs_.end() ? "" : it->second->text;
    bool any = false;
    for (const json &c : *changes) {
      const json *t = member(c, "text");
      if (!t || !t->is_string()) continue;
      const json *range = member(c, "range");
      if (range && range->is_object()) {
        if (it == docs_.end()) continue;
        static const json kOrigin = json::object();
        const json *start = member(*range, "start");
        const json *end = member(*range, "end");
        std::size_t a = offsetOf(text, start ? *start : kOrigin), b = offsetOf(text, end ? *end : kOrigin);
        if (b < a) std::swap(a, b);
        text.replace(a, b - a, t->get_ref<const std::string &>());
      } else {
        text = t->get_ref<const std::string &>();
      }
      any = true;
    }
    if (any) store(uri, text);
  }

  void store(const std::string &uri, const std::string &text) {
    auto doc = std::make_shared<Document>(makeDocument(uri, text));
    if (auto old = docs_.find(uri); old != docs_.end()) {
      // The text before, when it lowered, stands in for this one while this
      // one does not; a text never analysed passes on what it had.
      const std::shared_ptr<Document> &before = old->second;
      if (before->lowering && before->lowering->ok) {
        before->good.reset();
        doc->good = before;
      } else {
        doc->good = before->good;
      }
    }
    docs_[uri] = doc;
    if (changeWaits(uri)) return;  // a newer text of it comes next
    analyse(*doc);
    republishImporters(doc->path);
  }

  // Publishes the document's diagnostics and remembers what its analysis read.
  void analyse(Document &doc) {
    reads_.clear();
    const std::vector<Diagnostic> diags = collectDiags(doc, options_);
    std::sort(reads_.begin(), reads_.end());
    reads_.erase(std::unique(reads_.begin(), reads_.end()), reads_.end());
    doc.reads = std::move(reads_);
    reads_.clear();
    publish(doc, diags);
  }

  // The open documents whose analysis read the file at `path` (opened,
  // changed or closed just now) are analysed again: their diagnostics were
  // made from its earlier text.
  void republishImporters(const std::string &path) {
    if (path.empty()) return;
    const std::string changed = normal(path);
    for (auto &[uri, doc] : docs_) {
      if (doc->path == path || !std::binary_search(doc->reads.begin(), doc->reads.end(), changed)) continue;
      if (changeWaits(uri)) continue;  // its own newer text is analysed next
      // A fresh document of the same text: what it caches (its lowering
      // reads imported files for their functions' types) is made again.
      auto again = std::make_shared<Document>(makeDocument(uri, doc->text));
      again->good = doc->good;
      doc = again;
      analyse(*doc);
    }
  }

  static std::string normal(const std::string &path) {
    return std::filesystem::path(path).lexically_normal().string();
  }

  // The server's options with the open documents' texts standing for their
  // files wherever an analysis imports them; every path asked is noted.
  BuildOptions withOpenTexts(const BuildOptions &options) {
    BuildOptions o = options;
    o.openText = [this](const std::string &path, std::string *text) {
      const std::string p = normal(path);
      reads_.push_back(p);
      for (const auto &[uri, doc] : docs_) {
        if (doc->path.empty() || normal(doc->path) != p) continue;
        if (text) *text = doc->text;
        return true;
      }
      return false;
    };
    return o;
  }

  void publish(const Document &doc, const std::vector<Diagnostic> &diags) {
    json list = json::array();
    for (const Diagnostic &d : diags) {
      const int line = std::min(std::max(d.line, 0), int(doc.lines.size()) - 1);
      list.push_back({{"range", lineRangeJson(doc, line)},
                      {"severity", 1},
                      {"source", "diredavo"},
                      {"code", "quib.build"},
                      {"message", d.message}});
    }
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/publishDiagnostics"},
          {"params", {{"uri", doc.uri}, {"diagnostics", list}}}});
  }

  static std::string uriOf(const json &params) {
    const json *td = member(params, "textDocument");
    return td ? stringAt(*td, "uri") : "";
  }

  const Document *documentOf(const json &params) const {
    auto it = docs_.find(uriOf(params));
    return it == docs_.end() ? nullptr : it->second.get();
  }

  std::istream &in_;
  std::ostream &out_;
  const BuildOptions options_;
  const std::function<bool()> &waiting_;
  std::deque<Incoming> ahead_;  // read, not yet handled
  bool ended_ = false;
  std::map<std::string, std::shared_ptr<Document>> docs_;
  std::vector<std::string> reads_;  // paths the running analysis asked for
  State state_ = State::Uninitialized;
  int exitCode_ = 0;
};

}  // namespace
}  // namespace quib::lsp

namespace quib {

int runLsp(std::istream &in, std::ostream &out, const BuildOptions &options, const std::function<bool()> &waiting) {
  return lsp::Server(in, out, options, waiting).run();
}

int runLspStdio(const BuildOptions &options) {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  // A message waits when bytes of it are buffered or can be read at once.
  const std::function<bool()> waiting = [] {
    if (std::cin.rdbuf()->in_avail() > 0) return true;
    pollfd in{0, POLLIN, 0};
    return poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0;
  };
  return runLsp(std::cin, std::cout, options, waiting);
}

}  // namespace quib
