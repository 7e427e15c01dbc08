// Blueprints, inheritance, fields, privacy, statics, bound methods, the
// constructor "born" and contracts, normal and under GC stress.

#include "play_harness.h"

using namespace quib;
using namespace quib_test;

namespace {

// Animal(name) with fields, a private field and method, a static value and
// method; Dog inherits Animal without a born of its own; Rock is empty;
// Quiet's born runs off its end; Shy's born is private. rex is a Dog and
// tom an Animal.
const char *kZoo = R"(
.fn animalBorn=born 1
  GET_LOCAL 0
  GET_LOCAL 1
  SET_PROP name
  POP
  CONSTANT "ignored"     ; the caller gets the instance whatever born gives
  RETURN
.end
.fn speak 0
  GET_LOCAL 0
  GET_PROP name
  CONSTANT " speaks"
  ADD
  RETURN
.end
.fn whisper 0
  CONSTANT "psst"
  RETURN
.end
.fn census 0             ; static: gives its slot 0
  GET_LOCAL 0
  RETURN
.end
.fn me 0
  GET_LOCAL 0
  RETURN
.end
.fn reveal 0             ; the private field, from inside
  GET_LOCAL 0
  GET_PROP secret
  RETURN
.end
.fn tellSecret 0         ; the private method, from inside
  GET_LOCAL 0
  INVOKE whisper 0
  RETURN
.end
.fn divide 1             ; fails on line 77 inside a method
77:
  GET_LOCAL 1
  CONSTANT 0
  DIVIDE
  RETURN
.end
1:
CLASS Animal
CONSTANT "?"
FIELD name 0
CONSTANT 42
FIELD secret 1
CONSTANT "..."
FIELD sound 0
MAKE_ARRAY 0
FIELD tags 0
CONSTANT "animalia"
STATIC_FIELD kingdom
CONSTANT @animalBorn
METHOD born 0
CONSTANT @speak
METHOD speak 0
CONSTANT @whisper
METHOD whisper 1
CONSTANT @census
METHOD census 2
CONSTANT @me
METHOD me 0
CONSTANT @reveal
METHOD reveal 0
CONSTANT @tellSecret
METHOD tellSecret 0
CONSTANT @divide
METHOD divide 0
SET_GLOBAL Animal
POP

.fn dogSpeak=speak 0
  CONSTANT "Woof! "
  GET_LOCAL 0
  SUPER_INVOKE speak 0
  ADD
  RETURN
.end
.fn dogReveal 0          ; the parent's private field: refused
  GET_LOCAL 0
  GET_PROP secret
  RETURN
.end
.fn dogWhisper 0         ; the parent's private method through CALL PARENT
  GET_LOCAL 0
  SUPER_INVOKE whisper 0
  RETURN
.end
.fn dogSelfWhisper 0     ; the same through INVOKE on itself: refused
  GET_LOCAL 0
  INVOKE whisper 0
  RETURN
.end
CLASS Dog
GET_GLOBAL Animal
INHERIT
CONSTANT "woof"
FIELD sound 0
CONSTANT @dogSpeak
METHOD speak 0
CONSTANT @dogReveal
METHOD dogReveal 0
CONSTANT @dogWhisper
METHOD dogWhisper 0
CONSTANT @dogSelfWhisper
METHOD dogSelfWhisper 0
SET_GLOBAL Dog
POP

CLASS Rock
SET_GLOBAL Rock
POP

.fn quietBorn=born 0
  CONSTANT 1             ; runs off its end
.end
CLASS Quiet
CONSTANT @quietBorn
METHOD born 0
SET_GLOBAL Quiet
POP

.fn shyBorn=born 1
  GET_LOCAL 0
  GET_LOCAL 1
  SET_PROP greeting
  POP
.end
CLASS Shy
CONSTANT @shyBorn
METHOD born 1
SET_GLOBAL Shy
POP

.contract Any speak/-1
.contract Pair speak/2
.contract Flyer fly/0
.contract Hushed whisper/0
.contract Empty

GET_GLOBAL Dog
CONSTANT "Rex"
CONSTRUCT 1
SET_GLOBAL rex
POP
GET_GLOBAL Animal
CONSTANT "Tom"
CONSTRUCT 1
SET_GLOBAL tom
POP
)";

