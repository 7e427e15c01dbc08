// Statement compiler frame: one statement line to C.
//
// Every line is bracketed by a #line directive that maps it to its source
// and the reset directive written by LineScope, then goes through ONE
// dispatch chain: the first form whose keyword test matches claims it.
#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <sstream>

#include "bc.h"
#include "program_parser.h"
#include "stmt_forms.h"

namespace quib::build::forms {
namespace {

enum class Test { Prefix, Exact };

using Handler = void (*)(Line&);
using Claims = bool (*)(const Line&);

// One entry of the chain. A null handler marks a form whose compiler is not
// built yet: the line is claimed and reported as such.
struct Form {
  Test test;
  const char* literal;
  Handler handler;
  Claims claims;     // further condition; null: the keyword alone decides
  const char* name;  // the form, as shown when it is not built yet
};

constexpr Test P = Test::Prefix;
constexpr Test E = Test::Exact;

// The dispatch chain, in its fixed order. A longer keyword always comes
// before a shorter one it begins with.
const Form kChain[] = {
    // Output, calls, returns.
    {P, "SPEAK ", speakForm, nullptr, "SPEAK"},
    {P, "SAY ", speakForm, nullptr, "SAY"},
    {P, "YELL ", speakForm, nullptr, "YELL"},
    {P, "SHOUT ", speakForm, nullptr, "SHOUT"},
    {P, "ASK ", askForm, nullptr, "ASK"},
    {P, "CALL PARENT ", callParentForm, nullptr, "CALL PARENT"},
    {P, "CALL SUPER ", callParentForm, nullptr, "CALL SUPER"},
    {P, "GIVE BACK ", giveBackValueForm, nullptr, "GIVE BACK"},
    {P, "SEND BACK ", giveBackValueForm, nullptr, "SEND BACK"},
    {P, "HAND BACK ", giveBackValueForm, nullptr, "HAND BACK"},
    {E, "GIVE BACK", giveBackBareForm, nullptr, "GIVE BACK"},
    // Reactive cells and graph control.
    {P, "SECRET REMEMBER ", rememberForm, nullptr, "SECRET REMEMBER"},
    {P, "REMEMBER ", rememberForm, nullptr, "REMEMBER"},
    {P, "CHANGE ", changeForm, nullptr, "CHANGE"},
    {P, "INCREASE ", increaseForm, nullptr, "INCREASE"},
    {E, "BEGIN REACTIVE BATCH", batchBeginForm, nullptr, "BEGIN BATCH"},
    {E, "BEGIN BATCH", batchBeginForm, nullptr, "BEGIN BATCH"},
    {E, "END REACTIVE BATCH", batchEndForm, nullptr, "END BATCH"},
    {E, "END BATCH", batchEndForm, nullptr, "END BATCH"},
    {E, "FLUSH REACTIVE", flushForm, nullptr, "FLUSH REACTIVE"},
    {E, "FLUSH THE REACTIVE GRAPH", flushForm, nullptr, "FLUSH REACTIVE"},
    {E, "AUDIT REACTIVE", auditForm, nullptr, "AUDIT REACTIVE"},
    {E, "AUDIT THE REACTIVE GRAPH", auditForm, nullptr, "AUDIT REACTIVE"},
    {E, "DUMP REACTIVE GRAPH", dumpGraphForm, nullptr, "DUMP REACTIVE GRAPH"},
    {E, "DUMP THE REACTIVE GRAPH", dumpGraphForm, nullptr, "DUMP REACTIVE GRAPH"},
    {P, "TRACE WHY ", traceWhyForm, nullptr, "TRACE WHY"},
    {P, "WHY DID ", traceWhyForm, nullptr, "WHY DID"},
    {E, "RETRY REACTIVE ERROR", retryErrorForm, nullptr, "RETRY REACTIVE ERROR"},
    {E, "RETRY THE REACTIVE ERROR", retryErrorForm, nullptr, "RETRY REACTIVE ERROR"},
    {E, "CLEAR REACTIVE ERROR", clearErrorForm, nullptr, "CLEAR REACTIVE ERROR"},
    {E, "CLEAR THE REACTIVE ERROR", clearErrorForm, nullptr, "CLEAR REACTIVE ERROR"},
    {P, "REPORT REACTIVE FAILURE FOR ", reportFailureForm, nullptr, "REPORT REACTIVE FAILURE"},
    {P, "REPORT ASYNC FAILURE FOR ", reportFailureForm, nullptr, "REPORT ASYNC FAILURE"},
    {E, "PAINT DIRTY", paintDirtyForm, nullptr, "PAINT DIRTY"},
    {E, "PAINT THE DIRTY NODES", paintDirtyForm, nullptr, "PAINT DIRTY"},
    {P, "REACTIVE WATCH REGISTER ", watchRegisterForm, nullptr, "REACTIVE WATCH REGISTER"},
    // Bindings, boundaries, components, timelines.
    {P, "BIND BACKGROUND ", bindBackgroundForm, nullptr, "BIND BACKGROUND"},
    {P, "BIND OPACITY ", bindOpacityForm, nullptr, "BIND OPACITY"},
    {P, "BIND LIST ", bindListForm, nullptr, "BIND LIST"},
    {P, "BIND ", bindForm, nullptr, "BIND"},
    {P, "UPDATE ", updateForm, nullptr, "UPDATE"},
    {P, "BEGIN ERROR BOUNDARY ", boundaryBeginForm, nullptr, "ERROR BOUNDARY"},
    {P, "ERROR BOUNDARY ", boundaryBeginForm, nullptr, "ERROR BOUNDARY"},
    {P, "END ERROR BOUNDARY", boundaryEndForm, nullptr, "END ERROR BOUNDARY"},
    {E, "ENDERROR BOUNDARY", boundaryEndForm, nullptr, "END ERROR BOUNDARY"},
    {P, "RESET ERROR BOUNDARY ", boundaryResetForm, nullptr, "RESET ERROR BOUNDARY"},
    {P, "CLEAR ERROR BOUNDARY ", boundaryResetForm, nullptr, "RESET ERROR BOUNDARY"},
    {P, "BEGIN ENTITY ", entityBeginForm, nullptr, "ENTITY"},
    {P, "ENTITY ", entityBeginForm, nullptr, "ENTITY"},
    {P, "BEGIN COMPONENT ", componentBeginForm, nullptr, "COMPONENT"},
    {P, "COMPONENT ", componentBeginForm, nullptr, "COMPONENT"},
    {P, "END COMPONENT", componentEndForm, nullptr, "END COMPONENT"},
    {P, "END ENTITY", componentEndForm, nullptr, "END ENTITY"},
    {E, "ENDCOMPONENT", componentEndForm, nullptr, "END COMPONENT"},
    {E, "ENDENTITY", componentEndForm, nullptr, "END ENTITY"},
    {P, "DESTROY COMPONENT ", destroyForm, nullptr, "DESTROY"},
    {P, "DESTROY ENTITY ", destroyForm, nullptr, "DESTROY"},
    {P, "UNMOUNT COMPONENT ", destroyForm, nullptr, "DESTROY"},
    {P, "UNMOUNT ENTITY ", destroyForm, nullptr, "DESTROY"},
    {P, "DESTROY ", destroyForm, nullptr, "DESTROY"},
    {P, "REFRESH QUERY ", refreshQueryForm, nullptr, "REFRESH QUERY"},
    {P, "START TIMELINE ", timelineForm, nullptr, "START TIMELINE"},
    {P, "RUN TIMELINE ", timelineForm, nullptr, "RUN TIMELINE"},
    // Derived cell, declarations, assignment.
    {P, "THE ", derivedForm, derivedClaims, "THE … IS"},
    {P, "MY NAME IS ", myNameIsForm, nullptr, "MY NAME IS"},
    {P, "SET THE OPACITY OF ", setOpacityForm, nullptr, "SET THE OPACITY OF"},
    {P, "SET OPACITY OF ", setOpacityForm, nullptr, "SET OPACITY OF"},
    {P, "SET ", setForm, nullptr, "SET"},
    // Request guards, routes, database.
    {P, "REQUIRE LOGIN ", requireLoginForm, nullptr, "REQUIRE LOGIN"},
    {P, "REQUIRE CSRF ", requireCsrfForm, nullptr, "REQUIRE CSRF"},
    // Alone, each names the whole form it needs.
    {E, "REQUIRE LOGIN", requireLoginForm, nullptr, "REQUIRE LOGIN"},
    {E, "REQUIRE CSRF", requireCsrfForm, nullptr, "REQUIRE CSRF"},
    {P, "MIDDLEWARE ORDER ", middlewareOrderForm, nullptr, "MIDDLEWARE ORDER"},
    {P, "LINK TO ", linkToForm, nullptr, "LINK TO"},
    {P, "ENSURE SCHEMA ", ensureSchemaForm, nullptr, "ENSURE SCHEMA"},
    {P, "VALIDATE FORM ", validateFormForm, nullptr, "VALIDATE FORM"},
    {P, "SERVE ROUTES ", serveRoutesForm, nullptr, "SERVE ROUTES"},
    {P, "MIGRATE ", migrateForm, nullptr, "MIGRATE"},
    {P, "REWIND ", rewindForm, nullptr, "REWIND"},
    // Access, limits, flows, secret audit.
    {E, "REVOKE ACCESS", revokeAccessForm, nullptr, "REVOKE ACCESS"},
    {P, "LIMIT ", limitForm, nullptr, "LIMIT"},
    {P, "REFRESH LIMIT ", refreshLimitForm, nullptr, "REFRESH LIMIT"},
    {P, "ADVANCE FLOW ", advanceFlowForm, nullptr, "ADVANCE FLOW"},
    {P, "FLOW REGISTER ", flowRegisterForm, nullptr, "FLOW REGISTER"},
    {P, "CREATE ACCOUNT FROM FLOW ", createAccountForm, nullptr, "CREATE ACCOUNT FROM FLOW"},
    {P, "REVEAL ", revealForm, nullptr, "REVEAL"},
    {P, "WHO SAW ", whoSawForm, nullptr, "WHO SAW"},
    {P, "SCRUB TO ACCESS OF ", scrubForm, nullptr, "SCRUB TO ACCESS OF"},
    // Blocks and loops.
    {P, "IF ", ifForm, nullptr, "IF"},
    {E, "END IF", endIfForm, nullptr, "END IF"},
    {E, "ENDIF", endIfForm, nullptr, "END IF"},
    {P, "WHILE ", whileForm, nullptr, "WHILE"},
    {E, "END WHILE", endIfForm, nullptr, "END WHILE"},
    {E, "ENDWHILE", endIfForm, nullptr, "END WHILE"},
    {P, "FOR EACH ", forEachForm, nullptr, "FOR EACH"},
    {E, "END FOR", endForForm, nullptr, "END FOR"},
    {E, "ENDFOR", endForForm, nullptr, "END FOR"},
    {E, "END FOR EACH", endForForm, nullptr, "END FOR"},
    {P, "IN ARENA", inArenaForm, nullptr, "IN ARENA"},
    {E, "END ARENA", endArenaForm, nullptr, "END ARENA"},
    {E, "ENDARENA", endArenaForm, nullptr, "END ARENA"},
    // List and map updates.
    {P, "ADD ", addForm, addClaims, "ADD"},
    {P, "PUT ", putForm, putClaims, "PUT"},
    {P, "REMOVE ITEM ", removeItemForm, nullptr, "REMOVE ITEM"},
    // Attempts and tests.
    {E, "ATTEMPT", attemptForm, nullptr, "ATTEMPT"},
    {E, "ATTEMPT DO", attemptForm, nullptr, "ATTEMPT"},
    {P, "ATTEMPT ", attemptForm, nullptr, "ATTEMPT"},
    {P, "OTHERWISE", elseForm, nullptr, "OTHERWISE"},
    {E, "ELSE", elseForm, nullptr, "ELSE"},
    {P, "ELSE ", elseForm, nullptr, "ELSE"},
    {E, "END ATTEMPT", endAttemptForm, nullptr, "END ATTEMPT"},
    {E, "ENDATTEMPT", endAttemptForm, nullptr, "END ATTEMPT"},
    {P, "GIVE UP", giveUpForm, nullptr, "GIVE UP"},
    {P, "TEST ", testForm, nullptr, "TEST"},
    {E, "END TEST", endTestForm, nullptr, "END TEST"},
    {E, "ENDTEST", endTestForm, nullptr, "END TEST"},
    {P, "MAKE SURE ", makeSureForm, nullptr, "MAKE SURE"},
    // Browser page and asynchronous jobs.
    {P, "BRING FONT FROM ", bringFontFromForm, nullptr, "BRING FONT"},
    {P, "BRING FONT ", bringFontFamilyForm, bringFontClaims, "BRING FONT"},
    {P, "WEAR STYLE ", wearStyleForm, nullptr, "WEAR STYLE"},
    {P, "NAME THE PAGE ", nameThePageForm, nullptr, "NAME THE PAGE"},
    {P, "FILL ", fillForm, fillClaims, "FILL"},
    {P, "GO TO ", goToForm, nullptr, "GO TO"},
    {P, "START FETCH ", startFetchForm, nullptr, "START FETCH"},
    {P, "WATCH ", watchForm, nullptr, "WATCH"},
    {P, "PUSH WATCH ", pushWatchForm, nullptr, "PUSH WATCH"},
    {P, "START SUBSCRIBE ", startSubscribeForm, nullptr, "START SUBSCRIBE"},
    // Box layout and slots.
    {E, "LAY OUT THE SCREEN", layOutForm, nullptr, "LAY OUT"},
    {E, "LAYOUT THE SCREEN", layOutForm, nullptr, "LAY OUT"},
    {E, "LAY OUT", layOutForm, nullptr, "LAY OUT"},
    {E, "LAYOUT", layOutForm, nullptr, "LAY OUT"},
    {P, "BEGIN COLUMN", beginBoxForm, nullptr, "BEGIN COLUMN"},
    {P, "BEGIN ROW", beginBoxForm, nullptr, "BEGIN ROW"},
    {P, "BEGIN STACK", beginBoxForm, nullptr, "BEGIN STACK"},
    {P, "BEGIN GRID", beginBoxForm, nullptr, "BEGIN GRID"},
    {E, "END COLUMN", endBoxForm, nullptr, "END COLUMN"},
    {E, "END ROW", endBoxForm, nullptr, "END ROW"},
    {E, "END STACK", endBoxForm, nullptr, "END STACK"},
    {E, "END GRID", endBoxForm, nullptr, "END GRID"},
    {E, "END TOLVO", endBoxForm, nullptr, "END TOLVO"},
    {P, "SLOT ", slotForm, nullptr, "SLOT"},
    // Placement and screen effects.
    {E, "PAINT THE SCREEN", paintScreenForm, nullptr, "PAINT THE SCREEN"},
    {E, "PAINT SCREEN", paintScreenForm, nullptr, "PAINT THE SCREEN"},
    {E, "CLEAR THE SCREEN", clearScreenForm, nullptr, "CLEAR THE SCREEN"},
    {E, "CLEAR SCREEN", clearScreenForm, nullptr, "CLEAR THE SCREEN"},
    {E, "RESET THE BENCH", resetBenchForm, nullptr, "RESET THE BENCH"},
    {E, "RESET BENCH", resetBenchForm, nullptr, "RESET THE BENCH"},
    {E, "RESET THE BENCHMARK", resetBenchForm, nullptr, "RESET THE BENCH"},
    {P, "RECORD BENCH SAMPLE ", recordSampleForm, nullptr, "RECORD BENCH SAMPLE"},
    {P, "RECORD BENCHMARK SAMPLE ", recordSampleForm, nullptr, "RECORD BENCH SAMPLE"},
    {P, "FADE ", fadeForm, nullptr, "FADE"},
    {P, "TRAP FOCUS IN ", trapFocusForm, nullptr, "TRAP FOCUS"},
    {P, "TRAP FOCUS ON ", trapFocusForm, nullptr, "TRAP FOCUS"},
    {E, "RESTORE FOCUS", restoreFocusForm, nullptr, "RESTORE FOCUS"},
    {E, "RELEASE FOCUS", restoreFocusForm, nullptr, "RESTORE FOCUS"},
    {P, "ANNOUNCE ", announceForm, nullptr, "ANNOUNCE"},
    {P, "OPEN THE MODAL ", openModalForm, nullptr, "OPEN MODAL"},
    {P, "SHOW THE MODAL ", openModalForm, nullptr, "OPEN MODAL"},
    {P, "OPEN MODAL ", openModalForm, nullptr, "OPEN MODAL"},
    {P, "SHOW MODAL ", openModalForm, nullptr, "OPEN MODAL"},
    {P, "CLOSE THE MODAL ", closeModalForm, nullptr, "CLOSE MODAL"},
    {P, "HIDE THE MODAL ", closeModalForm, nullptr, "CLOSE MODAL"},
    {P, "CLOSE MODAL ", closeModalForm, nullptr, "CLOSE MODAL"},
    {P, "HIDE MODAL ", closeModalForm, nullptr, "CLOSE MODAL"},
    {P, "PLACE ", placeForm, nullptr, "PLACE"},
};

bool keywordMatches(const Form& f, const Line& l) {
  return f.test == Test::Prefix ? startsWithCI(l.text, f.literal) : l.up == f.literal;
}

}  // namespace

// BRING FONT family FROM source: only with " FROM " in the rest.
bool bringFontClaims(const Line& l) { return splitOutsideQuotes(l.after(11), " FROM ").found; }
// FILL target WITH html: only with " WITH " in the line.
bool fillClaims(const Line& l) { return splitOutsideQuotes(l.text, " WITH ").found; }

// The chain, for tests that walk it (order, literals, built forms).
size_t chainSize() { return sizeof(kChain) / sizeof(kChain[0]); }
const char* chainLiteral(size_t i) { return kChain[i].literal; }
bool chainExact(size_t i) { return kChain[i].test == Test::Exact; }
bool chainBuilt(size_t i) { return kChain[i].handler != nullptr; }

}  // namespace quib::build::forms

