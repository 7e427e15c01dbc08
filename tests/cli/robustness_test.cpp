// No input may crash the toolchain's pure stages: the golden programs, mutated
// line-wise and byte-wise with a fixed seed, go through syntax v2 lowering,
// the conversational parser, FMT, flattening and the Build compiler in
// process (the ASan + UBSan build runs the same). A stage either succeeds or
// gives back an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quib/build.h"
#include "quib/frontend.h"
#include "quib2/syntax.h"

namespace {

namespace fs = std::filesystem;

struct Seed {
  std::string path;
  std::string text;
  bool v2;
};

std::vector<Seed> loadSeeds() {
  std::vector<Seed> seeds;
  fs::path root = fs::path(QUIB_SOURCE_DIR) / "tests" / "programs";
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    std::string p = entry.path().string();
    bool qb = p.size() > 3 && p.compare(p.size() - 3, 3, ".qb") == 0;
    bool quib = p.size() > 5 && p.compare(p.size() - 5, 5, ".quib") == 0;
    if (!entry.is_regular_file() || (!qb && !quib)) continue;
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // A .qb file read with --syntax=1 is conversational.
    seeds.push_back({p, text, qb && text.find("--syntax=1") == std::string::npos});
  }
  std::sort(seeds.begin(), seeds.end(), [](const Seed &a, const Seed &b) { return a.path < b.path; });
  return seeds;
}

struct Rng {
  uint64_t s = 0x2545f4914f6cdd1dull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
};

// Words that open, close or split blocks in either syntax, and bytes that
// lexers tend to mishandle.
const char *const kInserts[] = {
    "IF TRUE DO", "END IF", "OTHERWISE", "ELSE", "WHILE FALSE DO", "END WHILE", "FOR EACH x IN xs DO",
    "END FOR", "ATTEMPT", "END ATTEMPT", "GIVE UP", "TEST \"t\" DO", "END TEST", "IN ARENA", "END ARENA",
    "THIS IS FUNCTION f DO", "END FUNCTION", "BLUEPRINT B DO", "END BLUEPRINT", "GIVE BACK", "MY NAME IS",
    "SET", "SAY", "ASK", "AND", "ADD", "DIVIDED BY", "BEGIN BATCH", "END BATCH", "REMEMBER", "WHEN",
    "END WHEN", "IMPORT", "fn f() {", "}", "} else {", "if true {", "let x: int = ", "struct S {", "try {",
    "} catch e {", "return", "print(", ")", "[", "]", "\"", "\"\"\"", "(", "\\", "\t", "\r", "\x01",
    "\xff", "\xc3", "//", "/*", "%s", "::", "..", "->", ":", ",", "0", "-1", "1e999", "99999999999999999999",
};

std::string mutate(Rng &r, std::string text) {
  size_t rounds = 1 + r.below(4);
  for (size_t k = 0; k < rounds; ++k) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    size_t n = lines.size(), i = r.below(n + 1);
    const char *word = kInserts[r.below(sizeof(kInserts) / sizeof(kInserts[0]))];
    switch (r.below(8)) {
      case 0:
        if (i < n) lines.erase(lines.begin() + i);
        break;
      case 1:
        if (i < n) lines.insert(lines.begin() + i, lines[i]);
        break;
      case 2:
        if (n > 1) std::swap(lines[r.below(n)], lines[r.below(n)]);
        break;
      case 3:
        if (i < n) lines[i] = lines[i].substr(0, r.below(lines[i].size() + 1));
        break;
      case 4:
        lines.insert(lines.begin() + i, word);
        break;
      case 5:
        if (i < n) lines[i].insert(r.below(lines[i].size() + 1), std::string(" ") + word + " ");
        break;
      case 6:
        if (i < n) {
          std::string w = lines[r.below(n)];
          lines[i].insert(r.below(lines[i].size() + 1), w);
        }
        break;
      default:
        text = text.substr(0, r.below(text.size() + 1));
        continue;
    }
    text.clear();
    for (const auto &l : lines) text += l + "\n";
  }
  return text;
}

// Every refusal of the Build reads "Build error…" (most name their line).
bool isBuildError(const std::string &error) { return error.rfind("Build error", 0) == 0; }

TEST(Robustness, MutatedGoldenProgramsNeverCrashAnyStage) {
  std::vector<Seed> seeds = loadSeeds();
  ASSERT_FALSE(seeds.empty());
  Rng r;
  int built = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    const Seed &seed = seeds[r.below(seeds.size())];
    std::string src = mutate(r, seed.text);
    std::string path = seed.path;  // imports resolve beside the seed
    if (seed.v2) {
      bool ok = false;
      std::string error;
      uint32_t line = 0;
      std::string lowered = quib2::maybeLowerSource(path, src, quib2::ByFileName,
                                                    std::string(QUIB_SOURCE_DIR) + "/stdlib", &ok, &error, &line);
      if (!ok) {
        EXPECT_FALSE(error.empty()) << src;
        continue;
      }
      src = lowered;
    }
    quib::Program program = quib::parseQuib(src);
    (void)quib::formatProgram(program);
    (void)quib::flattenProgram(program);
    quib::BuildOptions options;
    options.sourcePath = path;
    options.stdlibDir = std::string(QUIB_SOURCE_DIR) + "/stdlib";
    quib::BuildResult res = quib::compileQuibToC(src, options);
    if (res.ok) {
      ++built;
      EXPECT_FALSE(res.cText.empty());
    } else {
      ++refused;
      EXPECT_TRUE(isBuildError(res.error)) << res.error << "\n--- program\n" << src;
    }
  }
  // The mutants reach both sides of the Build.
  EXPECT_GT(built, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