// The prelude itself builds rex and tom with CONSTRUCT 1, so a break in construction or in the
// inherited born fails every case here and not just the one named for it. Dog declares no born,
// yet rex reads Rex and not the default "?", which shows that Animal's born ran on a Dog instance.
TEST_P(GcModes, ConstructionAndBorn) {
  // Two rows pin down that born's result is dropped: animalBorn returns "ignored" and quietBorn
  // leaves a 1 behind, yet the caller gets the instance both times. Shy's born carries the same
  // private mark as whisper, but CONSTRUCT from the script still runs it.
  runCases({
      {"empty blueprint", "GET_GLOBAL Rock\nCONSTRUCT 0\nPRINT\nGET_GLOBAL Rock\nPRINT",
       "<Rock instance>\n<blueprint Rock>\n", ""},
      {"CALL constructs too", "GET_GLOBAL Rock\nCALL 0\nPRINT", "<Rock instance>\n", ""},
      {"arguments without born", "GET_GLOBAL Rock\nCONSTANT 1\nCONSTRUCT 1", "",
       "Class has no WHEN BORN but arguments were given."},
      {"born's arity", "GET_GLOBAL Animal\nCONSTANT 1\nCONSTANT 2\nCONSTRUCT 2", "",
       "Expected 1 arguments but got 2."},
      {"subclass runs its parent's born", "GET_GLOBAL rex\nGET_PROP name\nPRINT", "Rex\n", ""},
      {"born's own result is not given back", "GET_GLOBAL rex\nPRINT", "<Dog instance>\n", ""},
      {"born running off its end", "GET_GLOBAL Quiet\nCONSTRUCT 0\nPRINT", "<Quiet instance>\n", ""},
      {"born is found by name alone", "GET_GLOBAL Shy\nCONSTANT \"hi\"\nCONSTRUCT 1\nGET_PROP greeting\nPRINT",
       "hi\n", ""},
  }, GetParam(), kZoo);
}

// Privacy goes by the blueprint that owns the running method, not by the object it runs on. reveal
// belongs to Animal and may read secret; dogReveal belongs to Dog and is refused, although rex
// does carry that field from its parent.
TEST_P(GcModes, FieldsAndPrivacy) {
  // The empty list for tags is made once, while the blueprint is being built, and each instance
  // gets that same list, so EQUAL, which compares lists by identity, gives true for rex and tom.
  // In the undeclared field row the first 5 is the value SET_PROP leaves on the stack and the
  // second is read back from the field.
  runCases({
      {"a child's declaration wins", "GET_GLOBAL rex\nGET_PROP sound\nPRINT\nGET_GLOBAL tom\nGET_PROP sound\nPRINT",
       "woof\n...\n", ""},
      {"a list default is shared", "GET_GLOBAL rex\nGET_PROP tags\nGET_GLOBAL tom\nGET_PROP tags\nEQUAL\nPRINT",
       "true\n", ""},
      {"a fresh list is another list", "GET_GLOBAL tom\nGET_PROP tags\nMAKE_ARRAY 0\nEQUAL\nPRINT", "false\n", ""},
      {"private field read from the script", "GET_GLOBAL tom\nGET_PROP secret", "",
       "Field 'secret' is private."},
      {"private field written from the script", "GET_GLOBAL tom\nCONSTANT 1\nSET_PROP secret", "",
       "Field 'secret' is private."},
      {"private field read inside its blueprint", "GET_GLOBAL tom\nINVOKE reveal 0\nPRINT", "42\n", ""},
      {"private field read inside a subclass", "GET_GLOBAL rex\nINVOKE dogReveal 0", "",
       "Field 'secret' is private."},
      {"an undeclared field is created public",
       "GET_GLOBAL tom\nCONSTANT 5\nSET_PROP age\nPRINT\nGET_GLOBAL tom\nGET_PROP age\nPRINT", "5\n5\n", ""},
      {"undefined property", "GET_GLOBAL tom\nGET_PROP nope", "", "Undefined property 'nope'."},
      {"a static is not found through an instance", "GET_GLOBAL tom\nGET_PROP kingdom", "",
       "Undefined property 'kingdom'."},
      {"properties of a number", "CONSTANT 1\nGET_PROP x", "", "Only instances and blueprints have properties."},
      {"properties of nil", "NIL\nGET_PROP x", "", "Only instances and blueprints have properties."},
      {"fields of a list", "MAKE_ARRAY 0\nCONSTANT 1\nSET_PROP x", "", "Only instances and blueprints have fields."},
  }, GetParam(), kZoo);
}

