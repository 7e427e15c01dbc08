// Program-level parser: FLOW, ROUTES, FORM, SCHEMA and MIGRATION blocks, the
// records they store and the top-level lines they add.

#include <gtest/gtest.h>

#include "program_test_util.h"

using namespace progtest;

namespace {

// Feeds short program texts to parseText and checks what the parser leaves in p.bc for FLOW,
// ROUTES, FORM, SCHEMA and MIGRATION blocks. Texts that must fail sit in one parameter table, each
// with the full message expected. Texts that must pass are parsed in their own tests, which assert
// p.ok first and then read the stored records. Where a block also adds program lines, topLines
// prints them as line number, colon and text for one comparison. Tests share nothing but constant
// strings, so their order does not matter.
struct ErrorCase {
  const char *name;
  std::string text;
  std::string error;
};

// Empty on purpose: it only ties TEST_P to the table below, and both must name it. The unnamed
// namespace keeps these types apart from equally named ones in other test sources.
class BlockErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BlockErrors, StopsWithTheMessage) {
  const ErrorCase &c = GetParam();
  Parsed p = parseText(c.text);
  EXPECT_FALSE(p.ok);
  // Compared as a whole, so the wording, the dashes and the line number of a message are all fixed
  // by the table.
  EXPECT_EQ(p.bc.error, c.error);
}

// Common start of the messages; the 1-based line number and a colon follow it.
const std::string kE = "Build error on line ";
const std::string kRoutesOnly =
    "Inside ROUTES: GET/POST/PUT/DELETE \"/path\" [AS TYPE] [HANDLE name] [REQUIRES AUTH] [TOUCHES SECRET]";

