// Return-type inference at the end of the program-level parser: GIVE BACK
// values are typed the way the statement compiler will type them.

#include <gtest/gtest.h>

#include "program_test_util.h"

using namespace progtest;
using quib::build::Ty;
using quib::build::tyName;

namespace {

const std::string kE = "Build error on line ";

// Parses one function `f` with the given header tail and body lines.
Parsed parseFn(const std::string &header, const std::string &body) {
  return parseText("SAY 0\nTHIS IS FUNCTION f" + header + "\n" + body + "\nEND FUNCTION\n");
}

struct InferCase {
  const char *header;
  const char *body;
  const char *type;  // settled return type word
};

TEST(ProgramInfer, SettledTypes) {
  const InferCase cases[] = {
      {"", "SAY 1", "NUMBER"},
      {"", "GIVE BACK", "NUMBER"},  // no blank: not a GIVE BACK line here
      {"", "GIVE BACK 1", "INTEGER"},
      {"", "GIVE BACK 2.5", "NUMBER"},
      {"", "GIVE BACK \"hi\"", "TEXT"},
      {"", "SEND BACK 3", "INTEGER"},
      {"", "HAND BACK \"x\"", "TEXT"},
      {"", "IF 1 > 0 DO\nGIVE BACK 2.5\nEND IF\nGIVE BACK 1.5", "NUMBER"},
      {"", "GIVE BACK 1 DIVIDED BY 2", "NUMBER"},
      // Variables are typed as the statement compiler declares them.
      {"", "MY NAME IS n SET TO 5\nGIVE BACK n", "INTEGER"},
      {"", "MY NAME IS n AS INTEGER SET TO 5\nGIVE BACK n", "INTEGER"},
      {"", "MY NAME IS n AS NUMBER\nGIVE BACK n", "NUMBER"},
      {"", "MY NAME IS n\nGIVE BACK n", "TEXT"},
      {"", "MY NAME IS s SET TO \"a\"\nMY NAME IS s SET TO 2\nGIVE BACK s", "TEXT"},
      {"", "IF 1 > 0 DO\nMY NAME IS t SET TO 1.5\nEND IF\nGIVE BACK t", "NUMBER"},
      {"", "SET x TO 2.5\nGIVE BACK x", "NUMBER"},
      {" WITH p AS TEXT", "GIVE BACK p", "TEXT"},
      {" WITH p", "GIVE BACK p", "NUMBER"},
      {" WITH items AS LIST", "FOR EACH item IN items DO\nGIVE BACK item\nEND FOR", "TEXT"},
      {"", "ATTEMPT\nGIVE UP\nOTHERWISE WITH why\nGIVE BACK why\nEND ATTEMPT", "TEXT"},
      // A declared type stays when every value has it.
      {" GIVES BACK NUMBER", "GIVE BACK 1.0", "NUMBER"},
      {" GIVES BACK INTEGER", "GIVE BACK 2", "INTEGER"},
      {" WITH n AS INTEGER GIVES BACK INTEGER", "GIVE BACK n MULTIPLIED BY 2", "INTEGER"},
      {" RETURNS TEXT", "SAY 1", "TEXT"},
      // A declared NUMBER takes INTEGER values too (widened), mixed with
      // NUMBER ones in any order: the declared type decides.
      {" GIVES BACK NUMBER", "GIVE BACK 1", "NUMBER"},
      {" GIVES BACK NUMBER", "IF 1 > 0 DO\nGIVE BACK 0\nEND IF\nGIVE BACK 2.5", "NUMBER"},
      {" WITH n AS INTEGER GIVES BACK NUMBER", "GIVE BACK 2.5\nGIVE BACK n", "NUMBER"},
  };
  for (const InferCase &c : cases) {
    SCOPED_TRACE(std::string(c.header) + " | " + c.body);
    Parsed p = parseFn(c.header, c.body);
    ASSERT_TRUE(p.ok) << p.bc.error;
    EXPECT_EQ(tyName(p.bc.functions.at("f").ret), c.type);
    EXPECT_TRUE(p.bc.vars.empty());  // typing ran on a scratch copy
  }
}

struct InferError {
  const char *header;
  const char *body;  // starts on line 3
  std::string error;
};

TEST(ProgramInfer, Errors) {
  const InferError cases[] = {
      {"", "GIVE BACK \"a\"\nSAY 1\nGIVE BACK 1", kE + "5: Function 'f' GIVE BACK types disagree — saw TEXT then INTEGER"},
      {"", "MY NAME IS n SET TO 5\nGIVE BACK n\nGIVE BACK \"five\"",
       kE + "5: Function 'f' GIVE BACK types disagree — saw INTEGER then TEXT"},
      // NUMBER and INTEGER are different types.
      {"", "GIVE BACK 1\nGIVE BACK 2.5", kE + "4: Function 'f' GIVE BACK types disagree — saw INTEGER then NUMBER"},
      {"", "IF 1 > 0 DO\nGIVE BACK 2.5\nEND IF\nGIVE BACK 1",
       kE + "6: Function 'f' GIVE BACK types disagree — saw NUMBER then INTEGER"},
      // Each value of a declared function is checked against the declared
      // type (reported on the first body line), not against the others.
      {" GIVES BACK TEXT", "SAY 1\nGIVE BACK \"ok\"\nGIVE BACK 1",
       kE + "3: Function 'f' should GIVE BACK TEXT but returns INTEGER"},
      {" GIVES BACK FLAG", "SAY 1\nGIVE BACK 2.5", kE + "3: Function 'f' should GIVE BACK FLAG but returns NUMBER"},
      // Widening goes one way only: a NUMBER never passes for an INTEGER.
      {" GIVES BACK INTEGER", "GIVE BACK 1\nGIVE BACK 2.5", kE + "3: Function 'f' should GIVE BACK INTEGER but returns NUMBER"},
      {" WITH n AS INTEGER GIVES BACK INTEGER", "SAY n\nGIVE BACK n DIVIDED BY 2",
       kE + "3: Function 'f' should GIVE BACK INTEGER but returns NUMBER"},
      {" GIVES BACK INTEGER", "MY NAME IS h SET TO 2.5\nGIVE BACK h",
       kE + "3: Function 'f' should GIVE BACK INTEGER but returns NUMBER"},
  };
  for (const InferError &c : cases) {
    SCOPED_TRACE(c.body);
    Parsed p = parseFn(c.header, c.body);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.bc.error, c.error);
  }
}

