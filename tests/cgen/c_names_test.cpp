// Every name the C side already holds (the table scripts/gen_c_names.py
// writes, plus the unit's own and the C++ words) is tried in every position a
// program declares a name: variable, parameter, field, function, blueprint,
// method and cell. A program the Build accepts must compile: one unit per
// position, checked with `cc -fsyntax-only` (and the WASI clang when the
// repository has one). A name the Build refuses is left out of its batch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quib/build.h"

namespace {

std::vector<std::string> scanNames() {
  std::vector<std::string> names;
  std::ifstream in(QUIB_SOURCE_DIR "/cgen/c_names.inc");
  for (std::string line; std::getline(in, line);)
    if (line.size() > 3 && line[0] == '"') names.push_back(line.substr(1, line.find('"', 1) - 1));
  for (const char *extra : {"main", "argc", "argv", "arena", "arena_storage", "req", "self", "exit", "class",
                            "new", "delete", "template", "this", "friend", "virtual", "bool", "true", "false",
                            "__x", "_Xy", "quib_x", "_quib", "main_", "read_"})
    if (std::find(names.begin(), names.end(), extra) == names.end()) names.push_back(extra);
  return names;
}

// One position: the lines that declare and use `name` (number i).
struct Position {
  const char *what;
  std::string head;  // lines before the per-name lines
  std::function<std::vector<std::string>(const std::string &, std::size_t)> lines;
  std::string tail;
};

std::vector<Position> positions() {
  auto n = [](std::size_t i) { return std::to_string(i); };
  return {
      {"variable", "",
       [n](const std::string &s, std::size_t i) {
         return std::vector<std::string>{"MY NAME IS " + s + " SET TO " + n(i), "SET " + s + " TO " + s + " ADD 1",
                                         "SAY " + s};
       },
       ""},
      {"parameter", "",
       [n](const std::string &s, std::size_t i) {
         return std::vector<std::string>{"THIS IS FUNCTION f" + n(i) + " WITH " + s +
                                             " AS NUMBER GIVES BACK NUMBER DO",
                                         "GIVE BACK " + s + " ADD 1", "END FUNCTION",
                                         "SAY ASK f" + n(i) + " WITH " + n(i)};
       },
       ""},
      {"field", "BLUEPRINT Holder DO",
       [](const std::string &s, std::size_t) { return std::vector<std::string>{"HAS " + s + " AS NUMBER SET TO 1"}; },
       "END BLUEPRINT\nMY NAME IS h SET TO NEW Holder\n"},
      {"function", "",
       [](const std::string &s, std::size_t) {
         return std::vector<std::string>{"THIS IS FUNCTION " + s + " GIVES BACK NUMBER DO", "GIVE BACK 1.5",
                                         "END FUNCTION", "SAY ASK " + s};
       },
       ""},
      {"blueprint", "",
       [n](const std::string &s, std::size_t i) {
         return std::vector<std::string>{"BLUEPRINT " + s + " DO", "HAS v AS NUMBER SET TO 2", "METHOD m DO",
                                         "SAY SELF.v", "END METHOD", "END BLUEPRINT",
                                         "MY NAME IS o" + n(i) + " SET TO NEW " + s, "ASK o" + n(i) + " TO m"};
       },
       ""},
      {"method", "BLUEPRINT Holder DO\nHAS v AS NUMBER",
       [](const std::string &s, std::size_t) {
         return std::vector<std::string>{"METHOD " + s + " WITH q AS NUMBER DO", "SAY q", "END METHOD"};
       },
       "END BLUEPRINT\nMY NAME IS h SET TO NEW Holder\n"},
      {"cell", "",
       [n](const std::string &s, std::size_t i) {
         return std::vector<std::string>{"REMEMBER " + s + " AS NUMBER SET TO " + n(i), "CHANGE " + s + " TO 1",
                                         "SAY " + s};
       },
       ""},
  };
}

// Uses after the tail, for positions whose declarations sit inside a block.
std::vector<std::string> usesAfter(const std::string &what, const std::string &s) {
  if (what == "field") return {"SET h." + s + " TO h." + s + " ADD 1", "SAY h." + s};
  if (what == "method") return {"ASK h TO " + s + " WITH 3"};
  return {};
}

struct Batch {
  std::string source;
  std::vector<std::string> nameOfLine;  // index: line number - 1
};

Batch makeBatch(const Position &p, const std::vector<std::string> &names) {
  Batch b;
  auto add = [&b](const std::string &text, const std::string &name) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      b.source += line + "\n";
      b.nameOfLine.push_back(name);
    }
  };
  add(p.head, "");
  for (std::size_t i = 0; i < names.size(); ++i)
    for (const std::string &line : p.lines(names[i], i)) add(line, names[i]);
  add(p.tail, "");
  for (const std::string &name : names)
    for (const std::string &line : usesAfter(p.what, name)) add(line, name);
  return b;
}

// "" when the unit compiles, else the compiler's first lines.
std::string syntaxCheck(const std::string &compiler, const std::string &cText, const std::string &stem) {
  const std::string dir = QUIB_BINARY_DIR;
  const std::string path = dir + "/" + stem + ".c", log = dir + "/" + stem + ".log";
  std::ofstream(path) << cText;
  const std::string cmd = compiler + " -fsyntax-only -I" QUIB_SOURCE_DIR "/runtime " + path + " >" + log + " 2>&1";
  if (std::system(cmd.c_str()) == 0) return "";
  std::ifstream in(log);
  std::string text, line;
  for (int n = 0; n < 40 && std::getline(in, line); ++n) text += line + "\n";
  return text.empty() ? "compiler failed" : text;
}

