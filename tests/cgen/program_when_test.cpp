// Program-level parser: browser WHEN and WHEN REACTIVE blocks.

#include <gtest/gtest.h>

#include "program_test_util.h"

using namespace progtest;

namespace {

const std::string kE = "Build error on line ";
// The catch-all message for a header that fits no form. A known subject with an unknown state gets
// it too: FETCH users IS DONE falls through to here, just as WHEN BORN does.
const std::string kLongWhen =
    "WHEN needs IS CLICKED|CHANGED|SUBMITTED, THE ROUTE IS, THE VIEWPORT CHANGES / IS BELOW|ABOVE|AT LEAST|UNDER|"
    "BETWEEN …, TIMELINE … IS FINISHED, FETCH … IS READY, SUBSCRIBE … IS READY, or WATCH … IS READY";

// A row expects either an event with its id or a refusal. An empty error selects the first, so a
// refusal row leaves event and id empty.
struct WhenCase {
  const char *header;  // the whole WHEN line
  const char *event;
  // Width conditions are packed into the id as well: BELOW 600 gives "below:600", and BETWEEN 600
  // AND 900 gives "min:600:max:900".
  const char *id;      // or, when `error` is set, ignored
  std::string error;   // message without the "Build error on line 1: " prefix
};

// Keywords match in either case, names may be quoted or bare, and DO is optional. BELOW and ABOVE
// make a "viewport" event, while AT LEAST, UNDER and BETWEEN make a "breakpoint". A unit stays in
// the id, so UNDER 480px gives "max:480px". TIMELINE intro IS CLICKED is an ordinary click,
// because TIMELINE is special only with IS FINISHED.
TEST(ProgramWhen, BrowserHeaders) {
  const WhenCase cases[] = {
      {"WHEN \"cta\" IS CLICKED DO", "click", "cta", ""},
      {"WHEN 'form1' IS SUBMITTED", "submit", "form1", ""},
      {"when name is changed do", "change", "name", ""},
      {"WHEN THE ROUTE IS \"home\" DO", "route", "home", ""},
      {"WHEN THE VIEWPORT IS BELOW 600 WIDE DO", "viewport", "below:600", ""},
      {"WHEN THE WINDOW IS ABOVE 900", "viewport", "above:900", ""},
      {"WHEN THE WINDOW IS AT LEAST 1024", "breakpoint", "min:1024", ""},
      {"WHEN THE VIEWPORT IS UNDER 480px wide", "breakpoint", "max:480px", ""},
      {"WHEN THE VIEWPORT IS BETWEEN 600 AND 900 WIDE", "breakpoint", "min:600:max:900", ""},
      {"WHEN THE VIEWPORT CHANGES", "viewport", "", ""},
      {"WHEN THE VIEWPORT IS CHANGED DO", "viewport", "", ""},
      {"WHEN THE WINDOW CHANGES", "viewport", "", ""},
      {"WHEN TIMELINE \"intro\" IS FINISHED", "timeline", "intro", ""},
      {"WHEN FETCH 'users' IS READY", "fetch", "users", ""},
      {"WHEN SUBSCRIBE chat IS READY DO", "subscribe", "chat", ""},
      {"WHEN WATCH feed IS READY", "subscribe", "feed", ""},
      {"WHEN TIMELINE intro IS CLICKED", "click", "TIMELINE intro", ""},
      // Checks, each on the header line.
      {"WHEN THE ROUTE IS \"\"", "", "", "WHEN THE ROUTE IS needs a name — WHEN THE ROUTE IS \"home\" DO"},
      {"WHEN THE VIEWPORT IS BELOW wide", "", "", "WHEN THE VIEWPORT IS BELOW needs a width number"},
      {"WHEN THE WINDOW IS ABOVE x", "", "", "WHEN THE VIEWPORT IS ABOVE needs a width number"},
      {"WHEN THE VIEWPORT IS AT LEAST  WIDE", "", "", "WHEN THE VIEWPORT IS AT LEAST needs a width number"},
      {"WHEN THE VIEWPORT IS UNDER a lot", "", "", "WHEN THE VIEWPORT IS UNDER needs a width number"},
      {"WHEN THE VIEWPORT IS BETWEEN 600 TO 900", "", "",
       "WHEN THE VIEWPORT IS BETWEEN needs: BETWEEN lo AND hi [WIDE]"},
      {"WHEN THE VIEWPORT IS BETWEEN small AND 900", "", "", "WHEN THE VIEWPORT IS BETWEEN needs numeric lo AND hi"},
      {"WHEN TIMELINE '' IS FINISHED", "", "", "WHEN TIMELINE … IS FINISHED needs a timeline id"},
      {"WHEN FETCH \"\" IS READY", "", "", "WHEN FETCH … IS READY needs a job id"},
      {"WHEN SUBSCRIBE '' IS READY", "", "", "WHEN SUBSCRIBE … IS READY needs a job id"},
      {"WHEN WATCH \"\" IS READY", "", "", "WHEN WATCH … IS READY needs a cell name"},
      {"WHEN \"\" IS CLICKED", "", "", "WHEN needs an element id — WHEN \"cta\" IS CLICKED DO"},
      {"WHEN FETCH users IS DONE", "", "", kLongWhen},
      {"WHEN BORN", "", "", kLongWhen},
  };
  for (const WhenCase &c : cases) {
    SCOPED_TRACE(c.header);
    Parsed p = parseText(std::string(c.header) + "\nSAY 1\nEND WHEN");
    if (!c.error.empty()) {
      EXPECT_FALSE(p.ok);
      EXPECT_EQ(p.bc.error, kE + "1: " + c.error);
      EXPECT_TRUE(p.bc.whens.empty());
      continue;
    }
    ASSERT_TRUE(p.ok) << p.bc.error;
    // This must stop the test rather than just record a failure, because whens[0] is read next.
    ASSERT_EQ(p.bc.whens.size(), 1u);
    EXPECT_EQ(p.bc.whens[0].event, c.event);
    EXPECT_EQ(p.bc.whens[0].id, c.id);
  }
}

TEST(ProgramWhen, BrowserBlocksAreNumberedAndStored) {
  Parsed p = parseText(
      "WHEN \"cta\" IS CLICKED DO\nCHANGE n TO 1\nEND WHEN REACTIVE\nEND WHEN\n" + marker("lib/ui.qb", 20) +
      "WHEN THE ROUTE IS home\n" + marker("lib/ui.qb", 21) + "SAY \"home\"\n" + marker("lib/ui.qb", 22) + "ENDWHEN\n");
  ASSERT_TRUE(p.ok) << p.bc.error;
  ASSERT_EQ(p.bc.whens.size(), 2u);
  const auto &a = p.bc.whens[0];
  EXPECT_EQ(a.exportName, "quib_when_0");
  // END WHEN REACTIVE does not close a browser block. It is kept as a body line, and the plain END
  // WHEN after it closes the block.
  EXPECT_EQ(a.body, (std::vector<std::string>{"CHANGE n TO 1", "END WHEN REACTIVE"}));
  EXPECT_EQ(a.lines, (std::vector<uint32_t>{2, 3}));
  const auto &b = p.bc.whens[1];
  EXPECT_EQ(b.exportName, "quib_when_1");
  EXPECT_EQ(b.body, std::vector<std::string>{"SAY \"home\""});
  EXPECT_EQ(b.lines, std::vector<uint32_t>{21});
  EXPECT_EQ(b.files, std::vector<std::string>{"lib/ui.qb"});
  // Browser blocks are numbered from 0, so after quib_when_0 and quib_when_1 the counter holds the
  // next free number.
  EXPECT_EQ(p.bc.whenCounter, 2);
  EXPECT_TRUE(p.bc.pageUsed);
  EXPECT_TRUE(p.bc.topLevel.empty());
}

TEST(ProgramWhen, OpenBrowserBlockStoresNothing) {
  Parsed p = parseText("SAY 0\nWHEN \"b\" IS CLICKED\nSAY 1");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.bc.error, kE + "2: Unclosed block — 'WHEN \"b\" IS CLICKED' needs END WHEN");
  EXPECT_TRUE(p.bc.whens.empty());
  EXPECT_FALSE(p.bc.pageUsed);
}

