// Whole programs through the Build pipeline, the C compiler and the real
// runtime: what the statement compiler writes must compile and behave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "quib/build.h"

namespace {

struct Program {
  const char* name;
  const char* source;
  const char* output;          // the whole standard output
  const char* absent = nullptr;  // if set: output need only be contained, and this must not be
};

std::string runCommand(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  *rc = pclose(p);
  return out;
}

// Builds and runs one program; answers its standard output, or what failed.
std::string buildAndRun(const Program& prog) {
  quib::BuildOptions options;
  options.sourcePath = std::string(prog.name) + ".quib";
  quib::BuildResult r = quib::compileQuibToC(prog.source, options);
  if (!r.ok) return "build failed: " + r.error;
  char dir[] = "/tmp/quib_stmt_prog_XXXXXX";
  if (!mkdtemp(dir)) return "no temporary directory";
  std::string c = std::string(dir) + "/p.quib.c", exe = std::string(dir) + "/p";
  std::ofstream(c) << r.cText;
  int rc = 0;
  std::string cc = runCommand("cc -O0 -std=gnu11 -I" QUIB_SOURCE_DIR "/runtime -o " + exe + " " + c + " 2>&1", &rc);
  std::string out = rc == 0 ? runCommand(exe + " 2>&1", &rc) : "C compile failed:\n" + cc + "\n" + r.cText;
  std::remove(c.c_str());
  std::remove(exe.c_str());
  rmdir(dir);
  return out;
}

TEST(StmtPrograms, DecisionsHoldEndToEnd) {
  const Program programs[] = {
      // A declaration's initialiser runs where it is written, not at the top.
      {"source_order",
       "THIS IS FUNCTION note WITH word AS TEXT GIVES BACK TEXT DO\n"
       "  SAY word\n"
       "  GIVE BACK word\n"
       "END FUNCTION\n"
       "MY NAME IS n SET TO 1\n"
       "SAY \"first\"\n"
       "MY NAME IS v SET TO ASK note WITH \"second\"\n"
       "SET n TO 5\n"
       "MY NAME IS m SET TO n\n"
       "SAY m\n",
       "first\nsecond\n5\n"},
      // Bare and valued GIVE BACK in methods (void in C).
      {"void_returns",
       "BLUEPRINT Animal DO\n"
       "  HAS name AS TEXT\n"
       "  WHEN BORN WITH n AS TEXT DO\n"
       "    SET SELF.name TO n\n"
       "  END BORN\n"
       "  METHOD speak DO\n"
       "    IF SELF.name IS EQUAL TO \"\" DO\n"
       "      GIVE BACK\n"
       "    END IF\n"
       "    SAY SELF.name\n"
       "    GIVE BACK 5\n"
       "  END METHOD\n"
       "END BLUEPRINT\n"
       "MY NAME IS a SET TO NEW Animal WITH \"rex\"\n"
       "ASK a TO speak\n"
       "MY NAME IS b SET TO NEW Animal WITH \"\"\n"
       "ASK b TO speak\n"
       "SAY \"done\"\n",
       "rex\ndone\n"},
      // IF / OTHERWISE inside an ATTEMPT, then the attempt's own recovery.
      {"else_in_attempt",
       "MY NAME IS n SET TO 3\n"
       "ATTEMPT\n"
       "  IF n IS GREATER THAN 5 DO\n"
       "    SAY \"big\"\n"
       "  OTHERWISE\n"
       "    SAY \"small\"\n"
       "  END IF\n"
       "  GIVE UP WITH \"stop\"\n"
       "OTHERWISE WITH why\n"
       "  SAY \"recovered: \" AND why\n"
       "END ATTEMPT\n",
       "small\nrecovered: stop\n"},
      // A SECRET cell's value never shows in the graph dump.
      {"secret_dump",
       "SECRET REMEMBER pin AS \"1234\"\n"
       "REMEMBER shown AS \"open\"\n"
       "DUMP REACTIVE GRAPH\n",
       "open", "1234"},
      // Graph control alone still gets the graph's statics.
      {"graph_only", "FLUSH REACTIVE\nBEGIN BATCH\nEND BATCH\nSAY \"ok\"\n", "ok\n"},
      // Lists are indexed from 0.
      {"list_index",
       "MY NAME IS xs AS LIST\n"
       "ADD \"zero\" TO xs\n"
       "ADD \"one\" TO xs\n"
       "SAY ITEM 0 OF xs\n"
       "SET ITEM 1 OF xs TO \"uno\"\n"
       "FOR EACH x IN xs\n"
       "  SAY x\n"
       "END FOR\n",
       "zero\nzero\nuno\n"},
      // Reactive cells, derived cells and a WHEN REACTIVE handler.
      {"reactive",
       "REMEMBER score AS 1\n"
       "THE twice IS score MULTIPLIED BY 2\n"
       "WHEN REACTIVE score CHANGES DO\n"
       "  SAY \"score is now \" AND score\n"
       "END WHEN REACTIVE\n"
       "CHANGE score TO 5\n"
       "SAY twice\n"
       "INCREASE score BY 2\n",
       "score is now 5\n10\nscore is now 7\n"},
  };
  for (const Program& p : programs) {
    std::string out = buildAndRun(p);
    if (!p.absent) {
      EXPECT_EQ(out, p.output) << p.name;
      continue;
    }
    EXPECT_NE(out.find(p.output), std::string::npos) << p.name << ": " << out;
    EXPECT_EQ(out.find(p.absent), std::string::npos) << p.name << ": " << out;
  }
}

// Every way through an object that was never made stops the program with a
// runtime error on that line of its file, after what was said before it; no
// path reads through the null pointer.
TEST(StmtPrograms, ObjectNeverMadeStopsOnItsLine) {
  const std::string kBlueprints =
      "BLUEPRINT Node DO\n"
      "  HAS name AS TEXT\n"
      "  HAS next AS Node\n"
      "  METHOD show DO\n"
      "    SAY \"node \" AND SELF.next.name\n"
      "  END METHOD\n"
      "END BLUEPRINT\n"
      "THIS IS FUNCTION label WITH n AS Node GIVES BACK TEXT DO\n"
      "  GIVE BACK n.name\n"
      "END FUNCTION\n"
      "MY NAME IS a AS Node\n"
      "MY NAME IS b SET TO NEW Node\n"
      "SAY \"start\"\n";  // the line below is line 14
  struct Case {
    const char* name;
    const char* line;
    int at;  // the line of the read: the statement's, or of the body it calls
    const char* error;
  } cases[] = {
      {"field read", "SAY a.name", 14, "a has no value yet — make it with NEW Node"},
      {"field write", "SET a.name TO \"x\"", 14, "a has no value yet — make it with NEW Node"},
      {"method call", "ASK a TO show", 14, "a has no value yet — make it with NEW Node"},
      {"nested read", "SAY b.next.name", 14, "b.next has no value yet — make it with NEW Node"},
      {"nested write", "SET b.next.name TO \"x\"", 14, "b.next has no value yet — make it with NEW Node"},
      {"through SELF", "ASK b TO show", 5, "SELF.next has no value yet — make it with NEW Node"},
      {"a parameter", "SAY ASK label WITH a", 9, "n has no value yet — make it with NEW Node"},
  };
  for (const Case& c : cases) {
    const std::string source = kBlueprints + c.line + "\nSAY \"not reached\"\n";
    const std::string at = std::to_string(c.at);
    const std::string want = "start\nRuntime error on line " + at + ": " + c.error + "\n  in " + c.name +
                             ".quib at line " + at + "\n";
    EXPECT_EQ(buildAndRun({c.name, source.c_str(), ""}), want) << c.name;
  }
}

}  // namespace
