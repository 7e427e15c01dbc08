// SHOW's cache of built executables, through the real quib and the real cc. A `cc` first on PATH logs
// each call and hands it on to the system's cc, so the tests see when SHOW
// compiles and what it gives the compiler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "cli_fixture.h"

using clitest::Env;
using clitest::runQuib;
using clitest::TempDir;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct CountedCc {
  TempDir dir;
  std::string cache = dir.path + "/cache", log = dir.path + "/cc.log";
  CountedCc() {
    std::string cc = dir.put("bin/cc", "#!/bin/sh\necho \"$*\" >> '" + log + "'\nexec /usr/bin/cc \"$@\"\n");
    chmod(cc.c_str(), 0755);
    fs::create_directories(cache);
    chmod(cache.c_str(), 0700);
  }
  Env env(Env more = {}) const {
    const char *path = getenv("PATH");
    more.push_back({"PATH", dir.path + "/bin:" + (path ? path : "/usr/bin:/bin")});
    more.push_back({"QUIB_CACHE_DIR", cache});
    return more;
  }
  // Calls of cc that built a program.
  int programCompiles() const {
    std::istringstream lines(clitest::slurp(log));
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += contains(line, "program.c");
    return n;
  }
  int executables() const {
    int n = 0;
    for (const auto &e : fs::directory_iterator(cache)) n += e.path().filename().string().rfind("exe-", 0) == 0;
    return n;
  }
  clitest::Run show(const std::string &program, const Env &extra = {}) const {
    dir.put("p.quib", program);
    return runQuib({"--syntax=1", "SHOW", "p.quib"}, dir.path, env(extra));
  }
};

// An unchanged program runs again without cc; any change to the program,
// the runtime headers or the compiler builds it anew.
TEST(ShowCache, UnchangedProgramRunsWithoutCompiling) {
  CountedCc t;
  const struct {
    const char *step, *program, *out;
    int compiles;  // program compiles so far
  } steps[] = {
      {"first run", "SAY \"one\"\n", "one\n", 1},
      {"same program", "SAY \"one\"\n", "one\n", 1},
      {"changed program", "SAY \"two\"\n", "two\n", 2},
      {"back to the first", "SAY \"one\"\n", "one\n", 2},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.step);
    clitest::Run r = t.show(s.program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "SHOW via Build (native, no GC)\n");
    EXPECT_EQ(t.programCompiles(), s.compiles);
  }

  // A copy of the runtime is another runtime; an edit of one of its headers too.
  fs::copy(QUIB_SOURCE_DIR "/runtime", t.dir.path + "/rt");
  Env rt{{"QUIB_RUNTIME", t.dir.path + "/rt"}};
  EXPECT_EQ(t.show("SAY \"one\"\n", rt).out, "one\n");
  EXPECT_EQ(t.programCompiles(), 3);
  EXPECT_EQ(t.show("SAY \"one\"\n", rt).out, "one\n");
  EXPECT_EQ(t.programCompiles(), 3);
  t.dir.put("rt/quib_page.h", clitest::slurp(t.dir.path + "/rt/quib_page.h") + "/* edited */\n");
  EXPECT_EQ(t.show("SAY \"one\"\n", rt).out, "one\n");
  EXPECT_EQ(t.programCompiles(), 4);

  // Another compiler (a new file behind the same name) builds anew.
  std::string cc = t.dir.path + "/bin/cc";
  t.dir.put("bin/cc", clitest::slurp(cc) + "# another\n");
  chmod(cc.c_str(), 0755);
  EXPECT_EQ(t.show("SAY \"one\"\n").out, "one\n");
  EXPECT_EQ(t.programCompiles(), 5);
}

// A folder others may write to is never used (they could swap what SHOW
// runs); an empty QUIB_CACHE_DIR turns the cache off.
TEST(ShowCache, OpenOrDisabledFolderIsNotUsed) {
  CountedCc t;
  chmod(t.cache.c_str(), 0777);
  for (int run = 1; run <= 2; run++) EXPECT_EQ(t.show("SAY \"open\"\n").out, "open\n");
  EXPECT_EQ(t.programCompiles(), 2);
  EXPECT_EQ(t.executables(), 0);

  for (int run = 1; run <= 2; run++) EXPECT_EQ(t.show("SAY \"off\"\n", {{"QUIB_CACHE_DIR", ""}}).out, "off\n");
  EXPECT_EQ(t.programCompiles(), 4);
}

// The folder keeps a bounded number of executables, the least recently run
// going first.
TEST(ShowCache, KeepsABoundedNumberOfExecutables) {
  CountedCc t;
  for (int i = 0; i < 70; i++) {
    std::string old = t.dir.put("cache/exe-old" + std::to_string(i), "x");
    struct timeval times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
    utimes(old.c_str(), times);
  }
  EXPECT_EQ(t.show("SAY \"new\"\n").out, "new\n");
  EXPECT_EQ(t.executables(), 64);
  EXPECT_FALSE(fs::exists(t.cache + "/exe-old6"));
  EXPECT_TRUE(fs::exists(t.cache + "/exe-old69"));
  EXPECT_EQ(t.show("SAY \"new\"\n").out, "new\n");
  EXPECT_EQ(t.programCompiles(), 1);
}

}  // namespace
