// The moment an installed package is replaced: whatever fails or ends the
// install there, quib_modules/<name> holds one whole package. The failures
// come from this test's own rename and renameat2, which stand in for the C
// library's (the package code is linked into this executable) and pass
// every call through unless a case asks otherwise.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli_fixture.h"
#include "pkg.h"

namespace fs = std::filesystem;

namespace {

// What the stand-ins do to a call that moves the staged package (a path
// ending in "/pkg") or the installed one (ending in "/kit").
enum class Move {
  Real,            // every call goes through
  SwapRefused,     // a swap fails with EACCES
  NoSwapNoPlace,   // swaps are unsupported (EINVAL); moving the staged package fails with EACCES
  EndAfterFirst,   // the process ends right after the first move that succeeds
};
Move gMove = Move::Real;

bool endsWith(const char *path, const char *tail) {
  std::string p = path ? path : "";
  std::string t = tail;
  return p.size() >= t.size() && p.compare(p.size() - t.size(), t.size(), t) == 0;
}

// -1 with errno set when the case refuses the call, else 0.
int refuse(const char *from, unsigned flags) {
  const bool swap = (flags & RENAME_EXCHANGE) != 0;
  const bool staged = endsWith(from, "/pkg");
  if (gMove == Move::SwapRefused && swap) return errno = EACCES, -1;
  if (gMove == Move::NoSwapNoPlace && swap) return errno = EINVAL, -1;
  if (gMove == Move::NoSwapNoPlace && staged) return errno = EACCES, -1;
  return 0;
}

int after(int result, const char *from, const char *to) {
  if (result == 0 && gMove == Move::EndAfterFirst && (endsWith(from, "/kit") || endsWith(to, "/kit")))
    _exit(9);
  return result;
}

}  // namespace

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) noexcept {
  using Real = int (*)(int, const char *, int, const char *, unsigned);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
  if (refuse(from, flags) != 0) return -1;
  return after(real(fromDir, from, toDir, to, flags), from, to);
}

extern "C" int rename(const char *from, const char *to) noexcept {
  using Real = int (*)(const char *, const char *);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "rename"));
  if (refuse(from, 0) != 0) return -1;
  return after(real(from, to), from, to);
}

namespace {

using clitest::slurp;
using clitest::TempDir;

// An installed kit 1 and a staged kit 2; `land` runs the replacement.
struct Swap {
  TempDir ws;
  std::string modules = ws.path + "/quib_modules", dest = modules + "/kit";
  Swap() { ws.put("quib_modules/kit/main.quib", "kit 1\n"); }
  // The problem landAt reported ("" for none).
  std::string land() {
    quib::cli::pkg::Staging stage(modules);
    EXPECT_TRUE(stage.ok());
    fs::create_directories(stage.packageDir());
    std::ofstream(stage.packageDir() + "/main.quib") << "kit 2\n";
    return stage.landAt(dest);
  }
  bool noStaging() const {
    for (const auto &e : fs::directory_iterator(modules))
      if (e.path().filename().string().rfind(".quib-staging-", 0) == 0) return false;
    return true;
  }
};

TEST(PkgSwap, AFailedReplacementKeepsTheOldPackage) {
  const struct {
    Move move;
    const char *problem;
  } cases[] = {
      {Move::SwapRefused, "Error: cannot replace "},
      {Move::NoSwapNoPlace, "Error: cannot move the package to "},
  };
  for (const auto &c : cases) {
    Swap s;
    gMove = c.move;
    std::string problem = s.land();
    gMove = Move::Real;
    EXPECT_EQ(problem.rfind(c.problem + s.dest + ": Permission denied\n", 0), 0u) << problem;
    EXPECT_EQ(slurp(s.dest + "/main.quib"), "kit 1\n");
    EXPECT_TRUE(s.noStaging());
  }
  Swap s;
  EXPECT_EQ(s.land(), "");
  EXPECT_EQ(slurp(s.dest + "/main.quib"), "kit 2\n");
  EXPECT_TRUE(s.noStaging());
}

// Ended at the worst moment (right after the first move), the install leaves
// the old package or the new one, never none.
TEST(PkgSwap, EndedMidReplacementLeavesAWholePackage) {
  Swap s;
  pid_t pid = fork();
  if (pid == 0) {
    gMove = Move::EndAfterFirst;
    s.land();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9) << "the replacement moved nothing";
  std::string text = slurp(s.dest + "/main.quib");
  EXPECT_TRUE(text == "kit 1\n" || text == "kit 2\n") << "quib_modules/kit: '" << text << "'";
}

}  // namespace
