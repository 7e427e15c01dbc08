#pragma once
// The commands of the `quib` command line. Each takes the argument list
// (argument zero, the command word, then the operands, with every --syntax=
// option already taken out) and returns the process exit status.

#include <string>
#include <vector>

#include "quib/text.h"

namespace quib::cli {

using Args = std::vector<std::string>;

void printUsage(const char *argv0);
inline constexpr auto &upper = quib::text::toUpper;

int cmdShow(const Args &args);  // SHOW and PLAY
int cmdBuild(const Args &args);
int cmdPublish(const Args &args);
int cmdTest(const Args &args);
int cmdMigrate(const Args &args);
int cmdIr(const Args &args);
int cmdLsp(const Args &args);
int cmdDap(const Args &args);
int cmdDebug(const Args &args);
int cmdFmt(const Args &args);  // FMT and FORMAT
int cmdPkg(const Args &args);  // PKG and PACKAGE
int cmdBareFile(const Args &args);

}  // namespace quib::cli
