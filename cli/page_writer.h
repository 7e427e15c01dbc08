#pragma once
// The browser page writer: the page, packed fonts and Tailwind CSS around
// the module of a browser build. Messages go to standard error.

#include <string>
#include <vector>

#include "quib/build.h"

namespace quib::cli {

// Writes stem.html (and fonts/, stem.css with a Tailwind input) beside the
// module `outName`. 0 written; 1 on any failure (message written): boot
// script missing, Tailwind missing or failing, a font refused or not copied,
// the page not writable.
int writeBrowserPage(quib::BuildResult &result, const std::string &sourcePath, const std::string &outName,
                     const std::string &tailwindInput, std::vector<std::string> *packedFonts = nullptr);

// True when the boot script sits beside the runtime headers; otherwise says
// so. A browser build checks it before compiling anything.
bool bootScriptFound();

// --- pieces, exposed for tests ---

// The page's text for a result, an inlined boot script and the module's file
// name; with the module's bytes the page carries the module itself (base64,
// in the head), which the boot script then starts while the page is parsed.
std::string pageText(const quib::BuildResult &result, const std::string &bootScript, const std::string &moduleName,
                     const std::string &moduleBytes = "");
// The module names a WebAssembly module imports from, in order (each once),
// and with `names` the names of everything it imports (each once); false
// when `bytes` is not a module whose imports can be read.
bool wasmImportModules(const std::string &bytes, std::vector<std::string> &modules,
                       std::vector<std::string> *names = nullptr);
// Standard base64 (RFC 4648, with padding).
std::string base64(const std::string &bytes);
// The boot script as inlined: a "#!" line dropped, cut at "var isNode",
// with `imports`, only the parts those imports need (keepImportedParts),
// compacted, "</script" broken up.
std::string prepareBootScript(std::string script, const std::vector<std::string> *imports = nullptr);
// A script without the parts no import in `imports` needs: lines from
// "// part: name ..." to "// end part" stay only when one of the names is
// imported. The page compiles every line it carries before its first paint.
std::string keepImportedParts(const std::string &script, const std::vector<std::string> &imports);
// A script without what only its reader needs: blank lines, lines that are
// only a comment ("//", or a block comment opening a line) and the blanks
// around each line. Code after "//" on a line stays, so a line may end in
// a comment; a string or template literal must not span lines.
std::string compactScript(const std::string &script);
// A JavaScript string literal that is safe inside <script>: "<", U+2028 and
// U+2029 and control bytes escaped.
std::string scriptString(const std::string &text);
// A CSS string literal that is safe inside <style>.
std::string cssString(const std::string &text);
// The project's pinned Tailwind: QUIB_TAILWIND, the source folder's
// node_modules, the working directory's, then beside the executable.
std::string findTailwind(const std::string &sourceDir);

}  // namespace quib::cli
