// Migration: text helpers and the rewriting of conversational expressions
// (trees and phrase texts) to syntax v2 expression text.

#include <cstring>

#include "quib2/ast.h"
#include "quib2/lex.h"
#include "quib2_migrate_state.h"

namespace quib2::mig {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The underscore counts as part of a word, so findTopCI does not match a keyword inside a name
// such as a_to_b.
bool isWordChar(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_'; }
using quib::text::upperByte;

// One infix phrase operator. The blanks around each pattern act as word boundaries, and cutting at
// the pattern removes them along with the words. Longer patterns must stand before their own
// beginnings: were " IS GREATER THAN " tried first, "OR EQUAL TO" would be left in the right
// operand.
struct Bin {
  const char *pattern;
  const char *op;
};
// Searched in this order: the first row found anywhere at top level wins.
const Bin kBins[] = {
    {" IS GREATER THAN OR EQUAL TO ", ">="},
    {" IS LESS THAN OR EQUAL TO ", "<="},
    {" IS GREATER THAN ", ">"},
    {" IS LESS THAN ", "<"},
    {" IS EQUAL TO ", "=="},
    {" IS NOT ", "!="},
    {" EQUALS ", "=="},
    {" MULTIPLIED BY ", "*"},
    {" DIVIDED BY ", "/"},
    {" SUBTRACT ", "-"},
    {" MULTIPLY ", "*"},
    {" DIVIDE ", "/"},
    {" MOD ", "%"},
    {" OR ", "||"},
};

struct Spelling {
  const char *v1;
  const char *v2;
};
// Looked up by rewriteIdentSpelling against the whole trimmed text, ignoring case; a name that is
// merely part of a longer phrase does not match here.
const Spelling kSpellings[] = {
    {"TRUE", "true"},
    {"FALSE", "false"},
    {"THE CURRENT USER", "current_user"},
    {"THE CLOCK", "clock"},
    {"THE TIME IN MILLISECONDS", "clock"},
    {"THE CLOCK IN MILLISECONDS", "clock"},
    {"THE GRANULAR PAINT COUNT", "granular_paint_count"},
    {"GRANULAR PAINTS", "granular_paint_count"},
    {"THE GRANULAR PAINTS", "granular_paint_count"},
    {"THE REGION PAINT COUNT", "region_paint_count"},
    {"THE REACTIVE ERROR COUNT", "reactive_error_count"},
    {"THE ERROR ISOLATION COUNT", "error_isolation_count"},
    {"THE LAST ERROR NODE", "last_error_node"},
    {"THE ASYNC FAILURE COUNT", "async_failure_count"},
    {"THE FLUSH COUNT", "flush_count"},
    {"THE DIRTY COUNT", "dirty_count"},
    {"THE DERIVED COUNT", "derived_count"},
    {"THE ALIVE COUNT", "alive_count"},
    {"THE STALE COUNT", "stale_count"},
    {"THE SUBTREE COUNT", "subtree_count"},
    {"THE WEAK COUNT", "weak_count"},
    {"THE LEAK COUNT", "leak_count"},
    {"THE SCOPE COUNT", "scope_count"},
    {"THE SCHEDULER COUNT", "scheduler_count"},
    {"THE SCHEDULER TICK", "scheduler_count"},  // the tick has no name of its own
    {"THE BENCH MEDIAN", "bench_median"},
    {"THE BENCH MIN", "bench_min"},
    {"THE BENCH MAX", "bench_max"},
    {"THE BENCH SAMPLE COUNT", "bench_sample_count"},
};

// Shared by isV1TypeWord and v2Type, so a row added here both makes a word recognised as a type
// and gives its translation.
const Spelling kTypes[] = {
    {"NUMBER", "float"}, {"INTEGER", "int"},    {"TEXT", "str"},        {"FLAG", "bool"},
    {"JSON", "json"},    {"LIST", "list"},      {"MAP", "map"},         {"SERVER", "Server"},
    {"REQUEST", "Request"}, {"DATABASE", "Db"},
};

// Binding level of a syntax v2 binary operator; higher binds tighter.
struct Level {
  const char *op;
  int level;
};
const Level kLevels[] = {
    {"||", 1}, {"&&", 2}, {"==", 3}, {"!=", 3}, {"<=", 3}, {">=", 3}, {"<", 3}, {">", 3},
    {"+", 4},  {"-", 4},  {"*", 5},  {"/", 5},  {"%", 5},
};
constexpr int kAtom = 99;  // an operand with no top-level binary operator

int levelOf(const char *op) {
  for (const Level &l : kLevels)
    if (std::strcmp(l.op, op) == 0) return l.level;
  // An operator missing from the table counts as binding tightest, so joinBinary then brackets an
  // operand that holds any listed operator.
  return kAtom;
}

// The loosest binary operator standing at top level in syntax v2 text that
// this file wrote (operators are always written with a blank on each side).
int topLevel(const std::string &s) {
  // Starts at the atom level and drops to the lowest level met: "a + b * c" gives 4, while "f(a +
  // b)" stays at kAtom because the '+' lies inside parentheses.
  int best = kAtom;
  int depth = 0;
  bool inStr = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (inStr) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\') i++;
      else if (c == '"') inStr = false;
      continue;
    }
    if (c == '"') inStr = true;
    else if (c == '(' || c == '[' || c == '{') depth++;
    else if ((c == ')' || c == ']' || c == '}') && depth > 0) depth--;
    else if (c == ' ' && depth == 0) {
      for (const Level &l : kLevels) {
        size_t n = std::strlen(l.op);
        // The blank required after the operator keeps "<" from matching the start of "<=", and
        // keeps the sign in "a * -b" from counting as a subtraction.
        if (s.compare(i + 1, n, l.op) == 0 && i + 1 + n < s.size() && s[i + 1 + n] == ' ') {
          if (l.level < best) best = l.level;
          break;
        }
      }
    }
  }
  return best;
}

