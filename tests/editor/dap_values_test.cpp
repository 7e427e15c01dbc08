// The rendering of the program's values without gdb: the structs read from
// a debug build's C unit, numbers as the program prints them, which
// expressions name a place, and the bounds that hold whatever the memory
// says (a reader standing in for gdb that answers every read with memory
// that never ends). The rendering through the real gdb is dap_values.js.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap_values.h"

namespace {

using quib::dap::MemoryReader;
using quib::dap::StructShapes;
using quib::dap::ValueLimits;

TEST(DapValues, StructsOfTheUnit) {
  const std::string unit =
      "#include \"quib_rt.h\"\n"
      "typedef struct QuibThing {\n  int n;\n} QuibThing;\n"
      "typedef struct Badge Badge;\n"
      "typedef struct Empty Empty;\n\n"
      "struct Badge {\n  double _priv_code;\n  int64_t time_;\n  Badge * owner;\n  QuibList * tags;\n};\n\n"
      "struct Empty {\n  char _pad;\n};\n"
      "struct Stray {\n  int x;\n};\n";
  StructShapes shapes = quib::dap::structShapes(unit);
  ASSERT_EQ(shapes.size(), 2u);
  const auto &badge = shapes.at("Badge");
  EXPECT_EQ(badge.name, "Badge");
  ASSERT_EQ(badge.fields.size(), 4u);
  std::vector<std::vector<std::string>> fields;
  for (const auto &f : badge.fields) fields.push_back({f.cType, f.cName, f.name});
  EXPECT_EQ(fields, (std::vector<std::vector<std::string>>{{"double", "_priv_code", "code"},
                                                          {"int64_t", "time_", "time"},
                                                          {"Badge *", "owner", "owner"},
                                                          {"QuibList *", "tags", "tags"}}));
  EXPECT_TRUE(shapes.at("Empty").fields.empty());
}

TEST(DapValues, NumbersAsTheProgramPrintsThem) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"0.30000000000000004", "0.3"}, {"12", "12"},   {"-0", "-0"},       {"1e+20", "1e+20"},
      {"123456789012", "1.23456789e+11"}, {"0.1", "0.1"}, {"inf", "inf"},   {"-inf", "-inf"},
      {"nan(0x8000000000000)", "nan"}, {"-nan(0x8000000000000)", "nan"}, {"2.5e-07", "2.5e-07"},
  };
  for (const auto &[gdb, shown] : table) EXPECT_EQ(quib::dap::programNumber(gdb), shown) << gdb;
}

TEST(DapValues, PlacesAndComputations) {
  for (const char *place : {"done", "p.on", "team->lead.x", "xs[2]", "a.b[10].c", " t "})
    EXPECT_TRUE(quib::dap::namesAPlace(place)) << place;
  for (const char *computed : {"a == b", "f()", "!done", "x + 1", "xs[i]", "(done)", "2", "", "p.", "p->"})
    EXPECT_FALSE(quib::dap::namesAPlace(computed)) << computed;
}

// Memory that answers every read: each length and count is `huge`, each
// address readable, each byte `fill`.
class EndlessMemory : public MemoryReader {
 public:
  explicit EndlessMemory(std::string huge, std::string fill = "a") : huge_(std::move(huge)), fill_(std::move(fill)) {}
  bool value(const std::string &expr, std::string &text) override {
    reads++;
    // A JSON value's kind: an array, so that it nests.
    text = expr.find("->kind") != std::string::npos ? "5" : huge_;
    return true;
  }
  bool bytes(std::uint64_t, std::size_t count, std::string &out) override {
    reads++;
    out.clear();
    while (out.size() < count) out += fill_;
    out.resize(count);
    return true;
  }
  std::size_t reads = 0;

 private:
  std::string huge_;
  std::string fill_;
};

StructShapes nodeShapes() {
  return quib::dap::structShapes(
      "typedef struct Node Node;\nstruct Node {\n  QuibText label;\n  Node * next;\n  QuibList * items;\n"
      "  QuibMap * m;\n  QuibJson * doc;\n  double d;\n  int on;\n};\n");
}

TEST(DapValues, EndlessMemoryIsReadWithinBounds) {
  const ValueLimits limits;
  const StructShapes shapes = nodeShapes();
  for (const char *type : {"Node *", "QuibList *", "QuibMap *", "QuibJson *", "QuibText"}) {
    for (const char *huge : {"18446744073709551615", "1000000"}) {
      EndlessMemory memory(huge);
      std::string shown = quib::dap::showValue(memory, shapes, "v", type, true, limits);
      EXPECT_LE(memory.reads, limits.reads + 64) << type;
      EXPECT_LE(shown.size(), limits.chars + (limits.depth + 2) * (4 * limits.textBytes + 64)) << type;
      EXPECT_NE(shown.find("\u2026"), std::string::npos) << type << ": " << shown;
    }
  }
}

// However little each read gives to show, the reads themselves are bounded.
TEST(DapValues, ReadsAreBoundedOnTheirOwn) {
  ValueLimits limits;
  limits.chars = std::size_t(1) << 40;
  limits.reads = 100;
  EndlessMemory memory("1000000");
  std::string shown = quib::dap::showValue(memory, nodeShapes(), "v", "Node *", true, limits);
  EXPECT_LE(memory.reads, limits.reads + 64);
  EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
}

TEST(DapValues, CutsSayTheSize) {
  ValueLimits limits;
  limits.items = 3;
  limits.textBytes = 4;
  EndlessMemory memory("10", "x");
  StructShapes none;
  EXPECT_EQ(quib::dap::showValue(memory, none, "v", "QuibText", false, limits), "\"xxxx\u2026\" (10 bytes)");
  EXPECT_EQ(quib::dap::showValue(memory, none, "v", "QuibList *", false, limits),
            "[\"xxxx\u2026\" (10 bytes), \"xxxx\u2026\" (10 bytes), \"xxxx\u2026\" (10 bytes), \u2026] (10 items)");
  // A character is never cut in two: its bytes go whole or not at all.
  limits.textBytes = 5;
  EndlessMemory accents("10", "\u00e9");
  EXPECT_EQ(quib::dap::showValue(accents, none, "v", "QuibText", false, limits), "\"\u00e9\u00e9\u2026\" (10 bytes)");
  // A byte that is not part of UTF-8 is written as its code.
  EndlessMemory stray("2", "\xff");
  EXPECT_EQ(quib::dap::showValue(stray, none, "v", "QuibText", false, limits), "\"\\xff\\xff\"");
}

// Memory that can be read nowhere.
class NoMemory : public MemoryReader {
 public:
  bool value(const std::string &, std::string &) override { return false; }
  bool bytes(std::uint64_t, std::size_t, std::string &) override { return false; }
};

TEST(DapValues, UnreadableMemorySaysSo) {
  NoMemory memory;
  StructShapes shapes = nodeShapes();
  for (const char *type : {"Node *", "QuibList *", "QuibMap *", "QuibJson *", "QuibText", "double", "int"})
    EXPECT_EQ(quib::dap::showValue(memory, shapes, "v", type, true), "<unreadable>") << type;
}

}  // namespace
