// Expression phrases: English operator words split the text, the pieces are
// compiled recursively. Grouping follows the Build compiler: joining with AND
// binds loosest, then comparisons, then ADD/SUBTRACT, then MULTIPLY/DIVIDE;
// operators of one level group left to right. Quoted text and parentheses
// are never split, and an ASK (or NEW, MAKE LIST) with a WITH takes the rest
// of the phrase as its arguments.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "compiler_state.h"

namespace quib::playc {

namespace {

struct BinaryWord {
  const char *sep;  // upper case, blanks included
  int level;        // higher binds tighter
  Op op;
  bool negate;  // the result is NOT op (>= is NOT <, <= is NOT >)
};

// Longer phrases first where one begins another.
const BinaryWord kBinaryWords[] = {
    {" AND ", 1, Op::ADD, false},
    {" IS GREATER THAN OR EQUAL TO ", 2, Op::LESS, true},
    {" IS LESS THAN OR EQUAL TO ", 2, Op::GREATER, true},
    {" IS GREATER THAN ", 2, Op::GREATER, false},
    {" IS LESS THAN ", 2, Op::LESS, false},
    {" IS EQUAL TO ", 2, Op::EQUAL, false},
    {" EQUALS ", 2, Op::EQUAL, false},
    {" IS NOT ", 2, Op::EQUAL, true},
    {" ADD ", 3, Op::ADD, false},
    {" SUBTRACT ", 3, Op::SUBTRACT, false},
    {" MULTIPLIED BY ", 4, Op::MULTIPLY, false},
    {" MULTIPLY BY ", 4, Op::MULTIPLY, false},
    {" MULTIPLY ", 4, Op::MULTIPLY, false},
    {" DIVIDED BY ", 4, Op::DIVIDE, false},
    {" DIVIDE ", 4, Op::DIVIDE, false},
};

// Phrases that, once their WITH is reached, own everything after it.
const char *const kGreedyStarts[] = {"ASK ", "NEW ", "CREATE ", "MAKE OBJECT ", "MAKE LIST WITH "};

// Prefix arithmetic: ADD 2 AND 3, SUBTRACT 5 AND 3, MULTIPLY BY 4 AND 5.
struct PrefixWord {
  const char *word;
  Op op;
};
const PrefixWord kPrefixWords[] = {
    {"ADD ", Op::ADD}, {"SUBTRACT ", Op::SUBTRACT}, {"MULTIPLY ", Op::MULTIPLY}, {"DIVIDE ", Op::DIVIDE}};

const PrefixWord *prefixWordOf(const std::string &text) {
  for (const PrefixWord &p : kPrefixWords)
    if (startsWithCI(text, p.word)) return &p;
  return nullptr;
}

// Where the operator search ends: at the first ASK, NEW or MAKE LIST whose
// own text has a WITH, since its arguments run to the end of the phrase.
// `blanks` are the blanks outside quotes and parentheses; one pass.
size_t greedyLimit(const std::string &text, const std::vector<size_t> &blanks) {
  size_t lastWith = std::string::npos;
  for (size_t pos : blanks)
    if (startsWithCI(std::string_view(text).substr(pos), " WITH ")) lastWith = pos;
  for (size_t b = 0; b <= blanks.size(); b++) {
    size_t pos = b == 0 ? 0 : blanks[b - 1] + 1;
    std::string_view here = std::string_view(text).substr(pos);
    for (const char *word : kGreedyStarts) {
      if (!startsWithCI(here, word)) continue;
      if (std::string_view(word) == "MAKE LIST WITH " || (lastWith != std::string::npos && lastWith > pos)) return pos;
    }
  }
  return text.size();
}

// The operator word of a separator, without its blanks: "IS LESS THAN".
std::string wordOf(const BinaryWord *w) { return trim(w->sep); }

}  // namespace

void Compiler::compileArgs(const std::vector<std::string> &args, unsigned line) {
  for (const std::string &a : args) compileExpression(a, line);
}

bool Compiler::compileBinaryPhrase(const std::string &text, unsigned line) {
  std::vector<size_t> blanks = blanksOutside(text);
  size_t limit = greedyLimit(text, blanks);
  // A prefix phrase owns its first AND: ADD 2 AND 3 is one sum.
  size_t prefixAnd = prefixWordOf(text) ? findOutside(text, " AND ") : std::string::npos;
  // Every operator word outside quotes and parentheses, in order.
  struct Found {
    size_t pos;
    const BinaryWord *word;
  };
  std::vector<Found> found;
  int loosest = 0;
  for (size_t pos : blanks) {
    if (pos >= limit) break;
    if (pos == prefixAnd) continue;
    std::string_view here = std::string_view(text).substr(pos);
    for (const BinaryWord &w : kBinaryWords) {
      if (!startsWithCI(here, w.sep)) continue;
      found.push_back({pos, &w});
      if (loosest == 0 || w.level < loosest) loosest = w.level;
      break;
    }
  }
  if (found.empty()) return false;
  // The loosest level splits the phrase; its pieces group left to right, so
  // a chain of any length is one loop here, not one level of nesting per
  // operator (only parentheses and tighter levels nest).
  size_t start = 0;
  const BinaryWord *pending = nullptr;
  auto piece = [&](size_t end) {
    compileExpression(text.substr(start, end - start), line);
    if (pending != nullptr) {
      emit(pending->op, line);
      if (pending->negate) emit(Op::NOT, line);
    }
  };
  for (const Found &f : found) {
    if (f.word->level != loosest) continue;
    // Two words of one level sharing a blank ("x ADD ADD y") have nothing
    // between them.
    if (f.pos < start) {
      fail(line, "Missing a value between " + wordOf(pending) + " and " + wordOf(f.word) + ".");
      return true;
    }
    piece(f.pos);
    if (hadError) return true;
    pending = f.word;
    start = f.pos + std::strlen(f.word->sep);
  }
  piece(text.size());
  return true;
}

void Compiler::compileExpression(std::string text, unsigned line) {
  text = trim(text);
  if (hadError) return;
  if (text.empty()) return emit(Op::NIL, line);
  if (phraseDepth >= kMaxPhraseDepth) return fail(line, "Expression is nested too deeply.");
  struct Depth {
    int &d;
    explicit Depth(int &x) : d(x) { d++; }
    ~Depth() { d--; }
  } depth(phraseDepth);

  if (compileBinaryPhrase(text, line)) return;

  if (const PrefixWord *p = prefixWordOf(text)) {
    std::string rest = restAfter(text, std::string(p->word).size()), a, b;
    if (p->op == Op::MULTIPLY && startsWithCI(rest, "BY ")) rest = restAfter(rest, 3);
    if (splitAt(rest, " AND ", a, b)) {
      compileExpression(a, line);
      compileExpression(b, line);
      return emit(p->op, line);
    }
  }

  if (startsWithCI(text, "ASK ")) return compileAskCall(text, line);
  if (const char *kw = startsWithCI(text, "MAKE OBJECT ") ? "MAKE OBJECT "
                       : startsWithCI(text, "CREATE ")    ? "CREATE "
                       : startsWithCI(text, "NEW ")       ? "NEW "
                                                          : nullptr) {
    std::string rest = restAfter(text, std::string(kw).size()), blueprint = rest, argText;
    splitAt(rest, " WITH ", blueprint, argText);
    std::vector<std::string> args = splitArgs(argText);
    if (!countFits(args.size(), "arguments", line)) return;
    emitGetVariable(blueprint, line);
    compileArgs(args, line);
    return emitWithByte(Op::CONSTRUCT, static_cast<uint8_t>(args.size()), line);
  }
  if (startsWithCI(text, "NOT ")) {
    compileExpression(restAfter(text, 4), line);
    return emit(Op::NOT, line);
  }
  if (startsWithCI(text, "MAKE LIST WITH ")) {
    std::vector<std::string> items = splitArgs(restAfter(text, 15));
    if (!countFits(items.size(), "list items", line)) return;
    compileArgs(items, line);
    return emitWithByte(Op::MAKE_ARRAY, static_cast<uint8_t>(items.size()), line);
  }
  std::string before, after;
  if (startsWithCI(text, "ITEM AT ") && splitAt(restAfter(text, 8), " OF ", before, after)) {
    compileExpression(after, line);
    compileExpression(before, line);
    return emit(Op::GET_INDEX, line);
  }
  if (splitAt(text, " OF ", before, after) && isName(before)) {
    compileExpression(after, line);
    return emitWithByte(Op::GET_PROP, identifierConstant(before, line), line);
  }
  compilePrimary(text, line);
}

void Compiler::compileAskCall(const std::string &text, unsigned line) {
  std::string body = restAfter(text, 4);
  // The arguments after WITH belong to the call whatever they hold, so the
  // method form's TO is looked for before the WITH only.
  std::string head = body, argText;
  splitAt(body, " WITH ", head, argText);
  std::vector<std::string> args = splitArgs(argText);
  if (!countFits(args.size(), "arguments", line)) return;
  std::string receiver, method;
  if (splitAt(head, " TO ", receiver, method)) {
    compileExpression(receiver, line);
    compileArgs(args, line);
    emitWithByte(Op::INVOKE, identifierConstant(method, line), line);
  } else {
    if (!isName(head)) return fail(line, "Cannot parse expression: " + head);
    emitGetVariable(head, line);
    compileArgs(args, line);
    emit(Op::CALL, line);
  }
  emitByte(static_cast<uint8_t>(args.size()), line);
}

void Compiler::compilePrimary(std::string text, unsigned line) {
  text = trim(text);
  size_t n = text.size();
  if (n >= 2 && (text[0] == '"' || text[0] == '\'') && text[n - 1] == text[0]) {
    std::string inside = text.substr(1, n - 2);
    // Conversational literals hold their characters as written; syntax v2
    // lowered here writes its own literals, escapes and all.
    if (source != nullptr && source->fromV2(line)) inside = unescape(inside);
    return emitWithByte(Op::CONSTANT, textConstant(inside, line), line);
  }
  // Parentheses group as in the Build.
  if (wholeInParens(text)) return compileExpression(text.substr(1, n - 2), line);
  if (startsWithCI(text, "SELF.")) {
    if (!inMethod) return fail(line, "SELF is only valid inside methods / WHEN BORN.");
    emitWithByte(Op::GET_LOCAL, 0, line);
    emitFieldPath(restAfter(text, 5), line, false);
    return;
  }
  bool words = text.find(' ') != std::string::npos;
  for (unsigned char c : text)
    if (!std::isalpha(c) && !std::isspace(c)) words = false;
  if (words) return emitWithByte(Op::CONSTANT, textConstant(text, line), line);

  std::string upper = toUpper(text);
  if (upper == "TRUE" || upper == "YES") return emit(Op::TRUE, line);
  if (upper == "FALSE" || upper == "NO") return emit(Op::FALSE, line);
  if (upper == "NIL" || upper == "NONE" || upper == "NOTHING") return emit(Op::NIL, line);
  if (upper == "SELF") {
    if (!inMethod) return fail(line, "SELF is only valid inside methods / WHEN BORN.");
    return emitWithByte(Op::GET_LOCAL, 0, line);
  }
  if (n > 0) {
    char *end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() + n && !std::isspace(static_cast<unsigned char>(text[0])))
      return emitWithByte(Op::CONSTANT, numberConstant(value, line), line);
  }
  // A word that begins with a digit was meant as a number, not a name.
  if (n > 0 && std::isdigit(static_cast<unsigned char>(text[0])) && text.find(' ') == std::string::npos)
    return fail(line, "'" + text + "' is not a number: a number is digits with at most one '.' and an optional "
                                   "exponent (1.5, 2.5e-3)");
  size_t dot = text.find('.');
  if (dot != std::string::npos && dot != 0 && dot + 1 < n) {
    std::string object = text.substr(0, dot), path = text.substr(dot + 1);
    if (isName(object) && isFieldPath(path)) {
      emitGetVariable(object, line);
      emitFieldPath(path, line, false);
      return;
    }
  }
  if (isName(text)) return emitGetVariable(text, line);
  fail(line, "Cannot parse expression: " + text);
}

bool Compiler::isFieldPath(const std::string &path) {
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    if (!isName(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Reads the fields of a path (a.b.c) from the object on the stack, one
// after the other; with allButLast the last name is left unread and given
// back, for a SET to write.
std::string Compiler::emitFieldPath(const std::string &path, unsigned line, bool allButLast) {
  if (!isFieldPath(path)) {
    fail(line, "Cannot parse expression: " + path);
    return "";
  }
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string field = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (dot == std::string::npos && allButLast) return field;
    emitWithByte(Op::GET_PROP, identifierConstant(field, line), line);
    if (dot == std::string::npos) return field;
    start = dot + 1;
  }
}

}  // namespace quib::playc
