// Migration of the lines that the conversational parser keeps as text:
// WATCH and PUSH WATCH lines, and raw lines rewritten by their leading
// keyword (block openers and closers among them).

#include "quib2_migrate_state.h"

namespace quib2::mig {
namespace {

// Turns single conversational lines into syntax v2 text by testing their leading keyword and
// cutting the rest at keyword phrases. The emitters mostly build a candidate string and pass it
// with the original line to lineOrRaw, which writes the candidate if it parses and otherwise keeps
// the original as raw text. Block openers, catch lines and closers go through openBlock, catchLine
// and closeBlock instead, which work on the shared stack of open blocks. emitRaw is the
// dispatcher, and its result tells the caller whether the line was dealt with.
bool has(size_t p) { return p != std::string::npos; }
std::string cutBefore(const std::string &s, size_t p) { return trim(s.substr(0, p)); }
// n is the length of the phrase found at p, its spaces included, so that p + n never passes the
// end of s.
std::string cutAfter(const std::string &s, size_t p, size_t n) { return trim(s.substr(p + n)); }

// Row 1's refusals: phrases whose meaning a derived value cannot carry.
bool derivable(const std::string &name, const std::string &e) {
  if (name.find('.') != std::string::npos) return false;
  std::string u = upper(e);
  // The search runs over the whole upper-cased text, quotes included, so a quoted " add " refuses
  // too; the line then merely stays raw.
  for (const char *bad : {" IF ", " THEN", "OTHERWISE", "WEAK VALUE", " ADD ", " SUBTRACT "})
    if (has(u.find(bad))) return false;
  // The padded phrases above cannot match at the very start of a trimmed text, hence this second
  // test.
  for (const char *bad : {"IF ", "ADD ", "SUBTRACT "})
    if (startsCI(e, bad)) return false;
  return rewriteExpr(e).find("THE ") == std::string::npos;
}

}  // namespace

void Mig::emitWatchLine(const std::string &text) {
  // Six is the length of "WATCH ". The size test keeps substr from throwing on a shorter text,
  // which then has no FROM and stays raw.
  std::string r = trim(text.substr(text.size() >= 6 ? 6 : text.size()));
  size_t from = findCI(r, " FROM ");
  if (!has(from)) {
    emitV1Raw(text);
    return;
  }
  std::string name = cutBefore(r, from), source = cutAfter(r, from, 6);
  bool forUser = false;
  size_t fu = upper(source).rfind(" FOR CURRENT USER");
  if (has(fu)) {
    // The phrase goes, a clause written after it stays.
    std::string tail = trim(source.substr(fu + 17));
    // The tail had to be copied before this cut drops it. "Orders FOR CURRENT USER WHERE open"
    // becomes "Orders WHERE open", so the WHERE is still found below and the user phrase is
    // written last.
    source = cutBefore(source, fu);
    if (!tail.empty()) source += " " + tail;
    forUser = true;
  }
  size_t as = findCI(source, " AS "), where = findCI(source, " WHERE ");
  std::string l = "watch " + name + " from ";
  // AS is tested first, so a line with both phrases is split at AS only.
  if (has(as)) l += cutBefore(source, as) + " as " + cutAfter(source, as, 4);
  else if (has(where)) l += cutBefore(source, where) + " where " + cutAfter(source, where, 7);
  else l += source;
  if (forUser) l += " for current_user";
  lineOrRaw(l, text);
}

void Mig::emitPushWatchLine(const std::string &text) {
  std::string r = trim(text.substr(text.size() >= 11 ? 11 : text.size()));
  size_t on = findCI(r, " ON ");
  if (!has(on)) {
    emitV1Raw(text);
    return;
  }
  std::string name = cutBefore(r, on), rest = cutAfter(r, on, 4);
  std::string l = "push watch " + name + " on ";
  size_t f = findCI(rest, " FOR ");
  if (!has(f)) {
    lineOrRaw(l + rewriteExpr(rest), text);
    return;
  }
  std::string target = cutBefore(rest, f), clause = cutAfter(rest, f, 5);
  size_t beats = findCI(clause, " BEATS EVERY "), ms = findCI(clause, " MILLISECOND");
  // Both phrases are needed for the beats form; any other clause is rewritten as a plain
  // expression.
  if (!has(beats) || !has(ms)) {
    lineOrRaw(l + rewriteExpr(target) + " for " + rewriteExpr(clause), text);
    return;
  }
  std::string count = cutBefore(clause, beats), interval = cutAfter(clause, beats, 13);
  // ms is an offset into clause, so the phrase is looked up again in interval. "3 BEATS EVERY 500
  // MILLISECONDS" gives count "3" and number "500", and the cut drops the plural S too.
  size_t m = findCI(interval, " MILLISECOND");
  std::string number = has(m) ? cutBefore(interval, m) : interval;
  lineOrRaw(l + rewriteExpr(target) + " for " + count + " beats every " + number + " ms", text);
}

// Accepts "m OF p WITH args", "m WITH args" and a bare "m". The name after OF is dropped, since
// super already stands for the parent. emitBlueprintBody calls this directly for lines inside a
// member.
void Mig::emitCallParent(const std::string &lineText) {
  std::string r = trim(lineText.substr(lineText.size() >= 12 ? 12 : lineText.size()));
  std::string u = upper(r);
  std::string method, args;
  size_t of = u.find(" OF "), with = u.find(" WITH ");
  if (has(of)) {
    method = cutBefore(r, of);
    std::string tail = cutAfter(r, of, 4);
    // Searched again in tail because `with` is an offset into r.
    size_t w = upper(tail).find(" WITH ");
    if (has(w)) args = cutAfter(tail, w, 6);
  } else if (has(with)) {
    method = cutBefore(r, with);
    args = cutAfter(r, with, 6);
  } else {
    method = r;
  }
  lineOrRaw("super." + method + "(" + (args.empty() ? "" : rewriteArgsList(args)) + ")", lineText);
}

// Returns true when the line is finished with, be it written, kept raw or dropped on purpose.
// False means that nothing was written and the caller must handle the line, so each form checks
// its phrases before it emits. Longer keywords are tested before their own prefixes.
bool Mig::emitRaw(const std::string &text) {
  std::string t = trim(text);
  if (t.empty()) return true;
  size_t p;
  // p is counted from after "THE ", which is why r below is cut at the same place. Without a
  // top-level IS the line falls through to the final false.
  if (startsCI(t, "THE ") && (p = findTopCI(t.substr(4), " IS ")) != kNotFound) {
    std::string r = t.substr(4);
    std::string name = cutBefore(r, p), e = cutAfter(r, p, 4);
    if (derivable(name, e)) lineOrRaw("derived " + name + " = " + rewriteExpr(e), t);
    else emitV1Raw(t);
    return true;
  }
  if (startsCI(t, "BEGIN REACTIVE BATCH")) {
    openBlock("batch {", t);
    return true;
  }
  if (startsCI(t, "END REACTIVE BATCH")) {
    closeBlock(t);
    return true;
  }
  if (startsCI(t, "INCREASE ") || startsCI(t, "DECREASE ")) {
    // Both keywords are nine characters long with their space, so one cut serves both.
    std::string r = trim(t.substr(9));
    if ((p = findTopCI(r, " BY ")) != kNotFound) {
      std::string name = cutBefore(r, p);
      const char *op = startsCI(t, "INCREASE ") ? " += " : " -= ";
      if (name.find('.') != std::string::npos) emitV1Raw(t);
      else lineOrRaw(name + op + rewriteExpr(r.substr(p + 4)), t);
      return true;
    }
    return false;
  }
  if (startsCI(t, "PUT ")) {
    std::string r = trim(t.substr(4));
    size_t to = findCI(r, " TO "), in = findCI(r, " IN ");
    // The value lies between the two phrases, so an IN found before TO is refused. In "k TO v IN
    // m", to is 1 and in is 6, the value is the one character at 5, and the parts are put together
    // as m[k] = v.
    if (!has(to) || !has(in) || to > in) return false;
    std::string key = cutBefore(r, to), value = trim(r.substr(to + 4, in - to - 4)),
                map = cutAfter(r, in, 4);
    lineOrRaw(rewriteExpr(map) + "[" + rewriteExpr(key) + "] = " + rewriteExpr(value), t);
    return true;
  }
  if (startsCI(t, "ATTEMPT")) {
    openBlock("try {", t);
    // State 0 means that the opener was passed through raw and must stay 0, so that its END line
    // is raw too. Otherwise 't' lets the block take one catch line.
    if (opened.back().state) opened.back().state = 't';
    return true;
  }
  // Must come before the bare OTHERWISE test, which would match this line as well and lose the
  // name.
  if (startsCI(t, "OTHERWISE WITH ")) {
    catchLine("} catch (" + stripDo(trim(t.substr(15))) + ") {", t);
    return true;
  }
  if (startsCI(t, "OTHERWISE")) {
    catchLine("} catch {", t);
    return true;
  }
  if (startsCI(t, "END ATTEMPT")) {
    closeBlock(t);
    return true;
  }
  if (eqCI(t, "GIVE BACK") || eqCI(t, "SEND BACK") || eqCI(t, "HAND BACK")) {
    // A result-less return: the statement parser only takes the forms
    // followed by a value.
    lineOrRaw("return", t, "", "\n");
    return true;
  }
  // Tested before plain GIVE UP, whose prefix match would drop the thrown value.
  if (startsCI(t, "GIVE UP WITH ")) {
    lineOrRaw("throw " + rewriteExpr(t.substr(13)), t);
    return true;
  }
  if (startsCI(t, "GIVE UP")) {
    lineOrRaw("throw", t);
    return true;
  }
  if (startsCI(t, "TEST ")) {
    openBlock("test " + stripDo(trim(t.substr(5))) + " {", t);
    return true;
  }
  if (startsCI(t, "END TEST")) {
    closeBlock(t);
    return true;
  }
  if (startsCI(t, "REQUIRE LOGIN ON ")) {
    std::string r = trim(t.substr(17));
    std::string l = "require login on ";
    if ((p = findTopCI(r, " WITH ")) != kNotFound)
      l += rewriteExpr(r.substr(0, p)) + " with " + rewriteExpr(r.substr(p + 6));
    else
      l += rewriteExpr(r);
    lineOrRaw(l, t);
    return true;
  }
  if (startsCI(t, "CALL PARENT ")) {
    emitCallParent(t);
    return true;
  }
  if (startsCI(t, "FILL ")) {
    std::string r = trim(t.substr(5));
    size_t w = findCI(r, " WITH ");
    if (!has(w)) return false;
    // Both sides are copied as written, without rewriteExpr, so a conversational phrase in them is
    // left to the parse check in lineOrRaw.
    lineOrRaw("fill(" + cutBefore(r, w) + ", " + cutAfter(r, w, 6) + ")", t);
    return true;
  }
  if (startsCI(t, "REFRESH QUERY ")) {
    lineOrRaw(rewriteExpr(t.substr(14)) + ".refresh()", t);
    return true;
  }
  if (startsCI(t, "FOR EACH ")) {
    std::string r = trim(t.substr(9));
    size_t in = findCI(r, " IN ");
    if (!has(in)) return false;
    // The trailing DO goes before the rewrite, so that it is not read as part of the expression.
    openBlock("for " + cutBefore(r, in) + " in " + rewriteExpr(stripDo(cutAfter(r, in, 4))) + " {", t);
    return true;
  }
  if (eqCI(t, "END FOR") || startsCI(t, "END FOR EACH")) {
    closeBlock(t);
    return true;
  }
  if (startsCI(t, "FOREIGN ")) {
    emitV1Raw(t);
    return true;
  }
  if (startsCI(t, "BRING FONT ")) {
    std::string r = trim(t.substr(11));
    size_t from = findCI(r, " FROM ");
    if (!has(from)) return false;
    lineOrRaw("page.font(" + cutBefore(r, from) + ", " + cutAfter(r, from, 6) + ")", t);
    return true;
  }
  // Blueprint members are written by emitBlueprintBody; here they are left to the caller.
  if (startsCI(t, "HAS ") || startsCI(t, "METHOD ") || startsCI(t, "WHEN BORN")) return false;
  // These lines are consumed without output and without closeBlock, so the stack of open blocks
  // stays as it is.
  for (const char *end : {"END METHOD", "END BORN", "END CLASS", "END BLUEPRINT", "END FUNCTION"})
    if (startsCI(t, end)) return true;
  if (startsCI(t, "LET'S START") || eqCI(t, "DONE")) return true;
  return false;
}

}  // namespace quib2::mig
