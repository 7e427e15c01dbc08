// Box layout: LAY OUT, BEGIN COLUMN / ROW / STACK / GRID, END and SLOT. The
// generated code only declares the box tree in program order; sizes and
// positions are the layout runtime's (tolvo_*). The clauses SLOT shares
// with PLACE (input type, content, AUTO size) live here too.
#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

// Ties a BEGIN keyword to the kind kept on the box stack and to the runtime call that opens the
// box.
struct BoxKind {
  const char* keyword;  // "BEGIN " + kind
  const char* kind;
  const char* call;
};
const BoxKind kBoxKinds[] = {
    {"BEGIN COLUMN", "COLUMN", "tolvo_begin_column"},
    {"BEGIN ROW", "ROW", "tolvo_begin_row"},
    {"BEGIN STACK", "STACK", "tolvo_begin_stack"},
    {"BEGIN GRID", "GRID", "tolvo_begin_grid"},
};

// The clauses of a BEGIN line after SIZE, in the order their positions are
// looked up; `len` is the keyword's length, where the value starts.
enum Clause { kPad, kGap, kAlign, kStackBelow, kWrapBelow, kWrap, kScroll, kColumns, kWear, kClauseCount };
// A needle starts with a blank so that it matches only at a word boundary. WRAP and SCROLL take no
// value and have no trailing blank, so they can also end the line.
struct ClauseWord {
  const char* needle;
  size_t len;
};
// Entries stand in the order of enum Clause, which indexes them, and each len must equal its
// needle's length. A wrong len would cut a value short or leave part of the keyword in it.
const ClauseWord kClauseWords[kClauseCount] = {
    {" PAD ", 5},  {" GAP ", 5},    {" ALIGN ", 7},   {" STACK BELOW ", 13}, {" WRAP BELOW ", 12},
    {" WRAP", 5},  {" SCROLL", 7},  {" COLUMNS ", 9}, {" WEAR ", 6},
};

// Finds the clauses once, then cuts each value out by position, so they may be written in any
// order. In "300, 200 PAD 8 GAP 4" PAD is at 8 and GAP at 14. The value of PAD runs from 13 to 14,
// which is "8", and the size is the text before 8.
struct Clauses {
  size_t pos[kClauseCount];
  size_t len[kClauseCount];
  bool wrapCounts = false;

  explicit Clauses(const std::string& text) {
    for (int c = 0; c < kClauseCount; ++c) {
      pos[c] = findOQ(text, kClauseWords[c].needle);
      len[c] = kClauseWords[c].len;
    }
    // COLS is the short spelling, tried only when COLUMNS is absent. Its length replaces the
    // table's, because the value starts three characters earlier.
    if (pos[kColumns] == kNone) {
      pos[kColumns] = findOQ(text, " COLS ");
      len[kColumns] = 6;
    }
    // A lone WRAP BELOW is found as WRAP too, at the same place.
    wrapCounts = pos[kWrap] != kNone && (pos[kWrapBelow] == kNone || pos[kWrapBelow] != pos[kWrap]);
  }
  // Whether clause c was really written. For " WRAP BELOW 600" both WRAP needles are at 0 and
  // plain WRAP does not count; for " WRAP WRAP BELOW 600" they are at 0 and 5, and both count.
  bool counts(int c) const { return pos[c] != kNone && (c != kWrap || wrapCounts); }
  // The end of the value at p: the nearest later clause, else the end.
  size_t boxClauseEnd(size_t p, size_t end) const {
    size_t best = end;
    for (int c = 0; c < kClauseCount; ++c)
      if (counts(c) && pos[c] > p && pos[c] < best) best = pos[c];
    return best;
  }
  // Where the first clause starts, or `end` when there is none; the text before it is the "w, h"
  // of SIZE.
  size_t firstPos(size_t end) const {
    size_t best = end;
    for (int c = 0; c < kClauseCount; ++c)
      if (counts(c) && pos[c] < best) best = pos[c];
    return best;
  }
  // The fallback stands in only for an absent clause. A clause written without a value gives an
  // empty string.
  std::string value(const std::string& text, int c, const char* fallback = "") const {
    if (!counts(c)) return fallback;
    return cut(text, pos[c] + len[c], boxClauseEnd(pos[c], text.size()));
  }
};

