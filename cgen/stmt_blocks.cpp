// Block statements: IF, WHILE, ELSE / OTHERWISE, FOR EACH, IN ARENA,
// ATTEMPT with its recovery and GIVE UP, and the test statements.
//
// Every block that raises the depth is also entered in BC::openBlocks, so
// that an ELSE knows which block it belongs to: an IF inside an ATTEMPT owns
// its ELSE, and only an ELSE whose innermost open block is the ATTEMPT is the
// attempt's recovery.
#include <algorithm>
#include <tuple>

#include "quib/frontend.h"
#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

constexpr const char* kIf = "IF";
constexpr const char* kWhile = "WHILE";
constexpr const char* kForEach = "FOR EACH";
constexpr const char* kArena = "IN ARENA";
constexpr const char* kAttempt = "ATTEMPT";
constexpr const char* kTest = "TEST";
// An IF past its ELSE: a second ELSE would be a C syntax error.
constexpr const char* kIfElse = "IF … ELSE";

void openBlock(BC& bc, const char* kind) {
  bc.depth += 1;
  bc.openBlocks.push_back(kind);
}

// Closes the innermost open block, which must be of one of the given kinds:
// a closing line that does not match it would unbalance the C braces.
// Fails (and returns false) otherwise, naming the block that is open.
bool closeBlock(Line& l, std::initializer_list<const char*> kinds, const char* end, const char* opener) {
  BC& bc = l.bc;
  bool matches = !bc.openBlocks.empty() &&
                 std::find(kinds.begin(), kinds.end(), bc.openBlocks.back()) != kinds.end();
  if (!matches) {
    std::string msg = std::string(end) + " without matching " + opener;
    if (!bc.openBlocks.empty()) {
      std::string open = bc.openBlocks.back() == kIfElse ? kIf : bc.openBlocks.back();
      msg += " — the innermost open block is " + open + "; close it first";
    }
    l.fail(msg);
    return false;
  }
  if (bc.depth > 0) bc.depth -= 1;
  bc.openBlocks.pop_back();
  return true;
}

// A name a block declares for its body only: a FOR EACH item or the name of
// an ATTEMPT's recovery. The C block scope keeps a variable of the same name
// alive, so the block's end gives that one back (or forgets the name). Both
// kinds share BC::forEachStack / forEachHidden, one entry per open block,
// innermost last.
// Such a name may not be a reactive cell's: reads of the name would reach
// the cell, never the block's value. Fails (and returns true) for one.
bool bindsACell(Line& l, const std::string& form, const std::string& name) {
  const std::string cell = l.bc.cellNamed(name);
  if (cell.empty()) return false;
  l.fail(form + ": '" + name + "' and the reactive cell '" + cell + "' share one name — rename one");
  return true;
}

void hideName(BC& bc, const std::string& name, const Ty& ty) {
  auto hidden = bc.vars.find(name);
  bc.forEachHidden.push_back(hidden == bc.vars.end() ? std::pair<bool, Ty>{false, Ty{}} : std::pair{true, hidden->second});
  bc.vars[name] = ty;
  bc.forEachStack.push_back(name);
}

void restoreName(BC& bc) {
  if (bc.forEachStack.empty()) return;
  const std::string& name = bc.forEachStack.back();
  if (!bc.forEachHidden.empty() && bc.forEachHidden.back().first)
    bc.vars[name] = bc.forEachHidden.back().second;
  else
    bc.vars.erase(name);
  if (!bc.forEachHidden.empty()) bc.forEachHidden.pop_back();
  bc.forEachStack.pop_back();
}

bool isNumeric(const Ty& t) { return t.kind == Ty::NUMBER || t.kind == Ty::INTEGER; }

// IF / WHILE condition [DO]
void condBlock(Line& l, size_t cut, const char* word, const char* c, const char* kind) {
  std::string cond = l.after(cut);
  stripDo(cond);
  Expr e = l.bc.expr(cond, l.no);
  if (!isNumeric(e.ty) && e.ty.kind != Ty::FLAG)
    l.fail(std::string(word) + " needs a FLAG (or NUMBER/INTEGER) condition — got " + tyName(e.ty));
  l.out << "  " << c << " (" << e.code << ") {\n";
  openBlock(l.bc, kind);
}

