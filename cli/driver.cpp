// `quib` start-up: the global syntax option, the command word and dispatch.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstdlib>

#include "commands.h"
#include "driver_support.h"
#include "quib/driver.h"

namespace quib::cli {

// Command words in the order they are compared; the first equal one wins.
static const struct {
  const char *word;
  int (*run)(const Args &);
} kCommands[] = {
    {"SHOW", cmdShow},   {"PLAY", cmdShow},       {"BUILD", cmdBuild}, {"PUBLISH", cmdPublish},
    {"TEST", cmdTest},   {"MIGRATE", cmdMigrate}, {"IR", cmdIr},       {"LSP", cmdLsp},
    {"DAP", cmdDap},     {"DEBUG", cmdDebug},     {"FMT", cmdFmt},     {"FORMAT", cmdFmt},
    {"PKG", cmdPkg},     {"PACKAGE", cmdPkg},
};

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
    if (word == c.word) return c.run(args);
  return cmdBareFile(args);
}

}  // namespace quib
