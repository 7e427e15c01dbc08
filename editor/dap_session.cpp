// The debug adapter's message loop. The client's messages are read on a
// thread of their own; the loop waits for them, for gdb and for the
// program's output together, so that requests are answered while the
// program runs and its output reaches the client as it is written.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <thread>
#include <vector>

#include "dap_debugger.h"
#include "jsonrpc_framing.h"
#include "quib/dap.h"

namespace quib {

namespace {

using Json = nlohmann::ordered_json;
using dap::Cell;
using dap::Debugger;
using dap::SourceStop;

// Variable references: the Locals scope of frame level L is kLocalsRef + L;
// the Reactive scope is kReactiveRef (kThirdRef answers the same).
constexpr int kLocalsRef = 1000;
constexpr int kReactiveRef = 2000;
constexpr int kThirdRef = 3000;
// Program output read (and sent as one "output" event) at a time.
constexpr size_t kOutputChunk = 64 * 1024;
// Frame ids from here on name frames of threads other than the stopped one.
constexpr int kOtherFrames = 500;

std::string dump(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string str(const nlohmann::json &obj, const char *key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

long long num(const nlohmann::json &obj, const char *key, long long fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_unsigned()) return static_cast<long long>(std::min<unsigned long long>(it->get<unsigned long long>(), 1ULL << 62));
  return fallback;
}

const nlohmann::json &member(const nlohmann::json &obj, const char *key) {
  static const nlohmann::json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

std::string baseName(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The request's seq as the response's request_seq: a number, or a text of
// digits as some clients send it; 0 otherwise.
Json requestSeq(const nlohmann::json &message) {
  const nlohmann::json &seq = member(message, "seq");
  if (seq.is_number_integer() || seq.is_number_unsigned()) return num(message, "seq", 0);
  if (seq.is_string()) {
    std::string digits;
    for (char c : seq.get<std::string>()) {
      if (c < '0' || c > '9' || digits.size() >= 18) break;
      digits += c;
    }
    if (!digits.empty()) return std::stoll(digits);
  }
  return 0;
}

void closeFd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads a descriptor for an istream, and reports its end early once `quit`
// becomes readable: the reader thread then ends without more input.
class FdBuf : public std::streambuf {
 public:
  FdBuf(int fd, int quit) : fd_(fd), quit_(quit) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {quit_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return traits_type::eof();
      }
      if (fds[1].revents != 0) return traits_type::eof();
      ssize_t n = read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return traits_type::eof();
      setg(buf_, buf_, buf_ + n);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  int fd_, quit_;
  char buf_[65536];
};

// The client's frames, read on a thread of their own; `wakeFd` becomes
// readable when one has come (or the input has ended).
class Input {
 public:
  explicit Input(std::istream &in) { begin(in); }
  explicit Input(int fd) {
    if (pipe2(quit_, O_CLOEXEC) != 0) quit_[0] = quit_[1] = -1;
    buf_ = std::make_unique<FdBuf>(fd, quit_[0]);
    own_ = std::make_unique<std::istream>(buf_.get());
    begin(*own_);
  }
  ~Input() {
    if (quit_[1] >= 0) {
      char c = 1;
      (void)!write(quit_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int *p : {&wake_[0], &wake_[1], &quit_[0], &quit_[1]}) closeFd(*p);
  }
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  int wakeFd() const { return wake_[0]; }

  // The oldest frame not yet taken: false when none waits; `end` then tells
  // whether the input has ended.
  bool take(std::string &body, bool &end) {
    char drain[256];
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }
    std::lock_guard<std::mutex> lock(mu_);
    end = ended_;
    if (frames_.empty()) return false;
    body = std::move(frames_.front());
    frames_.pop_front();
    return true;
  }

 private:
  void begin(std::istream &in) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this, &in] { run(in); });
  }
  void run(std::istream &in) {
    std::string body;
    for (;;) {
      editor::FrameStatus status = editor::readFrame(in, body);
      if (status == editor::FrameStatus::TooLarge) continue;
      std::lock_guard<std::mutex> lock(mu_);
      if (status == editor::FrameStatus::End)
        ended_ = true;
      else
        frames_.push_back(std::move(body));
      char c = 1;
      (void)!write(wake_[1], &c, 1);
      if (ended_) return;
    }
  }

  int wake_[2] = {-1, -1};
  int quit_[2] = {-1, -1};
  std::unique_ptr<FdBuf> buf_;
  std::unique_ptr<std::istream> own_;
  std::mutex mu_;
  std::deque<std::string> frames_;
  bool ended_ = false;
  std::thread thread_;
};

// The private folder of a session's debug builds: created exclusively, so no
// other user can plant or swap the executable, and removed at the end.
struct BuildDir {
  std::string dir;
  ~BuildDir() {
    if (dir.empty()) return;
    for (const char *name : {"program", "program.quib.c", "output", "output.regs.xml"}) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
  }
  bool ready() {
    if (!dir.empty()) return true;
    std::string tmpl = "/tmp/quib_dap_XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    dir = tmpl;
    return true;
  }
  std::string exe() const { return dir + "/program"; }
  std::string output() const { return dir + "/output"; }
};

// One breakpoint as the client was told of it.
struct Breakpoint {
  int id = 0;
  int line = 0;       // the line asked for
  int shown = 0;      // the line the client was told
  bool verified = true;
  std::string message;  // why it is not verified
  int number = 0;     // gdb's breakpoint, 0 when none
};

class Session {
 public:
  Session(std::ostream &out, const DapConfig &config) : out_(out), config_(config) {}
  ~Session() { endDebugger(); }