// Compiles the batch, leaving out each name the Build refuses by its line.
quib::BuildResult buildBatch(const Position &p, std::vector<std::string> names, bool wasm,
                             std::set<std::string> &refused) {
  quib::BuildOptions options;
  options.sourcePath = std::string("names_") + p.what + ".quib";
  options.wasm = wasm;
  options.syntaxMode = quib2::Conversational;  // what --syntax=1 gives
  for (;;) {
    const Batch b = makeBatch(p, names);
    quib::BuildResult r = quib::compileQuibToC(b.source, options);
    if (r.ok) return r;
    const std::string prefix = "Build error on line ";
    const std::size_t line = r.error.rfind(prefix, 0) == 0 ? std::strtoul(r.error.c_str() + prefix.size(), nullptr, 10) : 0;
    const std::string name = line >= 1 && line <= b.nameOfLine.size() ? b.nameOfLine[line - 1] : "";
    auto it = std::find(names.begin(), names.end(), name);
    if (name.empty() || it == names.end()) return r;  // not one name's fault: reported by the caller
    refused.insert(p.what + std::string(" ") + name + ": " + r.error);
    names.erase(it);
  }
}

void checkEveryPosition(const std::string &compiler, bool wasm) {
  const std::vector<std::string> names = scanNames();
  ASSERT_GT(names.size(), 1000u);
  std::set<std::string> refused;
  for (const Position &p : positions()) {
    SCOPED_TRACE(p.what);
    quib::BuildResult r = buildBatch(p, names, wasm, refused);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(syntaxCheck(compiler, r.cText, std::string("c_names_") + p.what + (wasm ? "_wasm" : "")), "");
  }
  // The Build may refuse a name (a type word, a phrase word), but only a few:
  // the point of the mapping is that C's names are ordinary program names.
  std::ostringstream all;
  for (const std::string &r : refused) all << r << "\n";
  EXPECT_LT(refused.size(), 7 * names.size() / 50) << all.str();
}

// Names that would meet in C are refused by the Build with both names (and
// the other declaration's line), never left to the C compiler.
TEST(CNames, NamesThatMeetInCAreBuildErrors) {
  const struct {
    const char *program, *error;
  } cases[] = {
      {"MY NAME IS naïve SET TO 1\nMY NAME IS naéve SET TO 2\n",
       "Build error on line 2: MY NAME IS naéve: variables 'naïve' and 'naéve' both become the C name 'na__ve' — "
       "rename one"},
      // A name written with the underscore a clashing name takes keeps its own
      // C name (main_ is main__): both build, and the debugger tells them apart.
      {"MY NAME IS main SET TO 1\nMY NAME IS main_ SET TO 2\nSAY main ADD main_\n", ""},
      {"THIS IS FUNCTION f WITH a-b DO\nMY NAME IS a_b SET TO 1\nEND FUNCTION\n",
       "Build error on line 2: MY NAME IS a_b: variables 'a-b' and 'a_b' both become the C name 'a_b' — rename one"},
      {"THIS IS FUNCTION k DO\nSAY 1\nEND FUNCTION\nMY NAME IS k SET TO 2\nASK k\n",
       "Build error on line 4: MY NAME IS k: 'k' and FUNCTION 'k' (line 1) both become the C name 'k' — rename one"},
      {"BLUEPRINT Dog\nMETHOD bark\nEND METHOD\nEND CLASS\nSET Dog_bark TO 1\n",
       "Build error on line 5: SET Dog_bark: 'Dog_bark' and METHOD 'bark' of BLUEPRINT 'Dog' (line 2) both become "
       "the C name 'Dog_bark' — rename one"},
      {"THIS IS FUNCTION k DO\nSAY 1\nEND FUNCTION\nMY NAME IS xs SET TO __quib_list_new()\n"
       "FOR EACH k IN xs DO\nSAY k\nEND FOR\n",
       "Build error on line 5: FOR EACH k: 'k' and FUNCTION 'k' (line 1) both become the C name 'k' — rename one"},
      {"REMEMBER a-b AS NUMBER SET TO 1\nREMEMBER a_b AS NUMBER SET TO 2\n",
       "Build error on line 1: cells 'a_b' and 'a-b' both become the C name 'a_b' — rename one"},
  };
  for (const auto &c : cases) {
    quib::BuildResult r = quib::compileQuibToC(c.program, quib::BuildOptions{});
    EXPECT_EQ(r.error, c.error) << c.program;
  }
}

TEST(CNames, EveryScannedNameBuildsInEveryPosition) {
  if (std::system("cc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler";
  checkEveryPosition("cc -std=gnu11", false);
}

TEST(CNames, EveryScannedNameBuildsForWasm) {
  const std::string clang = QUIB_SOURCE_DIR "/.tools/wasi-sdk/bin/clang";
  if (std::system((clang + " --version >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "no WASI clang";
  checkEveryPosition(clang, true);
}

}  // namespace
