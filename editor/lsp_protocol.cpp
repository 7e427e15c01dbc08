// Reading fields of protocol messages without throwing, and writing the
// protocol's positions (UTF-16 columns) from the server's byte columns.
#include "lsp.h"

namespace quib::lsp {

// Turns absent or mistyped message fields into fallbacks, and converts between the protocol's
// UTF-16 columns and byte offsets. Both typed readers go through this null-returning lookup,
// readPosition builds on them, and the range builders all end in positionJson.
const json *member(const json &j, const char *key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::string stringAt(const json &j, const char *key, const std::string &fallback) {
  const json *m = member(j, key);
  return m && m->is_string() ? m->get_ref<const std::string &>() : fallback;
}

long intAt(const json &j, const char *key, long fallback) {
  const json *m = member(j, key);
  if (!m || !m->is_number_integer()) return fallback;
  // Unsigned values are tested as 64-bit unsigned first: a signed read could turn a huge one
  // negative and slip past the upper bound.
  if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    return u > 0x7FFFFFFFull ? fallback : long(u);
  }
  const auto v = m->get<std::int64_t>();
  return v < -0x7FFFFFFFll || v > 0x7FFFFFFFll ? fallback : long(v);
}

Position readPosition(const Document &doc, const json &params) {
  Position p;
  const json *pos = member(params, "position");
  if (!pos) return p;
  const long line = intAt(*pos, "line", -1);
  if (line < 0 || line >= long(doc.lines.size())) return p;
  p.line = int(line);
  const long ch = intAt(*pos, "character", 0);
  p.col = long(byteColumn(doc.lines[std::size_t(line)], ch < 0 ? 0 : ch));
  return p;
}

json positionJson(const Document &doc, int line, std::size_t byte) {
  long ch = 0;
  // A line outside the document keeps its number but gets character 0, avoiding an out-of-bounds
  // index.
  if (line >= 0 && std::size_t(line) < doc.lines.size()) ch = utf16Column(doc.lines[std::size_t(line)], byte);
  return json{{"line", line}, {"character", ch}};
}

json rangeJson(const Document &doc, int line1, std::size_t b1, int line2, std::size_t b2) {
  return json{{"start", positionJson(doc, line1, b1)}, {"end", positionJson(doc, line2, b2)}};
}

json lineRangeJson(const Document &doc, int line) {
  const std::size_t len = line >= 0 && std::size_t(line) < doc.lines.size() ? doc.lines[std::size_t(line)].size() : 0;
  return rangeJson(doc, line, 0, line, len);
}

json wholeDocumentRange(const Document &doc) {
  // Needs at least one line, since back() on an empty vector is undefined.
  const int last = int(doc.lines.size()) - 1;
  return rangeJson(doc, 0, 0, last, doc.lines.back().size());
}

}  // namespace quib::lsp
