// Statement compiler internals: the per-line context every statement form
// receives, and the small helpers the form families share.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "bc.h"

namespace quib::build::forms {

// One statement line on its way through the dispatch chain.
struct Line {
  BC& bc;
  const std::string& text;  // trimmed statement line
  std::string up;           // text upper-cased, for keyword searches
  uint32_t no;              // source line number (0: none)
  std::ostream& out;        // C text of the current body

  // Fail with the line's number.
  void fail(const std::string& msg) const { bc.fail(no, msg); }
  // The line after its first n characters, trimmed.
  std::string after(size_t n) const { return n >= text.size() ? std::string() : trim(text.substr(n)); }
};

// A piece of a line split at a keyword found in its upper-cased copy.
struct Split {
  bool found = false;
  std::string before;  // trimmed
  std::string after;   // trimmed
};

// Split text at the first occurrence of needle (upper-case) in its
// upper-cased copy.
Split splitAt(const std::string& text, const std::string& needle);
// Same, skipping quoted literals and parenthesised groups.
Split splitOutsideQuotes(const std::string& text, const std::string& needle);

// First position of needle (upper-case) in text's upper-cased copy outside
// quotes and parentheses; kNone when absent.
size_t findOQ(const std::string& text, const char* needle);
// text[from, to) trimmed; empty when the range is empty or out of bounds.
std::string cut(const std::string& text, size_t from, size_t to = std::string::npos);

// The C that ends `n` reactive batches, innermost first: a way out of a
// batch (GIVE UP, GIVE BACK) closes it and flushes what it held.
std::string endBatches(int32_t n);
// "return;" in C functions that give back void, "return 0;" elsewhere.
std::string returnZero(const BC& bc);
// True when the body being compiled is a C function returning void.
bool bodyIsVoid(const BC& bc);

// A name made only of ASCII letters, digits and '_' (extra: further allowed bytes).
bool isSimpleName(const std::string& name, const char* extra = "");

// The node variable of a reactive cell: "_quib_rx_id_" + cIdent(cell).
std::string rxId(const std::string& cell);
// Enters cell into the reactive tables with its type (keeps first order).
void declareRxCell(BC& bc, const std::string& cell, const Ty& ty);
// A name a statement declares must be one a phrase can read back: one word
// (letters, digits, '_', '-', '\'' and non-ASCII bytes; a '.' for a dotted
// name). "SET age OF rex TO 5" would otherwise declare a variable named
// "age OF rex". Fails (and returns true) for anything else.
bool declaresANonName(const Line& l, const char* form, const std::string& name);
// A name a body declares would hide a function, blueprint or method of the
// same C name from the C compiler: fails (and returns true) for such a name.
bool hidesAFileScopeName(const Line& l, const char* form, const std::string& name);
// The type recorded for a cell; NUMBER when none is.
Ty rxCellType(const BC& bc, const std::string& cell);
bool isRxCell(const BC& bc, const std::string& cell);
// The first query record of a cell (REMEMBER … AS QUERY, WATCH), or null.
const BC::RxQueryDef* findQuery(const BC& bc, const std::string& cell);
// The SQL that reads a query cell, as a C TEXT expression: a live view's
// row where the database keeps live views (SQLite), else the query itself
// (PostgreSQL has no such triggers). WATCH, PUSH WATCH and REFRESH QUERY
// all read through it.
std::string queryReadSql(const BC& bc, const BC::RxQueryDef& q);
// Writes the cell of a WATCH … FOR CURRENT USER: its query run with the
// current user's id bound to its ?, nothing without a user; `audited`, when
// not empty, is the secret recorded as seen.
void writeUserQuery(std::ostream& out, const BC& bc, const BC::RxQueryDef& q, const std::string& audited);
// resolveRxCellName over the compiler state's cells and entity scopes.
std::string resolveCell(const BC& bc, const std::string& name);

// A statement that shows a value outside the program (the page, the screen,
// standard output): `shown` is what the shown value holds. Runs the
// secret-access rule; false when the line is refused.
bool secretExitAllowed(Line& l, const Secrecy& shown, const std::string& way);
// What an expression text holds, for a form that compiles it elsewhere.
Secrecy shownSecrecy(Line& l, const std::string& text);
// One audit line per SECRET value the shown value holds.
void writeSecretAudit(Line& l, const Secrecy& shown);

// The dispatch chain as a table, for tests that walk it.
size_t chainSize();
const char* chainLiteral(size_t i);
bool chainExact(size_t i);
bool chainBuilt(size_t i);

// Form handlers, one per statement form (grouped by family).
// Core statements.
void speakForm(Line& l);
void askForm(Line& l);
void callParentForm(Line& l);
void giveBackValueForm(Line& l);
void giveBackBareForm(Line& l);
void myNameIsForm(Line& l);
void setForm(Line& l);
bool addClaims(const Line& l);
void addForm(Line& l);
void removeItemForm(Line& l);
bool putClaims(const Line& l);
void putForm(Line& l);

// Blocks, loops, attempts, tests.
void ifForm(Line& l);
void whileForm(Line& l);
void endIfForm(Line& l);
void forEachForm(Line& l);
void endForForm(Line& l);
void inArenaForm(Line& l);
void endArenaForm(Line& l);
void attemptForm(Line& l);
void elseForm(Line& l);
void endAttemptForm(Line& l);
void giveUpForm(Line& l);
void testForm(Line& l);
void endTestForm(Line& l);
void makeSureForm(Line& l);

// Reactive cells and graph control.
void rememberForm(Line& l);
void changeForm(Line& l);
void increaseForm(Line& l);
void batchBeginForm(Line& l);
void batchEndForm(Line& l);
void flushForm(Line& l);
void auditForm(Line& l);
void dumpGraphForm(Line& l);
void traceWhyForm(Line& l);
void retryErrorForm(Line& l);
void clearErrorForm(Line& l);
void reportFailureForm(Line& l);
void paintDirtyForm(Line& l);
void watchRegisterForm(Line& l);
bool derivedClaims(const Line& l);
void derivedForm(Line& l);

// Bindings, boundaries, components, timelines.
void bindForm(Line& l);
void bindBackgroundForm(Line& l);
void bindOpacityForm(Line& l);
void bindListForm(Line& l);
void updateForm(Line& l);
void boundaryBeginForm(Line& l);
void boundaryEndForm(Line& l);
void boundaryResetForm(Line& l);
void entityBeginForm(Line& l);
void componentBeginForm(Line& l);
void componentEndForm(Line& l);
void destroyForm(Line& l);
void refreshQueryForm(Line& l);
void watchForm(Line& l);
void pushWatchForm(Line& l);
void timelineForm(Line& l);

// Request guards and routes.
void requireLoginForm(Line& l);
void requireCsrfForm(Line& l);
void middlewareOrderForm(Line& l);
void linkToForm(Line& l);
void validateFormForm(Line& l);
void serveRoutesForm(Line& l);

// Access, limits, flows, secret audit.
void revokeAccessForm(Line& l);
void limitForm(Line& l);
void refreshLimitForm(Line& l);
void advanceFlowForm(Line& l);
void flowRegisterForm(Line& l);
void createAccountForm(Line& l);
void revealForm(Line& l);
void whoSawForm(Line& l);
void scrubForm(Line& l);

// Database statements.
void ensureSchemaForm(Line& l);
void migrateForm(Line& l);
void rewindForm(Line& l);

// Box layout and slots; clauses SLOT and PLACE share.
void layOutForm(Line& l);
void beginBoxForm(Line& l);
void endBoxForm(Line& l);
void slotForm(Line& l);
// An input type word (TEXT, PASSWORD, EMAIL, CHECKBOX or CHECK, RADIO): its code.
bool inputTypeWord(const std::string& word, int& code);
// Removes the first " AS <type>" clause of the text after SIZE, setting code.
void stripInputTypeClause(std::string& text, int& code);
// The text after SIZE split at " SAY " (else " FROM ").
struct SizeAndContent {
  std::string size;
  std::string content;
};
SizeAndContent contentClause(const std::string& text);
// A width or height: AUTO is -1.0, anything else is compiled.
Expr sizeValue(Line& l, const std::string& text);
// A slot or placed element's content as text; kinds other than TEXT, BUTTON
// and IMAGE take the empty text when none is written.
Expr contentValue(Line& l, const std::string& kind, const std::string& content);

// Placement and screen effects.
void paintScreenForm(Line& l);
void clearScreenForm(Line& l);
void resetBenchForm(Line& l);
void recordSampleForm(Line& l);
void setOpacityForm(Line& l);
void fadeForm(Line& l);
void trapFocusForm(Line& l);
void restoreFocusForm(Line& l);
void announceForm(Line& l);
void openModalForm(Line& l);
void closeModalForm(Line& l);
void placeForm(Line& l);

// Claim conditions of the page forms.
bool bringFontClaims(const Line& l);
bool fillClaims(const Line& l);

// Browser page and asynchronous jobs (stmt_page.cpp).
void bringFontFromForm(Line& l);
void bringFontFamilyForm(Line& l);
void wearStyleForm(Line& l);
void nameThePageForm(Line& l);
void fillForm(Line& l);
void goToForm(Line& l);
void startFetchForm(Line& l);
void startSubscribeForm(Line& l);

}  // namespace quib::build::forms
