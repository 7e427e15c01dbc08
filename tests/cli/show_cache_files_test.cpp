// What SHOW's cache folder keeps and reads back, in process: the link step's
// library folders and the kept digest of the runtime headers.
#include <gtest/gtest.h>

#include <filesystem>

#include "cc_steps.h"
#include "cli_fixture.h"
#include "show_cache.h"

using clitest::TempDir;
namespace fs = std::filesystem;

namespace {

// A folder named again, by any spelling or through a link, is searched once,
// at its first place; everything else keeps its place and order.
TEST(ShowCacheFiles, LinkSearchesEachFolderOnce) {
  TempDir t;
  std::string a = fs::path(t.put("a/x")).parent_path().string();
  std::string b = fs::path(t.put("b/x")).parent_path().string();
  fs::create_directory_symlink(a, t.path + "/link");
  const std::string gone = t.path + "/gone";
  std::vector<std::string> link = {"-o",         "out",        "-L" + a,      "-L" + b, "-L" + a + "/../a",
                                   "-lc",        "-L" + t.path + "/link", "-L" + gone, "-L" + gone, "-L",
                                   a,            "-L" + b + "/", "-lm"};
  quib::cli::dropRepeatedFolders(link);
  std::vector<std::string> want = {"-o", "out", "-L" + a, "-L" + b, "-lc", "-L" + gone, "-L" + gone, "-L", a, "-lm"};
  EXPECT_EQ(link, want);
}

TEST(ShowCacheFiles, KeptDigestIsThirtyTwoHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {good + "\n", true},
      {good, false},
      {good + "\n\n", false},
      {good.substr(1) + "\n", false},
      {"0123456789ABCDEF0123456789abcdef\n", false},
      {good.substr(0, 31) + "g\n", false},
      {"", false},
      {std::string(32, ' ') + "\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> digest = quib::cli::keptDigest(c.text);
    EXPECT_EQ(digest.has_value(), c.read);
    if (digest) {
      EXPECT_EQ(*digest, good);
    }
  }
}

}  // namespace