// The mirror of the browser rule: a plain END WHEN is body text here, and only END WHEN REACTIVE
// or ENDWHEN REACTIVE closes. WEAK may stand on either side of REACTIVE and is never taken as the
// cell name.
TEST(ProgramWhen, ReactiveBlocks) {
  Parsed p = parseText(
      "WHEN REACTIVE the count CHANGES DO\nSAY count\nEND WHEN\nEND WHEN REACTIVE\n"
      "WHEN WEAK REACTIVE count CHANGES\nENDWHEN REACTIVE\n"
      "when reactive weak total changes do\nend when reactive\n"
      "WHEN BACKGROUND REACTIVE log CHANGES DO\nSAY 2\nEND WHEN REACTIVE\n");
  ASSERT_TRUE(p.ok) << p.bc.error;
  const auto &rx = p.bc.rxWhens;
  ASSERT_EQ(rx.size(), 4u);
  EXPECT_EQ(rx[0].cell, "count");
  EXPECT_EQ(rx[0].id, 1);
  EXPECT_EQ(rx[0].line, 1u);
  EXPECT_EQ(rx[0].body, (std::vector<std::string>{"SAY count", "END WHEN"}));
  EXPECT_EQ(rx[0].lines, (std::vector<uint32_t>{2, 3}));
  EXPECT_FALSE(rx[0].weak);
  EXPECT_FALSE(rx[0].background);
  EXPECT_TRUE(rx[1].weak);
  EXPECT_EQ(rx[1].id, 2);
  EXPECT_TRUE(rx[2].weak);
  EXPECT_EQ(rx[2].cell, "total");
  EXPECT_TRUE(rx[3].background);
  EXPECT_FALSE(rx[3].weak);
  // Reactive ids start at 1, so the counter equals the last id given out.
  EXPECT_EQ(p.bc.rxWhenCounter, 4);
  EXPECT_EQ(topLines(p.bc),
            "4:REACTIVE WATCH REGISTER 1\n6:REACTIVE WATCH REGISTER 2\n8:REACTIVE WATCH REGISTER 3\n"
            "11:REACTIVE WATCH REGISTER 4\n");
  EXPECT_FALSE(p.bc.pageUsed);
}

TEST(ProgramWhen, ReactiveHeaderErrors) {
  // CHANGED is refused here, although browser headers accept IS CHANGED.
  Parsed a = parseText("SAY 1\nWHEN REACTIVE count CHANGED DO\nEND WHEN REACTIVE");
  EXPECT_EQ(a.bc.error, kE + "2: WHEN REACTIVE needs: WHEN REACTIVE cell CHANGES DO");
  // With nothing before CHANGES the cell is missing, which gets its own message instead of the
  // general usage.
  Parsed b = parseText("WHEN REACTIVE CHANGES DO\nEND WHEN REACTIVE");
  EXPECT_EQ(b.bc.error, kE + "1: WHEN REACTIVE needs a cell name — WHEN REACTIVE count CHANGES DO");
  EXPECT_TRUE(b.bc.rxWhens.empty());
}

}  // namespace