  void greet() {
    event("output", {{"category", "console"},
                     {"output", "Quib DAP \u2014 gdb backend; Reactive scope shows cell values + dependency edges\n"}});
  }

  // False when the loop is to end.
  bool handle(const nlohmann::json &message);

  // What the loop waits for besides the client: gdb while the program runs,
  // and the program's output.
  // gdb is heard while the program runs at all: a thread may stop at a
  // breakpoint while another is stopped too (non-stop).
  int gdbFd() const { return debugger_ && running_ ? debugger_->outputFd() : -1; }
  int outputFd() const { return outRead_; }
  bool gdbPending() const { return debugger_ && running_ && debugger_->hasPending(); }
  void onGdb() {
    SourceStop stop;
    if (debugger_ && debugger_->executing() && debugger_->advance(stop, false)) report(stop);
    if (debugger_ && debugger_->takeLeft())
      event("continued", {{"threadId", debugger_->thread()}, {"allThreadsContinued", false}});
    while (debugger_ && debugger_->otherStop(stop)) report(stop, "breakpoint");
  }
  void readOutput();

 private:
  void send(Json message) { editor::writeFrame(out_, dump(message)); }
  void respond(const nlohmann::json &request, const std::string &command, bool success, Json body) {
    Json r = {{"seq", seq_++}, {"type", "response"}, {"request_seq", requestSeq(request)},
              {"success", success}, {"command", command}};
    if (!success && body.is_object() && body.contains("error")) r["message"] = body["error"]["format"];
    if (!body.is_null()) r["body"] = std::move(body);
    send(std::move(r));
  }
  void event(const std::string &name, Json body) {
    Json e = {{"seq", seq_++}, {"type", "event"}, {"event", name}};
    if (!body.is_null()) e["body"] = std::move(body);
    send(std::move(e));
  }
  static Json error(int id, const std::string &text) { return {{"error", {{"id", id}, {"format", text}}}}; }

