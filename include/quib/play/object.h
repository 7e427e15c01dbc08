#pragma once
// The nine kinds of Play heap objects. Each begins with the Obj header; all of
// them belong to the quib::Heap that allocated them.

#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quib/play/bytecode.h"
#include "quib/play/value.h"

namespace quib {

struct ObjClass;
struct ObjContract;
struct ObjFunction;
struct ObjUpvalue;

// A text: the first `length` bytes of a buffer, its own (`chars`) or that of
// the text it was grown from (`base`). A join whose left text reaches the end
// of a growable buffer appends there and makes a new text over the longer
// buffer, so a text grown join by join is not copied every time. Bytes a
// text shows never change: a buffer only ever grows past every text over it.
struct ObjString : Obj {
  std::string chars;          // the buffer, when base is null; any bytes
  ObjString *base = nullptr;  // the text whose buffer this one shows, if not its own
  size_t length;
  bool growable = false;  // a join made the buffer: joins may append to it
  size_t reach = 0;       // while a collection marks: the longest marked text over the buffer
  explicit ObjString(std::string text)
      : Obj(ObjKind::String), chars(std::move(text)), length(chars.size()) {}
  ObjString(ObjString *over, size_t n) : Obj(ObjKind::String), base(over), length(n) {}

  // The text's bytes, valid until the next append to its buffer.
  std::string_view text() const { return {(base ? base : this)->chars.data(), length}; }
  // The buffer this text shows.
  ObjString *owner() { return base ? base : this; }
  const ObjString *owner() const { return base ? base : this; }
  // Its bytes as a whole string of their own, or null when the text shows a
  // part of a buffer (constants and names always own theirs whole).
  const std::string *whole() const { return base == nullptr && length == chars.size() ? &chars : nullptr; }
};

// The items of a list. They live right after the list object, in the room
// it was made with (a list is made with the items it holds, so one block
// holds both); a list that outgrows the room moves them to a buffer of its
// own, whose first slot keeps the buffer's capacity.
class ValueList {
 public:
  ValueList(const ValueList &) = delete;
  ValueList &operator=(const ValueList &) = delete;
  ValueList &operator=(std::initializer_list<Value> values) {
    assign(values.begin(), values.end());
    return *this;
  }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  size_t capacity() const { return ownsBuffer() ? static_cast<size_t>(values[-1].as.raw) : room; }
  // The items the list object itself has room for, moved out or not.
  size_t inlineRoom() const { return room; }
  Value &operator[](size_t i) { return values[i]; }
  const Value &operator[](size_t i) const { return values[i]; }
  Value *data() { return values; }
  Value *begin() { return values; }
  Value *end() { return values + count; }
  const Value *begin() const { return values; }
  const Value *end() const { return values + count; }

  void clear() { count = 0; }
  void push_back(const Value &v) {
    if (count == capacity()) grow(count + 1);
    values[count++] = v;
  }
  template <typename It>
  void assign(It first, It last) {
    size_t n = static_cast<size_t>(last - first);
    count = 0;
    if (n > capacity()) grow(n);
    for (size_t i = 0; i < n; i++, ++first) values[i] = *first;
    count = static_cast<uint32_t>(n);
  }

 private:
  friend struct ObjArray;
  explicit ValueList(uint32_t r);
  ~ValueList();
  Value *inlineValues() { return reinterpret_cast<Value *>(this + 1); }
  const Value *inlineValues() const { return reinterpret_cast<const Value *>(this + 1); }
  bool ownsBuffer() const { return values != inlineValues(); }
  void grow(size_t atLeast);

  Value *values;
  uint32_t count = 0;
  const uint32_t room;  // items right after the list object
};

struct ObjArray : Obj {
  ValueList items;  // the last member: its room follows it

  // The bytes of a list with room for `room` items after it.
  static size_t bytesFor(uint32_t room) { return sizeof(ObjArray) + size_t(room) * sizeof(Value); }
  // A new, empty list in `memory` (bytesFor(room) bytes).
  static ObjArray *create(void *memory, uint32_t room) { return new (memory) ObjArray(room); }
  // Releases what the list owns; its own bytes are the caller's.
  static void destroy(ObjArray *list) { list->~ObjArray(); }

