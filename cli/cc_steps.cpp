#include "cc_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "digest.h"
#include "driver_support.h"
#include "spawn.h"

namespace quib::cli {

namespace {

// Bumped whenever the kept file's form or what its name covers changes.
constexpr std::string_view kVersion = "quib-cc-steps 2";
// What the driver is told its files are, then put back by each run's own.
constexpr std::string_view kIn = "/quib-cc-steps/in/program.c";
constexpr std::string_view kOut = "/quib-cc-steps/out/program.bin";
constexpr std::string_view kObject = "/quib-cc-steps/obj/program.o";

std::string baseName(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

// One command line of `-###` (" prog arg \"quoted arg\" |"): its arguments,
// and whether it feeds the next one. nullopt when it does not read back.
struct Command {
  std::vector<std::string> argv;
  bool piped = false;
};

std::optional<Command> parseCommand(const std::string &line) {
  Command c;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      i++;
      continue;
    }
    std::string arg;
    if (line[i] == '"') {
      for (i++; i < line.size() && line[i] != '"'; i++) {
        if (line[i] == '\\' && i + 1 < line.size()) i++;
        arg += line[i];
      }
      if (i == line.size()) return std::nullopt;
      i++;
    } else {
      while (i < line.size() && line[i] != ' ') arg += line[i++];
      if (arg == "|") {
        c.piped = true;
        continue;
      }
    }
    if (c.piped) return std::nullopt;  // nothing follows the pipe on its line
    c.argv.push_back(arg);
  }
  if (c.argv.empty()) return std::nullopt;
  return c;
}

// The driver's account for the placeholders: its commands and the folders
// where it looks for its programs.
struct Account {
  std::vector<Command> commands;
  std::string compilerPath;
};

Account readAccount(const std::string &text, bool &ok) {
  Account account;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("COMPILER_PATH=", 0) == 0) account.compilerPath = line.substr(14);
    if (line.empty() || line[0] != ' ') continue;
    std::optional<Command> c = parseCommand(line);
    if (!c) ok = false;
    else account.commands.push_back(*c);
  }
  return account;
}

void replaceArg(std::vector<std::string> &argv, const std::string &from, std::string_view to) {
  for (std::string &arg : argv)
    if (arg == from) arg = to;
}

// collect2's line made the linker's own: its plugin and linker choice go,
// and the linker it would run comes first. "" when there is no such linker.
std::string toLinkerLine(std::vector<std::string> &argv, const std::string &compilerPath) {
  std::vector<std::string> kept;
  std::string linker;
  for (size_t i = 1; i < argv.size(); i++) {
    const std::string &arg = argv[i];
    if (arg == "-plugin") {
      i++;
    } else if (arg.rfind("-fuse-ld=", 0) == 0) {
      linker = "ld." + arg.substr(9);
    } else if (arg.rfind("-plugin-opt=", 0) != 0) {
      kept.push_back(arg);
    }
  }
  // Without -fuse-ld collect2 has its own ways of choosing; leave it to them.
  if (linker.empty()) return "";
  std::string found = findExecutable(linker, compilerPath);
  if (found.empty()) found = findExecutable(linker);
  kept.insert(kept.begin(), found);
  argv = kept;
  return found;
}

std::string identity(const std::string &path) {
  Digest d;
  addFileIdentity(d, path);
  return d.hex();
}

bool holdsDriverTemp(const CcSteps &steps, const std::string &tempDir) {
  for (const auto *argv : {&steps.compile, &steps.assemble, &steps.link})
    for (const std::string &arg : *argv)
      if (arg.find(tempDir + "/cc") != std::string::npos || arg.find('\n') != std::string::npos) return true;
  return false;
}

// The steps in the account, with the programs they run (the identities to
// check before each use); nullopt when it is not cc1 | as, then collect2.
std::optional<CcSteps> stepsOf(Account &account, std::vector<std::string> &tools) {
  if (account.commands.size() != 3) return std::nullopt;
  Command &compile = account.commands[0], &assemble = account.commands[1], &link = account.commands[2];
  const std::vector<std::string> &ca = compile.argv, &aa = assemble.argv;
  if (baseName(ca[0]) != "cc1" || !compile.piped || ca.size() < 3 || ca[ca.size() - 2] != "-o" ||
      ca.back() != "-" || baseName(aa[0]) != "as" || assemble.piped || aa.size() < 3 ||
      aa[aa.size() - 2] != "-o" || baseName(link.argv[0]) != "collect2" || link.piped)
    return std::nullopt;
  const std::string object = aa.back();
  replaceArg(assemble.argv, object, kObject);
  replaceArg(link.argv, object, kObject);
  if (toLinkerLine(link.argv, account.compilerPath).empty()) return std::nullopt;
  CcSteps steps{compile.argv, assemble.argv, link.argv};
  for (auto *argv : {&steps.compile, &steps.assemble}) {
    std::string found = findExecutable((*argv)[0]);
    if (found.empty()) return std::nullopt;
    (*argv)[0] = found;
  }
  if (holdsDriverTemp(steps, object.substr(0, object.find_last_of('/')))) return std::nullopt;
  tools = {steps.compile[0], steps.assemble[0], steps.link[0]};
  return steps;
}

std::optional<CcSteps> stepsIn(const std::string &text, std::vector<std::string> &tools) {
  bool ok = true;
  Account account = readAccount(text, ok);
  return ok ? stepsOf(account, tools) : std::nullopt;
}

