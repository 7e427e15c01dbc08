// Primary expressions: native helper calls, literals, SELF and its fields,
// numbers, reactive cells, variables and object fields.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bc.h"
#include "quib/frontend.h"

namespace quib::build {

// SELF and its fields exist only inside a blueprint's method.
bool BC::selfOutsideMethod(const std::string &text, uint32_t line) {
  // Answers true only after it has reported the misuse, so primary stops there and hands back a
  // placeholder. Inside a blueprint it answers false at once, whatever the text is. The dot in the
  // prefix test matters: SELF.name is caught, while a name such as SELFISH goes on to the ordinary
  // look-up.
  if (!currentBlueprint.empty() || (toUpper(trim(text)) != "SELF" && !startsWithCI(trim(text), "SELF.")))
    return false;
  fail(line, "SELF only works inside a METHOD or WHEN BORN — you're not in a blueprint method here");
  return true;
}


namespace {

// What a conversational number is, for the messages about one written wrong.
const char *const kNumberForm = "a number is digits with at most one '.' and an optional exponent (1.5, 2.5e-3)";


// Native helpers: the standard library's door to the C runtime. Names are
// compared exactly. `params` holds the arguments the runtime's function takes
// after its arena, one letter each: T text, N a number (NUMBER, INTEGER or
// FLAG: C converts them), J JSON, L LIST, M MAP, D DATABASE, P PGCONN, R
// REQUEST, S SERVER. A helper whose function the runtime does not declare has
// none (nullptr) and is refused: its call could only fail in the C compiler.
struct Helper {
  // Plain writes c(args) and ArenaFirst writes c(arena, args): __quib_json_len gives
  // quib_json_len(x), __quib_get_env gives quib_get_env(arena, x).
  enum Mode { Plain, ArenaFirst, Fixed };  // Fixed: `c` is the whole expression
  const char *name;
  // Need not be the name without its underscores: __quib_db_query calls quib_db_query_text, and
  // __quib_exit calls quib_exit_code.
  const char *c;
  // Kind of the result as the rest of the compiler sees it; primary joins it with the handle to
  // make the Ty.
  int32_t kind;
  // Must be spelled as in kParamKinds, or the handle this helper gives would be refused by the
  // helpers that take it.
  const char *handle;  // NAMED results only
  Mode mode;
  // The length of this string is the exact number of arguments primary demands, so "" accepts
  // none. Each letter needs a row in kParamKinds.
  const char *params;
};

// Searched from the top by findHelper, so of two rows with the same name only the first would
// count. Two names may share one C function, as __ruvel_place_text and __quib_render_place_text
// do. A Fixed row needs empty params to be usable, because its text has no place for an argument.
constexpr Helper kHelpers[] = {
    {"__quib_read_file", "quib_read_file", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_write_file", "quib_write_file", Ty::FLAG, nullptr, Helper::Plain, "TT"},
    {"__quib_file_exists", "quib_file_exists", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__quib_json_string", "quib_json_string", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_json_parse", "quib_json_parse", Ty::JSON, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_json_get", "quib_json_get", Ty::JSON, nullptr, Helper::Plain, "JT"},
    {"__quib_json_index", "quib_json_index", Ty::JSON, nullptr, Helper::Plain, "JN"},
    {"__quib_json_len", "quib_json_len", Ty::NUMBER, nullptr, Helper::Plain, "J"},
    {"__quib_json_has", "quib_json_has", Ty::FLAG, nullptr, Helper::Plain, "JT"},
    {"__quib_json_as_text", "quib_json_as_text", Ty::TEXT, nullptr, Helper::ArenaFirst, "J"},
    {"__quib_json_as_number", "quib_json_as_number", Ty::NUMBER, nullptr, Helper::Plain, "J"},
    {"__quib_json_as_integer", "quib_json_as_integer", Ty::INTEGER, nullptr, Helper::Plain, "J"},
    {"__quib_json_as_flag", "quib_json_as_flag", Ty::FLAG, nullptr, Helper::Plain, "J"},
    {"__quib_json_stringify", "quib_json_stringify", Ty::TEXT, nullptr, Helper::ArenaFirst, "J"},
    {"__quib_json_is_null", "quib_json_is_null", Ty::FLAG, nullptr, Helper::Plain, "J"},
    {"__quib_http_get", "quib_http_get", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_http_listen", "quib_http_listen", Ty::NAMED, "__HttpServer", Helper::ArenaFirst, "N"},
    {"__quib_http_accept", "quib_http_accept", Ty::NAMED, "__HttpReq", Helper::ArenaFirst, "S"},
    {"__quib_http_reply", "quib_http_reply", Ty::FLAG, nullptr, Helper::Plain, "RNTT"},
    {"__quib_http_chunk_open", "quib_http_chunk_open", Ty::FLAG, nullptr, Helper::Plain, "RNT"},
    {"__quib_http_chunk", "quib_http_chunk", Ty::FLAG, nullptr, Helper::Plain, "RT"},
    {"__quib_http_chunk_end", "quib_http_chunk_end", Ty::FLAG, nullptr, Helper::Plain, "R"},
    {"__quib_http_client_ip", "quib_http_client_ip", Ty::TEXT, nullptr, Helper::ArenaFirst, "R"},
    {"__quib_http_sse_open", "quib_http_sse_open", Ty::FLAG, nullptr, Helper::Plain, "R"},
    {"__quib_http_sse_data", "quib_http_sse_data", Ty::FLAG, nullptr, Helper::Plain, "RT"},
    {"__quib_http_sse_id", "quib_http_sse_id", Ty::FLAG, nullptr, Helper::Plain, "RT"},
    {"__quib_http_sse_comment", "quib_http_sse_comment", Ty::FLAG, nullptr, Helper::Plain, "RT"},
    {"__quib_http_close", "quib_http_close", Ty::FLAG, nullptr, Helper::Plain, "R"},
    {"__quib_http_path", "quib_http_path", Ty::TEXT, nullptr, Helper::Plain, "R"},
    {"__quib_http_method", "quib_http_method", Ty::TEXT, nullptr, Helper::Plain, "R"},
    {"__quib_http_query", "quib_http_query", Ty::TEXT, nullptr, Helper::Plain, "R"},
    {"__quib_http_body", "quib_http_body", Ty::TEXT, nullptr, Helper::Plain, "R"},
    {"__quib_http_last_event_id", "quib_http_last_event_id", Ty::TEXT, nullptr, Helper::Plain, "R"},
    {"__quib_http_match", "quib_http_match", Ty::FLAG, nullptr, Helper::ArenaFirst, "TTM"},
    {"__quib_http_query_map", "quib_http_query_map", Ty::MAP, nullptr, Helper::ArenaFirst, "R"},
    {"__quib_http_form_map", "quib_http_form_map", Ty::MAP, nullptr, Helper::ArenaFirst, "R"},
    {"__quib_http_header", "quib_http_header", Ty::TEXT, nullptr, Helper::ArenaFirst, "RT"},
    {"__quib_http_cookie", "quib_http_cookie", Ty::TEXT, nullptr, Helper::ArenaFirst, "RT"},
    {"__quib_http_set_cookie", "quib_http_set_cookie", Ty::FLAG, nullptr, Helper::ArenaFirst, "RTT"},
    {"__quib_db_open", "quib_db_open", Ty::NAMED, "__Db", Helper::ArenaFirst, "T"},
    {"__quib_db_exec", "quib_db_exec", Ty::FLAG, nullptr, Helper::Plain, "DT"},
    {"__quib_db_exec_bind", "quib_db_exec_bind", Ty::FLAG, nullptr, Helper::Plain, "DTL"},
    {"__quib_db_query", "quib_db_query_text", Ty::TEXT, nullptr, Helper::ArenaFirst, "DT"},
    {"__quib_db_query_bind", "quib_db_query_bind_text", Ty::TEXT, nullptr, Helper::ArenaFirst, "DTL"},
    {"__quib_db_close", "quib_db_close", Ty::FLAG, nullptr, Helper::Plain, "D"},
    {"__quib_pg_open", "quib_pg_open", Ty::NAMED, "__Pg", Helper::ArenaFirst, "T"},
    {"__quib_pg_exec_bind", "quib_pg_exec_bind", Ty::FLAG, nullptr, Helper::Plain, "PTL"},
    {"__quib_pg_query_bind", "quib_pg_query_bind", Ty::TEXT, nullptr, Helper::ArenaFirst, "PTL"},
    {"__quib_pg_rows_bind", "quib_pg_rows_bind", Ty::TEXT, nullptr, Helper::ArenaFirst, "PTL"},
    {"__quib_pg_close", "quib_pg_close", Ty::FLAG, nullptr, Helper::Plain, "P"},
    {"__quib_pg_checkout", "quib_pg_checkout", Ty::FLAG, nullptr, Helper::Plain, "P"},
    {"__quib_pg_checkin", "quib_pg_checkin", Ty::FLAG, nullptr, Helper::Plain, "P"},
    {"__quib_auth_init", "quib_auth_init", Ty::FLAG, nullptr, Helper::Plain, "D"},
    {"__quib_auth_create_account", "quib_auth_create_account", Ty::TEXT, nullptr, Helper::ArenaFirst, "DTT"},
    {"__quib_auth_login", "quib_auth_login", Ty::TEXT, nullptr, Helper::ArenaFirst, "DTT"},
    {"__quib_auth_logout", "quib_auth_logout", Ty::FLAG, nullptr, Helper::ArenaFirst, "DR"},
    {"__quib_auth_require", "quib_auth_require", Ty::FLAG, nullptr, Helper::ArenaFirst, "DR"},
    {"__quib_auth_csrf", "quib_auth_csrf", Ty::TEXT, nullptr, Helper::ArenaFirst, "DR"},
    {"__quib_auth_check_csrf", "quib_auth_check_csrf", Ty::FLAG, nullptr, Helper::ArenaFirst, "DR"},
    {"__quib_auth_who_saw", "quib_auth_who_saw", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_auth_who_saw_since", "quib_auth_who_saw_since", Ty::TEXT, nullptr, Helper::ArenaFirst, "TN"},
    {"__quib_auth_assume", "quib_auth_assume", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__quib_auth_attempts_left", "quib_auth_attempts_left", Ty::TEXT, nullptr, Helper::ArenaFirst, "DTT"},
    {"__quib_auth_scrub_to_access", "quib_auth_scrub_to_access", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_auth_saw_verify", "((double)quib_auth_saw_verify())", Ty::NUMBER, nullptr, Helper::Fixed, ""},
    // Beyond the original table: a route's matched parameter, secret rights,
    // and the verification step of an account flow.
    {"__quib_http_param", "quib_http_param", Ty::TEXT, nullptr, Helper::ArenaFirst, "RT"},
    {"__quib_auth_grant", "quib_auth_grant", Ty::FLAG, nullptr, Helper::ArenaFirst, "DTT"},
    {"__quib_auth_flow_code", "quib_auth_flow_code", Ty::TEXT, nullptr, Helper::ArenaFirst, "DTT"},
    {"__quib_auth_flow_verify", "quib_auth_flow_verify", Ty::FLAG, nullptr, Helper::ArenaFirst, "DTTT"},
    {"__quib_list_new", "quib_list_new", Ty::LIST, nullptr, Helper::ArenaFirst, ""},
    {"__quib_list_add", "quib_list_add", Ty::NOTHING, nullptr, Helper::ArenaFirst, "LT"},
    {"__quib_list_get", "quib_list_get", Ty::TEXT, nullptr, Helper::Plain, "LN"},
    {"__quib_list_len", "quib_list_len", Ty::NUMBER, nullptr, Helper::Plain, "L"},
    {"__quib_map_new", "quib_map_new", Ty::MAP, nullptr, Helper::ArenaFirst, ""},
    {"__quib_map_put", "quib_map_put", Ty::NOTHING, nullptr, Helper::ArenaFirst, "MTT"},
    {"__quib_map_get", "quib_map_get", Ty::TEXT, nullptr, Helper::Plain, "MT"},
    {"__quib_map_has", "quib_map_has", Ty::FLAG, nullptr, Helper::Plain, "MT"},
    {"__quib_map_len", "quib_map_len", Ty::NUMBER, nullptr, Helper::Plain, "M"},
    {"__quib_js_fetch", "quib_js_fetch", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_js_on_click", "quib_js_on_click", Ty::FLAG, nullptr, Helper::Plain, "TT"},
    {"__quib_arg_count", "((double)quib_arg_count())", Ty::NUMBER, nullptr, Helper::Fixed, ""},
    {"__quib_get_arg", "quib_get_arg", Ty::TEXT, nullptr, Helper::ArenaFirst, "N"},
    {"__quib_get_env", "quib_get_env", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_set_env", "quib_set_env", Ty::FLAG, nullptr, Helper::Plain, "TT"},
    {"__quib_cwd", "quib_cwd", Ty::TEXT, nullptr, Helper::ArenaFirst, ""},
    {"__quib_path_join", "quib_path_join", Ty::TEXT, nullptr, Helper::ArenaFirst, "TT"},
    {"__quib_path_basename", "quib_path_basename", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_path_dirname", "quib_path_dirname", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_shell", "quib_shell", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_exit", "quib_exit_code", Ty::NUMBER, nullptr, Helper::Plain, "N"},
    {"__quib_js_set_text", "quib_js_set_text", Ty::FLAG, nullptr, Helper::Plain, "TT"},
    {"__quib_js_set_html", "quib_js_set_html", Ty::FLAG, nullptr, Helper::Plain, "TT"},
    {"__quib_js_get_value", "quib_js_get_value", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_js_add_style", "quib_js_add_style", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__quib_js_load_font", "quib_js_load_font", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__quib_js_set_title", "quib_js_set_title", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__ruvel_place_text", "ruvel_place_text", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__quib_render_place_text", "ruvel_place_text", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__ruvel_place_button", "ruvel_place_button", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__quib_render_place_button", "ruvel_place_button", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__ruvel_place_image", "ruvel_place_image", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__quib_render_place_image", "ruvel_place_image", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__ruvel_place_box", "ruvel_place_box", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__quib_render_place_box", "ruvel_place_box", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__ruvel_place_input", "ruvel_place_input", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__ruvel_paint", "(ruvel_paint(arena), 1)", Ty::FLAG, nullptr, Helper::Fixed, ""},
    {"__quib_render_paint", "(ruvel_paint(arena), 1)", Ty::FLAG, nullptr, Helper::Fixed, ""},
    {"__ruvel_clear", "(ruvel_clear(arena), 1)", Ty::FLAG, nullptr, Helper::Fixed, ""},
    {"__quib_js_route_go", "quib_js_route_go", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__quib_js_fetch_start", "quib_js_fetch_start", Ty::FLAG, nullptr, Helper::Plain, "TTTT"},
    {"__quib_js_fetch_body", "quib_js_fetch_body", Ty::TEXT, nullptr, Helper::ArenaFirst, "T"},
    {"__quib_js_fetch_status", "quib_js_fetch_status", Ty::NUMBER, nullptr, Helper::Plain, "T"},
    {"__quib_js_fetch_ready", "quib_js_fetch_ready", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__quib_looks_like_email", "quib_looks_like_email", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__quib_text_nonempty", "quib_text_nonempty", Ty::FLAG, nullptr, Helper::Plain, "T"},
    {"__tolvo_begin_column", "tolvo_begin_column", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_begin_row", "tolvo_begin_row", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_begin_stack", "tolvo_begin_stack", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_set_align", "tolvo_set_align", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_set_wrap", "tolvo_set_wrap", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_slot_text", "tolvo_slot_text", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_slot_button", "tolvo_slot_button", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_slot_image", "tolvo_slot_image", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_slot_input", "tolvo_slot_input", Ty::FLAG, nullptr, Helper::ArenaFirst, nullptr},
    {"__tolvo_end", "(tolvo_end(arena), 1)", Ty::FLAG, nullptr, Helper::Fixed, nullptr},
    {"__tolvo_layout", "(tolvo_layout(arena), 1)", Ty::FLAG, nullptr, Helper::Fixed, nullptr},
};
// A row added or removed stops the build until this number is changed with it.
static_assert(sizeof(kHelpers) / sizeof(kHelpers[0]) == 126);

// A linear search, case-sensitive; null when the name is not in the table. The pointer leads into
// the constant table, so it stays valid and must not be freed.
const Helper *findHelper(const std::string &name) {
  for (const Helper &h : kHelpers)
    if (name == h.name) return &h;
  return nullptr;
}

// Links a letter of Helper::params to the types it admits and to the word that messages use for
// it.
struct ParamKind {
  char letter;
  const char *word;
  int32_t kinds[3];    // the Ty kinds an argument may have; -1 ends the list
  const char *handle;  // a named handle kind: the handle it must be
};
// The T row stands first because paramKind falls back to the first row. The four handle letters
// share the kind NAMED and differ only in the handle, which is what keeps a __Db out of a
// parameter meant for a __Pg.
constexpr ParamKind kParamKinds[] = {
    {'T', "TEXT", {Ty::TEXT, -1, -1}, nullptr},
    {'N', "NUMBER", {Ty::NUMBER, Ty::INTEGER, Ty::FLAG}, nullptr},
    {'J', "JSON", {Ty::JSON, -1, -1}, nullptr},
    {'L', "LIST", {Ty::LIST, -1, -1}, nullptr},
    {'M', "MAP", {Ty::MAP, -1, -1}, nullptr},
    {'D', "DATABASE", {Ty::NAMED, -1, -1}, "__Db"},
    {'P', "PGCONN", {Ty::NAMED, -1, -1}, "__Pg"},
    {'R', "REQUEST", {Ty::NAMED, -1, -1}, "__HttpReq"},
    {'S', "SERVER", {Ty::NAMED, -1, -1}, "__HttpServer"},
};

// Helpers whose runtime function needs a C library the unit links only then.
struct HelperLib {
  // The helper's name as kHelpers spells it, underscores included.
  const char *name;
  const char *lib;
};
// Consulted when a call is compiled, so a program that never calls the helper does not get the
// library added by this table.
constexpr HelperLib kHelperLibs[] = {
    {"__quib_http_get", "curl"},  // the HTTP client is libcurl's
};

// Native helpers whose arguments stay inside the program: they compute a
// value (which then holds what its arguments held) or store a password the
// way accounts do, hashed. Every other helper argument leaves the program
// (a file, a socket, the page, SQL text, the environment, a process) and is
// a way out for a secret. `args`: one letter per argument, 'k' kept inside,
// '-' a way out; null: every argument is kept inside.
struct KeptInside {
  const char *name;
  // Needs a letter for each argument of the helper, since keptInside indexes it by argument
  // position.
  const char *args;
};
// A helper missing from this table has all its arguments treated as ways out, so a new helper
// starts on the strict side. In the "--k" rows the database handle and the text after it are ways
// out and only the third argument, the bound list or the password, is kept inside.
constexpr KeptInside kKeptInside[] = {
    {"__quib_json_string", nullptr},   {"__quib_json_parse", nullptr},     {"__quib_json_get", nullptr},
    {"__quib_json_index", nullptr},    {"__quib_json_len", nullptr},       {"__quib_json_has", nullptr},
    {"__quib_json_as_text", nullptr},  {"__quib_json_as_number", nullptr}, {"__quib_json_as_integer", nullptr},
    {"__quib_json_as_flag", nullptr},  {"__quib_json_stringify", nullptr}, {"__quib_json_is_null", nullptr},
    {"__quib_list_add", nullptr},      {"__quib_list_get", nullptr},       {"__quib_list_len", nullptr},
    {"__quib_map_put", nullptr},       {"__quib_map_get", nullptr},        {"__quib_map_has", nullptr},
    {"__quib_map_len", nullptr},       {"__quib_path_join", nullptr},      {"__quib_path_basename", nullptr},
    {"__quib_path_dirname", nullptr},  {"__quib_looks_like_email", nullptr}, {"__quib_text_nonempty", nullptr},
    // The values of a statement with ? placeholders are bound, never SQL.
    {"__quib_db_exec_bind", "--k"},    {"__quib_db_query_bind", "--k"},    {"__quib_pg_exec_bind", "--k"},
    {"__quib_pg_query_bind", "--k"},   {"__quib_pg_rows_bind", "--k"},
    {"__quib_auth_create_account", "--k"}, {"__quib_auth_login", "--k"},
};

// One flag per argument, true where the argument stays inside. The caller passes the number of
// arguments after checking it against params, which keeps the index within the args string.
std::vector<bool> keptInside(const std::string &name, std::size_t n) {
  for (const KeptInside &k : kKeptInside)
    if (name == k.name) {
      std::vector<bool> out(n, true);
      // With null args the loop does not run and every flag stays true; "--k" with three arguments
      // gives false, false, true.
      for (std::size_t i = 0; k.args && i < n; ++i) out[i] = k.args[i] == 'k';
      return out;
    }
  return std::vector<bool>(n, false);
}

// The kind must be in the row's list, and a row with a handle also compares the type's name. A
// __HttpReq therefore fits R but not S, although both are NAMED.
bool fitsParam(const ParamKind &k, const Ty &t) {
  if (std::find(std::begin(k.kinds), std::end(k.kinds), t.kind) == std::end(k.kinds)) return false;
  return !k.handle || t.name == k.handle;
}

// Returns a reference into the constant table. A letter without a row reads as TEXT.
const ParamKind &paramKind(char letter) {
  for (const ParamKind &k : kParamKinds)
    if (k.letter == letter) return k;
  return kParamKinds[0];
}

// What a helper takes, for messages: "no arguments", "2 arguments (TEXT, NUMBER)".
std::string helperTakes(const Helper &h) {
  // Needs non-null params; primary refuses helpers that have none before it asks for this text.
  // For "MT" the answer is "2 arguments (MAP, TEXT)".
  const std::size_t n = std::strlen(h.params);
  if (n == 0) return "no arguments";
  std::string out = std::to_string(n) + (n == 1 ? " argument (" : " arguments (");
  for (const char *p = h.params; *p; ++p) out += std::string(p == h.params ? "" : ", ") + paramKind(*p).word;
  return out + ")";
}

// ASCII letters only and independent of the locale, so a digit, a dot or a byte of an accented
// letter does not count when primary decides whether a name is plain words.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The cast keeps bytes above 127 from arriving as negative values where char is signed.
bool isBlankByte(char c) { return quib::text::isSpace(static_cast<unsigned char>(c)); }

// Escapes of a quoted literal resolved left to right.
std::string literalValue(const std::string &inner) {
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // A backslash as the very last character has nothing to escape and is kept as it is.
    if (c == '\\' && i + 1 < inner.size()) {
      // Taking the next character here, in the same step, keeps pairs apart: two backslashes
      // followed by n give one backslash and the letter n, not a line break.
      const char n = inner[++i];
      // Only n, t and r have a special meaning. Any other escaped character stands for itself,
      // which covers quotes and the backslash.
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return out;
}

// What a read through `p` holds: every field on the way is a container a
// secret may have gone into.
Secrecy pathSecrecy(const BC &bc, const BC::FieldPath &p, const std::string &word) {
  // Starts empty and adds up all the fields, not just the last: reading a.b.c counts what b may
  // hold as well as what c holds.
  Secrecy held;
  for (const Field *f : p.fields) held.add(bc.fieldSecrecy(*f, word));
  return held;
}

}  // namespace

// Compiles one operand to C by trying the numbered cases in order, the first that fits winning. A
// failure is reported through fail and answered with the placeholder 0, so the caller gets an Expr
// either way and must look at the failure state, not at the code. Reads of SELF, fields, cells and
// variables put their secrecy both into the returned type and into taint; a new kind of read has
// to do both.
Expr BC::primary(std::string text, uint32_t line) {
  text = trim(text);
  // Used only for the word constants and SELF, which ignore letter case. Names of variables and
  // cells are looked up as written.
  const std::string up = toUpper(text);

  // 1. Native helper call: __name(args)
  const std::size_t open = text.find('('), close = text.rfind(')');
  // The first opening and the last closing parenthesis are paired, so calls inside the arguments
  // stay whole: in __quib_json_len(__quib_json_parse(s)) the argument text is
  // __quib_json_parse(s).
  if (text.size() >= 3 && text.compare(0, 2, "__") == 0 && open != std::string::npos &&
      close != std::string::npos && open < close) {
    const std::string name = trim(text.substr(0, open));
    const Helper *h = findHelper(name);
    if (!h) {
      fail(line, "Unknown native helper '" + name +
                     "' — IMPORT std/files, std/json, std/http, std/server, std/sqlite, std/pg, "
                     "std/auth, std/args, std/env, std/paths, std/process, or std/js");
      return {"0", Ty{}};
    }
    // The test for null is needed because a std::string cannot be built from a null pointer.
    const Ty ty{h->kind, h->handle ? h->handle : ""};
    // Has to come before the argument count, which takes the length of params.
    if (!h->params) {
      fail(line, "Native helper '" + name + "' is not in this build's runtime");
      return {"0", Ty{}};
    }
    const std::vector<std::string> args = splitArgs(text.substr(open + 1, close - open - 1));
    if (args.size() != std::strlen(h->params)) {
      fail(line, "Native helper '" + name + "' takes " + helperTakes(*h) + ", not " +
                     std::to_string(args.size()));
      return {"0", Ty{}};
    }
    // Rows that get this far with this mode have empty params, so there is no argument to compile
    // and the text is complete.
    if (h->mode == Helper::Fixed) return {h->c, ty};
    // Notes each library once, however many calls need it.
    for (const HelperLib &l : kHelperLibs)
      if (name == l.name && std::find(helperLibs.begin(), helperLibs.end(), l.lib) == helperLibs.end())
        helperLibs.push_back(l.lib);
    std::string code = std::string(h->c) + "(";
    // The comma is written only when an argument follows: quib_cwd(arena), but
    // quib_path_join(arena, a, b).
    if (h->mode == Helper::ArenaFirst) code += args.empty() ? "arena" : "arena, ";
    std::vector<Expr> compiled;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Expr a = expr(args[i], line);
      // Checked before the type: a failed argument is only a placeholder, and judging its type
      // would add a second, misleading message about the same mistake.
      if (failed) return {"0", Ty{}};
      const ParamKind &k = paramKind(h->params[i]);
      // The types are checked here so that a mismatch is told in the program's own words and not
      // by the C compiler. Arguments are counted from 1 in the message.
      if (!fitsParam(k, a.ty)) {
        fail(line, "Native helper '" + name + "' takes " + helperTakes(*h) + ": argument " +
                       std::to_string(i + 1) + " is " + tyName(a.ty) + ", not " + k.word);
        return {"0", Ty{}};
      }
      code += (i ? ", " : "") + a.code;
      // Kept beside the written form in args because secretCall takes both.
      compiled.push_back(a);
    }
    // A copy that can be changed, because secretCall is handed the address of its secrecy.
    Ty result = ty;
    // The finished call goes through secretCall, and the code it returns is what is used, not the
    // text built above. The flags from keptInside tell it which arguments are ways out for a
    // secret.
    code = secretCall(line, name, name, Callee::Boundary, {}, compiled, args, code + ")",
                      keptInside(name, args.size()), &result.secret);
    return {code, result};
  }

  // 2. Quoted text
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
    return {quib::cTextLiteral(literalValue(text.substr(1, text.size() - 2))), Ty::text()};

  // 3. Word constants
  if (up == "TRUE" || up == "YES") return {"1", Ty::flag()};
  if (up == "FALSE" || up == "NO") return {"0", Ty::flag()};
  // Must stand before both SELF cases, which use currentBlueprint as the type of the receiver.
  // Past this line a text that is SELF or begins with SELF. is known to be inside a blueprint.
  if (selfOutsideMethod(text, line)) return {"0", Ty{}};
  if (up == "SELF") {
    Ty t = Ty::named(currentBlueprint);
    // The receiver as a whole may carry secrecy, recorded on the SELF entry of vars; without such
    // an entry only the blueprint's type is given.
    if (auto self = vars.find("SELF"); self != vars.end()) t.secret = self->second.secret;
    taint.add(t.secret);
    return {"self", t};
  }

  // 4. Field of the receiver
  if (startsWithCI(text, "SELF.")) {
    const std::optional<FieldPath> p = fieldPath(text, line);
    // No field was found at all, so the first name after SELF is the unknown one and the message
    // can point to HAS. A path that breaks further on has at least one field and is reported
    // below.
    if (p && p->fields.empty()) {
      fail(line, "No field '" + p->missing + "' on blueprint " + p->on + " — declare it with HAS");
      return {"0", Ty{}};
    }
    if (p) {
      // Only the first field belongs to the receiver. Privacy goes by the blueprint that owns the
      // field, so a private field owned by a different blueprint is refused even when it is
      // reached through SELF.
      const Field *f = p->fields.front();
      if (f->isPrivate && f->owner != currentBlueprint) {
        fail(line, "Field '" + f->name + "' is PRIVATE/SECRET on " + f->owner +
                       " — only that blueprint's methods may touch it");
        return {"0", Ty{}};
      }
      // Comes after the privacy test, so SELF.a.b with a private a of another blueprint is
      // reported as private, whether or not b exists.
      if (!p->missing.empty()) {
        fail(line, "No field '" + p->missing + "' on " + p->on);
        return {"0", Ty{}};
      }
      Secrecy held = pathSecrecy(*this, *p, text);
      // A secret held by the object as a whole counts for each of its fields too.
      if (auto self = vars.find("SELF"); self != vars.end()) held.add(self->second.secret);
      taint.add(held);
      // The type is that of the last field, while the secrecy covers the whole path.
      Ty t = p->fields.back()->ty;
      t.secret = held;
      return {p->code, t};
    }
    fail(line, "No field '" + trim(text.substr(5)) + "' on blueprint " + currentBlueprint +
                   " — declare it with HAS");
    return {"0", Ty{}};
  }

  // 5. Number
  if (!text.empty()) {
    char *end = nullptr;
    (void)std::strtod(text.c_str(), &end);
    // The whole text must be used up for it to be a number. For 12px the scan stops at p, and the
    // text goes on to the name cases, where it gets the message about numbers.
    if (end != text.c_str() && *end == '\0') {
      // A dot or an exponent letter makes a NUMBER; digits alone make an INTEGER.
      if (text.find_first_of(".eE") != std::string::npos) {
        // A hexadecimal fraction is C only with its binary exponent.
        const std::size_t x = text.find_first_of("xX");
        // For example 0x1.8 is written 0x1.8p0, which is 1.5; a text that already has its p is
        // left alone.
        if (x != std::string::npos && text.find_first_of("pP") == std::string::npos)
          return {text + "p0", Ty{}};
        return {text, Ty{}};
      }
      // A hexadecimal whole number reads as Play reads it; it is written in
      // decimal, so that C sees the same value and type.
      const bool hex = text.find_first_of("xX") != std::string::npos;
      // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
      // make a good number look out of range.
      errno = 0;
      const long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
      // 9223372036854775807 is accepted and 9223372036854775808 is refused.
      if (errno == ERANGE || *end != '\0') {
        fail(line, "INTEGER literal '" + text + "' is outside int64 range");
        // Keeps the INTEGER type although the literal was refused, since that is what was written.
        return {"0LL", Ty::integer()};
      }
      // The smallest int64 has no literal of its own in C.
      if (v == (-9223372036854775807LL - 1)) return {"(-9223372036854775807LL-1)", Ty::integer()};
      // 0x1F becomes 31LL, and 42 becomes 42LL. The suffix makes the C type long long for small
      // values as well.
      return {(hex ? std::to_string(v) : text) + "LL", Ty::integer()};
    }
  }

  // 6. Names
  std::string name = text;
  // THE is dropped only when the rest is a known variable or cell: THE score reads score.
  // Otherwise the word stays part of the name, and THE END can still become text below.
  if (startsWithCI(name, "THE ")) {
    const std::string rest = trim(name.substr(4));
    if (vars.count(rest) || rxCells.count(rest)) name = rest;
  }
  // From here on name is the full key in rxCells, with its scope in front where it has one; text
  // still holds what was written.
  if (std::string cell = cellNamed(name); !cell.empty()) name = cell;

  bool words = !name.empty(), blank = false;
  for (char c : name) {
    words = words && (isLetter(c) || isBlankByte(c));
    blank = blank || isBlankByte(c);
  }
  // Two or more words made of letters alone are text written without quotes, so hello world gives
  // quib_text("hello world"). This is decided before the cell and variable look-ups below; a
  // digit, dot or other mark sends the name on to them.
  if (words && blank) return {"quib_text(\"" + esc(name) + "\")", Ty::text()};

  // Cells come before variables, so a name known as both is read through the reactive runtime.
  if (rxCells.count(name)) {
    Ty t;
    // The cell's own type wins, then that of a variable with the same name; with neither, the cell
    // reads as a number.
    if (auto c = cellTypes.find(name); c != cellTypes.end())
      t = c->second;
    else if (auto v = vars.find(name); v != vars.end())
      t = v->second;
    // The id variable is spelled as in cellPhrase of the phrase compiler; the two must change
    // together.
    const std::string args = "(" + rxVar + ", _quib_rx_id_" + cIdent(name) + ")";
    Expr read;
    // THE WEAK VALUE OF finds the text, integer and number reads by these exact function names and
    // the parenthesis after them. Renaming one here without weakenReads would leave its reads
    // tracked. The list and map forms are not rewritten there.
    switch (t.kind) {
      case Ty::LIST: read = {"quib_rx_list_ptr" + args, Ty::list()}; break;
      case Ty::MAP: read = {"quib_rx_map_ptr" + args, Ty::map()}; break;
      case Ty::TEXT: read = {"quib_rx_read_text" + args, Ty::text()}; break;
      case Ty::INTEGER: read = {"quib_rx_read_int" + args, Ty::integer()}; break;
      // Every other kind, FLAG among them, is read as a number and typed as one.
      default: read = {"quib_rx_read_num" + args, Ty{}}; break;
    }
    // Set after the switch because the types built there carry no secrecy. The resolved key finds
    // the cell, and the written name without THE serves for wording.
    read.ty.secret = cellSecrecy(name, stripThe(text));
    taint.add(read.ty.secret);
    return read;
  }

  if (auto v = vars.find(name); v != vars.end()) {
    Ty t = v->second;
    if (t.secret.secret()) t.secret.word = name;  // a copy is named as written
    taint.add(t.secret);
    return {varC(name), t};
  }

  // Nothing comes back when the name has no dot or does not start at a known object; it then falls
  // through to the messages at the end.
  if (const std::optional<FieldPath> p = fieldPath(name, line)) {
    if (!p->missing.empty()) {
      fail(line, "No field '" + p->missing + "' on " + p->on);
      return {"0", Ty{}};
    }
    Secrecy held = pathSecrecy(*this, *p, name);
    // For an object variable, fieldPath has already found the part before the first dot in vars,
    // so at() finds it again.
    Secrecy whole = vars.at(trim(name.substr(0, name.find('.')))).secret;  // the object a secret went into
    if (whole.secret()) whole.word = name;
    held.add(whole);
    taint.add(held);
    Ty t = p->fields.back()->ty;
    t.secret = held;
    return {p->code, t};
  }

  // A word that begins with a digit was meant as a number, not a name.
  if (std::isdigit(static_cast<unsigned char>(name[0])) && name.find(' ') == std::string::npos)
    fail(line, "'" + name + "' is not a number: " + kNumberForm);
  else
    fail(line, "I don't know '" + name +
                   "' yet — declare it with MY NAME IS … SET TO … (or AS NUMBER/INTEGER/TEXT/FLAG)");
  // Both messages end here with the same placeholder, so the code around this operand can still be
  // built.
  return {"0", Ty{}};
}

// Wraps an object expression in a run-time check and casts the result to the blueprint's C struct,
// so that a field access can follow directly. The line number and message are written into the
// generated code for quib_need_object to use.
std::string checkedObject(const BC &bc, const std::string &code, const std::string &bp, const std::string &shown,
                          uint32_t line) {
  // Written for every object read: a plain name says it in v2 words here,
  // without the wording tables (which give the same text, at a cost).
  std::string said;
  // The short way is only for a shown name without blanks. SELF.home of blueprint Address is told
  // as "self.home has no value yet — make it with `Address(…)`"; the 5 cut off is the length of
  // "SELF.".
  if (bc.writtenInV2(bc.currentFile) && !shown.empty() &&
      shown.find_first_of(" \t\n\r\f\v") == std::string::npos)
    said = (shown.starts_with("SELF.") ? "self." + shown.substr(5) : shown) + " has no value yet — make it with `" +
           bp + "(…)`";
  else
    said = bc.spoken(shown + " has no value yet — make it with NEW " + bp);
  return "((" + cIdent(bp) + " *)quib_need_object(" + code + ", " + std::to_string(line) + ", \"" + esc(said) +
         "\"))";
}

// Turns a written name into its key in rxCells, or an empty string when no cell fits. A cell of
// the current scope hides an unscoped one of the same name, and only then are cells of other
// scopes tried.
std::string BC::cellNamed(const std::string &name) const {
  if (!scopeStack.empty() && rxCells.count(scopeStack.back() + "." + name)) return scopeStack.back() + "." + name;
  if (rxCells.count(name)) return name;
  // The result may be null, hence the test. When several scopes have such a cell, the first in the
  // set's sorted order is taken, so the choice does not depend on the order of declaration.
  const std::set<std::string> *scoped = rxCells.scopedAs(name);
  return scoped && !scoped->empty() ? *scoped->begin() : std::string();
}

// Follows a dotted path field by field while building its C code. There are three results: nothing
// when the path does not start at an object, a path with missing set when a field is unknown, and
// a complete path. Callers must look at missing before using code, which then reaches only as far
// as the last field found.
std::optional<BC::FieldPath> BC::fieldPath(const std::string &path, uint32_t line) const {
  const std::size_t dot = path.find('.');
  if (dot == std::string::npos) return std::nullopt;
  FieldPath p;
  std::string shown = trim(path.substr(0, dot));  // the object as written so far
  Ty ty;
  if (toUpper(shown) == "SELF") {
    if (currentBlueprint.empty()) return std::nullopt;
    p.fromSelf = true;
    p.code = "self";
    ty = Ty::named(currentBlueprint);
  } else {
    auto v = vars.find(shown);
    // A variable that is not an object gives nothing, not a missing field, so primary answers with
    // its general message about unknown names.
    if (v == vars.end() || v->second.kind != Ty::NAMED) return std::nullopt;
    p.code = varC(shown);
    ty = v->second;
  }
  // The receiver of a method needs no check for a value; an object variable does.
  bool checked = p.fromSelf;
  for (std::size_t from = dot + 1;;) {
    const std::size_t next = path.find('.', from);
    const std::string field = trim(path.substr(from, next == std::string::npos ? std::string::npos : next - from));
    // A path that goes on past a field that is no object, such as a number, also ends up here
    // without a field.
    const Field *f = ty.kind == Ty::NAMED ? fieldOf(ty.name, field) : nullptr;
    if (!f) {
      // The rest of the path, as the single-field message always named it.
      p.missing = trim(path.substr(from));
      p.on = tyName(ty);
      return p;
    }
    // The code so far becomes the argument of the next check, so a.b.c tests a before reading b
    // and b before reading c, and each object is evaluated once.
    p.code = (checked ? p.code : checkedObject(*this, p.code, ty.name, shown, line)) + "->" + fname(*f);
    p.fields.push_back(f);
    if (next == std::string::npos) return p;
    // Grows with the path so that the check names the part without a value: for a.b.c the second
    // message speaks of a.b.
    shown += "." + field;
    ty = f->ty;
    // The exception for SELF covers the receiver alone; an object held in one of its fields is
    // checked like any other.
    checked = false;
    from = next + 1;
  }
}

}  // namespace quib::build
