// `quib` start-up: the global syntax option, the command word and dispatch.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>

#include "commands.h"
#include "driver_support.h"
#include "quib/driver.h"

namespace quib::cli {

// Command words in the order they are compared; the first equal one wins.
// A one-shot command reads, compiles or runs once and exits; the editors'
// servers and the debugger live on.
static const struct {
  const char *word;
  int (*run)(const Args &);
  bool oneShot;
} kCommands[] = {
    {"SHOW", cmdShow, true},   {"PLAY", cmdShow, true},       {"BUILD", cmdBuild, true}, {"PUBLISH", cmdPublish, true},
    {"TEST", cmdTest, true},   {"MIGRATE", cmdMigrate, true}, {"IR", cmdIr, true},       {"LSP", cmdLsp, false},
    {"DAP", cmdDap, false},    {"DEBUG", cmdDebug, false},    {"FMT", cmdFmt, true},     {"FORMAT", cmdFmt, true},
    {"PKG", cmdPkg, true},     {"PACKAGE", cmdPkg, true},
};

// A compile allocates and frees large strings and tables many times over: a
// one-shot command keeps the memory it freed for its next allocation instead
// of giving it back to the system and faulting it in again (a fifth of a
// 5,000-line Build's time). Long-lived commands keep the default, which
// gives memory back.
static void keepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

static constexpr char kSyntaxOption[] = "--syntax=";

}  // namespace quib::cli

namespace quib {

int runDriver(int argc, char **argv) {
  using namespace quib::cli;
  gQuibArgv0 = (argc > 0 && argv[0]) ? argv[0] : "";
  gSyntaxMode = quib2::ByFileName;
  std::srand(static_cast<unsigned>(std::time(nullptr)));  // temporary SHOW/TEST file names
  if (argc < 2) {
    printUsage(gQuibArgv0.c_str());
    return 1;
  }

  // The syntax option may stand anywhere, even where an operand is expected.
  Args args{gQuibArgv0};
  const size_t prefix = std::strlen(kSyntaxOption);
  for (int i = 1; i < argc && argv[i]; i++) {
    std::string arg = argv[i];
    if (arg.compare(0, prefix, kSyntaxOption) != 0) {
      args.push_back(arg);
      continue;
    }
    std::string value = arg.substr(prefix);
    if (value != "1" && value != "2") {
      std::fputs("Error: --syntax must be 1 or 2\n", stderr);
      return 1;
    }
    gSyntaxMode = value == "1" ? quib2::Conversational : quib2::V2;
  }
  if (args.size() < 2) {
    printUsage(gQuibArgv0.c_str());
    return 1;
  }

  std::string word = upper(args[1]);
  for (const auto &c : kCommands)
    if (word == c.word) {
      if (c.oneShot) keepFreedMemory();
      return c.run(args);
    }
  keepFreedMemory();
  return cmdBareFile(args);
}

}  // namespace quib
