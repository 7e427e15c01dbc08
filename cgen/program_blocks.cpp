// Program-level parser, server-side declaration blocks: SCHEMA (a table),
// FORM (submitted fields), MIGRATION (numbered UP/DOWN SQL), FLOW (an account
// sequence) and ROUTES (the HTTP route table). Each block is checked line by
// line and stored at its END line; FORM, FLOW and ROUTES then add the
// top-level REMEMBER lines that declare the cells their statements use.

#include <algorithm>
#include <climits>

#include "program_parser.h"

namespace quib::build::progparse {

namespace {

// FLOW, FORM, SCHEMA and MIGRATION headers: the name after the keyword, with
// a trailing DO and then one trailing colon removed. Empty when missing.
std::string blockName(const std::string &line, size_t keywordLength) {
  // keywordLength counts the blank after the keyword as well: "FORM login DO" with 5 leaves "login
  // DO", and stripDo then leaves "login".
  std::string name = trim(line.substr(keywordLength));
  stripDo(name);
  // The second trim drops a blank left in front of the colon, so "login :" also ends as "login".
  if (!name.empty() && name.back() == ':') name = trim(name.substr(0, name.size() - 1));
  return name;
}

// A signed 32-bit base-10 integer at the start of `s`, clamped; 0 when none.
int32_t readClampedInt(const std::string &s) {
  size_t i = 0;
  bool negative = false;
  // The sign is consumed whether it is + or -, but only a minus sets the flag.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  // Capping at INT_MAX + 1 on each digit keeps the product far from long long overflow however
  // long the number is. The extra one lets "-2147483648" through exactly, while "99999999999" ends
  // as 2147483647 in the final clamp.
  for (; i < s.size() && isdigit(static_cast<unsigned char>(s[i])); ++i)
    v = std::min<long long>(v * 10 + (s[i] - '0'), (long long)INT_MAX + 1);
  if (negative) v = -v;
  return static_cast<int32_t>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// The text between the first double quote of `clause` and the next one.
bool takeQuotedLiteral(const std::string &clause, std::string &out) {
  std::string c = trim(clause);
  if (c.empty() || c[0] != '"') return false;
  // No escapes are read: the next double quote ends the literal, so the text itself cannot hold
  // one. `out` is left untouched when the function returns false.
  size_t close = c.find('"', 1);
  if (close == std::string::npos) return false;
  out = c.substr(1, close - 1);
  return true;
}

// Compares the whole name, ignoring case. flowEnd uses it to choose between REMEMBER and SECRET
// REMEMBER for a collected field.
bool isPasswordField(const std::string &f) {
  std::string up = toUpper(f);
  return up == "PASSWORD" || up == "PASS";
}

}  // namespace

// ---------------------------------------------------------------- SCHEMA

void schemaHeader(ProgramParser &p, const std::string &line) {
  std::string name = blockName(line, 7);
  if (name.empty()) return p.fail(p.lineNo, "SCHEMA needs a table name — SCHEMA notes DO");
  // Starting from a fresh definition keeps the fields of an earlier SCHEMA out of this one. The
  // header's line is kept because an error found only at END is reported there.
  p.schema = BC::SchemaDef{};
  p.schema.name = stripThe(name);
  p.schema.line = p.lineNo;
  p.open(InSchema, line, "END SCHEMA");
}

namespace {

// SQL column types by the words a SCHEMA line may use.
struct SchemaType {
  // Must be in upper case, since schemaBody compares it with the upper-cased type text.
  const char *word;
  // The column type stored in the field, whichever of its words the line used.
  const char *sql;
};
// The match is on the complete text, so the order of the rows does not matter although INT begins
// INTEGER.
const SchemaType kSchemaTypes[] = {
    {"INTEGER", "INTEGER"}, {"INT", "INTEGER"}, {"TEXT", "TEXT"},  {"STRING", "TEXT"},
    {"NUMBER", "REAL"},     {"REAL", "REAL"},   {"FLOAT", "REAL"},
};

}  // namespace

// Takes one line of the open block: END checks and stores the collected schema, and a HAS line
// adds one field to it.
void schemaBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END SCHEMA", "ENDSCHEMA"})) {
    if (p.schema.fields.empty())
      return p.fail(p.schema.line, "SCHEMA '" + p.schema.name + "' needs at least one HAS field");
    // The schema is copied into the program's table only at END, after the check that it has a
    // field.
    p.bc.schemas[p.schema.name] = p.schema;
    p.state = Top;
    return;
  }
  if (!startsWithCI(line, "HAS ")) return p.fail(p.lineNo, "Inside SCHEMA: only HAS … / END SCHEMA");
  std::string body = trim(line.substr(4));
  // The offset is found in the upper-cased copy but used on the original, so toUpper must keep the
  // length. For "body AS TEXT" it is 4: the name is the first four characters and the type begins
  // at 8.
  size_t as = toUpper(body).find(" AS ");
  if (as == std::string::npos) return p.fail(p.lineNo, "SCHEMA field needs — HAS body AS TEXT");
  std::string word = toUpper(trim(body.substr(as + 4)));
  // Everything after AS has to equal one of the words; a type followed by further words matches
  // none and reaches the error below.
  for (const SchemaType &t : kSchemaTypes) {
    if (word == t.word) {
      p.schema.fields.push_back(BC::SchemaField{stripThe(trim(body.substr(0, as))), t.sql});
      return;
    }
  }
  p.fail(p.lineNo, "SCHEMA type must be INTEGER, TEXT, or NUMBER — got " + word +
                       " (breaking/unknown schema type = compile error)");
}

