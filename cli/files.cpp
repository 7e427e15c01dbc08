// Whole-file reading and writing, and shell commands with a uniform failure line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver_support.h"

namespace quib::cli {

namespace {
// "Permission denied" as a clause of a sentence.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string errorNote(int err) { return " — " + lowerFirst(std::strerror(err)); }

// What a path that is not a regular file names, as a clause.
std::string kindNote(mode_t mode) {
  if (S_ISDIR(mode)) return " — it is a folder";
  const char *kind = S_ISFIFO(mode)  ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "something else";
  return std::string(" — it is ") + kind + ", not a regular file";
}

std::string tooLargeNote(size_t limit) {
  return " — it is larger than " + std::to_string(limit >> 20) + " MiB, more than a source file may hold";
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Reads the regular file at `path` whole into `text`, at most `limit` bytes;
// without `text` only its first byte, to see that it reads. It is opened
// without waiting: a named pipe with no writer would hold an ordinary open
// for ever, and a device (/dev/zero) never ends. Either is refused, as is
// anything else that is not a regular file. On failure `why` is the cause as
// a clause to follow the file's name, "" when there is no such file.
bool readRegular(const std::string &path, size_t limit, std::string *text, std::string &why) {
  why.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    const int err = errno;
    // A socket does not open at all: it is named by its kind.
    if (err != ENOENT) why = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? kindNote(st.st_mode) : errorNote(err);
    return false;
  }
  FdCloser closer{fd};
  if (::fstat(fd, &st) != 0) {
    why = errorNote(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = kindNote(st.st_mode);
    return false;
  }
  if (static_cast<uintmax_t>(st.st_size) > limit) {
    why = tooLargeNote(limit);
    return false;
  }
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, text ? sizeof buf : 1);
    if (n < 0 && errno == EINTR) continue;
    // A read error (an I/O fault) must not pass for part of a file.
    if (n < 0) {
      why = errorNote(errno);
      return false;
    }
    if (n == 0 || !text) break;
    // The size said first may be wrong (a file that grows, /proc's files).
    if (got.size() + static_cast<size_t>(n) > limit) {
      why = tooLargeNote(limit);
      return false;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  if (text) *text = std::move(got);
  return true;
}
}  // namespace

std::string readFile(const std::string &path) {
  std::string text, why;
  readRegular(path, SIZE_MAX, &text, why);
  return text;
}

bool readSourceFile(const std::string &path, std::string &text, std::string &why) {
  return readRegular(path, kMaxSourceBytes, &text, why);
}

bool isFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string unreadableNote(const std::string &path) {
  std::string why;
  readRegular(path, SIZE_MAX, nullptr, why);
  return why;
}

bool writeFile(const std::string &path, const std::string &text) { return writeFile(path, {std::string_view(text)}); }

bool writeFile(const std::string &path, std::initializer_list<std::string_view> pieces) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // A short write or a failing close (a full disk) must not pass for success.
  bool ok = true;
  for (std::string_view piece : pieces) ok = ok && std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
  ok = std::fflush(f) == 0 && ok;
  return std::fclose(f) == 0 && ok;
}

bool fileReadable(const std::string &path) {
  std::string why;
  return readRegular(path, SIZE_MAX, nullptr, why);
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

// A Build touches some tens of bytes of memory for each byte of its source,
// most of it fresh from the system. The first touch of a fresh page is dear,
// on a virtual machine far more than the fault the kernel counts, so the
// heap the Build will take is made present up front in huge pages: one
// first touch for 2 MiB instead of one for each 4 KiB page. Where the system
// gives huge pages to those who ask (the kernel's default), the block asks;
// where it gives none, or knows no such advice, the pages come as before. A
// small source needs too few pages to be worth it.
void warmHeapForBuild(const std::string &path, quib2::SyntaxMode mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Syntax v2 says as much in fewer bytes, and is lowered first.
  const size_t perByte = quib2::wantsV2(path, mode) ? 64 : 32;
  constexpr size_t kHugePage = size_t(2) << 20;
  size_t bytes = std::min<size_t>(size_t(st.st_size) * perByte, size_t(64) << 20);
  if (bytes < (size_t(1) << 20)) return;
  // Only the whole huge pages inside the block can be huge: one more covers
  // the part lost to where the block begins.
  bytes += kHugePage;
#ifdef MADV_POPULATE_WRITE
  // Freed at once, the block stays at the top of the heap (one-shot commands
  // keep what they free) for the Build's own allocations to take. A kernel
  // without the advice refuses it, and the pages come one fault at a time.
  void *block = std::malloc(bytes);
  if (!block) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1),
                  to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
  if (to > from) {
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
    madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
  }
  std::free(block);
#endif
}

}  // namespace quib::cli
