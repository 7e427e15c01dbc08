// Migration of a blueprint body to the members of a syntax v2 struct:
// fields, the constructor, methods; what is no member stands after it.

#include "quib2_migrate_state.h"

namespace quib2::mig {
namespace {

constexpr const char *kInStruct = "struct Z {\n";
constexpr const char *kEndStruct = "\n}";

bool has(size_t p) { return p != std::string::npos; }

bool plainName(const std::string &s) {
  if (s.empty() || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z') || s[0] == '_'))
    return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return !eqCI(s, "TRUE") && !eqCI(s, "FALSE");
}

// The initial value a collection type gets when none is written.
std::string emptyOf(const std::string &type) {
  std::string u = upper(trim(type));
  if (u == "LIST") return " = []";
  if (u == "MAP") return " = {}";
  return "";
}

}  // namespace

void Mig::emitField(const std::string &t) {
  std::string r = trim(t.substr(4));
  bool priv = startsCI(r, "PRIVATE ");
  if (priv) r = trim(r.substr(8));
  size_t as = findCI(r, " AS "), set = findCI(r, " SET TO ");
  std::string l;
  if (!has(as) && !has(set)) {
    emitV1Raw(t);
    return;
  }
  if (has(as) && (!has(set) || set > as)) {
    std::string name = trim(r.substr(0, as)), rest = trim(r.substr(as + 4));
    size_t set2 = findCI(rest, " SET TO ");
    if (!has(set2)) {
      // A blueprint name after AS is a type too, not a value.
      if (isV1TypeWord(rest)) l = name + ": " + v2Type(rest) + emptyOf(rest);
      else if (plainName(rest)) l = name + ": " + rest;
      else l = name + " = " + rewriteExpr(rest);
    } else {
      l = name + ": " + v2Type(rest.substr(0, set2)) + " = " + rewriteExpr(rest.substr(set2 + 8));
    }
  } else {
    l = trim(r.substr(0, set)) + " = " + rewriteExpr(r.substr(set + 8));
  }
  if (priv) l = "private " + l;
  if (fits(kInStruct + l + kEndStruct)) line(l);
  else emitV1Raw(t);
}

void Mig::emitBlueprintBody(const std::vector<quib::Stmt> &body) {
  nested([&] {
    structLevel = opened.size();
    for (const quib::Stmt &st : body) {
      Writing writing(*this, st);
      // Inside a constructor or method whose opening line was written, also
      // under a block opened in it (a block passed through raw, too).
      bool inMember = !atMemberLevel();
      std::string t = trim(st.text);
      if (st.kind != quib::StmtKind::Raw) {
        if (inMember) {
          emitStmt(st);
        } else {
          // A statement among the members has no place in a struct body.
          layout(st.leading);
          std::ostringstream os;
          dumpV1Stmt(st, 0, os);
          emitV1Raw(trim(os.str()));
        }
        continue;
      }
      layout(st.leading);
      if (startsCI(t, "HAS ")) {
        if (inMember) emitV1Raw(t);
        else emitField(t);
      } else if (inMember && (startsCI(t, "WHEN BORN") || startsCI(t, "METHOD ") ||
                              startsCI(t, "PRIVATE METHOD ") || startsCI(t, "SECRET METHOD "))) {
        // A member opened inside a member: no syntax v2 form.
        emitV1Raw(t);
      } else if (startsCI(t, "WHEN BORN")) {
        std::string r = trim(t.substr(9));
        if (startsCI(r, "WITH ")) r = trim(r.substr(5));
        if (eqCI(r, "DO") || (startsCI(r, "DO") && r.size() > 2 && (r[2] == ' ' || r[2] == '\t')))
          r = trim(r.substr(2));
        r = stripDo(r);
        openBlock("init" + emitParams(parseParams(r)) + " {", t, kInStruct, kEndStruct);
      } else if (startsCI(t, "END BORN") || startsCI(t, "END METHOD")) {
        closeBlock(t);
      } else if (startsCI(t, "METHOD ") || startsCI(t, "PRIVATE METHOD ") || startsCI(t, "SECRET METHOD ")) {
        size_t k = startsCI(t, "METHOD ") ? 7 : startsCI(t, "PRIVATE METHOD ") ? 15 : 14;
        std::string h = stripDo(trim(t.substr(k)));
        size_t w = findCI(h, " WITH "), g = findCI(h, " GIVES BACK ");
        std::string name, params, ret;
        if (!has(w)) {
          name = has(g) ? trim(h.substr(0, g)) : h;
          if (has(g)) ret = trim(h.substr(g + 12));
        } else {
          name = trim(h.substr(0, w));
          std::string p = trim(h.substr(w + 6));
          size_t g2 = findCI(p, " GIVES BACK ");
          params = has(g2) ? p.substr(0, g2) : p;
          if (has(g2)) ret = trim(p.substr(g2 + 12));
        }
        std::string l = std::string(k == 7 ? "" : "private ") + "fn " + name + emitParams(parseParams(params));
        if (!ret.empty()) l += " -> " + v2Type(ret);
        openBlock(l + " {", t, kInStruct, kEndStruct);
      } else if (startsCI(t, "CALL PARENT ") && inMember) {
        emitCallParent(t);
      } else if (inMember) {
        emitStmt(st);
      } else {
        emitV1Raw(t);
      }
    }
  });
}

}  // namespace quib2::mig
