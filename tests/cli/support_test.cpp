// Path, text, file, shell and discovery services of the driver, in process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli_fixture.h"
#include "driver_support.h"

using namespace quib::cli;
using clitest::TempDir;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs a test body inside `dir` and puts the working directory back.
struct InDir {
  // Read before the constructor body moves away, so it holds the folder to return to.
  std::string old = std::filesystem::current_path();
  explicit InDir(const std::string &dir) { std::filesystem::current_path(dir); }
  // Runs on every way out of the scope, a failed ASSERT's early return included. The tests declare
  // InDir after its TempDir, so the process has left the scratch folder before the TempDir's
  // destructor runs.
  ~InDir() { std::filesystem::current_path(old); }
};

// Sets a variable until the end of the scope. The destructor unsets it and brings no earlier value
// back, so two live objects must not share a name.
struct EnvVar {
  std::string name;
  EnvVar(const char *n, const std::string &v) : name(n) { setenv(n, v.c_str(), 1); }
  ~EnvVar() { unsetenv(name.c_str()); }
};

}  // namespace

TEST(TextUtil, BasenameDirnameTrim) {
  // Only a slash separates folders; a backslash is an ordinary character. Just the last extension
  // goes ("b.c.d" gives "b.c"), and a dot that begins the name starts no extension.
  for (const auto &[in, want] : Pairs{{"src/app.quib", "app"},
                                      {"a/b.c.d", "b.c"},
                                      {"dir.v2/app", "app"},
                                      {"x\\y.qb", "x\\y"},
                                      {"\\.qb", "\\"},
                                      {"dir/.hidden", ".hidden"},
                                      {"plain", "plain"},
                                      {"dir/", ""}})
    EXPECT_EQ(basenameNoExt(in), want) << in;
  // A path without a slash lies in ".", while a file at the root gives "", so that adding
  // "/quib_modules" to it yields "/quib_modules" as BuildOptionsFor expects.
  for (const auto &[in, want] : Pairs{{"app.quib", "."}, {"/app.quib", ""}, {"a/b/c", "a/b"}, {"a\\b", "."}, {"", "."}})
    EXPECT_EQ(dirnameOf(in), want) << in;
  // The last row holds a two-byte UTF-8 letter: only the blank after it may go, not a byte above
  // 0x7f.
  for (const auto &[in, want] : Pairs{{" \t\v\f\r\nx y\n", "x y"}, {"   ", ""}, {"", ""}, {"\xc3\xa9 ", "\xc3\xa9"}})
    EXPECT_EQ(trimStr(in), want) << in;
}

