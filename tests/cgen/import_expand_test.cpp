// Import expansion over real files in a scratch directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quib/frontend.h"
#include "quib/imports.h"

namespace fs = std::filesystem;
using quib::makeQuibFileMarker;

namespace {

// Gives each test an empty scratch directory as its working directory, so relative paths such as
// app/main.quib, std and quib_modules resolve inside it. A test writes the files to be imported,
// passes the main source as a string to expandQuibImports, and compares the returned text with the
// error, imports and linkLibs of the BuildResult. SetUp and TearDown change the working directory
// and environment of the whole process, so tests of this fixture cannot run in parallel threads.
class ImportExpand : public ::testing::Test {
 protected:
  fs::path dir;
  std::string oldCwd;
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // rather than a pointer to a literal.
    char tmpl[] = "/tmp/quib_imports_XXXXXX";
    dir = mkdtemp(tmpl);
    oldCwd = fs::current_path();
    fs::current_path(dir);  // package search starts at the working directory
    // A value inherited from the shell would add package directories and make the results depend
    // on the machine.
    unsetenv("QUIB_PACKAGES");
  }
  void TearDown() override {
    // Leave the directory before deleting it: otherwise the process would stay in a removed
    // directory and current_path() in the next SetUp would throw.
    fs::current_path(oldCwd);
    fs::remove_all(dir);
  }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the next call reads it.
  void write(const std::string &rel, const std::string &text) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
  // Quoted imports resolve against the folder of sourcePath: "missing" becomes app/missing.quib.
  // Both import switches are off by default, so they are set here.
  quib::BuildOptions opts(bool allow = true) {
    quib::BuildOptions o;
    o.sourcePath = "app/main.quib";
    o.stdlibDir = "std";
    o.allowStdImports = allow;
    o.allowCImports = allow;
    return o;
  }
  static std::string m(const std::string &file, uint32_t line) { return makeQuibFileMarker(file, line) + "\n"; }
  // Whether syntax v2 lowering works: the tests that import .qb files
  // assert it, so a lowering fault fails them instead of skipping them.
  static bool lowers() {
    bool ok = false;
    quib2::maybeLowerSource("x.qb", "let a = 1\n", quib2::ByFileName, "", &ok);
    return ok;
  }
  // Uses the same syntax mode and library directory as opts(), so the result can be compared with
  // what the expansion produced.
  static std::string lowered(const std::string &path, const std::string &text) {
    return quib2::maybeLowerSource(path, text, quib2::ByFileName, "std");
  }
};

TEST_F(ImportExpand, PlainTextGainsMarkerAndFinalNewline) {
  quib::BuildResult r;
  EXPECT_EQ(quib::expandQuibImports("SAY 1\nSAY 2", opts(), &r), m("app/main.quib", 1) + "SAY 1\nSAY 2\n");
  EXPECT_EQ(r.expandedText, m("app/main.quib", 1) + "SAY 1\nSAY 2\n");
  EXPECT_EQ(quib::expandQuibImports("", opts()), m("app/main.quib", 1));
  quib::BuildOptions o = opts();
  o.sourcePath = "";
  EXPECT_EQ(quib::expandQuibImports("SAY 1\n", o), m("quib", 1) + "SAY 1\n");
}

// Both spellings of a C import, with extra blanks, record z once. The failing std/pg still leaves
// pq and pthread in linkLibs, although the returned text is empty.
TEST_F(ImportExpand, CLibrariesAndSkippedLines) {
  quib::BuildResult r;
  std::string src = "IMPORT c:  z  \n  import ffi:z\nIMPORT\nIMPORT std/pg\nIMPORT std/pg\n";
  write("std/pg.quib", "");  // opens but empty: std/pg is not needed for the libraries
  std::string out = quib::expandQuibImports(src, opts(), &r);
  // std/pg is empty, so it fails after its libraries were recorded.
  EXPECT_EQ(r.error, "Build error: IMPORT could not open 'std/pg.quib'");
  EXPECT_EQ(out, "");
  EXPECT_EQ(r.linkLibs, (std::vector<std::string>{"z", "pq", "pthread"}));

  quib::BuildResult s;
  std::string text = quib::expandQuibImports("  IMPORT std/files\nIMPORT c:m\nSAY 1\n", opts(false), &s);
  EXPECT_EQ(text, m("app/main.quib", 1) + "// skipped IMPORT std/files\n// skipped IMPORT c:m\nSAY 1\n");
  EXPECT_TRUE(s.linkLibs.empty());

  quib::BuildResult t;
  text = quib::expandQuibImports("IMPORT c:z\nIMPORT ffi: z\nIMPORT\n", opts(), &t);
  EXPECT_EQ(text, m("app/main.quib", 1) + "// IMPORT c:z\n// IMPORT c:z\nIMPORT\n");
  EXPECT_EQ(t.linkLibs, std::vector<std::string>{"z"});
}

