// SHOW's cache of built executables, through the real quib and the real cc. A `cc` first on PATH logs
// each call and hands it on to the system's cc, so the tests see when SHOW
// compiles and what it gives the compiler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <functional>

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
  // `more` comes last: what it sets wins.
  Env env(const Env &more = {}) const {
    const char *path = getenv("PATH");
    Env all = {{"PATH", dir.path + "/bin:" + (path ? path : "/usr/bin:/bin")}, {"QUIB_CACHE_DIR", cache}};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // Calls of cc that built a program.
  int programCompiles() const {
    std::istringstream lines(clitest::slurp(log));
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += contains(line, "program.c");
    return n;
  }
  // The one executable the folder holds.
  std::string executable() const {
    for (const auto &e : fs::directory_iterator(cache))
      if (e.path().filename().string().rfind("exe-", 0) == 0) return e.path().string();
    return "";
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
  // Its last byte changed, its length kept: every byte counts, the last ones too.
  std::string page = clitest::slurp(t.dir.path + "/rt/quib_page.h");
  page.back() = ' ';
  t.dir.put("rt/quib_page.h", page);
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

// A kept executable that changed on disk (cut short by a crash, edited,
// emptied, kept before it was sealed) is built anew instead of being run,
// and the new one is kept.
TEST(ShowCache, DamagedExecutableIsBuiltAnew) {
  const struct {
    const char *damage;
    std::function<std::string(const std::string &)> apply;
  } cases[] = {
      {"cut in half", [](const std::string &b) { return b.substr(0, b.size() / 2); }},
      {"one byte changed", [](const std::string &b) { return b.substr(0, 100) + char(b[100] ^ 1) + b.substr(101); }},
      {"emptied", [](const std::string &) { return std::string(); }},
      {"seal cut off", [](const std::string &b) { return b.substr(0, b.size() - 42); }},
      {"garbage", [](const std::string &) { return std::string("#!/bin/sh\necho wrong\n"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.damage);
    CountedCc t;
    ASSERT_EQ(t.show("SAY \"kept\"\n").out, "kept\n");
    std::string exe = t.executable();
    ASSERT_FALSE(exe.empty());
    t.dir.put(exe.substr(t.dir.path.size() + 1), c.apply(clitest::slurp(exe)));
    chmod(exe.c_str(), 0755);
    for (int compiles : {2, 2}) {
      clitest::Run r = t.show("SAY \"kept\"\n");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "kept\n");
      EXPECT_EQ(r.err, "SHOW via Build (native, no GC)\n");
      EXPECT_EQ(t.programCompiles(), compiles);
    }
  }
}

// A cache SHOW cannot use or cannot keep an executable in leaves every run
// right, only compiled each time.
TEST(ShowCache, UnusableCacheStillRunsRight) {
  const struct {
    const char *cache;
    std::function<Env(const CountedCc &)> make;  // the folder's damage; any environment it needs
  } cases[] = {
      {"a file where the folder should be",
       [](const CountedCc &t) {
         fs::remove(t.cache);
         t.dir.put("cache", "not a folder");
         return Env{};
       }},
      {"a folder that cannot be made",
       [](const CountedCc &t) {
         t.dir.put("file", "not a folder");
         return Env{{"QUIB_CACHE_DIR", t.dir.path + "/file/cache"}};
       }},
      {"the executable's name taken by a folder",
       [](const CountedCc &t) {
         t.show("SAY \"uncached\"\n");
         std::string exe = t.executable();
         fs::remove(exe);
         fs::create_directories(exe + "/inside");
         return Env{};
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cache);
    CountedCc t;
    Env env = c.make(t);
    int before = t.programCompiles();
    for (int run = 1; run <= 2; run++) {
      clitest::Run r = t.show("SAY \"uncached\"\n", env);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "uncached\n");
      EXPECT_EQ(r.err, "SHOW via Build (native, no GC)\n");
    }
    EXPECT_GE(t.programCompiles(), before + 2);
  }
}

}  // namespace
