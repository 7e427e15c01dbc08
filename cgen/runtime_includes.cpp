// The runtime headers a generated unit includes. Most of a small program's
// compile time is the C compiler reading the runtime, so a unit declares
// itself lean (QUIB_LEAN) and includes, or asks with a QUIB_USE_* macro for,
// only the areas whose names its own text mentions. runtime/README.md states
// the rule for the headers; tests/cgen/runtime_includes_test.cpp checks that
// every name a header defines is found by the table below.
#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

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

// Bytes of C identifiers, one look-up a byte of the unit.
constexpr std::array<bool, 256> kIdentBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; c++)
    bytes[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return bytes;
}();

bool isIdentChar(char c) { return kIdentBytes[static_cast<unsigned char>(c)]; }

// The place of an identifier byte among the 63 of them; 63 for any other.
constexpr std::array<uint8_t, 256> kIdentIndex = [] {
  std::array<uint8_t, 256> index{};
  uint8_t next = 0;
  for (int c = 0; c < 256; c++) index[c] = kIdentBytes[c] ? next++ : 63;
  return index;
}();

// Every name of the table above in one tree of their bytes, each node with
// the areas whose names end there: one walk along a word of the unit finds
// every name the word begins with, where comparing the word with each name
// in turn was a sixth of a long program's Build. A node holds its children
// in a table by byte, so each byte of the walk is one look-up: the unit's
// words are mostly runtime names that share long beginnings with the table's.
class AreaNames {
 public:
  AreaNames() {
    nodes_.emplace_back();
    for (size_t a = 0; a < std::size(kRuntimeAreas); a++)
      for (std::string_view name : kRuntimeAreas[a].names) {
        size_t at = 0;
        for (char c : name) {
          const uint8_t i = kIdentIndex[static_cast<unsigned char>(c)];
          if (nodes_[at].children[i] == 0) {
            nodes_[at].children[i] = static_cast<uint16_t>(nodes_.size());
            nodes_.emplace_back();
          }
          at = nodes_[at].children[i];
        }
        nodes_[at].areas |= 1u << a;
      }
  }

  // The areas of every name that `word` (identifier bytes only) begins
  // with, one bit an area.
  uint32_t areasOf(std::string_view word) const {
    uint32_t areas = 0;
    size_t at = 0;
    for (char c : word) {
      at = nodes_[at].children[kIdentIndex[static_cast<unsigned char>(c)]];
      if (at == 0) break;
      areas |= nodes_[at].areas;
    }
    return areas;
  }

 private:
  struct Node {
    std::array<uint16_t, 64> children{};  // 0 (the root, never a child): none
    uint32_t areas = 0;
  };

  std::vector<Node> nodes_;
};

static_assert(std::size(kRuntimeAreas) <= 32, "one bit an area");

}  // namespace

std::string runtimeIncludes(const std::string &unitText, bool mayRecurse) {
  static const AreaNames names;
  uint32_t usedAreas = 0;
  std::string_view text(unitText);
  for (size_t i = 0; i < text.size();) {
    if (!isIdentChar(text[i])) {
      i++;
      continue;
    }
    size_t start = i;
    while (i < text.size() && isIdentChar(text[i])) i++;
    usedAreas |= names.areasOf(text.substr(start, i - start));
  }
  std::vector<bool> used(std::size(kRuntimeAreas), false);
  for (size_t a = 0; a < used.size(); a++) used[a] = (usedAreas >> a) & 1u;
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
