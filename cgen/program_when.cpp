// Program-level parser, event blocks: WHEN REACTIVE (lines run when a cell
// changes; registered by a top-level line the statement compiler turns into
// a reactive effect) and the browser WHEN (lines exported to the page and run
// on a DOM event, a route change, a viewport condition or a finished job).

#include "program_parser.h"

namespace quib::build::progparse {

// ---------------------------------------------------------------- WHEN REACTIVE

namespace {

struct ReactiveForm {
  const char *prefix;
  bool background;
  bool weak;
};
// Longer forms first: "WHEN REACTIVE WEAK " before "WHEN REACTIVE ".
const ReactiveForm kReactiveForms[] = {
    {"WHEN BACKGROUND REACTIVE ", true, false},
    {"WHEN REACTIVE WEAK ", false, true},
    {"WHEN WEAK REACTIVE ", false, true},
    {"WHEN REACTIVE ", false, false},
};

}  // namespace

void whenReactiveHeader(ProgramParser &p, const std::string &line) {
  const ReactiveForm *form = nullptr;
  for (const ReactiveForm &f : kReactiveForms)
    if (!form && startsWithCI(line, f.prefix)) form = &f;
  std::string rest = trim(line.substr(std::string(form->prefix).size()));
  stripDo(rest);
  // Searched with a blank in front, so a header that names no cell
  // ("WHEN REACTIVE CHANGES") is told it needs one.
  size_t changes = (" " + toUpper(rest)).find(" CHANGES");
  if (changes == std::string::npos)
    return p.fail(p.lineNo, "WHEN REACTIVE needs: WHEN REACTIVE cell CHANGES DO");
  std::string cell = stripThe(trim(rest.substr(0, changes > 0 ? changes - 1 : 0)));
  if (cell.empty()) return p.fail(p.lineNo, "WHEN REACTIVE needs a cell name — WHEN REACTIVE count CHANGES DO");
  p.rxWhen = BC::RxWhenDef{};
  p.rxWhen.cell = cell;
  p.rxWhen.background = form->background;
  p.rxWhen.weak = form->weak;
  p.rxWhen.line = p.lineNo;
  p.open(InWhenReactive, line, "END WHEN REACTIVE");
}

void whenReactiveBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END WHEN REACTIVE", "ENDWHEN REACTIVE"})) {
    if (!p.nestingClosed(p.nest)) return;
    p.rxWhen.id = ++p.bc.rxWhenCounter;
    p.bc.rxWhens.push_back(p.rxWhen);
    pushTop(p.bc, p.lineNo, "REACTIVE WATCH REGISTER " + std::to_string(p.rxWhen.id));
    p.state = Top;
    return;
  }
  p.appendBody(p.rxWhen.body, p.rxWhen.lines, p.rxWhen.files, line);
}

// ---------------------------------------------------------------- browser WHEN

