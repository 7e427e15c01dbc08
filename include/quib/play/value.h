#pragma once
// Play values: a small tagged value copied by value, and the header shared by
// every heap object. Objects are created and freed only by quib::Heap.

#include <cmath>
#include <cstdint>
#include <string>

namespace quib {

struct Obj;

enum class ValueTag : uint8_t { Nil = 0, Bool = 1, Number = 2, Object = 3 };

enum class ObjKind : uint8_t {
  String = 1,
  Array = 2,  // a list; runtime messages call it an array
  Function = 3,
  Class = 4,  // a blueprint
  Instance = 5,
  BoundMethod = 6,
  Contract = 7,
  Closure = 8,
  Upvalue = 9,
};

struct Value {
  ValueTag tag = ValueTag::Nil;
  union Payload {
    uint64_t raw;  // all zero for nil
    bool boolean;
    double number;
    Obj *object;
  } as{0};

  static Value nil() { return Value{}; }
  static Value boolean(bool b) {
    Value v;
    v.tag = ValueTag::Bool;
    v.as.boolean = b;
    return v;
  }
  static Value number(double d) {
    Value v;
    v.tag = ValueTag::Number;
    v.as.number = d;
    return v;
  }
  static Value object(Obj *o) {
    Value v;
    v.tag = ValueTag::Object;
    v.as.object = o;
    return v;
  }

  bool isNil() const { return tag == ValueTag::Nil; }
  bool isBool() const { return tag == ValueTag::Bool; }
  bool isNumber() const { return tag == ValueTag::Number; }
  bool isObject() const { return tag == ValueTag::Object; }
  bool asBool() const { return as.boolean; }
  double asNumber() const { return as.number; }
  Obj *asObject() const { return as.object; }
  // True for a non-null object of the given kind.
  inline bool isObj(ObjKind kind) const;

  bool isTruthy() const;
  std::string toString() const;
  // Appends the same text toString() gives.
  void appendTo(std::string &text) const;
};

// The header that begins every heap object.
struct Obj {
  ObjKind kind;
  bool marked = false;
  Obj *next = nullptr;  // the object allocated before this one

 protected:
  explicit Obj(ObjKind k) : kind(k) {}
};

inline bool Value::isObj(ObjKind kind) const {
  return tag == ValueTag::Object && as.object != nullptr && as.object->kind == kind;
}

// The printed form of a number: six significant digits, general notation.
std::string formatNumber(double d);

// x × y, where a zero product of whole numbers is the zero without a sign:
// 0 × -1 is 0, as whole numbers multiply in the Build.
inline double wholeAwareProduct(double x, double y) {
  const double r = x * y;
  return r == 0 && x == std::trunc(x) && y == std::trunc(y) ? 0.0 : r;
}

}  // namespace quib
