#pragma once
// The nine kinds of Play heap objects. Each begins with the Obj header; all of
// them belong to the quib::Heap that allocated them.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "quib/play/bytecode.h"
#include "quib/play/value.h"

namespace quib {

struct ObjClass;
struct ObjContract;
struct ObjFunction;
struct ObjUpvalue;

struct ObjString : Obj {
  std::string chars;  // any bytes
  explicit ObjString(std::string text) : Obj(ObjKind::String), chars(std::move(text)) {}
};

struct ObjArray : Obj {
  std::vector<Value> items;
  ObjArray() : Obj(ObjKind::Array) {}
};

// One capture of a function: a slot of the directly enclosing function
// (isLocal 1) or an upvalue of the enclosing closure (isLocal 0).
struct UpvalueDesc {
  uint8_t isLocal;
  uint8_t index;
};

struct ObjFunction : Obj {
  std::string name;
  int32_t arity;
  Chunk chunk;
  ObjClass *ownerClass = nullptr;  // set when bound as a method
  bool isMethod = false;
  bool isStatic = false;
  bool isPrivate = false;
  std::vector<UpvalueDesc> upvalues;
  ObjFunction(std::string n, int32_t a) : Obj(ObjKind::Function), name(std::move(n)), arity(a) {}
};

// One field declaration of a blueprint. The default is computed once, when
// the declaration runs, and shared by every instance made afterwards.
struct FieldInfo {
  std::string name;
  Value defaultValue;
  bool isPrivate = false;
  ObjClass *owner = nullptr;
};

struct ObjClass : Obj {
  std::string name;
  ObjClass *superclass = nullptr;
  std::unordered_map<std::string, ObjFunction *> methods;
  std::vector<FieldInfo> fields;  // in declaration order
  std::unordered_map<std::string, Value> statics;
  std::vector<ObjContract *> contracts;  // in the order implemented
  explicit ObjClass(std::string n) : Obj(ObjKind::Class), name(std::move(n)) {}
  ~ObjClass();
};

struct ObjInstance : Obj {
  ObjClass *klass;
  std::unordered_map<std::string, Value> fields;
  explicit ObjInstance(ObjClass *k) : Obj(ObjKind::Instance), klass(k) {}
};

struct ObjBoundMethod : Obj {
  Value receiver;
  ObjFunction *method;
  ObjBoundMethod(Value r, ObjFunction *m) : Obj(ObjKind::BoundMethod), receiver(r), method(m) {}
};

struct ObjContract : Obj {
  std::string name;
  std::unordered_map<std::string, int32_t> methods;  // required arity, -1 for any
  explicit ObjContract(std::string n) : Obj(ObjKind::Contract), name(std::move(n)) {}
};

struct ObjClosure : Obj {
  ObjFunction *function;
  std::vector<ObjUpvalue *> upvalues;  // one per upvalue of the function, null until captured
  explicit ObjClosure(ObjFunction *f) : Obj(ObjKind::Closure), function(f) {}
};

// A captured variable. While open it designates a position of the VM's stack
// (a position, not an address: the stack's storage may move as it grows);
// once closed it designates its own `closed` field.
struct ObjUpvalue : Obj {
  uint32_t position;
  bool isOpen = true;
  Value closed;
  ObjUpvalue *nextOpen = nullptr;
  explicit ObjUpvalue(uint32_t p) : Obj(ObjKind::Upvalue), position(p) {}
};

// Casts for code that has checked the kind.
inline ObjString *asString(Value v) { return static_cast<ObjString *>(v.asObject()); }
inline ObjArray *asArray(Value v) { return static_cast<ObjArray *>(v.asObject()); }
inline ObjFunction *asFunction(Value v) { return static_cast<ObjFunction *>(v.asObject()); }
inline ObjClass *asClass(Value v) { return static_cast<ObjClass *>(v.asObject()); }
inline ObjInstance *asInstance(Value v) { return static_cast<ObjInstance *>(v.asObject()); }
inline ObjBoundMethod *asBoundMethod(Value v) { return static_cast<ObjBoundMethod *>(v.asObject()); }
inline ObjContract *asContract(Value v) { return static_cast<ObjContract *>(v.asObject()); }
inline ObjClosure *asClosure(Value v) { return static_cast<ObjClosure *>(v.asObject()); }

}  // namespace quib
