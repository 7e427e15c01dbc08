// Text assembler and listing of Play bytecode.

#include "quib/play/assembler.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quib {

namespace {

// The quoted flag survives tokenizing because it changes meaning: a quoted "nil" becomes a string
// constant, and a quoted "x:" at the start of a line is no label.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line at blanks; "..." is one token with \n \t \" \\ escapes; a ';'
// outside quotes starts a comment.
bool tokenize(const std::string &line, std::vector<Token> &out, std::string &error) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      i++;
    } else if (c == ';') {
      break;
    } else if (c == '"') {
      Token t{"", true};
      // The first i++ steps over the opening quote, and the loop stops on the closing one.
      for (i++;; i++) {
        if (i >= line.size()) {
          error = "unterminated string";
          return false;
        }
        if (line[i] == '"') break;
        // A backslash that ends the line has nothing to escape. It is kept as an ordinary
        // character, and the next pass reports the unterminated string.
        if (line[i] == '\\' && i + 1 < line.size()) {
          char e = line[++i];
          t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
        } else {
          t.text += line[i];
        }
      }
      i++;
      out.push_back(t);
    } else {
      // A quote inside a bare word does not end it, so a"b is one token, while a ';' cuts the word
      // even without a blank before it.
      size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != ';') i++;
      out.push_back(Token{line.substr(start, i - start), false});
    }
  }
  return true;
}

