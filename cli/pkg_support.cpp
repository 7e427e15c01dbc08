// What the package sub-commands share: names, folders, the registry index,
// staging folders and digests.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver_support.h"
#include "pkg.h"
#include "spawn.h"

namespace fs = std::filesystem;

namespace quib::cli::pkg {

void say(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); }

Problem checkName(const std::string &name) {
  if (name.empty()) return "Error: package name must not be empty\n";
  for (unsigned char c : name)
    if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-')
      return "Error: package name must be alphanumeric / _ / -\n";
  // A leading "-" would read as an option to every tool the name reaches.
  if (name[0] == '-') return "Error: package name must not start with '-'\n";
  return "";
}

std::string modulesDir(ModulesRule rule, const std::string &name) {
  if (!name.empty() && fs::is_directory("quib_modules/" + name)) return "quib_modules";
  bool parent = rule == ModulesRule::InitPublish
                    ? fileReadable("../quib_modules/greeter/quib.pkg") || fs::is_directory("../quib_modules")
                    : fs::is_directory("../quib_modules") || fileReadable("../registry/index.json");
  return parent ? "../quib_modules" : "quib_modules";
}

std::string registryIndexPath() {
  const char *env = std::getenv("QUIB_REGISTRY");
  if (env && *env) return env;
  for (const char *p : {"registry/index.json", "../registry/index.json", "/workspace/registry/index.json"})
    if (fileReadable(p)) return p;
  return "";
}

bool isPackageDir(const std::string &dir) {
  return fileReadable(dir + "/quib.pkg") || fileReadable(dir + "/main.quib");
}

std::string versionIn(const std::string &text) {
  size_t at = text.find("version=");
  if (at == std::string::npos) return "";
  at += 8;
  size_t end = text.find('\n', at);
  return trimStr(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

Json newIndex() {
  Json index = Json::object();
  index["name"] = "quib-registry";
  index["version"] = "0.1.0";
  index["packages"] = Json::object();
  return index;
}

bool parseIndex(const std::string &text, const std::string &path, Json &index, Problem &problem) {
  if (text.empty()) {
    index = newIndex();
    return true;
  }
  index = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (index.is_discarded() || !index.is_object()) {
    problem = "Error: registry index " + path + " is not a JSON object\n";
    return false;
  }
  if (!index.contains("packages") || !index["packages"].is_object()) {
    problem = "Error: registry index missing packages object\n";
    return false;
  }
  return true;
}

bool readIndex(const std::string &path, bool mayBeNew, Json &index, Problem &problem) {
  std::string text = readFile(path);
  if (text.empty() && !fileReadable(path)) {
    std::string why = unreadableNote(path);
    if (isFolder(path)) why += " (QUIB_REGISTRY names the registry's index.json, not its folder)";
    if (!why.empty() || !mayBeNew) {
      problem = "Error: cannot read the registry index " + path + (why.empty() ? " — no such file" : why) + "\n";
      return false;
    }
  }
  return parseIndex(text, path, index, problem);
}

bool writeIndexAtomically(const std::string &path, const Json &index) {
  std::string dir = dirnameOf(path);
  std::string tmpl = (dir.empty() ? std::string("/") : dir + "/") + ".index.json.XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  std::string text = index.dump(2) + "\n";
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(tmpl.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmpl.c_str());
  return false;
}

Staging::Staging(const std::string &parent) {
  std::string tmpl = parent + "/.quib-staging-XXXXXX";
  if (::mkdtemp(tmpl.data())) dir_ = tmpl;
}

Staging::~Staging() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Problem Staging::landAt(const std::string &dest) {
  std::error_code ec;
  const std::string staged = packageDir();
  if (!fs::exists(fs::symlink_status(dest, ec))) {
    // Nothing there yet: one rename, which never replaces what another
    // install put there meanwhile.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return "";
    if (errno != EINVAL && errno != ENOSYS)
      return "Error: cannot move the package to " + dest + ": " + std::strerror(errno) + "\n";
    if (::rename(staged.c_str(), dest.c_str()) == 0) return "";
    return "Error: cannot move the package to " + dest + ": " + std::strerror(errno) + "\n";
  }
  // The old and the new package trade places in one step: `dest` holds one
  // whole package at every moment, and a failed swap changes nothing. The
  // old copy ends in the staging folder and goes with it.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) return "";
  if (errno != EINVAL && errno != ENOSYS)
    return "Error: cannot replace " + dest + ": " + std::strerror(errno) + "\n";
  // A file system that cannot swap: the old copy moves aside and comes back
  // when the new one cannot take its place.
  const std::string old = dir_ + "/old";
  if (::rename(dest.c_str(), old.c_str()) != 0)
    return "Error: cannot replace " + dest + ": " + std::strerror(errno) + "\n";
  if (::rename(staged.c_str(), dest.c_str()) == 0) return "";
  const int why = errno;
  (void)::rename(old.c_str(), dest.c_str());
  return "Error: cannot move the package to " + dest + ": " + std::strerror(why) + "\n";
}

Problem copyTree(const std::string &from, const std::string &to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return "Error: " + from + " is not a folder\n";
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return "Error: cannot copy " + from + " to " + to + ": " + ec.message() + "\n";
  return "";
}

Problem checkTreeStaysInside(const std::string &root) {
  std::error_code ec;
  const fs::path base = fs::path(root).lexically_normal();
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path &p = it->path();
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    std::string rel = fs::relative(p, base).generic_string();
    if (fs::is_symlink(st)) {
      fs::path target = fs::read_symlink(p, ec);
      if (ec) break;
      fs::path resolved = (p.parent_path() / target).lexically_normal();
      auto inside = fs::relative(resolved, base).generic_string();
      if (target.is_absolute() || inside.empty() || inside == ".." || inside.rfind("../", 0) == 0)
        return "Error: package entry " + rel + " links outside the package\n";
    } else if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
      return "Error: package entry " + rel + " is neither a file nor a folder\n";
    }
  }
  if (ec) return "Error: cannot read " + root + ": " + ec.message() + "\n";
  return "";
}

