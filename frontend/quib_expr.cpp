// Expression phrases: tokenizer, precedence-climbing (Pratt) parser and the
// canonical expression formatter.

#include <algorithm>
#include <cstring>

#include "quib/frontend.h"
#include "text_ci.h"

namespace quib {
namespace {

using fe::isAlpha;
using fe::isDigit;
using fe::isSpace;
using fe::isWordChar;

// Word operators, matched in this order: a longer phrase stands before any
// shorter one that begins it. Words are separated by exactly one blank.
struct OpRow {
  const char *words;
  TokKind kind;
};
const OpRow kOps[] = {
    {"IS LESS THAN OR EQUAL TO", TokKind::LessOrEqual},
    {"IS GREATER THAN OR EQUAL TO", TokKind::GreaterOrEqual},
    {"IS LESS THAN", TokKind::Less},
    {"IS GREATER THAN", TokKind::Greater},
    {"IS EQUAL TO", TokKind::Equals},
    {"MULTIPLIED BY", TokKind::Multiply},
    {"MULTIPLY BY", TokKind::Multiply},
    {"DIVIDED BY", TokKind::Divide},
    {"SUBTRACT", TokKind::Subtract},
    {"MULTIPLY", TokKind::Multiply},
    {"DIVIDE", TokKind::Divide},
    {"EQUALS", TokKind::Equals},
    {"ADD", TokKind::Add},
    {"AND", TokKind::And},
    {"NOT", TokKind::Not},
};

// Binding power of the binary operators; 0 for every other kind.
int bindingPower(TokKind k) {
  switch (k) {
    case TokKind::Add:
    case TokKind::Subtract: return 30;
    case TokKind::Multiply:
    case TokKind::Divide: return 40;
    case TokKind::And: return 10;
    case TokKind::Equals:
    case TokKind::Less:
    case TokKind::Greater:
    case TokKind::LessOrEqual:
    case TokKind::GreaterOrEqual: return 20;
    default: return 0;
  }
}
constexpr int kNotPower = 50;  // the operand of NOT binds above every binary operator

// Deepest expression tree the parser builds. Parsing, lowering and freeing a
// tree all recurse once per level; 256 levels is far beyond any phrase a
// person writes and keeps every walk well inside the stack, also under
// AddressSanitizer. A deeper phrase is rejected (the parse stops early).
constexpr int kMaxExprDepth = kMaxExprHeight;

// Whole-word test: `word` at `pos` of `text`, not glued to a word character.
bool startsWord(const std::string &text, std::size_t pos, const char *word) {
  std::size_t n = std::strlen(word);
  if (pos > text.size() || text.size() - pos < n) return false;
  if (text.compare(pos, n, word) != 0) return false;
  if (pos + n < text.size() && isWordChar((unsigned char)text[pos + n])) return false;
  if (pos != 0 && isWordChar((unsigned char)text[pos - 1])) return false;
  return true;
}

const OpRow *matchOp(const std::string &upperText, std::size_t pos) {
  if (pos >= upperText.size()) return nullptr;
  // Most positions begin no operator: the first byte settles them.
  for (const OpRow &row : kOps)
    if (row.words[0] == upperText[pos] && startsWord(upperText, pos, row.words)) return &row;
  return nullptr;
}

std::size_t wordEnd(const std::string &s, std::size_t i) {
  while (i < s.size() && isWordChar((unsigned char)s[i])) ++i;
  return i;
}

struct ExprParser {
  const std::vector<Token> &tokens;
  std::size_t pos = 0;
  uint32_t line = 0;
  const ExprLower *lower = nullptr;
  bool tooDeep = false;

  const Token &cur() const { return tokens[std::min(pos, tokens.size() - 1)]; }
  void advance() {
    if (pos + 1 < tokens.size()) ++pos;
  }
  void report(const std::string &message) const {
    if (lower && lower->error) lower->error(line, message);
  }
  Ast node(AstKind kind, std::string text = {}) const {
    Ast a;
    a.kind = kind;
    a.text = std::move(text);
    a.line = line;
    return a;
  }
  bool enter(int depth) {
    if (depth < kMaxExprDepth) return true;
    if (!tooDeep) report("Expression is nested too deeply");
    tooDeep = true;
    return false;
  }

