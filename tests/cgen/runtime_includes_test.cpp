// A lean unit includes the runtime areas its text names: every public name
// of every optional header must select that header (or the macro that reads
// it), so a unit that calls it compiles.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "pipeline.h"

namespace {

std::string readHeader(const std::string &name) {
  std::ifstream in(std::string(QUIB_SOURCE_DIR "/runtime/") + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The functions and data a header defines (QUIB_FN / QUIB_DATA lines; a
// hook is a function pointer, `QUIB_DATA void (*name)(…)`).
std::vector<std::string> definedNames(const std::string &text) {
  static const std::regex kDef(R"(^QUIB_(?:FN|DATA)\s+(?:[^(;=\n]*?\(\s*\*\s*(\w+)\s*\)|[^(;=\n]*?\b(\w+)\s*[\(\[;=]))",
                               std::regex::ECMAScript | std::regex::multiline);
  std::vector<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), kDef), end; it != end; ++it)
    names.push_back((*it)[1].matched ? (*it)[1] : (*it)[2]);
  return names;
}

TEST(RuntimeIncludes, EveryNameOfAnOptionalHeaderSelectsIt) {
  // header -> what the unit's prologue must then hold
  const std::pair<const char *, const char *> kAreas[] = {
      {"quib_rx_core.h", "#define QUIB_USE_RX 1\n"},   {"quib_rx_tools.h", "#define QUIB_USE_RX 1\n"},
      {"quib_json.h", "#include \"quib_json.h\"\n"}, {"quib_std.h", "#include \"quib_std.h\"\n"},
      {"ruvel.h", "#include \"ruvel.h\"\n"},         {"quib_db.h", "#define QUIB_USE_RX 1\n"},
      {"tolvo.h", "#include \"tolvo.h\"\n"},         {"tolvo.h", "#define QUIB_USE_RX 1\n"},
      {"quib_live.h", "#define QUIB_USE_RX 1\n"},     {"quib_page.h", "#define QUIB_USE_RX 1\n"},
      {"quib_db_base.h", "#define QUIB_USE_RX 1\n"},  {"quib_pg.h", "#define QUIB_USE_RX 1\n"},
      {"quib_http.h", "#include \"quib_std.h\"\n"}, {"quib_auth.h", "#include \"quib_std.h\"\n"},
      {"quib_push.h", "#include \"quib_std.h\"\n"}, {"quib_apart.h", "#include \"quib_std.h\"\n"},
      {"quib_collections.h", "#define QUIB_USE_COLLECTIONS 1\n"},
      {"quib_http_accept.h", "#include \"quib_std.h\"\n"}, {"quib_http_client.h", "#include \"quib_std.h\"\n"},
      {"quib_http_workers.h", "#include \"quib_std.h\"\n"}, {"quib_http_framing.h", "#include \"quib_std.h\"\n"},
      {"quib_http_streams.h", "#include \"quib_std.h\"\n"}, {"quib_http_admit.h", "#include \"quib_std.h\"\n"},
      {"quib_http_serve.h", "#include \"quib_std.h\"\n"},
  };
  for (const auto &[header, wanted] : kAreas) {
    std::vector<std::string> names = definedNames(readHeader(header));
    EXPECT_GT(names.size(), 0u) << header;
    for (const std::string &name : names) {
      // quib__ names are the headers' own internals: generated code never names them.
      if (name.rfind("quib__", 0) == 0) continue;
      std::string prologue = quib::build::runtimeIncludes("  x = " + name + "(arena);\n", false);
      EXPECT_NE(prologue.find(wanted), std::string::npos) << header << ": " << name << " gives\n" << prologue;
      EXPECT_NE(prologue.find("#define QUIB_USE_STACK_GUARD 1\n"), std::string::npos) << name;
    }
  }
}

TEST(RuntimeIncludes, AUnitNamingNoAreaReadsTheCoreAlone) {
  const std::string body = "  quib_speak_text(quib_text(\"Hello\"));\n  quib_speak_number(2.5);\n";
  EXPECT_EQ(quib::build::runtimeIncludes(body, false), "#define QUIB_LEAN 1\n#include \"quib_rt.h\"\n");
  EXPECT_EQ(quib::build::runtimeIncludes(body, true),
            "#define QUIB_LEAN 1\n#define QUIB_USE_STACK_GUARD 1\n#include \"quib_rt.h\"\n");
}

}  // namespace