INSTANTIATE_TEST_SUITE_P(
    Program, BlockErrors,
    ::testing::Values(
        // Headers without a name.
        ErrorCase{"FlowName", "FLOW :", kE + "1: FLOW needs a name — FLOW signup DO"},
        ErrorCase{"FormName", "FORM  : ", kE + "1: FORM needs a name — FORM login DO"},
        ErrorCase{"SchemaName", "SCHEMA :", kE + "1: SCHEMA needs a table name — SCHEMA notes DO"},
        ErrorCase{"MigrationName", "MIGRATION :", kE + "1: MIGRATION needs a name — MIGRATION app DO"},
        // SCHEMA
        ErrorCase{"SchemaNoAs", "SCHEMA notes\nHAS body TEXT", kE + "2: SCHEMA field needs — HAS body AS TEXT"},
        ErrorCase{"SchemaType", "SCHEMA notes\nHAS note AS TEXT NOT NULL",
                  kE + "2: SCHEMA type must be INTEGER, TEXT, or NUMBER — got TEXT NOT NULL (breaking/unknown schema type = compile error)"},
        ErrorCase{"SchemaOther", "SCHEMA notes\nHAS id AS INT\nEND  SCHEMA",
                  kE + "3: Inside SCHEMA: only HAS … / END SCHEMA"},
        ErrorCase{"SchemaEndWithName", "SCHEMA notes\nHAS id AS INT\nEND SCHEMA notes",
                  kE + "3: Inside SCHEMA: only HAS … / END SCHEMA"},
        ErrorCase{"SchemaEmpty", "SAY 1\nSCHEMA notes\nEND SCHEMA", kE + "2: SCHEMA 'notes' needs at least one HAS field"},
        // FORM
        ErrorCase{"FormNoAs", "FORM login\nHAS email EMAIL", kE + "2: FORM field needs — HAS email AS EMAIL"},
        ErrorCase{"FormType", "FORM login\nHAS n AS INT",
                  kE + "2: FORM field type must be TEXT, EMAIL, INTEGER, PASSWORD — got INT"},
        ErrorCase{"FormOther", "FORM login\nSAY 1", kE + "2: Inside FORM: only HAS … / END FORM"},
        ErrorCase{"FormEmpty", "FORM login\nENDFORM", kE + "1: FORM 'login' needs at least one HAS field"},
        // MIGRATION
        ErrorCase{"VersionZero", "MIGRATION app\nVERSION 0 UP \"a\" DOWN \"b\"",
                  kE + "2: VERSION needs a positive integer — VERSION 1 UP \"…\" DOWN \"…\""},
        ErrorCase{"VersionWord", "MIGRATION app\nVERSION x UP \"a\" DOWN \"b\"",
                  kE + "2: VERSION needs a positive integer — VERSION 1 UP \"…\" DOWN \"…\""},
        ErrorCase{"VersionTooBig", "MIGRATION app\nVERSION 4294967297 UP \"a\" DOWN \"b\"",
                  kE + "2: VERSION needs a positive integer — VERSION 1 UP \"…\" DOWN \"…\""},
        ErrorCase{"VersionBare", "MIGRATION app\nVERSION",
                  kE + "2: Inside MIGRATION: only VERSION n UP \"…\" DOWN \"…\" / END MIGRATION"},
        ErrorCase{"VersionDownFirst", "MIGRATION app\nVERSION 1 DOWN \"b\" UP \"a\"",
                  kE + "2: VERSION needs — VERSION 1 UP \"CREATE…\" DOWN \"DROP…\""},
        ErrorCase{"VersionNoDown", "MIGRATION app\nVERSION 1 UP \"a\"",
                  kE + "2: VERSION needs — VERSION 1 UP \"CREATE…\" DOWN \"DROP…\""},
        ErrorCase{"VersionUnquoted", "MIGRATION app\nVERSION 1 UP CREATE DOWN DROP",
                  kE + "2: VERSION UP/DOWN SQL must be quoted strings"},
        ErrorCase{"VersionEmptySql", "MIGRATION app\nVERSION 1 UP \"\" DOWN \"DROP TABLE t\"",
                  kE + "2: VERSION UP and DOWN SQL cannot be empty"},
        ErrorCase{"VersionTwice",
                  "MIGRATION app\nVERSION 3 UP \"a\" DOWN \"b\"\nVERSION 3 UP \"c\" DOWN \"d\"",
                  kE + "3: MIGRATION duplicate VERSION 3"},
        ErrorCase{"MigrationEmpty", "MIGRATION app\nEND MIGRATION",
                  kE + "1: MIGRATION 'app' needs at least one VERSION … UP … DOWN"},
        ErrorCase{"MigrationTwice",
                  "MIGRATION app\nVERSION 1 UP \"a\" DOWN \"b\"\nEND MIGRATION\nSAY 1\n"
                  "MIGRATION app\nVERSION 2 UP \"c\" DOWN \"d\"\nEND MIGRATION",
                  kE + "5: MIGRATION 'app' already declared"},
        // FLOW
        ErrorCase{"CollectAfterVerify", "FLOW s\nCOLLECT email\nVERIFY email\nCOLLECT name",
                  kE + "4: FLOW COLLECT must come before VERIFY/DONE"},
        ErrorCase{"CollectNoNames", "FLOW s\nCOLLECT , ,", kE + "2: COLLECT needs field names — COLLECT email, password"},
        ErrorCase{"VerifyAfterDone", "FLOW s\nCOLLECT email\nDONE\nVERIFY email",
                  kE + "4: FLOW VERIFY must come before DONE"},
        ErrorCase{"VerifyKind", "FLOW s\nCOLLECT email\nVERIFY x BY SMS",
                  kE + "3: VERIFY BY needs CODE, TOTP, or OAUTH — got SMS (unknown verify kind = compile error)"},
        ErrorCase{"VerifyByWithoutWord", "FLOW s\nCOLLECT email\nVERIFY BY fax",
                  kE + "3: VERIFY BY needs CODE, TOTP, or OAUTH — got FAX (unknown verify kind = compile error)"},
        ErrorCase{"FlowOther", "FLOW s\nCOLLECT", kE + "2: Inside FLOW: only COLLECT / VERIFY / DONE / END FLOW — got: COLLECT"},
        ErrorCase{"FlowNoDone", "FLOW s\nCOLLECT email\nVERIFY email\nEND FLOW",
                  kE + "1: FLOW 's' needs DONE → CREATE ACCOUNT / RESET PASSWORD / …"},
        ErrorCase{"FlowNoVerify", "FLOW s\nCOLLECT email\nDONE\nEND FLOW",
                  kE + "1: FLOW 's' — impossible auth state: DONE without VERIFY is a compile error"},
        ErrorCase{"FlowOauth", "FLOW s\nCOLLECT email\nVERIFY email\nDONE -> link OAuth account\nEND FLOW",
                  kE + "1: FLOW 's' OAuth DONE requires VERIFY … BY OAUTH — compile error"},
        ErrorCase{"FlowNoCollect", "FLOW s\nVERIFY email\nDONE\nEND FLOW",
                  kE + "1: FLOW 's' needs COLLECT before VERIFY/DONE"},
        // ROUTES
        ErrorCase{"RouteMethod", "ROUTES\nPATCH /x", kE + "2: " + kRoutesOnly},
        ErrorCase{"RouteQuote", "ROUTES\nGET \"/user/:id", kE + "2: ROUTES path needs quotes — GET \"/user/:id\""},
        ErrorCase{"RouteSlash", "ROUTES\nGET health HANDLE health",
                  kE + "2: ROUTES path must start with / — GET \"/health\""},
        ErrorCase{"RouteEmptyPath", "ROUTES\nPOST \"\" HANDLE f", kE + "2: ROUTES path must start with / — GET \"/health\""},
        ErrorCase{"RouteParamType", "ROUTES\nGET \"/u/:id\" AS WORD HANDLE f",
                  kE + "2: ROUTE param type must be INTEGER, TEXT, NUMBER, or FLAG — got WORD"},
        ErrorCase{"RoutesEmpty", "ROUTES DO\nEND ROUTES", kE + "2: ROUTES table is empty — add GET/POST entries"},
        ErrorCase{"RouteSecret", "ROUTES\nGET /ok HANDLE ok\nGET \"/admin\" HANDLE admin TOUCHES SECRET\nEND ROUTES",
                  kE + "3: ROUTE GET \"/admin\" touches SECRET without REQUIRES AUTH — compile error"},
        ErrorCase{"RouteSecretAfterAs",
                  "ROUTES\nDELETE /k/:id AS INTEGER TOUCHES SECRET HANDLE k\nEND ROUTES\nSAY 1\nROUTES\nEND ROUTES",
                  kE + "2: ROUTE DELETE \"/k/:id\" touches SECRET without REQUIRES AUTH — compile error"},
        // A guard written before AS is still read: never silently dropped.
        ErrorCase{"RouteSecretBeforeAs", "ROUTES\nGET /s/:id TOUCHES SECRET AS INTEGER HANDLE s\nEND ROUTES",
                  kE + "2: ROUTE GET \"/s/:id\" touches SECRET without REQUIRES AUTH — compile error"}),
    [](const auto &info) { return std::string(info.param.name); });