// START, LEFT, TOP 0; CENTER, MIDDLE 1; END, RIGHT, BOTTOM 2; empty 0.
bool parseAlignWord(const std::string& word, int& code) {
  // Each return assigns the code and then yields true through the comma operator. An unknown word
  // leaves `code` as it was. Because empty counts as START, "ALIGN , CENTER" gives main 0 and
  // cross 1.
  std::string w = toUpper(trim(word));
  if (w.empty() || w == "START" || w == "LEFT" || w == "TOP") return code = 0, true;
  if (w == "CENTER" || w == "MIDDLE") return code = 1, true;
  if (w == "END" || w == "RIGHT" || w == "BOTTOM") return code = 2, true;
  return false;
}

// A numeric argument checked for NUMBER under ctx.
std::string checked(Line& l, const Expr& e, const std::string& ctx) {
  // The code is returned whatever expectTy finds, so callers go on to the remaining arguments.
  l.bc.expectTy(l.no, e.ty, Ty{}, ctx);
  return e.code;
}

// Writes one C statement whose first argument is the arena: "tolvo_set_wrap" with {"1"} becomes
// "tolvo_set_wrap(arena, 1);". The arguments must already be C code.
void writeCall(Line& l, const char* fn, const std::vector<std::string>& args) {
  l.out << "  " << fn << "(arena";
  for (const std::string& a : args) l.out << ", " << a;
  l.out << ");\n";
}

// Removes the ANNOUNCE and WEAR clauses of a SLOT.
void stripLeafClauses(std::string& text, int& live, std::string& cls) {
  for (;;) {
    // The urgent form is tried first, since plain ANNOUNCE matches it too and would leave the word
    // URGENT in the text.
    size_t p = findOQ(text, " ANNOUNCE URGENT");
    if (p != kNone) {
      live = 2;
      text = trim(trim(text.substr(0, p)) + " " + cut(text, p + 16));
      continue;
    }
    p = findOQ(text, " ANNOUNCE");
    if (p != kNone) {
      // A plain ANNOUNCE never lowers an urgent one already found.
      if (live == 0) live = 1;
      text = trim(trim(text.substr(0, p)) + " " + cut(text, p + 9));
      continue;
    }
    // WEAR takes all the text after it as the class, so it is read only once no ANNOUNCE is left.
    // `"Saved" WEAR "toast" ANNOUNCE` first loses ANNOUNCE, then gives class "toast" and text
    // "Saved".
    p = findOQ(text, " WEAR ");
    if (p == kNone) return;
    cls = cut(text, p + 6);
    text = trim(text.substr(0, p));
  }
}

}  // namespace

// Returns false for an unknown word and leaves `code` alone, so the caller can report the word.
bool inputTypeWord(const std::string& word, int& code) {
  static const std::pair<const char*, int> kWords[] = {{"PASSWORD", 1}, {"EMAIL", 2}, {"TEXT", 0},
                                                       {"CHECKBOX", 3}, {"CHECK", 3}, {"RADIO", 4}};
  std::string w = toUpper(trim(word));
  for (auto [name, c] : kWords)
    if (w == name) return code = c, true;
  return false;
}

// Takes out at most one clause, the first in table order that occurs, and joins the text around
// it. "200, 32 AS EMAIL FROM addr" becomes "200, 32 FROM addr" with code 2. Without a clause,
// `code` keeps the type found earlier.
void stripInputTypeClause(std::string& text, int& code) {
  static const std::pair<const char*, int> kClauses[] = {
      {" AS PASSWORD", 1}, {" AS EMAIL", 2}, {" AS CHECKBOX", 3}, {" AS RADIO", 4}, {" AS TEXT", 0}};
  for (auto [needle, c] : kClauses) {
    size_t p = findOQ(text, needle);
    if (p == kNone) continue;
    text = trim(trim(text.substr(0, p)) + " " + cut(text, p + std::string(needle).size()));
    code = c;
    return;
  }
}

// Splits the text after SIZE into size and content. SAY is looked for first and FROM only when
// there is no SAY; with neither, the content is empty and the whole text is the size.
SizeAndContent contentClause(const std::string& text) {
  size_t p = findOQ(text, " SAY ");
  size_t n = 5;
  if (p == kNone) p = findOQ(text, " FROM "), n = 6;
  if (p == kNone) return {trim(text), {}};
  return {trim(text.substr(0, p)), cut(text, p + n)};
}

// AUTO becomes the constant -1.0 with a default Ty, the same type checked() expects, so it passes
// as a number without being compiled as an expression.
Expr sizeValue(Line& l, const std::string& text) {
  if (toUpper(trim(text)) == "AUTO") return {"-1.0", Ty{}};
  return l.bc.expr(text, l.no);
}

// For kinds other than TEXT, BUTTON and IMAGE, missing content is compiled as an empty string
// literal. Those three pass their content on as written.
Expr contentValue(Line& l, const std::string& kind, const std::string& content) {
  bool plain = kind == "TEXT" || kind == "BUTTON" || kind == "IMAGE";
  return BC::coerceText(l.bc.expr(plain || !content.empty() ? content : "\"\"", l.no));
}