  void launch(const nlohmann::json &request);
  void setBreakpoints(const nlohmann::json &request);
  void threads(const nlohmann::json &request);
  void stackTrace(const nlohmann::json &request);
  // The thread and frame level a frame id names; false when it names none.
  bool frameOf(long long id, int &thread, int &level) const;
  void scopes(const nlohmann::json &request);
  void variables(const nlohmann::json &request);
  void evaluate(const nlohmann::json &request);
  void resume(const nlohmann::json &request, const std::string &command, const std::string &how,
              const char *reason);
  void pause(const nlohmann::json &request);
  void startRun();
  void report(const SourceStop &stop, const std::string &reason = "");
  bool openOutput();
  void endDebugger() {
    if (debugger_) debugger_->stop();
    debugger_.reset();
    stopped_.clear();
    readOutput();
    closeFd(outRead_);
    closeFd(outKeep_);
    outCarry_.clear();
  }
  // Some thread is stopped and can be inspected (others may run).
  bool live() const { return debugger_ && !stopped_.empty(); }
  void place(const std::string &path, Breakpoint &bp);
  Json breakpointJson(const std::string &path, const Breakpoint &bp) const {
    Json j = {{"id", bp.id}, {"verified", bp.verified}, {"line", bp.shown}, {"source", {{"path", path}}}};
    if (!bp.verified && !bp.message.empty()) j["message"] = bp.message;
    return j;
  }