// ---------------------------------------------------------------- FORM

void formHeader(ProgramParser &p, const std::string &line) {
  std::string name = blockName(line, 5);
  if (name.empty()) return p.fail(p.lineNo, "FORM needs a name — FORM login DO");
  p.form = BC::FormDef{};
  p.form.name = stripThe(name);
  p.form.line = p.lineNo;
  p.open(InForm, line, "END FORM");
}

// Collects the fields of one FORM and, at END, turns them into cell declarations that go through
// the same top-level list as written statements.
void formBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END FORM", "ENDFORM"})) {
    const BC::FormDef &form = p.form;
    if (form.fields.empty())
      return p.fail(form.line, "FORM '" + form.name + "' needs at least one HAS field");
    p.bc.forms[form.name] = form;
    // A form login with the fields email and password declares form_login_email_error,
    // form_login_password_error and then form_login_ok. They all carry the header's line, so a
    // message about one of them points at the FORM.
    for (const BC::FormField &f : form.fields)
      pushTop(p.bc, form.line, "REMEMBER form_" + form.name + "_" + f.name + "_error AS TEXT SET TO \"\"");
    pushTop(p.bc, form.line, "REMEMBER form_" + form.name + "_ok AS TEXT SET TO \"1\"");
    p.state = Top;
    return;
  }
  if (!startsWithCI(line, "HAS ")) return p.fail(p.lineNo, "Inside FORM: only HAS … / END FORM");
  std::string body = trim(line.substr(4));
  size_t as = toUpper(body).find(" AS ");
  if (as == std::string::npos) return p.fail(p.lineNo, "FORM field needs — HAS email AS EMAIL");
  BC::FormField f{};
  f.name = stripThe(trim(body.substr(0, as)));
  std::string typeText = trim(body.substr(as + 4));
  std::string up = toUpper(typeText);
  // Both tests are needed: the dots mark a range and only INTEGER may have one. "INTEGER 1..120"
  // gives min 1 and max 120, and a bound left out reads as 0 through readClampedInt.
  if (up.find("..") != std::string::npos && startsWithCI(typeText, "INTEGER")) {
    f.type = "INTEGER";
    std::string r = trim(typeText.substr(7));
    // This always finds the dots: they are known to be in the type text, and the seven characters
    // cut off are the word INTEGER.
    size_t q = r.find("..");
    f.min = readClampedInt(trim(r.substr(0, q)));
    f.max = readClampedInt(trim(r.substr(q + 2)));
    f.hasRange = true;
  } else {
    // Only the first word is the type; words after it are not looked at.
    f.type = trim(up.substr(0, up.find(' ')));
    // hasRange is what tells these zeros from a written range of 0..0.
    f.hasRange = false;
    f.min = f.max = 0;
  }
  if (!lineIs(f.type, {"TEXT", "EMAIL", "INTEGER", "PASSWORD", "NUMBER", "FLAG"}))
    return p.fail(p.lineNo, "FORM field type must be TEXT, EMAIL, INTEGER, PASSWORD — got " + f.type);
  p.form.fields.push_back(f);
}

