// Database statements: ENSURE SCHEMA, MIGRATE and REWIND.
#include "stmt_fixture.h"

namespace stmttest {
namespace {

// Checks the C and the error messages that ENSURE SCHEMA, MIGRATE and REWIND lines compile to.
// Each scenario gets a fresh fixture, and declare fills it with a notes schema and an app
// migration before the line is compiled, since an undeclared name is an error. The expected C for
// the last two is pieced together: step writes the block for one version, and walk wraps the
// blocks in the frame both directions share. The declared versions are 1 and 3, with a gap at 2.
void declare(Fixture& fx) {
  BC::SchemaDef notes;
  notes.name = "notes";
  notes.fields = {{"id", "INTEGER"}, {"body", "TEXT"}};
  fx.bc.schemas["notes"] = notes;
  BC::MigrationDef app;
  app.name = "app";
  app.steps = {{1, "CREATE TABLE t(a)", "DROP TABLE t", 3}, {3, "ALTER TABLE t ADD b \"q\"", "SELECT 1", 4}};
  fx.bc.migrations["app"] = app;
}

// The walk MIGRATE and REWIND write around their steps.
std::string walk(const std::string& target, const std::string& guard, const std::string& wrongWay,
                 const std::string& loop, const std::string& steps, const std::string& missing, int up) {
  // The pieces must fit by their braces: guard and loop each end in an open one, closed by the
  // else line and the tail. The list {1, 3} and its count 2 match declare, so a new step there
  // changes both.
  return "  {\n"
         "    static const int64_t _quib_mig_steps[] = {1LL, 3LL};\n"
         "    quib_db_migrate_ensure(db);\n"
         "    int64_t _quib_mig_cur = quib_db_migrate_version(db);\n"
         "    int64_t _quib_mig_to = quib_db_migrate_target(" + target + ");\n" +
         guard + "      quib_speak_text(quib_text(\"" + wrongWay + "\"));\n" +
         "    } else {\n" + loop + "        int _quib_did = 0;\n" + steps +
         "        if (!_quib_did) {\n"
         "          quib_speak_text(quib_text(\"" + missing + "\"));\n"
         "          _quib_v = quib_db_migrate_skip(_quib_v, _quib_mig_to, _quib_mig_steps, 2, " + std::to_string(up) +
         ");\n"
         "        }\n"
         "      }\n"
         "    }\n"
         "  }\n";
}

std::string step(int v, const std::string& sql, int next, const std::string& failPrefix) {
  // The flag is read from the prefix: "migrate_up_fail=" contains "up" and gives 1,
  // "migrate_down_fail=" does not and gives 0.
  return "        if (_quib_v == " + std::to_string(v) + "LL) {\n" +
         "          if (!quib_db_migrate_apply(db, quib_text(\"" + sql + "\"), " + std::to_string(next) + "LL, " +
         (failPrefix.find("up") != std::string::npos ? "1" : "0") + ")) {\n" +
         "            quib_speak_text(quib_text(\"" + failPrefix + std::to_string(v) + "\"));\n" +
         "            break;\n"
         "          }\n"
         "          _quib_did = 1;\n"
         "        }\n";
}

TEST(StmtDb, EnsureSchema) {
  // A refused line must write no C, hence the empty strings beside the messages.
  checkScenarios({
      {"create", {"ENSURE SCHEMA notes ON db"},
       "  quib_db_exec(db, quib_text(\"CREATE TABLE IF NOT EXISTS notes(id INTEGER, body TEXT)\"));\n", "", declare},
      {"the words", {"ensure schema the notes on the db"},
       "  quib_db_exec(db, quib_text(\"CREATE TABLE IF NOT EXISTS notes(id INTEGER, body TEXT)\"));\n", "", declare},
      {"no ON", {"ENSURE SCHEMA notes"}, "", "ENSURE SCHEMA needs — ENSURE SCHEMA notes ON db", declare},
      {"name is exact", {"ENSURE SCHEMA Notes ON db"}, "",
       "ENSURE SCHEMA 'Notes' — declare SCHEMA Notes … END SCHEMA first", declare},
      {"postgres refused", {"ENSURE SCHEMA notes ON pg"}, "", "ENSURE SCHEMA ON needs a DATABASE", declare},
  });
}

TEST(StmtDb, MigrateAndRewind) {
  // Going up, apply gets the step's own version. The quotes around q are escaped once for the
  // generated C and again for this literal.
  const std::string up = step(1, "CREATE TABLE t(a)", 1, "migrate_up_fail=") +
                         step(3, "ALTER TABLE t ADD b \\\"q\\\"", 3, "migrate_up_fail=");
  // Going down, apply gets the version below the step, so step 3 passes 2 although no step 2
  // exists.
  const std::string down = step(1, "DROP TABLE t", 0, "migrate_down_fail=") + step(3, "SELECT 1", 2, "migrate_down_fail=");
  // MIGRATE's loop includes the target, REWIND's stops before it: from 3 down to 1 it undoes 3,
  // finds no step at 2 and never reaches step 1.
  checkScenarios({
      {"migrate", {"MIGRATE app ON db TO 3"},
       walk("((double)(3LL))", "    if (_quib_mig_to < _quib_mig_cur) {\n", "migrate_use_rewind",
            "      for (int64_t _quib_v = _quib_mig_cur + 1; _quib_v <= _quib_mig_to; ++_quib_v) {\n", up,
            "migrate_missing_version", 1),
       "", declare},
      {"rewind to a computed version", {"rewind the app on db to n"},
       walk("n", "    if (_quib_mig_to > _quib_mig_cur) {\n", "rewind_use_migrate",
            "      for (int64_t _quib_v = _quib_mig_cur; _quib_v > _quib_mig_to; --_quib_v) {\n", down,
            "rewind_missing_version", 0),
       "", declare},
      {"migrate usage", {"MIGRATE app TO 2 ON db"}, "", "MIGRATE needs — MIGRATE app ON db TO 2", declare},
      {"rewind usage", {"REWIND app ON db"}, "", "REWIND needs — REWIND app ON db TO 1", declare},
      {"the version is checked first", {"MIGRATE nothing ON db TO \"2\""}, "",
       "MIGRATE TO wants NUMBER but got TEXT", declare},
      {"unknown migration", {"REWIND nothing ON db TO 1"}, "",
       "REWIND 'nothing' — declare MIGRATION nothing … END MIGRATION first", declare},
      {"postgres refused", {"MIGRATE app ON pg TO 1"}, "", "MIGRATE ON needs a DATABASE", declare},
  });
}

}  // namespace
}  // namespace stmttest
