// Where each line of the Play compiler's text came from (file markers).
#include "quib/play/source_lines.h"

#include "quib/frontend.h"
#include "quib/imports.h"
#include "quib/text.h"
#include "quib2/syntax.h"

namespace quib {

SourceLines::SourceLines(const std::string &text, const std::string &mainFile, bool v2Main, bool markers) {
  files_.push_back(File{mainFile.empty() ? "quib" : mainFile, v2Main});
  Origin next{0, 1};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string path;
    uint32_t number = 0;
    const std::string_view raw = std::string_view(text).substr(start, end - start);
    if (markers && parseQuibFileMarker(quib::text::trim(raw), &path, &number) && number > 0) {
      uint32_t index = 0;
      while (index < files_.size() && files_[index].path != path) index++;
      // Imported files are syntax v2 or not by their names alone.
      if (index == files_.size()) files_.push_back(File{path, quib2::isV2Path(path)});
      // The marker is itself a line of the text, so it needs an entry, or every later lookup would
      // be off by one.
      lines_.push_back(Origin{index, number});
      next = Origin{index, number};
    } else {
      lines_.push_back(next);
      next.line++;
    }
    start = end + 1;
  }
}

// Renumbers the table: the n-th number kept becomes text line n, and numbers out of range are
// dropped.
void SourceLines::keepOnly(const std::vector<uint32_t> &textLines) {
  std::vector<Origin> kept;
  kept.reserve(textLines.size());
  for (uint32_t n : textLines)
    if (n >= 1 && n <= lines_.size()) kept.push_back(lines_[n - 1]);
  lines_ = std::move(kept);
}

const SourceLines::Origin *SourceLines::at(uint32_t textLine) const {
  if (textLine == 0 || textLine > lines_.size()) return nullptr;
  return &lines_[textLine - 1];
}

std::string SourceLines::describe(uint32_t textLine) const {
  const Origin *o = at(textLine);
  if (o == nullptr) return "line " + std::to_string(textLine);
  std::string text = "line " + std::to_string(o->line);
  if (o->file != 0) text += " of " + shownImportPath(files_[0].path, files_[o->file].path);
  return text;
}

uint32_t SourceLines::fileLine(uint32_t textLine) const {
  const Origin *o = at(textLine);
  return o != nullptr ? o->line : textLine;
}

bool SourceLines::fromV2(uint32_t textLine) const {
  const Origin *o = at(textLine);
  // A line outside the table takes the syntax of the main file.
  return o != nullptr ? files_[o->file].v2 : !files_.empty() && files_[0].v2;
}

}  // namespace quib
