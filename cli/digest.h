#pragma once
// A fast digest of what decides a cached build, and the identity of the
// programs that make one: the cache folders of SHOW key their files by both.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quib::cli {

// A 128-bit digest of everything that decides what cc makes. The folder is
// the user's own, so only chance collisions matter, and two independent
// 64-bit lanes make those as good as impossible. It takes eight bytes a
// step: every SHOW digests the runtime's headers, half a megabyte.
class Digest {
 public:
  void add(std::string_view bytes) {
    mix(bytes.size());
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      mix(word);
    }
    // The length went in first, so the zero padding of the tail is unambiguous.
    if (at < bytes.size()) {
      uint64_t word = 0;
      std::memcpy(&word, bytes.data() + at, bytes.size() - at);
      mix(word);
    }
  }
  void addNumber(uint64_t n) { add(std::string_view(reinterpret_cast<const char *>(&n), sizeof n)); }
  std::string hex() const {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint64_t lane : {finish(a_), finish(b_ ^ a_)})
      for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(lane >> shift) & 15];
    return out;
  }

 private:
  uint64_t a_ = 0xcbf29ce484222325ULL, b_ = 0x84222325cbf29ce4ULL;
  static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  void mix(uint64_t w) {
    a_ = rotl(a_ + w * 0xC2B2AE3D27D4EB4FULL, 31) * 0x9E3779B185EBCA87ULL;
    b_ = rotl(b_ ^ (w * 0x165667B19E3779F9ULL), 27) * 0x85EBCA77C2B2AE63ULL + 0x27D4EB2F165667C5ULL;
  }
  static uint64_t finish(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
  }
};

// Which file a name stands for, and its version: a compiler or library
// replaced by an upgrade gets a new inode or time.
void addFileIdentity(Digest &d, const std::string &path);

// A file's bytes, read in chunks straight into the digest (no copy: SHOW
// digests the runtime's headers on every run); "-" when it cannot be opened.
void addFileContents(Digest &d, const std::string &path);

// The first executable `name` in the folders of `dirs` (":"-separated;
// PATH when empty); a name holding '/' is itself. "" when none.
std::string findExecutable(const std::string &name, const std::string &dirs = "");

}  // namespace quib::cli
