// The quib command line through the real executable: every option error,
// usage line and exit status, one table row each.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <regex>

#include "cli_fixture.h"

using clitest::Env;
using clitest::runQuib;
using clitest::TempDir;

namespace {

const char *const kUsage =
    "DireDavo — Build is real; Play is convenience\n"
    "\n"
    "  quib SHOW  <file.quib> [--vm]     Run (Build-first; VM fallback)\n"
    "  quib BUILD <file.quib> [options]  Build (native / wasm / browser)\n"
    "  quib TEST  <file.quib>            Build + run MAKE SURE checks\n"
    "  quib MIGRATE <file.quib> [-o out.qb]  Conversational → Syntax v2\n"
    "  quib PKG init <name>             Create quib_modules/<name> package\n"
    "  quib PKG install <name>          Install from registry/index.json\n"
    "  quib PKG publish <name>          Publish quib_modules/<name> to registry\n"
    "  quib PKG lock                   Write quib.lock from quib_modules/\n"
    "  quib PUBLISH WEB <file.quib>    Build browser dist (html+wasm+fonts)\n"
    "      [--tailwind input.css]      optional Tailwind JIT over .quib WEAR classes\n"
    "  quib IR <file.quib>              Dump Build IR summary\n"
    "  quib LSP                        Stdio language server (hover/outline/FMT/…)\n"
    "  quib DAP                        Stdio debug adapter (gdb; cells + deps)\n"
    "  quib FMT [-e expr|<file.quib>]  Format expression(s) via Pratt AST\n"
    "  quib DEBUG <file.quib> [opts]   Build -O0 -g and debug with gdb (.quib:line)\n"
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

const std::string USAGE = "<usage>";  // stands for kUsage in the table
const char *const kSyntaxError = "Error: --syntax must be 1 or 2\n";
const char *const kNotQuib = "Error: input must be a .quib or .qb file\n";
const char *const kShowRan = "SHOW via Build (native, no GC)\n";
const char *const kPlayRan = "SHOW via Play VM (GC)\n";
// The Build's refusal of a file without a statement, and the file named.
const char *const kEmptyProgram =
    "Build error: AST flatten produced empty program\n"
    "  empty.quib holds no statement (it is empty, or only comments and blank lines)\n";
// What a quib at `exeDir`, away from any checkout, says when it finds no WASI SDK.
std::string noWasi(const std::string &exeDir) {
  return "Error: WASM/browser target needs WASI SDK.\n"
         "  Set QUIB_WASI_SDK to your wasi-sdk root, or install under .tools/wasi-sdk\n"
         "  looked for bin/clang in: QUIB_WASI_SDK (not set), .tools/wasi-sdk, ../.tools/wasi-sdk, " +
         exeDir + "/.tools/wasi-sdk, " + std::filesystem::path(exeDir).parent_path().string() +
         "/.tools/wasi-sdk, /workspace/.tools/wasi-sdk\n"
         "  or point QUIB_WASI_SDK at an SDK root (the folder holding bin/clang): "
         "export QUIB_WASI_SDK=/path/to/wasi-sdk\n";
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string err;  // exact standard error (USAGE: the usage text)
  std::string out = "";
};

// Files every row may name, in the working directory of the run.
// app.quib, app.qb and build.quib are syntax v2 by name; conv.quib is read
// as conversational text under --syntax=1.
void putFixtures(const TempDir &dir) {
  dir.put("app.quib", "print(\"hi\")\n");
  dir.put("app.qb", "print(\"hi\")\n");
  dir.put("build.quib", "print(\"hi\")\n");
  dir.put("notes.txt", "SAY \"hi\"\n");
  dir.put("conv.quib", "SAY \"hi\"\n");
  dir.put("empty.quib", "");
  dir.put("folder.quib/inside.txt", "");
  // A name that opens but whose every read fails.
  std::filesystem::create_symlink("/proc/self/mem", dir.path + "/unreadable.quib");
  // Keywords in lower case: conversational text that syntax v2 does not read
  // (lower.quib), or reads only as a row of bare words (words.quib); v2 text
  // whose first line the conversational parser would take for an IF.
  dir.put("lower.quib", "// area\nmake function area with w, h returns NUMBER do\n  give back w\nend function\n");
  dir.put("words.quib", "say \"hi\"\n");
  dir.put("v2if.quib", "if 2 > 1 {\n  print(\"hi\")\n}\n");
  dir.put("neither.quib", "hello world(\n");
  // Names that are no regular file, or none a source can be: an open of a
  // named pipe without a writer waits for ever, and /dev/zero never ends.
  mkfifo((dir.path + "/pipe.quib").c_str(), 0600);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::snprintf(where.sun_path, sizeof where.sun_path, "%s/sock.quib", dir.path.c_str());
  (void)!bind(sock, reinterpret_cast<const sockaddr *>(&where), sizeof where);
  close(sock);
  std::filesystem::create_symlink("loop.quib", dir.path + "/loop.quib");
  std::filesystem::create_symlink("/dev/zero", dir.path + "/zero.quib");
  // One byte more than a source may hold; sparse, so no disk is used.
  std::filesystem::resize_file(dir.put("huge.quib"), (std::uintmax_t{64} << 20) + 1);
  // Bytes a source may hold and names a shell may find awkward.
  dir.put("nul.qb", std::string("print(\"a\0b\")\n", 13));
  dir.put("latin1.qb", "print(\"caf\xe9\")\n");
  dir.put("with space.qb", "print(\"hi\")\n");
  dir.put("-dash.qb", "print(\"hi\")\n");
}

void runTable(const std::vector<Case> &table, const std::string &exe = QUIB_BINARY_DIR "/quib",
              const clitest::Env &env = {}, unsigned timeoutSeconds = 0) {
  TempDir dir;
  putFixtures(dir);
  for (const Case &c : table) {
    std::string shown;
    for (const std::string &a : c.args) shown += " " + a;
    SCOPED_TRACE("quib" + shown);
    clitest::Run r = runQuib(c.args, dir.path, env, exe, timeoutSeconds);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err == USAGE ? kUsage : c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace

TEST(CommandLine, UsageTextExactly) {
  TempDir dir;
  clitest::Run r = runQuib({}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kUsage);
  EXPECT_EQ(r.out, "");
}

TEST(CommandLine, StartUpAndSyntaxOption) {
  runTable({
      {{"--syntax=2"}, 1, USAGE},
      {{"--syntax=1", "--syntax=2"}, 1, USAGE},
      {{"--syntax=3", "FMT", "-e", "x"}, 1, kSyntaxError},
      {{"--syntax=12"}, 1, kSyntaxError},
      {{"--syntax="}, 1, kSyntaxError},
      {{"--syntax=01"}, 1, kSyntaxError},
      // Refused wherever it stands, before any command runs.
      {{"FMT", "-e", "x", "--syntax=9"}, 1, kSyntaxError},
      {{"--syntax=1", "--syntax=x", "NOPE"}, 1, kSyntaxError},
      // Taken out of an expression.
      {{"FMT", "-e", "x", "--syntax=1"}, 0, "", "x\n"},
      // A word that is no command is named before the usage text.
      {{"nothing"}, 1, std::string("Error: unknown command 'nothing'\n") + kUsage},
      {{"FROBNICATE", "app.qb"}, 1, std::string("Error: unknown command 'FROBNICATE'\n") + kUsage},
      {{""}, 1, std::string("Error: unknown command ''\n") + kUsage},
  });
}

TEST(CommandLine, ShowPlayAndBareFile) {
  runTable({
      {{"SHOW"}, 1, USAGE},
      {{"show", "app.quib"}, 0, kShowRan, "hi\n"},
      {{"Play", "app.qb"}, 0, kShowRan, "hi\n"},
      {{"SHOW", "app.quib", "-vm", "--vm"}, 0, kPlayRan, "hi\n"},
      // Options may stand before the file as well as after it.
      {{"SHOW", "--vm", "app.qb"}, 0, kPlayRan, "hi\n"},
      {{"SHOW", "--vm"}, 1, USAGE},
      {{"SHOW", "app.qb", "other.qb"}, 1, "Unknown SHOW option: other.qb\n"},
      {{"--syntax=1", "SHOW", "conv.quib"}, 0, kShowRan, "hi\n"},
      {{"SHOW", "missing.quib"}, 1, "Error: could not open missing.quib\n"},
      {{"SHOW", "app.quib", "--VM"}, 1, "Unknown SHOW option: --VM\n"},
      {{"PLAY", "notes.txt"}, 1, kNotQuib},
      // Options are checked before the file name.
      {{"PLAY", "notes.txt", "--x"}, 1, "Unknown SHOW option: --x\n"},
      {{"SHOW", "app.QUIB"}, 1, kNotQuib},
      {{"app.quib"}, 0, kShowRan, "hi\n"},
      {{"app.quib", "--syntax=2"}, 0, kShowRan, "hi\n"},
      {{"app.quib", "--vm"}, 0, kPlayRan, "hi\n"},
      {{"app.quib", "anything"}, 1, "Unknown SHOW option: anything\n"},
      {{"build.quib"}, 0, kShowRan, "hi\n"},
      {{"app.qb"}, 1, std::string("Error: unknown command 'app.qb'\n") + kUsage},
      {{"app.QUIB"}, 1, std::string("Error: unknown command 'app.QUIB'\n") + kUsage},
  });
}

TEST(CommandLine, BuildAndPublishWeb) {
  const std::string publishUsage = "Usage: quib PUBLISH WEB <file.quib> [-o dist/app] [--tailwind input.css]\n";
  const std::string kPkgHint = "  (For packages: quib PKG publish <name>)\n";
  const std::string targetError = "Error: -target must be native, wasm, browser, or debug\n";
  runTable({
      {{"BUILD"}, 1, USAGE},
      // Builds that reach the C compiler are checked in build_runner_test.cpp.
      {{"BUILD", "app.qb", "-target", "Browser", "-o", "site/app"}, 1, "Error: could not write site/app.quib.c — the folder 'site' does not exist\n"},
      {{"BUILD", "missing.quib"}, 1, "Error: could not open missing.quib\n"},
      {{"--syntax=1", "BUILD", "empty.quib"}, 2, kEmptyProgram},
      {{"BUILD", "app.quib", "-o"}, 1, "Error: BUILD option -o needs a value\n"},
      {{"BUILD", "app.quib", "-target"}, 1, "Error: BUILD option -target needs a value\n"},
      {{"BUILD", "app.quib", "-target", "arm"}, 1, targetError},
      {{"BUILD", "app.quib", "-target", "arm", "-target", "wasm"}, 1, targetError},
      {{"BUILD", "app.quib", "-TARGET", "wasm"}, 1, "Unknown BUILD option: -TARGET\n"},
      {{"BUILD", "notes.txt"}, 1, kNotQuib},
      {{"BUILD", "notes.txt", "-x"}, 1, "Unknown BUILD option: -x\n"},
      {{"BUILD", "-target", "Browser", "-o", "site/app", "app.qb"}, 1, "Error: could not write site/app.quib.c — the folder 'site' does not exist\n"},
      {{"BUILD", "--frob", "app.qb"}, 1, "Unknown BUILD option: --frob\n"},
      {{"BUILD", "-o", "x"}, 1, USAGE},
      {{"PUBLISH"}, 1, publishUsage + "  (For packages: quib PKG publish <name>)\n"},
      {{"PUBLISH", "app.quib"}, 1,
       "Error: unknown PUBLISH target 'app.quib' — PUBLISH publishes WEB\n" + publishUsage +
           "  (For packages: quib PKG publish <name>)\n"},
      {{"PUBLISH", "web"}, 1, publishUsage},
      {{"PUBLISH", "WEB", "app.quib", "--tailwind"}, 1, "Error: PUBLISH WEB option --tailwind needs a value\n"},
      {{"PUBLISH", "WEB", "app.qb", "-o"}, 1, "Error: PUBLISH WEB option -o needs a value\n"},
      {{"PUBLISH", "WEB", "app.quib", "-target", "wasm"}, 1, "Unknown PUBLISH WEB option: -target\n"},
      // Before WEB: an option, or a target PUBLISH does not have, is named first.
      {{"PUBLISH", "--frob", "app.qb"}, 1, "Unknown PUBLISH option: --frob\n" + publishUsage + kPkgHint},
      {{"PUBLISH", "site", "app.qb"}, 1, "Error: unknown PUBLISH target 'site' — PUBLISH publishes WEB\n" + publishUsage + kPkgHint},
      {{"PUBLISH", "WEB", "--frob", "app.qb"}, 1, "Unknown PUBLISH WEB option: --frob\n"},
      {{"PUBLISH", "WEB", "notes.txt"}, 1, kNotQuib},
      {{"PUBLISH", "WEB", "-o", "out"}, 1, publishUsage},
      {{"PUBLISH", "WEB", "--tailwind", "in.css", "notes.txt"}, 1, kNotQuib},
  });
  // A quib away from its checkout, with no WASI SDK anywhere: the message
  // names every place looked in and how to point QUIB_WASI_SDK at one.
  TempDir bin;
  runTable({{{"BUILD", "app.quib", "-target", "WASM"}, 5, noWasi(bin.path)},
            // Published pages are checked in a browser (tests/browser); here only the module is missing.
            {{"publish", "web", "app.quib", "-o", "out"}, 5, noWasi(bin.path)}},
           clitest::quibCopyIn(bin),
           {{"QUIB_RUNTIME", QUIB_SOURCE_DIR "/runtime"}, {"QUIB_STDLIB", QUIB_SOURCE_DIR "/stdlib"}});
}

TEST(CommandLine, TestMigrateIrAndEditorServices) {
  runTable({
      {{"TEST"}, 1, "Usage: quib TEST <file.quib>\n"},
      {{"TEST", "notes.txt"}, 1, kNotQuib},
      {{"test", "app.quib"},
       0,
       std::string("TEST via Build (test \"…\" { … } / assert)\n") + kShowRan + "All tests passed\n",
       "hi\n"},
      {{"test", "app.quib", "ignored"}, 1, "Unknown TEST option: ignored\n"},
      {{"TEST", "--frob", "app.quib"}, 1, "Unknown TEST option: --frob\n"},
      {{"TEST", "--frob"}, 1, "Unknown TEST option: --frob\n"},
      // The last line names why no check ran.
      {{"TEST", "missing.quib"},
       1,
       "TEST via Build (test \"…\" { … } / assert)\nError: could not open missing.quib\n"
       "TEST: no check ran — could not open missing.quib\n"},
      {{"--syntax=1", "TEST", "empty.quib"},
       2,
       std::string("TEST via Build (MAKE SURE / TEST … END TEST)\n") + kEmptyProgram +
           "TEST: Build failed — fix errors above\n"},
      {{"MIGRATE"}, 1, "Usage: quib MIGRATE <file.quib> [-o out.qb]\n"},
      {{"MIGRATE", "app.qb"}, 1, "Error: MIGRATE input must be a .quib file\n"},
      {{"MIGRATE", "app.quib", "-o"}, 1, "Error: MIGRATE option -o needs a value\n"},
      {{"MIGRATE", "app.qb", "-x"}, 1, "Unknown MIGRATE option: -x\n"},
      {{"MIGRATE", "-o", "b.qb", "conv.quib"}, 0, "Wrote b.qb\n"},
      // An empty program migrates to an empty one, without a marker.
      {{"MIGRATE", "empty.quib"}, 0, ""},
      {{"MIGRATE", "empty.quib", "-o", "empty.qb"}, 0, "Wrote empty.qb\n"},
      {{"MIGRATE", "missing.quib", "-o", "out.qb"}, 1, "Error: cannot read missing.quib\n"},
      {{"MIGRATE", "conv.quib", "-o", "a.qb", "-o", "b.qb"}, 0, "Wrote b.qb\n"},
      {{"IR"}, 1, "Usage: quib IR <file.quib>\n"},
      {{"--syntax=1", "IR", "missing.quib"}, 1, "Error: could not open missing.quib\n"},
      {{"--syntax=1", "IR", "empty.quib"}, 2, kEmptyProgram},
      {{"IR", "--frob", "app.qb"}, 1, "Unknown IR option: --frob\n"},
      {{"IR", "app.qb", "--frob"}, 1, "Unknown IR option: --frob\n"},
      {{"LSP"}, 0, ""},  // the server on an empty input: ends at once, writes nothing
      {{"LSP", "--frob"}, 1, "Unknown LSP option: --frob\n"},
      {{"DAP", "--frob"}, 1, "Unknown DAP option: --frob\n"},
      {{"PKG", "lock", "--frob"}, 1, "Unknown PKG lock option: --frob\n"},
      {{"PKG", "init", "x", "--frob"}, 1, "Unknown PKG init option: --frob\n"},
      // At once the end of input: the greeting alone, then status 0.
      {{"dap"},
       0,
       "",
       "Content-Length: 162\r\n\r\n{\"seq\":1,\"type\":\"event\",\"event\":\"output\",\"body\":{\"category\":"
       "\"console\",\"output\":\"Quib DAP \u2014 gdb backend; Reactive scope shows cell values + dependency "
       "edges\\n\"}}"},
      {{"PKG", "init", "x"}, 0, "Created package quib/x at quib_modules/x\n  IMPORT quib/x\n"},
      {{"package"}, 1, "Usage: quib PKG init|install|publish|lock …\n"},
  });
}

TEST(CommandLine, DebugAndFmt) {
  runTable({
      {{"DEBUG"}, 1, "Usage: quib DEBUG <file.quib> [-o bin] [--break file:line|line] [--batch] [--inspect]\n"},
      {{"DEBUG", "notes.txt", "-o", "x", "--output", "y", "--break", "f.quib:3", "-b", "4", "--batch", "--inspect"},
       1,
       "Error: DEBUG needs a .quib or .qb file\n"},
      {{"DEBUG", "app.quib", "--break"}, 1, "Error: DEBUG option --break needs a value\n"},
      {{"DEBUG", "app.quib", "-b"}, 1, "Error: DEBUG option -b needs a value\n"},
      {{"DEBUG", "app.quib", "--output"}, 1, "Error: DEBUG option --output needs a value\n"},
      {{"DEBUG", "app.quib", "--verbose"}, 1, "Unknown DEBUG option: --verbose\n"},
      {{"DEBUG", "--verbose", "app.quib"}, 1, "Unknown DEBUG option: --verbose\n"},
      {{"DEBUG", "--batch"}, 1, "Usage: quib DEBUG <file.quib> [-o bin] [--break file:line|line] [--batch] [--inspect]\n"},
      {{"FMT"}, 1, "Usage: quib FMT -e <expr> | FMT <file.quib>\n"},
      {{"FMT", "-e"}, 1, "Usage: quib FMT -e <expr>\n"},
      {{"format", "--expr"}, 1, "Usage: quib FMT -e <expr>\n"},
      {{"FMT", "-e", "a", "+", "b"}, 0, "", "a + b\n"},
      // A phrase cut short is no expression: refused, not echoed.
      {{"FMT", "-e", "((1"}, 1, "Error: cannot format '((1': Expected ')' in expression\n"},
      {{"FMT", "-e", "1", "ADD"}, 1, "Error: cannot format '1 ADD': Unexpected token in expression ''\n"},
      {{"FMT", "-e", "(a))"}, 1, "Error: cannot format '(a))': Unexpected ')' in expression\n"},
      {{"FMT", "-e", "(1 ADD)"}, 1, "Error: cannot format '(1 ADD)': Unexpected token in expression ')'\n"},
      {{"FMT", "-e", "a", "NOT"}, 1, "Error: cannot format 'a NOT': Unexpected token in expression ''\n"},
      {{"FMT", "-e", "( a , ( b )"}, 1, "Error: cannot format '( a , ( b )': Expected ')' in expression\n"},
      // A phrase the Pratt parser stops early on (a comma, a call) is whole:
      // formatted, never refused.
      {{"FMT", "-e", "( a , b )"}, 0, "", "(a, b)\n"},
      {{"FMT", "-e", "(f(x))"}, 0, "", "(f (x))\n"},
      {{"FMT", "-e", "f ( a , b ADD 1 )"}, 0, "", "f (a, b ADD 1)\n"},
      {{"FMT", "-e", "( price MULTIPLIED BY count )  ADD 1"}, 0, "", "(price MULTIPLIED BY count) ADD 1\n"},
      {{"FMT", "-e", "()"}, 0, "", "()\n"},
      {{"FMT", "-e", "+5"}, 0, "", "+5\n"},
      {{"FMT", "-e", "'it''s'"}, 0, "", "'it''s'\n"},
      {{"FMT", "empty.quib"}, 0, ""},
      // FMT writes conversational text: syntax v2 (by name, by the first
      // statement, or forced) is refused rather than printed mangled.
      {{"FMT", "conv.quib"}, 0, "", "SAY \"hi\"\n"},
      {{"FMT", "app.qb"}, 1, "Error: app.qb is syntax v2; FMT formats conversational text only (--syntax=1 formats it as such)\n"},
      {{"FMT", "app.quib"}, 1, "Error: app.quib is syntax v2; FMT formats conversational text only (--syntax=1 formats it as such)\n"},
      {{"FMT", "lower.quib"}, 0, "", "// area\nTHIS IS FUNCTION area WITH w, h GIVES BACK NUMBER DO\n  give back w\nEND FUNCTION\n"},
      {{"FMT", "words.quib"}, 0, "", "say \"hi\"\n"},
      {{"FMT", "v2if.quib"}, 1, "Error: v2if.quib is syntax v2; FMT formats conversational text only (--syntax=1 formats it as such)\n"},
      // Text neither syntax reads is formatted as the lines it is.
      {{"FMT", "neither.quib"}, 0, "", "hello world(\n"},
      {{"FMT", "notes.txt", "--syntax=2"}, 1, "Error: notes.txt is syntax v2; FMT formats conversational text only (--syntax=1 formats it as such)\n"},
      {{"--syntax=1", "FMT", "app.qb"}, 0, "", "print(\"hi\")\n"},
      {{"FMT", "missing.quib"}, 1, "Error: cannot read missing.quib\n"},
      {{"FMT", "conv.quib", "--frob"}, 1, "Unknown FMT option: --frob\n"},
      // An option before the file is named, not read as the file.
      {{"FMT", "--frob", "conv.quib"}, 1, "Unknown FMT option: --frob\n"},
      {{"FMT", "--check"}, 1, "Unknown FMT option: --check\n"},
      {{"FMT", "conv.quib", "app.qb"}, 1, "Unknown FMT option: app.qb\n"},
      // A directory opens on Linux but is not a readable source.
      {{"FMT", "folder.quib"}, 1, "Error: cannot read folder.quib — it is a folder\n"},
  });
}

// Every command that reads a source names the file it could not read, and
// why when it is not simply missing, and an empty entry as such; an output that is a folder, or a
// Tailwind input that cannot be read, is refused before anything is built.
TEST(CommandLine, FilesThatCannotBeReadOrWritten) {
  const std::string folder = " — it is a folder\n", unreadable = " — input/output error\n";
  const std::string testV2 = "TEST via Build (test \"…\" { … } / assert)\n";
  const std::string longName = std::string(300, 'x') + ".qb";
  runTable({
      {{"SHOW", "folder.quib"}, 1, "Error: could not open folder.quib" + folder},
      {{"SHOW", "unreadable.quib"}, 1, "Error: could not open unreadable.quib" + unreadable},
      {{"BUILD", "folder.quib"}, 1, "Error: could not open folder.quib" + folder},
      {{"IR", "unreadable.quib"}, 1, "Error: could not open unreadable.quib" + unreadable},
      {{"PUBLISH", "WEB", "folder.quib"}, 1, "Error: could not open folder.quib" + folder},
      {{"TEST", "folder.quib"},
       1,
       testV2 + "Error: could not open folder.quib" + folder + "TEST: no check ran — could not open folder.quib" + folder},
      {{"MIGRATE", "folder.quib"}, 1, "Error: cannot read folder.quib" + folder},
      {{"MIGRATE", "unreadable.quib"}, 1, "Error: cannot read unreadable.quib" + unreadable},
      {{"FMT", "unreadable.quib"}, 1, "Error: cannot read unreadable.quib" + unreadable},
      // Named as given, not by the absolute name the debug build reads.
      {{"DEBUG", "missing.quib"}, 1, "Error: could not open missing.quib\n"},
      {{"DEBUG", "folder.quib", "--batch"}, 1, "Error: could not open folder.quib" + folder},
      {{"BUILD", "app.qb", "-o", "folder.quib"}, 1, "Error: could not write folder.quib" + folder},
      {{"DEBUG", "app.qb", "-o", "folder.quib", "--batch"}, 1, "Error: could not write folder.quib" + folder},
      {{"PUBLISH", "WEB", "app.qb", "--tailwind", "missing.css", "-o", "site/app"},
       1,
       "Error: cannot read the --tailwind input missing.css\n"},
      {{"PUBLISH", "WEB", "app.qb", "--tailwind", "folder.quib"},
       1,
       "Error: cannot read the --tailwind input folder.quib" + folder},
      {{"IR", longName}, 1, "Error: could not open " + longName + " — file name too long\n"},
      // An empty entry (a script's unset variable) is named as such.
      {{"SHOW", ""}, 1, "Error: SHOW got an empty argument\n"},
      {{"TEST", "app.qb", ""}, 1, "Error: TEST got an empty argument\n"},
      {{"FMT", ""}, 1, "Error: FMT got an empty argument\n"},
      {{"LSP", ""}, 1, "Error: LSP got an empty argument\n"},
      {{"PUBLISH", "WEB", "app.qb", "--tailwind", "pipe.quib"},
       1,
       "Error: cannot read the --tailwind input pipe.quib — it is a named pipe, not a regular file\n"},
      // A file whose name begins with '-' reads as an option; the message
      // says how to name it, and that form works.
      {{"SHOW", "-dash.qb"}, 1, "Unknown SHOW option: -dash.qb — to name a file that begins with '-', write ./-dash.qb\n"},
      {{"MIGRATE", "-gone.quib"},
       1,
       "Unknown MIGRATE option: -gone.quib — to name a file that begins with '-', write ./-gone.quib\n"},
      {{"SHOW", "--frob"}, 1, "Unknown SHOW option: --frob\n"},
      {{"SHOW", "./-dash.qb"}, 0, kShowRan, "hi\n"},
      {{"SHOW", "with space.qb"}, 0, kShowRan, "hi\n"},
      {{"SHOW", "nul.qb"}, 0, kShowRan, std::string("a\0b\n", 4)},
      {{"SHOW", "latin1.qb"}, 0, kShowRan, "caf\xe9\n"},
  }, QUIB_BINARY_DIR "/quib", {}, 60);
}

// A source path that names no regular file (a named pipe, a socket, a
// device, a symlink loop) or one too large for a source is refused at once
// by every command that reads one, with the cause after the file's name.
TEST(CommandLine, SourcesThatAreNoRegularFile) {
  const std::pair<std::string, std::string> files[] = {
      {"pipe.quib", " — it is a named pipe, not a regular file"},
      {"sock.quib", " — it is a socket, not a regular file"},
      {"zero.quib", " — it is a character device, not a regular file"},
      {"loop.quib", " — too many levels of symbolic links"},
      {"huge.quib", " — it is larger than 64 MiB, more than a source file may hold"},
  };
  std::vector<Case> table;
  for (const auto &[file, why] : files) {
    const std::string open = "Error: could not open " + file + why + "\n", read = "Error: cannot read " + file + why + "\n";
    for (const char *command : {"SHOW", "BUILD", "IR"}) table.push_back({{command, file}, 1, open});
    table.push_back({{file}, 1, open});
    table.push_back({{"SHOW", "--vm", file}, 1, kPlayRan + open});
    table.push_back({{"PUBLISH", "WEB", file}, 1, open});
    table.push_back({{"DEBUG", file, "--batch"}, 1, open});
    table.push_back({{"TEST", file},
                     1,
                     "TEST via Build (test \"…\" { … } / assert)\n" + open + "TEST: no check ran — " +
                         open.substr(7)});
    table.push_back({{"MIGRATE", file}, 1, read});
    table.push_back({{"FMT", file}, 1, read});
  }
  runTable(table, QUIB_BINARY_DIR "/quib", {}, 30);
}

// Loading reports a syntax v2 failure as path:line: ...; a --syntax=2 after
// the operand still applies, and the last --syntax wins.
TEST(CommandLine, SyntaxV2LoadingFailures) {
  TempDir dir;
  putFixtures(dir);
  const std::string broken = "let x = \n\n(((\n";
  dir.put("bad.quib", broken);
  dir.put("bad.txt", broken);
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{"IR", "bad.quib"}, "bad.quib"},
      {{"IR", "bad.txt", "--syntax=2"}, "bad.txt"},
      {{"--syntax=1", "IR", "bad.txt", "--syntax=2"}, "bad.txt"},
  };
  for (const auto &[args, path] : table) {
    SCOPED_TRACE(args.back());
    clitest::Run r = runQuib(args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(path + ":[0-9]+: syntax v2 error: [^\n]+\n"))) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Read as conversational text, a broken v2 file loads (its lines are then
  // statements the Build does not know, and says are syntax v2), and
  // QUIB_V2_DUMP prints nothing.
  clitest::Run r = runQuib({"--syntax=1", "IR", "bad.quib"}, dir.path, Env{{"QUIB_V2_DUMP", ""}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("@quib-file"), std::string::npos) << r.err;
  // The summary's file is written, and the error is the last word.
  EXPECT_EQ(r.err.rfind("Wrote bad.quib.ir.txt\nBuild error on line 1: 'let x =' is syntax v2, but this file is read as conversational", 0), 0u)
      << r.err;
  EXPECT_EQ(r.out.rfind("quib-build-ir 1\n", 0), 0u) << r.out;
}

// QUIB_V2_DUMP writes the lowered text of a syntax v2 source, file markers
// included, before the command goes on.
TEST(CommandLine, V2DumpShowsTheLoweredText) {
  TempDir dir;
  dir.put("good.quib", "let x = 1\n");
  const std::string wrote = "Wrote good.quib.ir.txt\n";
  clitest::Run r = runQuib({"IR", "good.quib"}, dir.path, Env{{"QUIB_V2_DUMP", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("// @quib-file \"good.quib\""), std::string::npos) << r.err;
  ASSERT_GT(r.err.size(), wrote.size());
  EXPECT_EQ(r.err.substr(r.err.size() - wrote.size()), wrote);
  // Without the variable only the command's own line is written.
  EXPECT_EQ(runQuib({"IR", "good.quib"}, dir.path).err, wrote);
}

// A quib copied without its standard library says so, where it looked and
// how to point at it, instead of failing later on what the missing module
// would have told the lowering.
TEST(CommandLine, StandardLibraryNotFound) {
  TempDir dir;
  std::filesystem::copy_file(QUIB_BINARY_DIR "/quib", dir.path + "/quib");
  std::filesystem::permissions(dir.path + "/quib", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  dir.put("app.qb", "import std/json\nlet n = jsonLen(jsonParse(\"[1]\"))\nprint(\"n=\" + n)\n");
  dir.put("conv.quib", "IMPORT std/json\nSAY \"x\"\n");
  const std::string looked = "  the standard library was looked for in: QUIB_STDLIB (not set), " + dir.path +
                             "/stdlib, " + dir.path + "/../stdlib, stdlib, vm/stdlib, ../stdlib\n";
  const std::string notFound =
      "the standard library was not found (no files.qb in 'stdlib') — set QUIB_STDLIB to the folder that holds it";
  clitest::Run v2 = runQuib({"BUILD", "app.qb"}, dir.path, {}, dir.path + "/quib");
  EXPECT_EQ(v2.status, 1);
  EXPECT_EQ(v2.err, "app.qb:1: syntax v2 error: " + notFound + "\n" + looked);
  clitest::Run v1 = runQuib({"--syntax=1", "IR", "conv.quib"}, dir.path, {}, dir.path + "/quib");
  EXPECT_EQ(v1.status, 2);
  EXPECT_EQ(v1.err, "Build error on line 1: " + notFound + "\n" + looked);
  // QUIB_STDLIB is where a moved installation points.
  clitest::Run found = runQuib({"IR", "app.qb"}, dir.path, Env{{"QUIB_STDLIB", QUIB_SOURCE_DIR "/stdlib"}},
                               dir.path + "/quib");
  EXPECT_EQ(found.status, 0) << found.err;
}

// A conversational program read as syntax v2 fails on its first v2 error,
// and the driver adds what most likely went wrong; a v2 file that is merely
// broken gets no such line.
TEST(CommandLine, ConversationalTextReadAsV2GetsAHint) {
  TempDir dir;
  dir.put("conv.quib", "// greeting\n\nMY NAME IS x SET TO 1\nSAY x\n");
  dir.put("broken.quib", "let x = \n");
  const std::string hint = "  this looks like the conversational syntax — run with --syntax=1\n";
  clitest::Run conv = runQuib({"SHOW", "conv.quib"}, dir.path);
  EXPECT_EQ(conv.status, 1);
  EXPECT_EQ(conv.err.rfind("conv.quib:3: syntax v2 error: ", 0), 0u) << conv.err;
  ASSERT_GT(conv.err.size(), hint.size());
  EXPECT_EQ(conv.err.substr(conv.err.size() - hint.size()), hint);
  clitest::Run broken = runQuib({"SHOW", "broken.quib"}, dir.path);
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.find("conversational"), std::string::npos) << broken.err;
  EXPECT_EQ(runQuib({"--syntax=1", "SHOW", "conv.quib"}, dir.path).out, "1\n");
}

// A failing check ends SHOW with 3, a failing program, and TEST with 1, the
// status of a failed TEST run; TEST's last line says a check failed, in the
// words of the file's syntax. A file that does not lower runs no check, and
// the last line names why; a program that stops on a runtime error, ends
// with a status of its own or is ended by a signal failed no check, and the
// last line says which, below the runtime's own message passed on as it was.
TEST(CommandLine, TestStatusesNameTheirCause) {
  TempDir dir;
  dir.put("fails.qb", "assert 1 + 1 == 3\n");
  dir.put("fails.quib", "MAKE SURE 1 ADD 1 EQUALS 3\n");
  dir.put("broken.qb", "let x = \n");
  dir.put("index.qb", "let xs: list = []\nxs.push(\"a\")\nassert(xs[5] == \"a\")\n");
  dir.put("rethrow.qb", "try {\n  throw \"a\"\n} catch (e) {\n  throw \"boom\"\n}\n");
  dir.put("index.quib", "MY NAME IS xs AS LIST\nADD \"a\" TO xs\nMAKE SURE ITEM 3 OF xs EQUALS \"a\"\n");
  dir.put("overflow.quib", "MY NAME IS n SET TO 9223372036854775000\nMAKE SURE n MULTIPLY 2 EQUALS 1\n");
  dir.put("status.qb", "import \"std/process\"\nexitWith(4)\n");
  dir.put("signal.qb", "import \"std/process\"\nlet r = shell(\"kill -USR1 $PPID\")\n");
  // Status 1 of the program's own choosing, after a check that held: no
  // check failed.
  dir.put("ends1.qb", "import \"std/process\"\ntest \"sum\" {\n  assert 1 + 1 == 2\n}\nexitWith(1)\n");
  dir.put("ends1.quib", "IMPORT std/process\nSAY \"bye\"\nMY NAME IS r SET TO ASK exitWith WITH 1\n");
  // The failed check's line comes after more output than one read takes.
  dir.put("late.qb", "var i = 0\nwhile i < 3000 {\n  print(\"line \" + i)\n  i = i + 1\n}\nassert i == 1\n");
  const std::string stopped = "TEST: stopped on a runtime error (exit 1)\n";
  const auto at = [](const std::string &file, int line, const std::string &message) {
    const std::string n = std::to_string(line);
    return "Runtime error on line " + n + ": " + message + "\n  in " + file + " at line " + n + "\n";
  };
  // `tail`: the last lines of standard error, whole lines.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string tail;
  } table[] = {
      {{"SHOW", "fails.qb"}, 3, "SHOW via Build (native, no GC)\n"},
      {{"TEST", "fails.qb"}, 1, "TEST: assert failed (exit 1)\n"},
      {{"--syntax=1", "SHOW", "fails.quib"}, 3, "SHOW via Build (native, no GC)\n"},
      {{"--syntax=1", "TEST", "fails.quib"}, 1, "TEST: MAKE SURE failed (exit 1)\n"},
      {{"TEST", "broken.qb"}, 1, "TEST: no check ran — broken.qb:1: syntax v2 error: unexpected '' in expression\n"},
      {{"TEST", "index.qb"}, 1, at("index.qb", 3, "list index 5 is out of range (the list has 1 item)") + stopped},
      {{"TEST", "rethrow.qb"},
       1,
       at("rethrow.qb", 4, "`throw` inside a `catch`, with no outer `try` to catch it: boom") + stopped},
      {{"--syntax=1", "TEST", "index.quib"},
       1,
       at("index.quib", 3, "list index 3 is out of range (the list has 1 item)") + stopped},
      {{"--syntax=1", "TEST", "overflow.quib"}, 1, at("overflow.quib", 2, "INTEGER overflow in multiplication") + stopped},
      {{"TEST", "status.qb"}, 1, "TEST: the program ended with status 4 (exit 1)\n"},
      {{"TEST", "signal.qb"}, 1, "TEST: the program was ended by signal 10 (exit 1)\n"},
      {{"TEST", "ends1.qb"}, 1, "TEST: the program ended with status 1 (exit 1)\n"},
      {{"--syntax=1", "TEST", "ends1.quib"}, 1, "TEST: the program ended with status 1 (exit 1)\n"},
      {{"TEST", "late.qb"}, 1, "TEST: assert failed (exit 1)\n"},
      {{"SHOW", "index.qb"}, 3, at("index.qb", 3, "list index 5 is out of range (the list has 1 item)")},
  };
  for (const auto &row : table) {
    SCOPED_TRACE(row.args.back());
    clitest::Run r = runQuib(row.args, dir.path);
    EXPECT_EQ(r.status, row.status);
    const bool ends = r.err.size() >= row.tail.size() &&
                      r.err.compare(r.err.size() - row.tail.size(), row.tail.size(), row.tail) == 0 &&
                      (r.err.size() == row.tail.size() || r.err[r.err.size() - row.tail.size() - 1] == '\n');
    EXPECT_TRUE(ends) << r.err;
  }
  EXPECT_EQ(runQuib({"SHOW", "fails.qb"}, dir.path).out, "assert failed on line 1: 2 == 3\n");
  EXPECT_EQ(runQuib({"--syntax=1", "SHOW", "fails.quib"}, dir.path).out, "MAKE SURE failed on line 1\n");
  // TEST passes the program's standard output on whole and in order.
  EXPECT_EQ(runQuib({"TEST", "fails.qb"}, dir.path).out, "assert failed on line 1: 2 == 3\n");
  EXPECT_EQ(runQuib({"TEST", "ends1.qb"}, dir.path).out, "TEST sum\n  ok\n");
  const std::string late = runQuib({"TEST", "late.qb"}, dir.path).out;
  EXPECT_EQ(late.substr(0, 7), "line 0\n");
  EXPECT_EQ(std::count(late.begin(), late.end(), '\n'), 3001);
  EXPECT_EQ(late.substr(late.size() - 45), "line 2999\nassert failed on line 6: 3000 == 1\n");
}

// TEST passes a program's standard error on while it runs, and ends with the
// program even when something the program started keeps that stream open.
TEST(CommandLine, TestEndsWithItsProgram) {
  TempDir dir;
  dir.put("starts.qb",
          "import \"std/process\"\nlet r = shell(\"sleep 20 >/dev/null & echo $! > bg.pid\")\nprint(\"done\")\n");
  clitest::Run r = runQuib({"TEST", "starts.qb"}, dir.path);
  const pid_t started = std::atoi(clitest::slurp(dir.path + "/bg.pid").c_str());
  ASSERT_GT(started, 0);
  EXPECT_TRUE(clitest::running(started));
  kill(started, SIGKILL);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
}
