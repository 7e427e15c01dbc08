// The debug adapter's message loop: one request at a time, each handled to
// its end (every gdb exchange included) before the next is read.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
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
// Program output sent per "output" event.
constexpr size_t kOutputChunk = 64 * 1024;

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

// The private folder of a session's debug builds: created exclusively, so no
// other user can plant or swap the executable, and removed at the end.
struct BuildDir {
  std::string dir;
  ~BuildDir() {
    if (dir.empty()) return;
    for (const char *name : {"program", "program.quib.c", "output.txt", "output.txt.regs.xml"}) unlink((dir + "/" + name).c_str());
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
  std::string output() const { return dir + "/output.txt"; }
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
  void stackTrace(const nlohmann::json &request);
  void scopes(const nlohmann::json &request);
  void variables(const nlohmann::json &request);
  void evaluate(const nlohmann::json &request);
  void resume(const nlohmann::json &request, const std::string &command, const std::string &how,
              const char *reason);
  void startRun();
  void report(const SourceStop &stop, const char *reason);
  void flushOutput();
  void endDebugger() {
    if (debugger_) debugger_->stop();
    debugger_.reset();
    stopped_ = false;
  }
  Json placeBreakpoints(const std::string &path, const std::vector<int> &lines);

  std::ostream &out_;
  const DapConfig &config_;
  long long seq_ = 1;
  std::string program_;
  BuildDir build_;
  std::unique_ptr<Debugger> debugger_;
  bool launched_ = false;      // launch succeeded; the run waits for configurationDone
  bool configured_ = false;    // configurationDone came
  bool running_ = false;       // the program was started
  bool stopped_ = false;
  bool stopOnEntry_ = false;
  std::map<std::string, std::vector<int>> breakpoints_;    // lines asked for, by source
  std::map<std::string, std::vector<int>> gdbNumbers_;     // gdb's breakpoints, by source
  long outputOffset_ = 0;
};

bool Session::handle(const nlohmann::json &message) {
  std::string command = str(message, "command");
  if (command.empty()) command = str(message, "method");
  if (command.empty()) command = "unknown";
  const nlohmann::json &args = member(message, "arguments");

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
    respond(message, command, true, {{"threads", Json::array({{{"id", 1}, {"name", "main"}}})}});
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
  } else if (command == "evaluate") {
    evaluate(message);
  } else if (command == "disconnect" || command == "terminate") {
    endDebugger();
    respond(message, command, true, Json::object());
    return false;
  } else {
    (void)args;
    respond(message, command, true, Json::object());
  }
  return true;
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
  launched_ = running_ = false;
  gdbNumbers_.clear();
  if (!config_.build || !build_.ready() || config_.build(program, build_.exe()) != 0) {
    respond(request, "launch", false, error(2, "Build failed"));
    return;
  }
  auto debugger = std::make_unique<Debugger>();
  std::string why;
  std::string gdb = config_.gdbPath.empty() ? dap::findGdb() : config_.gdbPath;
  unlink(build_.output().c_str());
  outputOffset_ = 0;
  if (!debugger->start(gdb, build_.exe(), build_.output(), why)) {
    respond(request, "launch", false, error(3, "gdb failed: " + why));
    return;
  }
  debugger_ = std::move(debugger);
  for (const auto &[path, lines] : breakpoints_) placeBreakpoints(path, lines);
  launched_ = true;
  respond(request, "launch", true, Json::object());
  if (configured_) startRun();
}

// Places a source's breakpoints in gdb (replacing the earlier ones) and
// gives the protocol's list of them.
Json Session::placeBreakpoints(const std::string &path, const std::vector<int> &lines) {
  Json list = Json::array();
  if (debugger_)
    for (int number : gdbNumbers_[path]) debugger_->deleteBreakpoint(number);
  gdbNumbers_[path].clear();
  int id = 0;
  for (int line : lines) {
    Json bp = {{"id", ++id}, {"verified", true}, {"line", line}, {"source", {{"path", path}}}};
    if (debugger_) {
      int placed = 0;
      int number = debugger_->breakAtLine(path, line, placed);
      if (number > 0) {
        gdbNumbers_[path].push_back(number);
        bp["line"] = placed;
      } else {
        bp["verified"] = false;
      }
    }
    list.push_back(std::move(bp));
  }
  return list;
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
  std::vector<int> kept;
  for (int line : lines)
    if (line > 0) kept.push_back(line);
  breakpoints_[path] = kept;
  respond(request, "setBreakpoints", true, {{"breakpoints", placeBreakpoints(path, kept)}});
}