  // `depth` is the height the returned tree may still grow to, counted from
  // the root of the whole phrase; `height` receives the tree's own height.
  Ast parse(int minPower, int depth, int &height) {
    height = 1;
    if (!enter(depth)) return node(AstKind::Ident, "0");
    const Token &t = cur();  // the token list never changes during a parse
    advance();
    Ast left;
    switch (t.kind) {
      case TokKind::Word: left = node(AstKind::Ident, t.text); break;
      case TokKind::Number: left = node(AstKind::Number, t.text); break;
      case TokKind::String: left = node(AstKind::String, t.text); break;
      case TokKind::LParen: {
        int h = 0;
        Ast inner = parse(0, depth + 1, h);
        if (tooDeep) return inner;
        if (cur().kind == TokKind::RParen) advance();
        else report("Expected ')' in expression");
        left = node(AstKind::Group);
        left.kids.push_back(std::move(inner));
        height = h + 1;
        break;
      }
      case TokKind::Not: {
        int h = 0;
        Ast operand = parse(kNotPower, depth + 1, h);
        if (tooDeep) return operand;
        left = node(AstKind::Unary);
        left.op = TokKind::Not;
        left.kids.push_back(std::move(operand));
        height = h + 1;
        break;
      }
      default:
        report("Unexpected token in expression '" + t.text + "'");
        left = node(AstKind::Ident, "0");
        break;
    }
    for (;;) {
      TokKind op = cur().kind;
      int bp = bindingPower(op);
      if (bp == 0 || bp < minPower) break;
      // A left-leaning chain grows the tree without nesting the parse, so
      // its height is checked here as well.
      if (!enter(depth + height)) break;
      advance();
      int rh = 0;
      Ast right = parse(bp + 1, depth + 1, rh);
      if (tooDeep) break;
      Ast bin = node(AstKind::Binary);
      bin.op = op;
      bin.kids.push_back(std::move(left));
      bin.kids.push_back(std::move(right));
      left = std::move(bin);
      height = std::max(height, rh) + 1;
    }
    return left;
  }
};

// The conversational literal has no numeric escapes (its reader turns a
// backslash and any other byte into that byte), so other control bytes stay raw.
void writeStringLiteral(std::string &out, const std::string &content) {
  out += '"';
  for (char c : content) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += '"';
}

bool isOtherText(const Token &t, char c) { return t.kind == TokKind::Other && t.text.size() == 1 && t.text[0] == c; }
bool isHighByte(const Token &t) {
  return t.kind == TokKind::Other && t.text.size() == 1 && (unsigned char)t.text[0] >= 0x80;
}

// Tokens whose text is exactly their source bytes (a THE-name may be shorter
// than its source, which only ever makes it look less adjacent).
bool isPlain(const Token &t) {
  return t.kind == TokKind::Word || t.kind == TokKind::Number || isHighByte(t);
}

// A minus sign that begins an operand starts a negative number written right
// after it: first in the phrase, after an operator, an opening parenthesis or
// a comma, or apart from the token before it (after a phrase word such as
// WITH or THEN, which are names to the tokenizer).
bool startsOperand(const std::string &phrase, const Token &minus, const Token *prev) {
  if (!prev) return true;
  const TokKind k = prev->kind;
  if ((k >= TokKind::Add && k <= TokKind::Not) || k == TokKind::LParen || isOtherText(*prev, ',')) return true;
  return minus.pos > 0 && isSpace((unsigned char)phrase[minus.pos - 1]);
}

// Whether two written tokens joined without a blank read back as the same
// two tokens: "x" and "." do, but "." and "5" would read as the number .5,
// and "5" and "." as the number 5.
bool readsBackJoined(const std::string &left, const std::string &right, const Token &a, const Token &b);

// The canonical spelling, once; formatExpr checks that it is a fixed point.
std::string formatOnce(const std::string &phrase);

}  // namespace

bool isOneName(const std::string &phrase) {
  if (phrase.empty() || !(isAlpha((unsigned char)phrase[0]) || phrase[0] == '_')) return false;
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (!isWordChar((unsigned char)phrase[i])) return false;
    if (phrase[i] == '_' && i + 1 < phrase.size() && phrase[i + 1] == '_') return false;
  }
  // Only the operators of one word can match a whole name.
  if (phrase.size() > 8) return true;
  return matchOp(fe::toUpperCopy(phrase), 0) == nullptr;
}

bool beginsWithArithmetic(const std::string &phrase) {
  std::size_t i = 0;
  while (i < phrase.size() && isSpace((unsigned char)phrase[i])) ++i;
  // Longer than the longest operator and the byte after it: what decides
  // the first token, upper-cased without copying the whole phrase.
  const OpRow *row = matchOp(fe::toUpperCopy(std::string_view(phrase).substr(i, 32)), 0);
  if (!row) return false;
  const TokKind k = row->kind;
  return k == TokKind::Add || k == TokKind::Subtract || k == TokKind::Multiply || k == TokKind::Divide;
}

