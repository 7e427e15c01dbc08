// The runtime headers a generated unit includes. Most of a small program's
// compile time is the C compiler reading the runtime, so a unit declares
// itself lean (QUIB_LEAN) and includes, or asks with a QUIB_USE_* macro for,
// only the areas whose names its own text mentions. runtime/README.md states
// the rule for the headers; tests/cgen/runtime_includes_test.cpp checks that
// every name a header defines is found by the table below.
#include <cctype>
#include <set>
#include <string_view>

#include "pipeline.h"

namespace quib::build {

namespace {

// One optional area of the runtime: the names that select it (a name
// matches when it begins with one of them), the macro it needs defined ahead
// of the includes (an area inside a header that is always read) and the
// header it brings in. quib_rt.h, its types and the small helpers of
// quib_rx.h are always read.
struct RuntimeArea {
  const char *feature;  // "QUIB_USE_…" or nullptr
  const char *header;   // or nullptr when the feature guards part of quib_rt.h
  std::initializer_list<std::string_view> names;
};

const RuntimeArea kRuntimeAreas[] = {
    // Databases (with live views) and the page bridge are read with the
    // graph: their cells and bound texts live in it.
    {"QUIB_USE_RX",
     nullptr,
     {"quib_rx_", "quib__rx_", "QuibRx", "_quib_rx_storage", "quib_js_", "quib_page_", "quib_html_escape",
      "quib_timeline", "quib_db_", "QuibDb", "dbExec", "dbClose", "quib_pg_", "QuibPg"}},
    // The server, accounts, the cells kept per user or visitor and PUSH WATCH
    // come with quib_std.h and use databases.
    {"QUIB_USE_RX",
     "quib_std.h",
     {"quib_http_", "QuibHttp", "httpReply", "httpSse", "httpClose", "quib_auth_", "quib_apart_", "quib_push_",
      "quib_text_to_int"}},
    {"QUIB_USE_JSON", "quib_json.h", {"quib_json_", "quib__json_", "QuibJsonParser", "quib_keep_json", "QUIB__JSON"}},
    {"QUIB_USE_STD", "quib_std.h",
     {"quib_read_file", "quib_write_file", "quib_file_exists", "quib_arg_count", "quib_get_arg", "quib_get_env",
      "quib_set_env", "quib_cwd", "quib_path_", "quib_shell", "quib_exit_code", "quib_looks_like_email",
      "quib_text_nonempty", "quib_auth_", "quib__cname", "Quib__SeenLog"}},
    // PAINT DIRTY settles the page model, which lives in the graph.
    {"QUIB_USE_RX", "ruvel.h", {"ruvel_"}},
    {"QUIB_USE_RX", "tolvo.h", {"tolvo_"}},
    // Lists, maps and the values END ARENA keeps; the areas above read them
    // on their own (quib_rt.h).
    {"QUIB_USE_COLLECTIONS", nullptr, {"quib_list_", "QuibList", "quib_map_", "QuibMap", "quib_keep_", "QuibKeep"}},
};

bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string runtimeIncludes(const std::string &unitText, bool mayRecurse) {
  std::vector<bool> used(std::size(kRuntimeAreas), false);
  std::string_view text(unitText);
  for (size_t i = 0; i < text.size();) {
    if (!isIdentChar(text[i])) {
      i++;
      continue;
    }
    size_t start = i;
    while (i < text.size() && isIdentChar(text[i])) i++;
    std::string_view word = text.substr(start, i - start);
    for (size_t a = 0; a < used.size(); a++)
      for (std::string_view name : kRuntimeAreas[a].names)
        if (word.substr(0, name.size()) == name) used[a] = true;
  }
  std::set<std::string_view> features;
  std::string defines = "#define QUIB_LEAN 1\n", headers = "#include \"quib_rt.h\"\n";
  // The runtime's own areas recurse too (a JSON reader, a graph).
  for (bool u : used) mayRecurse = mayRecurse || u;
  if (mayRecurse) defines += "#define QUIB_USE_STACK_GUARD 1\n";
  for (size_t a = 0; a < used.size(); a++) {
    if (!used[a]) continue;
    const RuntimeArea &area = kRuntimeAreas[a];
    if (area.feature != nullptr && features.insert(area.feature).second)
      defines += std::string("#define ") + area.feature + " 1\n";
    if (area.header != nullptr) headers += std::string("#include \"") + area.header + "\"\n";
  }
  return defines + headers;
}

}  // namespace quib::build
