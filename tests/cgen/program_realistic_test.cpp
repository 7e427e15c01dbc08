// A whole program (a library and a main file, 300+ lines, every block kind)
// read the way the Build pipeline reads it: expanded with file markers,
// parsed and flattened by the front end, then read into BC.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "program_test_util.h"

using namespace progtest;
using quib::build::Ty;
using quib::build::tyName;

namespace {

// The path starts at QUIB_SOURCE_DIR, so the working directory of the test run does not matter. A
// file that cannot be opened gives an empty string here rather than an error.
std::string readFixture(const std::string &name) {
  std::ifstream in(std::string(QUIB_SOURCE_DIR) + "/tests/cgen/fixtures/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// These are the paths written into the markers, which the tests expect back in each file field.
// They are not the places read from disk: the library is marked lib/shop_lib.qb but loaded as
// shop_lib.qb.
const char *kLib = "lib/shop_lib.qb";
const char *kMain = "shop_main.quib";

// The text import expansion would hand on: the library, then the main file.
std::string expanded() {
  // Each marker restarts the count at 1, so every line number expected below is a position within
  // its own fixture, and a line inserted there shifts the numbers after it. marker() adds a line
  // feed after itself but none before, so the library text must end with one for the second marker
  // to stand on its own line.
  return marker(kLib, 1) + readFixture("shop_lib.qb") + marker(kMain, 1) + readFixture("shop_main.quib");
}

// Both parses are made once and shared by all tests through static pointers, so a test must only
// read them. A change made in one test would be seen by the next.
class RealisticProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string text = expanded();
    // Strictly more than 300 line feeds, the two from the markers included. On failure the
    // assertion returns at once and both pointers stay null.
    ASSERT_GT(std::count(text.begin(), text.end(), '\n'), 300);
    // flat goes through the front end first (parseQuib, then flattenProgram) and its output text
    // is parsed into BC, while raw parses the same expanded text directly. ReadsWithoutError holds
    // the two against each other.
    flat = new Parsed(parseText(quib::flattenProgram(quib::parseQuib(text))));
    raw = new Parsed(parseText(text));
  }
  // Deleting a null pointer does nothing, so this also works when set-up stopped at the line
  // count.
  static void TearDownTestSuite() {
    delete flat;
    delete raw;
  }
  static Parsed *flat;
  static Parsed *raw;
};
Parsed *RealisticProgram::flat = nullptr;
Parsed *RealisticProgram::raw = nullptr;

TEST_F(RealisticProgram, ReadsWithoutError) {
  // These two assertions end the test on a failed parse, so the comparisons below never run on
  // half-built states.
  ASSERT_TRUE(flat->ok) << flat->bc.error;
  ASSERT_TRUE(raw->ok) << raw->bc.error;
  // The flattened text and the source itself give the same state.
  EXPECT_EQ(topLines(flat->bc), topLines(raw->bc));
  EXPECT_EQ(flat->bc.functionOrder, raw->bc.functionOrder);
  // The loop walks only the functions of flat. One that raw alone has must show up in the order
  // comparison above.
  for (const auto &[name, fn] : flat->bc.functions) {
    EXPECT_EQ(fn.body, raw->bc.functions.at(name).body) << name;
    // Equal line lists mean that flattening keeps the source position of each body line, not just
    // its text.
    EXPECT_EQ(fn.lines, raw->bc.functions.at(name).lines) << name;
  }
}

TEST_F(RealisticProgram, Functions) {
  const BC &bc = flat->bc;
  // The order counts: entry i is compared with functionOrder[i], and its name is then used to look
  // up the return type.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"c_round", "NUMBER"},      {"c_clock", "INTEGER"},    {"c_log", "FLAG"},          {"area", "NUMBER"},
      {"perimeter", "NUMBER"},    {"shapeCount", "INTEGER"}, {"label", "TEXT"},          {"isWide", "FLAG"},
      {"logAll", "NUMBER"},       {"safeDivide", "NUMBER"},  {"health", "TEXT"},         {"showNote", "TEXT"},
      {"addNote", "TEXT"},        {"dropNote", "TEXT"},      {"listOrders", "TEXT"},     {"updateOrder", "TEXT"},
      {"priceWithTax", "NUMBER"}, {"discount", "NUMBER"},    {"orderCount", "INTEGER"},  {"banner", "TEXT"},
      {"nothingToSay", "NUMBER"},
  };
  // Has to be fatal, because the loop indexes functionOrder up to the size of the expected table.
  ASSERT_EQ(bc.functionOrder.size(), expected.size());
  ASSERT_EQ(bc.functions.size(), expected.size());  // the CONTRACT's ghost is not among them
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bc.functionOrder[i], expected[i].first);
    EXPECT_EQ(tyName(bc.functions.at(expected[i].first).ret), expected[i].second) << expected[i].first;
  }
  EXPECT_TRUE(bc.functions.at("c_log").foreign);
  EXPECT_EQ(bc.functions.at("c_round").params.at(0).ty.kind, Ty::NUMBER);
  EXPECT_TRUE(bc.functions.at("showNote").retDeclared);
  // discount still has NUMBER as its return type in the table above, so ret is filled in even
  // where retDeclared is false.
  EXPECT_FALSE(bc.functions.at("discount").retDeclared);
  EXPECT_EQ(bc.functions.at("showNote").params.at(0).ty.name, "__HttpReq");

  const auto &area = bc.functions.at("area");
  EXPECT_EQ(area.body, std::vector<std::string>{"GIVE BACK w MULTIPLIED BY h"});
  EXPECT_EQ(area.lines, std::vector<uint32_t>{54});
  EXPECT_EQ(area.files, std::vector<std::string>{kLib});
  const auto &divide = bc.functions.at("safeDivide");
  EXPECT_EQ(divide.body.size(), 9u);
  EXPECT_EQ(divide.body.front(), "ATTEMPT");
  EXPECT_EQ(divide.body[5], "OTHERWISE WITH problem");
  EXPECT_EQ(divide.lines.front(), 92u);
  EXPECT_EQ(divide.lines.back(), 100u);
  const auto &orders = bc.functions.at("listOrders");
  EXPECT_EQ(orders.lines, (std::vector<uint32_t>{84, 85, 86, 87, 88, 89}));
  EXPECT_EQ(orders.files.back(), kMain);
}

