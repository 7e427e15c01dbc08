#pragma once
// The Play compiler: conversational source text, one physical line at a time,
// into one bytecode chunk for the Play VM. No token stream, no syntax tree.

#include <cstdint>
#include <string>

#include "quib/play/bytecode.h"
#include "quib/play/heap.h"
#include "quib/play/source_lines.h"

namespace quib {

struct CompileResult {
  bool ok = false;
  Chunk chunk;        // the script's code, ending in HALT; empty when !ok
  std::string error;  // "Compile error on line N: ..." or a whole error text
  // The user's file and line of each line of the compiled text; the chunks'
  // line tables count the lines of that text. Runtime errors need it too.
  SourceLines lines;
};

struct CompileOptions {
  // Where relative imports are looked for (beside the source, as the Build
  // does); empty: the working directory.
  std::string sourcePath;
  // Above zero, every loop turn and every function entry spends one step of
  // this budget, and the run stops with a runtime error when it is spent:
  // a bounded run for fuzzing, written in ordinary bytecode so that it holds
  // whatever the VM does inside.
  uint32_t stepBudget = 0;
  // The source was lowered from syntax v2: its file markers give the user's
  // lines, and its text literals mean their backslash escapes.
  bool lowered = false;
};

// Compiles `source` with every name, text and function allocated in `heap`.
// Never collects; objects it allocated stay in the heap when it fails. A
// source with a real IMPORT line is first expanded (as the Build pipeline
// does) and softened; messages name the user's files and lines all the same.
CompileResult compileQuib(const std::string &source, Heap &heap, const CompileOptions &options = {});

// Rewrites text written for the native Build into text the Play compiler
// reads: FOREIGN declarations, arena lines and C imports dropped, type and
// result annotations stripped. Quoted text and comments are left alone.
std::string softenBuildSurfaceForPlay(const std::string &text);

}  // namespace quib