// The else word of an OTHERWISE / ELSE line as written.
const char* elseWord(const Line& l) { return startsWithCI(l.text, "OTHERWISE") ? "OTHERWISE" : "ELSE"; }

// What follows OTHERWISE / ELSE on its line, without a DO before or after it.
std::string elseRest(const Line& l) {
  std::string rest = l.after(std::char_traits<char>::length(elseWord(l)));
  if (startsWithCI(rest, "DO ")) rest = trim(rest.substr(3));
  stripDo(rest);
  return toUpper(rest) == "DO" ? std::string() : rest;
}

// A statement written on the else line would otherwise be compiled as
// nothing: the branch would silently lose it. The front end splits such
// lines; one that still reaches here is refused.
void refuseStatementAfter(Line& l, const std::string& rest) {
  std::string word = elseWord(l);
  l.fail("Nothing may follow " + word + " on its line — write " + word + " alone, then " + rest +
         " on the next line");
}

// OTHERWISE [WITH name] / ELSE as the recovery of the innermost ATTEMPT.
void recovery(Line& l) {
  BC& bc = l.bc;
  if (bc.attemptHasOtherwise.back())
    return l.fail("ATTEMPT already has OTHERWISE — one recovery path only");
  std::string rest = elseRest(l);
  std::string name = "problem";
  if (startsWithCI(rest, "WITH ")) {
    std::string given = trim(rest.substr(5));
    if (!given.empty()) name = given;
    if (declaresANonName(l, "OTHERWISE WITH", name) || hidesAFileScopeName(l, "OTHERWISE WITH", name)) return;
  } else if (!rest.empty() && toUpper(rest) != "WITH") {
    return refuseStatementAfter(l, rest);
  }
  if (bindsACell(l, std::string(elseWord(l)) + (name == "problem" ? " (its problem)" : " WITH " + name), name))
    return;
  bc.attemptHasOtherwise.back() = true;
  const std::string& label = bc.attemptStack.back();
  l.out << "    goto " << label << "_end;\n"
        << "  " << label << "_fail:\n"
        << "    {\n"
        << "      QuibText " << bc.varC(name) << " = quib_the_problem();\n";
  Ty problem = Ty::text();
  problem.secret = bc.readSecrecy(bc.facts.problem, "");  // what GIVE UP raised
  hideName(bc, name, problem);
}

}  // namespace

void ifForm(Line& l) { condBlock(l, 3, "IF", "if", kIf); }
void whileForm(Line& l) { condBlock(l, 6, "WHILE", "while", kWhile); }

// END IF / END WHILE: closes without checking what is open.
void endIfForm(Line& l) {
  bool loop = l.up.find("WHILE") != std::string::npos;
  if (!closeBlock(l, {kIf, kIfElse, kWhile}, loop ? "END WHILE" : "END IF", loop ? "WHILE" : "IF")) return;
  l.out << "  }\n";
}

void elseForm(Line& l) {
  BC& bc = l.bc;
  bool attemptInnermost = !bc.attemptStack.empty() && !bc.openBlocks.empty() &&
                          bc.openBlocks.back() == kAttempt;
  if (attemptInnermost) return recovery(l);
  const char* word = elseWord(l);
  const std::string rest = elseRest(l);
  if (startsWithCI(rest, "IF ") || toUpper(rest) == "IF")
    return l.fail(std::string(word) + " IF is not supported — write " + word +
                  " on its own line, then IF … END IF inside it");
  // A WITH name is an ATTEMPT's form; an IF's else has no problem to name
  // and has always taken it as a plain else.
  if (!rest.empty() && !startsWithCI(rest, "WITH ") && toUpper(rest) != "WITH")
    return refuseStatementAfter(l, rest);
  if (bc.openBlocks.empty() || bc.openBlocks.back() != kIf) {
    std::string msg = std::string(word) + " without matching IF";
    if (!bc.openBlocks.empty())
      msg += bc.openBlocks.back() == kIfElse ? " — this IF already has its " + std::string(word)
                                            : " — the innermost open block is " + bc.openBlocks.back();
    return l.fail(msg);
  }
  bc.openBlocks.back() = kIfElse;
  l.out << "  } else {\n";
}