// An instance keeps its fields in the slots its blueprint gives each name,
// and a property lookup is remembered per blueprint: each instance still
// has exactly the fields it was given, whatever its siblings were given.
TEST_P(GcModes, EachInstanceHasExactlyItsOwnFields) {
  // `read` gives o.y; A has x and y, B has y and x: y is in another slot.
  const std::string blueprints = std::string(kZoo) + R"(
    .fn read 1
      GET_LOCAL 1
      GET_PROP y
      RETURN
    .end
    .fn setZ 1
      GET_LOCAL 1
      CONSTANT "z"
      SET_PROP z
      RETURN
    .end
    CLASS A
    CONSTANT 1
    FIELD x 0
    CONSTANT 2
    FIELD y 0
    SET_GLOBAL A
    POP
    CLASS B
    CONSTANT 3
    FIELD y 0
    CONSTANT 4
    FIELD x 0
    SET_GLOBAL B
    POP
  )";
  std::string manyFields;  // past the room a new instance has, and past 8 names
  // SET_PROP leaves the value it stored, so each round ends with a POP to bring the stack back to
  // where it was.
  for (int i = 0; i < 12; i++)
    manyFields += "GET_GLOBAL r\nCONSTANT " + std::to_string(i) + "\nSET_PROP f" + std::to_string(i) + "\nPOP\n";
  // f0 is read before the loop so that the first ADD has a left operand; the loop then adds f1 to
  // f11, giving 0 + 1 + ... + 11 = 66.
  manyFields += "GET_GLOBAL r\nGET_PROP f0\n";
  for (int i = 1; i < 12; i++) manyFields += "GET_GLOBAL r\nGET_PROP f" + std::to_string(i) + "\nADD\n";
  // A second Rock must know nothing of the twelve names set on r, so reading f11 from it ends the
  // run after 66 is printed.
  manyFields += "PRINT\nGET_GLOBAL Rock\nCONSTRUCT 0\nGET_PROP f11";
  // read and setZ are single functions called with different objects, so one and the same
  // instruction meets both blueprints. Were the slot remembered for A used on B as well, the
  // second call would give B's x and print 4 instead of 3. In the last row FIELD leaves A on the
  // stack for CONSTRUCT: the new instance gets w, while old keeps its x and gains nothing.
  runCases({
      {"one remembered lookup over two blueprints", R"(
         CONSTANT @read
         GET_GLOBAL A
         CONSTRUCT 0
         CALL 1
         PRINT
         CONSTANT @read
         GET_GLOBAL B
         CONSTRUCT 0
         CALL 1
         PRINT
         CONSTANT @read
         GET_GLOBAL A
         CONSTRUCT 0
         CALL 1
         PRINT)", "2\n3\n2\n", ""},
      {"a field set on one instance, read on one made before", R"(
         GET_GLOBAL A
         CONSTRUCT 0
         SET_GLOBAL before
         POP
         CONSTANT @setZ
         GET_GLOBAL A
         CONSTRUCT 0
         CALL 1
         PRINT
         GET_GLOBAL before
         GET_PROP z)", "z\n", "Undefined property 'z'."},
      {"a field set on one instance, read on one made after", R"(
         CONSTANT @setZ
         GET_GLOBAL A
         CONSTRUCT 0
         CALL 1
         POP
         GET_GLOBAL A
         CONSTRUCT 0
         GET_PROP z)", "", "Undefined property 'z'."},
      {"a field set on one instance, written on another", R"(
         CONSTANT @setZ
         GET_GLOBAL A
         CONSTRUCT 0
         CALL 1
         POP
         CONSTANT @setZ
         GET_GLOBAL A
         CONSTRUCT 0
         CALL 1
         PRINT)", "z\n", ""},
      {"many fields set without a declaration",
       "GET_GLOBAL Rock\nCONSTRUCT 0\nSET_GLOBAL r\nPOP\n" + manyFields, "66\n", "Undefined property 'f11'."},
      {"a declaration that comes after an instance", R"(
         GET_GLOBAL A
         CONSTRUCT 0
         SET_GLOBAL old
         POP
         GET_GLOBAL A
         CONSTANT "w"
         FIELD w 0
         CONSTRUCT 0
         GET_PROP w
         PRINT
         GET_GLOBAL old
         GET_PROP x
         PRINT
         GET_GLOBAL old
         GET_PROP w)", "w\n1\n", "Undefined property 'w'."},
  }, GetParam(), blueprints);
}

