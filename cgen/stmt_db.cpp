// Database statements: ENSURE SCHEMA, MIGRATE and REWIND.
//
// Every SQL text written here is a literal of the program's own SCHEMA or
// MIGRATION declaration; the only run-time value is MIGRATE's and REWIND's
// target version, which bounds the walk and never enters SQL.
#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

bool isDatabase(const BC& bc, const std::string& name) {
  auto v = bc.vars.find(name);
  return v != bc.vars.end() && v->second.kind == Ty::NAMED && v->second.name == "__Db";
}

// What tells MIGRATE and REWIND apart.
struct Walk {
  const char* keyword;
  size_t cut;
  const char* usage;
  const char* context;
  const char* guard;
  const char* wrongWay;
  const char* loop;
  const char* failPrefix;
  const char* missing;
  bool up;
};

const Walk kMigrate = {
    "MIGRATE", 8, "MIGRATE needs — MIGRATE app ON db TO 2", "MIGRATE TO", "    if (_quib_mig_to < _quib_mig_cur) {\n",
    "migrate_use_rewind", "      for (int64_t _quib_v = _quib_mig_cur + 1; _quib_v <= _quib_mig_to; ++_quib_v) {\n",
    "migrate_up_fail=", "migrate_missing_version", true};
const Walk kRewind = {
    "REWIND", 7, "REWIND needs — REWIND app ON db TO 1", "REWIND TO", "    if (_quib_mig_to > _quib_mig_cur) {\n",
    "rewind_use_migrate", "      for (int64_t _quib_v = _quib_mig_cur; _quib_v > _quib_mig_to; --_quib_v) {\n",
    "migrate_down_fail=", "rewind_missing_version", false};

// MIGRATE / REWIND name ON db TO version. Each step runs with its new
// version in one transaction; the first step that fails is reported and
// ends the walk, so the recorded version never claims a step that did not
// apply. Versions without a step are passed over one gap at a time, so a
// target far beyond the declared versions stops at the last of them.
void walkForm(Line& l, const Walk& w) {
  BC& bc = l.bc;
  std::string rest = l.after(w.cut);
  std::string up = toUpper(rest);
  size_t on = up.find(" ON "), to = up.find(" TO ");
  if (on == std::string::npos || to == std::string::npos || to < on) return l.fail(w.usage);
  std::string name = stripThe(rest.substr(0, on));
  std::string db = stripThe(rest.substr(on + 4, to - on - 4));
  Expr v = bc.coerceTo(l.no, bc.expr(trim(rest.substr(to + 4)), l.no), Ty{Ty::NUMBER, {}}, w.context);
  auto mig = bc.migrations.find(name);
  if (mig == bc.migrations.end())
    return l.fail(std::string(w.keyword) + " '" + name + "' — declare MIGRATION " + name + " … END MIGRATION first");
  if (!isDatabase(bc, db)) return l.fail(std::string(w.keyword) + " ON needs a DATABASE");
  const std::string d = bc.varC(db);
  // The declared versions, so that the walk steps over a gap at once.
  const auto& steps = mig->second.steps;
  std::string versions;
  for (const BC::MigrateStep& s : steps) versions += (versions.empty() ? "" : ", ") + std::to_string(s.version) + "LL";
  std::ostream& o = l.out;
  o << "  {\n";
  if (!steps.empty()) o << "    static const int64_t _quib_mig_steps[] = {" << versions << "};\n";
  o << "    quib_db_migrate_ensure(" << d << ");\n"
    << "    int64_t _quib_mig_cur = quib_db_migrate_version(" << d << ");\n"
    << "    int64_t _quib_mig_to = quib_db_migrate_target(" << v.code << ");\n"
    << w.guard << "      quib_speak_text(quib_text(\"" << w.wrongWay << "\"));\n"
    << "    } else {\n"
    << w.loop << "        int _quib_did = 0;\n";
  for (const BC::MigrateStep& s : steps) {
    const std::string ver = std::to_string(s.version);
    const std::string next = std::to_string(w.up ? int64_t{s.version} : int64_t{s.version} - 1);
    o << "        if (_quib_v == " << ver << "LL) {\n"
      << "          if (!quib_db_migrate_apply(" << d << ", quib_text(\"" << esc(w.up ? s.up : s.down) << "\"), " << next
      << "LL, " << (w.up ? 1 : 0) << ")) {\n"
      << "            quib_speak_text(quib_text(\"" << w.failPrefix << ver << "\"));\n"
      << "            break;\n"
      << "          }\n"
      << "          _quib_did = 1;\n"
      << "        }\n";
  }
  o << "        if (!_quib_did) {\n"
    << "          quib_speak_text(quib_text(\"" << w.missing << "\"));\n"
    << "          _quib_v = quib_db_migrate_skip(_quib_v, _quib_mig_to, "
    << (steps.empty() ? "0, 0" : "_quib_mig_steps, " + std::to_string(steps.size())) << ", " << (w.up ? 1 : 0)
    << ");\n"
    << "        }\n"
    << "      }\n"
    << "    }\n"
    << "  }\n";
}

}  // namespace

// ENSURE SCHEMA table ON db: CREATE TABLE IF NOT EXISTS from the declaration.
void ensureSchemaForm(Line& l) {
  BC& bc = l.bc;
  std::string rest = l.after(14);
  size_t on = toUpper(rest).find(" ON ");
  if (on == std::string::npos) return l.fail("ENSURE SCHEMA needs — ENSURE SCHEMA notes ON db");
  std::string table = stripThe(rest.substr(0, on));
  std::string db = stripThe(rest.substr(on + 4));
  auto schema = bc.schemas.find(table);
  if (schema == bc.schemas.end())
    return l.fail("ENSURE SCHEMA '" + table + "' — declare SCHEMA " + table + " … END SCHEMA first");
  if (!isDatabase(bc, db)) return l.fail("ENSURE SCHEMA ON needs a DATABASE");
  std::string sql = "CREATE TABLE IF NOT EXISTS " + table + "(";
  const auto& fields = schema->second.fields;
  for (size_t i = 0; i < fields.size(); i++) sql += (i ? ", " : "") + fields[i].name + " " + fields[i].type;
  sql += ")";
  l.out << "  quib_db_exec(" << bc.varC(db) << ", quib_text(\"" << esc(sql) << "\"));\n";
}

void migrateForm(Line& l) { walkForm(l, kMigrate); }
void rewindForm(Line& l) { walkForm(l, kRewind); }

}  // namespace quib::build::forms
