// Which route handlers may run without the server's lock. The server runs
// requests on many worker threads; a handler that touches process-wide
// state (the reactive graph, THE PROBLEM, the program's variables, a LIMIT
// count, the audit log) must run alone, so the dispatcher holds the lock
// around it. A handler is left unlocked only when its compiled C names
// nothing but its own locals and the runtime calls listed below, which work
// on the request, the request's arena, the thread's signed-in user, a
// database handle through its own locking, or only read (the environment,
// files, arguments); every other call, and every file-scope name, means the
// lock. Calls to other functions of the program are followed.
#include <cctype>
#include <set>

#include "emit.h"

namespace quib::build {

namespace {

// Runtime calls that touch no process-wide state.
const std::set<std::string> &lockFreeCalls() {
  static const std::set<std::string> calls = {
      // C and text, numbers, lists, maps, JSON in the caller's arena
      "sizeof", "memcpy", "memcmp", "strlen", "snprintf", "quib_arena_alloc", "quib_text", "quib_text_n",
      "quib_text_concat", "quib_text_concat_integer", "quib_text_eq", "quib_number_to_text", "quib_text_to_int", "quib_integer_to_text",
      "quib_number_to_integer", "quib_i64_add", "quib_i64_sub", "quib_i64_mul", "quib_list_new", "quib_list_add",
      "quib_list_add_integer", "quib_list_add_number", "quib_number_to_item", "quib_list_get", "quib_list_set", "quib_list_len", "quib_map_new", "quib_map_get",
      "quib_map_put",
      "quib_map_has", "quib_map_len", "quib_json_parse", "quib_json_stringify", "quib_json_string",
      "quib_json_get", "quib_json_index", "quib_json_len", "quib_json_has", "quib_json_as_text",
      "quib_json_as_number", "quib_json_as_integer", "quib_json_as_flag", "quib_json_is_null",
      // helpers that only read: the environment (its writer takes the same
      // guard), arguments, paths, files, the checks of forms
      "quib_get_env", "quib_get_arg", "quib_arg_count", "quib_cwd", "quib_path_join", "quib_path_basename",
      "quib_path_dirname", "quib_file_exists", "quib_read_file", "quib_looks_like_email", "quib_text_nonempty",
      // the request and its reply
      "quib_http_method", "quib_http_path", "quib_http_query", "quib_http_header", "quib_http_cookie",
      "quib_http_client_ip", "quib_http_query_map", "quib_http_form_map", "quib_http_body", "quib_http_param",
      "quib_http_last_event_id", "quib_http_set_cookie", "quib_http_reply", "quib_http_chunk_open",
      "quib_http_chunk", "quib_http_chunk_end", "quib_http_close", "quib_http_pause", "httpReply", "httpClose",
      "httpSseOpen", "httpSseId", "httpSseData", "httpSseComment", "quib_http_sse_open", "quib_http_sse_id",
      "quib_http_sse_data", "quib_http_sse_comment",
      // the signed-in user: per thread, checked against the accounts
      // database (SQLite serialises its own calls); a login or a new
      // account counts LIMIT attempts in one statement each
      "quib_auth_current_user", "quib_auth_require", "quib_auth_csrf", "quib_auth_check_csrf",
      "quib_auth_login", "quib_auth_logout", "quib_auth_create_account", "quib_auth_attempts_left",
      // databases: a handle opened here belongs to this request; each call
      // holds the connection's own lock
      "quib_db_open", "quib_db_close", "quib_db_query_text", "quib_db_query_bind_text", "quib_db_exec",
      "quib_db_exec_bind", "dbExec", "dbClose"};
  return calls;
}

const std::set<std::string> &cWords() {
  static const std::set<std::string> words = {"if", "else", "while", "for", "do", "return", "switch",
                                              "case", "break", "continue", "goto", "default"};
  return words;
}

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// File-scope names of the unit and the runtime: the graph and its nodes,
// the page arena, the runtime's own state.
bool sharedName(const std::string &id, const std::set<std::string> &shared) {
  return shared.count(id) || id.rfind("_quib_rx", 0) == 0 || id.rfind("quib__", 0) == 0 ||
         id == "quib_page_arena" || id == "_quib_active_timeline_id" || id == "static";
}

struct Scan {
  bool shared = false;           // names shared state or calls something unknown
  std::set<std::string> callees;  // functions of the program it calls
};

// One body's C: identifiers outside literals, comments and #line lines.
Scan scanBody(const std::string &c, const std::set<std::string> &shared, const std::set<std::string> &programFns) {
  Scan s;
  size_t i = 0;
  const size_t n = c.size();
  bool lineStart = true;
  while (i < n && !s.shared) {
    char ch = c[i];
    if (lineStart && ch == '#') {
      while (i < n && c[i] != '\n') ++i;
      continue;
    }
    lineStart = ch == '\n' || (lineStart && (ch == ' ' || ch == '\t'));
    if (ch == '"' || ch == '\'') {
      for (++i; i < n && c[i] != ch; ++i)
        if (c[i] == '\\') ++i;
      ++i;
    } else if (ch == '/' && i + 1 < n && c[i + 1] == '*') {
      size_t e = c.find("*/", i + 2);
      i = e == std::string::npos ? n : e + 2;
    } else if (ch == '/' && i + 1 < n && c[i + 1] == '/') {
      while (i < n && c[i] != '\n') ++i;
    } else if (std::isdigit(static_cast<unsigned char>(ch))) {
      while (i < n && (isIdentChar(c[i]) || c[i] == '.')) ++i;
    } else if (isIdentStart(ch)) {
      size_t b = i;
      while (i < n && isIdentChar(c[i])) ++i;
      const std::string id = c.substr(b, i - b);
      size_t back = b;
      while (back > 0 && (c[back - 1] == ' ' || c[back - 1] == '\t')) --back;
      bool member = back > 0 && (c[back - 1] == '.' || (back > 1 && c[back - 1] == '>' && c[back - 2] == '-'));
      size_t k = i;
      while (k < n && std::isspace(static_cast<unsigned char>(c[k]))) ++k;
      bool call = k < n && c[k] == '(';
      if (member) continue;
      if (programFns.count(id)) {
        s.callees.insert(id);
      } else if (call) {
        if (!lockFreeCalls().count(id) && !cWords().count(id)) s.shared = true;
      } else if (sharedName(id, shared)) {
        s.shared = true;
      }
    } else {
      ++i;
    }
  }
  return s;
}

}  // namespace

std::set<std::string> lockFreeFunctions(const BC &bc, const std::map<std::string, std::string> &bodies) {
  std::set<std::string> shared;
  for (const auto &[name, ty] : bc.sharedVars) shared.insert(bc.varC(name));
  // C name -> program name, for the functions whose C is known.
  std::map<std::string, std::string> byC;
  std::set<std::string> programFns;
  for (const auto &[name, fn] : bc.functions) {
    programFns.insert(cIdent(name));
    if (!fn.foreign && bodies.count(name)) byC[cIdent(name)] = name;
  }
  std::map<std::string, Scan> scans;
  std::set<std::string> free;
  for (const auto &[cname, name] : byC) {
    scans[cname] = scanBody(bodies.at(name), shared, programFns);
    if (!scans[cname].shared) free.insert(cname);
  }
  // A function is lock-free when everything it calls is; recursion alone
  // shares nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = free.begin(); it != free.end();) {
      bool ok = true;
      for (const auto &callee : scans[*it].callees) ok = ok && free.count(callee);
      if (ok) {
        ++it;
      } else {
        it = free.erase(it);
        changed = true;
      }
    }
  }
  std::set<std::string> names;
  for (const auto &cname : free) names.insert(byC[cname]);
  return names;
}

bool cellReadInUnit(const std::string &text, const std::string &cell) {
  const std::string id = "_quib_rx_id_" + cIdent(cell);
  for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + id.size())) {
    size_t e = at + id.size();
    if (e < text.size() && isIdentChar(text[e])) continue;
    if (at > 0 && isIdentChar(text[at - 1])) continue;
    size_t k = e;
    while (k < text.size() && text[k] == ' ') ++k;
    // "<id> = quib_rx_named(" registers the cell; anything else reads it.
    if (text.compare(k, 17, "= quib_rx_named(_") == 0) continue;
    // "quib_rx_…_at(_quib_rx, <id>" fills the node made ahead: a declaration too.
    static const std::string kFills = "_at(_quib_rx, ";
    if (at >= kFills.size() && text.compare(at - kFills.size(), kFills.size(), kFills) == 0) continue;
    return true;
  }
  return false;
}

}  // namespace quib::build
