// Placement and screen effects: PAINT and CLEAR THE SCREEN, the benchmark
// sample forms, opacity and FADE, focus trapping, ANNOUNCE, modals and PLACE.
// Each writes one or two calls of the drawing runtime (ruvel_*), the layout
// runtime's clear or the benchmark functions.
#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

// The rest of the line after whichever of the keywords begins it.
std::string afterKeyword(const Line& l, std::initializer_list<const char*> keywords) {
  for (const char* k : keywords)
    if (startsWithCI(l.text, k)) return l.after(std::string(k).size());
  return {};
}

std::string number(Line& l, const std::string& text, const std::string& ctx) {
  Expr e = l.bc.expr(text, l.no);
  l.bc.expectTy(l.no, e.ty, Ty{}, ctx);
  return e.code;
}

std::string textArg(Line& l, const std::string& text) { return BC::coerceText(l.bc.expr(text, l.no)).code; }

}  // namespace

// PAINT (THE) SCREEN
void paintScreenForm(Line& l) { l.out << "  ruvel_paint(arena);\n"; }

// CLEAR (THE) SCREEN: the box tree first, then what was drawn.
void clearScreenForm(Line& l) { l.out << "  tolvo_clear(arena);\n  ruvel_clear(arena);\n"; }

// RESET (THE) BENCH(MARK)
void resetBenchForm(Line& l) { l.out << "  quib_bench_reset();\n"; }

// RECORD BENCH(MARK) SAMPLE value
void recordSampleForm(Line& l) {
  std::string v = afterKeyword(l, {"RECORD BENCH SAMPLE ", "RECORD BENCHMARK SAMPLE "});
  l.out << "  quib_bench_push(" << number(l, v, "RECORD BENCH SAMPLE") << ");\n";
}

// SET (THE) OPACITY OF id TO value
void setOpacityForm(Line& l) {
  Split s = splitOutsideQuotes(afterKeyword(l, {"SET THE OPACITY OF ", "SET OPACITY OF "}), " TO ");
  if (!s.found) return l.fail("SET THE OPACITY OF needs: SET THE OPACITY OF \"id\" TO 0.5");
  std::string id = textArg(l, s.before);
  std::string v = number(l, s.after, "SET THE OPACITY OF … TO");
  l.out << "  ruvel_set_opacity_id(arena, " << id << ", " << v << ");\n";
}

// FADE id [FROM a] TO b [OVER t [MS | MILLISECONDS]]
void fadeForm(Line& l) {
  std::string rest = l.after(5);
  size_t from = findOQ(rest, " FROM "), to = findOQ(rest, " TO "), over = findOQ(rest, " OVER ");
  if (to == kNone) return l.fail("FADE needs: FADE \"id\" [FROM 0] TO 1 [OVER 300]");
  std::string id = textArg(l, rest.substr(0, from != kNone && from < to ? from : to));
  std::string fromC = "-1.0";
  if (from != kNone && from < to) fromC = number(l, cut(rest, from + 6, to), "FADE FROM");
  bool overCounts = over != kNone && over > to;
  std::string toC = number(l, overCounts ? cut(rest, to + 4, over) : cut(rest, to + 4), "FADE TO");
  std::string ms = "300.0";
  if (overCounts) {
    std::string d = cut(rest, over + 6);
    std::string up = toUpper(d);
    if (up.size() > 2 && up.compare(up.size() - 3, 3, " MS") == 0)
      d = trim(d.substr(0, d.size() - 3));
    else if (up.size() > 12 && up.compare(up.size() - 13, 13, " MILLISECONDS") == 0)
      d = trim(d.substr(0, d.size() - 13));
    ms = number(l, d, "FADE OVER");
  }
  l.out << "  ruvel_fade_to(arena, " << id << ", " << fromC << ", " << toC << ", " << ms << ");\n";
}

// TRAP FOCUS IN / ON id
void trapFocusForm(Line& l) {
  l.out << "  ruvel_js_focus_trap(" << textArg(l, afterKeyword(l, {"TRAP FOCUS IN ", "TRAP FOCUS ON "})) << ");\n";
}

// RESTORE FOCUS, RELEASE FOCUS
void restoreFocusForm(Line& l) { l.out << "  ruvel_js_focus_restore();\n"; }