// FOR EACH item IN list [DO]
void forEachForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(9);
  stripDo(rest);
  Split s = splitOutsideQuotes(rest, " IN ");
  if (!s.found) return l.fail("FOR EACH needs: FOR EACH item IN list DO");
  Expr list = bc.expr(s.after, l.no);
  bc.expectTy(l.no, list.ty, Ty::list(), "FOR EACH … IN");
  if (s.before.empty()) return l.fail("FOR EACH needs an item name");
  if (declaresANonName(l, "FOR EACH", s.before) || hidesAFileScopeName(l, "FOR EACH", s.before)) return;
  if (bindsACell(l, "FOR EACH " + s.before, s.before)) return;
  std::string k = std::to_string(++bc.forEachCounter);
  // The list is read once, before the item exists: an item named like the
  // list (FOR EACH xs IN xs) must not hide it from the loop.
  std::string lst = "_quib_fe_l" + k, n = "_quib_fe_n" + k, i = "_quib_fe_i" + k;
  l.out << "  {\n"
        << "    QuibList *" << lst << " = " << list.code << ";\n"
        << "    double " << n << " = quib_list_len(" << lst << ");\n"
        << "    for (double " << i << " = 0; " << i << " < " << n << "; " << i << " += 1) {\n"
        << "      QuibText " << bc.varC(s.before) << " = quib_list_get(" << lst << ", " << i << ");\n";
  openBlock(bc, kForEach);
  Ty item = Ty::text();
  item.secret = list.ty.secret;  // an item holds what its list holds
  hideName(bc, s.before, item);
}

// END FOR / ENDFOR / END FOR EACH
void endForForm(Line& l) {
  BC& bc = l.bc;
  if (bc.forEachStack.empty()) return l.fail("END FOR without matching FOR EACH");
  if (!closeBlock(l, {kForEach}, "END FOR", "FOR EACH")) return;
  restoreName(bc);
  l.out << "    }\n  }\n";
}

// IN ARENA [DO]: everything allocated inside is released at END ARENA.
void inArenaForm(Line& l) {
  BC& bc = l.bc;
  std::string mark = "_quib_m" + std::to_string(bc.arenaCounter++);
  bc.arenaStack.push_back(mark);
  std::vector<std::string> outliving;
  for (const auto& [name, _] : bc.vars) outliving.push_back(name);
  bc.arenaOutliving.push_back(std::move(outliving));
  l.out << "  {\n    QuibArenaMark " << mark << " = quib_arena_mark(arena);\n";
  openBlock(bc, kArena);
}

void endArenaForm(Line& l) {
  BC& bc = l.bc;
  if (bc.arenaStack.empty()) return l.fail("END ARENA without matching IN ARENA");
  if (!closeBlock(l, {kArena}, "END ARENA", "IN ARENA")) return;
  std::string mark = bc.arenaStack.back();
  bc.arenaStack.pop_back();
  std::vector<std::string> outliving;
  if (!bc.arenaOutliving.empty()) {
    outliving = std::move(bc.arenaOutliving.back());
    bc.arenaOutliving.pop_back();
  }
  l.out << endArenaKeep(bc, outliving, mark) << "  }\n";
}

// ATTEMPT [DO]
void attemptForm(Line& l) {
  BC& bc = l.bc;
  bc.attemptStack.push_back("quib_attempt_" + std::to_string(++bc.attemptCounter));
  bc.attemptHasOtherwise.push_back(false);
  bc.attemptBatches.push_back(bc.openBatches);
  l.out << "  quib_clear_problem();\n  {\n";
  openBlock(bc, kAttempt);
}

// END ATTEMPT / ENDATTEMPT
void endAttemptForm(Line& l) {
  BC& bc = l.bc;
  if (bc.attemptStack.empty()) return l.fail("END ATTEMPT without matching ATTEMPT");
  if (!closeBlock(l, {kAttempt}, "END ATTEMPT", "ATTEMPT")) return;
  std::string label = bc.attemptStack.back();
  bool recovered = bc.attemptHasOtherwise.back();
  bc.attemptStack.pop_back();
  bc.attemptHasOtherwise.pop_back();
  if (!bc.attemptBatches.empty()) bc.attemptBatches.pop_back();
  if (recovered) restoreName(bc);
  if (recovered)
    l.out << "    }\n  " << label << "_end: ;\n  }\n";
  else
    l.out << "    goto " << label << "_end;\n  " << label << "_fail: ;\n  " << label << "_end: ;\n  }\n";
}