// CONSTRUCT makes the instance and enters born in the loop once born has
// run before; whatever the call refuses must still be refused, before any
// instance is made.
TEST_P(GcModes, ConstructionInALoop) {
  // In make, slot 1 is the blueprint, slot 2 is n, slot 3 the latest instance and slot 4 the
  // counter, which is also the argument for born. JUMP_IF_FALSE keeps the condition on the stack,
  // so both the loop body and the exit POP it. The function returns the name of the last instance,
  // so n must be at least 1: with 0, slot 3 is still nil and GET_PROP fails.
  const std::string prelude = std::string(kZoo) + R"(
    .fn make 2           ; make(blueprint, n): n instances, the last printed
      NIL
      CONSTANT 0
    top:
      GET_LOCAL 4
      GET_LOCAL 2
      LESS
      JUMP_IF_FALSE done
      POP
      GET_LOCAL 1
      GET_LOCAL 4
      CONSTRUCT 1
      SET_LOCAL 3
      POP
      GET_LOCAL 4
      CONSTANT 1
      ADD
      SET_LOCAL 4
      POP
      LOOP top
    done:
      POP
      GET_LOCAL 3
      GET_PROP name
      RETURN
    .end
    .fn deep=born 0      ; each one makes another
      GET_GLOBAL Deep
      CONSTRUCT 0
      POP
    .end
    CLASS Deep
    CONSTANT @deep
    METHOD born 0
    SET_GLOBAL Deep
    POP
  )";
  // make(Animal, 3) passes 0, 1 and 2 to born, hence the name 2. The arity row first lets born run
  // twice with the right count, then asks for it with none, so the count must be checked again on
  // a blueprint that has already been constructed. Each Deep instance needs another before its own
  // born can end, so frames pile up until the limit stops them.
  runCases({
      {"born with an argument, many times", "CONSTANT @make\nGET_GLOBAL Animal\nCONSTANT 3\nCALL 2\nPRINT", "2\n", ""},
      {"the field defaults of every instance",
       "CONSTANT @make\nGET_GLOBAL Dog\nCONSTANT 3\nCALL 2\nPOP\nGET_GLOBAL Dog\nCONSTANT 1\nCONSTRUCT 1\n"
       "GET_PROP sound\nPRINT",
       "woof\n", ""},
      {"a blueprint without born, given an argument", "CONSTANT @make\nGET_GLOBAL Rock\nCONSTANT 2\nCALL 2", "",
       "Class has no WHEN BORN but arguments were given."},
      {"born's arity, after it ran", R"(
         CONSTANT @make
         GET_GLOBAL Animal
         CONSTANT 2
         CALL 2
         POP
         GET_GLOBAL Animal
         CONSTRUCT 0)", "", "Expected 1 arguments but got 0."},
      {"a value that is no blueprint", "CONSTANT @make\nCONSTANT 5\nCONSTANT 1\nCALL 2", "",
       "Can only call functions and blueprints."},
      {"construction without end", "GET_GLOBAL Deep\nCONSTRUCT 0", "", "Stack overflow."},
  }, GetParam(), prelude);
}

