// The lowering pipeline and its entry points, the type-word tables and the
// scan of imported standard-library modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "quib2/syntax.h"
#include "quib2_lower_state.h"

namespace {

namespace fs = std::filesystem;

// Drives the lowering both through maybeLowerSource and lowerSource, whose text, message and line
// are compared exactly, and through Lower objects whose fnTypes, structs, err and errLine are read
// directly. The ModuleScan cases share a fixture that writes modules into a temporary folder for
// loadImport to scan. Later cases cover the choice of syntax by path and mode, and the listing of
// failing lines.
TEST(Pipeline, ConversationalModeReturnsSourceUnchanged) {
  bool ok = false;
  // These start values must survive: returning the source unchanged sets ok but writes neither err
  // nor line.
  std::string err = "untouched";
  uint32_t line = 42;
  std::string src = "SPEAK \"hi\"\r\n  odd { text";
  EXPECT_EQ(quib2::maybeLowerSource("main.qb", src, quib2::Conversational, "", &ok, &err, &line), src);
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(line, 42u);
  EXPECT_EQ(quib2::maybeLowerSource("notes.txt", src, quib2::ByFileName, "", &ok), src);
}

TEST(Pipeline, Results) {
  bool ok = false;
  std::string err;
  uint32_t line = 0;
  // Empty source is a success with empty text, so only ok tells it apart from the failure below,
  // which returns "" too.
  EXPECT_EQ(quib2::maybeLowerSource("a.qb", "", quib2::ByFileName, "", &ok, &err, &line), "");
  EXPECT_TRUE(ok);

  EXPECT_EQ(quib2::maybeLowerSource("a.qb", "let a = 1\nlet b = 2\nlet c = \"x\n", quib2::ByFileName, "", &ok,
                                    &err, &line),
            "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "unterminated string");
  EXPECT_EQ(line, 3u);

  // All out-places null: the call still lowers.
  EXPECT_EQ(quib2::maybeLowerSource("a.qb", "let a = 1\n", quib2::ByFileName, ""),
            "// @quib-file \"a.qb\" 1\nMY NAME IS a SET TO 1\n");
  // With no out-places, the empty text is the only sign of failure.
  EXPECT_EQ(quib2::maybeLowerSource("a.qb", "let = 1\n", quib2::ByFileName, ""), "");
  // Mode 2 lowers whatever the name; an empty path writes no markers.
  EXPECT_EQ(quib2::maybeLowerSource("", "let a = 1\n", quib2::V2, ""), "MY NAME IS a SET TO 1\n");
  // The cast pins the number behind the mode: 2 must select v2 even for a .txt name.
  EXPECT_EQ(quib2::maybeLowerSource("x.txt", "print(1)\n", static_cast<quib2::SyntaxMode>(2), ""),
            "// @quib-file \"x.txt\" 1\nSPEAK 1\n");
}

struct StageCase {
  const char *source;
  const char *message;
  uint32_t line;
};

// The first error of any stage reaches the caller unprefixed, with its line.
const StageCase kStages[] = {
    {"let a = 1\nlet b = @", "unexpected character '@'", 2},
    {"let a = 1\n\n\n\n\n\nlet b = (", "unexpected '' in expression", 7},
    {"let a = 1\nlet b = 2\nlet c = ys[0]\n", "I don't know 'ys' yet — declare it with `let ys = …` (or `var`, or `let ys: int = …`)", 3},
};

TEST(Pipeline, FirstErrorOfEachStage) {
  for (const StageCase &c : kStages) {
    auto r = quib2::lowerSource(c.source, {});
    EXPECT_FALSE(r.ok);
    // Holds even though `let a = 1` on the first line is valid: a failure yields no partial text.
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(r.line, c.line);
  }
}

TEST(Pipeline, ParseErrorPassesThroughLower) {
  quib2::Program prog;
  prog.err = "expected ')' but found ''";
  prog.errLine = 7;
  quib2::St kept;
  kept.kind = quib2::StKind::Let;
  kept.name = "a";
  prog.body.push_back(kept);
  auto r = quib2::lower(prog, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.error, "expected ')' but found ''");
  EXPECT_EQ(r.line, 7u);
}

// Matching is case-sensitive: "int" is known, while "Int" is Other and keeps its spelling, as any
// unlisted name like Widget does. An empty word is Unknown, not Other.
TEST(Types, TypeWords) {
  struct Row {
    const char *word;
    quib2::Ty kind;
    const char *v1;
  };
  const Row rows[] = {
      {"int", quib2::Ty::Int, "INTEGER"},     {"float", quib2::Ty::Float, "NUMBER"},
      {"str", quib2::Ty::Str, "TEXT"},        {"bool", quib2::Ty::Bool, "FLAG"},
      {"json", quib2::Ty::Json, "JSON"},      {"list", quib2::Ty::List, "LIST"},
      {"map", quib2::Ty::Map, "MAP"},         {"Server", quib2::Ty::Server, "SERVER"},
      {"Request", quib2::Ty::Request, "REQUEST"}, {"Db", quib2::Ty::Db, "DATABASE"},
      {"", quib2::Ty::Unknown, ""},           {"Int", quib2::Ty::Other, "Int"},
      {"Widget", quib2::Ty::Other, "Widget"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(quib2::tyFromV2(r.word), r.kind) << r.word;
    EXPECT_EQ(quib2::v1Type(r.word), r.v1) << r.word;
  }
}

// The second area replaces the first, so Float wins over Int. A function without a result reads as
// Unknown, one with an unlisted type as Other.
TEST(Types, PrePassRecordsFunctionResults) {
  auto tokens = quib2::lex("fn area() -> int { }\nfn area() -> float { }\nfn plain() { }\nfn w() -> Widget { }\n",
                           nullptr, nullptr);
  auto prog = quib2::parse(tokens);
  ASSERT_EQ(prog.err, "");
  quib2::Lower lw({});
  for (const quib2::St &st : prog.body) lw.stmt(st, "");
  EXPECT_EQ(lw.fnTypes["area"], quib2::Ty::Float);
  EXPECT_EQ(lw.fnTypes["plain"], quib2::Ty::Unknown);
  EXPECT_EQ(lw.fnTypes["w"], quib2::Ty::Other);
}

class ModuleScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart. Tests within one process reuse
    // the path, so TearDown has to empty it.
    dir = fs::temp_directory_path() / ("quib2_scan_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write("files.qb", "");  // what marks a folder as the standard library
  }
  void TearDown() override { fs::remove_all(dir); }
  // Opening the stream truncates, so a test can replace the empty files.qb from SetUp. The
  // temporary stream closes at the end of the statement, before any scan reads the file.
  void write(const std::string &name, const std::string &text) { std::ofstream(dir / name) << text; }
  quib2::Lower scan(const std::string &import) {
    quib2::LowerOptions o;
    o.stdlibDir = dir.string();
    quib2::Lower lw(o);
    // The 7 stands for the import's line and must come back as errLine when the module is missing.
    lw.loadImport(import, 7);
    return lw;
  }
  fs::path dir;
};

TEST_F(ModuleScan, SyntaxV2Lines) {
  // Only read_text and count are recorded: indentation, a missing brace and no spaces around the
  // arrow are accepted. Left out are log without a result, make with an unlisted type, and size
  // with a tab after fn.
  write("files.qb",
        "  fn read_text(path: str) -> str {\nfn log(msg: str) {\nfn make() -> Widget {\nfn\tsize() -> int {\n"
        "fn count()->int\n");
  auto lw = scan("std/files");
  // Counted before the lookups, since operator[] would add a missing name.
  EXPECT_EQ(lw.fnTypes.size(), 2u);
  EXPECT_EQ(lw.fnTypes["read_text"], quib2::Ty::Str);
  EXPECT_EQ(lw.fnTypes["count"], quib2::Ty::Int);
}

TEST_F(ModuleScan, ConversationalLinesAndCarriageReturns) {
  // Keywords and type words match in either case, while names keep theirs. The carriage return
  // must not stick to the type word, or TEXT would not be recognised. The phrase also counts
  // behind //, hence note.
  write("text.quib",
        "THIS IS FUNCTION readText WITH path AS TEXT GIVES BACK TEXT\r\n"
        "this is function count gives back integer\r\nTHIS IS FUNCTION shout WITH s AS TEXT\r\n"
        "// THIS IS FUNCTION note GIVES BACK FLAG\r\n");
  auto lw = scan("std/text");
  EXPECT_EQ(lw.fnTypes["readText"], quib2::Ty::Str);
  EXPECT_EQ(lw.fnTypes["count"], quib2::Ty::Int);
  EXPECT_EQ(lw.fnTypes["shout"], quib2::Ty::Unknown);
  EXPECT_EQ(lw.fnTypes["note"], quib2::Ty::Bool);
  EXPECT_EQ(lw.fnTypes.size(), 4u);
}

TEST_F(ModuleScan, PathsThatOpenNothing) {
  write("x.qb", "fn x() -> int {\n");
  // A file named just ".qb" is what an empty module name plus the extension would open, so "std/"
  // below has something to find by mistake.
  write(".qb", "fn dot() -> int {\n");
  EXPECT_TRUE(scan("std").fnTypes.empty());
  EXPECT_TRUE(scan("files/std/x").fnTypes.empty());
  // Quoted as written, the import names the same module as the Build finds.
  EXPECT_EQ(scan("\"std/x\"").fnTypes.size(), 1u);
  EXPECT_TRUE(scan("std/missing").fnTypes.empty());
  EXPECT_TRUE(scan("std/").fnTypes.empty());
  // With no stdlibDir given, a std/ import is passed over without types and without an error.
  quib2::Lower none({});
  none.loadImport("std/x", 1);
  EXPECT_TRUE(none.fnTypes.empty());
  EXPECT_TRUE(none.err.empty());
}

// A module that is not there is an error on the import's line, naming the
// cause: no such module (with the ones there are), or no standard library.
TEST_F(ModuleScan, MissingModulesAreErrorsOnTheImportLine) {
  // A second module makes the list's order visible: directory order is unspecified, so the names
  // must be sorted to match.
  write("json.qb", "fn jsonLen(doc: json) -> int {\n");
  struct Case {
    const char *import;
    const char *error;
  } cases[] = {
      {"std/fils", "no standard-library module 'fils' — the modules are: files, json"},
      {"std/", "no standard-library module '' — the modules are: files, json"},
      {"std/../json", "no standard-library module '../json' — the modules are: files, json"},
  };
  for (const Case &c : cases) {
    auto lw = scan(c.import);
    EXPECT_EQ(lw.err, c.error) << c.import;
    EXPECT_EQ(lw.errLine, 7u) << c.import;
  }
  // json.qb is still there, but without files.qb the folder no longer counts as the library, so
  // the cause reported changes.
  fs::remove(dir / "files.qb");
  EXPECT_EQ(scan("std/files").err, "the standard library was not found (no files.qb in '" + dir.string() +
                                      "') — set QUIB_STDLIB to the folder that holds it");
}

TEST_F(ModuleScan, ImportedResultTypesSteerTheLowering) {
  write("files.qb", "fn read_text(path: str) -> str {\n");
  quib2::LowerOptions o;
  o.stdlibDir = dir.string();
  // Since read_text is known to give text, + becomes AND. Without the folder, the same source
  // fails below.
  auto r = quib2::lowerSource("import std/files\nprint(read_text(\"a\") + 1)\n", o);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.text, "IMPORT std/files\nSPEAK (ASK read_text WITH \"a\") AND 1\n");
  EXPECT_FALSE(quib2::lowerSource("import std/files\nprint(read_text(\"a\") + 1)\n", {}).ok);
}

// The program's own files, found beside the importing file, and what they
// import in turn (each file once, a cycle included).
TEST_F(ModuleScan, FilesOfTheProgramAndWhatTheyImport) {
  fs::create_directories(dir / "lib");
  // "more" has no extension and is looked up beside shapes.qb, not beside main.qb; it resolves to
  // more.quib. The import of shapes.qb by itself is the cycle.
  write("lib/shapes.qb",
        "import \"more\"\nimport \"shapes.qb\"\nstruct Box {\n  fn area() -> float {\n  }\n}\n"
        "fn half(n: int) -> float {\n");
  write("lib/more.quib", "BLUEPRINT Crate DO\nTHIS IS FUNCTION label GIVES BACK TEXT\n");
  quib2::LowerOptions o;
  // main.qb is never written: only its folder matters, as the place where imports are looked up.
  o.file = (dir / "main.qb").string();
  quib2::Lower lw(o);
  lw.loadImport("lib/shapes.qb", 1);
  EXPECT_TRUE(lw.err.empty()) << lw.err;
  EXPECT_EQ(lw.fnTypes["half"], quib2::Ty::Float);
  EXPECT_EQ(lw.fnTypes["area"], quib2::Ty::Float);
  EXPECT_EQ(lw.fnTypes["label"], quib2::Ty::Str);
  EXPECT_EQ(lw.structs, (std::set<std::string>{"Box", "Crate"}));
  auto r = quib2::lowerSource("import \"lib/shapes\"\nvar g: float = 1.5\ng += half(3)\nlet b = Box()\n", o);
  ASSERT_TRUE(r.ok) << r.error;
  // Box() becomes NEW only because the import made Box known as a struct.
  EXPECT_NE(r.text.find("NEW Box"), std::string::npos) << r.text;
  quib2::LowerOptions elsewhere;
  elsewhere.file = (dir / "elsewhere" / "main.qb").string();
  EXPECT_FALSE(quib2::lowerSource("import \"lib/shapes\"\nvar g: float = 1.5\ng += half(3)\n", elsewhere).ok);
}

}  // namespace

