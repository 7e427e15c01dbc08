// Allocation, marking, sweeping and freeing of Play objects.

#include "quib/play/heap.h"

#include <algorithm>
#include <new>

namespace quib {

// A blueprint owns its maps and lists; what they point to belongs to the heap.
ObjClass::~ObjClass() = default;

#if defined(__SANITIZE_ADDRESS__)
// With AddressSanitizer each block comes straight from operator new, so a use after free is
// reported instead of landing in recycled slab memory.
#define QUIB_POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUIB_POOL_BYPASS 1
#endif
#endif

// Blocks on the free lists lie inside the slabs, so releasing the slabs releases them too. No
// destructors run here; the objects must be gone already.
ObjectPool::~ObjectPool() {
  for (void *slab : slabs) ::operator delete(slab);
}

void *ObjectPool::take(size_t bytes) {
  // Sizes round up to whole granules: 1 to kGranule bytes give class 0, kGranule + 1 gives class
  // 1. Classes from kClasses on go to operator new.
  size_t cls = (bytes + kGranule - 1) / kGranule - 1;
#ifndef QUIB_POOL_BYPASS
  if (cls < kClasses) {
    if (FreeBlock *block = freeBlocks[cls]) {
      freeBlocks[cls] = block->next;
      return block;
    }
    size_t size = (cls + 1) * kGranule;
    // What is left of the old slab is abandoned until the pool dies. Only one new slab is fetched,
    // so kSlabBytes has to hold at least the largest class.
    if (static_cast<size_t>(limit - cursor) < size) {
      slabs.push_back(::operator new(kSlabBytes));
      cursor = static_cast<char *>(slabs.back());
      limit = cursor + kSlabBytes;
    }
    void *block = cursor;
    cursor += size;
    return block;
  }
#endif
  (void)cls;
  return ::operator new(bytes);
}

// Blocks carry no size of their own, so `bytes` must give the same class as in take. The list link
// overwrites the start of the block, so the object's destructor must have run before.
void ObjectPool::give(void *block, size_t bytes) {
  size_t cls = (bytes + kGranule - 1) / kGranule - 1;
#ifndef QUIB_POOL_BYPASS
  if (cls < kClasses) {
    auto *free = static_cast<FreeBlock *>(block);
    free->next = freeBlocks[cls];
    freeBlocks[cls] = free;
    return;
  }
#endif
  (void)cls;
  ::operator delete(block);
}

Heap::Heap(unsigned) {}

Heap::~Heap() {
  Obj *o = objects;
  while (o != nullptr) {
    // The link is read first because freeObject releases the memory that holds it.
    Obj *next = o->next;
    freeObject(o);
    o = next;
  }
  objects = nullptr;
}

namespace {

// Byte charges by kind: added at allocation, taken back when freed. Names and
// list capacities never change after allocation, so both agree; a text's
// buffer grows only by joins, which add its growth to the count.
uint64_t charge(const ObjString *o) { return 32 + o->chars.size(); }
uint64_t charge(const ObjArray *o) { return 20 + 12 * uint64_t(o->items.capacity()); }
uint64_t charge(const ObjFunction *o) { return 92 + o->name.size(); }
uint64_t charge(const ObjClass *o) { return 144 + o->name.size(); }
uint64_t charge(const ObjInstance *) { return 40; }
uint64_t charge(const ObjBoundMethod *) { return 24; }
uint64_t charge(const ObjContract *o) { return 60 + o->name.size(); }
uint64_t charge(const ObjClosure *o) { return 24 + 4 * uint64_t(o->upvalues.size()); }
uint64_t charge(const ObjUpvalue *) { return 28; }

}  // namespace

uint64_t Heap::chargeOf(const Obj *o) {
  switch (o->kind) {
    case ObjKind::String: return charge(static_cast<const ObjString *>(o));
    case ObjKind::Array: return charge(static_cast<const ObjArray *>(o));
    case ObjKind::Function: return charge(static_cast<const ObjFunction *>(o));
    case ObjKind::Class: return charge(static_cast<const ObjClass *>(o));
    case ObjKind::Instance: return charge(static_cast<const ObjInstance *>(o));
    case ObjKind::BoundMethod: return charge(static_cast<const ObjBoundMethod *>(o));
    case ObjKind::Contract: return charge(static_cast<const ObjContract *>(o));
    case ObjKind::Closure: return charge(static_cast<const ObjClosure *>(o));
    case ObjKind::Upvalue: return charge(static_cast<const ObjUpvalue *>(o));
  }
  return 0;
}

// In stress mode a collection runs ahead of each allocation, before the new object exists, so it
// cannot sweep that object. Whatever the caller passes in, such as the owner of a text or a
// blueprint, must be reachable from the roots at that moment.
void Heap::beforeAllocate() {
  if (stress && stressRoots && !collecting) collect(stressRoots);
}

// Fits only objects that take exactly sizeof(T) bytes from the pool. Lists and instances have room
// behind them and are freed by their own cases in freeObject.
template <typename T>
void Heap::destroy(T *object) {
  object->~T();
  pool.give(object, sizeof(T));
}

// The object must be complete when it comes here, since its charge is computed from its present
// contents. It starts unmarked, so the next sweep frees it unless marking reaches it.
template <typename T>
T *Heap::track(T *object) {
  object->marked = false;
  object->next = objects;
  objects = object;
  bytesAllocated += charge(object);
  return object;
}

ObjString *Heap::allocateString(std::string text) {
  beforeAllocate();
  return track(new (pool.take(sizeof(ObjString))) ObjString(std::move(text)));
}

ObjString *Heap::allocateTextOver(ObjString *owner, size_t length) {
  beforeAllocate();
  return track(new (pool.take(sizeof(ObjString))) ObjString(owner, length));
}

ObjArray *Heap::allocateArray(unsigned capacity) {
  beforeAllocate();
  // The list and its items in one block: a freed one of the same size is
  // reused from the pool's free list.
  return track(ObjArray::create(pool.take(ObjArray::bytesFor(capacity)), capacity));
}

// Functions, blueprints and contracts come from plain new, not the pool, and freeObject must match
// that with delete.
ObjFunction *Heap::allocateFunction(std::string name, int arity) {
  beforeAllocate();
  return track(new ObjFunction(std::move(name), arity));
}

ObjClass *Heap::allocateClass(std::string name) {
  beforeAllocate();
  return track(new ObjClass(std::move(name)));
}

ObjInstance *Heap::allocateInstance(ObjClass *klass) {
  beforeAllocate();
  // Room for every slot the blueprint has given so far: the fields a new
  // instance starts with, and those its siblings were given later.
  uint32_t room = klass ? static_cast<uint32_t>(klass->slots.size()) : 0;
  return track(ObjInstance::create(pool.take(ObjInstance::bytesFor(room)), klass, room));
}

ObjBoundMethod *Heap::allocateBoundMethod(Value receiver, ObjFunction *method) {
  beforeAllocate();
  return track(new (pool.take(sizeof(ObjBoundMethod))) ObjBoundMethod(receiver, method));
}

ObjContract *Heap::allocateContract(std::string name) {
  beforeAllocate();
  return track(new ObjContract(std::move(name)));
}

ObjClosure *Heap::allocateClosure(ObjFunction *function) {
  beforeAllocate();
  auto *closure = new (pool.take(sizeof(ObjClosure))) ObjClosure(function);
  // The list is sized before track so that the charge includes it: two upvalues give 24 + 4 * 2 =
  // 32. The null entries are harmless to marking, because gray skips null.
  closure->upvalues.assign(function ? function->upvalues.size() : 0, nullptr);
  return track(closure);
}

ObjUpvalue *Heap::allocateUpvalue(uint32_t stackPosition) {
  beforeAllocate();
  return track(new (pool.take(sizeof(ObjUpvalue))) ObjUpvalue(stackPosition));
}

// The mark is set when an object is pushed, not when it is popped, so each object enters the stack
// once per collection and cycles end.
void Heap::gray(Obj *o) {
  if (o == nullptr || o->marked) return;
  o->marked = true;
  grayStack.push_back(o);
}

// Grays everything one marked object references.
void Heap::blacken(Obj *o) {
  auto grayValue = [this](const Value &v) {
    if (v.isObject()) gray(v.asObject());
  };
  switch (o->kind) {
    case ObjKind::String: {
      auto *s = static_cast<ObjString *>(o);
      ObjString *owner = s->owner();
      // Each marked text raises its owner's reach to its own length. If texts of 5 and 9 bytes
      // survive over one buffer, reach is at least 9, and trimBuffer may not cut below that.
      owner->reach = std::max(owner->reach, s->length);
      gray(owner);
      break;
    }
    case ObjKind::Contract: break;
    case ObjKind::Array:
      for (const Value &v : static_cast<ObjArray *>(o)->items) grayValue(v);
      break;
    case ObjKind::Function: {
      auto *f = static_cast<ObjFunction *>(o);
      for (const Value &v : f->chunk.constants) grayValue(v);
      // A function and its blueprint can refer to each other; the mark test in gray stops the
      // loop.
      gray(f->ownerClass);
      break;
    }
    case ObjKind::Class: {
      auto *k = static_cast<ObjClass *>(o);
      gray(k->superclass);
      for (auto &m : k->methods) gray(m.second);
      for (auto &field : k->fields) grayValue(field.defaultValue);
      for (const Value &v : k->initialFields) grayValue(v);
      for (auto &s : k->statics) grayValue(s.second);
      for (ObjContract *c : k->contracts) gray(c);
      break;
    }
    case ObjKind::Instance: {
      auto *inst = static_cast<ObjInstance *>(o);
      gray(inst->klass);
      for (uint32_t i = 0; i < inst->count; i++) grayValue(inst->values[i]);  // absent ones are no object
      break;
    }
    case ObjKind::BoundMethod: {
      auto *b = static_cast<ObjBoundMethod *>(o);
      grayValue(b->receiver);
      gray(b->method);
      break;
    }
    case ObjKind::Closure: {
      auto *c = static_cast<ObjClosure *>(o);
      gray(c->function);
      for (ObjUpvalue *u : c->upvalues) gray(u);
      break;
    }
    case ObjKind::Upvalue:
      // An open upvalue's variable lives on the VM's stack, a root itself.
      grayValue(static_cast<ObjUpvalue *>(o)->closed);
      break;
  }
}

void Heap::markValue(const Value &value) {
  if (value.isObject()) markObject(value.asObject());
}

// Pending objects wait on an explicit stack instead of in recursive calls, so a long chain of
// references cannot exhaust the native stack. The stack is empty again on return.
void Heap::markObject(Obj *object) {
  gray(object);
  while (!grayStack.empty()) {
    Obj *o = grayStack.back();
    grayStack.pop_back();
    blacken(o);
  }
}

void Heap::collect(const Roots &roots) {
  // A collection asked for while one is running is ignored, as a nested sweep would free objects
  // not yet marked.
  if (collecting) return;
  collecting = true;
  roots([this](Value &v) { markValue(v); });
  sweep();
  collecting = false;
  // bytesAllocated is what survived the sweep, so the threshold is twice the live size, but not
  // below kFirstCollection.
  nextCollection = std::max<uint64_t>(kFirstCollection, 2 * bytesAllocated);
  ++collections;
  ++epoch;
}

void Heap::collect(const std::vector<Value *> &roots) {
  collect([&roots](const Mark &mark) {
    for (Value *v : roots)
      if (v != nullptr) mark(*v);
  });
}

void Heap::sweep() {
  // `link` is the pointer that leads to the current object, either the list head or the previous
  // object's `next`, so unlinking needs no special case for the first one. After a removal it
  // stays put, since it already leads to the next object.
  Obj **link = &objects;
  while (*link != nullptr) {
    Obj *o = *link;
    if (o->marked) {
      // Clearing the mark here leaves survivors unmarked for the next collection.
      o->marked = false;
      if (o->kind == ObjKind::String) trimBuffer(static_cast<ObjString *>(o));
      link = &o->next;
    } else {
      *link = o->next;
      freeObject(o);
    }
  }
}

// The bytes of a buffer past the longest text that survived are no text's:
// they go, so a short text kept does not keep the tail that longer texts,
// now dropped, grew after it.
void Heap::trimBuffer(ObjString *s) {
  // Only a text without a base owns the buffer to cut. With 1000 bytes and a reach of 100, 900
  // bytes leave the count, and a capacity of 1000 is above 2 * 100 + 256 = 456, so the memory is
  // asked back. With a reach of 400 the limit is 1056 and the spare room stays.
  if (s->base == nullptr && s->reach < s->chars.size()) {
    uint64_t dropped = s->chars.size() - s->reach;
    bytesAllocated = dropped > bytesAllocated ? 0 : bytesAllocated - dropped;
    s->chars.resize(s->reach);
    if (s->chars.capacity() > 2 * s->reach + 256) s->chars.shrink_to_fit();
  }
  // Reach starts from 0 for the next marking, or a text that died later would still hold the
  // buffer's tail.
  s->reach = 0;
}

void Heap::freeObject(Obj *o) {
  // The charge is read while the object is still alive, and the subtraction stops at 0 because an
  // unsigned count would wrap.
  uint64_t charge = chargeOf(o);
  bytesAllocated = charge > bytesAllocated ? 0 : bytesAllocated - charge;
  switch (o->kind) {
    case ObjKind::String: destroy(static_cast<ObjString *>(o)); return;
    case ObjKind::Array: {
      auto *list = static_cast<ObjArray *>(o);
      // The block's size comes from the inline room it was created with, not from the present
      // capacity, and is read before the destructor ends the list.
      size_t bytes = ObjArray::bytesFor(static_cast<uint32_t>(list->items.inlineRoom()));
      ObjArray::destroy(list);
      pool.give(list, bytes);
      return;
    }
    case ObjKind::Function: delete static_cast<ObjFunction *>(o); return;
    case ObjKind::Class: delete static_cast<ObjClass *>(o); return;
    case ObjKind::Instance: {
      auto *instance = static_cast<ObjInstance *>(o);
      // `room` keeps its value when reach moves the fields to a larger array, so it still gives
      // the size of the original block.
      size_t bytes = ObjInstance::bytesFor(instance->room);
      ObjInstance::destroy(instance);
      pool.give(instance, bytes);
      return;
    }
    case ObjKind::BoundMethod: destroy(static_cast<ObjBoundMethod *>(o)); return;
    case ObjKind::Contract: delete static_cast<ObjContract *>(o); return;
    case ObjKind::Closure: destroy(static_cast<ObjClosure *>(o)); return;
    case ObjKind::Upvalue: destroy(static_cast<ObjUpvalue *>(o)); return;
  }
}

}  // namespace quib