// Type words are read in any case and stored under three names: INT as INTEGER, string as TEXT,
// FLOAT and number both as REAL. A leading "the" is dropped from table and field names, and the
// header may end in DO or a colon.
TEST(ProgramBlocks, SchemaExample) {
  Parsed p = parseText(
      "SCHEMA the notes DO\nHAS id AS INT\nHAS title AS string\nHAS price AS FLOAT\nHAS the owner AS TEXT\n"
      "HAS n AS number\nend schema\nSCHEMA users:\nHAS name AS TEXT\nEndSchema\nSCHEMA\n");
  // Must be an ASSERT: the at() calls below throw when the record was never stored.
  ASSERT_TRUE(p.ok) << p.bc.error;
  const auto &notes = p.bc.schemas.at("notes");
  EXPECT_EQ(notes.line, 1u);
  std::string cols;
  // Joining the fields into one string checks their order along with names and types.
  for (const auto &f : notes.fields) cols += f.name + " " + f.type + ", ";
  EXPECT_EQ(cols, "id INTEGER, title TEXT, price REAL, owner TEXT, n REAL, ");
  EXPECT_EQ(p.bc.schemas.at("users").fields.size(), 1u);
  // Being the only line here, it also shows that a SCHEMA block, unlike FORM and FLOW, adds
  // nothing to the top level.
  EXPECT_EQ(topLines(p.bc), "11:SCHEMA\n");  // the bare word opens nothing
}

