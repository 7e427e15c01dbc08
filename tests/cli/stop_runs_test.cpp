// Stopping quib while the program it built runs: SHOW passes the signal on,
// waits for the program (a server drains), removes its build folder and
// ends with the program's status; killed outright, it takes the program
// with it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>

#include "cli_fixture.h"

namespace fs = std::filesystem;
using namespace clitest;

namespace {

int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool answers(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// The child of `parent` named `name` (0 for none).
pid_t childNamed(pid_t parent, const std::string &name) {
  for (const auto &[pid, comm] : childrenOf(parent))
    if (comm == name) return pid;
  return 0;
}

const char *kServer =
    "IMPORT std/server\n"
    "IMPORT std/http\n"
    "ROUTES DO\n"
    "  GET \"/hi\" HANDLE hi\n"
    "END ROUTES\n"
    "THIS IS FUNCTION hi WITH req AS REQUEST DO\n"
    "  ASK reply WITH req, 200, \"text/plain\", \"hi\"\n"
    "END FUNCTION\n"
    "MY NAME IS server SET TO ASK httpListen WITH 8080\n"
    "SERVE ROUTES ON server WITH 0\n";

}  // namespace

// TEST runs the program the same way, its standard error watched on the way.
TEST(StopRuns, ShowPassesTheSignalOnAndCleansUp) {
  TempDir dir;
  dir.put("srv.quib", kServer);
  for (const char *command : {"SHOW", "TEST"}) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
      SCOPED_TRACE(command);
      const int port = freePort();
      Started quib;
      // No cache: the executable runs from SHOW's own folder, which must go.
      startQuib(quib, {"--syntax=1", command, "srv.quib"}, dir.path,
                {{"QUIB_HTTP_PORT", std::to_string(port)}, {"QUIB_CACHE_DIR", ""}});
      pid_t program = 0;
      ASSERT_TRUE(waitUntil([&] { return (program = childNamed(quib.pid, "program.bin")) && answers(port); }, 60000))
          << quib.err();
      std::error_code ec;
      const fs::path folder = fs::read_symlink("/proc/" + std::to_string(program) + "/exe", ec).parent_path();
      ASSERT_FALSE(ec);
      kill(quib.pid, sig);
      const int status = quib.wait();
      const bool ended = waitUntil([&] { return !running(program); }, 20000);
      EXPECT_TRUE(ended) << strsignal(sig) << ": the program runs on";
      if (!ended) kill(program, SIGKILL);
      // The process's last threads may outlive its first by a moment.
      EXPECT_TRUE(waitUntil([&] { return !answers(port); }, 20000)) << strsignal(sig);
      if (sig == SIGKILL) {
        fs::remove_all(folder, ec);  // nothing is left to remove it
        continue;
      }
      // The server drained and ended with status 0: so did SHOW or TEST.
      EXPECT_EQ(status, 0) << strsignal(sig) << ": " << quib.err();
      EXPECT_FALSE(fs::exists(folder)) << strsignal(sig) << ": " << folder;
    }
  }
}

namespace {

// `quib DEBUG prog [mode]` with gdb's commands written to its standard input,
// which stays open (gdb at its prompt waits on it; a scripted run reads none).
struct Debugging : Started {
  int commands = -1;
  void start(const std::string &dir, const std::string &program, const std::string &mode) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      close(p[1]);
      const std::string outPath = io.path + "/out", errPath = io.path + "/err";
      int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      dup2(p[0], 0);
      const char *last = mode.empty() ? nullptr : mode.c_str();
      execl(QUIB_BINARY_DIR "/quib", "quib", "--syntax=1", "DEBUG", program.c_str(), last, static_cast<char *>(nullptr));
      _exit(127);
    }
    close(p[0]);
    commands = p[1];
  }
  void type(const std::string &line) const {
    ASSERT_EQ(write(commands, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  ~Debugging() {
    if (commands >= 0) close(commands);
  }
};

// Running, not stopped by gdb: the state letter of /proc/<pid>/stat is R.
bool runsFreely(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'R';
}

}  // namespace

// gdb killed outright, or quib told to stop (or killed) while gdb runs the
// program, at the terminal or in a scripted run: the program ends, and quib
// removes its build folder when it can.
TEST(StopRuns, DebugEndsTheProgramWhenGdbGoes) {
  if (system("command -v gdb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gdb";
  signal(SIGPIPE, SIG_IGN);  // a command typed to a gdb that has gone fails, and says so
  TempDir dir;
  // Its first line never ends: a step over it leaves the program running.
  dir.put("spin.quib",
          "ASK spin\nTHIS IS FUNCTION spin DO\n  MY NAME IS i SET TO 0\n  WHILE i IS LESS THAN 1 DO\n"
          "    SET i TO 0\n  END WHILE\nEND FUNCTION\n");
  const struct {
    const char *what;
    int sig;
    bool toGdb;
    bool scripted;  // also for --batch and --inspect, whose gdb quib drives itself
  } table[] = {
      {"gdb killed", SIGKILL, true, false}, {"SIGTERM", SIGTERM, false, true},
      {"SIGHUP", SIGHUP, false, true},      {"SIGINT", SIGINT, false, true},
      {"quib killed", SIGKILL, false, false},
  };
  for (const std::string mode : {"", "--batch", "--inspect"}) {
    for (const auto &c : table) {
      if (!mode.empty() && !c.scripted) continue;
      SCOPED_TRACE(std::string(c.what) + " " + mode);
      Debugging quib;
      quib.start(dir.path, "spin.quib", mode);
      pid_t gdb = 0, program = 0;
      ASSERT_TRUE(waitUntil([&] { return (gdb = childNamed(quib.pid, "gdb")) != 0; }, 60000)) << quib.err();
      if (mode.empty()) {
        // Stopped at the first line, then on into the loop.
        quib.type("run\n");
        ASSERT_TRUE(waitUntil([&] { return (program = childNamed(gdb, "spin")) != 0; }, 30000)) << quib.err();
        quib.type("continue\n");
      } else {
        // The scripted run's step over the first line.
        ASSERT_TRUE(waitUntil([&] { return (program = childNamed(gdb, "spin")) != 0 && runsFreely(program); }, 30000))
            << quib.err();
      }
      std::error_code ec;
      const fs::path folder = fs::read_symlink("/proc/" + std::to_string(program) + "/exe", ec).parent_path();
      ASSERT_FALSE(ec);
      kill(c.toGdb ? gdb : quib.pid, c.sig);
      const bool stopped = waitUntil([&] { return !running(quib.pid); }, 30000);
      EXPECT_TRUE(stopped) << "quib runs on";
      if (!stopped) kill(quib.pid, SIGKILL);
      const int status = quib.wait();
      const bool ended = waitUntil([&] { return !running(program); }, 20000);
      EXPECT_TRUE(ended) << "the program runs on";
      if (!ended) kill(program, SIGKILL);
      EXPECT_TRUE(waitUntil([&] { return !running(gdb); }, 20000)) << "gdb runs on";
      if (c.sig == SIGKILL && !c.toGdb) {
        fs::remove_all(folder, ec);  // nothing is left to remove it
        continue;
      }
      EXPECT_FALSE(fs::exists(folder)) << folder << "\n" << quib.err();
      // Told to stop, quib ends as the signal asked; gdb's end is a failed run.
      EXPECT_EQ(status, c.toGdb ? 3 : 128 + c.sig) << quib.err();
      if (!c.toGdb && !mode.empty()) {
        EXPECT_EQ(quib.out(), "") << "a run cut short reports nothing";
      }
    }
  }
}