// Keeps the grouping of the conversational phrase: an operand whose own
// operator binds looser (on the right: no tighter) is parenthesised.
std::string operand(const std::string &text, int opLevel, bool right) {
  int l = topLevel(text);
  // With '-' at level 4, a right operand "b - c" becomes "(b - c)", since a - b - c would group
  // from the left; the same text on the left needs no brackets.
  if (l < opLevel || (right && l == opLevel)) return "(" + text + ")";
  return text;
}

// Deep enough for any phrase a person writes; keeps the recursion of the
// phrase rules off the end of the stack on machine-made input.
constexpr int kMaxRewriteDepth = 200;

// Declared ahead because binAt and argsAt call it and it calls them in turn.
std::string rewriteAt(int depth, const std::string &phrase);

// Phrase operators come out flat: the phrase rules already split at the
// operator that binds loosest in the conversational reading.
std::string binAt(int depth, const std::string &left, const char *op, const std::string &right) {
  // No brackets are added, and this matters: "a EQUALS b OR c EQUALS d" is split at the first
  // EQUALS, yet must come out as a == b || c == d. Bracketing the right-hand part would tie the ||
  // to b.
  return rewriteAt(depth, left) + " " + op + " " + rewriteAt(depth, right);
}

// Rewrites each comma-separated argument on its own. It passes the depth on unchanged, so callers
// inside rewriteAt add the one level themselves.
std::string argsAt(int depth, const std::string &text) {
  std::string out;
  bool first = true;
  for (const std::string &piece : splitTopComma(text)) {
    if (!first) out += ", ";
    first = false;
    out += rewriteAt(depth, piece);
  }
  return out;
}

