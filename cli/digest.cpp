/*
 * Turns files into Digest input and resolves program names to paths. A file goes in either by its
 * stat fields, without reading it, or by its bytes. Failure adds a marker to the digest instead of
 * being reported.
 */
#include "digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quib::cli {

void addFileIdentity(Digest &d, const std::string &path) {
  struct stat st;
  // stat follows symbolic links, so a link counts as its target.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    d.add("-");
    return;
  }
  for (uint64_t n : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
                     uint64_t(st.st_mtim.tv_nsec)})
    d.addNumber(n);
}

void addFileContents(Digest &d, const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return d.add("-");
  char chunk[65536];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) d.add(std::string_view(chunk, size_t(got)));
  // A read that failed part way must not digest as a shorter file.
  d.add(got < 0 ? "!" : "");
  close(fd);
}

std::string findExecutable(const std::string &name, const std::string &dirs) {
  if (name.find('/') != std::string::npos) return name;
  std::string search = dirs;
  if (search.empty()) {
    // Only an unset PATH gets the default; one set but empty finds nothing.
    const char *path = getenv("PATH");
    search = path ? path : "/usr/bin:/bin";
  }
  // For "/a:/b" start goes 0, 3, 6 and stops past size 5.
  for (size_t start = 0; start <= search.size();) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    // Empty entries are skipped, not taken as the working directory.
    if (!dir.empty()) {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace quib::cli
