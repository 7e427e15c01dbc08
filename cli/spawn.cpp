// vfork + execvp with pipes; the child sees only the arguments it was given.
#include "spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quib::cli {

namespace {

// What a signal handler may touch: the program being waited for, the signal
// that came, whether a relay is installed, and the relay's wake pipe.
volatile sig_atomic_t gChild = 0, gCaught = 0, gRelaying = 0, gDebugger = 0, gWake = -1;

constexpr int kRelayed[] = {SIGTERM, SIGINT, SIGHUP};

int passedAs(int sig) { return sig == SIGHUP || gDebugger ? SIGTERM : sig; }

void relaySignal(int sig, siginfo_t *info, void *) {
  // si_code > 0: the kernel sent it (the terminal's ^C to the whole group).
  bool fromTerminal = info && info->si_code > 0;
  if (gDebugger && sig == SIGINT && fromTerminal) return;
  if (!gCaught) gCaught = sig;
  pid_t child = gChild;
  if (child > 0 && !fromTerminal) ::kill(child, passedAs(sig));
  if (gWake >= 0) {
    const int saved = errno;
    (void)!::write(gWake, "", 1);  // full already: it is readable, which is all it says
    errno = saved;
  }
}

// A child is started by vfork: quib waits until it has called exec, and
// none of quib's memory is copied (a fork's copy, and the faults that
// followed it, were a fair share of what SHOW itself spends). Until the
// child has put back the default handlers every signal is held, so no
// handler of quib's runs in the child, on quib's memory.
struct HeldSignals {
  sigset_t before;
  HeldSignals() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
  }
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

// In the child between vfork and exec: it ends when quib ends, however quib
// ended (killed outright too), instead of running on under init. Only
// system calls here: the child runs on quib's memory.
void endWithParent(pid_t parent, const HeldSignals &held) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);  // quib was already gone
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  for (int sig : kRelayed) ::sigaction(sig, &plain, nullptr);
  ::sigprocmask(SIG_SETMASK, &held.before, nullptr);
}

void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads what is ready on the stream's pipe without waiting: each chunk goes
// to our own stream of the same kind and to `watch`. False at the end of the
// input.
bool relayReady(int fd, Stream stream, const StreamWatch &watch) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    std::string_view chunk(buf, static_cast<size_t>(n));
    // Our own stream gone: the watch still sees it.
    (void)writeAll(stream == Stream::Out ? 1 : 2, chunk);
    watch(stream, chunk);
  }
}

// Passes the child's standard output and error on until both end, or until
// the child has ended and nothing more is ready (a process it started may
// keep a pipe open for ever). `fds` are the two pipes' read ends, output
// first. True when the child was reaped here, its status in `wstatus`.
bool relayStreams(pid_t pid, const int fds[2], const StreamWatch &watch, int &wstatus) {
  constexpr Stream kStreams[2] = {Stream::Out, Stream::Err};
  pollfd ready[2];
  for (int i = 0; i < 2; i++) {
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    ready[i] = {fds[i], POLLIN, 0};
  }
  // Our own streams closed must not end quib while the program runs.
  void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
  bool reaped = false;
  // A stream at its end is left out of the poll (a negative fd).
  while (ready[0].fd >= 0 || ready[1].fd >= 0) {
    int n = ::poll(ready, 2, 100);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; i++)
      if (ready[i].fd >= 0 && ready[i].revents && !relayReady(fds[i], kStreams[i], watch)) ready[i].fd = -1;
    // Ended: what it wrote is all in the pipes by now.
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      gChild = 0;
      for (int i = 0; i < 2; i++)
        if (ready[i].fd >= 0) relayReady(fds[i], kStreams[i], watch);
      reaped = true;
      break;
    }
  }
  std::signal(SIGPIPE, old);
  return reaped;
}

