// The v2 programs under tests/syntax2/programs: those that expect success
// lower without error (with their std/ imports found in stdlib/); those that
// expect "path:N: syntax v2 error: message" fail with that message and line.
// The same files run natively through the driver once its BUILD and SHOW
// commands read syntax v2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quib2/syntax.h"

namespace {

namespace fs = std::filesystem;

TEST(Programs, LowerOrFailAsExpected) {
  fs::path dir = fs::path(QUIB_SOURCE_DIR) / "tests/syntax2/programs";
  std::string stdlib = std::string(QUIB_SOURCE_DIR) + "/stdlib";
  int seen = 0;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".qb") continue;
    seen++;
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();
    std::string want;  // ":N: syntax v2 error: message" when a failure is expected
    std::istringstream lines(src);
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("// expect stderr: ", 0) == 0) want = l.substr(18);
    bool ok = false;
    std::string err;
    uint32_t line = 0;
    std::string text = quib2::maybeLowerSource(entry.path().string(), src, quib2::ByFileName, stdlib, &ok, &err,
                                               &line);
    if (want.empty()) {
      EXPECT_TRUE(ok) << entry.path() << ": " << err << " on line " << line;
      EXPECT_NE(text, "") << entry.path();
    } else {
      EXPECT_FALSE(ok) << entry.path();
      EXPECT_EQ(":" + std::to_string(line) + ": syntax v2 error: " + err, want) << entry.path();
    }
  }
  EXPECT_GE(seen, 10);
}

}  // namespace