 private:
  explicit ObjArray(uint32_t room) : Obj(ObjKind::Array), items(room) {}
  ~ObjArray() = default;
};
static_assert(sizeof(ObjArray) == sizeof(Obj) + sizeof(ValueList), "a list's room starts right after its items");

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

// The field names that the instances of one blueprint have held, each with
// its slot in their value arrays: the declared fields of the chain (root
// first), then names set without a declaration, as they come. Append-only,
// so a name keeps its slot for the blueprint's whole life.
class FieldSlots {
 public:
  // The slot of `name`, or -1.
  int find(const std::string &name) const;
  // The slot of `name`, given one when it has none yet.
  uint32_t add(const std::string &name);
  size_t size() const { return names.size(); }
  const std::string &nameAt(size_t slot) const { return names[slot]; }

 private:
  // A handful of names is searched in order; more get an index as well.
  static constexpr size_t kIndexFrom = 8;
  std::vector<std::string> names;
  std::unordered_map<std::string, uint32_t> index;
};

// What a slot of an instance holds while the instance has no field of that
// name (another instance of the blueprint has one). No value outside the
// instance's own storage ever carries this tag.
constexpr ValueTag kAbsentTag = static_cast<ValueTag>(0xFF);
inline Value absentValue() {
  Value v;
  v.tag = kAbsentTag;
  return v;
}

struct ObjClass : Obj {
  std::string name;
  ObjClass *superclass = nullptr;
  std::unordered_map<std::string, ObjFunction *> methods;
  std::vector<FieldInfo> fields;  // in declaration order
  std::unordered_map<std::string, Value> statics;
  std::vector<ObjContract *> contracts;  // in the order implemented
  // Where instances of exactly this blueprint keep each field.
  FieldSlots slots;
  // The fields of a new instance, slot by slot: every default of the chain
  // applied root first. Made again whenever the heap's epoch has moved
  // since (a declaration ran, or a collection), as the chain may have.
  std::vector<Value> initialFields;
  uint64_t initialEpoch = ~uint64_t(0);
  explicit ObjClass(std::string n) : Obj(ObjKind::Class), name(std::move(n)) {}
  ~ObjClass();
};

// An instance keeps its fields in one array of values, indexed by the slots
// of its blueprint: right after the object itself (room for the blueprint's
// slots as they stood when the instance was made), or in an array of its
// own once a field beyond that room is set.
struct ObjInstance : Obj {
  ObjClass *klass;
  uint32_t count = 0;     // slots in use; a slot past it is absent too
  uint32_t capacity = 0;  // room in `values`
  Value *values;
  const uint32_t room;    // slots right after the object

  // The bytes of an instance with room for `room` slots after it.
  static size_t bytesFor(uint32_t room) { return sizeof(ObjInstance) + size_t(room) * sizeof(Value); }
  // A new instance in `memory` (bytesFor(room) bytes), its slots all absent.
  static ObjInstance *create(void *memory, ObjClass *klass, uint32_t room);
  // Releases what the instance owns; its own bytes are the caller's.
  static void destroy(ObjInstance *instance);

  // The field of that name, or null when the instance has none.
  Value *field(const std::string &name);
  // The field in `slot`, or null when it is absent.
  Value *fieldAt(uint32_t slot) {
    return slot < count && values[slot].tag != kAbsentTag ? &values[slot] : nullptr;
  }
  // Sets (creating it when absent) the field of that name; false only for
  // an instance without a blueprint, which has nowhere to keep a name.
  bool setField(const std::string &name, Value value);
  // Makes `slot` usable (present or absent), growing the storage.
  void reach(uint32_t slot);

 private:
  ObjInstance(ObjClass *k, uint32_t room);
  ~ObjInstance();
  Value *inlineValues() { return reinterpret_cast<Value *>(this + 1); }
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