TEST_F(RealisticProgram, Blueprints) {
  const BC &bc = flat->bc;
  EXPECT_EQ(bc.blueprintOrder, (std::vector<std::string>{"Shape", "Circle", "Rect"}));
  const auto &shape = bc.blueprints.at("Shape");
  EXPECT_EQ(shape.parent, "");
  ASSERT_EQ(shape.fields.size(), 5u);
  std::string fields;
  // Folding the fields into one string checks order, type, flags and line in a single comparison.
  // A flag adds text only when set, so id gives "id:INTEGER:private:11 ", with the closing blank
  // included.
  for (const auto &f : shape.fields)
    fields += f.name + ":" + tyName(f.ty) + (f.isPrivate ? ":private" : "") + (f.isSecret ? ":secret" : "") + ":" +
              std::to_string(f.line) + " ";
  EXPECT_EQ(fields, "name:TEXT:9 sides:INTEGER:10 id:INTEGER:private:11 owner:TEXT:secret:12 visible:FLAG:13 ");
  // The initializer is kept as source text, so its quotes are part of the value.
  EXPECT_EQ(shape.fields[0].init, "\"shape\"");
  EXPECT_EQ(shape.fields[0].file, kLib);
  ASSERT_EQ(shape.methods.size(), 3u);
  EXPECT_TRUE(shape.methods[0].isBorn);
  EXPECT_EQ(shape.methods[0].params.at(0).ty.kind, Ty::TEXT);
  EXPECT_EQ(shape.methods[0].lines, (std::vector<uint32_t>{16, 17}));
  EXPECT_EQ(shape.methods[1].name, "describe");
  EXPECT_EQ(shape.methods[1].body, (std::vector<std::string>{"SAY SELF.name", "SAY SELF.sides"}));
  EXPECT_EQ(shape.methods[1].files, (std::vector<std::string>{kLib, kLib}));
  EXPECT_EQ(shape.methods[2].name, "bump");
  EXPECT_EQ(shape.methods[2].params.at(0).ty.kind, Ty::INTEGER);

  const auto &circle = bc.blueprints.at("Circle");
  EXPECT_EQ(circle.parent, "Shape");
  // No size was asserted for these lists, so at() is used: a list that is too short throws instead
  // of being read out of bounds.
  EXPECT_EQ(circle.fields.at(1).ty.kind, Ty::LIST);
  EXPECT_EQ(circle.methods.at(1).params.at(0).ty.kind, Ty::NUMBER);  // WITH factor
  const auto &rect = bc.blueprints.at("Rect");
  EXPECT_EQ(rect.parent, "Shape");
  EXPECT_TRUE(rect.fields.at(2).isSecret);
  EXPECT_EQ(rect.methods.at(0).name, "scale");
  EXPECT_EQ(rect.methods.at(0).lines, (std::vector<uint32_t>{48, 49}));
}