// GIVE UP [[WITH] message]
void giveUpForm(Line& l) {
  BC& bc = l.bc;
  if (bc.attemptStack.empty()) return l.fail("GIVE UP only works inside ATTEMPT … END ATTEMPT");
  std::string rest = l.after(7);
  std::string msg = "quib_text(\"gave up\")";
  if (!rest.empty()) {
    std::string text = startsWithCI(rest, "WITH ") ? trim(rest.substr(5)) : rest;
    const Expr problem = BC::coerceText(bc.expr(text, l.no));
    // A problem's text is shown when nothing recovers from it: a way out,
    // and whatever reads the problem holds what it was raised with.
    if (!secretExitAllowed(l, problem.ty.secret, "GIVE UP")) return;
    bc.secretRaised(problem.ty.secret);
    writeSecretAudit(l, problem.ty.secret);
    msg = problem.code;
  }
  // The innermost ATTEMPT whose attempted statements hold this line: inside a
  // recovery, GIVE UP belongs to the ATTEMPT around it, never to its own
  // recovery again (that would loop for ever).
  size_t i = bc.attemptStack.size();
  while (i > 0 && bc.attemptHasOtherwise[i - 1]) --i;
  // The batches begun inside the ATTEMPT end on the way to its recovery;
  // their handlers run first, so the problem is set after them.
  const int32_t inside = i > 0 && i - 1 < bc.attemptBatches.size() ? bc.openBatches - bc.attemptBatches[i - 1] : 0;
  if (inside > 0)
    l.out << "  {\n    QuibText _quib_given_up = " << msg << ";\n"
          << endBatches(inside) << "    quib_set_problem(_quib_given_up);\n  }\n";
  else
    l.out << "  quib_set_problem(" << msg << ");\n";
  if (i > 0)
    l.out << "  goto " << bc.attemptStack[i - 1] << "_fail;\n";
  else
    l.out << "  quib_give_up_uncaught(" << l.no << ");\n";
}

// TEST name [DO]
void testForm(Line& l) {
  std::string name = l.after(5);
  stripDo(name);
  Expr e = BC::coerceText(l.bc.expr(name, l.no));
  if (!secretExitAllowed(l, e.ty.secret, "TEST")) return;
  writeSecretAudit(l, e.ty.secret);
  l.out << "  quib_speak_text(quib_text_concat(arena, quib_text(\"TEST \"), " << e.code << "));\n  {\n";
  openBlock(l.bc, kTest);
}

void endTestForm(Line& l) {
  if (!closeBlock(l, {kTest}, "END TEST", "TEST")) return;
  l.out << "  }\n  quib_speak_text(quib_text(\"  ok\"));\n";
}

// MAKE SURE left EQUALS right / MAKE SURE left IS EQUAL TO right
void makeSureForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(10);
  Split s = splitAt(rest, " EQUALS ");
  if (!s.found) s = splitAt(rest, " IS EQUAL TO ");
  if (!s.found) return l.fail("MAKE SURE needs … EQUALS … — tell me what must match");
  Expr left = bc.expr(s.before, l.no), right = bc.expr(s.after, l.no);
  std::string cond;
  if (left.ty.kind == Ty::TEXT || right.ty.kind == Ty::TEXT) {
    cond = "quib_text_eq((" + BC::coerceText(left).code + "),(" + BC::coerceText(right).code + "))";
  } else {
    if (isNumeric(left.ty) && isNumeric(right.ty)) {
      std::tie(left.code, right.code) = numericCompareOperands(left.code, left.ty.kind == Ty::INTEGER, right.code,
                                                               right.ty.kind == Ty::INTEGER);
    } else {
      bc.expectTy(l.no, left.ty, right.ty, "MAKE SURE");
    }
    cond = "((" + left.code + ") == (" + right.code + "))";
  }
  l.out << "  if (!(" << cond << ")) {\n"
        << "    quib_speak_text(quib_text(\"" << bc.spoken("MAKE SURE failed on line " + std::to_string(l.no))
        << "\"));\n"
        << "    exit(1);\n"
        << "  }\n";
}

}  // namespace quib::build::forms
