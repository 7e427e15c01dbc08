#pragma once
// Where each line of the text the Play compiler reads came from. Lowered
// syntax v2 and the import expansion carry file markers, so that the line a
// message names is the user's own, in the user's own file.

#include <cstdint>
#include <string>
#include <vector>

namespace quib {

class SourceLines {
 public:
  SourceLines() = default;
  // `text` is what the compiler reads, from the file `mainFile`; `v2Main`:
  // the main file was lowered from syntax v2. With `markers` false the
  // lines are the file's own (a comment that looks like a marker is only a
  // comment there).
  SourceLines(const std::string &text, const std::string &mainFile, bool v2Main, bool markers);

  // "line N" for a line of the main file, "line N of FILE" for an imported
  // one (FILE as the import names it beside the main file); line numbers
  // of the text beyond what was read stand for themselves.
  std::string describe(uint32_t textLine) const;
  // The line's number in its own file, the main file's or an imported one's.
  uint32_t fileLine(uint32_t textLine) const;
  // The text that is compiled keeps only these lines of the text read (their
  // numbers, from 1, in order): its line N is the text's line textLines[N-1].
  void keepOnly(const std::vector<uint32_t> &textLines);
  // Whether the line came from syntax v2, whose text literals mean their
  // backslash escapes (the lowering writes them as written).
  bool fromV2(uint32_t textLine) const;

 private:
  struct File {
    std::string path;
    bool v2 = false;
  };
  struct Origin {
    uint32_t file = 0;
    uint32_t line = 0;
  };
  std::vector<File> files_;
  std::vector<Origin> lines_;  // by line of the text, from line 1
  const Origin *at(uint32_t textLine) const;
};

}  // namespace quib
