// SHOW's cache of built executables, through the real quib and the real cc. A `cc` first on PATH logs
// each call and hands it on to the system's cc, so the tests see when SHOW
// compiles and what it gives the compiler. Asked for its steps (`-###`), it
// names a `cc1` beside it that logs each call and hands it on to the real
// one: a compile SHOW starts itself is seen too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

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
  // `account` edits cc's account of its steps (a sed script run after the
  // one that names the logging cc1); `cc1Before` runs first in that cc1.
  explicit CountedCc(const std::string &account = "", const std::string &cc1Before = "") {
    std::string bin = dir.path + "/bin";
    std::string cc = dir.put("bin/cc", "#!/bin/sh\necho \"$*\" >> '" + log +
                                           "'\n"
                                           "case \" $* \" in *' -### '*)\n"
                                           "  /usr/bin/cc \"$@\" 2>&1 | sed -e 's| /[^ ]*/cc1 | " +
                                           bin + "/cc1 |' -e '" + account + "' >&2\n  exit 0;;\nesac\n"
                                           "exec /usr/bin/cc \"$@\"\n");
    std::string cc1 = dir.put("bin/cc1", "#!/bin/sh\necho \"cc1 $*\" >> '" + log + "'\n" + cc1Before +
                                             "\nexec '" + realCc1() + "' \"$@\"\n");
    for (const std::string &tool : {cc, cc1}) chmod(tool.c_str(), 0755);
    fs::create_directories(cache);
    chmod(cache.c_str(), 0700);
  }
  static std::string realCc1() {
    std::string path;
    if (FILE *p = popen("/usr/bin/cc -print-prog-name=cc1", "r")) {
      char buf[4096];
      while (fgets(buf, sizeof buf, p)) path += buf;
      pclose(p);
    }
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
  }
  int lines(const std::string &part, bool learning, bool atStart = false) const {
    std::istringstream log(clitest::slurp(this->log));
    int n = 0;
    for (std::string line; std::getline(log, line);)
      n += (atStart ? line.rfind(part, 0) == 0 : contains(line, part)) && contains(line, "-###") == learning;
    return n;
  }
  // `more` comes last: what it sets wins.
  Env env(const Env &more = {}) const {
    const char *path = getenv("PATH");
    Env all = {{"PATH", dir.path + "/bin:" + (path ? path : "/usr/bin:/bin")}, {"QUIB_CACHE_DIR", cache}};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // Calls of cc that built a program.
  int programCompiles() const { return lines("program.c", false); }
  // Times cc was asked for its steps.
  int learnt() const { return lines("program.c", true); }
  // Compiles cc1 ran without cc: the steps SHOW started itself. Only the
  // logging cc1's own lines count: cc's arguments may hold "cc1 " too (a
  // cache folder named by a digest that ends in it).
  int directCompiles() const { return lines("cc1 ", false, true); }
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
  // cc told its steps once, and SHOW ran them itself from then on.
  EXPECT_EQ(t.learnt(), 1);
  EXPECT_EQ(t.directCompiles(), 2);

  // A copy of the runtime is another runtime; an edit of one of its headers too.
  fs::copy(QUIB_SOURCE_DIR "/runtime", t.dir.path + "/rt", fs::copy_options::recursive);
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

// The steps cc takes are asked of it once and kept; a change to a program
// they run (here cc1), or a kept file that is damaged, has them asked anew,
// and never runs a program other than the one they were learnt from.
TEST(ShowCache, CompilerStepsAreKeptAndCheckedBeforeEachUse) {
  CountedCc t;
  int n = 0;
  auto fresh = [&](int learnt, int direct) {
    std::string word = "w" + std::to_string(++n);
    clitest::Run r = t.show("SAY \"" + word + "\"\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, word + "\n");
    EXPECT_EQ(r.err, "SHOW via Build (native, no GC)\n");
    EXPECT_EQ(t.learnt(), learnt);
    EXPECT_EQ(t.directCompiles(), direct);
  };
  fresh(1, 1);
  fresh(1, 2);
  std::string cc1 = t.dir.path + "/bin/cc1";
  t.dir.put("bin/cc1", clitest::slurp(cc1) + "# another\n");
  chmod(cc1.c_str(), 0755);
  fresh(2, 3);

  auto steps = [&] {
    for (const auto &e : fs::directory_iterator(t.cache))
      if (e.path().filename().string().rfind("steps-", 0) == 0) return e.path().string();
    return std::string();
  };
  const struct {
    const char *damage;
    std::function<std::string(const std::string &)> apply;
  } damages[] = {
      {"cut in half", [](const std::string &b) { return b.substr(0, b.size() / 2); }},
      {"the linker swapped", [](const std::string &b) {
         std::string c = b;
         size_t at = c.find("/ld.gold\n");
         return at == std::string::npos ? c : c.replace(at, 8, "/ld.bfd\n");
       }},
      {"emptied", [](const std::string &) { return std::string(); }},
      {"an argument added", [](const std::string &b) {
         std::string c = b;
         size_t at = c.find("\n-quiet\n");
         return at == std::string::npos ? c : c.replace(at, 8, "\n-quiet\n-O0\n");
       }},      {"an argument changed in place", [](const std::string &b) {
         std::string c = b;
         size_t at = c.find("\n-quiet\n");
         return at == std::string::npos ? c : c.replace(at, 8, "\n-w\n");
       }},
  };
  int learnt = 2, direct = 3;
  for (const auto &d : damages) {
    SCOPED_TRACE(d.damage);
    std::string path = steps();
    ASSERT_FALSE(path.empty());
    std::string damaged = d.apply(clitest::slurp(path));
    ASSERT_NE(damaged, clitest::slurp(path));
    t.dir.put(path.substr(t.dir.path.size() + 1), damaged);
    fresh(++learnt, ++direct);
  }
}

// Steps learnt for one program are not another's whose compile or link
// differs (a library it needs): each is learnt for its own and runs right.
TEST(ShowCache, StepsFollowTheProgramsLibraries) {
  CountedCc t;
  const struct {
    const char *program, *out;
    int learnt;
  } runs[] = {
      {"SAY \"plain\"\n", "plain\n", 1},
      {"IMPORT std/sqlite\nMY NAME IS db SET TO __quib_db_open(\":memory:\")\nSAY __quib_db_query(db, \"SELECT 40 + 2\")\n", "42\n", 2},
      {"SAY \"plain again\"\n", "plain again\n", 2},
  };
  for (const auto &r : runs) {
    SCOPED_TRACE(r.program);
    clitest::Run got = t.show(r.program);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(t.learnt(), r.learnt);
  }
  EXPECT_EQ(t.directCompiles(), 3);
}

// When cc's account of its steps is not the one expected, or a step fails,
// cc itself compiles, and the program runs as ever.
TEST(ShowCache, UnexpectedStepsLeaveTheCompileToCc) {
  const struct {
    const char *what, *account, *cc1Before;
    int direct;  // compiles cc1 ran without cc
  } cases[] = {
      {"no steps told", "/^ /d", "", 0},
      {"a fourth step", "$a\\ /bin/true", "", 0},
      {"no linker chosen", "s/ \"*-fuse-ld=gold\"*//g", "", 0},
      {"the compiler writing a file", "s# -o - |$# -o /var/tmp/quib-steps.s#", "", 0},
      // each way's steps fail once: the declarations of the runtime's own, then the system's
      {"a failing cc1", "", "case \" $* \" in *' -###'*) ;; *quib_show_*) exit 1;; esac", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CountedCc t(c.account, c.cc1Before);
    for (int run = 1; run <= 2; run++) {
      clitest::Run r = t.show("SAY \"run " + std::to_string(run) + "\"\n");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "run " + std::to_string(run) + "\n");
      EXPECT_EQ(r.err, "SHOW via Build (native, no GC)\n");
    }
    EXPECT_EQ(t.lines("program.c", false) - t.directCompiles(), 2) << "cc itself compiled each";
    EXPECT_EQ(t.directCompiles(), 2 * c.direct);
  }
}

// SHOWs started together, each learning the steps into the same folder,
// all run right, and leave one steps file the next SHOW uses as it is.
TEST(ShowCache, ConcurrentShowsShareTheFolder) {
  CountedCc t;
  constexpr int kShows = 6;
  std::vector<std::unique_ptr<clitest::Started>> shows;
  for (int i = 0; i < kShows; i++) {
    std::string name = "p" + std::to_string(i) + ".quib";
    t.dir.put(name, "SAY \"together " + std::to_string(i) + "\"\n");
    shows.push_back(std::make_unique<clitest::Started>());
    clitest::startQuib(*shows.back(), {"--syntax=1", "SHOW", name}, t.dir.path, t.env());
  }
  for (int i = 0; i < kShows; i++) {
    EXPECT_EQ(shows[i]->wait(), 0) << shows[i]->err();
    EXPECT_EQ(shows[i]->out(), "together " + std::to_string(i) + "\n");
  }
  int stepsFiles = 0, scratch = 0, coreFolders = 0;
  for (const auto &e : fs::directory_iterator(t.cache)) {
    std::string name = e.path().filename().string();
    stepsFiles += name.rfind("steps-", 0) == 0;
    scratch += name.rfind("tmp-", 0) == 0;
    coreFolders += name.rfind("rt-", 0) == 0;
  }
  EXPECT_EQ(stepsFiles, 1);
  EXPECT_EQ(coreFolders, 1);
  EXPECT_EQ(scratch, 0);
  int learnt = t.learnt();
  EXPECT_EQ(t.show("SAY \"after\"\n").out, "after\n");
  EXPECT_EQ(t.learnt(), learnt);
  EXPECT_EQ(t.directCompiles(), kShows + 1);
}

// A unit of the runtime's core alone is compiled against the core's
// declarations and linked with its bodies, compiled once. Its output, its
// runtime errors (with their file and line) and its status are those of the
// unit compiled whole.
TEST(ShowCache, CoreUnitsRunAsCompiledWhole) {
  const struct {
    const char *file, *program;
  } cases[] = {
      {"numbers.qb", "let x = 2.5\nprint(x * 3)\nprint(2.0 / 3)\nprint(0.1 + 0.2)\nprint(\"a\" + \"b\" + x)\n"},
      {"overflow.qb",
       "fn fact(n: int) -> int {\n  if n <= 1 {\n    return 1\n  }\n  return n * fact(n - 1)\n}\n"
       "print(fact(10))\nprint(fact(25))\n"},
      {"deep.qb", "fn down(n: int) -> int {\n  return down(n + 1) + 1\n}\nprint(down(0))\n"},
      {"said.quib", "SAY \"said\"\nSAY 7\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    CountedCc t;
    t.dir.put(c.file, c.program);
    std::vector<std::string> args = {"SHOW", c.file};
    if (fs::path(c.file).extension() == ".quib") args.insert(args.begin(), "--syntax=1");
    clitest::Run whole = runQuib(args, t.dir.path, t.env({{"QUIB_CACHE_DIR", ""}}));
    clitest::Run split = runQuib(args, t.dir.path, t.env());
    EXPECT_EQ(split.status, whole.status);
    EXPECT_EQ(split.out, whole.out);
    EXPECT_EQ(split.err, whole.err);
    EXPECT_EQ(t.lines("core.c", false), 1) << "the core compiled apart";
    EXPECT_TRUE(contains(split.err, "SHOW via Build")) << split.err;
    // one compile, against the runtime's own C library declarations
    EXPECT_EQ(t.directCompiles(), 1);
    EXPECT_EQ(t.lines("-nostdinc", false), 1);
  }
}

// A unit that needs a C library function the runtime's own declarations
// lack fails that way at once (nothing is declared implicitly) and is
// compiled against the system's headers, with the same result.
TEST(ShowCache, LeanDeclarationsNeverGuess) {
  CountedCc t;
  fs::copy(QUIB_SOURCE_DIR "/runtime", t.dir.path + "/rt", fs::copy_options::recursive);
  std::string lean = clitest::slurp(t.dir.path + "/rt/lean_libc/string.h");
  const std::string memcpyLine = "void *memcpy(void *restrict to, const void *restrict from, size_t n);\n";
  ASSERT_TRUE(contains(lean, memcpyLine));
  t.dir.put("rt/lean_libc/string.h", lean.replace(lean.find(memcpyLine), memcpyLine.size(), ""));
  t.dir.put("p.qb", "let x = \"ab\" + \"cd\"\nprint(x)\nprint(2.5 * 2)\n");
  clitest::Run r = runQuib({"SHOW", "p.qb"}, t.dir.path, t.env({{"QUIB_RUNTIME", t.dir.path + "/rt"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "abcd\n5\n");
  EXPECT_EQ(t.lines("-nostdinc", false), 1) << "the runtime's own declarations tried first";
  EXPECT_EQ(t.directCompiles(), 2) << "then the system's headers";
}

// The core's object is compiled once for a runtime and its compiler; an
// edit of the runtime's header builds it anew, so a program never links a
// core other than the one its headers describe. A unit that reads more of
// the runtime is compiled whole.
TEST(ShowCache, CoreObjectFollowsTheRuntime) {
  CountedCc t;
  fs::copy(QUIB_SOURCE_DIR "/runtime", t.dir.path + "/rt", fs::copy_options::recursive);
  Env rt{{"QUIB_RUNTIME", t.dir.path + "/rt"}};
  const std::string overflow = "fn twice(n: int) -> int {\n  return n * 2\n}\nprint(twice(9223372036854775807))\n";
  auto run = [&](const std::string &program, const Env &where) {
    t.dir.put("p.qb", program);
    return runQuib({"SHOW", "p.qb"}, t.dir.path, t.env(where));
  };
  // A unit compiled whole (it reads more than the core) learns cc's steps
  // with the runtime folder it is given: another folder's are not used.
  const std::string whole =
      "fn twice(n: int) -> int {\n  return n * 2\n}\nlet xs: list = []\nxs.push(4)\nprint(twice(9223372036854775807))\n";
  EXPECT_TRUE(contains(run(whole, {}).err, "int overflow in multiplication"));
  const int learntBefore = t.learnt();
  EXPECT_EQ(run("print(1)\n", rt).out, "1\n");
  EXPECT_EQ(run("print(2)\n", rt).out, "2\n");
  EXPECT_EQ(t.lines("core.c", false), 1);
  // A unit with functions guards its stack: another core, compiled once too.
  clitest::Run before = run(overflow, rt);
  EXPECT_TRUE(contains(before.err, "int overflow in multiplication")) << before.err;
  EXPECT_EQ(run(overflow, rt).err, before.err);
  EXPECT_EQ(t.lines("core.c", false), 2);

  std::string header = clitest::slurp(t.dir.path + "/rt/quib_rt.h");
  size_t at = header.find("\"multiplication\"");
  ASSERT_NE(at, std::string::npos);
  t.dir.put("rt/quib_rt.h", header.replace(at, 16, "\"times, edited\""));
  clitest::Run after = run(overflow, rt);
  EXPECT_TRUE(contains(after.err, "int overflow in times, edited")) << after.err;
  EXPECT_EQ(t.lines("core.c", false), 3);
  clitest::Run edited = run(whole, rt);
  EXPECT_TRUE(contains(edited.err, "int overflow in times, edited")) << edited.err;
  EXPECT_GT(t.learnt(), learntBefore);

  // Lists are not the core: no core object is asked for.
  EXPECT_EQ(run("let xs: list = []\nxs.push(4)\nprint(xs[0])\n", rt).out, "4\n");
  EXPECT_EQ(t.lines("core.c", false), 3);
}

// A damaged core folder is made anew, or, when it cannot be, the unit is
// compiled whole: the program runs right either way.
TEST(ShowCache, DamagedCoreIsMadeAnew) {
  const struct {
    const char *damage;
    std::function<void(const std::string &folder)> apply;
    int coreCompiles;  // after the run that meets the damage
  } cases[] = {
      {"object cut short",
       [](const std::string &f) { fs::resize_file(f + "/core.o", fs::file_size(f + "/core.o") / 2); }, 2},
      {"declarations edited",
       [](const std::string &f) {
         std::ofstream(f + "/quib_rt.h", std::ios::app) << "#error edited\n";
       },
       2},
      {"declarations rewritten, same size",
       [](const std::string &f) {
         std::string text = clitest::slurp(f + "/quib_rt.h");
         text[text.find("QuibText")] = 'q';
         std::ofstream(f + "/quib_rt.h", std::ios::binary) << text;
       },
       2},
      {"sum gone", [](const std::string &f) { fs::remove(f + "/sum"); }, 2},
      {"a file in its place",
       [](const std::string &f) {
         fs::remove_all(f);
         std::ofstream(f) << "not a folder";
       },
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.damage);
    CountedCc t;
    EXPECT_EQ(t.show("SAY \"first\"\n").out, "first\n");
    std::string folder;
    for (const auto &e : fs::directory_iterator(t.cache))
      if (e.path().filename().string().rfind("rt-", 0) == 0) folder = e.path().string();
    ASSERT_FALSE(folder.empty());
    c.apply(folder);
    clitest::Run r = t.show("SAY \"second\"\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "second\n");
    EXPECT_EQ(r.err, "SHOW via Build (native, no GC)\n");
    EXPECT_EQ(t.lines("core.c", false), c.coreCompiles);
  }
}

// The runtime headers' digest is kept once they have not changed for a
// while, and read back only while every header is the file it was: an edit
// is seen at once, and a kept digest that does not read as one is taken
// anew, never used.
TEST(ShowCache, HeadersDigestFollowsEveryEdit) {
  CountedCc t;
  fs::copy(QUIB_SOURCE_DIR "/runtime", t.dir.path + "/rt", fs::copy_options::recursive);
  Env rt{{"QUIB_RUNTIME", t.dir.path + "/rt"}};
  auto run = [&](const std::string &program) {
    t.dir.put("p.qb", program);
    return runQuib({"SHOW", "p.qb"}, t.dir.path, t.env(rt));
  };
  auto kept = [&] {
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(t.cache))
      if (e.path().filename().string().rfind("headers-", 0) == 0) found.push_back(e.path().string());
    return found;
  };
  auto compiles = [&] { return t.directCompiles() + t.programCompiles(); };
  EXPECT_EQ(run("print(1)\n").out, "1\n");
  EXPECT_TRUE(kept().empty()) << "headers copied just now are not settled";
  sleep(3);
  EXPECT_EQ(run("print(2)\n").out, "2\n");
  ASSERT_EQ(kept().size(), 1u);
  int before = compiles();
  std::ofstream(kept()[0], std::ios::binary) << "not a digest\n";
  EXPECT_EQ(run("print(2)\n").out, "2\n");
  EXPECT_EQ(compiles(), before) << "the digest taken anew is the same";

  const std::string overflow = "fn twice(n: int) -> int {\n  return n * 2\n}\nprint(twice(9223372036854775807))\n";
  EXPECT_TRUE(contains(run(overflow).err, "int overflow in multiplication"));
  std::string header = clitest::slurp(t.dir.path + "/rt/quib_rt.h");
  size_t at = header.find("\"multiplication\"");
  ASSERT_NE(at, std::string::npos);
  t.dir.put("rt/quib_rt.h", header.replace(at, 16, "\"MULTIPLICATION\""));
  clitest::Run after = run(overflow);
  EXPECT_TRUE(contains(after.err, "int overflow in MULTIPLICATION")) << after.err;
}

}  // namespace
