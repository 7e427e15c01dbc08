#pragma once
// Helpers for driver tests: a scratch directory and a run of the real quib
// executable with chosen arguments, working directory and environment.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace clitest {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/quib_cli_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // Writes `text` at path/rel, making parent folders; returns the full path.
  std::string put(const std::string &rel, const std::string &text = "") const {
    std::filesystem::path p = std::filesystem::path(path) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Run {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out, err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// In a forked child: standard output and error to files of their own
// (created, readable by the owner only), /dev/null as input, then `exe` with
// argument zero "quib", ended by SIGALRM after `timeoutSeconds` when that is
// not 0 (the alarm outlives the exec). Never returns.
[[noreturn]] inline void execQuibChild(const std::vector<std::string> &args, const std::string &outPath,
                                       const std::string &errPath, const std::string &exe = QUIB_BINARY_DIR "/quib",
                                       unsigned timeoutSeconds = 0) {
  int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int in = open("/dev/null", O_RDONLY);
  dup2(o, 1);
  dup2(e, 2);
  dup2(in, 0);
  std::vector<std::string> copy = args;
  std::vector<char *> argv{const_cast<char *>("quib")};
  for (std::string &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (timeoutSeconds) alarm(timeoutSeconds);
  execv(exe.c_str(), argv.data());
  _exit(127);
}

// Runs `QUIB_BINARY_DIR/quib` (or `exe`) with argument zero "quib". The
// variables that change the driver's behaviour are cleared unless `env` sets
// them. A run that could hang gets a `timeoutSeconds` (status 128 + SIGALRM).
inline Run runQuib(const std::vector<std::string> &args, const std::string &cwd, const Env &env = {},
                   const std::string &exe = QUIB_BINARY_DIR "/quib", unsigned timeoutSeconds = 0) {
  TempDir io;
  std::string outPath = io.path + "/out", errPath = io.path + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const char *name :
         {"QUIB_V2_DUMP", "QUIB_SHOW_VM", "QUIB_RUNTIME", "QUIB_STDLIB", "QUIB_WASI_SDK", "QUIB_REGISTRY",
          "QUIB_PKG_TIMEOUT"})
      unsetenv(name);
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    execQuibChild(args, outPath, errPath, exe, timeoutSeconds);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  Run r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

// A copy of quib in `dir`, away from the checkout it was built in, so that
// nothing is found beside it; returns its path.
inline std::string quibCopyIn(const TempDir &dir) {
  std::string copy = dir.path + "/quib";
  std::filesystem::copy_file(QUIB_BINARY_DIR "/quib", copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  return copy;
}

// quib started and left running, its output in files of its own: for tests
// that signal it while it works.
struct Started {
  pid_t pid = -1;
  TempDir io;
  std::string out() const { return slurp(io.path + "/out"); }
  std::string err() const { return slurp(io.path + "/err"); }
  // Waits for it: its exit status, or 128 + the signal that ended it.
  int wait() {
    int raw = 0;
    if (pid <= 0 || waitpid(pid, &raw, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  ~Started() {
    if (pid > 0) kill(pid, SIGKILL), wait();
  }
};

inline void startQuib(Started &s, const std::vector<std::string> &args, const std::string &cwd, const Env &env = {}) {
  std::string outPath = s.io.path + "/out", errPath = s.io.path + "/err";
  s.pid = fork();
  if (s.pid != 0) return;
  if (chdir(cwd.c_str()) != 0) _exit(126);
  unsetenv("QUIB_REGISTRY");
  unsetenv("QUIB_SHOW_VM");
  for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  execQuibChild(args, outPath, errPath);
}

// The processes whose parent is `parent`, with their command names.
inline std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> found;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp(e.path().string() + "/stat");
    size_t close = stat.rfind(')');
    size_t open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") found.push_back({std::stoi(name), stat.substr(open + 1, close - open - 1)});
  }
  return found;
}

// True while `pid` runs (a zombie counts as ended).
inline bool running(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Polls `done` every 20 ms for up to `ms`; its last answer.
template <class F>
bool waitUntil(F done, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    usleep(20000);
  }
  return done();
}

}  // namespace clitest
