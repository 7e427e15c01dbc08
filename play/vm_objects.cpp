// The object model of the VM: blueprints with single inheritance, methods
// with private and static flags, declared fields, statics, instances, bound
// methods, the constructor "born" and contracts.

#include "quib/play/vm.h"

#include "vm_prepare.h"

namespace quib {

namespace {

// The first method of that name along the chain, nearest blueprint first;
// `holder` receives the blueprint that holds it.
ObjFunction *findMethod(ObjClass *klass, const std::string &name, ObjClass **holder) {
  for (ObjClass *k = klass; k != nullptr; k = k->superclass) {
    auto it = k->methods.find(name);
    if (it != k->methods.end()) {
      if (holder) *holder = k;
      return it->second;
    }
  }
  return nullptr;
}

// The first field declaration of that name along the chain.
const FieldInfo *findField(ObjClass *klass, const std::string &name) {
  for (ObjClass *k = klass; k != nullptr; k = k->superclass)
    for (const FieldInfo &field : k->fields)
      if (field.name == name) return &field;
  return nullptr;
}

bool inChain(ObjClass *klass, ObjClass *wanted) {
  for (ObjClass *k = klass; k != nullptr; k = k->superclass)
    if (k == wanted) return true;
  return false;
}

}  // namespace

bool VM::canAccessPrivate(ObjClass *klass) const {
  if (frames.empty() || klass == nullptr) return false;
  const ObjFunction *fn = frames.back().function;
  return fn != nullptr && fn->isMethod && fn->ownerClass == klass;
}

bool VM::bindMethod(ObjClass *klass, const std::string &name, bool allowPrivate) {
  if (klass == nullptr) return false;
  ObjClass *holder = nullptr;
  ObjFunction *method = findMethod(klass, name, &holder);
  if (method == nullptr) return false;
  if (method->isPrivate && !allowPrivate && !canAccessPrivate(holder)) return false;
  // The receiver stays on the stack until the bound method is made.
  ObjBoundMethod *bound = heap.allocateBoundMethod(peek(0), method);
  back() = Value::object(bound);
  return true;
}

bool VM::invokeFromClass(ObjClass *klass, const std::string &name, int argCount, bool allowPrivate) {
  ObjClass *holder = nullptr;
  ObjFunction *method = klass ? findMethod(klass, name, &holder) : nullptr;
  if (method == nullptr) return runtimeError("Undefined method '" + name + "'.");
  if (method->isPrivate && !allowPrivate && !canAccessPrivate(holder))
    return runtimeError("Method '" + name + "' is private.");
  if (method->isStatic && !peek(argCount).isObj(ObjKind::Class))
    return runtimeError("Static method '" + name + "' must be called on the blueprint.");
  return call(method, nullptr, argCount);
}

const std::vector<Value> &VM::initialFields(ObjClass *klass) {
  if (klass->initialEpoch == heap.epoch) return klass->initialFields;
  // Root of the chain first, so a nearer declaration overwrites a farther one.
  std::vector<ObjClass *> chain;
  for (ObjClass *k = klass; k != nullptr; k = k->superclass) chain.push_back(k);
  std::vector<Value> &initial = klass->initialFields;
  initial.clear();
  for (auto k = chain.rbegin(); k != chain.rend(); ++k)
    for (const FieldInfo &field : (*k)->fields) {
      uint32_t slot = klass->slots.add(field.name);
      if (slot >= initial.size()) initial.resize(slot + 1, absentValue());
      initial[slot] = field.defaultValue;
    }
  klass->initialEpoch = heap.epoch;
  return initial;
}

void VM::applyFieldDefaults(ObjInstance *instance, ObjClass *klass) {
  const std::vector<Value> &initial = initialFields(klass);
  if (initial.empty()) return;
  instance->reach(static_cast<uint32_t>(initial.size() - 1));
  for (size_t i = 0; i < initial.size(); i++)
    if (initial[i].tag != kAbsentTag) instance->values[i] = initial[i];
}

bool VM::construct(ObjClass *klass, int argCount) {
  initialFields(klass);  // first, so the new instance has room for them
  // The blueprint stays in the callee slot while the instance is allocated.
  ObjInstance *instance = heap.allocateInstance(klass);
  applyFieldDefaults(instance, klass);
  stack[top - argCount - 1] = Value::object(instance);
  // "born" is found by name alone; its flags are not looked at.
  if (ObjFunction *born = findMethod(klass, "born", nullptr)) return call(born, nullptr, argCount);
  if (argCount == 0) return true;
  return runtimeError("Class has no WHEN BORN but arguments were given.");
}

bool VM::getProperty(const std::string &name) {
  Value object = peek(0);
  if (object.isObj(ObjKind::Instance)) {
    ObjInstance *instance = asInstance(object);
    if (Value *field = instance->field(name)) {
      const FieldInfo *decl = findField(instance->klass, name);
      if (decl != nullptr && decl->isPrivate && !canAccessPrivate(decl->owner))
        return runtimeError("Field '" + name + "' is private.");
      back() = *field;
      return true;
    }
    // No such field: a method, bound to the instance. A private one binds
    // only where private access to its blueprint is allowed, and otherwise
    // does not exist as far as the caller can tell.
    if (bindMethod(instance->klass, name, false)) return true;
    return runtimeError("Undefined property '" + name + "'.");
  }
  if (object.isObj(ObjKind::Class)) {
    ObjClass *klass = asClass(object);
    for (ObjClass *k = klass; k != nullptr; k = k->superclass) {
      auto it = k->statics.find(name);
      if (it != k->statics.end()) {
        back() = it->second;
        return true;
      }
    }
    if (bindMethod(klass, name, false)) return true;
    return runtimeError("Undefined static property '" + name + "'.");
  }
  return runtimeError("Only instances and blueprints have properties.");
}

bool VM::setProperty(const std::string &name) {
  Value value = peek(0);
  Value object = peek(1);
  if (object.isObj(ObjKind::Instance)) {
    ObjInstance *instance = asInstance(object);
    const FieldInfo *decl = findField(instance->klass, name);
    if (decl != nullptr && decl->isPrivate && !canAccessPrivate(decl->owner))
      return runtimeError("Field '" + name + "' is private.");
    if (!instance->setField(name, value)) return runtimeError("Only instances and blueprints have fields.");
  } else if (object.isObj(ObjKind::Class)) {
    asClass(object)->statics[name] = value;  // hides a parent's static of that name
  } else {
    return runtimeError("Only instances and blueprints have fields.");
  }
  --top;
  back() = value;
  return true;
}

bool VM::invoke(const std::string &name, int argCount) {
  Value receiver = peek(argCount);
  if (receiver.isObj(ObjKind::Instance)) {
    ObjClass *klass = asInstance(receiver)->klass;
    ObjClass *holder = nullptr;
    ObjFunction *method = klass ? findMethod(klass, name, &holder) : nullptr;
    bool allowPrivate = method != nullptr && method->isPrivate && canAccessPrivate(holder);
    return invokeFromClass(klass, name, argCount, allowPrivate);
  }
  if (receiver.isObj(ObjKind::Class)) return invokeFromClass(asClass(receiver), name, argCount, false);
  return runtimeError("Only instances and blueprints have methods.");
}

bool VM::superInvoke(const std::string &name, int argCount) {
  const ObjFunction *fn = frames.back().function;
  if (fn == nullptr || fn->ownerClass == nullptr || fn->ownerClass->superclass == nullptr)
    return runtimeError("CALL PARENT used without a parent blueprint.");
  return invokeFromClass(fn->ownerClass->superclass, name, argCount, true);
}

ObjFunction *VM::invokeTarget(ObjClass *klass, const std::string &name) const {
  ObjClass *holder = nullptr;
  ObjFunction *method = klass ? findMethod(klass, name, &holder) : nullptr;
  if (method == nullptr || method->isStatic) return nullptr;
  if (method->isPrivate && !canAccessPrivate(holder)) return nullptr;
  return method;
}

bool VM::rememberField(InlineCache *cache, ObjClass *klass) const {
  int slot = klass != nullptr ? klass->slots.find(*cache->name) : -1;
  if (slot < 0 || !mayUseField(klass, *cache->name)) return false;
  cache->field = static_cast<uint32_t>(slot);
  cache->key = klass;
  cache->epoch = heap.epoch;
  return true;
}

ObjFunction *VM::bornOf(ObjClass *klass) const { return findMethod(klass, "born", nullptr); }

bool VM::mayUseField(ObjClass *klass, const std::string &name) const {
  const FieldInfo *decl = findField(klass, name);
  return decl == nullptr || !decl->isPrivate || canAccessPrivate(decl->owner);
}

bool VM::checkContract(ObjClass *klass, ObjContract *contract) {
  for (const auto &[method, arity] : contract->methods) {
    ObjFunction *found = findMethod(klass, method, nullptr);
    if (found == nullptr)
      return runtimeError("Blueprint '" + klass->name + "' does not implement contract '" + contract->name +
                          "' (missing method '" + method + "').");
    if (arity >= 0 && arity != found->arity)
      return runtimeError("Blueprint '" + klass->name + "' method '" + method +
                          "' has wrong arity for contract '" + contract->name + "'.");
  }
  return true;
}

// The declaration opcodes: each pops one value and works on the blueprint
// below it, which stays on the stack.
bool VM::classOp(Op op, const std::string &name, uint8_t flags) {
  ++heap.epoch;  // remembered lookups may no longer hold
  Value value = pop();
  Value below = back();
  bool isClass = below.isObj(ObjKind::Class);
  ObjClass *klass = isClass ? asClass(below) : nullptr;
  switch (op) {
    case Op::INHERIT:
      // A blueprint that is already an ancestor of the parent would close a
      // loop that no lookup could leave.
      if (!isClass || !value.isObj(ObjKind::Class) || inChain(asClass(value), klass))
        return runtimeError("Invalid inheritance.");
      klass->superclass = asClass(value);
      return true;
    case Op::METHOD: {
      if (!isClass || !value.isObj(ObjKind::Function)) return runtimeError("Invalid METHOD binding.");
      ObjFunction *fn = asFunction(value);
      fn->ownerClass = klass;
      fn->isPrivate = flags & 1;
      fn->isStatic = flags & 2;
      fn->isMethod = true;
      klass->methods[name] = fn;
      return true;
    }
    case Op::FIELD:
      if (!isClass) return runtimeError("Invalid HAS field binding.");
      klass->fields.push_back(FieldInfo{name, value, (flags & 1) != 0, klass});
      return true;
    case Op::STATIC_FIELD:
      if (!isClass) return runtimeError("Invalid ALWAYS HAS binding.");
      klass->statics[name] = value;
      return true;
    case Op::IMPLEMENT:
      if (!isClass || !value.isObj(ObjKind::Contract))
        return runtimeError("IMPLEMENTS expects a contract and blueprint.");
      if (!checkContract(klass, asContract(value))) return false;
      klass->contracts.push_back(asContract(value));
      return true;
    default: return runtimeError("Internal: bad declaration op.");
  }
}

}  // namespace quib
