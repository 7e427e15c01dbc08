// ASSERT: a check of MAKE SURE (an assert) that stops the run with a runtime
// error when it does not hold. Comparisons are those of EQUAL, LESS and
// GREATER, so a check and an IF on the same phrase always agree.
#include <string>

#include "quib/play/vm.h"
#include "vm_prepare.h"

namespace quib {

namespace {

// The operator a failing comparison shows between its values.
const char *const kCheckWords[] = {"", "==", "!=", "<", "<=", ">", ">="};

// A value as a failing check shows it: a text in quotes, anything else as
// SAY writes it.
std::string shown(const Value &v) {
  if (v.isObj(ObjKind::String)) return "\"" + v.toString() + "\"";
  return v.toString();
}

// Whether the comparison `kind` of a and b holds; false with `numbers` false
// when an ordering meets a value that is no number.
bool compares(AssertCheck kind, const Value &a, const Value &b, bool &numbers) {
  numbers = true;
  if (kind == AssertCheck::Equal) return valuesEqual(a, b);
  if (kind == AssertCheck::NotEqual) return !valuesEqual(a, b);
  numbers = a.isNumber() && b.isNumber();
  if (!numbers) return false;
  const double x = a.asNumber(), y = b.asNumber();
  // <= and >= are NOT > and NOT <, as the compiler writes them in phrases.
  switch (kind) {
    case AssertCheck::Less: return x < y;
    case AssertCheck::Greater: return x > y;
    case AssertCheck::LessOrEqual: return !(x > y);
    default: return !(x < y);
  }
}

}  // namespace

bool VM::checkAssert(const std::string &message, uint8_t check) {
  const bool v2 = (check & kAssertV2) != 0;
  const uint8_t kind = check & static_cast<uint8_t>(~kAssertV2);
  if (kind > kLastAssertCheck) return runtimeError("Malformed bytecode: unknown ASSERT check.");
  if (static_cast<AssertCheck>(kind) == AssertCheck::Holds) {
    const Value v = pop();
    // A text or an object is no condition: the check would hold whatever it
    // says, so it is refused, as the Build refuses it.
    if (!v.isBool() && !v.isNumber()) {
      const char *needs = v2 ? "`assert` needs a bool (or int/float)" : "MAKE SURE needs a FLAG (or NUMBER)";
      return runtimeError(std::string(needs) + " condition — got " + shown(v));
    }
    return v.isTruthy() || runtimeError(message);
  }
  const Value b = pop();
  const Value a = pop();
  bool numbers;
  if (compares(static_cast<AssertCheck>(kind), a, b, numbers)) return true;
  if (!numbers) return runtimeError("Operands must be numbers.");
  if (!v2) return runtimeError(message);
  return runtimeError(message + ": " + shown(a) + " " + kCheckWords[kind] + " " + shown(b));
}

}  // namespace quib