std::vector<Token> tokenizeExpr(const std::string &phrase) {
  const std::string up = fe::toUpperCopy(phrase);
  std::vector<Token> out;
  std::size_t i = 0, n = phrase.size();
  auto push = [&](TokKind k, std::string text, std::size_t at, std::size_t end) {
    out.push_back(Token{k, std::move(text), at, end});
  };
  for (;;) {
    while (i < n && isSpace((unsigned char)phrase[i])) ++i;
    if (i >= n) break;
    const std::size_t start = i;
    const unsigned char c = (unsigned char)phrase[i];
    if (c == '"' || c == '\'') {
      std::string content;
      ++i;
      while (i < n && (unsigned char)phrase[i] != c) {
        if (phrase[i] == '\\' && i + 1 < n) {
          char e = phrase[i + 1];
          content += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
          i += 2;
        } else {
          content += phrase[i++];
        }
      }
      if (i < n) ++i;  // the closing quote; an unclosed literal runs to the end
      push(TokKind::String, std::move(content), start, i);
      continue;
    }
    if (c == '(') { push(TokKind::LParen, "(", i, i + 1); ++i; continue; }
    if (c == ')') { push(TokKind::RParen, ")", i, i + 1); ++i; continue; }
    if (isDigit(c) || (c == '.' && i + 1 < n && isDigit((unsigned char)phrase[i + 1]))) {
      while (i < n && (isDigit((unsigned char)phrase[i]) || phrase[i] == '.')) ++i;
      push(TokKind::Number, phrase.substr(start, i - start), start, i);
      continue;
    }
    if (const OpRow *row = matchOp(up, i)) {
      std::size_t len = std::strlen(row->words);
      push(row->kind, phrase.substr(i, len), start, i + len);
      i += len;
      continue;
    }
    if (isAlpha(c) || c == '_') {
      i = wordEnd(phrase, i);
      std::size_t last = i;  // past the last word taken
      std::string text = phrase.substr(start, i - start);
      if (fe::toUpperCopy(text) == "THE") {
        // A THE-name absorbs the following words up to an operator.
        for (;;) {
          while (i < n && isSpace((unsigned char)phrase[i])) ++i;
          if (i >= n) break;
          unsigned char d = (unsigned char)phrase[i];
          if (!(isAlpha(d) || d == '_') || matchOp(up, i)) break;
          std::size_t e = wordEnd(phrase, i);
          text += ' ';
          text.append(phrase, i, e - i);
          i = last = e;
        }
      }
      push(TokKind::Word, std::move(text), start, last);
      continue;
    }
    push(TokKind::Other, std::string(1, phrase[i]), start, i + 1);
    ++i;
  }
  push(TokKind::End, "", n, n);
  return out;
}

Ast parseExprAst(const std::vector<Token> &tokens, uint32_t line, const ExprLower &lower,
                 std::size_t *consumed) {
  if (tokens.empty() || tokens[0].kind == TokKind::End) {
    if (consumed) *consumed = 0;
    Ast zero;
    zero.kind = AstKind::Number;
    zero.text.assign(1, '0');  // not = "0": g++ 12 warns falsely (-Wrestrict) there
    return zero;
  }
  ExprParser p{tokens};
  p.line = line;
  p.lower = &lower;
  int height = 0;
  Ast tree = p.parse(0, 0, height);
  if (consumed) {
    // A phrase nested too deeply never counts as fully used.
    std::size_t at = std::min(p.pos, tokens.size() - 1);
    if (p.tooDeep && tokens[at].kind == TokKind::End) at = tokens.size() - 2;
    *consumed = at;
  }
  return tree;
}

namespace {
bool readsBackJoined(const std::string &left, const std::string &right, const Token &a, const Token &b) {
  const std::vector<Token> toks = tokenizeExpr(left + right);
  return toks.size() == 3 && toks[0].kind == a.kind && toks[1].kind == b.kind && toks[1].pos == left.size();
}

std::string formatOnce(const std::string &phrase) {
  const std::vector<Token> toks = tokenizeExpr(phrase);
  std::string out, piece, last;
  bool glue = true, sign = false, inNumber = false;
  const Token *prev = nullptr;
  for (const Token &t : toks) {
    if (t.kind == TokKind::End) break;
    piece.clear();
    if (t.kind == TokKind::String) writeStringLiteral(piece, t.text);
    else piece = t.text;
    // A multi-byte character stays whole, and stays joined to the letters it
    // touches in the source (a name such as café is one name).
    bool sameChar = prev && (isHighByte(*prev) || isHighByte(t)) && isPlain(*prev) && isPlain(t) &&
                    t.pos == prev->pos + prev->text.size();
    // A negative number keeps its sign: "- 2.5" would not read back as one.
    bool negative = sign && t.kind == TokKind::Number && t.pos == prev->pos + 1;
    // A number the tokenizer reads in pieces (1e3, 2.5e-3, 0x1.8p1) stays as
    // written: each piece that touches the one before it stays on it.
    bool touches = prev && (isPlain(*prev) || prev->kind == TokKind::Other) &&
                   t.pos == prev->pos + prev->text.size();
    bool exponentSign = (isOtherText(t, '-') || isOtherText(t, '+')) && prev && prev->kind == TokKind::Word &&
                        std::strchr("eEpP", prev->text.back()) != nullptr;
    bool numberPiece = inNumber && touches &&
                       (t.kind == TokKind::Word || t.kind == TokKind::Number || isOtherText(t, '.') || exponentSign);
    bool joined = t.kind == TokKind::RParen || glue || sameChar || negative || numberPiece || isOtherText(t, ',') ||
                  isOtherText(t, '.');
    // The first token never has a blank before it; a join that would merge
    // two tokens gets its blank.
    if (prev && !(joined && readsBackJoined(last, piece, *prev, t))) out += ' ';
    out += piece;
    glue = t.kind == TokKind::LParen || isOtherText(t, '.');
    sign = isOtherText(t, '-') && startsOperand(phrase, t, prev);
    inNumber = numberPiece || (t.kind == TokKind::Number && !(touches && prev->kind == TokKind::Word));
    last.swap(piece);
    prev = &t;
  }
  return out;
}

}  // namespace

