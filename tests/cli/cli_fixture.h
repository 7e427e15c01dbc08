#pragma once
// Helpers for driver tests: a scratch directory and a run of the real quib
// executable with chosen arguments, working directory and environment.

#include <fcntl.h>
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

// Runs `QUIB_BINARY_DIR/quib` (or `exe`) with argument zero "quib". The
// variables that change the driver's behaviour are cleared unless `env` sets them.
inline Run runQuib(const std::vector<std::string> &args, const std::string &cwd, const Env &env = {},
                   const std::string &exe = QUIB_BINARY_DIR "/quib") {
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
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(in, 0);
    std::vector<char *> argv;
    std::string zero = "quib";
    argv.push_back(zero.data());
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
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

}  // namespace clitest
