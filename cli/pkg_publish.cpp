// PKG publish: a local package is copied into the registry and recorded in
// its index with the package's sha256.
#include <filesystem>

#include "driver_support.h"
#include "pkg.h"

namespace fs = std::filesystem;

namespace quib::cli::pkg {

int cmdPublish(const std::string &, const std::string &name) {
  if (Problem p = checkName(name); !p.empty()) return say(p), 1;
  std::string modules = modulesDir(ModulesRule::InitPublish, name);
  std::string packageDir = modules + "/" + name;
  if (!isPackageDir(packageDir)) {
    say("Error: no local package at " + packageDir + " — quib PKG init " + name + "\n");
    return 1;
  }
  std::string indexPath = registryIndexPath();
  if (indexPath.empty()) {
    indexPath = (modules == "../quib_modules" ? "../registry" : "registry") + std::string("/index.json");
    say("PKG publish: no registry found — making a new one at " + indexPath +
        " (QUIB_REGISTRY names another)\n");
  }
  // Read the index before anything is made or copied: a broken index stops
  // publish.
  Json index;
  Problem problem;
  if (!readIndex(indexPath, true, index, problem)) return say(problem), 1;
  std::string registryDir = dirnameOf(indexPath);
  std::string packagesDir = (registryDir.empty() ? std::string("") : registryDir + "/") + "packages";
  std::error_code ec;
  fs::create_directories(packagesDir, ec);
  if (ec) {
    say("Error: mkdir registry packages failed: " + packagesDir + ": " + ec.message() + "\n");
    return 1;
  }
  std::string version = versionIn(readFile(packageDir + "/quib.pkg"));
  if (version.empty()) version = "0.1.0";
  // Others may have installed what is published: a version is never replaced.
  const Json &packages = index["packages"];
  if (packages.contains(name) && packages[name].is_object() && packages[name].value("version", "") == version) {
    say("Error: quib/" + name + " @" + version + " is already published in " + indexPath +
        " — set a new version= in " + packageDir + "/quib.pkg and publish again\n");
    return 1;
  }

  std::string dest = packagesDir + "/" + name;
  Staging stage(packagesDir);
  if (!stage.ok()) {
    say("Error: cannot make a private folder in " + packagesDir + "\n");
    return 1;
  }
  if (Problem p = copyTree(packageDir, stage.packageDir()); !p.empty()) return say(p), 1;
  if (Problem p = checkTreeStaysInside(stage.packageDir()); !p.empty()) return say(p), 1;
  std::string checksum = treeDigest(stage.packageDir());
  if (checksum.empty()) {
    // An entry without a sha256 could never be installed: publish nothing.
    say("Error: cannot compute sha256 for " + name + "\n");
    return 1;
  }
  if (Problem p = stage.landAt(dest); !p.empty()) return say(p), 1;

  Json entry = Json::object();
  entry["version"] = version;
  entry["description"] = "Published quib/" + name;
  // Relative to the index file, so the registry works wherever it lies.
  entry["path"] = "packages/" + name;
  entry["sha256"] = checksum;
  index["packages"][name] = entry;
  if (!writeIndexAtomically(indexPath, index)) {
    say("Error: could not update " + indexPath + "\n");
    return 1;
  }
  say("Published quib/" + name + " @" + version + " → " + dest + "\n");
  say("  sha256: " + checksum + "\n");
  say("  registry: " + indexPath + "\n");
  say("  from: " + packageDir + "\n");
  return 0;
}

}  // namespace quib::cli::pkg