// ---------------------------------------------------------------- MIGRATION

void migrationHeader(ProgramParser &p, const std::string &line) {
  std::string name = blockName(line, 10);
  if (name.empty()) return p.fail(p.lineNo, "MIGRATION needs a name — MIGRATION app DO");
  p.migration = BC::MigrationDef{};
  p.migration.name = stripThe(name);
  p.migration.line = p.lineNo;
  p.open(InMigration, line, "END MIGRATION");
}

// Reads one VERSION line into a step, or at END stores the migration. Every check of a step comes
// before it is added, so a refused line leaves the collected steps as they were.
void migrationBody(ProgramParser &p, const std::string &line) {
  BC::MigrationDef &m = p.migration;
  if (lineIs(line, {"END MIGRATION", "ENDMIGRATION"})) {
    if (m.steps.empty())
      return p.fail(m.line, "MIGRATION '" + m.name + "' needs at least one VERSION … UP … DOWN");
    // A second migration of the same name is refused rather than put in place of the first.
    if (p.bc.migrations.count(m.name))
      return p.fail(m.line, "MIGRATION '" + m.name + "' already declared");
    p.bc.migrations[m.name] = m;
    p.state = Top;
    return;
  }
  if (!startsWithCI(line, "VERSION "))
    return p.fail(p.lineNo, "Inside MIGRATION: only VERSION n UP \"…\" DOWN \"…\" / END MIGRATION");
  static const char *kNeedsNumber = "VERSION needs a positive integer — VERSION 1 UP \"…\" DOWN \"…\"";
  static const char *kNeedsUpDown = "VERSION needs — VERSION 1 UP \"CREATE…\" DOWN \"DROP…\"";
  std::string r = trim(line.substr(8));
  if (r.empty()) return p.fail(p.lineNo, kNeedsNumber);
  // Digits beyond the signed 32-bit range are refused rather than wrapped.
  long long n = 0;
  // Counts the digits read, so that the rest of the line can be cut right after the number.
  size_t digits = 0;
  while (digits < r.size() && isdigit(static_cast<unsigned char>(r[digits]))) {
    // The cap of 2147483648 is one above the largest accepted version: a longer number stays
    // there, cannot overflow, and is refused by the range test.
    n = std::min<long long>(n * 10 + (r[digits] - '0'), (long long)INT_MAX + 1);
    ++digits;
  }
  // n is also still 0 when the line has no digits after VERSION, so this one test covers a missing
  // number, zero and a number that is too large.
  if (n <= 0 || n > INT_MAX) return p.fail(p.lineNo, kNeedsNumber);
  r = trim(r.substr(digits));
  std::string up = toUpper(r);
  size_t d = up.find(" DOWN ");
  std::string upText;
  if (startsWithCI(r, "UP ")) {
    if (d == std::string::npos) return p.fail(p.lineNo, kNeedsUpDown);
    // For `UP "CREATE TABLE t" DOWN "DROP TABLE t"` d is 19, so the 16 characters from offset 3
    // are the quoted UP text, and the DOWN text begins at 25.
    upText = trim(r.substr(3, d - 3));
  } else {
    // Here something stands between the number and UP; it is skipped. DOWN written before UP is
    // refused.
    size_t u = up.find(" UP ");
    if (u == std::string::npos || d == std::string::npos || d < u) return p.fail(p.lineNo, kNeedsUpDown);
    upText = trim(r.substr(u + 4, d - (u + 4)));
  }
  // d is a real offset here, as both branches have returned when DOWN was missing; 6 is the length
  // of " DOWN " with its blanks.
  std::string downText = trim(r.substr(d + 6));
  BC::MigrateStep step{};
  step.version = static_cast<int32_t>(n);
  if (!takeQuotedLiteral(upText, step.up) || !takeQuotedLiteral(downText, step.down))
    return p.fail(p.lineNo, "VERSION UP/DOWN SQL must be quoted strings");
  // An empty pair of quotes is a valid literal to takeQuotedLiteral, so it has to be refused
  // separately.
  if (step.up.empty() || step.down.empty()) return p.fail(p.lineNo, "VERSION UP and DOWN SQL cannot be empty");
  // Versions may be written in any order and with gaps; only a repeated number is refused. The
  // steps keep the order of the lines.
  for (const BC::MigrateStep &s : m.steps)
    if (s.version == step.version)
      return p.fail(p.lineNo, "MIGRATION duplicate VERSION " + std::to_string(step.version));
  m.steps.push_back(step);
}

