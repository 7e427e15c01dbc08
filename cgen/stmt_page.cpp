// Browser page and asynchronous jobs: BRING FONT, WEAR STYLE, NAME THE PAGE,
// FILL, GO TO, START FETCH, START SUBSCRIBE, and the URL form of WATCH.
//
// Besides their C, the page forms record what the static page can show
// before the module runs (title, CSS, root HTML, fonts). Only program
// literals are recorded there: a variable's value exists at run time only,
// and its name must never appear in the page.
#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

// One quoted literal and nothing else ("a" + "b" is not one).
bool isTextLiteral(const std::string& text) {
  std::string s = trim(text);
  if (s.size() < 2 || (s[0] != '"' && s[0] != '\'')) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == s[0]) return i + 1 == s.size();
  }
  return false;
}

Expr textOf(Line& l, const std::string& text) { return BC::coerceText(l.bc.expr(text, l.no)); }

bool startsRemote(const std::string& source) {
  return startsWithCI(source, "http://") || startsWithCI(source, "https://");
}

void bringFont(Line& l, const std::string& family, const std::string& srcText) {
  BC& bc = l.bc;
  Expr e = textOf(l, srcText);
  quib::BrowserFont font;
  font.family = family;
  font.source = unquoteText(srcText);
  font.packLocally = !startsRemote(font.source);
  if (font.packLocally) {
    // The file is copied at build time, so the source must be known then.
    if (!isTextLiteral(srcText))
      return l.fail("BRING FONT FROM needs a quoted file path or URL — the file is packed when the page is built");
    if (font.source.empty()) return l.fail("BRING FONT needs a source — BRING FONT FROM \"fonts/Inter.woff2\"");
    std::string problem = quib::localFontProblem(font.source);
    if (!problem.empty()) return l.fail("BRING FONT FROM '" + font.source + "' — " + problem);
    size_t cut = font.source.find_last_of("/\\");
    font.webPath = "fonts/" + (cut == std::string::npos ? font.source : font.source.substr(cut + 1));
  }
  bc.fonts.push_back(font);
  bc.pageUsed = true;
  if (font.packLocally) {
    std::string css = "@font-face{font-family:\"" + esc(font.family) + "\";src:url(\"" + esc(font.webPath) +
                      "\") format(\"woff2\");font-display:swap;}";
    l.out << "  quib_js_add_style(quib_text(\"" << esc(css) << "\"));\n";
  } else {
    l.out << "  quib_js_load_font(" << e.code << ");\n";
  }
}

// One cell clause of START FETCH / START SUBSCRIBE. `ends` are the positions
// of the other clauses; the clause runs to the nearest one after it.
std::string clauseCell(Line& l, const char* form, const std::string& r, size_t at, size_t keyLen,
                       const char* word, bool into, std::initializer_list<size_t> ends) {
  BC& bc = l.bc;
  if (at == kNone) return "";
  size_t end = r.size();
  for (size_t p : ends)
    if (p != kNone && p > at && p < end) end = p;
  // A clause directly followed by another one ("READY INTO x") names nothing.
  std::string name = end > at + keyLen ? stripThe(trim(r.substr(at + keyLen, end - at - keyLen))) : "";
  std::string head = std::string(form) + " " + word;
  if (name.empty()) {
    l.fail(head + " needs a cell name");
    return name;
  }
  if (!bc.rxCells.count(name)) {
    l.fail(head + " '" + name + "' — REMEMBER it first as a reactive cell");
    return name;
  }
  Ty t = rxCellType(bc, name);
  if (into)
    bc.expectTy(l.no, t, Ty::text(), head);
  else if (t.kind != Ty::NUMBER && t.kind != Ty::INTEGER && t.kind != Ty::FLAG)
    l.fail(head + " wants NUMBER/INTEGER/FLAG cell");
  return name;
}

