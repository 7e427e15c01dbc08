#pragma once
// The migrator's state and the text and expression helpers that its
// statement, line and blueprint writers share (quib2_migrate*.cpp).
// Not part of the public interface.

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quib/frontend.h"
#include "quib/text.h"

namespace quib2::mig {

constexpr size_t kNotFound = static_cast<size_t>(-1);

using quib::text::trim;
inline constexpr auto &upper = quib::text::toUpper;
inline constexpr auto &eqCI = quib::text::equalsCI;
inline constexpr auto &startsCI = quib::text::startsWithCI;
size_t findTopCI(const std::string &s, const char *word);
std::vector<std::string> splitTopComma(const std::string &s);
// Plain search in the upper-cased text (quotes and parentheses ignored).
size_t findCI(const std::string &s, const char *word);
// x without a trailing " DO" (any case).
std::string stripDo(const std::string &x);

using Params = std::vector<std::pair<std::string, std::string>>;
bool isV1TypeWord(const std::string &word);
std::string v2Type(const std::string &word);
Params parseParams(const std::string &text);
std::string emitParams(const Params &params);
std::string baseAssignName(const std::string &target);

std::string rewriteIdentSpelling(const std::string &text);
std::string rewriteExpr(const std::string &phrase);
std::string rewriteArgsList(const std::string &text);
std::string emitAst(const quib::Ast &node);
// left op right in syntax v2 text, an operand parenthesised where its own
// operator would otherwise regroup it.
std::string joinBinary(const std::string &left, const char *op, const std::string &right);
// A conversational AND (text joining) in syntax v2 text.
std::string joinText(const std::string &left, const std::string &right);
std::string emitExpr(const quib::Ast &node);

// True when the text lexes and parses as a syntax v2 program (of exactly
// `statements` top-level statements unless kNotFound).
bool parsesAsV2(const std::string &text, size_t statements = kNotFound);

// Names of the migrated text that are words of the conversational language
// (which no syntax v2 name may be) renamed where every use can follow:
// the text with its names changed, and one line of note per name.
struct Renamed {
  std::string text;
  std::vector<std::string> notes;
};
Renamed renameConversationalNames(const std::string &text, const std::vector<std::string> &rawTexts);

// A block rebuilt from its opening and END lines.
struct Open {
  // 0 when its opening line was passed through raw (so its END line is
  // too), else 'b', or 't' for a try block that may still take its one
  // catch line, 'c' once it has.
  char state = 0;
  const quib::Stmt *opener = nullptr;
};

// Names declared so far, with a log of the insertions so that a body (a
// function's, a blueprint's) can drop the names it added when it ends
// without copying the whole set each time.
class Declared {
 public:
  size_t count(const std::string &name) const { return names_.count(name); }
  void insert(const std::string &name) {
    if (names_.insert(name).second) added_.push_back(name);
  }
  void clear() {
    names_.clear();
    added_.clear();
  }
  // A point to come back to, and the way back (names added since dropped).
  size_t mark() const { return added_.size(); }
  void rollback(size_t to) {
    while (added_.size() > to) {
      names_.erase(added_.back());
      added_.pop_back();
    }
  }

 private:
  std::set<std::string> names_;
  std::vector<std::string> added_;
};

struct Mig {
  std::ostringstream out;
  int todo = 0;
  std::set<std::string> mutated;
  Declared declared;
  int indent = 0;
  std::set<std::string> signals;
  // Blocks rebuilt from opening and END lines, one entry per open block.
  // Entries below `floor` belong to the enclosing body and are never closed
  // from inside it.
  std::vector<Open> opened;
  size_t floor = 0;
  // Lines of a blueprint body that are no member, written after the struct;
  // `structLevel` is the size of `opened` at a struct's member level (none:
  // kNotFound), where a pass-through goes to `outside` instead.
  std::vector<std::string> outside;
  size_t structLevel = kNotFound;
  bool atMemberLevel() const {
    if (structLevel == kNotFound || opened.size() < structLevel) return false;
    for (size_t i = structLevel; i < opened.size(); i++)
      if (opened[i].state) return false;  // inside a written constructor or method
    return true;
  }

