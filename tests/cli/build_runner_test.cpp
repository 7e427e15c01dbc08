// BUILD, SHOW and TEST through the real quib, cc and (when present) the WASI
// clang: output names, link items, quoting of hostile paths, the temporary
// build folder and the exit status of every outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cli_fixture.h"
#include "page_writer.h"
#include "runners.h"

using clitest::Env;
using clitest::runQuib;
using clitest::TempDir;
using namespace quib::cli;
namespace fs = std::filesystem;

namespace {

const std::string kHello = "SAY \"hello from \" AND 42\n";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool endsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Output of a program started directly (no shell between).
std::string runProgram(const std::string &path) {
  TempDir io;
  std::string outPath = io.path + "/out";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return clitest::slurp(outPath);
}

// Temporary build folders of one stem that are still in /tmp.
std::vector<std::string> leftoverTempDirs(const std::string &stem) {
  std::vector<std::string> found;
  for (const auto &e : fs::directory_iterator("/tmp")) {
    std::string name = e.path().filename().string();
    if (name.rfind("quib_show_" + stem + "_", 0) == 0) found.push_back(e.path().string());
  }
  return found;
}

// A runtime folder whose main header stops every C compile.
std::string brokenRuntime(const TempDir &dir) {
  dir.put("broken_rt/quib_rt.h", "#error broken runtime\n");
  return dir.path + "/broken_rt";
}

std::string sdkRoot() { return QUIB_SOURCE_DIR "/.tools/wasi-sdk"; }

}  // namespace

TEST(BuildRunnerNames, OutputAndCFile) {
  const struct {
    const char *source, *output, *target, *name, *cFile;
  } table[] = {
      {"app.quib", "", "native", "app", "app.quib.c"},
      {"src/app.qb", "", "debug", "app", "app.quib.c"},
      {"app.quib", "out.wasm", "native", "out.wasm", "out.wasm.quib.c"},
      {"app.quib", "", "wasm", "app.wasm", "app.quib.c"},
      {"app.quib", "out.js", "wasm", "out.js", "out.js.quib.c"},
      {"app.quib", "a.wasm", "wasm", "a.wasm", "a.quib.c"},
      {"app.quib", "site/app", "browser", "site/app.wasm", "site/app.quib.c"},
      {"app.quib", "x.js", "browser", "x.js.wasm", "x.js.quib.c"},
      // A backslash is a name byte; a leading dot is no extension.
      {"\\.qb", "", "native", "\\", "\\.quib.c"},
      {"src\\app.quib", "", "native", "src\\app", "src\\app.quib.c"},
      {"dir/.qb", "", "native", ".qb.out", ".qb.out.quib.c"},
      {"plain", "", "native", "plain.out", "plain.out.quib.c"},
  };
  for (const auto &c : table) {
    SCOPED_TRACE(std::string(c.source) + " -o " + c.output + " -target " + c.target);
    std::string name = buildOutputName(c.source, c.output, c.target);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(buildCFileName(name, c.target), c.cFile);
  }
}

// Bare names are libraries, anything with a "/" or "." is a file; every item
// is one shell word, and a path that would read as an option gets "./".
TEST(BuildRunnerNames, LinkItemsAndCompilerCommand) {
  EXPECT_EQ(nativeCompileCommand("-O2 -g", "rt dir", {"sqlite3", "pthread", "/opt/lib/libx.a", "vendor/libz.so"},
                                 "out", "out.quib.c"),
            "cc -O2 -g -std=gnu11 -I'rt dir' -DQUIB_HAVE_SQLITE=1 -o 'out' 'out.quib.c' '-lsqlite3' '-lpthread' "
            "'/opt/lib/libx.a' 'vendor/libz.so'");
  EXPECT_EQ(linkArg("m"), "'-lm'");
  EXPECT_EQ(linkArg("libz.so"), "'libz.so'");
  EXPECT_EQ(linkArg("-o.x"), "'./-o.x'");
  EXPECT_EQ(linkArg("it's/x"), "'it'\\''s/x'");
  EXPECT_EQ(pathArg("-app.quib.c"), "'./-app.quib.c'");
  EXPECT_EQ(pathArg("/tmp/-x"), "'/tmp/-x'");
}

