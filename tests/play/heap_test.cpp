// Byte charges, collection, marking without recursion and pacing.

#include <gtest/gtest.h>

#include "quib/play.h"

using namespace quib;

namespace {

Value obj(Obj *o) { return Value::object(o); }

// Collects with exactly these roots.
void collectWith(Heap &heap, std::vector<Value> roots) {
  // Whatever these roots do not reach is freed, so a test must not use its pointers to such
  // objects afterwards. An empty list of roots frees every object.
  heap.collect([&roots](const Heap::Mark &mark) {
    for (Value &v : roots) mark(v);
  });
}

// Walks the heap's own chain of objects, which starts at the newest one.
size_t countObjects(const Heap &heap) {
  size_t n = 0;
  for (Obj *o = heap.objects; o != nullptr; o = o->next) n++;
  return n;
}

// The table pins the charge formulas: a string costs 32 plus its length, a list 20 plus 12 for
// each item of capacity (20 + 3 * 12 = 56), and a closure 24 plus 4 for each upvalue.
TEST(PlayHeap, ByteChargesAreAddedAndTakenBack) {
  Heap heap;
  ObjFunction *fn2 = heap.allocateFunction("f", 0);
  fn2->upvalues = {{1, 0}, {0, 1}};
  heap.bytesAllocated = 0;
  // Filled in by the blueprint row and read by the instance row, so those two rows must keep their
  // order.
  ObjClass *klass = nullptr;
  const struct {
    const char *what;
    std::function<Obj *()> make;
    uint64_t charge;
  } cases[] = {
      {"string of 3 bytes", [&] { return heap.allocateString("abc"); }, 35},
      {"empty string", [&] { return heap.allocateString(""); }, 32},
      {"list, capacity 0", [&] { return heap.allocateArray(0); }, 20},
      {"list, capacity 3", [&] { return heap.allocateArray(3); }, 56},
      {"function speak", [&] { return heap.allocateFunction("speak", 1); }, 97},
      {"blueprint Dog", [&] { return klass = heap.allocateClass("Dog"); }, 147},
      {"instance", [&] { return heap.allocateInstance(klass); }, 40},
      {"bound method", [&] { return heap.allocateBoundMethod(Value::nil(), fn2); }, 24},
      {"contract Speaker", [&] { return heap.allocateContract("Speaker"); }, 67},
      {"closure, 2 upvalues", [&] { return heap.allocateClosure(fn2); }, 32},
      {"closure of no function", [&] { return heap.allocateClosure(nullptr); }, 24},
      {"upvalue", [&] { return heap.allocateUpvalue(7); }, 28},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t before = heap.bytesAllocated;
    Obj *o = c.make();
    EXPECT_EQ(heap.bytesAllocated - before, c.charge);
    // chargeOf works from the object alone and must arrive at the same figure that the allocation
    // added.
    EXPECT_EQ(Heap::chargeOf(o), c.charge);
    EXPECT_FALSE(o->marked);
    EXPECT_EQ(heap.objects, o);  // linked at the head
  }
  // A closure gets one slot for each upvalue its function declares, and the slots stay null until
  // someone fills them.
  ObjClosure *closure = heap.allocateClosure(fn2);
  ASSERT_EQ(closure->upvalues.size(), 2u);
  EXPECT_EQ(closure->upvalues[0], nullptr);
  EXPECT_EQ(closure->upvalues[1], nullptr);

  // Freeing takes each charge back; only the function with upvalues was
  // allocated before the count was reset, and a collection without roots
  // frees it too, leaving 0 rather than wrapping below it.
  collectWith(heap, {});
  EXPECT_EQ(heap.objects, nullptr);
  EXPECT_EQ(heap.bytesAllocated, 0u);
}

TEST(PlayHeap, FreeingAStringTakesItsChargeBack) {
  Heap heap;
  ObjString *keep = heap.allocateString("keep");
  heap.allocateString("abc");
  EXPECT_EQ(heap.bytesAllocated, 36u + 35u);
  collectWith(heap, {obj(keep)});
  // "keep" costs 32 + 4 and "abc" 32 + 3, so only the 35 is taken back.
  EXPECT_EQ(heap.bytesAllocated, 36u);
  EXPECT_EQ(countObjects(heap), 1u);
}

TEST(PlayHeap, CollectKeepsWhatIsReachableInOrder) {
  Heap heap;
  ObjClass *klass = heap.allocateClass("Node");
  ObjString *a = heap.allocateString("a");
  heap.allocateString("garbage");
  ObjInstance *inst = heap.allocateInstance(klass);
  inst->setField("name", obj(a));
  heap.allocateArray(4);  // garbage
  collectWith(heap, {obj(inst)});
  std::vector<Obj *> left;
  for (Obj *o = heap.objects; o; o = o->next) left.push_back(o);
  // The root reaches a through its field and klass through its blueprint link. Sweeping unlinks
  // the garbage between them without reordering the rest, newest first. The marks must be cleared
  // again, or the next collection would take these objects for already visited.
  EXPECT_EQ(left, (std::vector<Obj *>{inst, a, klass}));
  for (Obj *o : left) EXPECT_FALSE(o->marked);
}

// A list keeps its items right after itself, in the room it was made with,
// and moves them to a buffer of its own when it outgrows that room: every
// item reads back as written, a neighbouring list is never touched, and
// the lists are freed and their blocks reused without a trace.
TEST(PlayHeap, ListsOfEveryRoomKeepTheirItemsAndGrowOutOfIt) {
  Heap heap;
  // Each index has its own value, so an item that lands in the wrong place shows up.
  auto item = [](size_t i) { return Value::number(static_cast<double>(i) * 1.5 + 1); };
  for (int round = 0; round < 2; round++)  // the second round reuses freed blocks
    for (uint32_t room : {0u, 1u, 2u, 3u, 14u, 15u, 16u, 255u}) {
      SCOPED_TRACE("room " + std::to_string(room));
      // The lists before and after are allocated around the tested one so that a write outside its
      // room has a chance to hit them.
      ObjArray *before = heap.allocateArray(room);
      ObjArray *list = heap.allocateArray(room);
      ObjArray *after = heap.allocateArray(room);
      std::vector<Value> items;
      for (size_t i = 0; i < room; i++) items.push_back(item(i));
      // The neighbours hold the same values in reverse, so items copied over from the tested list
      // would be noticed.
      for (ObjArray *neighbour : {before, after}) neighbour->items.assign(items.rbegin(), items.rend());
      list->items.assign(items.begin(), items.end());
      EXPECT_EQ(list->items.capacity(), room);
      // Past the room for every size: room 0 grows to 5 items and room 255 to 770, which takes the
      // list out of its original block.
      size_t grown = 3 * size_t(room) + 5;
      for (size_t i = room; i < grown; i++) list->items.push_back(item(i));
      ASSERT_EQ(list->items.size(), grown);
      EXPECT_GE(list->items.capacity(), grown);
      for (size_t i = 0; i < grown; i++) EXPECT_EQ(list->items[i].asNumber(), item(i).asNumber()) << i;
      for (ObjArray *neighbour : {before, after}) {
        ASSERT_EQ(neighbour->items.size(), room);
        for (size_t i = 0; i < room; i++) EXPECT_EQ(neighbour->items[i].asNumber(), item(room - 1 - i).asNumber());
      }
      list->items = {item(7), item(8)};  // a grown list assigned anew keeps its buffer
      ASSERT_EQ(list->items.size(), 2u);
      EXPECT_EQ(list->items[1].asNumber(), item(8).asNumber());
      // Frees all three lists, the grown one with its separate buffer, so that later allocations
      // can reuse the blocks.
      collectWith(heap, {});
      EXPECT_EQ(countObjects(heap), 0u);
    }
}

TEST(PlayHeap, CyclesAreCollectedAndTracedOnce) {
  Heap heap;
  ObjClass *klass = heap.allocateClass("Pair");
  ObjInstance *x = heap.allocateInstance(klass);
  ObjInstance *y = heap.allocateInstance(klass);
  x->setField("other", obj(y));
  y->setField("other", obj(x));
  // A list that holds itself through an instance's field.
  ObjArray *list = heap.allocateArray(1);
  ObjInstance *holder = heap.allocateInstance(klass);
  holder->setField("list", obj(list));
  list->items.push_back(obj(holder));

  // x and y refer only to each other, so no root reaches them. The list and its holder also form a
  // cycle, but a live one: marking has to stop at an object already marked, or it would go round
  // forever.
  collectWith(heap, {obj(klass), obj(list)});
  EXPECT_EQ(countObjects(heap), 3u);  // klass, list, holder: the pair is gone
  collectWith(heap, {});
  EXPECT_EQ(countObjects(heap), 0u);
  EXPECT_EQ(heap.bytesAllocated, 0u);
}

// Builds one graph in which everything except the garbage string hangs from a single list. Objects
// such as s, parent, contract and closedValue have just one path to them, so a kind that fails to
// mark that reference loses an object and the final count drops.
TEST(PlayHeap, EveryKindMarksWhatItReferences) {
  Heap heap;
  ObjString *s = heap.allocateString("s");
  ObjClass *parent = heap.allocateClass("P");
  ObjClass *klass = heap.allocateClass("K");
  klass->superclass = parent;
  ObjFunction *method = heap.allocateFunction("m", 0);
  method->chunk.addConstant(obj(s));
  method->ownerClass = klass;
  klass->methods["m"] = method;
  ObjString *fieldDefault = heap.allocateString("d");
  klass->fields.push_back(FieldInfo{"f", obj(fieldDefault), false, klass});
  ObjString *staticValue = heap.allocateString("st");
  klass->statics["st"] = obj(staticValue);
  ObjContract *contract = heap.allocateContract("C");
  klass->contracts.push_back(contract);
  ObjInstance *inst = heap.allocateInstance(klass);
  ObjBoundMethod *bound = heap.allocateBoundMethod(obj(inst), method);
  ObjFunction *inner = heap.allocateFunction("inner", 0);
  // Set before the closure is made, because allocateClosure sizes its slots from this list;
  // otherwise upvalues[0] below would not exist.
  inner->upvalues = {{1, 1}};
  ObjClosure *closure = heap.allocateClosure(inner);
  ObjUpvalue *up = heap.allocateUpvalue(0);
  ObjString *closedValue = heap.allocateString("closed");
  // No VM runs here, so the upvalue is closed by hand to make it hold its value itself.
  up->isOpen = false;
  up->closed = obj(closedValue);
  closure->upvalues[0] = up;
  ObjArray *list = heap.allocateArray(2);
  list->items = {obj(bound), obj(closure)};
  heap.allocateString("garbage");

  size_t before = countObjects(heap);
  collectWith(heap, {obj(list)});
  EXPECT_EQ(countObjects(heap), before - 1);
}

// Each link refers to the one made before it, so the root is 300000 links away from the far end.
// Marking that called itself for each link could exhaust the native stack at this depth.
TEST(PlayHeap, MarkingAVeryLongChainNeedsNoNativeStack) {
  Heap heap;
  ObjClass *klass = heap.allocateClass("Link");
  const int length = 300000;
  Value head = Value::nil();
  for (int i = 0; i < length; i++) {
    // Alternate lists and instances so both kinds of link are walked.
    if (i % 2) {
      ObjArray *list = heap.allocateArray(1);
      list->items.push_back(head);
      head = obj(list);
    } else {
      ObjInstance *inst = heap.allocateInstance(klass);
      inst->setField("next", head);
      head = obj(inst);
    }
  }
  heap.allocateString("garbage");
  collectWith(heap, {head});
  EXPECT_EQ(countObjects(heap), static_cast<size_t>(length) + 1);  // + the blueprint
}

TEST(PlayHeap, NestedCollectChangesNothing) {
  Heap heap;
  heap.allocateString("x");
  // Set by hand to imitate a collection already in progress. A collect call must then return
  // without freeing or counting anything, though the string has no root.
  heap.collecting = true;
  collectWith(heap, {});
  EXPECT_EQ(countObjects(heap), 1u);
  EXPECT_EQ(heap.collections, 0u);
  heap.collecting = false;
}

TEST(PlayHeap, PointerRootFormSkipsNulls) {
  Heap heap;
  Value kept = obj(heap.allocateString("kept"));
  heap.allocateString("lost");
  // This form takes the addresses of the values that are roots, and a null entry is passed over.
  heap.collect(std::vector<Value *>{nullptr, &kept});
  EXPECT_EQ(countObjects(heap), 1u);
  EXPECT_EQ(heap.objects, kept.asObject());
}

TEST(PlayHeap, PacingDoublesTheSurvivorsAndNeverDropsBelowTheFirstMark) {
  Heap heap;
  EXPECT_EQ(heap.nextCollection, 524288u);
  EXPECT_FALSE(heap.wantsCollection());
  // The allocation passes the first mark of 524288 but does not collect by itself; it only makes
  // wantsCollection true, and the collecting is left to the caller.
  ObjString *big = heap.allocateString(std::string(600000, 'x'));
  EXPECT_TRUE(heap.wantsCollection());
  collectWith(heap, {obj(big)});
  // The survivor is charged 600032 bytes, so the next mark is 1200064. With nothing left the
  // doubled figure would be 0, and the first mark applies instead.
  EXPECT_EQ(heap.nextCollection, 2 * (600000u + 32u));
  EXPECT_FALSE(heap.wantsCollection());
  collectWith(heap, {});
  EXPECT_EQ(heap.nextCollection, 524288u);
}

TEST(PlayHeap, ByteCountDoesNotWrapPastFourGigabytes) {
  Heap heap;
  heap.bytesAllocated = 0xFFFFFFF0ull;
  heap.allocateString("0123456789abcdef");  // 48 bytes
  // The sum is 4294967328, which is 32 past the 32-bit range; a 32-bit counter would show 32 here.
  EXPECT_EQ(heap.bytesAllocated, 0xFFFFFFF0ull + 48);
}

TEST(PlayHeap, StressCollectsBeforeEveryAllocationOnlyWithRoots) {
  Heap heap;
  heap.setStress(true);
  heap.allocateString("a");
  heap.allocateString("b");
  EXPECT_EQ(heap.collections, 0u);  // no roots installed: as while compiling
  Value kept = obj(heap.allocateString("kept"));
  // From here on stress mode has roots to work with. Allocating "c" collects first, which frees a
  // and b, and only then creates c, so c survives without being a root.
  heap.setStressRoots([&kept](const Heap::Mark &mark) { mark(kept); });
  heap.allocateString("c");
  EXPECT_EQ(heap.collections, 1u);
  EXPECT_EQ(countObjects(heap), 2u);  // kept and c
  // The callback refers to the local variable kept, which is destroyed before the heap, so it is
  // removed while kept still exists.
  heap.setStressRoots(nullptr);
}

TEST(PlayHeap, DestroyingTheHeapFreesEverything) {
  // Under AddressSanitizer a leak here fails the run.
  Heap heap;
  ObjClass *klass = heap.allocateClass("K");
  ObjInstance *inst = heap.allocateInstance(klass);
  // An instance that refers to itself must still be freed exactly once. The function owns a code
  // buffer and the blueprint a method table, so the heap has to release what its objects own along
  // with the objects.
  inst->setField("self", obj(inst));
  ObjFunction *fn = heap.allocateFunction("f", 0);
  fn->chunk.write(Op::HALT, 1);
  klass->methods["f"] = fn;
}

}  // namespace