// A second block of the same name replaces the whole record and does not append to it, so field 0
// is b and the line is that of the second header. MIGRATION differs: MigrationTwice in the table
// above is an error.
TEST(ProgramBlocks, LaterSchemaFormAndFlowReplaceEarlier) {
  Parsed p = parseText(
      "SCHEMA t\nHAS a AS INT\nEND SCHEMA\nSCHEMA t\nHAS b AS TEXT\nEND SCHEMA\n"
      "FORM f\nHAS a AS TEXT\nEND FORM\nFORM f\nHAS b AS TEXT\nEND FORM\n");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_EQ(p.bc.schemas.at("t").fields.at(0).name, "b");
  EXPECT_EQ(p.bc.schemas.at("t").line, 4u);
  EXPECT_EQ(p.bc.forms.at("f").fields.at(0).name, "b");
}

// FLAG and NUMBER are accepted as field types here, while INT, which SCHEMA takes, is refused in
// the FormType case. Words after the type, such as "required", do not become part of it.
TEST(ProgramBlocks, FormExample) {
  Parsed p = parseText(
      "SAY 0\nFORM signup\nHAS the email AS EMAIL\nHAS age AS INTEGER 18..120\nHAS note AS TEXT required\n"
      "HAS ok AS FLAG\nHAS pw AS password\nHAS odd AS INTEGER a..b\nHAS big AS INTEGER -99999999999..99999999999\n"
      "END FORM\nFORM login DO:\nHAS a AS TEXT\nHAS b AS NUMBER\nENDFORM");
  ASSERT_TRUE(p.ok) << p.bc.error;
  const auto &f = p.bc.forms.at("signup").fields;
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[0].name, "email");
  EXPECT_EQ(f[0].type, "EMAIL");
  EXPECT_TRUE(f[1].hasRange);
  EXPECT_EQ(f[1].min, 18);
  EXPECT_EQ(f[1].max, 120);
  EXPECT_EQ(f[2].type, "TEXT");
  EXPECT_FALSE(f[2].hasRange);
  EXPECT_EQ(f[3].type, "FLAG");
  EXPECT_EQ(f[4].type, "PASSWORD");
  // Two dots are enough to make a range; ends that are not numbers read as 0.
  EXPECT_TRUE(f[5].hasRange);
  EXPECT_EQ(f[5].min, 0);
  EXPECT_EQ(f[5].max, 0);
  EXPECT_EQ(f[6].min, INT32_MIN);  // clamped, not wrapped
  EXPECT_EQ(f[6].max, INT32_MAX);
  // The DO is tested before the colon is cut, so it stays in the name.
  ASSERT_TRUE(p.bc.forms.count("login DO"));
  // A form adds one error variable per field, in field order, and then its own ok variable
  // starting at "1". All carry the header's line, 2 and 11 here, not the lines of the fields. The
  // field named ok yields form_signup_ok_error, which stays distinct from the form's
  // form_signup_ok.
  EXPECT_EQ(topLines(p.bc),
            "1:SAY 0\n"
            "2:REMEMBER form_signup_email_error AS TEXT SET TO \"\"\n"
            "2:REMEMBER form_signup_age_error AS TEXT SET TO \"\"\n"
            "2:REMEMBER form_signup_note_error AS TEXT SET TO \"\"\n"
            "2:REMEMBER form_signup_ok_error AS TEXT SET TO \"\"\n"
            "2:REMEMBER form_signup_pw_error AS TEXT SET TO \"\"\n"
            "2:REMEMBER form_signup_odd_error AS TEXT SET TO \"\"\n"
            "2:REMEMBER form_signup_big_error AS TEXT SET TO \"\"\n"
            "2:REMEMBER form_signup_ok AS TEXT SET TO \"1\"\n"
            "11:REMEMBER form_login DO_a_error AS TEXT SET TO \"\"\n"
            "11:REMEMBER form_login DO_b_error AS TEXT SET TO \"\"\n"
            "11:REMEMBER form_login DO_ok AS TEXT SET TO \"1\"\n");
}

