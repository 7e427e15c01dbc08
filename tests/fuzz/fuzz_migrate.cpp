// Fuzz target: MIGRATE. Any conversational text migrates, and the syntax v2
// text it writes always lexes, parses and lowers with our own syntax v2 front
// end (what it cannot rewrite is kept as a counted raw statement or a TODO
// comment).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quib2/lower.h"
#include "quib2/migrate.h"
#include "quib2_migrate_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string source(reinterpret_cast<const char *>(data), size);
  quib2::MigrateResult r = quib2::migrateSource(source);
  if (!r.ok) quib::fuzz::fail("migration refused a program", source);
  if (r.todoCount < 0) quib::fuzz::fail("negative TODO count", source);
  if (!quib2::mig::parsesAsV2(r.text)) quib::fuzz::fail("migrated text does not parse as syntax v2", source, r.text);
  if (!quib2::lowerSource(r.text, {}).ok) quib::fuzz::fail("migrated text does not lower", source, r.text);
  return 0;
}