// LAY OUT (THE SCREEN)
void layOutForm(Line& l) {
  // responsiveLayout is set by beginBoxForm on STACK BELOW or WRAP BELOW, so it counts here only
  // for boxes compiled before this line. The flag call has to precede the layout call it affects.
  if (l.bc.rxUi || l.bc.responsiveLayout) l.out << "  tolvo_set_keep_roots(arena, 1);\n";
  l.out << "  tolvo_layout(arena);\n";
}

// BEGIN kind [words] AT x, y SIZE w, h [clauses] [DO]
void beginBoxForm(Line& l) {
  BC& bc = l.bc;
  const BoxKind* k = nullptr;
  for (const BoxKind& b : kBoxKinds)
    if (startsWithCI(l.text, b.keyword)) {
      k = &b;
      break;
    }
  if (!k) return;
  const std::string kind = k->kind;
  // Words between the kind and AT are accepted but not read.
  std::string rest = l.after(std::string(k->keyword).size());
  stripDo(rest);

  size_t at = kNone, atValue = 0;
  // With no words before it, AT opens the rest and has no leading blank, so the search for " AT "
  // would miss it.
  if (startsWithCI(rest, "AT ")) {
    at = 0, atValue = 3;
  } else {
    at = findOQ(rest, " AT ");
    // Meaningless when AT was not found; the check below returns before it is used.
    atValue = at + 4;
  }
  size_t size = findOQ(rest, " SIZE ");
  if (at == kNone || size == kNone || size < at)
    return l.fail("BEGIN " + kind +
                  " needs AT x, y SIZE w, h [PAD n] [GAP n] [ALIGN START|CENTER|END | ALIGN MAIN … CROSS … | "
                  "ALIGN main, cross] [WRAP] [STACK BELOW n] [WRAP BELOW n] [SCROLL] [COLUMNS n] [WEAR \"…\"]");
  std::string atText = cut(rest, atValue, size);
  std::string clauseText = size + 6 < rest.size() ? rest.substr(size + 6) : std::string();
  Clauses cl(clauseText);
  std::string sizeText = trim(clauseText.substr(0, cl.firstPos(clauseText.size())));

  // ALIGN is read before anything is compiled.
  bool twoAxis = false;
  // Main and cross codes, 0 to 2. "MAIN CENTER CROSS END" has CROSS at 11, so "CENTER" gives main
  // 1 and "END" from 18 gives cross 2. A single word sets only the main code.
  int mainCode = 0, crossCode = 0;
  if (cl.counts(kAlign)) {
    std::string v = cl.value(clauseText, kAlign);
    std::string up = toUpper(v);
    size_t cross = up.find(" CROSS ");
    size_t comma = v.find(',');
    if (up.rfind("MAIN ", 0) == 0 && cross != std::string::npos) {
      twoAxis = true;
      if (!parseAlignWord(cut(v, 5, cross), mainCode) || !parseAlignWord(cut(v, cross + 7), crossCode))
        return l.fail("ALIGN MAIN/CROSS needs START, CENTER, or END");
    } else if (comma != std::string::npos) {
      twoAxis = true;
      if (!parseAlignWord(v.substr(0, comma), mainCode) || !parseAlignWord(cut(v, comma + 1), crossCode))
        return l.fail("ALIGN main, cross needs START, CENTER, or END");
    } else if (!parseAlignWord(v, mainCode)) {
      return l.fail("ALIGN needs START, CENTER, or END — got " + v);
    }
  }

  size_t atComma = atText.find(','), sizeComma = sizeText.find(',');
  if (atComma == std::string::npos || sizeComma == std::string::npos)
    return l.fail("BEGIN " + kind + " AT needs x, y and SIZE needs w, h (AUTO ok on flex children)");

  // The first comma ends x and everything after it is y; SIZE is split the same way.
  Expr x = bc.expr(atText.substr(0, atComma), l.no);
  Expr y = bc.expr(cut(atText, atComma + 1), l.no);
  Expr w = sizeValue(l, sizeText.substr(0, sizeComma));
  Expr h = sizeValue(l, cut(sizeText, sizeComma + 1));
  Expr pad = bc.expr(cl.value(clauseText, kPad, "0"), l.no);
  Expr gap = bc.expr(cl.value(clauseText, kGap, "0"), l.no);
  std::vector<std::string> args = {checked(l, x, "BEGIN AT x"),    checked(l, y, "BEGIN AT y"),
                                   checked(l, w, "BEGIN SIZE w"),  checked(l, h, "BEGIN SIZE h"),
                                   checked(l, pad, "BEGIN PAD"),   checked(l, gap, "BEGIN GAP")};
  // Only GRID's begin call takes a column count, 1 by default. On other kinds COLUMNS still ends
  // the clause before it, but its value is not used.
  if (kind == "GRID")
    args.push_back(checked(l, bc.expr(cl.value(clauseText, kColumns, "1"), l.no), "BEGIN GRID COLUMNS"));
  // The begin call comes before the setters below, which name no box and pass only the arena.
  writeCall(l, k->call, args);

  // A two-axis ALIGN is written even when both codes are 0; a single ALIGN START writes nothing.
  if (twoAxis)
    writeCall(l, "tolvo_set_align_axes", {std::to_string(mainCode), std::to_string(crossCode)});
  else if (mainCode != 0)
    writeCall(l, "tolvo_set_align", {std::to_string(mainCode)});
  if (cl.counts(kWrap)) writeCall(l, "tolvo_set_wrap", {"1"});
  std::string below = cl.value(clauseText, kStackBelow);
  if (!below.empty()) {
    writeCall(l, "tolvo_set_stack_below", {checked(l, bc.expr(below, l.no), "STACK BELOW")});
    // Makes a later LAY OUT line write tolvo_set_keep_roots.
    bc.responsiveLayout = true;
  }
  below = cl.value(clauseText, kWrapBelow);
  if (!below.empty()) {
    writeCall(l, "tolvo_set_wrap_below", {checked(l, bc.expr(below, l.no), "WRAP BELOW")});
    bc.responsiveLayout = true;
  }
  if (cl.counts(kScroll)) writeCall(l, "tolvo_set_scroll", {"1"});
  std::string wear = cl.value(clauseText, kWear);
  if (!wear.empty()) writeCall(l, "tolvo_set_class", {BC::coerceText(bc.expr(wear, l.no)).code});
  // Pushed last, so a BEGIN rejected above leaves no open box for an END to match.
  bc.boxStack.push_back(kind);
}