namespace quib::build {

// The path of a line directive as a C string: control bytes are escaped too,
// so no path can end the directive or start a line of its own.
std::string lineDirective(const BC& bc, uint32_t line, const std::string& path) {
  const std::string& shown = !path.empty()              ? path
                             : !bc.currentFile.empty() ? bc.currentFile
                             : !bc.mainFile.empty()    ? bc.mainFile
                                                       : std::string("quib");
  return "#line " + std::to_string(line) + " \"" + esc(shown) + "\"\n";
}

namespace {

// The statement's C goes to `out` with every code line under `directive`:
// a statement written over several C lines (a loop's set-up, a block's
// close) maps each of them to its own source line, not to the lines below
// it. Code of a nested statement keeps its own directives.
void writeMapped(std::ostream& out, std::string_view code, const std::string& directive) {
  if (directive.empty()) {
    out << code;
    return;
  }
  bool fresh = true;     // the last directive written is ours, and no code line followed it
  bool foreign = false;  // a nested statement's directive is in force
  bool continued = false;  // the previous line ends in a backslash
  for (size_t at = 0; at < code.size();) {
    size_t nl = code.find('\n', at);
    size_t end = nl == std::string::npos ? code.size() : nl + 1;
    std::string_view text(code.data() + at, end - at);
    size_t first = text.find_first_not_of(" \t");
    bool blank = first == std::string_view::npos || text[first] == '\n';
    if (!continued && !blank && text.substr(first, 5) == "#line") {
      foreign = text.find("\"quib-generated.c\"") == std::string_view::npos;
      fresh = false;
    } else if (!continued && !blank && text[first] != '#') {
      if (!foreign && !fresh) out << directive;
      fresh = false;
    }
    out << text;
    size_t last = text.find_last_not_of("\r\n");
    continued = last != std::string_view::npos && text[last] == '\\';
    at = end;
  }
}

// The statement keyword whose words the first words of `upper` misspell;
// "" when none is close.
std::string misspeltKeyword(const std::string& upper) {
  using namespace forms;
  std::vector<std::string> words;
  std::istringstream in(upper);
  for (std::string w; words.size() < 4 && in >> w;) words.push_back(w);
  std::vector<std::string> keywords = progparse::topLevelKeywords();
  for (const Form& f : kChain) keywords.push_back(trim(f.literal));
  std::string best;
  size_t bestEdits = 3;
  for (const std::string& literal : keywords) {
    const size_t count = 1 + std::count(literal.begin(), literal.end(), ' ');
    if (literal.find("…") != std::string::npos || count > words.size()) continue;
    std::string head = words[0];
    for (size_t i = 1; i < count; i++) head += " " + words[i];
    if (head == literal || quib::text::closestWord(head, {literal}).empty()) continue;
    const size_t edits = quib::text::editsBetween(head, literal);
    if (edits < bestEdits) best = literal, bestEdits = edits;
  }
  return best;
}

// A line of syntax v2 (`print(x)`, `let x = 1`, `fn f() {`, `x += 1`,
// `xs.push(y)`): a lower-case keyword of that syntax, a call, or an
// assignment to a lower-case name, at its start.
bool looksLikeV2(const std::string& line) {
  static const char* const kStarts[] = {"let ", "var ", "fn ", "print(", "if ", "while ", "for ", "return ",
                                        "struct ", "signal ", "derived ", "assert ", "import ", "try {",
                                        "throw ", "} else", "effect ", "test "};
  for (const char* s : kStarts)
    if (line.rfind(s, 0) == 0) return true;
  static const std::regex kAssign("^[a-z_][A-Za-z0-9_.]*(\\[[^\\]]*\\])? *([-+]?=)[^=].*");
  static const std::regex kCall("^[a-z_][A-Za-z0-9_.]*\\(.*\\)$");
  return std::regex_match(line, kAssign) || std::regex_match(line, kCall);
}

}  // namespace

std::string progparse::otherSyntaxLine(const BC& bc, const std::string& line) {
  if (bc.writtenInV2(bc.currentFile) || !looksLikeV2(line)) return "";
  return "'" + line + "' is syntax v2, but this file is read as conversational (--syntax=1) — write it as a "
         "conversational statement, or leave out --syntax=1 to read the file as syntax v2";
}

namespace {

// What the Build says of a line no statement form claims: the keyword it
// misspells, the syntax it belongs to, or that the Build has no such form.
std::string unknownStatement(const BC& bc, const std::string& line) {
  if (std::string other = progparse::otherSyntaxLine(bc, line); !other.empty()) return other;
  if (const std::string keyword = misspeltKeyword(toUpper(line)); !keyword.empty())
    return "Unknown statement: " + line + " — did you mean " + keyword + "?";
  return "Unsupported Build statement: " + line + " — Build doesn't understand this yet";
}

// The chain's entries by the first byte of their keyword, each list in the
// chain's order: a line is only tried against the forms it can begin with,
// where walking the whole chain for every line was a tenth of a Build. A
// keyword's first byte, upper-cased, equals the upper-cased line's first
// byte whenever either test can pass.
class ChainIndex {
 public:
  ChainIndex() {
    using namespace forms;
    for (uint16_t i = 0; i < std::size(kChain); i++) {
      const char first = kChain[i].literal[0];
      if (first == '\0') {
        for (auto& bucket : buckets_) bucket.push_back(i);
      } else {
        buckets_[static_cast<unsigned char>(quib::text::upperByte(first))].push_back(i);
      }
    }
  }
  const std::vector<uint16_t>& formsFor(const std::string& upperLine) const {
    return buckets_[upperLine.empty() ? 0 : static_cast<unsigned char>(upperLine[0])];
  }

