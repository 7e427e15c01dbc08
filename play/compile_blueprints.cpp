// Contracts, blueprints and the members of a blueprint body. A blueprint is
// declared by code: CLASS leaves it on the stack, every member works on it
// there, and the end line checks its contracts and binds it to a global.
#include "compiler_state.h"

namespace quib::playc {

namespace {

// The method keywords and their lengths, in the order they are tried.
const char *methodKeyword(const std::string &text) {
  for (const char *kw : {"METHOD ", "ACTION ", "TRICK ", "ABILITY "})
    if (startsWithCI(text, kw)) return kw;
  return nullptr;
}

}  // namespace

void Compiler::compileContractLine(const std::string &t, unsigned line) {
  std::string upper = toUpper(t);
  if (upper == "END CONTRACT" || upper == "ENDCONTRACT" || upper == "END PACT" || upper == "END AGREEMENT") {
    const uint8_t contractConst = valueConstant(Value::object(contract), line);
    const uint8_t nameConst = identifierConstant(contractName, line);
    if (declaresAhead()) {
      // Bound before the first line, ahead of the blueprints that name it.
      preludeNames.insert(contractName);
      for (uint8_t byte : {uint8_t(Op::CONSTANT), contractConst, uint8_t(Op::SET_GLOBAL), nameConst, uint8_t(Op::POP)}) {
        preludeCode.push_back(byte);
        preludeLines.push_back(line);
      }
    } else {
      emitWithByte(Op::CONSTANT, contractConst, line);
      emitWithByte(Op::SET_GLOBAL, nameConst, line);
      emit(Op::POP, line);
    }
    contract = nullptr;
    contractName.clear();
    return;
  }
  std::string sig;
  if (startsWithCI(t, "MUST "))
    sig = restAfter(t, 5);
  else if (startsWithCI(t, "REQUIRES "))
    sig = restAfter(t, 9);
  else
    return;  // anything else in a contract body is commentary
  if (const char *kw = methodKeyword(sig)) sig = restAfter(sig, std::string(kw).size());
  stripTrailingDo(sig);
  std::string methodName = sig, params;
  int arity = -1;
  if (splitAt(sig, " WITH ", methodName, params)) arity = static_cast<int>(splitArgs(params).size());
  if (methodName.empty()) return fail(line, "MUST METHOD needs a name.");
  contract->methods[methodName] = arity;
}

void Compiler::compileContractHeader(const std::string &t, unsigned line) {
  size_t len = startsWithCI(t, "CONTRACT ") ? 9 : startsWithCI(t, "PACT ") ? 5 : 10;
  std::string contractTitle = restAfter(t, len);
  stripTrailingDo(contractTitle);
  if (contractTitle.empty()) return fail(line, "CONTRACT needs a name.");
  contractName = contractTitle;
  contract = heap->allocateContract(contractTitle);
}

void Compiler::compileBlueprintHeader(const std::string &t, unsigned line) {
  if (inClass) return fail(line, "Nested blueprints are not supported.");
  std::string rest = t;
  if (startsWithCI(rest, "ABSTRACT ")) rest = restAfter(rest, 9);
  size_t len = startsWithCI(rest, "BLUEPRINT ")       ? 10
               : startsWithCI(rest, "THIS IS CLASS ") ? 14
               : startsWithCI(rest, "MAKE CLASS ")    ? 11
               : startsWithCI(rest, "CLASS ")         ? 6
                                                      : 0;
  if (len == 0) return fail(line, "Expected BLUEPRINT after ABSTRACT.");
  rest = restAfter(rest, len);
  stripTrailingDo(rest);
  pendingImplements.clear();

  size_t p = findOutside(rest, " IMPLEMENTS ");
  size_t kwLen = 12;
  if (p == std::string::npos) {
    p = findOutside(rest, " COMPLIES WITH ");
    kwLen = 15;
  }
  if (p != std::string::npos) {
    pendingImplements = splitNameList(trim(rest.substr(p + kwLen)));
    rest = trim(rest.substr(0, p));
  }

  std::string blueprintName = rest, parent;
  for (const char *kw : {" FOLLOWS ", " EXTENDS ", " FROM "}) {
    std::string before, after;
    if (!splitAt(rest, kw, before, after)) continue;
    blueprintName = before;
    // Only the first of several parents is taken.
    std::string first, ignored;
    if (splitAt(after, " AND ", first, ignored)) after = first;
    size_t comma = after.find(',');
    parent = trim(comma == std::string::npos ? after : after.substr(0, comma));
    break;
  }
  if (blueprintName.empty()) return fail(line, "Blueprint needs a name.");
  inClass = true;
  className = blueprintName;
  classOnStack = isFunction;
  classStart = chunk->code.size();
  classParent = parent;
  classReads.clear();
  classMembers.clear();
  emitWithByte(Op::CLASS, identifierConstant(blueprintName, line), line);
  if (!parent.empty()) {
    emitGetVariable(parent, line);
    emit(Op::INHERIT, line);
  }
}

void Compiler::compileBlueprintEnd(unsigned line) {
  if (!inClass) return fail(line, "END CLASS without matching BLUEPRINT.");
  // A method's compiler sees its blueprint as open but does not own it.
  if (!ownsClass()) return fail(line, "END CLASS while a method or function is still open.");
  if (!blocks.empty() && blocks.back().inBlueprint)
    return fail(line, "END CLASS while the " + blocks.back().kind + " block opened on " + where(blocks.back().line) +
                          " is still open.");
  for (const std::string &contractRef : pendingImplements) {
    classReads.insert(contractRef);
    emitWithByte(Op::GET_GLOBAL, identifierConstant(contractRef, line), line);
    emit(Op::IMPLEMENT, line);
  }
  pendingImplements.clear();
  emitWithByte(Op::SET_GLOBAL, identifierConstant(className, line), line);
  emit(Op::POP, line);
  if (declaresAhead()) {
    // The blueprint's code holds no jump out of itself (no block is open),
    // so it runs the same wherever it is placed.
    HoistedBlueprint bp{className, classParent, {}, {}, classStart, classReads};
    bp.code.assign(chunk->code.begin() + static_cast<std::ptrdiff_t>(classStart), chunk->code.end());
    bp.lines.assign(chunk->lines.begin() + static_cast<std::ptrdiff_t>(classStart), chunk->lines.end());
    chunk->code.resize(classStart);
    chunk->lines.resize(classStart);
    hoistedBlueprints.push_back(std::move(bp));
  }
  inClass = false;
  classOnStack = false;
  className.clear();
  classParent.clear();
}

void Compiler::writeAhead(Chunk &code) {
  // A blueprint runs ahead when everything its code reads is bound ahead:
  // the functions and contracts, and the blueprints that run ahead too.
  const size_t count = hoistedBlueprints.size();
  std::vector<bool> ahead(count, false);
  std::vector<size_t> order;
  std::set<std::string> bound = preludeNames;
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < count; i++) {
      if (ahead[i]) continue;
      bool ready = true;
      for (const std::string &read : hoistedBlueprints[i].reads) ready = ready && bound.count(read) > 0;
      if (!ready) continue;
      ahead[i] = grew = true;
      order.push_back(i);
      bound.insert(hoistedBlueprints[i].name);
    }
  }
  // The others go back where they were written; no jump crosses that place
  // (no block was open there), so the code around them stays true.
  size_t shift = 0;
  for (size_t i = 0; i < count; i++) {
    if (ahead[i]) continue;
    const HoistedBlueprint &bp = hoistedBlueprints[i];
    const auto at = static_cast<std::ptrdiff_t>(bp.offset + shift);
    code.code.insert(code.code.begin() + at, bp.code.begin(), bp.code.end());
    code.lines.insert(code.lines.begin() + at, bp.lines.begin(), bp.lines.end());
    shift += bp.code.size();
  }
  // In the order found above: each after everything it reads (its parent,
  // a blueprint a field's first value makes).
  std::vector<uint8_t> prelude = preludeCode;
  std::vector<uint32_t> lines = preludeLines;
  for (size_t i : order) {
    prelude.insert(prelude.end(), hoistedBlueprints[i].code.begin(), hoistedBlueprints[i].code.end());
    lines.insert(lines.end(), hoistedBlueprints[i].lines.begin(), hoistedBlueprints[i].lines.end());
  }
  // Jumps are relative: code put in front of the script keeps them true.
  code.code.insert(code.code.begin(), prelude.begin(), prelude.end());
  code.lines.insert(code.lines.begin(), lines.begin(), lines.end());
}