// END COLUMN / ROW / STACK / GRID, END TOLVO: closes the innermost box.
void endBoxForm(Line& l) {
  BC& bc = l.bc;
  // Must come first, as back() on an empty stack is undefined.
  if (bc.boxStack.empty()) return l.fail("END without matching BEGIN COLUMN|ROW|STACK|GRID");
  // END TOLVO closes whatever kind is open. Other lines name it: "END ROW" without its first four
  // characters is "ROW". On a mismatch the stack stays unchanged.
  std::string closing = l.up == "END TOLVO" ? bc.boxStack.back() : trim(l.up.substr(4));
  if (closing != bc.boxStack.back())
    return l.fail("END " + closing + " but open box is " + bc.boxStack.back());
  bc.boxStack.pop_back();
  l.out << "  tolvo_end(arena);\n";
}

// SLOT kind [AS type] id [AS type] [AT ox, oy] SIZE w, h [AS type]
//      [SAY content | FROM content] [ANNOUNCE [URGENT]] [WEAR class]
void slotForm(Line& l) {
  BC& bc = l.bc;
  std::string all = l.after(5);
  size_t blank = all.find(' ');
  if (blank == std::string::npos) return l.fail("SLOT needs TEXT|BUTTON|IMAGE|BOX|INPUT|SELECT|TABLE|MODAL \"id\" …");
  const std::string kind = toUpper(all.substr(0, blank));
  std::string rest = cut(all, blank + 1);

  size_t at = findOQ(rest, " AT "), size = findOQ(rest, " SIZE ");
  if (size == kNone) return l.fail("SLOT needs SIZE w, h (use AUTO for measured text width)");
  // An AT after SIZE is not a position; it stays part of the text that follows.
  bool hasAt = at != kNone && at < size;

  std::string idPart = trim(rest.substr(0, hasAt ? at : size));
  int type = 0;
  std::string typeWord;
  // The type may stand before or after the id. `AS CHECKBOX "agree"` splits at the blank into type
  // word CHECKBOX, code 3, and id "agree".
  if (startsWithCI(idPart, "AS ")) {
    std::string t = cut(idPart, 3);
    size_t b = t.find(' ');
    if (b == std::string::npos) return l.fail("INPUT AS needs a type and id — SLOT INPUT AS CHECKBOX \"agree\" …");
    typeWord = t.substr(0, b);
    idPart = cut(t, b + 1);
  } else {
    Split s = splitOutsideQuotes(idPart, " AS ");
    if (s.found) typeWord = s.after, idPart = s.before;
  }
  if (!typeWord.empty() && !inputTypeWord(typeWord, type))
    return l.fail("INPUT AS needs TEXT, EMAIL, PASSWORD, CHECKBOX, or RADIO — got " + typeWord);
  if (idPart.empty()) return l.fail("SLOT needs an element id after the kind");
  std::string id = BC::coerceText(bc.expr(idPart, l.no)).code;

  std::string atText = hasAt ? cut(rest, at + 4, size) : std::string();
  std::string afterSize = cut(rest, size + 6);
  // Done before the content is split off, so the clause ends up in neither the height nor the
  // content. A type given here overrides one beside the id.
  stripInputTypeClause(afterSize, type);
  SizeAndContent sc = contentClause(afterSize);
  int live = 0;
  std::string cls;
  stripLeafClauses(sc.content, live, cls);
  // Without SAY or FROM, ANNOUNCE and WEAR are still in the size text: `100, 20 WEAR "card"` must
  // lose its WEAR before the height is compiled.
  if (sc.content.empty()) stripLeafClauses(sc.size, live, cls);

  size_t comma = sc.size.find(',');
  if (comma == std::string::npos) return l.fail("SLOT SIZE needs w, h");
  Expr w = sizeValue(l, sc.size.substr(0, comma));
  Expr h = sizeValue(l, cut(sc.size, comma + 1));
  std::string wc = checked(l, w, "SLOT SIZE w"), hc = checked(l, h, "SLOT SIZE h");
  std::string ox = "0", oy = "0";
  if (hasAt) {
    size_t c = atText.find(',');
    if (c == std::string::npos) return l.fail("SLOT AT needs ox, oy");
    Expr ex = bc.expr(atText.substr(0, c), l.no);
    Expr ey = bc.expr(cut(atText, c + 1), l.no);
    ox = checked(l, ex, "SLOT AT ox");
    oy = checked(l, ey, "SLOT AT oy");
  }

  // A BOX shows no content, so it carries no secrecy. For other kinds the check runs before any
  // call is written, and a refusal leaves the slot out entirely.
  const Secrecy shown = kind == "BOX" ? Secrecy{} : shownSecrecy(l, sc.content);
  if (!secretExitAllowed(l, shown, "SLOT")) return;
  const std::string t = std::to_string(type);
  if (kind == "TEXT" || kind == "BUTTON" || kind == "IMAGE") {
    std::string content = contentValue(l, kind, sc.content).code;
    std::string fn = std::string(kind == "TEXT" ? "tolvo_slot_text" : kind == "BUTTON" ? "tolvo_slot_button" : "tolvo_slot_image") +
                     (hasAt ? "_at" : "");
    if (hasAt)
      writeCall(l, fn.c_str(), {id, ox, oy, wc, hc, content});
    else
      writeCall(l, fn.c_str(), {id, wc, hc, content});
  } else if (kind == "BOX") {
    if (hasAt)
      writeCall(l, "tolvo_slot_box_at", {id, ox, oy, wc, hc});
    else
      writeCall(l, "tolvo_slot_box", {id, wc, hc});
  } else if (kind == "INPUT") {
    // The type code is passed on only for INPUT; it is 0, TEXT, when no type was given.
    std::string content = contentValue(l, kind, sc.content).code;
    if (hasAt)
      writeCall(l, "tolvo_slot_input_at", {id, ox, oy, wc, hc, content, t});
    else
      writeCall(l, "tolvo_slot_input", {id, wc, hc, content, t});
  } else if (kind == "SELECT" || kind == "DROPDOWN" || kind == "TABLE" || kind == "MODAL" || kind == "DIALOG") {
    std::string content = contentValue(l, kind, sc.content).code;
    // DIALOG shares the modal call, and DROPDOWN falls through to the select call.
    const char* fn = kind == "TABLE" ? "tolvo_slot_table"
                     : kind == "MODAL" || kind == "DIALOG" ? "tolvo_slot_modal"
                                                           : "tolvo_slot_select";
    writeCall(l, fn, {id, wc, hc, content});
  } else {
    return l.fail("SLOT needs TEXT, BUTTON, IMAGE, BOX, INPUT, SELECT, TABLE, or MODAL — got " + kind);
  }
  // The setters carry no element id, so they have to come straight after the slot's own call.
  if (live != 0) writeCall(l, "tolvo_leaf_set_live", {std::to_string(live)});
  if (!cls.empty()) writeCall(l, "tolvo_leaf_set_class", {BC::coerceText(bc.expr(cls, l.no)).code});
  writeSecretAudit(l, shown);
}

}  // namespace quib::build::forms