// As with fields, the owner of the running method decides what is private. rex may run the
// inherited tellSecret, because that method and whisper both belong to Animal; dogSelfWhisper
// belongs to Dog and is refused. SUPER_INVOKE is the one way for a child's method to reach its
// parent's private one. The two refusals from outside also differ: GET_PROP reports whisper as
// undefined, INVOKE reports it as private.
TEST_P(GcModes, MethodsAndBoundMethods) {
  // tom exists before the row that replaces speak, yet it answers psst, so methods are looked up
  // through the blueprint at the time of the call and are not fixed when the instance is made.
  // Fields stay out of that lookup: a function stored in f is not found by INVOKE f.
  runCases({
      {"invoke", "GET_GLOBAL tom\nINVOKE speak 0\nPRINT", "Tom speaks\n", ""},
      {"override and CALL PARENT", "GET_GLOBAL rex\nINVOKE speak 0\nPRINT", "Woof! Rex speaks\n", ""},
      {"bound method called later", R"(
         GET_GLOBAL tom
         GET_PROP speak
         SET_GLOBAL said
         PRINT
         GET_GLOBAL said
         CALL 0
         PRINT)", "<bound method>\nTom speaks\n", ""},
      {"private method bound from outside", "GET_GLOBAL tom\nGET_PROP whisper", "",
       "Undefined property 'whisper'."},
      {"private method invoked from outside", "GET_GLOBAL tom\nINVOKE whisper 0", "",
       "Method 'whisper' is private."},
      {"private method invoked inside its blueprint", "GET_GLOBAL tom\nINVOKE tellSecret 0\nPRINT", "psst\n", ""},
      {"inherited method reaching its own private one", "GET_GLOBAL rex\nINVOKE tellSecret 0\nPRINT", "psst\n", ""},
      {"parent's private method through CALL PARENT", "GET_GLOBAL rex\nINVOKE dogWhisper 0\nPRINT", "psst\n", ""},
      {"parent's private method through INVOKE", "GET_GLOBAL rex\nINVOKE dogSelfWhisper 0", "",
       "Method 'whisper' is private."},
      {"undefined method", "GET_GLOBAL tom\nINVOKE fly 0", "", "Undefined method 'fly'."},
      {"undefined method of a blueprint", "GET_GLOBAL Dog\nINVOKE fly 0", "", "Undefined method 'fly'."},
      {"a field holding a function is not a method", R"(
         GET_GLOBAL tom
         CONSTANT @whisper
         SET_PROP f
         POP
         GET_GLOBAL tom
         INVOKE f 0)", "", "Undefined method 'f'."},
      {"methods of a number", "CONSTANT 1\nINVOKE speak 0", "", "Only instances and blueprints have methods."},
      {"method arity", "GET_GLOBAL tom\nCONSTANT 1\nINVOKE speak 1", "", "Expected 0 arguments but got 1."},
      {"a plain method invoked on the blueprint", "GET_GLOBAL Animal\nINVOKE me 0\nPRINT", "<blueprint Animal>\n", ""},
      {"CALL PARENT from the script", "GET_GLOBAL rex\nSUPER_INVOKE speak 0", "",
       "CALL PARENT used without a parent blueprint."},
      {"a later METHOD replaces the earlier", R"(
         GET_GLOBAL Animal
         CONSTANT @whisper
         METHOD speak 0
         POP
         GET_GLOBAL tom
         INVOKE speak 0
         PRINT)", "psst\n", ""},
      {"a closure is no method", "GET_GLOBAL Rock\nCLOSURE @whisper\nMETHOD w 0", "", "Invalid METHOD binding."},
      {"a method needs a blueprint", "CONSTANT 1\nCONSTANT @whisper\nMETHOD w 0", "", "Invalid METHOD binding."},
  }, GetParam(), kZoo);
}

// census and me give back their slot 0, so the printed value shows which receiver the call passed.
// Reading a static climbs from Dog to Animal, but SET_PROP writes on the blueprint it is given, so
// Dog gets its own kingdom and Animal keeps animalia.
TEST_P(GcModes, Statics) {
  // The refusal of static methods on an instance holds for INVOKE only: GET_PROP binds census to
  // tom, and the later CALL runs it with that instance in slot 0.
  runCases({
      {"a parent's static through a child", "GET_GLOBAL Dog\nGET_PROP kingdom\nPRINT", "animalia\n", ""},
      {"setting it on the child hides the parent's", R"(
         GET_GLOBAL Dog
         CONSTANT "canis"
         SET_PROP kingdom
         POP
         GET_GLOBAL Dog
         GET_PROP kingdom
         PRINT
         GET_GLOBAL Animal
         GET_PROP kingdom
         PRINT)", "canis\nanimalia\n", ""},
      {"static method on the blueprint", "GET_GLOBAL Animal\nINVOKE census 0\nPRINT\nGET_GLOBAL Dog\nINVOKE census 0\nPRINT",
       "<blueprint Animal>\n<blueprint Dog>\n", ""},
      {"static method on an instance", "GET_GLOBAL tom\nINVOKE census 0", "",
       "Static method 'census' must be called on the blueprint."},
      {"static method bound to an instance runs with it", "GET_GLOBAL tom\nGET_PROP census\nCALL 0\nPRINT",
       "<Animal instance>\n", ""},
      {"a blueprint's method bound to it", "GET_GLOBAL Animal\nGET_PROP me\nCALL 0\nPRINT", "<blueprint Animal>\n", ""},
      {"undefined static property", "GET_GLOBAL Animal\nGET_PROP nope", "", "Undefined static property 'nope'."},
      {"ALWAYS HAS needs a blueprint", "CONSTANT 1\nCONSTANT 2\nSTATIC_FIELD x", "", "Invalid ALWAYS HAS binding."},
      {"HAS needs a blueprint", "CONSTANT 1\nCONSTANT 2\nFIELD x 0", "", "Invalid HAS field binding."},
  }, GetParam(), kZoo);
}

