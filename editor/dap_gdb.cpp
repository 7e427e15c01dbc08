// The gdb child: started directly (no shell), spoken to over two pipes in
// its machine interface, and always reaped when it ends.
#include "dap_gdb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quib/frontend.h"

namespace quib::dap {

namespace {

// Nesting of MI tuples and lists that we follow; a deeper line is cut there
// (gdb never nests this deep, and a hostile line must not exhaust the stack).
constexpr int kMaxDepth = 64;
// One line of gdb output, and the console text gathered for one reply: more
// is dropped, so a program that prints without end cannot exhaust memory.
constexpr size_t kMaxLine = size_t(4) << 20;
constexpr size_t kMaxConsole = size_t(1) << 20;
// How long a gdb that was told to exit may take before it is killed.
constexpr int kExitGraceMs = 2000;

struct MiParser {
  const std::string &s;
  size_t i = 0;

  bool at(char c) const { return i < s.size() && s[i] == c; }

  std::string cstring() {  // at the opening quote
    std::string out;
    i++;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\' || i >= s.size()) {
        out += c;
        continue;
      }
      char e = s[i++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '\x1b'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        default:
          if (e >= '0' && e <= '7') {  // up to three octal digits
            int v = e - '0';
            for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; k++) v = v * 8 + (s[i++] - '0');
            out += static_cast<char>(v & 0xff);
          } else {
            out += e;
          }
      }
    }
    if (at('"')) i++;
    return out;
  }

  std::string name() {
    size_t start = i;
    while (i < s.size() && s[i] != '=' && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != '{' &&
           s[i] != '[' && s[i] != '"')
      i++;
    return s.substr(start, i - start);
  }

  nlohmann::json value(int depth) {
    if (at('"')) return cstring();
    if (depth > kMaxDepth) {
      i = s.size();  // too deep to be gdb's: the rest of the line is dropped
      return nullptr;
    }
    if (at('{') || at('[')) {
      char close = s[i] == '{' ? '}' : ']';
      bool tuple = s[i] == '{';
      i++;
      nlohmann::json out = tuple ? nlohmann::json::object() : nlohmann::json::array();
      while (i < s.size() && !at(close)) {
        size_t before = i;
        if (at('"') || at('{') || at('[')) {  // a bare value in a list
          nlohmann::json v = value(depth + 1);
          if (!tuple) out.push_back(std::move(v));
        } else {
          std::string key = name();
          nlohmann::json v;
          if (at('=')) {
            i++;
            v = value(depth + 1);
          }
          // A list of results ("[frame={...},frame={...}]") keeps the values.
          if (tuple)
            out[key] = std::move(v);
          else
            out.push_back(std::move(v));
        }
        if (at(',')) i++;
        if (i == before) i++;  // never stand still on a stray byte
      }
      if (at(close)) i++;
      return out;
    }
    return nullptr;
  }
};

bool isRecordChar(char c) { return c == '^' || c == '*' || c == '=' || c == '+'; }
bool isStreamChar(char c) { return c == '~' || c == '@' || c == '&'; }

void writeAll(int fd, const std::string &text, bool &ok) {
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
}

}  // namespace

MiRecord parseMiLine(const std::string &line) {
  MiRecord rec;
  std::string s = line;
  if (!s.empty() && s.back() == '\r') s.pop_back();
  if (s.rfind("(gdb)", 0) == 0) {
    rec.prompt = true;
    return rec;
  }
  size_t i = 0;
  while (i < s.size() && i < 18 && s[i] >= '0' && s[i] <= '9') i++;
  if (i < s.size() && isRecordChar(s[i])) {
    if (i > 0) rec.token = std::stol(s.substr(0, i));
    rec.kind = s[i];
    MiParser p{s, i + 1};
    size_t start = p.i;
    while (p.i < s.size() && s[p.i] != ',') p.i++;
    rec.cls = s.substr(start, p.i - start);
    rec.results = nlohmann::json::object();
    std::string last;
    while (p.at(',')) {
      p.i++;
      if (p.at('{')) {  // a further location of the result before it
        nlohmann::json location = p.value(0);
        if (!last.empty() && rec.results[last].is_object()) rec.results[last]["locations"].push_back(std::move(location));
        continue;
      }
      std::string key = p.name();
      if (!p.at('=')) break;
      p.i++;
      rec.results[key] = p.value(0);
      last = key;
    }
    return rec;
  }
  if (!s.empty() && isStreamChar(s[0])) {
    rec.kind = s[0];
    MiParser p{s, 1};
    if (p.at('"')) rec.text = p.cstring();
  }
  return rec;
}

// gdb reads MI strings with C's escapes, the ones the C unit writer uses.
std::string miQuote(const std::string &text) { return "\"" + quib::escapeCString(text) + "\""; }