// ANNOUNCE text
void announceForm(Line& l) {
  std::string said = textArg(l, l.after(9));
  const Secrecy shown = shownSecrecy(l, l.after(9));
  if (!secretExitAllowed(l, shown, "ANNOUNCE")) return;
  l.out << "  ruvel_js_announce(" << said << ");\n";
  writeSecretAudit(l, shown);
}

// OPEN / SHOW (THE) MODAL id
void openModalForm(Line& l) {
  std::string id = textArg(l, afterKeyword(l, {"OPEN THE MODAL ", "SHOW THE MODAL ", "OPEN MODAL ", "SHOW MODAL "}));
  l.out << "  ruvel_open_modal(arena, " << id << ");\n";
}

// CLOSE / HIDE (THE) MODAL id
void closeModalForm(Line& l) {
  std::string id =
      textArg(l, afterKeyword(l, {"CLOSE THE MODAL ", "HIDE THE MODAL ", "CLOSE MODAL ", "HIDE MODAL "}));
  l.out << "  ruvel_close_modal(arena, " << id << ");\n";
}

// PLACE id AS kind AT x, y SIZE w, h [AS type] [SAY content | FROM content]
void placeForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(6);
  size_t as = findOQ(rest, " AS "), at = findOQ(rest, " AT "), size = findOQ(rest, " SIZE ");
  if (as == kNone || at == kNone || size == kNone || as >= at || at >= size)
    return l.fail("PLACE needs: PLACE \"id\" AS TEXT|BUTTON|IMAGE|BOX|INPUT|SELECT|TABLE|MODAL AT x, y SIZE w, h …");
  std::string id = textArg(l, rest.substr(0, as));
  std::string kind = toUpper(cut(rest, as + 4, at));
  std::string atText = cut(rest, at + 4, size);
  std::string afterSize = cut(rest, size + 6);
  int type = 0;
  stripInputTypeClause(afterSize, type);
  SizeAndContent sc = contentClause(afterSize);
  size_t atComma = atText.find(','), sizeComma = sc.size.find(',');
  if (atComma == std::string::npos || sizeComma == std::string::npos)
    return l.fail("PLACE AT needs x, y and SIZE needs w, h");
  Expr x = bc.expr(atText.substr(0, atComma), l.no);
  Expr y = bc.expr(cut(atText, atComma + 1), l.no);
  std::string wText = trim(sc.size.substr(0, sizeComma));
  bool autoWidth = toUpper(wText) == "AUTO";
  Expr w = sizeValue(l, wText);
  Expr h = sizeValue(l, cut(sc.size, sizeComma + 1));
  for (auto [e, ctx] : {std::pair{&x, "PLACE AT x"}, {&y, "PLACE AT y"}, {&w, "PLACE SIZE w"}, {&h, "PLACE SIZE h"}})
    bc.expectTy(l.no, e->ty, Ty{}, ctx);

  struct PlaceKind {
    const char* kind;
    const char* fn;
  };
  static const PlaceKind kKinds[] = {
      {"TEXT", "ruvel_place_text"},     {"BUTTON", "ruvel_place_button"}, {"IMAGE", "ruvel_place_image"},
      {"BOX", "ruvel_place_box"},       {"INPUT", "ruvel_place_input"},   {"SELECT", "ruvel_place_select"},
      {"DROPDOWN", "ruvel_place_select"}, {"TABLE", "ruvel_place_table"}, {"MODAL", "ruvel_place_modal"},
      {"DIALOG", "ruvel_place_modal"},
  };
  const PlaceKind* k = nullptr;
  for (const PlaceKind& p : kKinds)
    if (kind == p.kind) k = &p;
  if (!k) return l.fail("PLACE AS needs TEXT, BUTTON, IMAGE, BOX, INPUT, SELECT, TABLE, or MODAL — got " + kind);
  const Secrecy shown = kind == "BOX" ? Secrecy{} : shownSecrecy(l, sc.content);
  if (!secretExitAllowed(l, shown, "PLACE")) return;
  l.out << "  " << k->fn << "(arena, " << id << ", " << x.code << ", " << y.code << ", ";
  if (kind == "BOX") {
    l.out << w.code << ", " << h.code << ");\n";
    return;
  }
  std::string content = contentValue(l, kind, sc.content).code;
  l.out << (kind == "TEXT" && autoWidth ? "ruvel_measure_text(" + content + ")" : w.code) << ", " << h.code << ", "
        << content;
  if (kind == "INPUT") l.out << ", " << type;
  l.out << ");\n";
  writeSecretAudit(l, shown);
}

}  // namespace quib::build::forms