TEST_F(ImportExpand, FailureMessages) {
  const std::string kLibraryHint =
      "a C library is a file path or a name of letters, digits, '_', '-' and '+' (IMPORT c:m links -lm)";
  struct Case {
    std::string source, error;
  } cases[] = {
      {"IMPORT quib/nothere/ \n", "Build error: package 'nothere' not found — quib PKG install nothere or place it in quib_modules/nothere"},
      {"IMPORT \"missing\"\n", "Build error: IMPORT could not open 'app/missing.quib'"},
      {"IMPORT 'gone.QB'\n", "Build error: IMPORT could not open 'app/gone.QB.quib'"},
      {"IMPORT package:../../etc\n", "Build error: package name '../../etc' must not reach outside the package directories"},
      {"IMPORT quib/evil\n", "Build error: package 'evil' names entry '../../secret.quib' outside its package directory"},
      {"IMPORT c:a FOREIGN function\n", "Build error: IMPORT c:a FOREIGN function — " + kLibraryHint},
      {"IMPORT ffi:\n", "Build error: IMPORT c: — " + kLibraryHint},
      {"IMPORT c:m'; true '\n", "Build error: IMPORT c:m'; true ' — " + kLibraryHint},
  };
  // The entry file is never created, so the expected message shows that the path is refused before
  // any attempt to open it.
  write("quib_modules/evil/quib.pkg", "{ \"entry\": \"../../secret.quib\" }\n");
  for (const auto &c : cases) {
    quib::BuildResult r;
    EXPECT_EQ(quib::expandQuibImports(c.source, opts(), &r), "") << c.source;
    EXPECT_EQ(r.error, c.error) << c.source;
    EXPECT_FALSE(r.ok);
  }
}

// Covers the lookup order: a manifest entry for a, main.quib without a manifest for b, the
// package's own name for c, and main.quib again for d, whose manifest names a file that does not
// exist.
TEST_F(ImportExpand, PackageEntryResolution) {
  ASSERT_TRUE(lowers()) << "syntax v2 lowering of \"let a = 1\" failed";
  write("quib_modules/a/quib.pkg", "name=a\nentry=lib/start.qb\n");
  write("quib_modules/a/lib/start.qb", "let x = 1\n");
  write("quib_modules/b/main.quib", "let y = 2\n");
  write("quib_modules/c/c.quib", "let z = 3\n");
  write("quib_modules/d/quib.pkg", "entry=nothere.qb\n");
  write("quib_modules/d/main.quib", "let w = 4\n");
  for (auto [name, path] : std::vector<std::pair<std::string, std::string>>{
           {"a", "quib_modules/a/lib/start.qb"},
           {"b", "quib_modules/b/main.quib"},
           {"c", "quib_modules/c/c.quib"},
           {"d", "quib_modules/d/main.quib"}}) {
    quib::BuildResult r;
    quib::expandQuibImports("IMPORT quib/" + name + "\n", opts(), &r);
    EXPECT_EQ(r.error, "") << name;
    EXPECT_EQ(r.imports, std::vector<std::string>{path}) << name;
  }
}

// Files are listed as they are entered, depth first: a, then its import c, then b, whose own
// import of c adds nothing.
TEST_F(ImportExpand, DiamondIncludesOnceAndKeepsLineNumbers) {
  ASSERT_TRUE(lowers()) << "syntax v2 lowering of \"let a = 1\" failed";
  write("app/a.qb", "import \"c\"\nlet a = 1\n");
  write("app/b.qb", "import \"c\"\nlet b = 2\n");
  write("app/c.qb", "let c = 3\n");
  quib::BuildResult r;
  std::string text = quib::expandQuibImports("IMPORT \"a\"\nIMPORT 'b'\nSAY 1\n", opts(), &r);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.imports, (std::vector<std::string>{"app/a.qb", "app/c.qb", "app/b.qb"}));
  // The imported texts are lowered first; their own IMPORT lines then expand.
  std::string la = lowered("app/a.qb", "import \"c\"\nlet a = 1\n");
  EXPECT_NE(text.find(m("app/a.qb", 1)), std::string::npos);
  EXPECT_NE(text.find(m("app/c.qb", 1) + lowered("app/c.qb", "let c = 3\n")), std::string::npos);
  EXPECT_TRUE(text.size() >= 6 && text.compare(text.size() - 6, 6, "SAY 1\n") == 0);
  EXPECT_NE(text.find(m("app/main.quib", 3) + "SAY 1\n"), std::string::npos);
  (void)la;
}

// Empty pieces and the repeated extra must still yield a single import.
TEST_F(ImportExpand, QuibPackagesPiecesAreAddedOnce) {
  ASSERT_TRUE(lowers()) << "syntax v2 lowering of \"let a = 1\" failed";
  write("extra/p/main.quib", "let p = 1\n");
  setenv("QUIB_PACKAGES", ":extra::extra:", 1);
  quib::BuildResult r;
  quib::expandQuibImports("IMPORT quib/p\n", opts(), &r);
  unsetenv("QUIB_PACKAGES");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.imports, std::vector<std::string>{"extra/p/main.quib"});
}

}  // namespace
