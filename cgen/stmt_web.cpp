// Request guards and routes: REQUIRE LOGIN, REQUIRE CSRF, MIDDLEWARE ORDER,
// LINK TO, VALIDATE FORM and SERVE ROUTES.
#include <cctype>

#include "stmt_forms.h"

namespace quib::build::forms {

namespace {

// An undeclared name and a variable of another type both give false, so callers report them with
// one message.
bool isHandle(const BC& bc, const std::string& name, const char* handle) {
  auto v = bc.vars.find(name);
  return v != bc.vars.end() && v->second.kind == Ty::NAMED && v->second.name == handle;
}

// "ON x WITH y" or "… ON x WITH y": x, with the text after WITH; found is
// false when the clauses are missing or out of order.
struct OnWith {
  bool found = false;
  std::string on, with;
};
// For "ON req WITH db", WITH is found at 6 and the name starts at 3, giving "req" and "db". The
// first match of each keyword is used, without regard to quotes.
OnWith readOnWith(const std::string& rest) {
  OnWith r;
  const std::string up = toUpper(rest);
  size_t w = up.find(" WITH ");
  if (w == std::string::npos) return r;
  size_t from;
  if (startsWithCI(rest, "ON ")) {
    from = 3;
  } else {
    size_t o = up.find(" ON ");
    if (o == std::string::npos || w < o) return r;
    from = o + 4;
  }
  // In "ON WITH db" the two keywords share a space: from is 3 but WITH starts at 2. Without this
  // test w - from would wrap round to a huge length.
  if (from > w) return r;
  r.found = true;
  r.on = stripThe(trim(rest.substr(from, w - from)));
  // THE is left in place here because the text may be an expression, as in SERVE ROUTES; guard
  // strips it for a database name.
  r.with = trim(rest.substr(w + 6));
  return r;
}

// Text placed in a C comment: a "*/" inside it would end the comment.
std::string commentSafe(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') out += ' ';
  }
  return out;
}

// check names a runtime function called with arena, database and request, where zero means
// refused. reason goes into a C string literal unescaped, so it must hold no quotes or
// backslashes.
struct Guard {
  const char* form;
  const char* check;
  int status;
  const char* reason;
};

// REQUIRE LOGIN / REQUIRE CSRF: a refused request is answered and the
// handler left. The database stays open: other requests share it.
void guard(Line& l, size_t cut, const Guard& g) {
  std::string rest = l.after(cut);
  stripDo(rest);
  const std::string form = g.form;
  OnWith ow = readOnWith(rest);
  if (!ow.found) return l.fail(form + " needs — " + form + " ON req WITH db");
  std::string db = stripThe(ow.with);
  if (!isHandle(l.bc, ow.on, "__HttpReq")) return l.fail(form + " ON needs a REQUEST");
  if (!isHandle(l.bc, db, "__Db")) return l.fail(form + " WITH needs a DATABASE");
  const std::string R = l.bc.varC(ow.on), D = l.bc.varC(db);
  // The reply has to come before the return, and the return keeps the rest of the handler from
  // running for a refused request. returnZero picks the form that suits the enclosing body.
  l.out << "  if (!" << g.check << "(arena, " << D << ", " << R << ")) {\n"
        << "    httpReply(arena, " << R << ", " << g.status << ", quib_text(\"text/plain\"), quib_text(\"" << g.reason
        << "\"));\n"
        << "  " << returnZero(l.bc) << "  }\n";
}

// Runs of slashes count as one, and those at the ends are dropped: "/user//1/" gives "user" and
// "1", while "/" gives nothing. No segment is ever empty, which linkToForm relies on when it reads
// a segment's first character.
std::vector<std::string> routeSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t b = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > b) out.push_back(path.substr(b, i - b));
  }
  return out;
}

}  // namespace

// The cut is the keyword's length with its trailing space: 14 here and 13 for CSRF. It must change
// along with the keyword.
void requireLoginForm(Line& l) { guard(l, 14, {"REQUIRE LOGIN", "quib_auth_require", 401, "login required"}); }
void requireCsrfForm(Line& l) { guard(l, 13, {"REQUIRE CSRF", "quib_auth_check_csrf", 403, "csrf required"}); }