Spawned spawnWith(const std::vector<std::string> &argv, const InputFeed *input, bool captureOut, bool quietErr,
                  const std::string *errFile, const StreamWatch *watch = nullptr) {
  Spawned result;
  if (argv.empty()) return result;
  // watchOut and watchErr carry a watched program's two streams.
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, watchOut[2] = {-1, -1},
      watchErr[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int *p : {inPipe, outPipe, errPipe, watchOut, watchErr}) closeFd(p[0]), closeFd(p[1]);
  };
  // errPipe only reports a failed exec: it closes on a successful one.
  if ((input && ::pipe2(inPipe, O_CLOEXEC) != 0) || (captureOut && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (watch && (::pipe2(watchOut, O_CLOEXEC) != 0 || ::pipe2(watchErr, O_CLOEXEC) != 0)) ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    closeAll();
    return result;
  }
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  std::optional<HeldSignals> held(std::in_place);
  pid_t pid = ::vfork();
  if (pid == 0) {
    endWithParent(parent, *held);
    if (input) ::dup2(inPipe[0], 0);
    if (captureOut) ::dup2(outPipe[1], 1);
    if (watch) {
      ::dup2(watchOut[1], 1);
      ::dup2(watchErr[1], 2);
    } else if (quietErr) {
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 2);
    } else if (errFile) {
      int fd = ::open(errFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
    }
    ::execvp(args[0], args.data());
    int err = errno;
    (void)!::write(errPipe[1], &err, sizeof err);
    ::_exit(127);
  }
  held.reset();
  if (pid > 0) {
    gChild = pid;
    // A signal that came before the child was known is passed on now.
    if (gRelaying && gCaught) ::kill(pid, passedAs(gCaught));
  }
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  closeFd(watchOut[1]);
  closeFd(watchErr[1]);
  if (pid < 0) {
    closeAll();
    return result;
  }
  if (input) {
    // A child that stops reading early must not kill us with SIGPIPE.
    void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
    const int fd = inPipe[1];
    (*input)([fd](std::string_view piece) { return writeAll(fd, piece); });
    std::signal(SIGPIPE, old);
    closeFd(inPipe[1]);
  }
  if (captureOut) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(outPipe[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.out.append(buf, static_cast<size_t>(n));
    }
    closeFd(outPipe[0]);
  }
  int wstatus = 0;
  const int watched[2] = {watchOut[0], watchErr[0]};
  bool reaped = watch && relayStreams(pid, watched, *watch, wstatus);
  closeFd(watchOut[0]);
  closeFd(watchErr[0]);
  int execErr = 0;
  ssize_t got;
  do got = ::read(errPipe[0], &execErr, sizeof execErr);
  while (got < 0 && errno == EINTR);
  closeFd(errPipe[0]);
  while (!reaped && ::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  gChild = 0;
  if (got == static_cast<ssize_t>(sizeof execErr)) return result;  // exec failed: not started
  result.started = true;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace

Spawned spawnProgram(const std::vector<std::string> &argv, const std::string *input, bool captureOut,
                     bool quietErr, const std::string *errFile) {
  if (!input) return spawnWith(argv, nullptr, captureOut, quietErr, errFile);
  InputFeed whole = [input](const InputWriter &write) { return write(*input); };
  return spawnWith(argv, &whole, captureOut, quietErr, errFile);
}

Spawned spawnProgramFed(const std::vector<std::string> &argv, const InputFeed &feed, bool captureOut,
                        bool quietErr) {
  return spawnWith(argv, &feed, captureOut, quietErr, nullptr);
}

Spawned spawnProgramWatched(const std::vector<std::string> &argv, const StreamWatch &watch) {
  return spawnWith(argv, nullptr, false, false, nullptr, &watch);
}

bool runPipeline(const std::vector<std::vector<std::string>> &stages, int errFd) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = ::getpid();
  std::vector<pid_t> pids;
  int input = -1;
  bool ok = !stages.empty();
  for (size_t i = 0; i < stages.size() && ok; i++) {
    const bool last = i + 1 == stages.size();
    int link[2] = {-1, -1};
    if (!last && ::pipe2(link, O_CLOEXEC) != 0) {
      ok = false;
      break;
    }
    std::vector<char *> args;
    for (const std::string &a : stages[i]) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::optional<HeldSignals> held(std::in_place);
    pid_t pid = stages[i].empty() ? -1 : ::vfork();
    if (pid == 0) {
      endWithParent(parent, *held);
      if (input >= 0) ::dup2(input, 0);
      if (!last) ::dup2(link[1], 1);
      ::dup2(errFd, 2);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    held.reset();
    closeFd(input);
    closeFd(link[1]);
    input = link[0];
    if (pid < 0) {
      ok = false;
      break;
    }
    if (pids.empty()) {
      gChild = pid;
      if (gRelaying && gCaught) ::kill(pid, passedAs(gCaught));
    }
    pids.push_back(pid);
  }
  closeFd(input);
  for (pid_t pid : pids) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ok = ok && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
  }
  gChild = 0;
  return ok;
}

SignalRelay::SignalRelay(bool debugger) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  gWake = wake_[1];
  gCaught = 0;
  gDebugger = debugger;
  gRelaying = 1;
  struct sigaction sa {};
  sa.sa_sigaction = relaySignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < 3; ++i) ::sigaction(kRelayed[i], &sa, &before_[i]);
}

SignalRelay::~SignalRelay() {
  for (size_t i = 0; i < 3; ++i) ::sigaction(kRelayed[i], &before_[i], nullptr);
  gRelaying = 0;
  gDebugger = 0;
  gWake = -1;
  for (int &fd : wake_) closeFd(fd);
}

int SignalRelay::caught() const { return gCaught; }

void SignalRelay::endAsCaught() const {
  const int sig = gCaught;
  if (!sig) return;
  std::fflush(stdout);
  std::fflush(stderr);
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace quib::cli