TEST(TextUtil, FeatureDefinesAndEscapes) {
  // Each define brings its own leading space, so the result can be added straight to a command
  // line. A library without a feature, such as pthread, adds nothing.
  EXPECT_EQ(featureDefines({"pq", "pthread", "sqlite3"}), " -DQUIB_HAVE_PG=1 -DQUIB_HAVE_SQLITE=1");
  // Library names match whole: neither a path to an archive nor the near miss "sqlite" turns the
  // feature on.
  EXPECT_EQ(featureDefines({"sodium", "/opt/lib/libsqlite3.a", "sqlite"}), " -DQUIB_HAVE_SODIUM=1");
  EXPECT_EQ(featureDefines({}), "");
  EXPECT_EQ(escapeHtml("<a href=\"x\">&'\xc3\xa9</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;'\xc3\xa9&lt;/a&gt;");
  EXPECT_EQ(jsonQuote("a\tb\rc\nd\"e\\f"), "\"a\tb\rc\\nd\\\"e\\\\f\"");
  EXPECT_EQ(jsonQuote(""), "\"\"");
}

// Every value comes back from the shell as one argument, byte for byte, and
// nothing in it runs.
TEST(TextUtil, ShellQuoteKeepsEveryValueOneArgument) {
  // The commands run in a scratch folder, so a "touch pwned" that escaped its quotes would leave
  // its file there for the last check to find.
  TempDir dir;
  InDir in(dir.path);
  const std::vector<std::string> values = {
      "", "a b", "it's", "''", "$(touch pwned)", "`touch pwned`", "a;touch pwned", "\"$HOME\"", "\\", "-n",
      "line\nbreak", "*", "tab\there", "x'; touch pwned; echo '"};
  for (const std::string &v : values) {
    // printf repeats its format for each argument, so the bars show where arguments end. A value
    // "a b" must give "a b|a b|"; split by the shell it would give "a|b|a|b|". An empty value must
    // still count and gives "||".
    std::string cmd = "printf '%s|' " + shellQuote(v) + " " + shellQuote(v);
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << v;
    EXPECT_EQ(got, v + "|" + v + "|") << v;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/pwned"));
}

TEST(Files, RunSystemReportsTheRawWaitStatus) {
  testing::internal::CaptureStderr();
  // The raw status holds the exit code in its second byte: exit 2 comes back as 2 * 256 = 512, and
  // the message shows that same number.
  EXPECT_EQ(runSystem("exit 2", "probe"), 512);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: probe failed (exit 512): exit 2\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(runSystem("true", "probe"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Files, ReadAndWriteKeepBytes) {
  TempDir dir;
  // The length is given because the text holds a zero byte; built from the literal alone, the
  // string would end after "b".
  const std::string bytes("a\r\nb\0c\n\xff", 8);
  std::string path = dir.path + "/f.bin";
  ASSERT_TRUE(writeFile(path, bytes));
  EXPECT_EQ(readFile(path), bytes);
  ASSERT_TRUE(writeFile(path, "short"));  // truncates
  EXPECT_EQ(readFile(path), "short");
  EXPECT_FALSE(writeFile(dir.path + "/no/such/dir/f", "x"));
  EXPECT_EQ(readFile(dir.path + "/missing"), "");
  EXPECT_FALSE(fileReadable(dir.path + "/missing"));
  EXPECT_EQ(readFile(dir.path), "");  // a directory is no file
  EXPECT_FALSE(fileReadable(dir.path));
  // readFile gives "" for an empty file and a missing one alike; fileReadable is what tells them
  // apart.
  EXPECT_TRUE(fileReadable(dir.put("empty")));
}

// The runtime and standard-library searches, first match wins:
// environment, beside the executable, above it, then the working directory.
TEST(Discovery, SearchOrder) {
  struct Case {
    std::vector<std::string> files;  // relative to the scratch root
    std::string env;                 // QUIB_RUNTIME / QUIB_STDLIB ("" unset), relative to root
    std::string runtime, stdlib;     // expected, "@" standing for the root
  };
  // The executable sits in x/bin, the working directory is cwd.
  const std::vector<Case> table = {
      {{}, "", "runtime", "stdlib"},
      {{"cwd/runtime/quib_rt.h", "cwd/stdlib/files.quib"}, "", "runtime", "stdlib"},
      {{"cwd/vm/runtime/quib_rt.h", "cwd/vm/stdlib/files.qb"}, "", "vm/runtime", "vm/stdlib"},
      {{"runtime/quib_rt.h", "stdlib/files.qb", "cwd/vm/runtime/x.h"}, "", "../runtime", "../stdlib"},
      {{"x/runtime/quib_rt.h", "x/stdlib/files.qb", "cwd/runtime/quib_rt.h", "cwd/stdlib/files.qb"},
       "",
       "@/x/bin/../runtime",
       "@/x/bin/../stdlib"},
      {{"x/bin/runtime/quib_rt.h", "x/bin/stdlib/files.qb", "x/runtime/quib_rt.h", "x/stdlib/files.qb"},
       "",
       "@/x/bin/runtime",
       "@/x/bin/stdlib"},
      // A stdlib folder needs files.qb or files.quib, a runtime folder quib_rt.h.
      {{"x/bin/runtime/other.h", "x/bin/stdlib/json.qb", "cwd/stdlib/files.quib"}, "", "runtime", "stdlib"},
      {{"env/quib_rt.h", "env/files.qb", "x/bin/runtime/quib_rt.h", "x/bin/stdlib/files.qb"}, "env", "@/env", "@/env"},
      // A variable naming a folder without the file is passed over.
      {{"env/nothing", "x/bin/runtime/quib_rt.h", "x/bin/stdlib/files.qb"}, "env", "@/x/bin/runtime", "@/x/bin/stdlib"},
  };
  for (const Case &c : table) {
    TempDir root;
    // Makes cwd exist even for the case that lists no files, since InDir must be able to enter it.
    root.put("cwd/.keep");
    // Created in every case, so that paths through "x/bin/.." resolve even when nothing lies
    // beside the executable.
    std::filesystem::create_directories(root.path + "/x/bin");
    for (const std::string &f : c.files) root.put(f, "x");
    InDir in(root.path + "/cwd");
    // Puts the scratch root in place of a leading "@", so "@/env" becomes the root followed by
    // "/env". Results relative to the working directory stay as written, because the search
    // returns them unresolved.
    auto expand = [&](std::string s) { return s[0] == '@' ? root.path + s.substr(1) : s; };
    // Held by pointer so that the variables are set only for cases that name an env folder, yet
    // last until both searches are done. They are unset before the next case.
    std::unique_ptr<EnvVar> rt, sl;
    if (!c.env.empty()) {
      rt = std::make_unique<EnvVar>("QUIB_RUNTIME", root.path + "/" + c.env);
      sl = std::make_unique<EnvVar>("QUIB_STDLIB", root.path + "/" + c.env);
    }
    SCOPED_TRACE(c.files.empty() ? "(nothing)" : c.files[0]);
    EXPECT_EQ(findRuntimeIncludeFrom(root.path + "/x/bin"), expand(c.runtime));
    EXPECT_EQ(findStdlibFrom(root.path + "/x/bin"), expand(c.stdlib));
  }
}

TEST(Discovery, EmptyVariablesAreIgnoredAndNoExecutableDirSkipsThatStep) {
  TempDir root;
  root.put("stdlib/files.qb");
  InDir in(root.path);
  EnvVar rt("QUIB_RUNTIME", ""), sl("QUIB_STDLIB", "");
  EXPECT_EQ(findStdlibFrom(""), "stdlib");
  // No runtime folder exists here: the plain name is the fallback, not a find.
  EXPECT_EQ(findRuntimeIncludeFrom(""), "runtime");
}

TEST(Discovery, ExecutableDirIsTheRunningBinarysFolder) {
  // Compares the folders themselves, so a different spelling of the same path or a symbolic link
  // does not matter.
  EXPECT_TRUE(std::filesystem::equivalent(executableDir(), QUIB_BINARY_DIR "/tests"));
}

TEST(Discovery, WasiClang) {
  TempDir root;
  root.put("sdk/bin/clang", "#!/bin/sh\n");
  root.put("empty/bin/.keep");
  InDir in(root.path);
  {
    EnvVar sdk("QUIB_WASI_SDK", root.path + "/sdk");
    EXPECT_EQ(findWasiClang(), root.path + "/sdk/bin/clang");
  }
  // The checkout quib was built in: its SDK is found from any folder.
  root.put("checkout/.tools/wasi-sdk/bin/clang", "#!/bin/sh\n");
  root.put("elsewhere/.keep");
  // This folder exists but holds no clang, so the variable is passed over and the later steps of
  // the search are reached.
  EnvVar sdk("QUIB_WASI_SDK", root.path + "/empty");
  {
    InDir away(root.path + "/elsewhere");
    // Started from the build folder "out", the search finds the SDK one level up; the next call
    // starts at the checkout itself.
    EXPECT_EQ(findWasiClangFrom(root.path + "/checkout/out"), root.path + "/checkout/.tools/wasi-sdk/bin/clang");
    EXPECT_EQ(findWasiClangFrom(root.path + "/checkout"), root.path + "/checkout/.tools/wasi-sdk/bin/clang");
    EXPECT_EQ(findWasiClangFrom(root.path + "/elsewhere"), "");
  }
  // The working directory is the root again, as "away" has ended. An SDK there wins over the
  // checkout's and is returned as a relative path.
  root.put(".tools/wasi-sdk/bin/clang", "#!/bin/sh\n");
  EXPECT_EQ(findWasiClangFrom(root.path + "/checkout/out"), ".tools/wasi-sdk/bin/clang");
  EXPECT_EQ(findWasiClang(), ".tools/wasi-sdk/bin/clang");
}

TEST(SourceLoading, MissingEmptyAndConversational) {
  TempDir dir;
  InDir in(dir.path);
  // The syntax mode is a global shared by the tests in this process, so each test that changes it
  // sets it back to ByFileName.
  gSyntaxMode = quib2::ByFileName;
  bool ok = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(loadQuibSource("missing.quib", ok), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: could not open missing.quib\n");
  EXPECT_FALSE(ok);

  dir.put("empty.txt");
  EXPECT_EQ(loadQuibSource("empty.txt", ok), "");
  // The flag was still false from the missing file, so the load itself must have set it to true:
  // an empty file is no failure.
  EXPECT_TRUE(ok);

  // Read as conversational text: returned unchanged, and QUIB_V2_DUMP is silent.
  const std::string text = "SAY \"hi\"\r\n\n";
  dir.put("app.quib", text);
  EnvVar dump("QUIB_V2_DUMP", "");
  gSyntaxMode = quib2::Conversational;
  testing::internal::CaptureStderr();
  EXPECT_EQ(loadQuibSource("app.quib", ok), text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(ok);
  gSyntaxMode = quib2::ByFileName;
}

TEST(BuildOptionsFor, TargetsPackagesAndMode) {
  gSyntaxMode = quib2::V2;
  quib::BuildOptions b = makeBuildOptions("app.quib", "browser");
  EXPECT_EQ(b.sourcePath, "app.quib");
  EXPECT_EQ(b.stdlibDir, findStdlib());
  // The order is the order of search: the source's own folder first ("." for a bare file name),
  // then the working directory, then its parent.
  EXPECT_EQ(b.packageDirs, (std::vector<std::string>{"./quib_modules", "quib_modules", "../quib_modules"}));
  EXPECT_TRUE(b.wasm && b.browser && b.allowStdImports && b.allowCImports);
  EXPECT_EQ(b.syntaxMode, quib2::V2);
  // Put back before the table, whose rows expect the default mode in their options.
  gSyntaxMode = quib2::ByFileName;

  struct Case {
    const char *path, *target;
    bool wasm, browser;
    const char *firstPackageDir;
  };
  // Target names match by exact case, so "WASM" builds as native does. The backslash in the third
  // path separates nothing, which leaves its package folder at "./quib_modules".
  for (const Case &c : {Case{"src/app.quib", "native", false, false, "src/quib_modules"},
                        Case{"/app.quib", "debug", false, false, "/quib_modules"},
                        Case{"a\\b.qb", "wasm", true, false, "./quib_modules"},
                        Case{"app.quib", "WASM", false, false, "./quib_modules"}}) {
    quib::BuildOptions o = makeBuildOptions(c.path, c.target);
    EXPECT_EQ(o.wasm, c.wasm) << c.target;
    EXPECT_EQ(o.browser, c.browser) << c.target;
    EXPECT_EQ(o.packageDirs[0], c.firstPackageDir) << c.path;
    EXPECT_EQ(o.syntaxMode, quib2::ByFileName);
  }
}