// Tells whether the first parenthesis is closed by the very last character. "(a + b)" qualifies;
// "(a) + (b)" does not, though it starts and ends with parentheses.
bool enclosed(const std::string &s) {
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
  int depth = 0;
  bool inStr = false;
  // Stops before the final character, so the outer parenthesis must still be open when the loop
  // ends.
  for (size_t i = 0; i + 1 < s.size(); i++) {
    char c = s[i];
    if (inStr) {
      if (c == '\\') i++;
      else if (c == '"') inStr = false;
      continue;
    }
    if (c == '"') inStr = true;
    else if (c == '(') depth++;
    else if (c == ')') {
      depth--;
      // The opening parenthesis was closed early, so the outer pair does not belong together and
      // must not be stripped.
      if (depth <= 0) return false;
    }
  }
  return depth == 1 && !inStr;
}

std::string before(const std::string &s, size_t p) { return trim(s.substr(0, p)); }
std::string after(const std::string &s, size_t p, size_t n) {
  // The range test matters because substr throws when its start lies past the end of the text.
  return p + n <= s.size() ? trim(s.substr(p + n)) : std::string();
}

const char *binaryOp(quib::TokKind op) {
  using quib::TokKind;
  switch (op) {
    case TokKind::Subtract: return "-";
    case TokKind::Multiply: return "*";
    case TokKind::Divide: return "/";
    case TokKind::Equals: return "==";
    case TokKind::Less: return "<";
    case TokKind::Greater: return ">";
    case TokKind::LessOrEqual: return "<=";
    case TokKind::GreaterOrEqual: return ">=";
    default: return "+";  // Add, and And (text joining)
  }
}

// A syntax v2 literal as the migration writes it: a carriage return stays raw.
std::string quoteString(const std::string &s) {
  // Each character is escaped once in a single pass, so the backslashes written for tabs, newlines
  // and quotes are not doubled again.
  std::string out = "\"";
  for (char c : s) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out + "\"";
}

}  // namespace

// A plain search that also finds the word inside strings, parentheses and longer words; findTopCI
// is the one that respects those.
size_t findCI(const std::string &s, const char *word) { return upper(s).find(upper(word)); }

std::string stripDo(const std::string &x) {
  std::string u = upper(x);
  // The size test comes first so that size() - 3 cannot wrap around on short text.
  if (u.size() > 2 && u.compare(u.size() - 3, 3, " DO") == 0) return trim(x.substr(0, x.size() - 3));
  return x;
}

// Finds the first match, ignoring case, that starts outside strings and round parentheses, and
// returns its position in the original text. Square brackets do not count as nesting. Nearly every
// rule in rewriteAt chooses its split point through this.
size_t findTopCI(const std::string &s, const char *word) {
  size_t n = std::strlen(word);
  if (s.empty() || n == 0) return kNotFound;
  int depth = 0;
  bool inStr = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (inStr) {
      if (c == '\\') {
        // The text ends in the middle of an escape inside an open string, so no top-level text can
        // follow.
        if (i + 1 >= s.size()) return kNotFound;
        i++;
      } else if (c == '"') {
        inStr = false;
      }
      continue;
    }
    if (c == '"') {
      inStr = true;
      continue;
    }
    if (c == '(') {
      depth++;
      continue;
    }
    if (c == ')') {
      // A stray closing parenthesis leaves the depth at zero, so text after it still counts as top
      // level.
      if (depth > 0) depth--;
      continue;
    }
    if (depth > 0) continue;
    if (i + n > s.size()) return kNotFound;
    bool same = true;
    for (size_t k = 0; k < n && same; k++) same = upperByte(s[i + k]) == upperByte(word[k]);
    if (!same) continue;
    // Patterns that begin with a blank, such as " WITH ", carry their own boundary and need no
    // word check.
    if (!isLetter(word[0])) return i;
    bool startOk = i == 0 || !isWordChar(s[i - 1]);
    // A word must not run on into a longer one: searching for "IN" skips "INDEX". A pattern ending
    // in a blank needs no check at its end.
    bool endOk = !isWordChar(word[n - 1]) || i + n == s.size() || !isWordChar(s[i + n]);
    if (startOk && endOk) return i;
  }
  return kNotFound;
}

