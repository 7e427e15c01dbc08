// The usage text of `quib` with no (or an unknown) command.
#include <cstdio>
#include <string>

#include "commands.h"

namespace quib::cli {

// Assembles the help screen from command rows, one continuation row and a fixed options block,
// then writes it to stderr in one call. Rows open with a space because the program name is put
// directly before them, and each carries its own newline.
static const char *const kCommandRows[] = {
    " SHOW  <file.quib> [--vm]     Run (Build-first; VM fallback)\n",
    " BUILD <file.quib> [options]  Build (native / wasm / browser)\n",
    " TEST  <file.quib>            Build + run MAKE SURE checks\n",
    " MIGRATE <file.quib> [-o out.qb]  Conversational → Syntax v2\n",
    " PKG init <name>             Create quib_modules/<name> package\n",
    " PKG install <name>          Install from registry/index.json\n",
    " PKG publish <name>          Publish quib_modules/<name> to registry\n",
    " PKG lock                   Write quib.lock from quib_modules/\n",
    " PUBLISH WEB <file.quib>    Build browser dist (html+wasm+fonts)\n",
    nullptr,  // the Tailwind continuation line, without the prefix
    " IR <file.quib>              Dump Build IR summary\n",
    " LSP                        Stdio language server (hover/outline/FMT/…)\n",
    " DAP                        Stdio debug adapter (gdb; cells + deps)\n",
    " FMT [-e expr|<file.quib>]  Format expression(s) via Pratt AST\n",
    " DEBUG <file.quib> [opts]   Build -O0 -g and debug with gdb (.quib:line)\n",
};

// Takes the place of the null row, so it lands right under PUBLISH WEB; its leading spaces stand
// in for the indent and program name the other rows get.
static const char *const kTailwindRow =
    "      [--tailwind input.css]      optional Tailwind JIT over .quib WEAR classes\n";

// Appended as it stands; the opening newline leaves a blank line after the last command row.
static const char *const kOptionsText =
    "\n"
    "Global options (anywhere on the line):\n"
    "  --syntax=1                     conversational v1 (deprecation window)\n"
    "  --syntax=2                     force syntax v2 lower\n"
    "\n"
    "Build options:\n"
    "  -o <path>                       output binary / wasm / browser stem\n"
    "  -target native|wasm|browser|debug  default native (debug = -O0 -g)\n"
    "\n"
    "DEBUG options:\n"
    "  -o <path>                       debug binary path\n"
    "  --break <file.quib:line|line>   breakpoint (default: file:1)\n"
    "  --batch                         prove break + next/step/finish (CI)\n"
    "  --inspect                       dump reactive cells + dependency edges at break\n"
    "\n"
    "IMPORT: relative, std/<name>, quib/<package>\n"
    "Stdlib: files json http server sqlite pg auth args env paths process js\n"
    "See docs/BUILD_MODE.md\n";

// argv0 must not be null. It is shown as given: "./quib" makes the first row start "  ./quib
// SHOW".
void printUsage(const char *argv0) {
  std::string out = "DireDavo — Build is real; Play is convenience\n\n";
  for (const char *row : kCommandRows) {
    // Tested before the appends below, since adding a null char pointer to a std::string is
    // undefined.
    if (!row) {
      out += kTailwindRow;
      continue;
    }
    out += "  ";
    out += argv0;
    out += row;
  }
  out += kOptionsText;
  // Written by length, not as a format string, so a % in argv0 prints literally.
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace quib::cli