TEST_F(RealisticProgram, DataBlocks) {
  const BC &bc = flat->bc;
  ASSERT_EQ(bc.schemas.size(), 2u);
  EXPECT_EQ(bc.schemas.at("notes").fields.size(), 3u);
  EXPECT_EQ(bc.schemas.at("notes").line, 5u);
  std::string cols;
  for (const auto &f : bc.schemas.at("orders").fields) cols += f.name + " " + f.type + ", ";
  EXPECT_EQ(cols, "id INTEGER, item TEXT, price REAL, qty INTEGER, ");
  const auto &m = bc.migrations.at("shop");
  ASSERT_EQ(m.steps.size(), 3u);
  // Index 2 holds version 3, as the steps are indexed from zero and the versions here count from
  // one.
  EXPECT_EQ(m.steps[2].version, 3);
  EXPECT_EQ(m.steps[1].up, "ALTER TABLE notes ADD score REAL");
  EXPECT_EQ(bc.forms.at("signup").fields.size(), 4u);
  EXPECT_TRUE(bc.forms.at("signup").fields[2].hasRange);
  EXPECT_EQ(bc.forms.at("signup").fields[2].max, 120);
  EXPECT_EQ(bc.forms.at("contact").fields[0].name, "email");
  const auto &reg = bc.flows.at("register");
  // These names come back in TopLevel with the flow's name in front, as register_email,
  // register_password and register_nickname.
  EXPECT_EQ(reg.fields, (std::vector<std::string>{"email", "password", "nickname"}));
  EXPECT_EQ(reg.steps, (std::vector<std::string>{"collect", "verify", "done"}));
  EXPECT_EQ(reg.verify, "CODE");
  EXPECT_EQ(bc.flows.at("recover").verify, "TOTP");
  EXPECT_EQ(bc.flows.at("recover").done, "reset password");
}

TEST_F(RealisticProgram, Routes) {
  const BC &bc = flat->bc;
  EXPECT_TRUE(bc.routesDeclared);
  ASSERT_EQ(bc.routes.size(), 6u);
  std::string rows;
  // The colon between param and paramType is written even when both are empty, which is why a
  // route without a parameter reads "GET /health : health".
  for (const auto &r : bc.routes)
    rows += std::to_string(r.line) + " " + r.method + " " + r.path + " " + r.param + ":" + r.paramType + " " +
            r.handler + (r.requiresAuth ? " auth" : "") + (r.touchesSecret ? " secret" : "") + "\n";
  EXPECT_EQ(rows,
            "53 GET /health : health\n"
            "54 GET /notes/:id id:INTEGER showNote\n"
            "55 POST /notes : addNote auth\n"
            "56 DELETE /notes/:id id:INTEGER dropNote auth secret\n"
            "57 GET /orders : listOrders\n"
            "61 PUT /orders/:ref ref:TEXT updateOrder auth\n");
}