// Steps stay in the order written, 5, 2, 9, and are not sorted; only a repeated number is refused.
// Words between the number and UP, and after the DOWN string, are skipped.
TEST(ProgramBlocks, MigrationExample) {
  Parsed p = parseText(
      "MIGRATION app:\n"
      "VERSION 5 UP \"CREATE TABLE a(x)\" DOWN \"DROP TABLE a\"\n"
      "version 2 then UP \"ALTER TABLE a ADD y\" DOWN \"SELECT 1\" trailing words\n"
      "VERSION 9 up \"x\" down \"y\"\n"
      "VERSION 2147483647 UP \"max\" DOWN \"min\"\n"
      "ENDMIGRATION");
  ASSERT_TRUE(p.ok) << p.bc.error;
  const auto &m = p.bc.migrations.at("app");
  EXPECT_EQ(m.line, 1u);
  ASSERT_EQ(m.steps.size(), 4u);
  EXPECT_EQ(m.steps[0].version, 5);
  EXPECT_EQ(m.steps[0].up, "CREATE TABLE a(x)");
  EXPECT_EQ(m.steps[0].down, "DROP TABLE a");
  EXPECT_EQ(m.steps[1].version, 2);
  EXPECT_EQ(m.steps[1].up, "ALTER TABLE a ADD y");
  EXPECT_EQ(m.steps[1].down, "SELECT 1");
  EXPECT_EQ(m.steps[2].version, 9);
  // The largest signed 32-bit value is still accepted as a version.
  EXPECT_EQ(m.steps[3].version, 2147483647);
}

TEST(ProgramBlocks, FlowExample) {
  Parsed p = parseText(
      "FLOW signup DO\nCOLLECT email, password\nVERIFY email BY TOTP\nDONE → CREATE ACCOUNT\nEND FLOW\n");
  ASSERT_TRUE(p.ok) << p.bc.error;
  const auto &f = p.bc.flows.at("signup");
  EXPECT_EQ(f.steps, (std::vector<std::string>{"collect", "verify", "done"}));
  EXPECT_EQ(f.fields, (std::vector<std::string>{"email", "password"}));
  EXPECT_TRUE(f.hasVerify);
  EXPECT_TRUE(f.hasDone);
  EXPECT_EQ(f.verify, "TOTP");
  EXPECT_EQ(f.done, "CREATE ACCOUNT");
  EXPECT_EQ(f.line, 1u);
  // The password field becomes a SECRET variable while email is a plain one, and the step variable
  // starts at "collect". All four lines carry the header's line.
  EXPECT_EQ(topLines(p.bc),
            "1:REMEMBER signup_step AS TEXT SET TO \"collect\"\n"
            "1:REMEMBER signup_email AS TEXT\n"
            "1:SECRET REMEMBER signup_password AS TEXT\n"
            "1:FLOW REGISTER signup\n");
}

// One flow body and the record expected from it.
struct FlowCase {
  const char *lines;  // between the header and END FLOW
  std::vector<std::string> fields;
  std::vector<std::string> steps;
  const char *verify;
  const char *done;
};

// VERIFY without BY, with nothing after BY, or BY EMAIL all give CODE. With several VERIFY lines
// the last one decides: TOTP followed by a plain VERIFY ends as CODE. Repeated lines of a kind
// leave a single entry in steps.
TEST(ProgramBlocks, FlowLines) {
  // COLLECT splits at commas and blanks only, so AND becomes a field name, and several COLLECT
  // lines add up. A bare DONE means CREATE ACCOUNT; otherwise the result is the text after DONE
  // without its arrow or "then", in the case written. DONEX therefore gives X, and a later DONE
  // replaces it.
  const FlowCase cases[] = {
      {"COLLECT email AND password\nVERIFY x\nVERIFY code BY EMAIL\nDONE", {"email", "AND", "password"},
       {"collect", "verify", "done"}, "CODE", "CREATE ACCOUNT"},
      {"COLLECT a\nCOLLECT b,c\nVERIFY BY TOTP\nDONE -> reset password", {"a", "b", "c"},
       {"collect", "verify", "done"}, "TOTP", "reset password"},
      {"COLLECT a\nVERIFY it BY oauth\nDONE then CREATE ACCOUNT", {"a"}, {"collect", "verify", "done"}, "OAUTH",
       "CREATE ACCOUNT"},
      {"COLLECT a\nVERIFY x BY TOTP\nVERIFY again\nDONEX\nDONE -> sign in", {"a"}, {"collect", "verify", "done"}, "CODE",
       "sign in"},
      {"COLLECT a\nVERIFY BY\nDONEX", {"a"}, {"collect", "verify", "done"}, "CODE", "X"},
  };
  for (const FlowCase &c : cases) {
    SCOPED_TRACE(c.lines);
    // Every case has COLLECT, VERIFY and DONE, because a flow lacking one of them is refused.
    Parsed p = parseText(std::string("FLOW f\n") + c.lines + "\nEND FLOW");
    ASSERT_TRUE(p.ok) << p.bc.error;
    const auto &f = p.bc.flows.at("f");
    EXPECT_EQ(f.fields, c.fields);
    EXPECT_EQ(f.steps, c.steps);
    EXPECT_EQ(f.verify, c.verify);
    EXPECT_EQ(f.done, c.done);
  }
}