  std::ostream &out_;
  const DapConfig &config_;
  long long seq_ = 1;
  std::string program_;
  BuildDir build_;
  std::unique_ptr<Debugger> debugger_;
  bool launched_ = false;      // launch succeeded; the run waits for configurationDone
  bool configured_ = false;    // configurationDone came
  bool running_ = false;       // the program was started
  bool terminatedSent_ = false;  // the program's end was told since the last launch
  std::set<int> stopped_;      // the threads stopped (on a line, or paused), which can be inspected
  bool stopOnEntry_ = false;
  std::string reason_;         // the stop reason of the execution under way
  // Frame ids of the stopped thread are their levels; a frame of another
  // stopped thread gets kOtherFrames + its place here, until the next run.
  std::vector<std::pair<int, int>> otherFrames_;
  int nextBreakpointId_ = 1;
  std::map<std::string, std::vector<Breakpoint>> breakpoints_;  // by source
  int outRead_ = -1;           // the program's output (a FIFO), read end
  int outKeep_ = -1;           // a write end of our own: the FIFO never reads as ended
  std::string outCarry_;       // a character cut by a read, sent with the next one
};

bool Session::handle(const nlohmann::json &message) {
  std::string command = str(message, "command");
  if (command.empty()) command = str(message, "method");
  if (command.empty()) command = "unknown";

  if (command == "initialize") {
    respond(message, command, true,
            {{"supportsConfigurationDoneRequest", true},
             {"supportsStepInTargetsRequest", false},
             {"supportsCompletionsRequest", false},
             {"supportsTerminateRequest", true},
             {"exceptionBreakpointFilters", Json::array()}});
    event("initialized", Json::object());
  } else if (command == "launch") {
    launch(message);
  } else if (command == "setBreakpoints") {
    setBreakpoints(message);
  } else if (command == "configurationDone") {
    respond(message, command, true, Json::object());
    configured_ = true;
    if (launched_ && !running_) startRun();
  } else if (command == "threads") {
    threads(message);
  } else if (command == "stackTrace") {
    stackTrace(message);
  } else if (command == "scopes") {
    scopes(message);
  } else if (command == "variables") {
    variables(message);
  } else if (command == "continue") {
    resume(message, command, "continue", "breakpoint");
  } else if (command == "next") {
    resume(message, command, "next", "step");
  } else if (command == "stepIn") {
    resume(message, command, "step", "step");
  } else if (command == "stepOut") {
    resume(message, command, "finish", "step");
  } else if (command == "pause") {
    pause(message);
  } else if (command == "evaluate") {
    evaluate(message);
  } else if (command == "disconnect" || command == "terminate") {
    endDebugger();
    respond(message, command, true, Json::object());
    // The client that asked to terminate waits for the session's end to be
    // told, unless the program's end has told it already.
    if (command == "terminate" && !terminatedSent_) event("terminated", Json::object());
    return false;
  } else {
    respond(message, command, true, Json::object());
  }
  return true;
}

// The program writes to a FIFO in the private folder, read as it writes.
bool Session::openOutput() {
  std::string path = build_.output();
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0) return false;
  outRead_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  outKeep_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  return outRead_ >= 0 && outKeep_ >= 0;
}

void Session::readOutput() {
  if (outRead_ < 0) return;
  std::string chunk(kOutputChunk, '\0');
  for (;;) {
    ssize_t n = read(outRead_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::string text = outCarry_ + chunk.substr(0, static_cast<size_t>(n));
    // A UTF-8 character cut at the end waits for the rest of its bytes.
    size_t keep = text.size();
    for (size_t back = 1; back <= 3 && back <= text.size(); back++) {
      unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
      if ((c & 0xC0) != 0x80) {
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back) keep = text.size() - back;
        break;
      }
    }
    outCarry_ = text.substr(keep);
    if (keep > 0) event("output", {{"category", "stdout"}, {"output", text.substr(0, keep)}});
  }
}

void Session::launch(const nlohmann::json &request) {
  const nlohmann::json &args = member(request, "arguments");
  std::string program = str(args, "program");
  if (program.empty()) program = str(args, "path");
  if (program.empty()) {
    respond(request, "launch", false, error(1, "program (.quib) required"));
    return;
  }
  // Built under its absolute name, the program's frames and breakpoints
  // need no source folders in gdb.
  if (char *real = realpath(program.c_str(), nullptr)) {
    program = real;
    free(real);
  }
  program_ = program;
  stopOnEntry_ = member(args, "stopOnEntry").is_boolean() && member(args, "stopOnEntry").get<bool>();
  // One gdb per session: the earlier one (and its program) ends first, which
  // also frees the executable for the new build.
  endDebugger();
  launched_ = running_ = terminatedSent_ = false;
  for (auto &[path, list] : breakpoints_)
    for (Breakpoint &bp : list) bp.number = 0;
  std::string why;
  if (!config_.build || !build_.ready() || config_.build(program, build_.exe(), why) != 0) {
    std::string first = why.substr(0, why.find('\n'));
    respond(request, "launch", false, error(2, first.empty() ? "Build failed" : "Build failed: " + first));
    return;
  }
  if (!openOutput()) {
    endDebugger();
    respond(request, "launch", false, error(3, "gdb failed: no pipe for the program's output"));
    return;
  }
  auto debugger = std::make_unique<Debugger>();
  debugger->setAbortFd(config_.stopFd);
  std::string gdb = config_.gdbPath.empty() ? dap::findGdb() : config_.gdbPath;
  if (!debugger->start(gdb, build_.exe(), build_.output(), why)) {
    endDebugger();
    respond(request, "launch", false, error(3, "gdb failed: " + why));
    return;
  }
  std::ifstream unit(build_.exe() + ".quib.c", std::ios::binary);
  debugger->setUnit(dap::Unit(std::string(std::istreambuf_iterator<char>(unit), {})));
  debugger_ = std::move(debugger);
  launched_ = true;
  respond(request, "launch", true, Json::object());
  // Breakpoints asked for before the launch: placed now, and the client is
  // told of every one that moved to a line with code or could not be set.
  for (auto &[path, list] : breakpoints_)
    for (Breakpoint &bp : list) {
      int shown = bp.shown;
      bool verified = bp.verified;
      place(path, bp);
      if (bp.shown != shown || bp.verified != verified)
        event("breakpoint", {{"reason", "changed"}, {"breakpoint", breakpointJson(path, bp)}});
    }
  if (configured_) startRun();
}

// Sets one breakpoint in gdb: the line gdb chose, or unverified.
void Session::place(const std::string &path, Breakpoint &bp) {
  int placed = 0;
  bp.message.clear();
  bp.number = debugger_->breakAtLine(path, bp.line, placed, &bp.message);
  bp.verified = bp.number > 0;
  bp.shown = bp.verified ? placed : bp.line;
}

void Session::setBreakpoints(const nlohmann::json &request) {
  const nlohmann::json &args = member(request, "arguments");
  std::string path = str(member(args, "source"), "path");
  if (path.empty()) path = str(args, "path");
  if (path.empty()) path = program_;
  std::vector<int> lines;
  const nlohmann::json &bps = member(args, "breakpoints");
  if (bps.is_array())
    for (const auto &bp : bps) lines.push_back(static_cast<int>(num(bp, "line", 0)));
  const nlohmann::json &bare = member(args, "lines");
  if (!bps.is_array() && bare.is_array())
    for (const auto &line : bare)
      if (line.is_number_integer()) lines.push_back(static_cast<int>(line.get<long long>()));
  // gdb takes breakpoints while the program runs too.
  std::vector<Breakpoint> &list = breakpoints_[path];
  if (debugger_)
    for (const Breakpoint &bp : list) debugger_->deleteBreakpoint(bp.number);
  list.clear();
  Json answer = Json::array();
  for (int line : lines) {
    if (line <= 0) continue;
    Breakpoint bp;
    bp.id = nextBreakpointId_++;
    bp.line = bp.shown = line;
    if (debugger_) place(path, bp);
    answer.push_back(breakpointJson(path, bp));
    list.push_back(bp);
  }
  respond(request, "setBreakpoints", true, {{"breakpoints", std::move(answer)}});
}

void Session::startRun() {
  running_ = true;
  bool any = false;
  for (const auto &[path, list] : breakpoints_)
    for (const Breakpoint &bp : list) any = any || bp.number > 0;
  // Without a breakpoint the program stops on its first line, as it would
  // on a breakpoint there.
  bool entry = !any || stopOnEntry_;
  reason_ = stopOnEntry_ ? "entry" : "breakpoint";
  debugger_->begin(entry ? "entry" : "run");
}

void Session::report(const SourceStop &stop, const std::string &reason) {
  readOutput();
  if (stop.stopped) {
    stopped_.insert(stop.thread > 0 ? stop.thread : 1);
    std::string why = stop.reason == "breakpoint-hit" ? "breakpoint" : !reason.empty() ? reason : reason_;
    otherFrames_.clear();
    // The program's other threads run on: a server answers other requests
    // while one handler is stopped.
    Json body = {{"reason", why}, {"threadId", stop.thread > 0 ? stop.thread : 1}, {"allThreadsStopped", false}};
    // Stopped where the program has no line (an idle worker paused in the
    // C library): said so, and no frame is made up for it.
    if (stop.file.empty()) body["description"] = "paused outside the program: the thread runs none of its lines";
    event("stopped", std::move(body));
    return;
  }
  if (stop.exited) event("exited", {{"exitCode", stop.exitCode}});
  stopped_.clear();
  running_ = false;
  event("terminated", Json::object());
  terminatedSent_ = true;
}

void Session::resume(const nlohmann::json &request, const std::string &command, const std::string &how,
                     const char *reason) {
  respond(request, command, true, Json::object());
  int thread = static_cast<int>(num(member(request, "arguments"), "threadId", 0));
  if (!live()) return;
  // The thread the client names: with two threads stopped, either may go
  // on; a name of none stopped means the thread of the last stop.
  if (!stopped_.count(thread)) thread = debugger_->thread();
  if (!stopped_.count(thread)) return;
  stopped_.erase(thread);
  reason_ = reason;
  debugger_->begin(how, thread);
}

void Session::pause(const nlohmann::json &request) {
  respond(request, "pause", true, Json::object());
  if (!debugger_ || !debugger_->executing()) return;
  reason_ = "pause";
  debugger_->interrupt(static_cast<int>(num(member(request, "arguments"), "threadId", 0)));
}

void Session::threads(const nlohmann::json &request) {
  Json list = Json::array();
  if (debugger_ && running_)
    for (const dap::Thread &t : debugger_->threads()) list.push_back({{"id", t.id}, {"name", t.name}});
  if (list.empty()) list.push_back({{"id", 1}, {"name", "main"}});
  respond(request, "threads", true, {{"threads", std::move(list)}});
}

bool Session::frameOf(long long id, int &thread, int &level) const {
  if (!live() || id < 0) return false;
  if (id < kOtherFrames) {
    thread = debugger_->thread();
    level = static_cast<int>(id);
  } else {
    if (id - kOtherFrames >= static_cast<long long>(otherFrames_.size())) return false;
    thread = otherFrames_[id - kOtherFrames].first;
    level = otherFrames_[id - kOtherFrames].second;
  }
  // Only a frame of the program: never the C library's or the runtime's.
  for (const dap::SourceFrame &f : debugger_->frames(thread))
    if (f.level == level) return true;
  return false;
}

void Session::stackTrace(const nlohmann::json &request) {
  Json frames = Json::array();
  if (live()) {
    int stoppedThread = debugger_->thread();
    int thread = static_cast<int>(num(member(request, "arguments"), "threadId", stoppedThread));
    std::vector<dap::SourceFrame> list = debugger_->frames(thread);
    // A thread that runs has no frames to show: a client that names no
    // thread, or the main one, sees the thread that stopped.
    if (list.empty() && thread != stoppedThread) {
      thread = stoppedThread;
      list = debugger_->frames(thread);
    }
    for (const dap::SourceFrame &f : list) {
      long long id = f.level;
      if (thread != stoppedThread) {
        if (otherFrames_.size() >= static_cast<size_t>(kReactiveRef - kLocalsRef - kOtherFrames)) break;
        id = kOtherFrames + static_cast<long long>(otherFrames_.size());
        otherFrames_.push_back({thread, f.level});
      }
      frames.push_back({{"id", id},
                        {"name", f.function},
                        {"line", f.line},
                        {"column", 1},
                        {"source", {{"name", baseName(f.file)}, {"path", f.file}}}});
    }
  }
  // Before the run and after it, the program's start; a thread stopped
  // outside the program's lines shows no frame rather than a made-up one.
  if (frames.empty() && !live())
    frames.push_back({{"id", 0}, {"name", "main"}, {"line", 1}, {"column", 1}, {"source", {{"path", program_}}}});
  size_t total = frames.size();
  respond(request, "stackTrace", true, {{"stackFrames", std::move(frames)}, {"totalFrames", total}});
}

void Session::scopes(const nlohmann::json &request) {
  long long frame = num(member(request, "arguments"), "frameId", 0);
  if (frame < 0 || frame >= kReactiveRef - kLocalsRef) frame = 0;
  respond(request, "scopes", true,
          {{"scopes", Json::array({{{"name", "Locals"}, {"variablesReference", kLocalsRef + frame}, {"expensive", false}},
                                   {{"name", "Reactive"}, {"variablesReference", kReactiveRef}, {"expensive", false}}})}});
}

void Session::variables(const nlohmann::json &request) {
  long long ref = num(member(request, "arguments"), "variablesReference", 0);
  Json list = Json::array();
  auto entry = [&list](const std::string &name, const std::string &value) {
    list.push_back({{"name", name}, {"value", value}, {"variablesReference", 0}});
  };
  if (ref == kReactiveRef || ref == kThirdRef) {
    std::string snapshot = live() ? debugger_->snapshot() : "";
    std::vector<Cell> cells;
    dap::parseCells(snapshot, cells);
    for (const Cell &cell : cells) {
      std::string line = dap::cellLine(cell);
      entry(cell.name, line.substr(cell.name.size() + 3));
    }
    if (cells.empty() && !snapshot.empty()) entry("graph", snapshot);
  } else if (ref >= kLocalsRef && ref < kReactiveRef) {
    int thread = 0, level = 0;
    if (frameOf(ref - kLocalsRef, thread, level))
      for (const dap::Variable &v : debugger_->locals(thread, level)) entry(v.name, v.value);
  }
  respond(request, "variables", true, {{"variables", std::move(list)}});
}

// Hovers and the watch window: an expression in the stopped frame.
void Session::evaluate(const nlohmann::json &request) {
  const nlohmann::json &args = member(request, "arguments");
  int thread = 0, level = 0;
  long long frame = num(args, "frameId", 0);
  std::string value = !live() ? "the program is not stopped" : "no frame of the program has the id " + std::to_string(frame);
  bool ok = frameOf(frame, thread, level) && debugger_->evaluate(thread, level, str(args, "expression"), value);
  if (!ok) {
    respond(request, "evaluate", false, error(4, value));
    return;
  }
  respond(request, "evaluate", true, {{"result", value}, {"variablesReference", 0}});
}

// Serves the client until "disconnect", "terminate", the end of its input
// or the stop descriptor; the session's end ends gdb and the program.
int serve(Input &input, std::ostream &out, const DapConfig &config) {
  Session session(out, config);
  session.greet();
  for (;;) {
    // What gdb has already written (read while answering a request) first.
    if (session.gdbPending()) {
      session.onGdb();
      continue;
    }
    pollfd fds[4];
    nfds_t n = 0;
    fds[n++] = {input.wakeFd(), POLLIN, 0};
    auto add = [&fds, &n](int fd) {
      if (fd < 0) return -1;
      fds[n] = {fd, POLLIN, 0};
      return static_cast<int>(n++);
    };
    int stopAt = add(config.stopFd), gdbAt = add(session.gdbFd()), outAt = add(session.outputFd());
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (stopAt >= 0 && fds[stopAt].revents != 0) return 0;
    if (outAt >= 0 && fds[outAt].revents != 0) session.readOutput();
    if (gdbAt >= 0 && fds[gdbAt].revents != 0) session.onGdb();
    if (fds[0].revents == 0) continue;
    std::string body;
    bool end = false;
    while (input.take(body, end)) {
      nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
      if (message.is_discarded()) {
        editor::replaceLoneSurrogates(body);
        message = nlohmann::json::parse(body, nullptr, false);
      }
      if (message.is_discarded()) message = nlohmann::json::object();
      if (!session.handle(message)) return 0;
    }
    if (end) return 0;
  }
}

// SIGTERM and SIGHUP end the adapter as "disconnect" does: the handler only
// wakes the loop through this pipe.
int gSignalPipe = -1;

void onSignal(int) {
  if (gSignalPipe < 0) return;
  int saved = errno;
  char c = 1;
  (void)!write(gSignalPipe, &c, 1);
  errno = saved;
}

}  // namespace

int runDapSession(std::istream &in, std::ostream &out, const DapConfig &config) {
  Input input(in);
  return serve(input, out, config);
}

int runDapStdio(const DapConfig &base) {
  std::ios::sync_with_stdio(false);
  DapConfig config = base;
  int sig[2] = {-1, -1};
  struct sigaction act {}, oldTerm {}, oldHup {};
  if (pipe2(sig, O_CLOEXEC | O_NONBLOCK) == 0) {
    gSignalPipe = sig[1];
    config.stopFd = sig[0];
    act.sa_handler = onSignal;
    sigemptyset(&act.sa_mask);
    sigaction(SIGTERM, &act, &oldTerm);
    sigaction(SIGHUP, &act, &oldHup);
  }
  int status;
  {
    Input input(0);
    status = serve(input, std::cout, config);
  }
  if (sig[0] >= 0) {
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    gSignalPipe = -1;
    closeFd(sig[0]);
    closeFd(sig[1]);
  }
  return status;
}

}  // namespace quib