// MIDDLEWARE ORDER cap THEN cap …: authentication must come before rate
// limiting; the order is kept as a comment.
void middlewareOrderForm(Line& l) {
  const std::string rest = l.after(17);
  std::vector<std::string> caps;
  std::string word;
  // Files the finished word and returns the index to go on from; the loop's own ++i then steps
  // past it. Joining words such as THEN are dropped.
  auto handle = [&](size_t i, bool atEnd) -> size_t {
    std::string w = toUpper(word);
    word.clear();
    if (w == "THEN" || w == "BEFORE" || w == "AND") return i;
    if (w == "RATE" && !atEnd && i + 1 < rest.size()) {
      size_t p = i;
      while (p < rest.size() && std::isspace(static_cast<unsigned char>(rest[p]))) ++p;
      // Looks ahead so that RATE LIMIT becomes one capability. In "RATE LIMIT THEN AUTH", i is 4
      // and p is 5, so 9 is returned, the final T, and scanning resumes at 10. The bound ensures
      // five characters are left to compare.
      if (p + 4 < rest.size() && toUpper(rest.substr(p, 5)) == "LIMIT") {
        caps.push_back("RATE_LIMIT");
        return p + 4;
      }
    }
    // Covers a pair the look-ahead misses: in "RATE, LIMIT" it stops at the comma, so RATE is
    // stored alone and joined here.
    if (w == "LIMIT" && !caps.empty() && caps.back() == "RATE") {
      caps.back() = "RATE_LIMIT";
      return i;
    }
    caps.push_back(w);
    return i;
  };
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c != ',' && !std::isspace(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      i = handle(i, false);
    }
  }
  // The last word has no separator after it, so the loop never files it.
  if (!word.empty()) handle(rest.size(), true);
  // Counted after joining, so RATE LIMIT alone is one capability and is refused.
  if (caps.size() < 2)
    return l.fail("MIDDLEWARE ORDER needs at least two capabilities — MIDDLEWARE ORDER AUTH THEN RATE LIMIT");
  // -1 means not listed, and the order is checked only when both are present. A repeated name
  // keeps its last position, so AUTH THEN RATE LIMIT THEN AUTH gives a = 2 and r = 1 and is
  // refused.
  long a = -1, r = -1;
  for (size_t i = 0; i < caps.size(); ++i) {
    if (caps[i] == "AUTH" || caps[i] == "LOGIN" || caps[i] == "AUTHENTICATION") a = static_cast<long>(i);
    if (caps[i] == "RATE_LIMIT" || caps[i] == "RATELIMIT") r = static_cast<long>(i);
  }
  if (a >= 0 && r >= 0 && r < a)
    return l.fail("MIDDLEWARE ORDER — RATE LIMIT before AUTH is a compile error (auth must run first)");
  l.out << "  /* middleware order:";
  for (const auto& c : caps) l.out << " " << commentSafe(c);
  l.out << " */\n";
}

// LINK TO "/path": the path must match a declared route.
void linkToForm(Line& l) {
  const std::string rest = l.after(8);
  const std::string usage = "LINK TO needs a path — LINK TO \"/user/1\"";
  std::string p = unquoteText(rest);
  // Falling back to the raw text lets a path be written without quotes. It also brings back a bare
  // pair of quotes, which is stripped below and then refused as empty, so p[0] is read only from a
  // non-empty path.
  if (p.empty()) p = rest;
  if (p.empty()) return l.fail(usage);
  if (p.size() >= 2 && p.front() == '"' && p.back() == '"') {
    p = p.substr(1, p.size() - 2);
    if (p.empty()) return l.fail(usage);
  }
  if (p[0] != '/') return l.fail(usage);
  if (!l.bc.routesDeclared || l.bc.routes.empty())
    return l.fail("LINK TO requires a ROUTES table — declare ROUTES … END ROUTES first");
  const auto want = routeSegments(p);
  for (const auto& r : l.bc.routes) {
    const auto have = routeSegments(r.path);
    if (have.size() != want.size()) continue;
    bool ok = true;
    // A segment starting with ':' accepts any text, so "/user/:id" matches "/user/1" but not
    // "/user" or "/user/1/edit". Other segments must be equal, including case. The route's method
    // plays no part.
    for (size_t i = 0; ok && i < have.size(); ++i) ok = have[i][0] == ':' || have[i] == want[i];
    if (ok) {
      l.out << "  /* link-ok " << commentSafe(esc(p)) << " */\n";
      return;
    }
  }
  l.fail("LINK TO \"" + p + "\" — no matching ROUTES entry (broken route = compile error)");
}

