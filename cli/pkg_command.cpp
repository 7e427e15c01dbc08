// PKG / PACKAGE: the sub-command table, init and lock.
#include <algorithm>
#include <filesystem>
#include <set>

#include "commands.h"
#include "driver_support.h"
#include "pkg.h"
#include "quib/build.h"

namespace fs = std::filesystem;

namespace quib::cli {

namespace {

// Sub-commands in the order they are compared; whether they take a name.
const struct {
  const char *word;
  bool takesName;
  int (*run)(const std::string &argv0, const std::string &name);
} kSubcommands[] = {
    {"INIT", true, pkg::cmdInit},
    {"INSTALL", true, pkg::cmdInstall},
    {"PUBLISH", true, pkg::cmdPublish},
    {"LOCK", false, [](const std::string &, const std::string &) { return pkg::cmdLock(); }},
};

}  // namespace

int runPackageCommand(const std::vector<std::string> &args) {
  const std::string usage = "Usage: " + args[0] + " PKG init|install|publish|lock …\n";
  if (args.size() < 3) return pkg::say(usage), 1;
  std::string word = upper(args[2]);
  for (const auto &sub : kSubcommands) {
    if (word != sub.word) continue;
    const std::string shown = "PKG " + quib::text::toLower(word);
    // No sub-command takes an option: a stray entry is refused, not ignored,
    // wherever it stands. The first entry not spelt as a long option is the
    // package's name (a name such as "-rf" is then refused as a name).
    std::string name;
    bool named = false;
    for (size_t i = 3; i < args.size(); i++) {
      if (sub.takesName && !named && args[i].rfind("--", 0) != 0) {
        name = args[i];
        named = true;
        continue;
      }
      pkg::say("Unknown " + shown + " option: " + args[i] + "\n");
      return 1;
    }
    if (sub.takesName && !named) return pkg::say("Usage: " + args[0] + " " + shown + " <name>\n"), 1;
    return sub.run(args[0], name);
  }
  if (!args[2].empty() && args[2][0] == '-')
    pkg::say("Unknown PKG option: " + args[2] + "\n");
  else
    pkg::say("Error: unknown PKG command '" + args[2] + "'\n");
  pkg::say(usage);
  return 1;
}

namespace pkg {

int cmdInit(const std::string &, const std::string &name) {
  if (Problem p = checkName(name); !p.empty()) return say(p), 1;
  std::string dir = modulesDir(ModulesRule::InitPublish, name) + "/" + name;
  if (fileReadable(dir + "/main.quib") || fileReadable(dir + "/quib.pkg")) {
    say("Error: package already exists at " + dir + "\n");
    return 1;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    say("Error: mkdir package dir failed: " + dir + ": " + ec.message() + "\n");
    return 1;
  }
  // Imported files are read as syntax v2, so the entry file is written in it.
  std::string manifest = "name=" + name + "\nentry=main.quib\ndescription=Quib package " + name + "\n";
  std::string entry = "// Package: quib/" + name + "\n\nfn hello() -> str {\n  return \"Hello from quib/" + name +
                      "\"\n}\n";
  if (!writeFile(dir + "/quib.pkg", manifest) || !writeFile(dir + "/main.quib", entry)) {
    say("Error: could not write package files\n");
    return 1;
  }
  say("Created package quib/" + name + " at " + dir + "\n");
  say("  IMPORT quib/" + name + "\n");
  return 0;
}

namespace {

// Adds the names of the entries of `folder` (hidden ones left out). False
// when a folder that exists cannot be listed.
bool addNamesIn(const std::string &folder, std::set<std::string> &names) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') names.insert(name);
  }
  return !(ec && fs::exists(folder));
}

// The version of the copy of `name` IMPORT takes: from the first folder
// whose copy has an entry IMPORT would read; the version install recorded,
// else quib.pkg's, else "0.0.0". Empty when no folder holds one.
std::string importedVersion(const std::vector<std::string> &folders, const std::string &name) {
  for (const std::string &folder : folders) {
    std::string dir = folder + "/" + name;
    if (packageEntryIn(dir, name).empty()) continue;
    std::string installed = readFile(dir + "/.quib-installed");
    std::string version = versionIn(installed.empty() ? readFile(dir + "/quib.pkg") : installed);
    return version.empty() ? "0.0.0" : version;
  }
  return "";
}

}  // namespace

int cmdLock() {
  // The lock pins what IMPORT finds: "quib_modules" first, then the parent
  // folder's, each name once.
  std::string modules = modulesDir(ModulesRule::InstallLock, "");
  std::vector<std::string> folders;
  if (fs::is_directory("quib_modules") || modules == "quib_modules") folders.push_back("quib_modules");
  if (modules != "quib_modules") folders.push_back(modules);
  // Beside the parent folder only when that is the one folder read.
  std::string lockFile = folders.size() == 1 && modules == "../quib_modules" ? "../quib.lock" : "quib.lock";
  std::set<std::string> names;
  for (const std::string &folder : folders) {
    if (!addNamesIn(folder, names)) {
      say("Error: could not list " + folder + "\n");
      return 1;
    }
  }
  std::string text = "# quib.lock — installed package pins\nlock_version=1\n";
  for (const std::string &name : names)
    if (std::string version = importedVersion(folders, name); !version.empty())
      text += "package " + name + " version " + version + "\n";
  if (!writeFile(lockFile, text)) {
    say("Error: could not write " + lockFile + "\n");
    return 1;
  }
  say("Wrote " + lockFile + "\n");
  say("  packages from " + folders[0] + (folders.size() > 1 ? " and " + folders[1] : std::string()) + "\n");
  return 0;
}

}  // namespace pkg
}  // namespace quib::cli
