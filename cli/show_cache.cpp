#include "show_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "digest.h"
#include "driver_support.h"
#include "runtime_split.h"

namespace quib::cli {

namespace {

// How many built executables the folder keeps; the least recently run go
// first. A small program's executable is tens of KiB, a server's a few MiB.
constexpr size_t kMaxExecutables = 64;
// Bumped whenever what a key covers changes meaning.
constexpr std::string_view kKeyVersion = "quib-show-cache 3";

}  // namespace

namespace {

// How many digests of runtime headers the folder keeps (one per runtime
// folder and version of its files).
constexpr size_t kMaxHeaderDigests = 16;
// A header changed this recently might change again within the same tick of
// the file clock, which its times would not show: its digest is not kept.
constexpr time_t kSettledSeconds = 2;

std::vector<std::string> headerNames(const std::string &runtimeDir) {
  std::vector<std::string> headers;
  for (std::string folder : {std::string(), std::string(kLeanLibcFolder) + "/"}) {
    DIR *dir = opendir((runtimeDir + "/" + folder).c_str());
    if (!dir) continue;
    while (dirent *e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0) headers.push_back(folder + name);
    }
    closedir(dir);
  }
  std::sort(headers.begin(), headers.end());
  return headers;
}

void evictOldest(const std::string &dir, const char *prefix, size_t keep);
std::string uniqueSuffix();

// The digest of the runtime headers' names and bytes. Reading them all is
// most of what an unchanged program's SHOW does, so the digest is kept in
// the cache folder under the headers' written state (the system sets a
// file's change time on every write; it cannot be set back), and read again
// while that state holds.
std::string headersDigest(const std::string &runtimeDir, const std::string &cacheDir) {
  std::vector<std::string> names = headerNames(runtimeDir);
  Digest state;
  state.add(kKeyVersion);
  state.add(runtimeDir);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  bool settled = true;
  for (const std::string &name : names) {
    struct stat st;
    state.add(name);
    if (stat((runtimeDir + "/" + name).c_str(), &st) != 0) {
      settled = false;
      continue;
    }
    for (uint64_t n : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
                       uint64_t(st.st_mtim.tv_nsec), uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec)})
      state.addNumber(n);
    settled = settled && st.st_ctim.tv_sec + kSettledSeconds < now.tv_sec && st.st_mtim.tv_sec + kSettledSeconds < now.tv_sec;
  }
  std::string kept = cacheDir.empty() ? "" : cacheDir + "/headers-" + state.hex();
  if (!kept.empty())
    if (std::optional<std::string> digest = keptDigest(readFile(kept))) return *digest;
  Digest contents;
  for (const std::string &name : names) {
    contents.add(name);
    addFileContents(contents, runtimeDir + "/" + name);
  }
  std::string hex = contents.hex();
  if (!kept.empty() && settled) {
    std::string scratch = cacheDir + "/tmp-" + uniqueSuffix();
    if (!writeFile(scratch, hex + "\n") || rename(scratch.c_str(), kept.c_str()) != 0) unlink(scratch.c_str());
    evictOldest(cacheDir, "headers-", kMaxHeaderDigests);
  }
  return hex;
}

}  // namespace

std::optional<std::string> keptDigest(const std::string &text) {
  if (text.size() != 33 || text.back() != '\n' ||
      text.find_first_not_of("0123456789abcdef") != 32)
    return std::nullopt;
  return text.substr(0, 32);
}

void addToolchain(Digest &d, const std::vector<std::string> &cc, const std::string &runtimeDir,
                  const std::string &cacheDir) {
  d.add(kKeyVersion);
  if (!cc.empty()) {
    std::string found = findExecutable(cc[0]);
    addFileIdentity(d, found.empty() ? cc[0] : found);
  }
  for (const std::string &arg : cc) {
    d.add(arg);
    if (!arg.empty() && arg[0] == '/') addFileIdentity(d, arg);
  }
  d.add(headersDigest(runtimeDir, cacheDir));
}