void Session::startRun() {
  running_ = true;
  bool any = false;
  for (const auto &[path, numbers] : gdbNumbers_) any = any || !numbers.empty();
  // Without a breakpoint the program stops on its first line, as it would
  // on a breakpoint there.
  if (!any || stopOnEntry_) {
    report(debugger_->runToFirstLine(), stopOnEntry_ ? "entry" : "breakpoint");
    return;
  }
  report(debugger_->run(), "breakpoint");
}

void Session::flushOutput() {
  std::ifstream in(build_.output(), std::ios::binary);
  if (!in) return;
  in.seekg(outputOffset_);
  std::string chunk(kOutputChunk, '\0');
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    size_t n = static_cast<size_t>(in.gcount());
    outputOffset_ += static_cast<long>(n);
    event("output", {{"category", "stdout"}, {"output", chunk.substr(0, n)}});
  }
}

void Session::report(const SourceStop &stop, const char *reason) {
  flushOutput();
  stopped_ = stop.stopped;
  if (stop.stopped) {
    std::string why = stop.reason == "breakpoint-hit" ? "breakpoint" : reason;
    event("stopped", {{"reason", why}, {"threadId", 1}, {"allThreadsStopped", true}});
    return;
  }
  if (stop.exited) event("exited", {{"exitCode", stop.exitCode}});
  running_ = false;
  event("terminated", Json::object());
}

void Session::resume(const nlohmann::json &request, const std::string &command, const std::string &how,
                     const char *reason) {
  respond(request, command, true, Json::object());
  if (!debugger_ || !stopped_) return;
  report(debugger_->resume(how), reason);
}

void Session::stackTrace(const nlohmann::json &request) {
  Json frames = Json::array();
  if (debugger_ && stopped_) {
    for (const dap::SourceFrame &f : debugger_->frames())
      frames.push_back({{"id", f.level},
                        {"name", f.function},
                        {"line", f.line},
                        {"column", 1},
                        {"source", {{"name", baseName(f.file)}, {"path", f.file}}}});
  }
  if (frames.empty())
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
  bool live = debugger_ && stopped_;
  if (ref == kReactiveRef || ref == kThirdRef) {
    std::string snapshot = live ? debugger_->snapshot() : "";
    std::vector<Cell> cells;
    dap::parseCells(snapshot, cells);
    for (const Cell &cell : cells) {
      std::string line = dap::cellLine(cell);
      entry(cell.name, line.substr(cell.name.size() + 3));
    }
    if (cells.empty() && !snapshot.empty()) entry("graph", snapshot);
  } else if (live && ref >= kLocalsRef && ref < kReactiveRef) {
    for (const dap::Variable &v : debugger_->locals(static_cast<int>(ref - kLocalsRef))) entry(v.name, v.value);
  }
  respond(request, "variables", true, {{"variables", std::move(list)}});
}

// Hovers and the watch window: an expression in the stopped frame.
void Session::evaluate(const nlohmann::json &request) {
  const nlohmann::json &args = member(request, "arguments");
  long long frame = num(args, "frameId", 0);
  std::string value = "the program is not stopped";
  bool ok = debugger_ && stopped_ && frame >= 0 && frame < kReactiveRef - kLocalsRef &&
            debugger_->evaluate(static_cast<int>(frame), str(args, "expression"), value);
  if (!ok) {
    respond(request, "evaluate", false, error(4, value));
    return;
  }
  respond(request, "evaluate", true, {{"result", value}, {"variablesReference", 0}});
}

}  // namespace

int runDapSession(std::istream &in, std::ostream &out, const DapConfig &config) {
  Session session(out, config);
  session.greet();
  std::string body;
  for (;;) {
    editor::FrameStatus frame = editor::readFrame(in, body);
    if (frame == editor::FrameStatus::End) break;
    if (frame == editor::FrameStatus::TooLarge) continue;
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (message.is_discarded()) message = nlohmann::json::object();
    if (!session.handle(message)) break;
  }
  return 0;
}

int runDapStdio(const DapConfig &config) {
  std::ios::sync_with_stdio(false);
  return runDapSession(std::cin, std::cout, config);
}

}  // namespace quib