TEST(ProgramInfer, ExpressionErrorIsReportedOnceOnTheGiveBackLine) {
  Parsed p = parseFn("", "SAY 1\nGIVE BACK nosuch_name");
  ASSERT_FALSE(p.ok);
  const std::string prefix = kE + "4: ";
  EXPECT_EQ(p.bc.error.rfind(prefix, 0), 0u) << p.bc.error;
  EXPECT_EQ(p.bc.error.find("Build error", 1), std::string::npos) << p.bc.error;
}

TEST(ProgramInfer, FunctionsSettleInOrderAndForeignOnesStay) {
  Parsed p = parseText(
      "FOREIGN c_len WITH s AS TEXT GIVES BACK INTEGER\n"
      "THIS IS FUNCTION a\nGIVE BACK \"x\"\nEND FUNCTION\n"
      "THIS IS FUNCTION b GIVES BACK TEXT\nGIVE BACK \"y\"\nEND FUNCTION\n"
      "THIS IS FUNCTION c\nEND FUNCTION\n");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_EQ(tyName(p.bc.functions.at("c_len").ret), "INTEGER");
  EXPECT_EQ(tyName(p.bc.functions.at("a").ret), "TEXT");
  EXPECT_FALSE(p.bc.functions.at("a").retDeclared);
  EXPECT_EQ(tyName(p.bc.functions.at("b").ret), "TEXT");
  EXPECT_EQ(tyName(p.bc.functions.at("c").ret), "NUMBER");
}

TEST(ProgramInfer, CallsSeeTypesSettledSoFar) {
  Parsed p = parseText(
      "THIS IS FUNCTION early\nGIVE BACK ASK later\nEND FUNCTION\n"
      "THIS IS FUNCTION later\nGIVE BACK \"t\"\nEND FUNCTION\n"
      "THIS IS FUNCTION after\nGIVE BACK ASK later\nEND FUNCTION\n");
  ASSERT_TRUE(p.ok) << p.bc.error;
  EXPECT_EQ(tyName(p.bc.functions.at("early").ret), "NUMBER");  // later's header type then
  EXPECT_EQ(tyName(p.bc.functions.at("later").ret), "TEXT");
  EXPECT_EQ(tyName(p.bc.functions.at("after").ret), "TEXT");
}

}  // namespace
