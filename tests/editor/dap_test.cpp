// The debug adapter without a running program: message shapes, the launch
// failures, breakpoints stored before launch, framing, gdb's MI lines and
// the reactive snapshot. The session with the real gdb is dap_client.js.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "dap_debugger.h"
#include "dap_gdb.h"
#include "dap_lines.h"
#include "jsonrpc_framing.h"
#include "quib/dap.h"

namespace {

using nlohmann::json;

// The length counts the body's bytes, not its characters, and a blank line parts it from the body.
std::string frame(const std::string &body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Plays a whole conversation in memory: the requests are framed into one input, the session runs
// until that input or the session ends, and its output is split back into messages in the order
// they were sent.
std::vector<json> session(const std::vector<std::string> &bodies, const quib::DapConfig &config = {}) {
  std::string input;
  for (const std::string &b : bodies) input += frame(b);
  std::istringstream in(input);
  std::ostringstream out;
  // Even a session with failed launches or broken requests returns 0; failures show in the
  // messages alone.
  EXPECT_EQ(quib::runDapSession(in, out, config), 0);
  std::istringstream answers(out.str());
  std::vector<json> messages;
  std::string body;
  while (quib::editor::readFrame(answers, body) == quib::editor::FrameStatus::Message) messages.push_back(json::parse(body));
  return messages;
}

TEST(DapSession, GreetsAndAnswersEveryRequest) {
  auto m = session({R"({"seq":1,"type":"request","command":"initialize","arguments":{}})",
                    R"({"seq":"42","command":"threads"})", R"({"command":"Initialize"})", R"({"type":"request"})",
                    "{broken", R"({"seq":9,"command":"terminate"})", R"({"seq":10,"command":"threads"})"});
  // Seven requests make nine messages: three events (output, initialized, terminated) and six
  // responses. The request after terminate gets none.
  ASSERT_EQ(m.size(), 9u);
  // Events and responses share one count that starts at 1.
  for (size_t i = 0; i < m.size(); i++) EXPECT_EQ(m[i]["seq"], i + 1);
  // This event comes ahead of the first response, so in the other sessions too the answers start
  // at m[1].
  EXPECT_EQ(m[0]["event"], "output");
  EXPECT_EQ(m[1]["request_seq"], 1);
  EXPECT_EQ(m[1]["body"]["supportsConfigurationDoneRequest"], true);
  EXPECT_EQ(m[2]["event"], "initialized");
  // A sequence number sent as text is read as a number; one left out is answered as 0.
  EXPECT_EQ(m[3]["request_seq"], 42);
  EXPECT_EQ(m[3]["body"]["threads"][0]["name"], "main");
  // Command names match by exact case: this one is echoed back, but no initialized event follows
  // it.
  EXPECT_EQ(m[4]["command"], "Initialize");
  EXPECT_EQ(m[4]["request_seq"], 0);
  EXPECT_EQ(m[5]["command"], "unknown");
  // A body that is not JSON still gets an answer, under the same name as a request without a
  // command.
  EXPECT_EQ(m[6]["command"], "unknown");
  EXPECT_EQ(m[7]["command"], "terminate");
  EXPECT_EQ(m[8]["event"], "terminated");  // the session's end told, and nothing after it is read
}

TEST(DapSession, LaunchFailuresAreReported) {
  quib::DapConfig failingBuild;
  failingBuild.build = [](const std::string &, const std::string &, std::string &error) {
    error = "Build error on line 3: I don't know 'x' yet\nmore";
    // Any status but 0 fails the launch. Only the first line of the error text may reach the
    // client, so "more" must not show up.
    return 2;
  };
  quib::DapConfig noGdb;
  noGdb.gdbPath = "/nonexistent/gdb";
  // The build succeeds, so the launch gets as far as starting gdb, and that is what fails.
  noGdb.build = [](const std::string &, const std::string &, std::string &) { return 0; };
  struct Case {
    const quib::DapConfig *config;
    const char *launch;
    // The id tells the stage that failed: 1 no program named, 2 the build, 3 gdb. In the second
    // case the empty "program" gives way to "path"; otherwise id 1 would come back.
    int id;
    const char *text;
  } cases[] = {
      {&failingBuild, R"({"seq":1,"command":"launch","arguments":{}})", 1, "program (.quib) required"},
      // The build's first error line comes with the failure.
      {&failingBuild, R"({"seq":1,"command":"launch","arguments":{"program":"","path":"x.quib"}})", 2,
       "Build failed: Build error on line 3: I don't know 'x' yet"},
      {&noGdb, R"({"seq":1,"command":"launch","arguments":{"program":"x.quib"}})", 3,
       "gdb failed: gdb could not be started (exit status 127)"},
  };
  for (const Case &c : cases) {
    auto m = session({c.launch, R"({"seq":2,"command":"stackTrace"})"}, *c.config);
    ASSERT_EQ(m.size(), 3u) << c.launch;
    EXPECT_EQ(m[1]["success"], false);
    EXPECT_EQ(m[1]["body"]["error"]["id"], c.id);
    EXPECT_EQ(m[1]["body"]["error"]["format"], c.text);
    // The adapter goes on answering, without a program.
    EXPECT_EQ(m[2]["body"]["stackFrames"][0]["line"], 1);
  }
}

TEST(DapSession, BreakpointsBeforeLaunchAndIdleRequests) {
  auto m = session({R"({"seq":1,"command":"setBreakpoints","arguments":{"source":{"path":"/p/a.quib"},)"
                    R"("breakpoints":[{"line":0},{"line":5},{"line":-2}]}})",
                    R"({"seq":2,"command":"variables","arguments":{"variablesReference":2000}})",
                    R"({"seq":3,"command":"next"})", R"({"seq":4,"command":"scopes","arguments":{"frameId":0}})"});
  ASSERT_EQ(m.size(), 5u);
  const json &bps = m[1]["body"]["breakpoints"];
  // Lines start at 1, so 0 and -2 are dropped without an entry, and the one that is kept gets id
  // 1.
  ASSERT_EQ(bps.size(), 1u);
  EXPECT_EQ(bps[0]["id"], 1);
  EXPECT_EQ(bps[0]["line"], 5);
  EXPECT_EQ(bps[0]["source"]["path"], "/p/a.quib");
  EXPECT_TRUE(m[2]["body"]["variables"].empty());
  EXPECT_EQ(m[3]["command"], "next");  // no program: a response, no event
  // The second scope hands out the reference that the variables request above used; without a
  // program it leads to an empty list.
  EXPECT_EQ(m[4]["body"]["scopes"][1]["variablesReference"], 2000);
}

TEST(DapGdb, MiLines) {
  auto r = quib::dap::parseMiLine(
      R"(12^done,stack=[frame={level="0",func="greet",file="a.quib",line="5"},frame={level="1",func="main"}])");
  EXPECT_EQ(r.kind, '^');
  EXPECT_EQ(r.token, 12);
  EXPECT_EQ(r.cls, "done");
  // The list repeats the name "frame" for each entry. The names are dropped and the entries kept
  // by position, as an object with equal keys would lose all but one.
  ASSERT_EQ(r.results["stack"].size(), 2u);
  EXPECT_EQ(r.results["stack"][0]["func"], "greet");
  EXPECT_EQ(r.results["stack"][1]["level"], "1");

  r = quib::dap::parseMiLine(R"(*stopped,reason="end-stepping-range",frame={args=[{name="n",value="1"}],line="9"})");
  EXPECT_EQ(r.kind, '*');
  // A record without a leading number answers no command, which -1 marks.
  EXPECT_EQ(r.token, -1);
  EXPECT_EQ(r.results["frame"]["line"], "9");
  EXPECT_EQ(r.results["frame"]["args"][0]["value"], "1");

  EXPECT_TRUE(quib::dap::parseMiLine("(gdb) ").prompt);
  EXPECT_EQ(quib::dap::parseMiLine(R"(~"a\tb\"c\\\n\033")").text, "a\tb\"c\\\n\033");
  // Kind 0 marks a line that is no MI record, such as the program's own output.
  EXPECT_EQ(quib::dap::parseMiLine("program output").kind, 0);
  // Nesting far deeper than gdb's is cut, not followed down the stack.
  EXPECT_EQ(quib::dap::parseMiLine("1^done,a=" + std::string(200000, '[')).cls, "done");
  // Cut-off lines keep what they have.
  EXPECT_EQ(quib::dap::parseMiLine(R"(3^done,value={a="1",b=[)").results["value"]["a"], "1");
}

TEST(DapGdb, QuotedTextCannotEndTheCommand) {
  for (std::string text : {std::string("a b"), std::string("x\"\n-gdb-exit"), std::string("\\\"\r\t\x01\x7f"),
                           std::string("tail\\")}) {
    // Quoting is checked by reading it back as a console record. MI takes one command per line, so
    // a raw newline in the second text would make "-gdb-exit" a command of its own. The last text
    // ends in a backslash, which must not escape the closing quote.
    std::string quoted = quib::dap::miQuote(text);
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    EXPECT_EQ(quib::dap::parseMiLine("~" + quoted).text, text);
  }
}

TEST(DapInspect, CellsAndTheirDependencies) {
  std::vector<quib::dap::Cell> cells;
  ASSERT_TRUE(quib::dap::parseCells(
      R"({"cells":[{"name":"a","kind":"derived","value":"1","deps":[{"name":"b"},{"name":"c"}]},)"
      R"({"name":"b","kind":"cell","value":"2","deps":[]},{"name":"","value":"x"}]})",
      cells));
  // The third cell has no name and is left out.
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(quib::dap::cellLine(cells[0]), "a = 1  deps\u2192[b, c]");
  EXPECT_EQ(quib::dap::cellLine(cells[1]), "b = 2");
  EXPECT_FALSE(quib::dap::parseCells(R"({"graph":1})", cells));
  EXPECT_FALSE(quib::dap::parseCells("{\"cells\":[", cells));
}

// Where a breakpoint's line stands: the bodies of a file in each syntax,
// and the innermost one holding a line (none: the top level).
TEST(DapLines, BodiesOfEachSyntax) {
  // Braces that must not mislead the scan: one inside a string, a function in a comment and an
  // empty map. The function "cut" is never closed, so its body runs to the largest int.
  const std::string v2 =
      "struct Point {\n  x: int = 0\n  init(x: int) {\n    self.x = x\n  }\n  fn move(d: int) {\n"
      "    if d > 0 { self.x = self.x + d } else { print(\"{\") }\n  }\n}\nfn noop() {}\n"
      "// fn not() {\nlet m = {}\neffect on x {\n  print(x)\n}\nfn cut() {\n  print(1)\n";
  const std::string conv =
      "BLUEPRINT Counter DO\n  HAS n AS INTEGER SET TO 0\n  METHOD bump DO\n    IF SELF.n EQUALS 0 DO\n"
      "      SAY \"first\"\n    END IF\n    ATTEMPT DO\n      SAY \"try\"\n    OTHERWISE WITH e DO\n"
      "      SAY e\n    END ATTEMPT\n    SET SELF.n TO SELF.n ADD 1\n  END METHOD\nEND BLUEPRINT\n"
      "THIS IS FUNCTION twice WITH n AS INTEGER GIVES BACK INTEGER DO\n  GIVE BACK n MULTIPLIED BY 2\nEND FUNCTION\n"
      "SAY ASK twice WITH 2\n";
  struct Case {
    const char *path;
    const std::string *text;
    // An effect has no name in the source, so its line stands in for one.
    std::vector<std::string> bodies;  // "kind name begin-end"
    std::vector<std::pair<int, std::string>> holders;  // line -> innermost body's name ("" top level)
  } cases[] = {
      {"a.qb", &v2,
       {"struct Point 1-9", "initialiser Point 3-5", "method Point.move 6-8", "function noop 10-10",
        "effect effect (line 13) 13-15", "function cut 16-2147483647"},
       {{2, "Point"}, {4, "Point"}, {7, "Point.move"}, {9, "Point"}, {11, ""}, {12, ""}, {14, "effect (line 13)"},
        {17, "cut"}}},
      // A .quib file whose text reads as conversational.
      {"b.quib", &conv,
       {"blueprint Counter 1-14", "method Counter.bump 3-13", "function twice 15-17"},
       {{2, "Counter"}, {6, "Counter.bump"}, {11, "Counter.bump"}, {12, "Counter.bump"}, {14, "Counter"},
        {16, "twice"}, {18, ""}}},
  };
  for (const Case &c : cases) {
    const std::vector<quib::dap::Body> bodies = quib::dap::sourceBodies(c.path, *c.text);
    std::vector<std::string> shown;
    for (const quib::dap::Body &b : bodies)
      shown.push_back(b.kind + " " + b.name + " " + std::to_string(b.begin) + "-" + std::to_string(b.end));
    EXPECT_EQ(shown, c.bodies) << c.path;
    for (const auto &[line, name] : c.holders) {
      const quib::dap::Body *b = quib::dap::bodyAt(bodies, line);
      EXPECT_EQ(b ? b->name : "", name) << c.path << ":" << line;
    }
  }
}

}  // namespace
