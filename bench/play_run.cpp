// Runs one hand-assembled Play program (the assembler's text form) on the VM:
// the Play side of bench/play_lua.sh until the compiler writes the chunks.
//
//   play_run FILE.pasm     exit status 0 after a normal run, 2 after a runtime
//                          error, 1 when the file cannot be read or assembled

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "quib/play.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: play_run FILE.pasm\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "play_run: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  quib::Heap heap;
  quib::Assembly assembly = quib::assemble(text.str(), heap);
  if (!assembly.ok) {
    std::fprintf(stderr, "play_run: %s: %s\n", argv[1], assembly.error.c_str());
    return 1;
  }
  quib::VM vm(heap);
  return vm.interpret(assembly.chunk);
}
