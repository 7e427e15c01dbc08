// The Build static type: type words, C types, zero values, the conversion of
// any value to text and the SAY statement.

#include "bc.h"

namespace quib::build {

namespace {

// The four built-in handles: internal name, type word, C pointee type.
struct Handle {
  const char *name;
  const char *word;
  const char *cType;
};
constexpr Handle kHandles[] = {
    {"__HttpServer", "SERVER", "QuibHttpServer"},
    {"__HttpReq", "REQUEST", "QuibHttpRequest"},
    {"__Db", "DATABASE", "QuibDb"},
    {"__Pg", "PGCONN", "QuibPg"},
};

const Handle *findHandle(const std::string &name) {
  for (const Handle &h : kHandles)
    if (name == h.name) return &h;
  return nullptr;
}

// C pointee type of a NAMED type: a handle's runtime type or the blueprint.
std::string namedPointee(const Ty &t) {
  if (const Handle *h = findHandle(t.name)) return h->cType;
  return cIdent(t.name);
}

}  // namespace

bool sameTy(const Ty &a, const Ty &b) {
  return a.kind == b.kind && (a.kind != Ty::NAMED || a.name == b.name);
}

std::string tyName(const Ty &t) {
  switch (t.kind) {
    case Ty::NUMBER: return "NUMBER";
    case Ty::INTEGER: return "INTEGER";
    case Ty::FLAG: return "FLAG";
    case Ty::TEXT: return "TEXT";
    case Ty::JSON: return "JSON";
    case Ty::LIST: return "LIST";
    case Ty::MAP: return "MAP";
    case Ty::NAMED:
      if (const Handle *h = findHandle(t.name)) return h->word;
      return t.name.empty() ? "blueprint" : t.name;
    default: return "nothing";
  }
}

std::string cTy(const Ty &t) {
  switch (t.kind) {
    case Ty::NUMBER: return "double";
    case Ty::INTEGER: return "int64_t";
    case Ty::FLAG: return "int";
    case Ty::TEXT: return "QuibText";
    case Ty::JSON: return "QuibJson *";
    case Ty::LIST: return "QuibList *";
    case Ty::MAP: return "QuibMap *";
    case Ty::NAMED: return namedPointee(t) + " *";
    default: return "void";
  }
}

std::string defaultLocalInit(const Ty &t) {
  switch (t.kind) {
    case Ty::NUMBER: return "0.0";
    case Ty::INTEGER: return "0LL";
    case Ty::FLAG: return "0";
    case Ty::TEXT: return "quib_text(\"\")";
    case Ty::JSON: return "((QuibJson*)0)";
    case Ty::LIST: return "quib_list_new(arena)";
    case Ty::MAP: return "quib_map_new(arena)";
    case Ty::NAMED: return "((" + namedPointee(t) + "*)0)";
    default: return "0.0";
  }
}

Expr BC::coerceText(const Expr &e) {
  Ty text = Ty::text();
  text.secret = e.ty.secret;  // the text of a value holds what the value held
  switch (e.ty.kind) {
    case Ty::TEXT: return {e.code, text};
    case Ty::NUMBER: return {"quib_number_to_text(arena, (" + e.code + "))", text};
    case Ty::INTEGER: return {"quib_integer_to_text(arena, (" + e.code + "))", text};
    case Ty::FLAG: return {"quib_text((" + e.code + ") ? \"true\" : \"false\")", text};
    // A value with no text of its own (nothing, an object, a list...) joins
    // as the empty text; when its code calls something (a method that gives
    // nothing back, NEW), the call still runs.
    default:
      if (e.code.find('(') == std::string::npos) return {"quib_text(\"\")", text};
      return {"((void)(" + e.code + "), quib_text(\"\"))", text};
  }
}

Expr BC::coerceItem(const Expr &e) {
  if (e.ty.kind != Ty::NUMBER) return coerceText(e);
  Ty text = Ty::text();
  text.secret = e.ty.secret;
  return {"quib_number_to_item(arena, (" + e.code + "))", text};
}

bool BC::keepsItsText(uint32_t line, const Ty &t, const std::string &form) {
  std::string what, instead;
  switch (t.kind) {
    case Ty::LIST: what = "a LIST", instead = "one of its items (ITEM i OF …), or a TEXT made from its items"; break;
    case Ty::MAP: what = "a MAP", instead = "one of its values (GET k FROM …), or a TEXT made from its values"; break;
    case Ty::JSON: what = "a JSON value", instead = "its JSON text (ASK jsonStringify WITH …)"; break;
    case Ty::NAMED:
      if (const Handle *h = findHandle(t.name)) {
        what = "a " + std::string(h->word), instead = "a TEXT made from what it gives";
      } else {
        what = "a " + tyName(t) + " object", instead = "one of its fields, or a TEXT made from its fields";
      }
      break;
    default: return true;
  }
  if (form.empty())
    fail(line, "A join would make " + what + " an empty TEXT — join " + instead);
  else
    fail(line, form + " would store " + what + " as an empty TEXT — store " + instead);
  return false;
}

void speak(const Expr &e, std::ostream &out) {
  switch (e.ty.kind) {
    case Ty::NUMBER: out << "  quib_speak_number(" << e.code << ");\n"; break;
    case Ty::INTEGER: out << "  quib_speak_integer(" << e.code << ");\n"; break;
    case Ty::FLAG: out << "  quib_speak_flag(" << e.code << ");\n"; break;
    case Ty::TEXT: out << "  quib_speak_text(" << e.code << ");\n"; break;
    case Ty::JSON: out << "  quib_speak_text(quib_json_stringify(arena, " << e.code << "));\n"; break;
    case Ty::LIST: out << "  quib_speak_number(quib_list_len(" << e.code << "));\n"; break;
    case Ty::MAP: out << "  quib_speak_number(quib_map_len(" << e.code << "));\n"; break;
    case Ty::NAMED:
      if (e.code.find('(') != std::string::npos) out << "  (void)(" << e.code << ");\n";  // NEW still runs
      out << "  quib_speak_text(quib_text(\"<obj>\"));\n";
      break;
    default: out << "  " << e.code << ";\n"; break;
  }
}

}  // namespace quib::build