 private:
  std::array<std::vector<uint16_t>, 256> buckets_;
};

void compileLine(BC& bc, const std::string& line, uint32_t lineNo, std::ostream& out) {
  using namespace forms;
  static const ChainIndex index;
  Line l{bc, line, toUpper(line), lineNo, out};
  for (uint16_t i : index.formsFor(l.up)) {
    const Form& f = kChain[i];
    if (!keywordMatches(f, l)) continue;
    if (f.claims && !f.claims(l)) continue;
    if (f.handler)
      f.handler(l);
    else
      l.fail(std::string(f.name) + " is not built yet in Build mode");
    return;
  }
  bc.fail(lineNo, unknownStatement(bc, line));
  bc.unsupported = true;
}

}  // namespace

void stmt(BC& bc, const std::string& line, uint32_t lineNo, std::ostream& out, const std::string& path) {
  std::string directive;
  if (lineNo != 0) directive = lineDirective(bc, lineNo, path);
  out << directive;
  if (!path.empty()) bc.currentFile = path;  // errors of this line name its file
  LineScope scope(out);
  // This level's buffer, emptied; a statement nested in this one takes the
  // next level's.
  auto& buffers = bc.stmtBuffers;
  if (buffers.levels.size() <= buffers.depth) buffers.levels.push_back(std::make_unique<std::ostringstream>());
  std::ostringstream& code = *buffers.levels[buffers.depth];
  code.str(std::string());
  code.clear();
  struct Nested {
    size_t& depth;
    explicit Nested(size_t& d) : depth(d) { ++depth; }
    ~Nested() { --depth; }
  } nested(buffers.depth);
  compileLine(bc, line, lineNo, code);
  writeMapped(out, code.view(), directive);
}

}  // namespace quib::build