TEST_F(RealisticProgram, BrowserAndReactiveBlocks) {
  const BC &bc = flat->bc;
  ASSERT_EQ(bc.whens.size(), 12u);
  std::string rows;
  // For viewport and breakpoint the id column carries the condition, such as min:600:max:1024.
  // quib_when_7 has an empty id, so its expected row ends in a blank.
  for (const auto &w : bc.whens) rows += w.exportName + " " + w.event + " " + w.id + "\n";
  EXPECT_EQ(rows,
            "quib_when_0 click buy\n"
            "quib_when_1 submit signup-form\n"
            "quib_when_2 change qty\n"
            "quib_when_3 route orders\n"
            "quib_when_4 viewport below:600\n"
            "quib_when_5 breakpoint min:1024\n"
            "quib_when_6 breakpoint min:600:max:1024\n"
            "quib_when_7 viewport \n"
            "quib_when_8 timeline intro\n"
            "quib_when_9 fetch orders\n"
            "quib_when_10 subscribe chat\n"
            "quib_when_11 subscribe feed\n");
  EXPECT_EQ(bc.whens[0].body, (std::vector<std::string>{"INCREASE count BY 1", "CHANGE status TO \"buying\"", "SAY \"bought\""}));
  EXPECT_EQ(bc.whens[0].lines, (std::vector<uint32_t>{136, 137, 138}));
  EXPECT_EQ(bc.whens[0].files.front(), kMain);
  // Export names count from 0, so after quib_when_11 the counter stands at 12, equal to the number
  // of entries.
  EXPECT_EQ(bc.whenCounter, 12);
  EXPECT_TRUE(bc.pageUsed);

  ASSERT_EQ(bc.rxWhens.size(), 4u);
  std::string rx;
  for (const auto &r : bc.rxWhens)
    rx += std::to_string(r.id) + " " + r.cell + " " + std::to_string(r.line) + (r.weak ? " weak" : "") +
          (r.background ? " background" : "") + "\n";
  EXPECT_EQ(rx, "1 count 185\n2 status 190 weak\n3 total 194 background\n4 token 198 weak\n");
  EXPECT_EQ(bc.rxWhens[0].lines, (std::vector<uint32_t>{186, 187}));
}

TEST_F(RealisticProgram, TopLevel) {
  const BC &bc = flat->bc;
  ASSERT_EQ(bc.topLevel.size(), 51u);
  EXPECT_EQ(bc.topLevel.front().text, "REMEMBER form_signup_email_error AS TEXT SET TO \"\"");
  EXPECT_EQ(bc.topLevel.front().line, 25u);
  std::string t = topLines(bc);
  for (const char *line : {
           "25:REMEMBER form_signup_ok AS TEXT SET TO \"1\"\n",
           "32:REMEMBER form_contact_subscribe_error AS TEXT SET TO \"\"\n",
           "38:REMEMBER register_step AS TEXT SET TO \"collect\"\n38:REMEMBER register_email AS TEXT\n"
           "38:SECRET REMEMBER register_password AS TEXT\n38:REMEMBER register_nickname AS TEXT\n"
           "38:FLOW REGISTER register\n",
           "45:REMEMBER recover_step AS TEXT SET TO \"collect\"\n45:REMEMBER recover_email AS TEXT\n"
           "45:FLOW REGISTER recover\n",
           "58:REMEMBER current_route AS TEXT SET TO \"/\"\n62:REMEMBER current_route AS TEXT SET TO \"/\"\n",
           "133:THE doubled IS count MULTIPLIED BY 2\n",
           "188:REACTIVE WATCH REGISTER 1\n192:REACTIVE WATCH REGISTER 2\n",
           "200:REACTIVE WATCH REGISTER 4\n203:MY NAME IS shop SET TO \"Corner Shop\"\n",
           "206:IF opened DO\n207:SAY \"open\"\n208:OTHERWISE\n209:SAY \"closed\"\n210:END IF\n",
           "221:BEGIN COLUMN main\n222:SAY \"inside the column\"\n223:END COLUMN\n224:SERVE ROUTES ON 8080\n",
       })
    EXPECT_NE(t.find(line), std::string::npos) << line;
  // The library adds no top-level statement of its own, so every one must carry the main file's
  // path.
  for (const auto &s : bc.topLevel) EXPECT_EQ(s.file, kMain) << s.text;
}

}  // namespace
