#pragma once
// Build compiler: one conversational program (imports included) to one C
// translation unit. The records here cross its public interface; user errors
// come back in the result, never as exceptions.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quib2/syntax.h"

namespace quib {

// Input of one compilation; the Build compiler never changes it.
struct BuildOptions {
  std::string sourcePath;                // main source ("quib" is used when empty)
  std::string stdlibDir;                 // read by import expansion only
  std::vector<std::string> packageDirs;  // package search directories, in order
  bool wasm = false;                     // WebAssembly or browser target
  bool browser = false;                  // browser page target
  bool allowStdImports = false;          // IMPORT std/... allowed
  bool allowCImports = false;            // IMPORT c:... allowed
  // The main program stays one C function however long it is (debug
  // builds: -O0 does no work that grows faster than a function, and a
  // debugger steps the program line by line in one frame).
  bool wholeMain = false;
  // The main source's syntax: V2 makes the Build errors on its lines speak
  // syntax v2 (the text handed in is the lowered one either way).
  quib2::SyntaxMode syntaxMode = quib2::ByFileName;
  // An editor's texts of the files it has open, which may differ from the
  // disk: when set and it answers true for a path, import expansion takes
  // the text it gives (a null text only asks) instead of the file's.
  std::function<bool(const std::string &path, std::string *text)> openText;
};

// One font a BRING FONT statement asks for.
struct BrowserFont {
  std::string family = "QuibFont";
  std::string source;        // URL or file path, unquoted
  std::string webPath;       // "fonts/" + file name for a local file, else empty
  bool packLocally = false;  // not an http:// or https:// source
};

// Why a font source may not be packed into a site ("" when it may): a local
// source must be a relative path that stays inside the project folder, or
// packing it would copy any file of the machine into a published site.
// http:// and https:// sources are never packed and always pass.
std::string localFontProblem(const std::string &source);

// A Build or Play message about a syntax v2 line, said in syntax v2's words
// (the engines read the conversational text the line was lowered to).
std::string messageInV2Words(const std::string &message);

// One browser event binding, exported from the unit as `exportName`.
struct BrowserWhen {
  std::string id;          // element id, route, viewport condition, timeline, job or cell
  std::string exportName;  // "quib_when_" + number
  std::string event;       // "click", "change", "submit", "route", "viewport", ...; "" means click
  std::vector<std::string> body;
  std::vector<uint32_t> lines;
  std::vector<std::string> files;
};

// Output of one compilation.
struct BuildResult {
  bool ok = false;
  std::string cText;  // set only on success
  std::string error;  // first error; empty on success
  std::vector<std::string> imports;
  std::vector<std::string> linkLibs;
  std::vector<std::string> foreignFunctions;
  std::string expandedText;
  std::string irSummary;
  std::string astDump;
  bool unsupportedStatement = false;
  // "Build warning on line N: …" lines of a program that builds but cannot
  // work as written; the runners print them before they go on.
  std::vector<std::string> warnings;
  // The error refuses a secret's way out: no runner may fall back to another
  // way of running the program.
  bool secretRefused = false;
  bool pageUsed = false;
  std::string pageTitle;
  std::string pageCss;
  std::string tailwindHref;  // left empty by the Build compiler
  std::string rootHtml;
  std::vector<BrowserFont> fonts;
  std::vector<BrowserWhen> whens;
};

// Compiles a conversational source (not lowered from syntax v2 here; imported
// files are, by their names) into one C unit.
BuildResult compileQuibToC(const std::string &source, const BuildOptions &options);

// compileQuibToC with the C text dropped; prints nothing.
BuildResult analyzeQuibBuild(const std::string &source, const BuildOptions &options);

// The file IMPORT quib/<name> takes from the package folder `dir`: the entry
// its quib.pkg names (main.quib when it names none), else main.quib, else
// <name>.quib; "" when the folder holds none of them, so IMPORT looks on in
// the next folder. An entry named outside the folder gives "" and is put in
// `refusedEntry`.
std::string packageEntryIn(const std::string &dir, const std::string &name, std::string *refusedEntry = nullptr);

}  // namespace quib