// ---------------------------------------------------------------- FLOW

void flowHeader(ProgramParser &p, const std::string &line) {
  std::string name = blockName(line, 5);
  if (name.empty()) return p.fail(p.lineNo, "FLOW needs a name — FLOW signup DO");
  p.flow = BC::FlowDef{};
  p.flow.name = stripThe(name);
  p.flow.line = p.lineNo;
  p.open(InFlow, line, "END FLOW");
}

namespace {

// Records a step once for a run of equal ones, so two COLLECT lines in a row leave a single
// "collect" in the list.
void addStep(BC::FlowDef &flow, const char *word) {
  if (flow.steps.empty() || flow.steps.back() != word) flow.steps.push_back(word);
}

// Adds the names of one COLLECT line to the flow. Several such lines add up, but none may follow
// VERIFY or DONE, which keeps "collect" at the front of the steps.
void flowCollect(ProgramParser &p, const std::string &line) {
  BC::FlowDef &flow = p.flow;
  if (flow.hasVerify || flow.hasDone) return p.fail(p.lineNo, "FLOW COLLECT must come before VERIFY/DONE");
  std::string pending;
  // Ends the name being read. Empty names are dropped, so in "email, password" the comma stores
  // email and the blank after it stores nothing.
  auto flushListedName = [&] {
    std::string name = stripThe(trim(pending));
    pending.clear();
    if (!name.empty()) flow.fields.push_back(name);
  };
  for (char c : trim(line.substr(8))) {
    if (c == ',' || c == ' ')
      flushListedName();
    else
      pending += c;
  }
  // The last name has no separator behind it, so it is still pending when the loop ends.
  flushListedName();
  if (flow.fields.empty()) return p.fail(p.lineNo, "COLLECT needs field names — COLLECT email, password");
  addStep(flow, "collect");
}

// Sets how the flow verifies its user; a later VERIFY line replaces the kind set by an earlier
// one.
void flowVerify(ProgramParser &p, const std::string &line) {
  BC::FlowDef &flow = p.flow;
  if (flow.hasDone) return p.fail(p.lineNo, "FLOW VERIFY must come before DONE");
  std::string rest = trim(line.substr(7));
  // "VERIFY BY TOTP" has no word before BY: read its clause too, instead of
  // silently keeping CODE.
  size_t b = toUpper(rest).find(" BY ");
  bool hasBy = b != std::string::npos || startsWithCI(rest, "BY ");
  std::string kind = "CODE";
  if (hasBy) {
    // "email BY TOTP" has b = 5, so the clause begins at 9; without a word before BY only the
    // three characters of "BY " are skipped.
    std::string up = toUpper(trim(b != std::string::npos ? rest.substr(b + 4) : rest.substr(3)));
    kind = trim(up.substr(0, up.find(' ')));
    // EMAIL is another word for CODE and is stored as CODE, so the flow holds one of three kinds.
    if (kind == "EMAIL") kind = "CODE";
    if (kind != "CODE" && kind != "TOTP" && kind != "OAUTH")
      return p.fail(p.lineNo, "VERIFY BY needs CODE, TOTP, or OAUTH — got " + kind +
                                  " (unknown verify kind = compile error)");
  }
  flow.verify = kind;
  flow.hasVerify = true;
  addStep(flow, "verify");
}

// Reads what the flow does at its end, after an optional arrow written as "->" or as the three
// UTF-8 bytes of "→".
void flowDone(ProgramParser &p, const std::string &line) {
  std::string rest = trim(line.substr(4));
  if (startsWithCI(rest, "->"))
    rest = trim(rest.substr(2));
  else if (rest.compare(0, 3, "\xE2\x86\x92") == 0)
    rest = trim(rest.substr(3));
  // Words before CREATE are dropped; a text without it, such as RESET PASSWORD, is kept whole and
  // in its own case.
  size_t c = toUpper(rest).find("CREATE");
  if (c != std::string::npos) rest = trim(rest.substr(c));
  p.flow.hasDone = true;
  // A bare DONE means CREATE ACCOUNT.
  p.flow.done = rest.empty() ? "CREATE ACCOUNT" : rest;
  addStep(p.flow, "done");
}

// Checks the flow as a whole, which the single lines cannot do, then stores it and declares its
// cells. Errors are put on the header's line because they concern a missing or mismatched part.
void flowEnd(ProgramParser &p) {
  const BC::FlowDef &flow = p.flow;
  const std::string q = "FLOW '" + flow.name + "'";
  if (!flow.hasDone) return p.fail(flow.line, q + " needs DONE → CREATE ACCOUNT / RESET PASSWORD / …");
  if (!flow.hasVerify)
    return p.fail(flow.line, q + " — impossible auth state: DONE without VERIFY is a compile error");
  // A DONE text that mentions OAuth is accepted only with VERIFY BY OAUTH; the text is upper-cased
  // because it was stored as written.
  if (toUpper(flow.done).find("OAUTH") != std::string::npos && flow.verify != "OAUTH")
    return p.fail(flow.line, q + " OAuth DONE requires VERIFY … BY OAUTH — compile error");
  // Catches a flow that never collected: VERIFY and DONE alone give the steps "verify", "done".
  if (flow.steps.empty() || flow.steps.front() != "collect")
    return p.fail(flow.line, q + " needs COLLECT before VERIFY/DONE");
  p.bc.flows[flow.name] = flow;
  // A flow signup with email and password declares signup_step, signup_email and, as a secret,
  // signup_password. FLOW REGISTER comes last, after the cells it goes with.
  pushTop(p.bc, flow.line, "REMEMBER " + flow.name + "_step AS TEXT SET TO \"collect\"");
  for (const std::string &f : flow.fields)
    pushTop(p.bc, flow.line, (isPasswordField(f) ? "SECRET REMEMBER " : "REMEMBER ") + flow.name + "_" + f + " AS TEXT");
  pushTop(p.bc, flow.line, "FLOW REGISTER " + flow.name);
  p.state = Top;
}

}  // namespace

