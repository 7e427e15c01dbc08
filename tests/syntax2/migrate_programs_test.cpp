// Every conversational golden program migrates to text that parses and
// lowers as syntax v2, and, where nothing was left as conversational text,
// lowers back to the same statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quib/frontend.h"
#include "quib2/lower.h"
#include "quib2/migrate.h"
#include "quib2_migrate_state.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// A statement's shape as both syntaxes keep it: an assignment may come back
// as a declaration and the reverse, so those kinds count as one.
void shape(const std::vector<quib::Stmt> &stmts, std::string &out) {
  for (const quib::Stmt &st : stmts) {
    quib::StmtKind k = st.kind;
    if (k == quib::StmtKind::Set || k == quib::StmtKind::Change) k = quib::StmtKind::Let;
    out += std::to_string(static_cast<int>(k));
    if (!st.body.empty() || !st.elseBody.empty()) {
      out += "{";
      shape(st.body, out);
      out += "|";
      shape(st.elseBody, out);
      out += "}";
    }
    out += " ";
  }
}

std::string shapeOf(const std::string &conversational) {
  std::string out;
  shape(quib::parseQuib(conversational).stmts, out);
  return out;
}

TEST(MigratePrograms, EveryConversationalProgramRoundTrips) {
  fs::path root = fs::path(QUIB_SOURCE_DIR) / "tests" / "programs";
  int migrated = 0, lowered = 0;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".quib") continue;
    std::string source = readAll(entry.path());
    if (source.find("--syntax=1") == std::string::npos) continue;
    quib2::MigrateResult r = quib2::migrateSource(source);
    ASSERT_TRUE(r.ok) << entry.path();
    migrated++;
    EXPECT_TRUE(quib2::mig::parsesAsV2(r.text)) << entry.path() << "\n" << r.text;
    // Whatever MIGRATE writes lowers, TODOs and all.
    quib2::LowerResult back = quib2::lowerSource(r.text, {});
    EXPECT_TRUE(back.ok) << entry.path() << "\n" << r.text << "\n-- line " << back.line << ": " << back.error;
    if (!back.ok || r.todoCount > 0) continue;
    // Programs that expect an error are checked for lowering only.
    if (source.find("// expect exit:") != std::string::npos) continue;
    lowered++;
    EXPECT_EQ(shapeOf(back.text), shapeOf(source)) << entry.path() << "\n" << r.text << "\n--\n" << back.text;
  }
  EXPECT_GT(migrated, 50);
  EXPECT_GT(lowered, 10);
}

}  // namespace