// VALIDATE FORM name FROM params: each field checked, the result published
// in the form's cells.
void validateFormForm(Line& l) {
  BC& bc = l.bc;
  Split f = splitAt(l.after(14), " FROM ");
  if (!f.found) return l.fail("VALIDATE FORM needs — VALIDATE FORM login FROM params");
  const std::string form = stripThe(f.before), src = stripThe(f.after);
  auto def = bc.forms.find(form);
  if (def == bc.forms.end())
    return l.fail("VALIDATE FORM '" + form + "' — declare FORM " + form + " … END FORM first");
  auto v = bc.vars.find(src);
  if (v == bc.vars.end() || v->second.kind != Ty::MAP) return l.fail("VALIDATE FORM FROM needs a MAP");
  bc.usesRx = true;
  const std::string S = bc.varC(src);
  std::ostream& o = l.out;
  // The flag starts at 1 and fields can only clear it. Nothing written between the batch's begin
  // and end returns early, so the two stay paired. Without a reactive graph the cell writes are
  // skipped, but the checks and the spoken result still run.
  o << "  {\n"
    << "    int _quib_form_ok = 1;\n"
    << "    if (_quib_rx) quib_rx_batch_begin(_quib_rx);\n";
  for (const auto& fld : def->second.fields) {
    const std::string type = toUpper(fld.type);
    // A block per field lets each one declare the same two C variables again.
    o << "    {\n"
      << "      QuibText _quib_fv = quib_map_get(" << S << ", quib_text(\"" << esc(fld.name) << "\"));\n"
      << "      QuibText _quib_ferr = quib_text(\"\");\n";
    if (type == "EMAIL") {
      // Emptiness is tested first, so a blank field reports "required"; beyond that, one '@'
      // anywhere is enough.
      o << "      if (!_quib_fv.len) _quib_ferr = quib_text(\"required\");\n"
        << "      else if (!memchr(_quib_fv.ptr, '@', _quib_fv.len)) _quib_ferr = quib_text(\"invalid_email\");\n";
    } else if (type == "INTEGER" && fld.hasRange) {
      // The value is read within its own length (a map text need not end
      // in NUL); anything but an optional sign and digits is out of range.
      o << "      {\n"
        << "        int _quib_iok = 0;\n"
        << "        int64_t _quib_iv = quib_text_to_int(_quib_fv, &_quib_iok);\n"
        << "        if (!_quib_fv.len) _quib_ferr = quib_text(\"required\");\n"
        << "        else if (!_quib_iok || _quib_iv < " << fld.min << " || _quib_iv > " << fld.max
        << ") _quib_ferr = quib_text(\"out_of_range\");\n"
        << "      }\n";
    } else if (type == "PASSWORD") {
      // The length is in bytes: 7 is refused and 8 passes. A blank password also reports
      // "too_short", not "required".
      o << "      if (_quib_fv.len < 8) _quib_ferr = quib_text(\"too_short\");\n";
    } else {
      // Other types, and an INTEGER without a range, only have to be non-empty.
      o << "      if (!_quib_fv.len) _quib_ferr = quib_text(\"required\");\n";
    }
    // For field email of form login this is form_login_email_error. It is written even when there
    // is no error, so the message from an earlier attempt is cleared.
    const std::string errCell = "form_" + form + "_" + fld.name + "_error";
    o << "      if (_quib_ferr.len) _quib_form_ok = 0;\n"
      << "      if (_quib_rx) quib_rx_write_text(_quib_rx, " << rxId(errCell) << ", _quib_ferr);\n"
      << "    }\n";
  }
  o << "    if (_quib_rx) quib_rx_write_text(_quib_rx, " << rxId("form_" + form + "_ok")
    << ", _quib_form_ok ? quib_text(\"1\") : quib_text(\"0\"));\n"
    << "    if (_quib_rx) quib_rx_batch_end(_quib_rx);\n"
    << "    if (!_quib_form_ok) quib_speak_text(quib_text(\"form_invalid=" << esc(form) << "\"));\n"
    << "    else quib_speak_text(quib_text(\"form_ok=" << esc(form) << "\"));\n"
    << "  }\n";
}

// SERVE ROUTES ON server WITH n: serves n requests through the route
// dispatcher, then goes on; 0 serves for ever.
void serveRoutesForm(Line& l) {
  BC& bc = l.bc;
  OnWith ow = readOnWith(l.after(13));
  if (!ow.found) return l.fail("SERVE ROUTES needs — SERVE ROUTES ON server WITH 8");
  // A count that cannot be evaluated or coerced is recorded in bc.failed, so that is tested before
  // going on.
  Expr m = bc.coerceTo(l.no, bc.expr(ow.with, l.no), Ty{}, "SERVE ROUTES WITH");
  if (bc.failed) return;
  if (!bc.routesDeclared || bc.routes.empty()) return l.fail("SERVE ROUTES needs ROUTES … END ROUTES first");
  if (!isHandle(bc, ow.on, "__HttpServer"))
    return l.fail("SERVE ROUTES ON needs an HTTP server — ASK httpListen first");
  // Checks the whole table before anything is written. These errors carry the route's own line
  // rather than this statement's, since that is where the handler is named.
  for (const auto& r : bc.routes) {
    if (r.handler.empty())
      return bc.fail(r.line, "SERVE ROUTES needs HANDLE on every route — " + r.method + " \"" + r.path +
                                 "\" HANDLE name");
    auto fn = bc.functions.find(r.handler);
    if (fn == bc.functions.end())
      return bc.fail(r.line, "ROUTE HANDLE '" + r.handler + "' — define THIS IS FUNCTION " + r.handler +
                                 " WITH req AS REQUEST");
    const auto& ps = fn->second.params;
    // The dispatcher serves all routes alike, so each handler must have the same shape: exactly
    // one REQUEST parameter.
    if (ps.size() != 1 || ps[0].ty.kind != Ty::NAMED || ps[0].ty.name != "__HttpReq")
      return bc.fail(r.line, "ROUTE HANDLE '" + r.handler + "' must take one REQUEST argument");
  }
  // Set only after every check has passed, so a refused statement leaves both flags as they were.
  bc.serveRoutes = true;
  bc.needsThreads = true;
  l.out << "  quib_http_serve(" << bc.varC(ow.on) << ", quib_http_wrap___quib_routes, " << m.code << ");\n";
}

}  // namespace quib::build::forms
