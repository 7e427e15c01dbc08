#pragma once
// The Play heap: a non-moving mark-and-sweep collector over one singly linked
// list of objects. It never decides to collect by itself; the VM does, handing
// it the roots. The pacing threshold lives here so it survives between runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quib/play/object.h"

namespace quib {

// Memory for the small objects of one heap: slabs carved into blocks of a
// few sizes, each freed block kept on the list of its size for the next
// object of that size. A program that makes millions of small objects then
// goes to the C allocator once per slab instead of once per object. Larger
// blocks, and every block in a sanitized build (so that a use after free is
// still caught), come from the C allocator.
class ObjectPool {
 public:
  ObjectPool() = default;
  ~ObjectPool();
  ObjectPool(const ObjectPool &) = delete;
  ObjectPool &operator=(const ObjectPool &) = delete;

  void *take(size_t bytes);
  void give(void *block, size_t bytes);

 private:
  static constexpr size_t kGranule = 16;
  static constexpr size_t kClasses = 16;  // blocks up to 256 bytes
  static constexpr size_t kSlabBytes = 256 * 1024;
  struct FreeBlock {
    FreeBlock *next;
  };
  // Unused when a sanitizer build hands every block to the allocator.
  [[maybe_unused]] FreeBlock *freeBlocks[kClasses] = {};
  std::vector<void *> slabs;
  [[maybe_unused]] char *cursor = nullptr;  // the rest of the newest slab
  [[maybe_unused]] char *limit = nullptr;
};

class Heap {
 public:
  using Mark = std::function<void(Value &)>;
  using Roots = std::function<void(const Mark &)>;

  // The first collection waits until this many bytes are charged; after each
  // collection the next waits for twice the bytes that survived, never less
  // than this. Collecting whenever a fixed mark is crossed would collect on
  // every instruction once a program holds that much live data.
  static constexpr uint64_t kFirstCollection = 524288;

  explicit Heap(unsigned sizeHint = 0);
  ~Heap();
  Heap(const Heap &) = delete;
  Heap &operator=(const Heap &) = delete;

  ObjString *allocateString(std::string text);
  // A text showing the first `length` bytes of the buffer of `owner` (a text
  // with a buffer of its own), which the caller keeps rooted meanwhile.
  ObjString *allocateTextOver(ObjString *owner, size_t length);
  ObjArray *allocateArray(unsigned capacity);
  ObjFunction *allocateFunction(std::string name, int arity);
  ObjClass *allocateClass(std::string name);
  ObjInstance *allocateInstance(ObjClass *klass);
  ObjBoundMethod *allocateBoundMethod(Value receiver, ObjFunction *method);
  ObjContract *allocateContract(std::string name);
  ObjClosure *allocateClosure(ObjFunction *function);
  ObjUpvalue *allocateUpvalue(uint32_t stackPosition);

  void markValue(const Value &value);
  // Marks an object and everything reachable from it, with an explicit work
  // list so a long chain cannot exhaust the native stack.
  void markObject(Obj *object);
  // One full collection; `roots` hands every root value to the marker.
  void collect(const Roots &roots);
  void collect(const std::vector<Value *> &roots);
  void sweep();
  void freeObject(Obj *object);

  // True when the charged bytes exceed the pacing threshold.
  bool wantsCollection() const { return bytesAllocated > nextCollection; }

  // Stress mode collects before every allocation, with the roots of whoever
  // runs (the VM installs them for the length of a run); with no roots
  // installed, as during compilation, nothing is collected.
  void setStress(bool on) { stress = on; }
  void setStressRoots(Roots roots) { stressRoots = std::move(roots); }

  Obj *objects = nullptr;       // most recently allocated first
  uint64_t bytesAllocated = 0;  // sum of the charges of the listed objects
  bool collecting = false;
  uint64_t nextCollection = kFirstCollection;
  uint64_t collections = 0;  // completed collections, for tests and benchmarks
  // Moves at every collection (an object may have been freed and its address
  // reused); the VM moves it too. What the VM remembers of objects and
  // globals holds only while this stays the same.
  uint64_t epoch = 0;
#if defined(QUIB_GC_STRESS) && QUIB_GC_STRESS
  bool stress = true;
#else
  bool stress = false;
#endif

  // The byte charge of an object as it stands (name lengths and list
  // capacities never change after allocation; a text buffer that joins
  // grow has its growth added to bytesAllocated as it grows).
  static uint64_t chargeOf(const Obj *object);

 private:
  template <typename T>
  T *track(T *object);
  void beforeAllocate();
  void gray(Obj *object);
  void trimBuffer(ObjString *text);
  void blacken(Obj *object);

  template <typename T>
  void destroy(T *object);

  std::vector<Obj *> grayStack;
  Roots stressRoots;
  ObjectPool pool;
};

}  // namespace quib