namespace {

// The ending must match exactly, in lower case and with its dot; a bare ".qb" is enough. Mode 7 is
// no known mode and falls back to the path.
TEST(SyntaxSelection, ByPathAndMode) {
  for (const char *p : {"main.qb", "main.quib", ".qb", ".quib", "dir.x/a.qb"}) EXPECT_TRUE(quib2::isV2Path(p)) << p;
  for (const char *p : {"main.QB", "main.Quib", "main.quibx", "qb", "main.qb ", ""})
    EXPECT_FALSE(quib2::isV2Path(p)) << p;
  EXPECT_FALSE(quib2::wantsV2("main.qb", quib2::Conversational));
  EXPECT_TRUE(quib2::wantsV2("notes.txt", quib2::V2));
  EXPECT_TRUE(quib2::wantsV2("main.qb", static_cast<quib2::SyntaxMode>(7)));
  EXPECT_FALSE(quib2::wantsV2("notes.txt", static_cast<quib2::SyntaxMode>(7)));
}

}  // namespace

// Every statement that fails to lower, found in one pass: what failed is left
// out and the statements after it lower as if it had never been written.
TEST(Pipeline, ErrorLinesOfEveryFailingStatement) {
  struct Case {
    const char *src;
    std::vector<uint32_t> lines;
  };
  const Case cases[] = {
      {"let a = 1\nprint(a)\n", {}},
      {"print(1 % 2)\nlet a = 1\nprint(a || a)\nprint(a)\n", {1, 3}},
      // Inside a body: each failing statement, the block itself lowers.
      {"fn f(x: int) {\n  print(x % 2)\n  print(x)\n  let get = 1\n}\nprint(f(1) || 2)\n", {2, 4, 6}},
      // A struct whose member fails does not leave its scope open: its
      // fields are unknown again after it.
      {"struct S {\n  x: int\n  get: int\n}\nlet n = x + 1\n", {3, 5}},
      {"let x = \"a\n", {1}},
      {"let = 1\n", {1}},
  };
  for (const Case &c : cases) EXPECT_EQ(quib2::lowerErrorLines(c.src, {}), c.lines) << c.src;
}
