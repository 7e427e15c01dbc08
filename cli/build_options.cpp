// The build options the driver hands to the Build compiler and the editor services.
#include "driver_support.h"

namespace quib::cli {

quib::BuildOptions makeBuildOptions(const std::string &sourcePath, const std::string &target) {
  quib::BuildOptions o;
  o.sourcePath = sourcePath;
  o.stdlibDir = findStdlib();
  // Packages beside the source first, then beside and above the working directory.
  o.packageDirs = {dirnameOf(sourcePath) + "/quib_modules", "quib_modules", "../quib_modules"};
  o.wasm = target == "wasm" || target == "browser";
  o.browser = target == "browser";
  o.wholeMain = target == "debug";
  o.allowStdImports = true;
  o.allowCImports = true;
  o.syntaxMode = gSyntaxMode;
  return o;
}

}  // namespace quib::cli
