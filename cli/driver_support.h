#pragma once
// The small services every command of the driver stands on: text and path
// utilities, whole files, shell commands, discovery of the C runtime, the
// standard library and the WASI clang, and source loading. None of them keeps
// state: every call probes the file system and the environment again.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "quib/build.h"
#include "quib/text.h"
#include "quib2/syntax.h"

namespace quib::cli {

// Set once by the command line before any command runs.
extern quib2::SyntaxMode gSyntaxMode;  // 0 by name, 1 after --syntax=1, 2 after --syntax=2
extern std::string gQuibArgv0;         // argument zero as given; fallback for executableDir

// --- text and paths ---
std::string basenameNoExt(std::string path);  // "src/app.quib" -> "app"
std::string dirnameOf(const std::string &path);  // "app.quib" -> ".", "/app.quib" -> ""
inline constexpr auto &trimStr = quib::text::trim;
// The -D options that the link libraries switch on, one argument each, and
// the same as one string with a blank before each.
std::vector<std::string> featureDefineArgs(const std::vector<std::string> &linkLibs);
std::string featureDefines(const std::vector<std::string> &linkLibs);
std::string escapeHtml(const std::string &text);
std::string jsonQuote(const std::string &text);
// One shell word that stands for `value` exactly, whatever bytes it holds.
std::string shellQuote(const std::string &value);

// --- files and commands ---
// Only regular files are read, and none is waited for: a named pipe or a
// device is refused at once.
std::string readFile(const std::string &path);  // "" when it cannot be read
// The most a source file may hold: more is surely not a program, and would
// only exhaust the memory of the steps that follow.
constexpr size_t kMaxSourceBytes = size_t{64} << 20;
// A source file read whole into `text`; false when it cannot be, with `why`
// as unreadableNote says it.
bool readSourceFile(const std::string &path, std::string &text, std::string &why);
bool writeFile(const std::string &path, const std::string &text);
// The pieces one after another, as one file (a large text need not be joined first).
bool writeFile(const std::string &path, std::initializer_list<std::string_view> pieces);
// True when the path is a regular file that can be read (an empty file can;
// a directory or a named pipe cannot).
bool fileReadable(const std::string &path);
// Why a path that fileReadable refuses cannot be read, to follow the message
// that names it: " — it is a folder", " — it is a named pipe, not a regular
// file", " — permission denied", …; "" when there is no such file (the
// message says enough) or it reads.
std::string unreadableNote(const std::string &path);
bool isFolder(const std::string &path);
// Runs `command` through the shell and returns the raw wait status of `system`.
int runShell(const std::string &command);
// Runs `command` through the shell; a non-zero wait status is reported with `label`.
int runSystem(const std::string &command, const std::string &label);

// --- discovery ---
std::string executableDir();
bool quibPathHasFile(const std::string &dir, const std::string &name);
bool quibStdlibDir(const std::string &dir);
std::string findRuntimeInclude();  // never empty; "runtime" when nothing is found
std::string findStdlib();          // never empty; "stdlib" when nothing is found
std::string findWasiClang();       // empty when no WASI SDK clang is found
std::string findWasiClangFrom(const std::string &exeDir);
// For a missing WASI SDK: the places looked in and how to point
// QUIB_WASI_SDK at one.
std::string wasiSdkSearchNote();
// For an error that says the standard library was not found: a line naming
// every place it was looked for; "" for any other error.
std::string stdlibSearchNote(const std::string &error);
// What follows a Build error of `sourcePath`: the note above, or the file
// named when it holds no statement.
std::string buildErrorNotes(const std::string &error, const std::string &sourcePath);
// The same two searches for a given executable directory ("" for none).
std::string findRuntimeIncludeFrom(const std::string &exeDir);
std::string findStdlibFrom(const std::string &exeDir);

// --- sources ---
// Reads the file and lowers it when it is syntax v2. On failure `ok` is false,
// the message is already on standard error and the text is empty.
std::string loadQuibSource(const std::string &path, bool &ok);
// The same in a given syntax mode; the message also goes to `error` when given.
std::string loadQuibSourceAs(const std::string &path, quib2::SyntaxMode mode, bool &ok,
                             std::string *error = nullptr);

// Before the Build of a large source: makes the memory it will need present
// at once (see files.cpp). Changes nothing the Build does.
void warmHeapForBuild(const std::string &path, quib2::SyntaxMode mode);

// Options for building `sourcePath` for a target word ("native", "wasm",
// "browser" or "debug"); both kinds of import are allowed.
quib::BuildOptions makeBuildOptions(const std::string &sourcePath, const std::string &target);

}  // namespace quib::cli
