// Whole-file reading and writing, and shell commands with a uniform failure line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver_support.h"

namespace quib::cli {

namespace {
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
// "Permission denied" as a clause of a sentence.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}
}  // namespace

std::string readFile(const std::string &path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return "";
  std::string text;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, got);
  // A read error (a directory, an I/O fault) must not pass for part of a file.
  if (std::ferror(f.get())) return "";
  return text;
}

bool isFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string unreadableNote(const std::string &path) {
  if (isFolder(path)) return " — it is a folder";
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return errno == ENOENT ? "" : " — " + lowerFirst(std::strerror(errno));
  std::fgetc(f.get());
  if (!std::ferror(f.get())) return "";
  return " — " + lowerFirst(std::strerror(errno));
}

bool writeFile(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // A short write or a failing close (a full disk) must not pass for success.
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  return std::fclose(f) == 0 && ok;
}

bool fileReadable(const std::string &path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  // A directory opens on Linux but its first read fails.
  std::fgetc(f.get());
  return !std::ferror(f.get());
}

int runShell(const std::string &command) {
  // What the driver wrote so far must come before the child's output.
  std::fflush(stdout);
  std::fflush(stderr);
  return std::system(command.c_str());
}

int runSystem(const std::string &command, const std::string &label) {
  int status = runShell(command);
  if (status != 0)
    std::fprintf(stderr, "Error: %s failed (exit %d): %s\n", label.c_str(), status, command.c_str());
  return status;
}

}  // namespace quib::cli