bool Compiler::claimMember(const std::string &member, bool method, unsigned line) {
  const auto [it, fresh] = classMembers.emplace(member, ClassMember{method, line});
  if (fresh) return true;
  const char *what = method ? "METHOD" : "field";
  const std::string owner = std::string(what) + " '" + member + "' of BLUEPRINT '" + className + "'";
  if (it->second.method == method)
    fail(line, owner + " is declared twice — first on " + where(it->second.line) + ", again on " + where(line) +
                   "; rename or remove one");
  else
    fail(line, owner + " has the name of its " + (method ? "field" : "METHOD") + " '" + member + "' (" +
                   where(it->second.line) + ") — rename one");
  return false;
}

bool Compiler::compileMember(const std::string &t, unsigned line, Compiler *&current) {
  // Static member: ALWAYS HAS name SET TO value, or ALWAYS METHOD ...
  for (const char *kw : {"ALWAYS ", "ETERNAL ", "FOREVER "}) {
    if (!startsWithCI(t, kw)) continue;
    std::string rest = restAfter(t, std::string(kw).size());
    if (startsWithCI(rest, "HAS ")) {
      std::string member = compileNameAndValue(restAfter(rest, 4), line);
      emitWithByte(Op::STATIC_FIELD, identifierConstant(member, line), line);
    } else if (methodKeyword(rest)) {
      openMethod(rest, false, true, line, current);
    } else {
      fail(line, "Expected ALWAYS HAS or ALWAYS METHOD.");
    }
    return true;
  }
  // Field, or a method header written with field words.
  if (startsWithCI(t, "HAS ") || startsWithCI(t, "PRIVATE ") || startsWithCI(t, "SECRET ")) {
    std::string rest = t;
    bool hidden = false;
    if (startsWithCI(rest, "PRIVATE ")) {
      rest = restAfter(rest, 8);
      hidden = true;
    } else if (startsWithCI(rest, "SECRET ")) {
      rest = restAfter(rest, 7);
      hidden = true;
    }
    if (startsWithCI(rest, "HAS ")) rest = restAfter(rest, 4);
    if (methodKeyword(rest)) {
      openMethod(rest, hidden, false, line, current);
      return true;
    }
    std::string field = compileNameAndValue(rest, line);
    if (!claimMember(field, false, line)) return true;
    emitWithByte(Op::FIELD, identifierConstant(field, line), line);
    emitByte(hidden ? 1 : 0, line);
    return true;
  }
  // Constructor: WHEN BORN [WITH params] DO.
  static const struct {
    const char *word;
    size_t len;
  } kBorn[] = {{"WHEN BORN", 9}, {"CONSTRUCTOR", 11}, {"MAKE ONE", 8}, {"INIT ", 5}, {"BORN", 4}};
  for (const auto &b : kBorn) {
    if (!startsWithCI(t, b.word)) continue;
    std::string sig = restAfter(t, b.len);
    stripTrailingDo(sig);
    if (toUpper(sig) == "DO") sig.clear();
    std::vector<std::string> params;
    if (startsWithCI(sig, "WITH "))
      params = paramNames(restAfter(sig, 5));
    else if (!sig.empty())
      return fail(line, "Expected WHEN BORN WITH args DO"), true;
    current = startFunctionLike("born", params, true, "born", 0, line);
    return true;
  }
  // Method header.
  if (methodKeyword(t)) {
    openMethod(t, false, false, line, current);
    return true;
  }
  return false;
}

void Compiler::openMethod(std::string sig, bool isPrivate, bool isStatic, unsigned line, Compiler *&current) {
  sig = restAfter(sig, std::string(methodKeyword(sig)).size());
  stripTrailingDo(sig);
  stripGivesBack(sig);
  std::string method = sig, params;
  splitAt(sig, " WITH ", method, params);
  if (!isName(method)) return fail(line, "A method needs a name of letters, digits and underscores: " + method);
  if (!isStatic && !claimMember(method, true, line)) return;
  uint8_t flags = isStatic ? 2 : isPrivate ? 1 : 0;
  current = startFunctionLike(method, paramNames(params), true, method, flags, line);
}

}  // namespace quib::playc
