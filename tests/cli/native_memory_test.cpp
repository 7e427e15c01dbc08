// Native programs built by the real quib, their peak memory measured by the
// kernel: what passes through a list or a map is given back, so a loop that
// passes ten times as much through them takes no more memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "cli_fixture.h"

namespace {

using namespace clitest;

// Peak resident memory (KiB) of one run of the program at `exe`, and its status.
std::pair<long, int> peakKiB(const std::string &exe, const std::string &cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execQuibChild({}, cwd + "/out.txt", "/dev/null", exe);
  }
  int raw = 0;
  struct rusage use {};
  wait4(pid, &raw, 0, &use);
  return {use.ru_maxrss, WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)};
}

// 2,000-byte texts through a list (ADD, then REMOVE ITEM or SET ITEM) and a
// map (PUT over one key), `rounds` times; each round's own texts go at END
// ARENA, as a long loop's should.
std::string churnProgram(int rounds) {
  return "MY NAME IS pad AS TEXT SET TO \"\"\n"
         "MY NAME IS i AS INTEGER SET TO 0\n"
         "WHILE i IS LESS THAN 200 DO\n"
         "  SET pad TO pad AND \"0123456789\"\n"
         "  SET i TO i ADD 1\n"
         "END WHILE\n"
         "MY NAME IS items AS LIST\n"
         "MY NAME IS book AS MAP\n"
         "MY NAME IS seen AS INTEGER SET TO 0\n"
         "ADD \"head\" TO items\n"
         "SET i TO 0\n"
         "WHILE i IS LESS THAN " +
         std::to_string(rounds) +
         " DO\n"
         "  IN ARENA\n"
         "    ADD pad AND i TO items\n"
         "    IF (ITEM 1 OF items) IS NOT \"\" DO\n"
         "      SET seen TO seen ADD 1\n"
         "    END IF\n"
         "    REMOVE ITEM 1 FROM items\n"
         "    SET ITEM 0 OF items TO i AND pad\n"
         "    PUT \"k\" TO pad AND i IN book\n"
         "  END ARENA\n"
         "  SET i TO i ADD 1\n"
         "END WHILE\n"
         "SAY seen\n"
         "SAY HOW MANY IN items\n";
}

TEST(NativeMemory, TextsThroughAListAndAMapLeaveMemoryFlat) {
  TempDir dir;
  long peak[2] = {0, 0};
  const int rounds[2] = {2000, 20000};
  for (int k = 0; k < 2; k++) {
    const std::string name = "churn" + std::to_string(rounds[k]);
    const std::string file = dir.put(name + ".quib", churnProgram(rounds[k]));
    clitest::Run built = runQuib({"--syntax=1", "BUILD", file, "-o", name}, dir.path);
    ASSERT_EQ(built.status, 0) << built.err;
    auto [kib, status] = peakKiB(dir.path + "/" + name, dir.path);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(slurp(dir.path + "/out.txt"), std::to_string(rounds[k]) + "\n1\n");
    peak[k] = kib;
  }
  // The longer run passes 100 MB more through them.
  EXPECT_LE(peak[1], peak[0] + 4096) << "2,000 rounds: " << peak[0] << " KiB, 20,000: " << peak[1] << " KiB";
}

}  // namespace