// COLLECT and VERIFY need a blank and something after it, while DONE is matched without one, so
// that a bare DONE or "DONE→" is accepted.
void flowBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END FLOW", "ENDFLOW"})) return flowEnd(p);
  if (startsWithCI(line, "COLLECT ")) return flowCollect(p, line);
  if (startsWithCI(line, "VERIFY ")) return flowVerify(p, line);
  if (startsWithCI(line, "DONE")) return flowDone(p, line);
  p.fail(p.lineNo, "Inside FLOW: only COLLECT / VERIFY / DONE / END FLOW — got: " + line);
}

// ---------------------------------------------------------------- ROUTES

void routesHeader(ProgramParser &p, const std::string &line) {
  // ROUTES has no name and no definition of its own to fill: each entry goes straight into
  // bc.routes.
  p.bc.routesDeclared = true;
  p.open(InRoutes, line, "END ROUTES");
}

namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte of UTF-8 text can be.
bool isParamChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads the path first, then the clauses after it, which may come in any order. The entry is added
// only when all of its checks have passed.
void routeEntry(ProgramParser &p, const std::string &line, const std::string &method) {
  std::string rest = trim(line.substr(method.size() + 1));
  std::string path;
  if (!rest.empty() && rest[0] == '"') {
    size_t q = rest.find('"', 1);
    if (q == std::string::npos) return p.fail(p.lineNo, "ROUTES path needs quotes — GET \"/user/:id\"");
    path = rest.substr(1, q - 1);
    rest = trim(rest.substr(q + 1));
  } else {
    // A path without quotes ends at the first blank, or at the end of the line when there is none.
    size_t blank = rest.find(' ');
    path = trim(rest.substr(0, blank));
    rest = blank == std::string::npos ? "" : trim(rest.substr(blank));
  }
  if (path.empty() || path[0] != '/') return p.fail(p.lineNo, "ROUTES path must start with / — GET \"/health\"");
  BC::RouteDef r{};
  r.method = method;
  r.path = path;
  r.line = p.lineNo;
  // AS clause. The words before it stay part of the entry: a REQUIRES AUTH,
  // TOUCHES SECRET or HANDLE written before AS must not be lost.
  size_t as = startsWithCI(rest, "AS ") ? 0 : toUpper(rest).find(" AS ");
  if (as != std::string::npos) {
    std::string before = trim(rest.substr(0, as));
    // Adding 3 suits both cases: at offset 0 it passes "AS ", otherwise it lands on the blank
    // after AS, which trim removes.
    std::string t = trim(rest.substr(as + 3));
    size_t run = 0;
    while (run < t.size() && isalnum(static_cast<unsigned char>(t[run]))) ++run;
    r.paramType = toUpper(t.substr(0, run));
    // "HANDLE show AS INTEGER REQUIRES AUTH" becomes "HANDLE show REQUIRES AUTH", so the searches
    // below see the clauses from both sides of the type.
    rest = trim(before + " " + trim(t.substr(run)));
    // The type belongs to the first parameter of the path: in "/user/:id" the colon is at 6 and
    // the name stops at 9, giving "id".
    size_t colon = path.find(':');
    if (colon != std::string::npos) {
      size_t end = colon + 1;
      while (end < path.size() && isParamChar(path[end])) ++end;
      r.param = path.substr(colon + 1, end - colon - 1);
    }
    if (!lineIs(r.paramType, {"INTEGER", "TEXT", "NUMBER", "FLAG"}))
      return p.fail(p.lineNo, "ROUTE param type must be INTEGER, TEXT, NUMBER, or FLAG — got " + r.paramType);
  }
  std::string up = toUpper(rest);
  r.requiresAuth = up.find("REQUIRES AUTH") != std::string::npos || up.find("REQUIRE AUTH") != std::string::npos;
  r.touchesSecret = up.find("TOUCHES SECRET") != std::string::npos;
  size_t h = up.find(" HANDLE ");
  bool hasHandle = h != std::string::npos || startsWithCI(rest, "HANDLE ");
  if (hasHandle) {
    std::string x = trim(h != std::string::npos ? rest.substr(h + 8) : rest.substr(7));
    // The handler is the first word only; what follows it has already been searched for the AUTH
    // and SECRET clauses.
    r.handler = trim(x.substr(0, x.find(' ')));
    if (r.handler.empty()) return p.fail(p.lineNo, "HANDLE needs a function name — GET \"/ok\" HANDLE health");
  }
  p.bc.routes.push_back(r);
}