// A READY cell starts at zero each time its job starts.
void resetReady(Line& l, const std::string& cell) {
  if (cell.empty()) return;
  bool integer = rxCellType(l.bc, cell).kind == Ty::INTEGER;
  l.out << "  quib_rx_write_" << (integer ? "int" : "num") << "(_quib_rx, " << rxId(cell) << ", 0);\n";
}

std::string jobName(const std::string& written) {
  std::string name = unquoteText(written);
  return name.empty() ? written : name;
}

}  // namespace

// BRING FONT FROM source
void bringFontFromForm(Line& l) { bringFont(l, "QuibFont", l.after(16)); }

// BRING FONT family FROM source
void bringFontFamilyForm(Line& l) {
  Split s = splitOutsideQuotes(l.after(11), " FROM ");
  bringFont(l, unquoteText(s.before), s.after);
}

// WEAR STYLE css
void wearStyleForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(11);
  Expr e = textOf(l, rest);
  std::string text = unquoteText(rest);
  if (isTextLiteral(rest) && !text.empty()) {
    if (!bc.pageCss.empty()) bc.pageCss += "\n";
    bc.pageCss += text;
    bc.pageUsed = true;
  }
  l.out << "  quib_js_add_style(" << e.code << ");\n";
}

// NAME THE PAGE title
void nameThePageForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(14);
  Expr e = textOf(l, rest);
  const Secrecy& shown = e.ty.secret;
  if (!secretExitAllowed(l, shown, "NAME THE PAGE")) return;
  if (isTextLiteral(rest)) bc.pageTitle = unquoteText(rest);
  bc.pageUsed = true;
  l.out << "  quib_js_set_title(" << e.code << ");\n";
  writeSecretAudit(l, shown);
}

// FILL target WITH html. A program literal is markup; any other text (a
// fetch body, a form value, a variable) is escaped and shows as text.
void fillForm(Line& l) {
  BC& bc = l.bc;
  Split s = splitOutsideQuotes(l.after(5), " WITH ");
  Expr t = textOf(l, s.before);
  Expr h = textOf(l, s.after);
  const Secrecy& shown = h.ty.secret;
  if (!secretExitAllowed(l, shown, "FILL")) return;
  bool literal = isTextLiteral(s.after);
  if (unquoteText(s.before) == "root" && isTextLiteral(s.before)) {
    bc.rootHtml = literal ? unquoteText(s.after) : std::string();
    bc.pageUsed = true;
  }
  std::string html = literal ? h.code : "quib_html_escape(arena, " + h.code + ")";
  l.out << "  quib_js_set_html(" << t.code << ", " << html << ");\n";
  writeSecretAudit(l, shown);
}

// GO TO route
// The route shows in the address bar and the history: a way out too.
void goToForm(Line& l) {
  Expr route = textOf(l, l.after(6));
  const Secrecy& shown = route.ty.secret;
  if (!secretExitAllowed(l, shown, "GO TO")) return;
  l.out << "  quib_js_route_go(" << route.code << ");\n";
  writeSecretAudit(l, shown);
}

