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

TEST(StopRuns, ShowPassesTheSignalOnAndCleansUp) {
  TempDir dir;
  dir.put("srv.quib", kServer);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    const int port = freePort();
    Started quib;
    // No cache: the executable runs from SHOW's own folder, which must go.
    startQuib(quib, {"--syntax=1", "SHOW", "srv.quib"}, dir.path,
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
    // The server drained and ended with status 0: so did SHOW.
    EXPECT_EQ(status, 0) << strsignal(sig) << ": " << quib.err();
    EXPECT_FALSE(fs::exists(folder)) << strsignal(sig) << ": " << folder;
  }
}