  // Statements written as conversational text whatever their syntax v2
  // form, because that form did not lower in an earlier round (null: none).
  const std::set<const quib::Stmt *> *forcedRaw = nullptr;
  // The statement being written, and whether it is forced raw.
  const quib::Stmt *origin = nullptr;
  bool forcing = false;
  // The statement each output line was written for (null: none), so that a
  // lowering error on a line names the statement to keep as text.
  std::vector<const quib::Stmt *> lineOrigins;
  // Every text kept as conversational text: names in it are not renamed.
  std::vector<std::string> rawTexts;

  void line(const std::string &text);
  // `line` for the statement `from` (an END line for its opening line).
  void lineFor(const quib::Stmt *from, const std::string &text);
  // Appends text that ends in a newline, recording the origin of each line.
  void put(const std::string &text);
  // Whether a syntax v2 text stands as the statement being written.
  bool fits(const std::string &v2) const { return !forcing && parsesAsV2(v2, 1); }
  void emitV1Raw(const std::string &s);
  // Writes `v2` when it parses as syntax v2 (inside `wrapOpen`/`wrapClose`,
  // which give it its context), else passes `v1` through raw.
  void lineOrRaw(const std::string &v2, const std::string &v1, const char *wrapOpen = "",
                 const char *wrapClose = "");
  // Comment and blank lines kept beside statements; layoutInside one level
  // deeper (the end of a body).
  void layout(const std::vector<std::string> &lines);
  void layoutInside(const std::vector<std::string> &lines);

  void collectMut(const quib::Stmt &st);
  void emitStmt(const quib::Stmt &st);
  void emitBlock(const std::vector<quib::Stmt> &body);
  static void dumpV1Stmt(const quib::Stmt &st, int depth, std::ostringstream &os);

  void emitWatchLine(const std::string &text);
  void emitPushWatchLine(const std::string &text);
  bool emitRaw(const std::string &text);
  void emitCallParent(const std::string &line);
  void emitBlueprintBody(const std::vector<quib::Stmt> &body);

 private:
  void emitLet(const quib::Stmt &st);
  void emitRemember(const quib::Stmt &st);
  void emitSet(const quib::Stmt &st);
  void emitBind(const quib::Stmt &st);
  void emitWearStyle(const quib::Stmt &st);
  void emitFunction(const quib::Stmt &st);
  void emitBlueprint(const quib::Stmt &st);

 public:
  // An opening line of a block rebuilt line by line, its END line, and the
  // catch line between ATTEMPT and END ATTEMPT.
  void openBlock(const std::string &header, const std::string &v1, const char *wrapOpen = "",
                 const char *wrapClose = "");
  void closeBlock(const std::string &v1);
  void catchLine(const std::string &header, const std::string &v1);
  void writeRaw(const std::string &s);
  // The text kept inside a TODO(migrate) comment: it no longer runs.
  void writeTodoComment(const std::string &s);
  // Runs `body` one level deeper and closes what it left open.
  template <class F>
  void nested(F body);

 private:
  void emitField(const std::string &t);
};

// Sets the statement being written for as long as it lives.
class Writing {
 public:
  Writing(Mig &m, const quib::Stmt &st) : m_(m), origin_(m.origin), forcing_(m.forcing) {
    m.origin = &st;
    m.forcing = m.forcedRaw != nullptr && m.forcedRaw->count(&st) > 0;
  }
  ~Writing() {
    m_.origin = origin_;
    m_.forcing = forcing_;
  }
  Writing(const Writing &) = delete;
  Writing &operator=(const Writing &) = delete;

 private:
  Mig &m_;
  const quib::Stmt *origin_;
  bool forcing_;
};

template <class F>
void Mig::nested(F body) {
  indent++;
  size_t savedFloor = floor;
  floor = opened.size();
  body();
  // A block opened in this body and never closed ends with the body, so the
  // braces stay paired whatever END lines were missing.
  while (opened.size() > floor) {
    Open o = opened.back();
    opened.pop_back();
    if (o.state) {
      indent--;
      lineFor(o.opener, "}");
    }
  }
  floor = savedFloor;
  indent--;
}

}  // namespace quib2::mig
