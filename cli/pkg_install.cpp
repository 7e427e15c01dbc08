// PKG install: a package named in the registry is staged in a private folder
// inside the modules folder, checked against the registry's sha256, and only
// then moved into place. Nothing unchecked ever lands in quib_modules.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "driver_support.h"
#include "pkg.h"
#include "spawn.h"

namespace fs = std::filesystem;

namespace quib::cli::pkg {

namespace {

// A registry path leads to a folder inside the registry's reach: never
// absolute, never through "..".
bool safeRelativePath(const std::string &path) {
  if (path.empty() || path[0] == '/') return false;
  for (const auto &part : fs::path(path))
    if (part == "..") return false;
  return true;
}

// The folder a registry path names, first match wins: from the registry
// folder (what publish records), as given, from the parent folder, else
// beside the registry folder (indexes that recorded "registry/packages/x").
std::string sourceDirFor(const std::string &path, const std::string &registryDir) {
  if (isPackageDir(registryDir + "/" + path)) return registryDir + "/" + path;
  if (isPackageDir(path)) return path;
  if (fileReadable("../" + path + "/main.quib")) return "../" + path;
  return registryDir + "/../" + path;
}

// An archive entry is extracted below the package folder only: no absolute
// name and no ".." anywhere in it.
Problem checkArchiveNames(const std::string &archive) {
  Spawned list = spawnProgram({"tar", "-tzf", archive}, nullptr, true, true);
  if (!list.started || list.status != 0) return "Error: downloaded package is not a readable .tgz archive\n";
  size_t start = 0;
  while (start < list.out.size()) {
    size_t end = list.out.find('\n', start);
    if (end == std::string::npos) end = list.out.size();
    std::string entry = list.out.substr(start, end - start);
    start = end + 1;
    bool bad = !entry.empty() && entry[0] == '/';
    for (const auto &part : fs::path(entry))
      if (part == "..") bad = true;
    if (bad) return "Error: archive entry '" + entry + "' would land outside the package\n";
  }
  return "";
}

// How long a download may take, in seconds: QUIB_PKG_TIMEOUT when set, else
// five minutes; connecting may take ten of them at most. A host that accepts
// and never answers then fails the install instead of hanging it.
struct Limits {
  long connect, total;
};
constexpr long kDefaultTotal = 300, kMaxConnect = 10, kMaxTotal = 86400;

Problem downloadLimits(Limits &limits) {
  const char *env = std::getenv("QUIB_PKG_TIMEOUT");
  std::string text = env ? env : "";
  long total = kDefaultTotal;
  if (!text.empty()) {
    bool digits = text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    total = digits ? std::stol(text) : 0;
    if (total < 1 || total > kMaxTotal)
      return "Error: QUIB_PKG_TIMEOUT must be a whole number of seconds from 1 to " + std::to_string(kMaxTotal) +
             ", not '" + text + "'\n";
  }
  limits = {std::min(kMaxConnect, total), total};
  return "";
}

Problem download(const std::string &url, const Staging &stage, std::string &archiveDigest) {
  Limits limits{};
  if (Problem p = downloadLimits(limits); !p.empty()) return p;
  std::string archive = stage.dir() + "/package.tgz";
  // --url keeps a URL that starts with "-" from reading as an option.
  Spawned got = spawnProgram({"curl", "-fsSL", "--connect-timeout", std::to_string(limits.connect), "--max-time",
                              std::to_string(limits.total), "-o", archive, "--url", url});
  if (!got.started || got.status != 0) {
    std::string host = urlHost(url), from = host.empty() ? "" : " from " + host;
    std::string shown = "curl -fsSL " + maskUrl(url) + "\n";
    constexpr int kCurlTimedOut = 28;
    if (got.status == kCurlTimedOut)
      return "Error: PKG install download" + from + " timed out (limits: connect " + std::to_string(limits.connect) +
             " s, total " + std::to_string(limits.total) + " s; QUIB_PKG_TIMEOUT sets the total): " + shown;
    return "Error: PKG install download" + from + " failed (exit " + std::to_string(got.status) + "): " + shown;
  }
  archiveDigest = fileDigest(archive);
  if (Problem p = checkArchiveNames(archive); !p.empty()) return p;
  std::error_code ec;
  fs::create_directory(stage.packageDir(), ec);
  Spawned x = spawnProgram({"tar", "-xzf", archive, "-C", stage.packageDir(), "--strip-components=1",
                            "--no-same-owner", "--no-same-permissions"});
  if (!x.started || x.status != 0)
    return "Error: PKG install extract failed (exit " + std::to_string(x.status) + ")\n";
  return "";
}

// Records in ".quib-installed" the version the registry installed, which
// PKG lock prefers to the package's own quib.pkg (a package made by PKG init
// names none there). Written after the digest check, so it is not part of
// what the digest covers; a copy that came with the package is replaced.
Problem pinVersion(const std::string &packageDir, const std::string &registryVersion) {
  const std::string file = packageDir + "/.quib-installed";
  std::error_code ec;
  fs::remove_all(file, ec);
  std::string version = registryVersion.empty() ? versionIn(readFile(packageDir + "/quib.pkg")) : registryVersion;
  if (ec || (!version.empty() && !writeFile(file, "version=" + version + "\n")))
    return "Error: could not write " + file + "\n";
  return "";
}

}  // namespace

namespace {

int install(const std::string &name, const SignalRelay &relay) {
  if (Problem p = checkName(name); !p.empty()) return say(p), 1;
  std::string indexPath = registryIndexPath();
  if (indexPath.empty()) {
    say("Error: no registry index (set QUIB_REGISTRY or add registry/index.json)\n");
    return 1;
  }
  Json index;
  Problem problem;
  if (!readIndex(indexPath, false, index, problem)) return say(problem), 1;
  const Json &packages = index["packages"];
  if (!packages.contains(name)) {
    say("Error: package '" + name + "' not in registry " + indexPath + "\n");
    return 1;
  }
  const Json &entry = packages[name];
  if (!entry.is_object()) {
    say("Error: malformed registry entry for " + name + "\n");
    return 1;
  }
  auto field = [&entry](const char *key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string path = field("path"), url = field("url"), sha = field("sha256"), version = field("version");
  if (path.empty() && url.empty()) {
    say("Error: registry entry needs path or url\n");
    return 1;
  }
  if (sha.empty()) {
    say("Error: registry entry for " + name + " has no sha256: nothing is installed unchecked\n");
    return 1;
  }
  if (!path.empty() && !safeRelativePath(path)) {
    say("Error: registry path for " + name + " must be relative and free of '..': " + path + "\n");
    return 1;
  }

  std::string modules = modulesDir(ModulesRule::InstallLock, name);
  std::error_code ec;
  fs::create_directories(modules, ec);
  if (ec) {
    say("Error: mkdir quib_modules failed: " + modules + ": " + ec.message() + "\n");
    return 1;
  }
  std::string dest = modules + "/" + name;
  Staging stage(modules);
  if (!stage.ok()) {
    say("Error: cannot make a private folder in " + modules + "\n");
    return 1;
  }

  std::string digest;
  if (!path.empty()) {
    std::string source = sourceDirFor(path, dirnameOf(indexPath));
    say("PKG install: cp -R " + shellQuote(source) + " " + shellQuote(dest) + "\n");
    if (Problem p = copyTree(source, stage.packageDir()); !p.empty()) return say(p), 1;
    if (Problem p = checkTreeStaysInside(stage.packageDir()); !p.empty()) return say(p), 1;
    digest = treeDigest(stage.packageDir());
  } else {
    say("PKG install from url...\n");
    if (Problem p = download(url, stage, digest); !p.empty()) return say(p), 1;
    if (Problem p = checkTreeStaysInside(stage.packageDir()); !p.empty()) return say(p), 1;
  }
  if (digest.empty()) {
    say("Error: cannot verify sha256 for " + name + "\n");
    return 1;
  }
  if (digest != sha) {
    say("Error: sha256 mismatch for quib/" + name + "\n  want " + sha + "\n  got  " + digest + "\n");
    return 1;
  }
  say("PKG sha256 ok (" + (version.empty() ? std::string("?") : version) + ")\n");
  if (Problem p = pinVersion(stage.packageDir(), version); !p.empty()) return say(p), 1;
  // Told to stop while checking: the old package stays as it was.
  if (relay.caught()) return 1;
  if (Problem p = stage.landAt(dest); !p.empty()) return say(p), 1;
  say("Installed quib/" + name + " → " + dest + "\n");
  say("  IMPORT quib/" + name + "\n");
  return 0;
}

}  // namespace

// A signal that ends quib mid-install first ends the download (the relay
// passes it to curl), then removes the private folder as the install
// unwinds, and only then ends quib.
int cmdInstall(const std::string &, const std::string &name) {
  SignalRelay relay;
  int status = install(name, relay);
  relay.endAsCaught();
  return status;
}

}  // namespace quib::cli::pkg
