// Field storage of instances: the slots a blueprint gives each field name,
// and the value array an instance keeps them in; the items of lists.

#include <algorithm>
#include <new>

#include "quib/play/object.h"

namespace quib {

int FieldSlots::find(const std::string &name) const {
  // Short lists are searched directly; the index is empty until add reaches kIndexFrom names.
  if (names.size() < kIndexFrom) {
    for (size_t i = 0; i < names.size(); i++)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  }
  auto it = index.find(name);
  return it == index.end() ? -1 : static_cast<int>(it->second);
}

uint32_t FieldSlots::add(const std::string &name) {
  int found = find(name);
  if (found >= 0) return static_cast<uint32_t>(found);
  uint32_t slot = static_cast<uint32_t>(names.size());
  names.push_back(name);
  // On reaching kIndexFrom the index takes in all names so far, the new one included; after that
  // only the new name is added.
  if (names.size() == kIndexFrom)
    for (size_t i = 0; i < names.size(); i++) index.emplace(names[i], static_cast<uint32_t>(i));
  else if (names.size() > kIndexFrom)
    index.emplace(name, slot);
  return slot;
}

ValueList::ValueList(uint32_t r) : values(inlineValues()), room(r) {
  for (uint32_t i = 0; i < room; i++) new (values + i) Value();
}

ValueList::~ValueList() {
  // A separate buffer starts one cell before `values`, at the cell where grow keeps the capacity.
  if (ownsBuffer()) delete[] (values - 1);
}

void ValueList::grow(size_t atLeast) {
  // A capacity of 4 asked for 5 grows to 8, and one more cell is allocated in front for the
  // capacity.
  size_t grown = std::max<size_t>({4, 2 * capacity(), atLeast});
  Value *buffer = new Value[grown + 1];
  buffer[0].as.raw = grown;
  std::copy(values, values + count, buffer + 1);
  if (ownsBuffer()) delete[] (values - 1);
  values = buffer + 1;
}

ObjInstance::ObjInstance(ObjClass *k, uint32_t r)
    : Obj(ObjKind::Instance), klass(k), capacity(r), values(inlineValues()), room(r) {
  std::fill(values, values + room, absentValue());
}

ObjInstance::~ObjInstance() {
  if (values != inlineValues()) delete[] values;
}

ObjInstance *ObjInstance::create(void *memory, ObjClass *klass, uint32_t room) {
  return new (memory) ObjInstance(klass, room);
}

void ObjInstance::destroy(ObjInstance *instance) { instance->~ObjInstance(); }

// Looking a name up never gives it a slot, unlike setField.
Value *ObjInstance::field(const std::string &name) {
  if (klass == nullptr) return nullptr;
  int slot = klass->slots.find(name);
  return slot < 0 ? nullptr : fieldAt(static_cast<uint32_t>(slot));
}

void ObjInstance::reach(uint32_t slot) {
  if (slot >= capacity) {
    // With capacity 2 and slot 5 the new size is max(4, 4, 6) = 6. Pointers into the old array no
    // longer hold after this.
    uint32_t grown = std::max<uint32_t>({4, 2 * capacity, slot + 1});
    Value *moved = new Value[grown];
    std::copy(values, values + count, moved);
    std::fill(moved + count, moved + grown, absentValue());
    if (values != inlineValues()) delete[] values;
    values = moved;
    capacity = grown;
  }
  if (slot >= count) count = slot + 1;  // the slots between stay absent
}

bool ObjInstance::setField(const std::string &name, Value value) {
  if (klass == nullptr) return false;
  // A new name gets its slot in the blueprint, shared by its instances; the others make room only
  // when reach is called for them.
  uint32_t slot = klass->slots.add(name);
  reach(slot);
  values[slot] = value;
  return true;
}

}  // namespace quib