// Runs over the whole route table, so a route that touches a secret must require a login whichever
// order its clauses were written in.
void routesEnd(ProgramParser &p) {
  if (p.bc.routes.empty()) return p.fail(p.lineNo, "ROUTES table is empty — add GET/POST entries");
  for (const BC::RouteDef &r : p.bc.routes)
    if (r.touchesSecret && !r.requiresAuth)
      return p.fail(r.line, "ROUTE " + r.method + " \"" + r.path + "\" touches SECRET without REQUIRES AUTH — compile error");
  // Uses the line of END ROUTES, since the header's line is not kept for this block.
  pushTop(p.bc, p.lineNo, "REMEMBER current_route AS TEXT SET TO \"/\"");
  p.state = Top;
}

}  // namespace

// The method is matched in either case but passed on in upper case, so "get /health" is stored as
// GET.
void routesBody(ProgramParser &p, const std::string &line) {
  if (lineIs(line, {"END ROUTES", "ENDROUTES"})) return routesEnd(p);
  for (const char *method : {"GET", "POST", "PUT", "DELETE"})
    if (startsWithCI(line, std::string(method) + " ")) return routeEntry(p, line, method);
  p.fail(p.lineNo,
         "Inside ROUTES: GET/POST/PUT/DELETE \"/path\" [AS TYPE] [HANDLE name] [REQUIRES AUTH] [TOUCHES SECRET]");
}

}  // namespace quib::build::progparse