namespace {

const char *kWhenForms =
    "WHEN needs IS CLICKED|CHANGED|SUBMITTED, THE ROUTE IS, THE VIEWPORT CHANGES / IS "
    "BELOW|ABOVE|AT LEAST|UNDER|BETWEEN …, TIMELINE … IS FINISHED, FETCH … IS READY, "
    "SUBSCRIBE … IS READY, or WATCH … IS READY";

// A width with its optional WIDE ending removed.
std::string widthOf(std::string n) {
  n = trim(n);
  std::string up = toUpper(n);
  if (up.size() > 4 && up.compare(up.size() - 5, 5, " WIDE") == 0) n = trim(n.substr(0, n.size() - 5));
  return n;
}

bool startsWithDigit(const std::string &s) { return !s.empty() && isdigit(static_cast<unsigned char>(s[0])); }

// Length of the VIEWPORT or WINDOW form of a prefix that `w` begins with; 0 when neither.
size_t viewportPrefix(const std::string &w, const char *rest) {
  for (const char *subject : {"THE VIEWPORT ", "THE WINDOW "}) {
    std::string prefix = std::string(subject) + rest;
    if (startsWithCI(w, prefix)) return prefix.size();
  }
  return 0;
}

// Size conditions with one width: rows 2 to 5.
struct WidthForm {
  const char *phrase;  // after "THE VIEWPORT " / "THE WINDOW "
  const char *event;
  const char *idPrefix;
  const char *message;
};
const WidthForm kWidthForms[] = {
    {"IS BELOW ", "viewport", "below:", "WHEN THE VIEWPORT IS BELOW needs a width number"},
    {"IS ABOVE ", "viewport", "above:", "WHEN THE VIEWPORT IS ABOVE needs a width number"},
    {"IS AT LEAST ", "breakpoint", "min:", "WHEN THE VIEWPORT IS AT LEAST needs a width number"},
    {"IS UNDER ", "breakpoint", "max:", "WHEN THE VIEWPORT IS UNDER needs a width number"},
};

// Jobs that finish: rows 8 to 11. The id lies between the keyword and the phrase.
struct JobForm {
  const char *keyword;
  const char *phrase;
  const char *event;
  const char *message;
};
const JobForm kJobForms[] = {
    {"TIMELINE ", " IS FINISHED", "timeline", "WHEN TIMELINE … IS FINISHED needs a timeline id"},
    {"FETCH ", " IS READY", "fetch", "WHEN FETCH … IS READY needs a job id"},
    {"SUBSCRIBE ", " IS READY", "subscribe", "WHEN SUBSCRIBE … IS READY needs a job id"},
    {"WATCH ", " IS READY", "subscribe", "WHEN WATCH … IS READY needs a cell name"},
};

// Element events: row 12.
struct ElementForm {
  const char *phrase;
  const char *event;
};
const ElementForm kElementForms[] = {
    {" IS CLICKED", "click"},
    {" IS CHANGED", "change"},
    {" IS SUBMITTED", "submit"},
};

// Fills event and id of `when` from the condition `w`; false after failing.
bool readCondition(ProgramParser &p, const std::string &w, quib::BrowserWhen &when) {
  auto need = [&](bool ok, const char *message) {
    if (!ok) p.fail(p.lineNo, message);
    return ok;
  };
  if (startsWithCI(w, "THE ROUTE IS ")) {
    when.event = "route";
    when.id = unquoteText(trim(w.substr(13)));
    return need(!when.id.empty(), "WHEN THE ROUTE IS needs a name — WHEN THE ROUTE IS \"home\" DO");
  }
  for (const WidthForm &f : kWidthForms) {
    if (size_t cut = viewportPrefix(w, f.phrase)) {
      std::string n = widthOf(w.substr(cut));
      when.event = f.event;
      when.id = f.idPrefix + n;
      return need(startsWithDigit(n), f.message);
    }
  }
  if (size_t cut = viewportPrefix(w, "IS BETWEEN ")) {
    std::string r = trim(w.substr(cut));
    size_t a = toUpper(r).find(" AND ");
    if (!need(a != std::string::npos, "WHEN THE VIEWPORT IS BETWEEN needs: BETWEEN lo AND hi [WIDE]")) return false;
    std::string lo = trim(r.substr(0, a)), hi = widthOf(r.substr(a + 5));
    when.event = "breakpoint";
    when.id = "min:" + lo + ":max:" + hi;
    return need(startsWithDigit(lo) && startsWithDigit(hi), "WHEN THE VIEWPORT IS BETWEEN needs numeric lo AND hi");
  }
  for (const char *changed : {"THE VIEWPORT CHANGES", "THE WINDOW CHANGES", "THE VIEWPORT IS CHANGED"}) {
    if (startsWithCI(w, changed)) {
      when.event = "viewport";
      when.id.clear();
      return true;
    }
  }
  std::string up = toUpper(w);
  for (const JobForm &f : kJobForms) {
    size_t at = up.find(f.phrase);
    if (!startsWithCI(w, f.keyword) || at == std::string::npos) continue;
    size_t from = std::string(f.keyword).size();
    when.event = f.event;
    when.id = at > from ? unquoteText(trim(w.substr(from, at - from))) : "";
    return need(!when.id.empty(), f.message);
  }
  for (const ElementForm &f : kElementForms) {
    size_t at = up.find(f.phrase);
    if (at == std::string::npos) continue;
    when.event = f.event;
    when.id = unquoteText(trim(w.substr(0, at)));
    return need(!when.id.empty(), "WHEN needs an element id — WHEN \"cta\" IS CLICKED DO");
  }
  p.fail(p.lineNo, kWhenForms);
  return false;
}

}  // namespace

void browserWhenHeader(ProgramParser &p, const std::string &line) {
  p.when = quib::BrowserWhen{};
  std::string w = trim(line.substr(5));
  stripDo(w);
  if (!readCondition(p, w, p.when)) return;
  p.when.exportName = "quib_when_" + std::to_string(p.bc.whenCounter++);
  p.open(InBrowserWhen, line, "END WHEN");
}

void browserWhenBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END WHEN", "ENDWHEN"})) {
    if (!p.nestingClosed(p.nest)) return;
    p.bc.whens.push_back(p.when);
    p.bc.pageUsed = true;
    p.state = Top;
    return;
  }
  p.appendBody(p.when.body, p.when.lines, p.when.files, line);
}

}  // namespace quib::build::progparse