TEST(ProgramBlocks, RoutesExample) {
  Parsed p = parseText(
      "ROUTES DO\n"
      "GET /health HANDLE health\n"
      "GET \"/user/:id\" AS INTEGER HANDLE showUser REQUIRES AUTH\n"
      "POST \"/notes\" AS TEXT HANDLE addNote REQUIRE AUTH TOUCHES SECRET\n"
      "PUT \"/u/:id\" REQUIRES AUTH TOUCHES SECRET AS integer HANDLE saveUser\n"
      "DELETE /bare HANDLE\n"
      "END ROUTES\n"
      "SAY 1\n"
      "ROUTES\nENDROUTES\n");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_TRUE(p.bc.routesDeclared);
  const auto &r = p.bc.routes;
  // The second ROUTES block is empty yet accepted, since routes are already stored; RoutesEmpty
  // covers an empty table with none before it.
  ASSERT_EQ(r.size(), 5u);
  // Puts a whole route in one string, so a mismatch shows all its parts at once; the two flags
  // print as 0 or 1.
  auto row = [](const quib::build::BC::RouteDef &d) {
    return d.method + " " + d.path + " param=" + d.param + " type=" + d.paramType + " handler=" + d.handler +
           " auth=" + std::to_string(d.requiresAuth) + " secret=" + std::to_string(d.touchesSecret) +
           " line=" + std::to_string(d.line);
  };
  EXPECT_EQ(row(r[0]), "GET /health param= type= handler=health auth=0 secret=0 line=2");
  EXPECT_EQ(row(r[1]), "GET /user/:id param=id type=INTEGER handler=showUser auth=1 secret=0 line=3");
  // The path has no colon part, so param is empty, yet the type given by AS is still stored.
  EXPECT_EQ(row(r[2]), "POST /notes param= type=TEXT handler=addNote auth=1 secret=1 line=4");
  // Guards and the handler written before AS are kept.
  EXPECT_EQ(row(r[3]), "PUT /u/:id param=id type=INTEGER handler=saveUser auth=1 secret=1 line=5");
  // HANDLE with no name after it is no error and leaves the handler empty.
  EXPECT_EQ(row(r[4]), "DELETE /bare param= type= handler= auth=0 secret=0 line=6");
  // Each ROUTES block adds current_route on its closing line, 7 and 10, whereas FORM and FLOW use
  // the header's.
  EXPECT_EQ(topLines(p.bc),
            "7:REMEMBER current_route AS TEXT SET TO \"/\"\n"
            "8:SAY 1\n"
            "10:REMEMBER current_route AS TEXT SET TO \"/\"\n");
}

// A line that opens or closes another kind of block counts as a wrong line of the block that is
// open.
TEST(ProgramBlocks, BlocksDoNotNest) {
  for (const char *text : {"SCHEMA t\nFORM f\n", "ROUTES\nSCHEMA t\n", "FLOW f\nEND SCHEMA\n"}) {
    Parsed p = parseText(text);
    EXPECT_FALSE(p.ok) << text;
    // Only the common part is searched for, because the rest of the message depends on the open
    // block.
    EXPECT_NE(p.bc.error.find("line 2: Inside "), std::string::npos) << p.bc.error;
  }
}

}  // namespace