TEST(BuildRunner, NativeAndDebugBuildsRun) {
  TempDir dir;
  dir.put("app.quib", kHello);
  clitest::Run r = runQuib({"--syntax=1", "BUILD", "app.quib"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Build: cc -O2 -g -std=gnu11 -I'")) << r.err;
  EXPECT_TRUE(endsWith(r.err, "Build ok → app (native, no GC)\n")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(dir.path + "/app.quib.c"));
  EXPECT_EQ(runProgram(dir.path + "/app"), "hello from 42\n");

  r = runQuib({"--syntax=1", "BUILD", "app.quib", "-target", "DEBUG", "-o", "a", "-o", "b"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Build: cc -O0 -g -fno-inline -std=gnu11 ")) << r.err;
  EXPECT_TRUE(endsWith(r.err, "Build ok → b (native debug -O0 -g, no GC)\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir.path + "/a"));
  EXPECT_EQ(runProgram(dir.path + "/b"), "hello from 42\n");
}

TEST(BuildRunner, CompileErrorAndCompilerFailure) {
  TempDir dir;
  dir.put("bad.quib", "SAY nobodyKnowsMe\n");
  dir.put("app.quib", kHello);
  clitest::Run r = runQuib({"--syntax=1", "BUILD", "bad.quib"}, dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("Build error on line 1: I don't know 'nobodyKnowsMe' yet", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(dir.path + "/bad.quib.c"));

  // The C compiler's own failure is status 4 with its raw wait status; the
  // C file stays for a look.
  r = runQuib({"--syntax=1", "BUILD", "app.quib"}, dir.path, Env{{"QUIB_RUNTIME", brokenRuntime(dir)}});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(contains(r.err, "broken runtime")) << r.err;
  EXPECT_TRUE(endsWith(r.err, "Error: compile failed (256)\n")) << r.err;
  EXPECT_TRUE(fs::exists(dir.path + "/app.quib.c"));
}

// Blanks, quotes, $(...), backquotes, backslashes and newlines in the source
// folder, the output and a link item: each stays one argument and nothing in
// it runs. (The source path also lands in the unit's #line directives, which
// cannot hold a newline, so only the output folder has one.)
TEST(BuildRunner, HostilePathsStayOneArgument) {
  TempDir dir;
  const std::string folder = "we ird'\"$(touch pwned)`touch pwned2`\\dir";
  const std::string source = dir.put(folder + "/my app.quib", kHello);
  const std::string outFolder = folder + "/new\nline";
  fs::create_directories(dir.path + "/" + outFolder);
  const std::string output = outFolder + "/out 'put' $(touch pwned3)";
  clitest::Run r = runQuib({"--syntax=1", "BUILD", source, "-o", output}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(runProgram(dir.path + "/" + output), "hello from 42\n");
  EXPECT_TRUE(fs::exists(dir.path + "/" + output + ".quib.c"));

  r = runQuib({"--syntax=1", "SHOW", source}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello from 42\n");

  // A link item is a file argument, never an option or a command.
  dir.put("linked.quib", "IMPORT c:-o.x\nIMPORT c:lib $(touch pwned4).a\n" + kHello);
  r = runQuib({"--syntax=1", "BUILD", "linked.quib"}, dir.path);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_TRUE(contains(r.err, "'./-o.x' 'lib $(touch pwned4).a'")) << r.err;
  EXPECT_FALSE(fs::exists(dir.path + "/.x"));

  for (const char *p : {"pwned", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(fs::exists(dir.path + "/" + p)) << p;
    EXPECT_FALSE(fs::exists(dir.path + "/" + folder + "/" + p)) << p;
    EXPECT_FALSE(fs::exists(dir.path + "/" + outFolder + "/" + p)) << p;
  }
}

// SHOW classifies link items as BUILD does: a relative library file is
// linked as that file.
TEST(BuildRunner, ShowAndBuildLinkALibraryFile) {
  TempDir dir;
  dir.put("vendor/answer.c", "double answer_num(void) { return 42.0; }\n");
  ASSERT_EQ(system(("cd '" + dir.path + "' && cc -c vendor/answer.c -o vendor/answer.o && ar rcs vendor/libanswer.a "
                    "vendor/answer.o")
                       .c_str()),
            0);
  dir.put("uses.quib",
          "IMPORT c:vendor/libanswer.a\nFOREIGN FUNCTION answer_num GIVES BACK NUMBER\nSAY ASK answer_num\n");
  clitest::Run r = runQuib({"--syntax=1", "SHOW", "uses.quib"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "42\n");
  r = runQuib({"--syntax=1", "BUILD", "uses.quib"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "'uses.quib.c' 'vendor/libanswer.a'")) << r.err;
  EXPECT_EQ(runProgram(dir.path + "/uses"), "42\n");
}

TEST(ShowAndTest, TemporaryBuildIsRemovedAfterTheRun) {
  TempDir dir;
  const std::string stem = "tmpgone_" + std::to_string(getpid());
  dir.put(stem + ".quib", kHello);
  clitest::Run r = runQuib({"--syntax=1", "SHOW", stem + ".quib"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "SHOW via Build (native, no GC)\n");
  EXPECT_EQ(r.out, "hello from 42\n");
  EXPECT_TRUE(leftoverTempDirs(stem).empty());

  // A file name near the system's limit still gets its temporary folder.
  const std::string longStem = stem + std::string(240 - stem.size(), 'x');
  dir.put(longStem + ".quib", kHello);
  r = runQuib({"--syntax=1", "SHOW", longStem + ".quib"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello from 42\n");
}

// A failed C compile keeps only the compiler's messages, in a folder that
// only its owner can enter; SHOW then runs the program on Play, while TEST
// shows them and ends with status 2.
TEST(ShowAndTest, FailedCompileKeepsPrivateMessages) {
  TempDir dir;
  const std::string stem = "ccfail_" + std::to_string(getpid());
  dir.put(stem + ".quib", kHello);
  Env env{{"QUIB_RUNTIME", brokenRuntime(dir)}};
  clitest::Run r = runQuib({"--syntax=1", "SHOW", stem + ".quib"}, dir.path, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello from 42\n");
  EXPECT_TRUE(endsWith(r.err, "/cc.err\n(SHOW: falling back to Play VM compatibility layer)\n"
                              "SHOW via Play VM (compatibility layer)\n"))
      << r.err;
  EXPECT_EQ(r.err.rfind("Build (SHOW) compile failed — falling back to Play VM\n  C compiler messages: /tmp/quib_show_" +
                            stem + "_",
                        0),
            0u)
      << r.err;
  std::vector<std::string> left = leftoverTempDirs(stem);
  ASSERT_EQ(left.size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat(left[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(contains(clitest::slurp(left[0] + "/cc.err"), "broken runtime"));
  EXPECT_FALSE(fs::exists(left[0] + "/program.c"));
  EXPECT_TRUE(contains(r.err, left[0] + "/cc.err\n")) << r.err;
  fs::remove_all(left[0]);

  // TEST runs no fallback: the compiler's messages are shown above its last
  // line, and nothing is kept.
  r = runQuib({"--syntax=1", "TEST", stem + ".quib"}, dir.path, env);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(endsWith(r.err, "TEST: Build failed — fix errors above\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "Error: the C compile failed:\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "broken runtime")) << r.err;
  EXPECT_FALSE(contains(r.err, "Play")) << r.err;
  EXPECT_TRUE(leftoverTempDirs(stem).empty());
  for (const std::string &d : leftoverTempDirs(stem)) fs::remove_all(d);
}

TEST(ShowAndTest, ProgramStatusAndBuildErrors) {
  TempDir dir;
  dir.put("seven.quib", "SAY \"bye\"\nMY NAME IS r SET TO __quib_exit(7)\n");
  dir.put("bad.quib", "SAY 1\nSAY nobodyKnowsMe\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string errTail;
  } table[] = {
      {{"--syntax=1", "SHOW", "seven.quib"}, 3, "SHOW via Build (native, no GC)\n"},
      // No check failed: the program ended itself with a status of its own.
      {{"--syntax=1", "TEST", "seven.quib"}, 1, "TEST: the program ended with status 7 (exit 1)\n"},
      // The Build refuses it; on Play the unknown name fails at run time.
      {{"--syntax=1", "SHOW", "bad.quib"}, 3,
       "SHOW via Play VM (compatibility layer)\nRuntime error on line 2: Undefined variable 'nobodyKnowsMe'.\n"
       "  in <script> at line 2\n"},
      {{"--syntax=1", "TEST", "bad.quib"}, 2, "TEST: Build failed — fix errors above\n"},
  };
  for (const auto &c : table) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    clitest::Run r = runQuib(c.args, dir.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(endsWith(r.err, c.errTail)) << r.err;
    EXPECT_EQ(r.out, c.args[2] == "seven.quib" ? "bye\n" : c.args[1] == "SHOW" ? "1\n" : "");
  }
}

// Every runtime error that comes from a source line keeps its first line and
// names its file under it, as the user gave the path (here relative to the
// working folder), an imported file's errors naming that file.
TEST(ShowAndTest, RuntimeErrorsNameTheirFileAndLine) {
  TempDir dir;
  dir.put("errs/lib/checked.qb", "// imported\nfn bump(n: int) -> int {\n  return n + 1\n}\n");
  const struct {
    std::string file, source, first;
    int line;
  } table[] = {
      {"sub.quib", "MY NAME IS a AS INTEGER SET TO -9223372036854775807\nSET a TO a SUBTRACT 5\n",
       "INTEGER overflow in subtraction", 2},
      {"set.quib", "MY NAME IS xs AS LIST\nSET ITEM 3 OF xs TO \"a\"\n",
       "list index 3 is out of range (the list has 0 items)", 2},
      {"remove.quib", "MY NAME IS xs AS LIST\nADD \"a\" TO xs\nREMOVE ITEM 1 FROM xs\n",
       "list index 1 is out of range (the list has 1 item)", 3},
      {"range.quib", "MY NAME IS x AS NUMBER SET TO 1e300\nMY NAME IS n AS INTEGER SET TO 0\nSET n TO x\n",
       "NUMBER 1e+300 is outside the INTEGER range", 3},
      {"method.quib",
       "BLUEPRINT P DO\n  HAS v AS NUMBER\n  METHOD poke DO\n    SAY 1\n  END METHOD\nEND BLUEPRINT\n"
       "MY NAME IS p AS P\nASK p TO poke\n",
       "p has no value yet — make it with NEW P", 8},
      {"self.quib",
       "BLUEPRINT Q DO\n  HAS v AS NUMBER\nEND BLUEPRINT\nBLUEPRINT P DO\n  HAS q AS Q\n  METHOD poke DO\n"
       "    SAY SELF.q.v\n  END METHOD\nEND BLUEPRINT\nMY NAME IS p SET TO NEW P\nASK p TO poke\n",
       "SELF.q has no value yet — make it with NEW Q", 7},
      {"derived.quib",
       "REMEMBER c AS INTEGER SET TO 1\nTHE d IS c MULTIPLIED BY 9223372036854775807\nCHANGE c TO 2\nSAY d\n",
       "INTEGER overflow in multiplication", 2},
      {"handler.quib",
       "REMEMBER c AS INTEGER SET TO 1\nMY NAME IS xs AS LIST\nWHEN REACTIVE c CHANGES DO\n  SAY ITEM c OF xs\n"
       "END WHEN\nCHANGE c TO 2\n",
       "list index 2 is out of range (the list has 0 items)", 4},
      {"param.qb", "struct P {\n  v: int\n}\nfn f(p: P) -> int {\n  return p.v\n}\nlet q: P\nprint(f(q))\n",
       "p has no value yet — make it with `P(…)`", 5},
      {"imports.qb", "import \"lib/checked.qb\"\nprint(bump(9223372036854775807))\n",
       "int overflow in addition", 3},
      // A control byte of a file name is written as an escape: it starts no line.
      {"tab\there.quib", "MY NAME IS xs AS LIST\nSAY ITEM 1 OF xs\n",
       "list index 1 is out of range (the list has 0 items)", 2},
  };
  for (const auto &c : table) {
    SCOPED_TRACE(c.file);
    dir.put("errs/" + c.file, c.source);
    const bool v2 = c.file.ends_with(".qb");
    clitest::Run r = runQuib(v2 ? std::vector<std::string>{"SHOW", "errs/" + c.file}
                                : std::vector<std::string>{"--syntax=1", "SHOW", "errs/" + c.file},
                             dir.path);
    EXPECT_EQ(r.status, 3);
    std::string shown = c.file == "imports.qb" ? "errs/lib/checked.qb" : "errs/" + c.file;
    if (const size_t tab = shown.find('\t'); tab != std::string::npos) shown.replace(tab, 1, "\\t");
    const std::string at = std::to_string(c.line);
    const std::string tail = "\nRuntime error on line " + at + ": " + c.first + "\n";
    EXPECT_TRUE(endsWith(r.err, tail + "  in " + shown + " at line " + at + "\n")) << r.err;
  }
}

TEST(BuildRunner, WasmAndBrowserTargets) {
  TempDir dir;
  dir.put("app.quib", kHello);
  // Without an SDK (a quib away from its checkout) the C file is still written.
  TempDir bin;
  clitest::Run r = runQuib({"--syntax=1", "BUILD", "app.quib", "-target", "wasm"}, dir.path,
                           {{"QUIB_RUNTIME", QUIB_SOURCE_DIR "/runtime"}}, clitest::quibCopyIn(bin));
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(fs::exists(dir.path + "/app.quib.c"));
  if (!fs::exists(sdkRoot() + "/bin/clang")) GTEST_SKIP() << "no WASI SDK at " << sdkRoot();

  // A wasm-opt on PATH that refuses every module: clang runs it after a
  // link given an optimisation level, so a build must not give one there.
  dir.put("bin/wasm-opt", "#!/bin/sh\necho 'Fatal: error validating input' >&2\nexit 1\n");
  fs::permissions(dir.path + "/bin/wasm-opt", fs::perms::owner_all);
  const char *path = getenv("PATH");
  Env env{{"QUIB_WASI_SDK", sdkRoot()}, {"PATH", dir.path + "/bin:" + (path ? path : "/usr/bin:/bin")}};
  r = runQuib({"--syntax=1", "BUILD", "app.quib", "-target", "wasm"}, dir.path, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Build: '" + sdkRoot() + "/bin/clang' -O2 -c -o 'app.wasm.o' -I'")) << r.err;
  EXPECT_TRUE(contains(r.err, "'app.quib.c' && '" + sdkRoot() + "/bin/clang' -o 'app.wasm' 'app.wasm.o'\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir.path + "/app.wasm.o"));
  EXPECT_TRUE(endsWith(r.err, "Build ok → app.wasm (wasm/wasi, no GC)\n")) << r.err;
  EXPECT_EQ(clitest::slurp(dir.path + "/app.quib.c").rfind("/* quib target: wasm/wasi */\n", 0), 0u);
  EXPECT_EQ(clitest::slurp(dir.path + "/app.wasm").substr(0, 4), std::string("\0asm", 4));

  // A browser build writes the page beside the module, the boot script inlined.
  r = runQuib({"--syntax=1", "BUILD", "app.quib", "-target", "browser", "-o", "site"}, dir.path, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(endsWith(r.err, "Browser page → site.html (Quib content + runtime boot inlined)\n"
                              "Build ok → site.wasm (browser wasm, no GC)\n"
                              "  Open site.html in a browser (served over http: a page opened as a file cannot "
                              "load its module)\n"))
      << r.err;
  std::string page = clitest::slurp(dir.path + "/site.html");
  EXPECT_TRUE(contains(page, "function browserBootstrap(")) << page;
  EXPECT_FALSE(contains(page, "var isNode"));
  // The page carries its module (base64 of "\0asm…"): it starts while the page is parsed.
  EXPECT_TRUE(contains(page, "\nvar QUIB_MODULE = \"AGFzbQ")) << page;
  // Of the page bridge, only what the module imports: this one fetches nothing.
  EXPECT_FALSE(contains(page, "fetchStart")) << page;
  // Nothing on it handles an event, so it listens to none.
  EXPECT_FALSE(contains(page, "quibWireEvents")) << page;
  // Standard output goes through the page bridge: the module carries neither
  // the C library's stdio nor the WASI calls behind it.
  EXPECT_TRUE(contains(page, "writeOut(fd === 2 ? 2 : 1, text(p, n));")) << page;
  EXPECT_FALSE(contains(page, "fdWrite")) << page;
  std::vector<std::string> modules, names;
  ASSERT_TRUE(wasmImportModules(clitest::slurp(dir.path + "/site.wasm"), modules, &names));
  for (const char *wasi : {"fd_write", "fd_fdstat_get", "fd_seek", "fd_close", "args_get", "args_sizes_get"})
    EXPECT_EQ(std::find(names.begin(), names.end(), wasi), names.end()) << wasi;
  EXPECT_TRUE(contains(page, "browserBootstrap(\"./site.wasm\", { whens: QUIB_WHENS, module: QUIB_MODULE })")) << page;
  EXPECT_TRUE(contains(r.err, "Build: '" + sdkRoot() + "/bin/clang' -Oz -mbulk-memory -mmutable-globals -c -o 'site.wasm.o' -I'")) << r.err;
  EXPECT_TRUE(contains(r.err, " && '" + sdkRoot() + "/bin/clang' -Wl,--strip-all -Wl,--export=__stack_pointer -o 'site.wasm' 'site.wasm.o'\n"))
      << r.err;

  // A page with a handler listens to the page's events.
  dir.put("click.quib", "WHEN \"go\" IS CLICKED DO\n  SAY \"hi\"\nEND WHEN\n");
  r = runQuib({"--syntax=1", "BUILD", "click.quib", "-target", "browser", "-o", "click"}, dir.path, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(clitest::slurp(dir.path + "/click.html"), "quibWireEvents(ctx, doc, window);"));

  // A runtime folder without the boot script: the build fails and says so.
  fs::create_directories(dir.path + "/rt");
  fs::copy_file(std::string(QUIB_SOURCE_DIR) + "/runtime/quib_rt.h", dir.path + "/rt/quib_rt.h");
  env.push_back({"QUIB_RUNTIME", dir.path + "/rt"});
  r = runQuib({"--syntax=1", "BUILD", "app.quib", "-target", "browser", "-o", "other"}, dir.path, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "Error: browser boot script not found: " + dir.path + "/rt/quib_boot.js")) << r.err;
  EXPECT_FALSE(fs::exists(dir.path + "/other.html"));
}

// quib finds the SDK that set-up installed in its own checkout, as it finds
// the runtime there, from a folder anywhere and with QUIB_WASI_SDK unset.
TEST(BuildRunner, BrowserBuildOutsideTheCheckoutFindsTheSdk) {
  if (!fs::exists(sdkRoot() + "/bin/clang")) GTEST_SKIP() << "no WASI SDK at " << sdkRoot();
  TempDir dir;
  dir.put("app.quib", kHello);
  for (const char *target : {"browser", "wasm"}) {
    clitest::Run r = runQuib({"--syntax=1", "BUILD", "app.quib", "-target", target, "-o", "site"}, dir.path);
    ASSERT_EQ(r.status, 0) << target << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "Build: '" + fs::path(sdkRoot()).lexically_normal().string() + "/bin/clang' -"))
        << r.err;
  }
  EXPECT_TRUE(fs::exists(dir.path + "/site.html"));
}

// PUBLISH WEB names every file to ship, the packed font too, and leaves no
// generated C in the published folder.
TEST(BuildRunner, PublishWebShipsWhatItWrote) {
  if (!fs::exists(sdkRoot() + "/bin/clang")) GTEST_SKIP() << "no WASI SDK at " << sdkRoot();
  TempDir dir;
  dir.put("font.quib", "BRING FONT \"Body\" FROM \"assets/Body.woff2\"\nSAY \"hi\"\n");
  dir.put("assets/Body.woff2", "wOF2");
  clitest::Run r = runQuib({"--syntax=1", "PUBLISH", "WEB", "font.quib", "-o", "dist/font"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(endsWith(r.err, "PUBLISH WEB ok — ship:\n  dist/font.html\n  dist/font.wasm\n  dist/fonts/Body.woff2\n"))
      << r.err;
  std::vector<std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(dir.path + "/dist"))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir.path + "/dist").string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"font.html", "font.wasm", "fonts/Body.woff2"}));
}

// IR writes its file in the working directory, named after the source's stem.
TEST(Ir, SummaryFileLandsInTheWorkingDirectory) {
  TempDir dir;
  dir.put("src/app.quib", kHello);
  clitest::Run r = runQuib({"--syntax=1", "IR", "src/app.quib"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Wrote app.quib.ir.txt\n");
  EXPECT_EQ(r.out.rfind("quib-build-ir 1\nimports 0\nlink 0\nfunctions 0\nblueprints 0\ntoplevel 1\n--- ast ---\n", 0), 0u)
      << r.out;
  std::string file = clitest::slurp(dir.path + "/app.quib.ir.txt");
  EXPECT_EQ(file.rfind(r.out + "\n--- expanded ---\n// @quib-file \"src/app.quib\" 1\n", 0), 0u) << file;
  EXPECT_FALSE(fs::exists(dir.path + "/src/app.quib.ir.txt"));

  // A syntax v2 file beside it keeps its own summary, named after it.
  dir.put("src/app.qb", "let x = 1\nprint(x)\n");
  r = runQuib({"IR", "src/app.qb"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Wrote app.qb.ir.txt\n");
  EXPECT_EQ(clitest::slurp(dir.path + "/app.qb.ir.txt").rfind(r.out + "\n--- expanded ---\n", 0), 0u);
  EXPECT_EQ(clitest::slurp(dir.path + "/app.quib.ir.txt"), file);
}

// QUIB_SHOW_VM, even empty, sends SHOW to the Play engine without building.
TEST(ShowAndTest, ShowVmVariableSkipsTheBuild) {
  TempDir dir;
  dir.put("app.quib", kHello);
  clitest::Run r = runQuib({"--syntax=1", "SHOW", "app.quib"}, dir.path, Env{{"QUIB_SHOW_VM", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "SHOW via Play VM (GC)\n");
  EXPECT_EQ(r.out, "hello from 42\n");
}

// TEST's watch on a program's standard error finds a line that begins with
// the runtime's words however the stream is cut into chunks, and only at the
// start of a line.
TEST(LineStartWatch, FindsAHeadAcrossChunks) {
  const struct {
    std::vector<std::string> chunks;
    bool seen;
  } table[] = {
      {{"Runtime error on line 3: x\n"}, true},
      {{"Run", "time err", "or: x"}, true},
      {{"log line\n", "Runtime", " error: x\n"}, true},
      {{"log line\nRuntime error"}, true},
      {{"Runtime erro"}, false},
      {{"Runtime err", "\nor"}, false},
      {{"a Runtime error: x\n"}, false},
      {{"RRuntime error"}, false},
      {{"runtime error: x\n"}, false},
      {{"note: ", "Runtime error\n"}, false},
      {{""}, false},
  };
  for (const auto &row : table) {
    LineStartWatch watch("Runtime error");
    std::string shown;
    for (const std::string &chunk : row.chunks) {
      watch.feed(chunk);
      shown += "[" + chunk + "]";
    }
    EXPECT_EQ(watch.seen(), row.seen) << shown;
  }
}