namespace {

// The first line of sha256sum's answer: its first field, if it is a digest.
std::string digestOf(const Spawned &run) {
  if (!run.started || run.status != 0) return "";
  std::string digest = run.out.substr(0, run.out.find_first_of(" \t\r\n"));
  bool hex = digest.size() == 64 &&
             std::all_of(digest.begin(), digest.end(), [](char c) { return std::isxdigit((unsigned char)c); });
  return hex ? digest : "";
}

}  // namespace

namespace {

// Writes one file's size and content to `write` in fixed-size pieces, so
// memory does not grow with the file; false when the file cannot be read
// whole or its size changes while it is read.
bool feedFile(const fs::path &path, const InputWriter &write) {
  // Non-blocking: something swapped in for the file since the listing (a
  // pipe) must not stall the digest; fstat refuses it below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && write(std::to_string(st.st_size)) && write(std::string_view("\0", 1));
  off_t left = st.st_size;
  static constexpr size_t kPiece = 64 * 1024;
  std::vector<char> buf(kPiece);
  while (ok && left > 0) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && n <= left && write(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (ok) left -= n;
  }
  char extra;
  ok = ok && ::read(fd, &extra, 1) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string treeDigest(const std::string &root) {
  std::vector<std::pair<std::string, fs::path>> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::file_status st = it->symlink_status(ec);
    if (ec) return "";
    if (fs::is_regular_file(st) || fs::is_symlink(st))
      entries.emplace_back(fs::relative(it->path(), root).generic_string(), it->path());
  }
  if (ec) return "";
  std::sort(entries.begin(), entries.end());
  // The content streams into sha256sum: a package of any size hashes in a
  // fixed amount of memory.
  bool whole = true;
  InputFeed feed = [&](const InputWriter &write) {
    for (const auto &[rel, path] : entries) {
      std::error_code linkEc;
      bool ok = write(rel) && write(std::string_view("\0", 1));
      if (ok && fs::is_symlink(fs::symlink_status(path, linkEc))) {
        std::string content = "->" + fs::read_symlink(path, linkEc).string();
        ok = !linkEc && write(std::to_string(content.size())) && write(std::string_view("\0", 1)) &&
             write(content);
      } else {
        ok = ok && !linkEc && feedFile(path, write);
      }
      if (!ok) return whole = false;
    }
    return true;
  };
  std::string digest = digestOf(spawnProgramFed({"sha256sum"}, feed, true, true));
  return whole ? digest : "";
}

std::string fileDigest(const std::string &path) {
  return digestOf(spawnProgram({"sha256sum", "--", path}, nullptr, true, true));
}

namespace {

// Where a URL's authority begins (after "scheme://", else 0), where its user
// part ends ('@', or npos) and where the authority ends.
struct Authority {
  size_t start, at, end;
};

Authority authorityOf(const std::string &url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = std::min(url.find_first_of("/?#", start), url.size());
  size_t at = url.rfind('@', end);
  if (at != std::string::npos && at < start) at = std::string::npos;
  return {start, at, end};
}

}  // namespace

std::string maskUrl(const std::string &url) {
  Authority a = authorityOf(url);
  if (a.at == std::string::npos) return url;
  return url.substr(0, a.start) + "***" + url.substr(a.at);
}

std::string urlHost(const std::string &url) {
  Authority a = authorityOf(url);
  size_t from = a.at == std::string::npos ? a.start : a.at + 1;
  return from < a.end ? url.substr(from, a.end - from) : "";
}

}  // namespace quib::cli::pkg