// START FETCH job GET|POST url [WITH body] [INTO c] [STATUS c] [READY c]
// The url and the body go to a server: a way out too.
void startFetchForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(12), up = toUpper(rest);
  size_t g = findOutsideQuotes(rest, up, " GET "), p = findOutsideQuotes(rest, up, " POST ");
  bool post = p != kNone && (g == kNone || p < g);
  if (post) g = p;
  if (g == kNone) return l.fail("START FETCH needs GET or POST — START FETCH \"job\" GET \"url\"");
  std::string jobText = trim(rest.substr(0, g));
  Expr job = textOf(l, jobText);
  std::string r = trim(rest.substr(g + (post ? 6 : 5))), ru = toUpper(r);
  size_t w = post ? findOutsideQuotes(r, ru, " WITH ") : kNone;
  size_t i = findOutsideQuotes(r, ru, " INTO "), s = findOutsideQuotes(r, ru, " STATUS ");
  size_t d = findOutsideQuotes(r, ru, " READY ");
  size_t urlEnd = r.size();
  for (size_t at : {w, i, s, d})
    if (at != kNone && at < urlEnd) urlEnd = at;
  Expr url = textOf(l, trim(r.substr(0, urlEnd)));
  Secrecy shown = url.ty.secret;
  Expr body{"quib_text(\"\")", Ty::text()};
  if (w != kNone) {
    size_t bodyEnd = r.size();
    for (size_t at : {i, s, d})
      if (at != kNone && at > w && at < bodyEnd) bodyEnd = at;
    body = textOf(l, trim(r.substr(w + 6, bodyEnd - w - 6)));
    shown.add(body.ty.secret);
  }
  if (!secretExitAllowed(l, shown, "START FETCH")) return;
  std::string into = clauseCell(l, "START FETCH", r, i, 6, "INTO", true, {s, d, w});
  if (bc.failed) return;
  std::string status = clauseCell(l, "START FETCH", r, s, 8, "STATUS", false, {i, d, w});
  if (bc.failed) return;
  std::string ready = clauseCell(l, "START FETCH", r, d, 7, "READY", false, {i, s, w});
  if (bc.failed) return;
  if (!into.empty() || !status.empty() || !ready.empty()) {
    bc.fetchBinds.push_back({jobName(jobText), into, status, ready, l.no});
    bc.usesRx = true;
  }
  l.out << "  quib_js_fetch_start(" << job.code << ", quib_text(\"" << (post ? "POST" : "GET") << "\"), "
        << url.code << ", " << body.code << ");\n";
  resetReady(l, ready);
  writeSecretAudit(l, shown);
}

// START SUBSCRIBE feed GET url [INTO c] [READY c]
void startSubscribeForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(16), up = toUpper(rest);
  size_t g = findOutsideQuotes(rest, up, " GET ");
  if (g == kNone) return l.fail("START SUBSCRIBE needs GET — START SUBSCRIBE \"feed\" GET \"url\"");
  std::string feedText = trim(rest.substr(0, g));
  Expr feed = textOf(l, feedText);
  std::string r = trim(rest.substr(g + 5)), ru = toUpper(r);
  size_t i = findOutsideQuotes(r, ru, " INTO "), d = findOutsideQuotes(r, ru, " READY ");
  size_t urlEnd = r.size();
  for (size_t at : {i, d})
    if (at != kNone && at < urlEnd) urlEnd = at;
  Expr url = textOf(l, trim(r.substr(0, urlEnd)));
  std::string into = clauseCell(l, "START SUBSCRIBE", r, i, 6, "INTO", true, {d});
  if (bc.failed) return;
  std::string ready = clauseCell(l, "START SUBSCRIBE", r, d, 7, "READY", false, {i});
  if (bc.failed) return;
  if (!into.empty() || !ready.empty()) {
    bc.subscribeBinds.push_back({jobName(feedText), into, ready, l.no});
    bc.usesRx = true;
  }
  l.out << "  quib_js_subscribe_start(" << feed.code << ", " << url.code << ");\n";
  resetReady(l, ready);
}

}  // namespace quib::build::forms

namespace quib {

std::string localFontProblem(const std::string& source) {
  using build::startsWithCI;
  if (startsWithCI(source, "http://") || startsWithCI(source, "https://")) return "";
  bool absolute = !source.empty() && (source[0] == '/' || source[0] == '\\' ||
                                      (source.size() > 1 && source[1] == ':'));
  if (absolute) return "a local font must be a path inside the project folder (not an absolute path)";
  for (size_t start = 0; start <= source.size();) {
    size_t end = source.find_first_of("/\\", start);
    if (end == std::string::npos) end = source.size();
    if (source.compare(start, end - start, "..") == 0)
      return "a local font must be a path inside the project folder (no ..)";
    start = end + 1;
  }
  return "";
}

}  // namespace quib
