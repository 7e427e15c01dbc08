// Texts grown join by join: whatever held a text before it grew (another
// variable, a list, a field, a parameter, a result, a closure) still reads
// what it held, and the growth costs in proportion to the text, not to its
// square.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "play_harness.h"
#include "quib/play.h"
#include "quib/play/compiler.h"

namespace {

struct Ran {
  std::string out;
  uint64_t collections = 0;
  const quib::ObjString *text(const std::string &global) const {
    auto it = globals.find(global);
    return it != globals.end() && it->second.isObj(quib::ObjKind::String) ? quib::asString(it->second) : nullptr;
  }
  std::unordered_map<std::string, quib::Value> globals;
};

// Compiles and runs a conversational program; the heap lives on in `heap`
// so the globals it leaves can be looked at.
Ran run(quib::Heap &heap, const std::string &source) {
  Ran r;
  quib::CompileResult compiled = quib::compileQuib(source, heap);
  if (!compiled.ok) {
    r.out = compiled.error;
    return r;
  }
  std::ostringstream out, err;
  quib::VM vm(heap);
  vm.setOutput(out, err);
  vm.interpret(compiled.chunk);
  r.out = out.str() + err.str();
  r.collections = heap.collections;
  r.globals = vm.globals;
  return r;
}

std::string run(const std::string &source, bool stress) {
  quib::Heap heap(262144);
  heap.setStress(stress);
  return run(heap, source).out;
}

// `t` grows after something else took it; each case prints what that holder
// reads, then the grown text.
const char *const kGrow = "RECIPE grow WITH s\n  SET s TO s AND \"!\"\n  GIVE BACK s\nEND FUNCTION\n";
const char *const kBox = "BLUEPRINT Box\n  HAS label SET TO \"\"\n  METHOD add WITH x\n"
                         "    SET SELF.label TO SELF.label AND x\n  END METHOD\nEND BLUEPRINT\n";

struct AliasCase {
  const char *name;
  std::string program;
  std::string out;
};

const AliasCase kAliasCases[] = {
    {"another global", "SET u TO t\nSET t TO t AND \"b\"\nSAY u\nSAY t\n", "a1\na1b\n"},
    {"both grow from one text", "SET u TO t\nSET t TO t AND \"b\"\nSET u TO u AND \"c\"\nSAY u\nSAY t\n",
     "a1c\na1b\n"},
    {"the holder grows first", "SET u TO t\nSET u TO u AND \"c\"\nSET t TO t AND \"b\"\nSAY u\nSAY t\n",
     "a1c\na1b\n"},
    {"a local of a function",
     "RECIPE f WITH n\n  SET s TO \"x\" AND n\n  SET k TO s\n  SET s TO s AND \"y\"\n  SAY k\n  GIVE BACK s\n"
     "END FUNCTION\nSAY ASK f WITH 7\nSAY t\n",
     "x7\nx7y\na1\n"},
    {"a list item", "SET xs TO MAKE LIST WITH t, 0\nSET t TO t AND \"b\"\nSAY ITEM AT 0 OF xs\nSAY t\n",
     "a1\na1b\n"},
    {"a field", std::string(kBox) + "SET b TO NEW Box\nSET b.label TO t\nSET t TO t AND \"b\"\nSAY b.label\nSAY t\n",
     "a1\na1b\n"},
    {"a field that grows",
     std::string(kBox) + "SET b TO NEW Box\nASK b TO add WITH t\nSET u TO b.label\nASK b TO add WITH 2\n"
                         "SET label OF b TO label OF b AND 3\nSAY u\nSAY b.label\nSAY t\n",
     "a1\na123\na1\n"},
    {"a parameter the function grows", std::string(kGrow) + "SET g TO ASK grow WITH t\nSAY t\nSAY g\n", "a1\na1!\n"},
    {"a result grown again",
     std::string(kGrow) + "SET g TO ASK grow WITH t\nSET t TO t AND \"b\"\nSET g TO g AND \"?\"\nSAY t\nSAY g\n",
     "a1b\na1!?\n"},
    {"a returned text its function keeps",
     "RECIPE keep WITH s\n  RECIPE give\n    GIVE BACK s\n  END FUNCTION\n  GIVE BACK give\nEND FUNCTION\n"
     "SET k TO ASK keep WITH t\nSET r TO ASK k\nSET r TO r AND \"r\"\nSET t TO t AND \"b\"\nSAY ASK k\nSAY r\nSAY t\n",
     "a1\na1r\na1b\n"},
    {"joined to itself", "SET u TO t\nSET t TO t AND t\nSET t TO t AND u\nSAY u\nSAY t\n", "a1\na1a1a1\n"},
    {"an older value joined on in one chain", "SET u TO t\nSET t TO t AND \"b\"\nSET t TO t AND u AND t AND 5\nSAY u\nSAY t\n",
     "a1\na1ba1a1b5\n"},
    {"compared after growing", "SET u TO t\nSET t TO t AND \"\"\nSAY u EQUALS t\nSET t TO t AND \"b\"\nSAY u EQUALS t\n",
     "true\nfalse\n"},
    {"a piece joined in front", "SET u TO t\nSET t TO \"z\" AND t\nSET t TO t AND \"b\"\nSAY u\nSAY t\n",
     "a1\nza1b\n"},
};

class TextGrowth : public quib_test::GcModes {};

TEST_P(TextGrowth, WhatHeldATextBeforeItGrewReadsWhatItHeld) {
  for (const AliasCase &c : kAliasCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run("SET t TO \"a\" AND 1\n" + c.program, GetParam()), c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Play, TextGrowth, ::testing::Values(false, true), quib_test::gcModeName);

// 20,000 steps in each shape. Copying the text on every join would charge the
// heap the square of its length, a collection every few joins; growing it
// charges the bytes joined and a small text per join, which even the 80,000
// joins of the busiest shape pay with under a dozen collections.
// The text read half way shows a prefix of the same buffer, which holds the
// whole text in at most twice its room.
TEST(TextGrowthCost, EachShapeGrowsOneBufferInLinearCost) {
  struct Shape {
    const char *name;
    std::string program;
  };
  const std::string loop = "SET i TO 0\nWHILE i IS LESS THAN 20000 DO\n";
  const std::string half = "  IF i EQUALS 9999 DO\n    SET half TO t\n  END IF\n";
  const Shape shapes[] = {
      {"a global, digits then a constant", "SET t TO \"\"\n" + loop + "  SET t TO t AND i AND \",\"\n" + half +
                                               "  SET i TO i ADD 1\nEND WHILE\n"},
      {"a global, a fresh piece", "SET t TO \"\"\n" + loop + "  SET t TO t AND (i AND \",\")\n" + half +
                                      "  SET i TO i ADD 1\nEND WHILE\n"},
      {"a function's result", "RECIPE piece WITH n\n  GIVE BACK n AND \",\"\nEND FUNCTION\nSET t TO \"\"\n" + loop +
                                  "  SET t TO t AND ASK piece WITH i\n" + half + "  SET i TO i ADD 1\nEND WHILE\n"},
      {"one at a time, three texts at once",
       "SET t TO \"\"\nSET v TO \"\"\nSET w TO \"\"\n" + loop +
           "  SET t TO t AND i\n  SET v TO v AND \"-\"\n  SET t TO t AND \",\"\n  SET w TO w AND i\n" + half +
           "  SET i TO i ADD 1\nEND WHILE\n"},
      {"a local", "RECIPE build WITH n\n  SET s TO \"\"\n  SET i TO 0\n  WHILE i IS LESS THAN n DO\n"
                  "    SET s TO s AND i AND \",\"\n    SET i TO i ADD 1\n  END WHILE\n  GIVE BACK s\nEND FUNCTION\n"
                  "SET half TO ASK build WITH 10000\nSET t TO ASK build WITH 20000\n"},
      {"a field", std::string(kBox) + "SET b TO NEW Box\n" + loop + "  ASK b TO add WITH i AND \",\"\n" +
                      "  IF i EQUALS 9999 DO\n    SET half TO b.label\n  END IF\n" +
                      "  SET i TO i ADD 1\nEND WHILE\nSET t TO b.label\n"},
  };
  std::string want, wantHalf;
  for (int i = 0; i < 20000; i++) {
    want += std::to_string(i) + ",";
    if (i == 9999) wantHalf = want;
  }
  for (const Shape &s : shapes) {
    SCOPED_TRACE(s.name);
    quib::Heap heap(262144);
    Ran r = run(heap, s.program);
    EXPECT_EQ(r.out, "");
    const quib::ObjString *t = r.text("t"), *h = r.text("half");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(t->text(), want);
    EXPECT_EQ(h->text(), wantHalf);
    EXPECT_LE(r.collections, 12u);
    const std::string &buffer = t->owner()->chars;
    EXPECT_LE(buffer.capacity(), 2 * want.size());
    if (std::string(s.name) != "a local") {
      EXPECT_EQ(h->owner(), t->owner());
    }
    if (const quib::ObjString *w = r.text("w")) {
      EXPECT_EQ(w->length, want.size() - 20000);
    }
  }
}

// A short text kept while the longer texts grown from it are dropped: the
// collection gives back the tail they grew, and the short one grows again.
TEST(TextGrowthCost, ADroppedLongerTextLeavesNoTailBehind) {
  quib::Heap heap(262144);
  Ran r = run(heap,
              "SET keep TO \"k\" AND 1\nSET t TO keep\nSET i TO 0\nWHILE i IS LESS THAN 20000 DO\n"
              "  SET t TO t AND i\n  SET i TO i ADD 1\nEND WHILE\nSET t TO 0\nSAY keep\n");
  EXPECT_EQ(r.out, "k1\n");
  const quib::ObjString *keep = r.text("keep");
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(keep->owner()->chars.size(), 2u);
  EXPECT_LT(keep->owner()->chars.capacity(), 1024u);
}

}  // namespace