namespace {

// Blanks FMT may change: those beside an operator word, a parenthesis or a
// comma, which every reader of a phrase skips.
bool blanksFree(const Token &t) {
  return (t.kind >= TokKind::Add && t.kind <= TokKind::Not) || t.kind == TokKind::LParen ||
         t.kind == TokKind::RParen || isOtherText(t, ',');
}

// A literal FMT may spell anew: closed, written without escapes, and holding
// no quote or control byte that a new spelling would have to escape (the
// phrase compiler and Play read quotes without escapes).
bool plainLiteral(const std::string &spelling, const std::string &content) {
  if (spelling.size() < 2 || spelling.back() != spelling.front()) return false;
  if (spelling.find('\\') != std::string::npos) return false;
  for (char c : content)
    if (c == '"' || (unsigned char)c < 0x20) return false;
  return true;
}

// Whether `out` says what `phrase` says to every reader of the language, not
// only to the tokenizer: the Build's phrase compiler and Play read the text
// itself, where blanks next to a symbol or a quote, between plain words and
// inside a literal are part of what is written ('it's fine', +5, a // b,
// Hello  there). Only blanks next to operator words, parentheses and commas
// may change, and literals only their quotes.
bool saysTheSame(const std::string &phrase, const std::string &out) {
  const std::vector<Token> a = tokenizeExpr(phrase), b = tokenizeExpr(out);
  if (a.size() != b.size()) return false;
  auto span = [](const std::string &s, const Token &t) { return s.substr(t.pos, t.end - t.pos); };
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].text != b[i].text) return false;
    const std::string was = span(phrase, a[i]), now = span(out, b[i]);
    if (was != now && (a[i].kind != TokKind::String || !plainLiteral(was, a[i].text))) return false;
    if (a[i + 1].kind == TokKind::End) break;
    const std::string gapWas = phrase.substr(a[i].end, a[i + 1].pos - a[i].end);
    const std::string gapNow = out.substr(b[i].end, b[i + 1].pos - b[i].end);
    if (gapWas != gapNow && !blanksFree(a[i]) && !blanksFree(a[i + 1])) return false;
  }
  return true;
}

// The phrase as written, without the blanks around it; blanks that end an
// unclosed literal are its text.
std::string asWritten(const std::string &phrase) {
  const std::vector<Token> toks = tokenizeExpr(phrase);
  const bool openLiteral = toks.size() > 1 && toks[toks.size() - 2].kind == TokKind::String &&
                           !plainLiteral(phrase.substr(toks[toks.size() - 2].pos), toks[toks.size() - 2].text) &&
                           toks[toks.size() - 2].end == phrase.size();
  std::size_t from = 0;
  while (from < phrase.size() && isSpace((unsigned char)phrase[from])) ++from;
  return openLiteral ? phrase.substr(from) : fe::trimCopy(phrase);
}

}  // namespace

std::string formatExpr(const std::string &phrase) {
  // A phrase holding a triple quote is kept as written: the line splitter
  // reads every triple quote as the start or end of a multi-line run, so
  // re-spelling its literals would move line boundaries.
  if (phrase.find("\"\"\"") != std::string::npos) return fe::trimCopy(phrase);
  // Blanks may change how words group beyond a pair of tokens (words that
  // were apart by several blanks become one word operator). A spelling that
  // a second run would change again is not canonical: the phrase then stays
  // as written, which is a fixed point itself.
  std::string out = formatOnce(phrase);
  if (formatOnce(out) != out || !saysTheSame(phrase, out)) return asWritten(phrase);
  return out;
}

}  // namespace quib
