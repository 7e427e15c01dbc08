// The golden v2 programs (tests/programs/v2, run natively through the driver
// by CTest) checked at the lowering itself: those that expect success lower
// without error (their std/ imports found in stdlib/); those that expect
// "path:N: syntax v2 error: message" fail with that message and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quib2/syntax.h"

namespace {

namespace fs = std::filesystem;

TEST(Programs, LowerOrFailAsExpected) {
  fs::path dir = fs::path(QUIB_SOURCE_DIR) / "tests/programs/v2";
  std::string stdlib = std::string(QUIB_SOURCE_DIR) + "/stdlib";
  int seen = 0;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    // Files in a lib/ folder are imported by others, as for the runner.
    if (entry.path().extension() != ".qb" || entry.path().parent_path().filename() == "lib") continue;
    seen++;
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();
    std::string want;  // ":N: syntax v2 error: message" (or its start) when a failure is expected
    std::istringstream lines(src);
    for (std::string l; std::getline(lines, l);) {
      size_t at = l.find(": syntax v2 error: ");
      if (l.rfind("// expect stderr: ", 0) != 0 || at == std::string::npos) continue;
      want = l.substr(l.rfind(':', at - 1));  // from the ":" before the line number
    }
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
      std::string got = ":" + std::to_string(line) + ": syntax v2 error: " + err;
      EXPECT_EQ(got.compare(0, want.size(), want), 0) << entry.path() << "\n got: " << got << "\nwant: " << want;
    }
  }
  EXPECT_GE(seen, 10);
}

}  // namespace