std::string miText(const nlohmann::json &results, const char *key) {
  if (!results.is_object()) return "";
  auto it = results.find(key);
  if (it == results.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string findGdb() {
  for (const char *path : {"/usr/bin/gdb", "/usr/local/bin/gdb"})
    if (access(path, X_OK) == 0) return path;
  return "gdb";
}

bool Gdb::start(const std::string &gdbPath, const std::string &exe, std::string &error) {
  stop();
  // A write to a gdb that has gone must fail, not end the process.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(in[0]);
    close(in[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);  // gdb (and what it starts in its group) can be ended as one group
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    const char *argv[] = {"gdb", "-q", "-nx", "--interpreter=mi2", exe.c_str(), nullptr};
    execvp(gdbPath.c_str(), const_cast<char *const *>(argv));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  toGdb_ = in[1];
  fromGdb_ = out[0];
  pid_ = pid;
  ended_ = false;
  inferior_ = 0;
  buffered_.clear();
  stops_.clear();
  // gdb greets with a prompt before any command: take it now, so the
  // first reply read is the first command's.
  std::string line;
  while (readLine(line, true))
    if (parseMiLine(line).prompt) {
      // Commands (an interrupt, breakpoints) are taken while the program runs.
      command("-gdb-set mi-async on");
      return true;
    }
  closePipes();
  // gdb has ended (it could not run), or the wait was given up: no gdb stays.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status))
    error = "gdb could not be started (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  else
    error = "gdb could not be started (signal " + std::to_string(WTERMSIG(status)) + ")";
  return false;
}

bool Gdb::readLine(std::string &line, bool wait) {
  line.clear();
  for (;;) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      line = buffered_.substr(0, std::min(nl, kMaxLine));
      buffered_.erase(0, nl + 1);
      return true;
    }
    if (fromGdb_ < 0 || ended_) {
      if (buffered_.empty()) return false;
      line = buffered_.substr(0, kMaxLine);
      buffered_.clear();
      return true;
    }
    pollfd fds[2] = {{fromGdb_, POLLIN, 0}, {abortFd_, POLLIN, 0}};
    int ready = poll(fds, abortFd_ >= 0 ? 2 : 1, wait ? -1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0 || (abortFd_ >= 0 && fds[1].revents != 0)) {
      ended_ = true;
      continue;
    }
    char chunk[4096];
    ssize_t n = read(fromGdb_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;  // gdb closed its output: it has ended
      continue;
    }
    buffered_.append(chunk, static_cast<size_t>(n));
    // A line longer than any gdb writes: keep its head, drop the rest.
    if (buffered_.size() > kMaxLine && buffered_.find('\n') == std::string::npos)
      buffered_.resize(kMaxLine);
  }
}

void Gdb::noteAsync(const MiRecord &rec) {
  if (rec.kind == '*' && rec.cls == "stopped") {
    stops_.push_back(rec.results);
  } else if (rec.kind == '=' && rec.cls == "thread-group-started") {
    std::string pid = miText(rec.results, "pid");
    inferior_ = !pid.empty() && pid.size() < 10 && pid.find_first_not_of("0123456789") == std::string::npos
                    ? static_cast<pid_t>(std::stol(pid))
                    : 0;
  } else if (rec.kind == '=' && rec.cls == "thread-group-exited") {
    inferior_ = 0;  // gdb has reaped it: its id may be anyone's now
  }
}

MiReply Gdb::command(const std::string &mi) {
  MiReply reply;
  if (toGdb_ < 0 || ended_) return reply;
  long token = nextToken_++;
  bool ok = true;
  writeAll(toGdb_, std::to_string(token) + mi + "\n", ok);
  if (!ok) return reply;
  std::string line;
  while (readLine(line, true)) {
    MiRecord rec = parseMiLine(line);
    if (rec.prompt) {
      if (reply.answered) return reply;
      continue;
    }
    if (rec.kind == '~' || rec.kind == '&') {
      if (reply.console.size() < kMaxConsole) reply.console += rec.text;
      continue;
    }
    if (rec.kind == '^' && rec.token == token) {
      reply.answered = true;
      reply.cls = rec.cls;
      reply.results = std::move(rec.results);
      if (reply.cls == "exit") return reply;
      continue;
    }
    noteAsync(rec);
  }
  // gdb closed its output: it has ended.
  return reply;
}

bool Gdb::nextStop(nlohmann::json &stopped, bool wait) {
  for (;;) {
    if (!stops_.empty()) {
      stopped = std::move(stops_.front());
      stops_.erase(stops_.begin());
      return true;
    }
    std::string line;
    if (!readLine(line, wait)) return false;
    noteAsync(parseMiLine(line));
  }
}

void Gdb::closePipes() {
  if (toGdb_ >= 0) close(toGdb_);
  if (fromGdb_ >= 0) close(fromGdb_);
  toGdb_ = fromGdb_ = -1;
  buffered_.clear();
  stops_.clear();
}

void Gdb::stop() {
  if (pid_ <= 0) {
    closePipes();
    return;
  }
  // The program first, while gdb is still its parent: until gdb reaps it,
  // its id cannot pass to another process. Its group holds what it started.
  if (inferior_ > 0) {
    if (getpgid(inferior_) == inferior_) kill(-inferior_, SIGKILL);
    kill(inferior_, SIGKILL);
    inferior_ = 0;
  }
  if (toGdb_ >= 0) {
    bool ok = true;
    writeAll(toGdb_, "-gdb-exit\n", ok);
    close(toGdb_);
    toGdb_ = -1;
  }
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < kExitGraceMs; waited += 10) {
    done = waitpid(pid_, &status, WNOHANG);
    if (done != 0) break;
    // Drain its output so that it is never blocked writing to us.
    if (fromGdb_ >= 0) {
      pollfd pfd{fromGdb_, POLLIN, 0};
      if (poll(&pfd, 1, 10) > 0) {
        char chunk[4096];
        if (read(fromGdb_, chunk, sizeof chunk) <= 0) {
          close(fromGdb_);
          fromGdb_ = -1;
        }
      }
    } else {
      usleep(10000);
    }
  }
  if (done == 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  ended_ = true;
  closePipes();
}

}  // namespace quib::dap