bool parseNumber(const std::string &s, double &out) {
  if (s.empty()) return false;
  char *end = nullptr;
  // strtod also takes forms such as 1e3, 0x10, inf and nan, so these count as number constants.
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

bool parseInt(const std::string &s, long lo, long hi, long &out) {
  // With an empty string strtol stops where it started, which is also the end, so the full-match
  // test below would accept it as 0.
  if (s.empty()) return false;
  char *end = nullptr;
  // Base 0 lets the prefix choose: 0x10 is 16 and 010 is 8. out is written even when the result is
  // false, so use it only after true.
  out = std::strtol(s.c_str(), &end, 0);
  return end == s.c_str() + s.size() && out >= lo && out <= hi;
}

// The opcode of an instruction name, 0 for none.
int opcodeNamed(const std::string &name) {
// The list expands to one exact, case-sensitive comparison for each opcode. Zero is free to mean
// "none" because the opcode values start at 1.
#define QUIB_PLAY_OP_NAMED(op, value, first, second) \
  if (name == #op) return value;
  QUIB_PLAY_OPCODES(QUIB_PLAY_OP_NAMED)
#undef QUIB_PLAY_OP_NAMED
  return 0;
}

// One chunk being written: the script's or a function's.
struct Unit {
  // Points into the Assembly or into a function object, not into the Unit, so it stays valid when
  // the units vector grows and moves its elements.
  Chunk *chunk;
  ObjFunction *function;  // null for the script
  // Label name to code offset. Each unit has its own map, so two functions can use the same label
  // and a jump cannot leave its function.
  std::unordered_map<std::string, int> labels;
  struct Fixup {
    // Offset of the opcode byte; the two distance bytes follow at +1 and +2.
    int opOffset;
    std::string label;
    int textLine;
  };
  std::vector<Fixup> fixups;
};

// Units form a stack: .fn pushes one, .end resolves and pops it, and bytes go to the top one, so
// functions may nest. Feed line() the text in order and stop at the first false, then call
// finish() once; the script's own labels are resolved there.
class Assembler {
 public:
  Assembler(Heap &heap, Assembly &result) : heap(heap), result(result) {
    units.push_back(Unit{&result.chunk, nullptr, {}, {}});
  }

  bool line(const std::string &text, int textLine) {
    this->textLine = textLine;
    std::vector<Token> tokens;
    std::string error;
    if (!tokenize(text, tokens, error)) return fail(error);
    size_t i = 0;
    // "12:" sets the source line, "name:" defines a label.
    while (i < tokens.size() && !tokens[i].quoted && tokens[i].text.size() > 1 &&
           tokens[i].text.back() == ':') {
      std::string head = tokens[i].text.substr(0, tokens[i].text.size() - 1);
      long n;
      if (parseInt(head, 0, 0xFFFFFFFFL, n))
        sourceLine = static_cast<unsigned>(n);
      else if (!units.back().labels.emplace(head, codeSize()).second)
        return fail("label '" + head + "' defined twice");
      i++;
    }
    // Blank lines, comment lines and lines with just labels end here, after their labels have
    // taken effect.
    if (i == tokens.size()) return true;
    std::vector<Token> rest(tokens.begin() + i, tokens.end());
    if (rest[0].text[0] == '.' && !rest[0].quoted) return directive(rest);
    return instruction(rest);
  }

  bool finish() {
    // The script's unit is never popped, so a second unit at the end of the text is a function
    // still open; the innermost one is named.
    if (units.size() > 1) return fail("'.fn " + units.back().function->name + "' has no .end");
    return resolve(units.back());
  }

 private:
  Chunk &chunk() { return *units.back().chunk; }
  int codeSize() { return static_cast<int>(chunk().code.size()); }

  bool fail(const std::string &message) {
    // The first message wins. When constantValue() fails on an unknown symbol, the more general
    // ".const needs one value" that follows does not replace it.
    if (result.error.empty()) result.error = "line " + std::to_string(textLine) + ": " + message;
    return false;
  }

  bool directive(const std::vector<Token> &t) {
    const std::string &d = t[0].text;
    if (d == ".fn") {
      long arity;
      if (t.size() < 3 || !parseInt(t[2].text, 0, 255, arity)) return fail(".fn needs a name and an arity");
      // "symbol=name" registers the function under another symbol than its
      // name, so that several blueprints can each have a "born".
      std::string symbol = t[1].text, name = t[1].text;
      // "Cat.born=born" registers the symbol Cat.born for a function named born; without '=' the
      // symbol and the name are the same.
      size_t eq = symbol.find('=');
      if (eq != std::string::npos) {
        name = symbol.substr(eq + 1);
        symbol.resize(eq);
      }
      ObjFunction *fn = heap.allocateFunction(name, static_cast<int>(arity));
      for (size_t i = 3; i < t.size(); i++) {
        if (t[i].text == "method")
          fn->isMethod = true;
        else if (t[i].text == "static")
          fn->isStatic = true;
        else if (t[i].text == "private")
          fn->isPrivate = true;
        else
          return fail("unknown .fn flag '" + t[i].text + "'");
      }
      // Registered before its body is read, so the body can refer to the function with @. A later
      // .fn or .contract with the same symbol replaces the entry, but constants already written
      // keep the earlier object.
      result.symbols[symbol] = fn;
      units.push_back(Unit{&fn->chunk, fn, {}, {}});
      return true;
    }
    if (d == ".end") {
      if (units.size() == 1) return fail(".end without .fn");
      // Must run before the pop, because the labels and fixups live in the unit. Afterwards bytes
      // go to the enclosing unit again.
      if (!resolve(units.back())) return false;
      units.pop_back();
      return true;
    }
    if (d == ".upvalue") {
      long index;
      if (units.back().function == nullptr || t.size() != 3 ||
          (t[1].text != "local" && t[1].text != "outer") || !parseInt(t[2].text, 0, 255, index))
        return fail(".upvalue needs 'local' or 'outer' and an index, inside .fn");
      // Order matters: a CLOSURE that names this function copies the pairs as they stand at that
      // moment, so .upvalue lines come before it.
      units.back().function->upvalues.push_back(
          UpvalueDesc{static_cast<uint8_t>(t[1].text == "local"), static_cast<uint8_t>(index)});
      return true;
    }
    if (d == ".contract") {
      if (t.size() < 2) return fail(".contract needs a name");
      ObjContract *c = heap.allocateContract(t[1].text);
      for (size_t i = 2; i < t.size(); i++) {
        // Splits at the last slash, so a/b/2 is method a/b with arity 2. An arity of -1 is
        // accepted too; the contract compiler stores it for a method written without WITH.
        size_t slash = t[i].text.rfind('/');
        long arity;
        if (slash == std::string::npos || !parseInt(t[i].text.substr(slash + 1), -1, 255, arity))
          return fail("contract method needs name/arity");
        c->methods[t[i].text.substr(0, slash)] = static_cast<int32_t>(arity);
      }
      result.symbols[c->name] = c;
      return true;
    }
    if (d == ".byte") {
      for (size_t i = 1; i < t.size(); i++) {
        long b;
        if (!parseInt(t[i].text, 0, 255, b)) return fail("bad byte '" + t[i].text + "'");
        chunk().writeByte(static_cast<uint8_t>(b), sourceLine);
      }
      return true;
    }
    if (d == ".const") {
      Value v;
      if (t.size() != 2 || !constantValue(t[1], v)) return fail(".const needs one value");
      // Adds to the pool without writing code. Equal values are not merged, so the index is the
      // number of constants added before, ready for use as #N.
      chunk().addConstant(v);
      return true;
    }
    return fail("unknown directive '" + d + "'");
  }

  bool constantValue(const Token &t, Value &v) {
    double d;
    // Tested first so that quoted text is a string whatever it spells, and so that an empty string
    // never reaches the tests for bare words.
    if (t.quoted)
      v = Value::object(heap.allocateString(t.text));
    else if (t.text == "nil")
      v = Value::nil();
    else if (t.text == "true")
      v = Value::boolean(true);
    else if (t.text == "false")
      v = Value::boolean(false);
    else if (t.text[0] == '@') {
      // Symbols resolve at once, not at the end like labels, so a function or contract has to
      // appear in the text before an @ refers to it.
      auto it = result.symbols.find(t.text.substr(1));
      if (it == result.symbols.end()) return fail("unknown symbol '" + t.text + "'");
      v = Value::object(it->second);
    } else if (parseNumber(t.text, d))
      v = Value::number(d);
    else
      return fail("bad constant '" + t.text + "'");
    return true;
  }

  // Writes a constant operand: "#N" is a raw index, anything else a new constant.
  bool constantOperand(const Token &t, bool isName) {
    long index;
    if (!t.quoted && t.text[0] == '#' && parseInt(t.text.substr(1), 0, 255, index)) {
      chunk().writeByte(static_cast<uint8_t>(index), sourceLine);
      return true;
    }
    Value v;
    // A name is taken as text whether quoted or not: nil, 12 or @x here become strings, not the
    // values they would be as constants.
    if (isName)
      v = Value::object(heap.allocateString(t.text));
    else if (!constantValue(t, v))
      return false;
    int at = chunk().addConstant(v);
    if (at >= kMaxConstants) return fail("too many constants");
    chunk().writeByte(static_cast<uint8_t>(at), sourceLine);
    return true;
  }

  bool operand(Operand kind, const Token &t, int opOffset) {
    long n;
    switch (kind) {
      case Operand::Constant: return constantOperand(t, false);
      case Operand::Name: return constantOperand(t, true);
      case Operand::Byte:
        if (!parseInt(t.text, 0, 255, n)) return fail("bad byte operand '" + t.text + "'");
        chunk().writeByte(static_cast<uint8_t>(n), sourceLine);
        return true;
      case Operand::Jump:
        // A number is the distance itself and is written unchanged; other text is a label.
        if (parseInt(t.text, 0, kMaxJump, n)) {
          chunk().writeShort(static_cast<uint16_t>(n), sourceLine);
        } else {
          units.back().fixups.push_back({opOffset, t.text, textLine});
          // The placeholder takes the same two bytes as the final distance, so label offsets
          // recorded after it are already right.
          chunk().writeShort(0xFFFF, sourceLine);
        }
        return true;
      case Operand::None: return true;
    }
    return true;
  }

  bool instruction(const std::vector<Token> &t) {
    int op = opcodeNamed(t[0].text);
    if (op == 0) return fail("unknown instruction '" + t[0].text + "'");
    const OpInfo &info = opInfo(static_cast<uint8_t>(op));
    size_t wanted = (info.first != Operand::None) + (info.second != Operand::None);
    bool closure = op == static_cast<int>(Op::CLOSURE);
    if (t.size() - 1 != wanted && !(closure && t.size() > 2))
      return fail(t[0].text + " takes " + std::to_string(wanted) + " operand(s)");
    // Taken before the opcode is written, since resolve() finds the opcode and its distance bytes
    // from this offset.
    int opOffset = codeSize();
    chunk().write(static_cast<Op>(op), sourceLine);
    if (info.first != Operand::None && !operand(info.first, t[1], opOffset)) return false;
    if (info.second != Operand::None && !operand(info.second, t[2], opOffset)) return false;
    if (closure) {
      // Explicit pair bytes, or else the named function's own captures.
      if (t.size() > 2) {
        for (size_t i = 2; i < t.size(); i++) {
          long b;
          if (!parseInt(t[i].text, 0, 255, b)) return fail("bad CLOSURE pair byte '" + t[i].text + "'");
          chunk().writeByte(static_cast<uint8_t>(b), sourceLine);
        }
      } else if (t[1].text[0] == '@') {
        Obj *o = result.symbols[t[1].text.substr(1)];
        if (o->kind == ObjKind::Function)
          for (UpvalueDesc u : static_cast<ObjFunction *>(o)->upvalues) {
            // One pair for each capture, local flag first and then index, in the order in which
            // disassemble() reads them back.
            chunk().writeByte(u.isLocal, sourceLine);
            chunk().writeByte(u.index, sourceLine);
          }
      }
    }
    return true;
  }

  bool resolve(Unit &unit) {
    for (const Unit::Fixup &f : unit.fixups) {
      // Makes fail() name the line of the jump instead of the .end or the end of the text.
      textLine = f.textLine;
      auto it = unit.labels.find(f.label);
      if (it == unit.labels.end()) return fail("unknown label '" + f.label + "'");
      bool back = unit.chunk->code[f.opOffset] == static_cast<uint8_t>(Op::LOOP);
      // Both directions count from the byte after the three-byte instruction. A jump at 10 to
      // label 20 gets 20 - 13 = 7; a LOOP at 20 to label 5 gets 23 - 5 = 18. A negative result
      // means the label lies on the wrong side for that opcode.
      long distance = back ? f.opOffset + 3 - it->second : it->second - (f.opOffset + 3);
      if (distance < 0 || distance > kMaxJump)
        return fail(std::string(back ? "LOOP" : "jump") + " cannot reach '" + f.label + "'");
      // High byte first, as in Chunk::writeShort(): 300 is stored as 1, 44.
      unit.chunk->code[f.opOffset + 1] = static_cast<uint8_t>(distance >> 8);
      unit.chunk->code[f.opOffset + 2] = static_cast<uint8_t>(distance & 0xFF);
    }
    return true;
  }

  Heap &heap;
  Assembly &result;
  std::vector<Unit> units;
  // Line recorded in the chunk for each byte, whereas textLine is the position in the assembler
  // text and serves error messages.
  unsigned sourceLine = 1;
  int textLine = 0;
};

// The escapes tokenize() reads back: \n \t \" \\; every other byte raw.
std::string quoted(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    // The backslash needs an escape as well, or a backslash followed by n in the string would be
    // read back as a line feed.
    if (c == '"' || c == '\\')
      out += '\\', out += c;
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out + "\"";
}

std::string constantText(const Chunk &chunk, uint8_t index) {
  // Appended piece by piece: "literal" + string trips a false -Wrestrict at -O3.
  std::string text = "#";
  text += std::to_string(index);
  text += ' ';
  // The code may hold an index beyond the pool, for example from a raw #N operand, and the listing
  // must still go on.
  if (index >= chunk.constants.size()) {
    text += "<missing>";
    return text;
  }
  const Value &v = chunk.constants[index];
  text += v.isObj(ObjKind::String) ? quoted(std::string(static_cast<ObjString *>(v.asObject())->text())) : v.toString();
  return text;
}

}  // namespace

Assembly assemble(const std::string &text, Heap &heap) {
  Assembly result;
  Assembler assembler(heap, result);
  size_t start = 0;
  int textLine = 1;
  bool ok = true;
  // With <=, empty text still counts as one line. After the last line start becomes size + 1,
  // which ends the loop.
  while (ok && start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ok = assembler.line(text.substr(start, end - start), textLine++);
    start = end + 1;
  }
  result.ok = ok && assembler.finish();
  // A failed result carries no partly written code, though symbols registered before the error
  // remain in it.
  if (!result.ok) result.chunk = Chunk();
  return result;
}

std::string disassemble(const Chunk &chunk) {
  std::string out;
  size_t ip = 0;
  const std::vector<uint8_t> &code = chunk.code;
  while (ip < code.size()) {
    char head[32];
    std::snprintf(head, sizeof head, "%04zu %4u ", ip, ip < chunk.lines.size() ? chunk.lines[ip] : 0u);
    out += head;
    uint8_t op = code[ip++];
    const OpInfo &info = opInfo(op);
    // Opcode 0 and values above the last opcode have no name. They are listed as single bytes, and
    // decoding resumes at the next byte.
    if (info.name == nullptr) {
      out += ".byte ";
      out += std::to_string(op);
      out += '\n';
      continue;
    }
    out += info.name;
    size_t opOffset = ip - 1;
    bool truncated = false;
    for (Operand kind : {info.first, info.second}) {
      if (kind == Operand::None) continue;
      size_t width = kind == Operand::Jump ? 2 : 1;
      // Checked before the operand is read, so code that ends in the middle of an instruction is
      // never read past its end.
      if (ip + width > code.size()) {
        truncated = true;
        break;
      }
      if (kind == Operand::Jump) {
        unsigned distance = code[ip] << 8 | code[ip + 1];
        // Shows the absolute target instead of the stored distance: a LOOP at 20 with distance 18
        // prints 20 + 3 - 18 = 5.
        long target = op == static_cast<uint8_t>(Op::LOOP) ? long(opOffset) + 3 - distance
                                                           : long(opOffset) + 3 + distance;
        out += " -> ";
        out += std::to_string(target);
      } else if (kind == Operand::Byte) {
        out += ' ';
        out += std::to_string(code[ip]);
      } else {
        out += ' ';
        out += constantText(chunk, code[ip]);
      }
      ip += width;
    }
    if (!truncated && op == static_cast<uint8_t>(Op::CLOSURE)) {
      uint8_t index = code[opOffset + 1];
      // The code does not say how many pairs follow a CLOSURE; the count comes from the function
      // in the constant pool. Without one, the bytes that follow are decoded as instructions.
      if (index < chunk.constants.size() && chunk.constants[index].isObj(ObjKind::Function)) {
        auto *fn = static_cast<ObjFunction *>(chunk.constants[index].asObject());
        for (size_t i = 0; i < fn->upvalues.size() && !truncated; i++) {
          if (ip + 2 > code.size()) {
            truncated = true;
            break;
          }
          out += code[ip] ? " local " : " outer ";
          out += std::to_string(code[ip + 1]);
          ip += 2;
        }
      }
    }
    if (truncated) {
      out += " <truncated>";
      // What is left cannot form a whole instruction, so the listing ends here.
      ip = code.size();
    }
    out += "\n";
  }
  return out;
}

}  // namespace quib