namespace {

// Made with owner-only rights when missing; then it must be a real folder
// of ours that nobody else may write to.
bool privateFolder(const std::string &path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && access(path.c_str(), W_OK | X_OK) == 0;
}

struct CachedExecutable {
  std::string path;
  struct timespec used;
};

void evictOldest(const std::string &dir, const char *prefix, size_t keep) {
  std::vector<CachedExecutable> kept;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (std::strncmp(e->d_name, prefix, std::strlen(prefix)) != 0) continue;
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0) kept.push_back({path, st.st_mtim});
    }
    closedir(d);
  }
  if (kept.size() <= keep) return;
  std::sort(kept.begin(), kept.end(), [](const CachedExecutable &x, const CachedExecutable &y) {
    return x.used.tv_sec != y.used.tv_sec ? x.used.tv_sec < y.used.tv_sec : x.used.tv_nsec < y.used.tv_nsec;
  });
  for (size_t i = 0; i + keep < kept.size(); i++) unlink(kept[i].path.c_str());
}

std::string uniqueSuffix() {
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return std::to_string(getpid()) + "-" + std::to_string(now.tv_nsec) + "-" + std::to_string(++counter);
}

// A kept executable ends in a seal: this mark and the digest of all that
// comes before it. An executable cut short or changed on disk (a crash
// before its bytes were written, a stray edit) no longer matches and is
// built anew instead of being run. The loader ignores bytes past the
// program's segments.
constexpr std::string_view kSealMark = "\nquib-sum ";
constexpr size_t kSealSize = kSealMark.size() + 32;

std::string sealOf(std::string_view bytes) {
  Digest d;
  d.add(kKeyVersion);
  d.add(bytes);
  return std::string(kSealMark) + d.hex();
}

bool sealed(std::string_view file) {
  return file.size() > kSealSize &&
         file.substr(file.size() - kSealSize) == sealOf(file.substr(0, file.size() - kSealSize));
}

// Appends the seal to the executable at `path`.
bool seal(const std::string &path) {
  std::string bytes = readFile(path);
  if (bytes.empty()) return false;
  std::string mark = sealOf(bytes);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size());
  return close(fd) == 0 && ok;
}

}  // namespace

std::string showCacheDir() {
  std::string base;
  if (const char *own = getenv("QUIB_CACHE_DIR")) {
    if (!*own) return "";
    base = own;
    return privateFolder(base) ? base : "";
  }
  if (const char *xdg = getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char *home = getenv("HOME"); home && *home == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return "";
  }
  // ~/.cache may be shared with other programs: only quib's own folder in it
  // needs to be private.
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
  std::string dir = base + "/quib";
  return privateFolder(dir) ? dir : "";
}

ShowCache::ShowCache(const std::string &cText, const std::vector<std::string> &cc, const std::string &runtimeDir) {
  dir_ = showCacheDir();
  if (dir_.empty()) return;
  Digest toolchain;
  addToolchain(toolchain, cc, runtimeDir, dir_);
  toolchain_ = toolchain.hex();
  Digest unit;
  unit.add(toolchain_);
  unit.add(cText);
  key_ = unit.hex();
}

std::string ShowCache::built() const {
  if (dir_.empty()) return "";
  std::string path = dir_ + "/exe-" + key_;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return "";
  if (!sealed(readFile(path))) {
    unlink(path.c_str());
    return "";
  }
  // Run now: the least recently run are the first to go.
  utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return path;
}

std::string ShowCache::scratchPath() const { return dir_ + "/tmp-" + uniqueSuffix(); }

std::string ShowCache::keep(const std::string &scratch) {
  std::string path = dir_ + "/exe-" + key_;
  if (!seal(scratch) || rename(scratch.c_str(), path.c_str()) != 0) {
    unlink(scratch.c_str());
    return "";
  }
  evictOldest(dir_, "exe-", kMaxExecutables);
  return path;
}

}  // namespace quib::cli