// The kept form: the version, each program with its identity, each step's
// argument count and arguments one a line, then the digest of all before.
std::string serialize(const CcSteps &steps, const std::vector<std::string> &tools) {
  std::string text = std::string(kVersion) + "\n";
  for (const std::string &tool : tools) text += tool + "\n" + identity(tool) + "\n";
  for (const auto *argv : {&steps.compile, &steps.assemble, &steps.link}) {
    text += std::to_string(argv->size()) + "\n";
    for (const std::string &arg : *argv) text += arg + "\n";
  }
  Digest d;
  d.add(text);
  return text + d.hex() + "\n";
}

// Steps kept before, when their digest holds and every program they run is
// still the one they were learnt from.
}  // namespace

std::optional<CcSteps> stepsFromKept(const std::string &text) {
  size_t cut = text.size() >= 34 ? text.size() - 33 : 0;
  Digest d;
  d.add(std::string_view(text).substr(0, cut));
  if (cut == 0 || text.substr(cut) != d.hex() + "\n") return std::nullopt;
  std::istringstream lines(text.substr(0, cut));
  std::string line;
  if (!std::getline(lines, line) || line != kVersion) return std::nullopt;
  for (int i = 0; i < 3; i++) {
    std::string tool, id;
    if (!std::getline(lines, tool) || !std::getline(lines, id) || identity(tool) != id) return std::nullopt;
  }
  CcSteps steps;
  for (auto *argv : {&steps.compile, &steps.assemble, &steps.link}) {
    if (!std::getline(lines, line) || line.empty() || line.size() > 6 ||
        line.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    for (int n = std::stoi(line); n > 0; n--) {
      if (!std::getline(lines, line)) return std::nullopt;
      argv->push_back(line);
    }
    if (argv->empty()) return std::nullopt;
  }
  return steps;
}

std::optional<CcSteps> stepsFromAccount(const std::string &account) {
  std::vector<std::string> tools;
  return stepsIn(account, tools);
}

void dropRepeatedFolders(std::vector<std::string> &link) {
  std::vector<std::string> seen, kept;
  for (const std::string &arg : link) {
    if (arg.size() > 2 && arg.rfind("-L", 0) == 0) {
      if (char *real = realpath(arg.c_str() + 2, nullptr)) {
        bool again = std::find(seen.begin(), seen.end(), real) != seen.end();
        seen.push_back(real);
        free(real);
        if (again) continue;
      }
    }
    kept.push_back(arg);
  }
  link = kept;
}

namespace {

std::string keyOf(const std::vector<std::string> &cc, const std::vector<std::string> &linkItems) {
  Digest d;
  d.add(kVersion);
  std::string found = cc.empty() ? "" : findExecutable(cc[0]);
  addFileIdentity(d, found.empty() && !cc.empty() ? cc[0] : found);
  for (const std::string &arg : cc) d.add(arg);
  d.add("--link");
  for (const std::string &item : linkItems) d.add(item);
  return d.hex();
}

std::optional<CcSteps> learn(const std::string &path, const std::string &scratch,
                             const std::vector<std::string> &cc, const std::vector<std::string> &linkItems) {
  std::vector<std::string> argv = cc;
  argv.insert(argv.end(), {"-###", "-o", std::string(kOut), std::string(kIn)});
  argv.insert(argv.end(), linkItems.begin(), linkItems.end());
  Spawned asked = spawnProgram(argv, nullptr, false, false, &scratch);
  std::string text = readFile(scratch);
  unlink(scratch.c_str());
  if (!asked.started || asked.status != 0) return std::nullopt;
  std::vector<std::string> tools;
  std::optional<CcSteps> steps = stepsIn(text, tools);
  if (!steps) return std::nullopt;
  dropRepeatedFolders(steps->link);
  // Kept by a rename: a SHOW beside this one reads the old file or the new,
  // never half of one. Not kept is only slower next time.
  if (writeFile(scratch, serialize(*steps, tools)) && rename(scratch.c_str(), path.c_str()) != 0)
    unlink(scratch.c_str());
  return steps;
}

void fill(std::vector<std::string> &argv, const std::string &cFile, const std::string &object,
          const std::string &out) {
  for (std::string &arg : argv)
    for (auto [from, to] : {std::pair{kIn, &cFile}, {kObject, &object}, {kOut, &out}})
      for (size_t at; (at = arg.find(from)) != std::string::npos;) arg.replace(at, from.size(), *to);
}

}  // namespace

std::optional<CcSteps> ccSteps(const std::string &dir, const std::string &scratch, const std::vector<std::string> &cc,
                               const std::vector<std::string> &linkItems) {
  // A library named by -l is the system's; an object in the cache folder
  // is quib's own: neither holds LTO objects. Any other file might.
  for (const std::string &item : linkItems)
    if (item.rfind("-l", 0) != 0 && item.rfind(dir + "/", 0) != 0) return std::nullopt;
  std::string path = dir + "/steps-" + keyOf(cc, linkItems);
  if (std::optional<CcSteps> kept = stepsFromKept(readFile(path))) return kept;
  return learn(path, scratch, cc, linkItems);
}

bool runCcSteps(const CcSteps &steps, const std::string &cFile, const std::string &object, const std::string &out,
                const std::string &errFile) {
  CcSteps run = steps;
  for (auto *argv : {&run.compile, &run.assemble, &run.link}) fill(*argv, cFile, object, out);
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) return false;
  bool ok = runPipeline({run.compile, run.assemble}, err) && runPipeline({run.link}, err);
  close(err);
  unlink(object.c_str());
  return ok;
}

}  // namespace quib::cli
