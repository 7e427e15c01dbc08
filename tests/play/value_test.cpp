// Truthiness and printed forms of values and objects.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quib/play.h"

using namespace quib;

namespace {

Value num(double d) { return Value::number(d); }
// A null pointer is allowed here: the tables below expect the resulting value to print as "nil"
// and to be falsy.
Value obj(Obj *o) { return Value::object(o); }

// Plain digits give way to an exponent once the number needs more than six digits before the
// point: 100000 prints whole, 1000000 as 1e+06, and 1234567 is also rounded, to 1.23457e+06.
// Rounding hides the binary error of 0.1 + 0.2, while the sign survives on zero and on NaN.
TEST(PlayValue, NumbersPrintWithSixSignificantDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {3, "3"},           {0.5, "0.5"},        {1.0 / 3, "0.333333"},   {1000000, "1e+06"},
      {0.00001, "1e-05"}, {-0.0, "-0"},        {100000, "100000"},      {1234567, "1.23457e+06"},
      {0.1 + 0.2, "0.3"}, {inf, "inf"},        {-inf, "-inf"},          {std::nan(""), "nan"},
      {-std::nan(""), "-nan"}, {-2.5, "-2.5"},
  };
  for (const auto &c : cases) EXPECT_EQ(num(c.value).toString(), c.text) << c.value;
}

// A missing name shows differently by kind: a function or closure prints "?", a blueprint prints
// its empty name as it is, and an instance prints "?" only when it has no class at all.
TEST(PlayValue, PrintedFormsOfEveryKind) {
  Heap heap;
  ObjClass *dog = heap.allocateClass("Dog");
  ObjClass *unnamed = heap.allocateClass("");
  ObjFunction *speak = heap.allocateFunction("speak", 0);
  ObjFunction *anon = heap.allocateFunction("", 0);
  ObjArray *inner = heap.allocateArray(2);
  inner->items = {num(2), obj(heap.allocateString("a"))};
  ObjArray *outer = heap.allocateArray(3);
  outer->items = {num(1), obj(inner), Value::nil()};
  const struct {
    Value value;
    const char *text;
  } cases[] = {
      {Value::nil(), "nil"},
      {Value::boolean(true), "true"},
      {Value::boolean(false), "false"},
      {obj(nullptr), "nil"},
      {obj(heap.allocateString("hi there")), "hi there"},
      {obj(outer), "[1, [2, a], nil]"},
      {obj(heap.allocateArray(0)), "[]"},
      {obj(speak), "<fn speak>"},
      {obj(anon), "<fn ?>"},
      {obj(dog), "<blueprint Dog>"},
      {obj(unnamed), "<blueprint >"},
      {obj(heap.allocateInstance(dog)), "<Dog instance>"},
      {obj(heap.allocateInstance(unnamed)), "< instance>"},
      {obj(heap.allocateInstance(nullptr)), "<? instance>"},
      {obj(heap.allocateBoundMethod(Value::nil(), speak)), "<bound method>"},
      {obj(heap.allocateContract("Speaker")), "<contract Speaker>"},
      {obj(heap.allocateClosure(speak)), "<closure speak>"},
      {obj(heap.allocateClosure(anon)), "<closure ?>"},
      {obj(heap.allocateClosure(nullptr)), "<closure ?>"},
      {obj(heap.allocateUpvalue(0)), "<upvalue>"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.value.toString(), c.text);
  // Bytes print as they are, the NUL included.
  EXPECT_EQ(obj(heap.allocateString(std::string("a\0b", 3))).toString(), std::string("a\0b", 3));
}

// Only nil, false, a null object and zero of either sign are falsy. NaN counts as true, and so do
// an empty text and an empty list.
TEST(PlayValue, Truthiness) {
  Heap heap;
  const struct {
    Value value;
    bool truthy;
  } cases[] = {
      {Value::nil(), false},
      {Value::boolean(false), false},
      {Value::boolean(true), true},
      {num(0), false},
      {num(-0.0), false},
      {num(std::nan("")), true},
      {num(-1), true},
      {obj(heap.allocateString("")), true},
      {obj(heap.allocateArray(0)), true},
      {obj(nullptr), false},
  };
  for (const auto &c : cases) EXPECT_EQ(c.value.isTruthy(), c.truthy) << c.value.toString();
}

TEST(PlayValue, DeeplyNestedListPrintsWithoutRecursion) {
  Heap heap;
  Value v = Value::nil();
  // Deep enough that a printer calling itself once per level would be likely to exhaust the native
  // stack.
  const int depth = 200000;
  for (int i = 0; i < depth; i++) {
    // The argument adds no items, so the push below makes the list's single item, the previous
    // list or, innermost, nil.
    ObjArray *list = heap.allocateArray(1);
    list->items.push_back(v);
    v = obj(list);
  }
  std::string text = v.toString();
  EXPECT_EQ(text, std::string(depth, '[') + "nil" + std::string(depth, ']'));
}

TEST(PlayValue, ListHoldingItselfPrintsAnEllipsis) {
  Heap heap;
  ObjArray *list = heap.allocateArray(2);
  // The list has to exist before it can hold itself, so its items are set after allocation.
  // Printing must stop at the second meeting with it or never end.
  list->items = {num(1), obj(list)};
  EXPECT_EQ(obj(list).toString(), "[1, [...]]");
}

}  // namespace