// Cuts at commas outside strings and round parentheses: "a, f(b, c)" gives "a" and "f(b, c)". The
// pieces are trimmed and empty ones are kept, so an empty text yields one empty piece rather than
// none.
std::vector<std::string> splitTopComma(const std::string &s) {
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  bool inStr = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (inStr) {
      cur += c;
      // Copies the escaped character together with its backslash, so an escaped quote does not
      // close the string.
      if (c == '\\' && i + 1 < s.size()) cur += s[++i];
      else if (c == '"') inStr = false;
      continue;
    }
    if (c == '"') inStr = true;
    else if (c == '(') depth++;
    else if (c == ')' && depth > 0) depth--;
    else if (c == ',' && depth == 0) {
      parts.push_back(trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  parts.push_back(trim(cur));
  return parts;
}

std::string rewriteArgsList(const std::string &text) { return argsAt(0, text); }

bool isV1TypeWord(const std::string &word) {
  std::string u = upper(trim(word));
  // BLUEPRINT is accepted as a type word but has no row in kTypes, so v2Type hands it back
  // unchanged.
  if (u == "BLUEPRINT") return true;
  for (const Spelling &t : kTypes)
    if (u == t.v1) return true;
  return false;
}

std::string v2Type(const std::string &word) {
  std::string w = trim(word);
  std::string u = upper(w);
  for (const Spelling &t : kTypes)
    if (u == t.v1) return t.v2;
  // A word outside the table, such as a user's own type name, passes through with its case intact.
  return w;
}

// "n AS NUMBER, s" becomes the pairs (n, float) and (s, empty); an empty second part means no type
// was given, and emitParams then writes the bare name. Empty pieces between commas are dropped.
Params parseParams(const std::string &text) {
  Params params;
  if (trim(text).empty()) return params;
  for (const std::string &piece : splitTopComma(text)) {
    // The position found in the upper-case copy is used to cut the original, which relies on upper
    // keeping the length.
    size_t as = upper(piece).find(" AS ");
    if (as == std::string::npos) {
      if (!piece.empty()) params.emplace_back(piece, "");
    } else {
      params.emplace_back(trim(piece.substr(0, as)), v2Type(piece.substr(as + 4)));
    }
  }
  return params;
}

std::string emitParams(const Params &params) {
  std::string out = "(";
  for (size_t i = 0; i < params.size(); i++) {
    if (i) out += ", ";
    out += params[i].first;
    if (!params[i].second.empty()) out += ": " + params[i].second;
  }
  return out + ")";
}

// Gives the variable at the root of an assignment target: "a.b.c" yields "a". A target starting
// with SELF. yields an empty string, so callers must treat empty as no such name.
std::string baseAssignName(const std::string &target) {
  std::string t = trim(target);
  if (startsCI(t, "SELF.")) return "";
  size_t dot = t.find('.');
  return dot == std::string::npos ? t : t.substr(0, dot);
}

std::string rewriteIdentSpelling(const std::string &text) {
  // The whole-text table goes first; only if no row matches is the text copied, with each SELF.
  // prefix put in lower case.
  std::string t = trim(text);
  for (const Spelling &s : kSpellings)
    if (eqCI(t, s.v1)) return s.v2;
  std::string out;
  for (size_t i = 0; i < t.size(); i++) {
    // Keeps a name that merely ends in these letters, such as MYSELF.x, from being changed.
    bool boundary = i == 0 || !(isLetter(t[i - 1]) || (t[i - 1] >= '0' && t[i - 1] <= '9'));
    if (boundary && startsCI(t.substr(i, 5), "SELF.")) {
      out += "self.";
      // Four here plus the loop's own step pass over the five characters of SELF.
      i += 4;
      continue;
    }
    out += t[i];
  }
  return out;
}

namespace {

// Whether a comparison stands at the phrase's top level.
bool hasTopComparison(const std::string &s) {
  for (const Bin &b : kBins) {
    // Relies on the row order of kBins: a comparison placed below the first "*" row would go
    // unnoticed here.
    if (std::strcmp(b.op, "*") == 0) break;  // the comparisons come first
    if (findTopCI(s, b.pattern) != kNotFound) return true;
  }
  return false;
}

std::string rewriteAt(int depth, const std::string &phrase) {
  std::string s = trim(phrase);
  if (s.empty()) return "";
  // Each rule recurses on a shorter text; a phrase nested deeper than this
  // comes back as written (and its statement is then kept as raw text).
  if (depth > kMaxRewriteDepth) return s;
  // The brackets are stripped for the rewriting and put back afterwards, so explicit grouping
  // survives.
  if (enclosed(s)) return "(" + rewriteAt(depth + 1, s.substr(1, s.size() - 2)) + ")";
  size_t p;
  // Tried before the operator rules, so a leading ASK keeps operators within its arguments: "ASK f
  // WITH a ADD b" gives f(a + b), while "f WITH a ADD b" gives f(a) + b.
  if (startsCI(s, "ASK ")) {
    std::string t = trim(s.substr(4));
    // A mid-phrase ASK takes the whole rest of the phrase as its arguments.
    size_t w = findTopCI(t, " WITH ");
    // "ASK obj TO m WITH a, b" becomes obj.m(a, b), and "ASK f WITH a" becomes f(a). The search
    // for a blank checks that the method or callee is a single word; blanks inside parentheses do
    // not count.
    if (w != kNotFound) {
      std::string head = before(t, w);
      size_t to = findTopCI(head, " TO ");
      std::string args = "(" + argsAt(depth + 1, after(t, w, 6)) + ")";
      if (to != kNotFound && findTopCI(after(head, to, 4), " ") == kNotFound && to > 0)
        return rewriteAt(depth + 1, head.substr(0, to)) + "." + after(head, to, 4) + args;
      if (!head.empty() && findTopCI(head, " ") == kNotFound) return rewriteAt(depth + 1, head) + args;
    }
    if (findTopCI(t, " WITH ") != kNotFound || findTopCI(t, " TO ") != kNotFound) return rewriteAt(depth + 1, t);
    // Neither WITH nor TO is present, so this is a call without arguments: "ASK f" becomes f().
    return rewriteAt(depth + 1, t) + "()";
  }
  if (eqCI(s, "THE CURRENT USER")) return "current_user";
  if (eqCI(s, "TRUE")) return "true";
  if (eqCI(s, "FALSE")) return "false";
  if (startsCI(s, "NEW ")) {
    std::string t = trim(s.substr(4));
    if ((p = findTopCI(t, " WITH ")) != kNotFound)
      return before(t, p) + "(" + argsAt(depth + 1, after(t, p, 6)) + ")";
    return rewriteIdentSpelling(t) + "()";
  }
  if (startsCI(s, "ADD ")) {
    std::string t = trim(s.substr(4));
    // Here AND separates the two addends instead of joining text, so this rule has to run before
    // the AND rules below.
    if ((p = findTopCI(t, " AND ")) != kNotFound) return binAt(depth + 1, t.substr(0, p), "+", t.substr(p + 5));
  }
  if ((p = findTopCI(s, " ADD ")) != kNotFound) return binAt(depth + 1, s.substr(0, p), "+", s.substr(p + 5));
  if (startsCI(s, "SUBTRACT ")) {
    std::string t = trim(s.substr(9));
    // The operands change places: "SUBTRACT 2 FROM n" becomes n - 2.
    if ((p = findTopCI(t, " FROM ")) != kNotFound) return binAt(depth + 1, t.substr(p + 6), "-", t.substr(0, p));
  }
  // A join binds more loosely than any comparison: "x: " AND a EQUALS b
  // joins the label to the comparison's answer.
  if ((p = findTopCI(s, " AND ")) != kNotFound && hasTopComparison(s))
    return joinText(rewriteAt(depth + 1, s.substr(0, p)), rewriteAt(depth + 1, s.substr(p + 5)));
  // The row order decides before the position in the text does: an EQUALS anywhere at top level is
  // split before a SUBTRACT that stands further left.
  for (const Bin &b : kBins) {
    if ((p = findTopCI(s, b.pattern)) != kNotFound)
      return binAt(depth + 1, s.substr(0, p), b.op, s.substr(p + std::strlen(b.pattern)));
  }
  // The match must be at position 0; 12 is the length of the phrase, so "HOW MANY IN xs" becomes
  // xs.len().
  if (findTopCI(s, "HOW MANY IN ") == 0) return rewriteAt(depth + 1, s.substr(12)) + ".len()";
  // "ITEM 2 OF xs" becomes xs[2], the index being carried over without adjustment. Splitting at
  // the first OF lets them nest: "ITEM 1 OF ITEM 2 OF xs" becomes xs[2][1].
  if (startsCI(s, "ITEM ")) {
    std::string t = trim(s.substr(5));
    if ((p = findTopCI(t, " OF ")) != kNotFound)
      return rewriteAt(depth + 1, t.substr(p + 4)) + "[" + rewriteAt(depth + 1, t.substr(0, p)) + "]";
  }
  if (startsCI(s, "LAST OF ")) return rewriteAt(depth + 1, s.substr(8)) + ".last()";
  if (startsCI(s, "GET ")) {
    std::string t = trim(s.substr(4));
    if ((p = findTopCI(t, " FROM ")) != kNotFound)
      return rewriteAt(depth + 1, t.substr(p + 6)) + "[" + rewriteAt(depth + 1, t.substr(0, p)) + "]";
  }
  // The key comes first in the phrase but ends up as the argument: "HAS KEY k IN m" becomes
  // m.has(k).
  if (startsCI(s, "HAS KEY ")) {
    std::string t = trim(s.substr(8));
    if ((p = findTopCI(t, " IN ")) != kNotFound)
      return rewriteAt(depth + 1, t.substr(p + 4)) + ".has(" + rewriteAt(depth + 1, t.substr(0, p)) + ")";
  }
  if (startsCI(s, "NOT ")) {
    return "!" + rewriteAt(depth + 1, s.substr(4));
  }
  // Method call without ASK: "obj TO m WITH a" becomes obj.m(a). With no WITH, the part after TO
  // must be a single word; otherwise the phrase falls through to the later rules.
  if ((p = findTopCI(s, " TO ")) != kNotFound) {
    std::string object = before(s, p), r = after(s, p, 4);
    size_t w = findTopCI(r, " WITH ");
    if (w != kNotFound)
      return rewriteAt(depth + 1, object) + "." + before(r, w) + "(" + argsAt(depth + 1, after(r, w, 6)) + ")";
    if (!r.empty() && findTopCI(r, " ") == kNotFound) return rewriteAt(depth + 1, object) + "." + r + "()";
  }
  if ((p = findTopCI(s, " WITH ")) != kNotFound) {
    std::string callee = before(s, p);
    if (!callee.empty() && findTopCI(callee, " ") == kNotFound)
      return rewriteAt(depth + 1, callee) + "(" + argsAt(depth + 1, after(s, p, 6)) + ")";
  }
  // Reached when no comparison stands beside the AND. "a AND b AND c" splits at the first AND and
  // gives a + ("" + b + c), the bracketed part being text already.
  if ((p = findTopCI(s, " AND ")) != kNotFound)
    return joinText(rewriteAt(depth + 1, s.substr(0, p)), rewriteAt(depth + 1, s.substr(p + 5)));
  // Literals are returned untouched, so a SELF. inside a quoted text is not respelled.
  if (s[0] == '"' || s[0] == '-' || (s[0] >= '0' && s[0] <= '9')) return s;
  return rewriteIdentSpelling(s);
}

}  // namespace

std::string rewriteExpr(const std::string &phrase) { return rewriteAt(0, phrase); }

std::string emitAst(const quib::Ast &node) {
  switch (node.kind) {
    case quib::AstKind::Ident: return rewriteExpr(node.text);
    case quib::AstKind::Number: return node.text;
    case quib::AstKind::String: return quoteString(node.text);
    case quib::AstKind::Unary: {
      std::string kid = node.kids.empty() ? "" : emitAst(node.kids[0]);
      const char *op = node.op == quib::TokKind::Subtract ? "-" : "!";
      // The sign or negation must cover the whole operand: negating a + b has to give -(a + b),
      // not -a + b.
      if (!node.kids.empty() && topLevel(kid) != kAtom) kid = "(" + kid + ")";
      return op + kid;
    }
    case quib::AstKind::Binary: {
      std::string left = node.kids.empty() ? "" : emitAst(node.kids[0]);
      std::string right = node.kids.size() < 2 ? "" : emitAst(node.kids[1]);
      // AND is taken out before binaryOp, which would map it to a plain "+" without the steps that
      // force text joining.
      if (node.op == quib::TokKind::And) return joinText(left, right);
      return joinBinary(left, binaryOp(node.op), right);
    }
    case quib::AstKind::Group: return node.kids.empty() ? "()" : "(" + emitAst(node.kids[0]) + ")";
    case quib::AstKind::Call: {
      // A call that carries its own phrase text is rewritten from that text; otherwise the first
      // child is the callee and the rest are the arguments.
      if (!node.text.empty()) return rewriteExpr(node.text);
      std::string out = node.kids.empty() ? "?" : emitAst(node.kids[0]);
      out += "(";
      for (size_t i = 1; i < node.kids.size(); i++) {
        if (i > 1) out += ", ";
        out += emitAst(node.kids[i]);
      }
      return out + ")";
    }
    case quib::AstKind::Empty: return "";
    default: return rewriteExpr(node.text);
  }
}

// Unlike binAt, this brackets operands by binding level, because a tree already fixes the
// grouping: a product whose left child is a + b comes out as (a + b) * c.
std::string joinBinary(const std::string &left, const char *op, const std::string &right) {
  int l = levelOf(op);
  return operand(left, l, false) + " " + op + " " + operand(right, l, true);
}

std::string joinText(const std::string &left, const std::string &right) {
  // AND joins as text whatever its operands hold: two numbers give "57",
  // where a syntax v2 '+' would add them. A text on either side makes '+'
  // join; otherwise an empty text in front does.
  if (left.empty() || right.empty() || left[0] == '"' || right[0] == '"') return joinBinary(left, "+", right);
  // The empty text has to be joined to the left operand first, so that the second '+' already has
  // text on its left. For a - b and c the result is "" + (a - b) + c.
  return joinBinary(joinBinary("\"\"", "+", left), "+", right);
}

std::string emitExpr(const quib::Ast &node) {
  if (node.kind == quib::AstKind::Empty) return "";
  return emitAst(node);
}

// Checks text by running it through the v2 lexer and parser. Passing kNotFound accepts any number
// of statements; any other value must equal the count parsed, so text that splits into two
// statements fails when one is expected.
bool parsesAsV2(const std::string &text, size_t statements) {
  std::string error;
  uint32_t line = 0;
  std::vector<Tok> toks = lex(text, &error, &line);
  if (!error.empty()) return false;
  Program program = parse(toks);
  return program.err.empty() && (statements == kNotFound || program.body.size() == statements);
}

}  // namespace quib2::mig