// INHERIT takes the child below and the parent on top. Animal already stands above Dog, so letting
// it inherit from Dog would close a ring of parents, and a search for a missing name up that ring
// would have no end.
TEST_P(GcModes, InheritanceAndContracts) {
  // IMPLEMENT leaves the blueprint on the stack, which is what the passing rows print. An arity of
  // -1 accepts whatever count the method has, while Pair asks for 2 and speak takes 0. Hushed is
  // met by whisper although it is both inherited and private.
  runCases({
      {"inherit a number", "GET_GLOBAL Rock\nCONSTANT 1\nINHERIT", "", "Invalid inheritance."},
      {"inherit from itself", "GET_GLOBAL Rock\nGET_GLOBAL Rock\nINHERIT", "", "Invalid inheritance."},
      {"inherit from a descendant", "GET_GLOBAL Animal\nGET_GLOBAL Dog\nINHERIT", "", "Invalid inheritance."},
      {"any arity", "GET_GLOBAL Dog\nCONSTANT @Any\nIMPLEMENT\nPRINT", "<blueprint Dog>\n", ""},
      {"an inherited method satisfies", "GET_GLOBAL Dog\nCONSTANT @Hushed\nIMPLEMENT\nPRINT", "<blueprint Dog>\n", ""},
      {"an empty contract", "GET_GLOBAL Rock\nCONSTANT @Empty\nIMPLEMENT\nPRINT", "<blueprint Rock>\n", ""},
      {"wrong arity", "GET_GLOBAL Animal\nCONSTANT @Pair\nIMPLEMENT", "",
       "Blueprint 'Animal' method 'speak' has wrong arity for contract 'Pair'."},
      {"missing method", "GET_GLOBAL Dog\nCONSTANT @Flyer\nIMPLEMENT", "",
       "Blueprint 'Dog' does not implement contract 'Flyer' (missing method 'fly')."},
      {"no contract", "GET_GLOBAL Dog\nCONSTANT 1\nIMPLEMENT", "", "IMPLEMENTS expects a contract and blueprint."},
      {"no blueprint", "CONSTANT 1\nCONSTANT @Empty\nIMPLEMENT", "", "IMPLEMENTS expects a contract and blueprint."},
      {"print a contract", "CONSTANT @Flyer\nPRINT", "<contract Flyer>\n", ""},
  }, GetParam(), kZoo);
}

TEST_P(GcModes, ContractsAreRecordedInOrder) {
  Heap heap;
  // Set before assembling, so that the constants are already made under the chosen mode.
  heap.setStress(GetParam());
  Assembly a = assemble(std::string(kZoo) + R"(
    GET_GLOBAL Dog
    CONSTANT @Any
    IMPLEMENT
    CONSTANT @Empty
    IMPLEMENT
    POP
  )", heap);
  ASSERT_TRUE(a.ok) << a.error;
  // Declared after the heap, and so destroyed before it: the VM works on a heap it does not own.
  VM vm(heap);
  ASSERT_EQ(vm.interpret(a.chunk), 0);
  auto *dog = asClass(vm.globals["Dog"]);
  // A fatal check, because the lines below index both entries. The first IMPLEMENT leaves Dog in
  // place, so the second adds to the same blueprint.
  ASSERT_EQ(dog->contracts.size(), 2u);
  EXPECT_EQ(dog->contracts[0]->name, "Any");
  EXPECT_EQ(dog->contracts[1]->name, "Empty");
  EXPECT_EQ(dog->superclass, asClass(vm.globals["Animal"]));
}

TEST_P(GcModes, AnErrorInsideAMethodNamesIt) {
  RunResult r = runProgram(std::string(kZoo) + "5:\nGET_GLOBAL tom\nCONSTANT 1\nINVOKE divide 1", GetParam());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Runtime error on line 77: Division by zero.\n  in divide at line 77\n  in <script> at line 5\n");
}

}  // namespace
