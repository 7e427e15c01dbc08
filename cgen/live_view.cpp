// Live views over one table and over join chains.
//
// Every view keeps one row (k = 1) whose v is the query's values joined by
// newlines. Triggers on the source tables keep that row current:
//   - a bag view mirrors the matching rows of one table, one bag row per
//     source row, and renders v from the bag;
//   - a join bag mirrors every row the join yields, keyed by the rowids of the
//     joined rows, and renders v from it;
//   - the other kinds re-run the view's query, but only when the changed row
//     can matter (its key column carries the predicate's value).
// An update trigger always looks at the old row as well as the new one, so a
// row updated out of the predicate leaves the view.
#include "live_view.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>

#include "bc.h"

namespace quib::build::live {

namespace {

bool isLetter(unsigned char c) { return c < 0x80 && std::isalpha(c); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isWordByte(unsigned char c) { return isLetter(c) || isDigit(c) || c == '_'; }

using quib::text::equalsCI;

std::string firstWord(const std::string& s) {
  size_t e = 0;
  while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e]))) ++e;
  return s.substr(0, e);
}

// Words that are SQL, never a column of the changed row.
const char* const kSqlWords[] = {"AND",  "OR",   "NOT",  "LIKE",    "BETWEEN", "IN",   "IS",     "NULL",   "TRUE",
                                 "FALSE", "GLOB", "MATCH", "REGEXP", "ESCAPE",  "CASE", "WHEN",   "THEN",   "ELSE",
                                 "END",  "COLLATE", "ASC", "DESC",   "IFNULL",  "COALESCE", "CAST", "AS"};

bool isSqlWord(const std::string& w) {
  std::string u = toUpper(w);
  for (const char* k : kSqlWords)
    if (u == k) return true;
  return false;
}

// Aggregate functions: a column made with one of them yields one value for
// the whole query and is never wrapped in a second aggregate.
const char* const kAggregates[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "TOTAL", "GROUP_CONCAT"};

bool hasAggregate(const std::string& column) {
  std::string u = toUpper(column);
  for (const char* a : kAggregates) {
    std::string name(a);
    for (size_t p = u.find(name); p != std::string::npos; p = u.find(name, p + 1)) {
      if (p > 0 && isWordByte(static_cast<unsigned char>(u[p - 1]))) continue;
      size_t q = p + name.size();
      while (q < u.size() && std::isspace(static_cast<unsigned char>(u[q]))) ++q;
      if (q < u.size() && u[q] == '(') return true;
    }
  }
  return false;
}

// Clauses a predicate may not carry: the triggers paste the predicate into
// WHEN conditions, where they are not SQL.
bool predicateIsPlain(const std::string& where) {
  std::string u = " " + toUpper(where) + " ";
  for (const char* k : {" ORDER BY ", " GROUP BY ", " LIMIT ", " HAVING ", " UNION ", " INTERSECT ", " EXCEPT ",
                        " WINDOW ", " JOIN ", "SELECT"})
    if (u.find(k) != std::string::npos) return false;
  return !where.empty();
}

// One operand of FROM or JOIN: "table [AS] [alias]".
bool parseJoinHop(const std::string& text, std::string& table, std::string& alias) {
  std::string t = trim(firstWord(text));
  if (t.empty() || t.find('.') != std::string::npos) return false;
  table = t;
  std::string rest = trim(text.substr(firstWord(text).size()));
  if (startsWithCI(rest, "AS ")) rest = trim(rest.substr(3));
  alias = trim(firstWord(rest));
  // Anything after the alias is not an operand this analysis understands.
  if (!trim(rest.substr(firstWord(rest).size())).empty()) return false;
  if (alias.empty() || equalsCI(alias, "ON") || equalsCI(alias, "JOIN") || equalsCI(alias, "INNER")) alias = table;
  return true;
}

bool splitAtChar(const std::string& text, char c, std::string& left, std::string& right) {
  size_t p = text.find(c);
  if (p == std::string::npos) return false;
  left = trim(text.substr(0, p));
  right = trim(text.substr(p + 1));
  return !left.empty() && !right.empty();
}

bool isPlainName(const std::string& s) {
  if (s.empty() || isDigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return isWordByte(static_cast<unsigned char>(c)); });
}

// Where the last " AS " outside quotes and parentheses begins, or npos.
size_t lastTopLevelAs(const std::string& item) {
  size_t found = std::string::npos;
  int depth = 0;
  for (size_t i = 0; i < item.size(); ++i) {
    char c = item[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t e = item.find(c, i + 1);
      if (e == std::string::npos) break;
      i = e;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && std::isspace(static_cast<unsigned char>(c)) && i + 4 <= item.size() &&
               equalsCI(item.substr(i + 1, 2), "AS") && std::isspace(static_cast<unsigned char>(item[i + 3]))) {
      found = i;
    }
  }
  return found;
}

// A column name after AS: a plain word, or one in double quotes or backticks.
bool isAliasWord(const std::string& a) {
  if (isPlainName(a)) return true;
  return a.size() > 2 && (a[0] == '"' || a[0] == '`') && a.back() == a[0] && a.find(a[0], 1) == a.size() - 1;
}

// The select list's items, split at the commas outside quotes and
// parentheses, each without its "AS alias"; false when an item is empty or
// is a star (its columns are not known here).
bool selectItems(const std::string& selected, std::vector<std::string>& items) {
  items.clear();
  int depth = 0;
  size_t start = 0;
  auto push = [&](size_t end) {
    std::string item = trim(selected.substr(start, end - start));
    size_t as = lastTopLevelAs(item);
    if (as != std::string::npos && isAliasWord(trim(item.substr(as + 4)))) item = trim(item.substr(0, as));
    items.push_back(item);
  };
  for (size_t i = 0; i < selected.size(); ++i) {
    char c = selected[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t e = selected.find(c, i + 1);
      if (e == std::string::npos) return false;
      i = e;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return false;
    } else if (c == ',' && depth == 0) {
      push(i);
      start = i + 1;
    }
  }
  if (depth != 0) return false;
  push(selected.size());
  for (const std::string& item : items)
    if (item.empty() || item == "*" || (item.size() > 2 && item.compare(item.size() - 2, 2, ".*") == 0)) return false;
  return true;
}

// One result row as text, the way querySql prints it: the columns joined by
// "|", a NULL as empty text (so a row of NULLs keeps its line).
std::string rowText(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " || '|' || " : "") + std::string("coalesce((") + items[i] + "), '')";
  return out;
}

bool allPlainNames(const std::vector<std::string>& items) {
  return std::all_of(items.begin(), items.end(), [](const std::string& s) { return isPlainName(s); });
}

// "a.x = b.y", both sides qualified plain names.
bool parseJoinCondition(const std::string& text, JoinHop& hop) {
  std::string l, r;
  if (!splitAtChar(text, '=', l, r)) return false;
  if (!splitAtChar(l, '.', hop.leftQual, hop.leftCol) || !splitAtChar(r, '.', hop.rightQual, hop.rightCol))
    return false;
  return isPlainName(hop.leftQual) && isPlainName(hop.leftCol) && isPlainName(hop.rightQual) &&
         isPlainName(hop.rightCol);
}

// A join chain is maintained only when each hop's condition ties it to a hop
// before it: the triggers rebuild join rows from those conditions.
bool chainIsConnected(const std::vector<JoinHop>& hops) {
  for (size_t i = 1; i < hops.size(); ++i) {
    const JoinHop& h = hops[i];
    auto earlier = [&](const std::string& q) {
      for (size_t j = 0; j < i; ++j)
        if (equalsCI(hops[j].alias, q)) return true;
      return false;
    };
    bool own = equalsCI(h.leftQual, h.alias) || equalsCI(h.rightQual, h.alias);
    bool back = earlier(h.leftQual) || earlier(h.rightQual);
    if (!own || !back) return false;
  }
  for (size_t i = 0; i < hops.size(); ++i)
    for (size_t j = i + 1; j < hops.size(); ++j)
      if (equalsCI(hops[i].alias, hops[j].alias)) return false;
  return true;
}

std::string joinText(const std::vector<JoinHop>& hops) {
  std::string s = hops[0].table + " " + hops[0].alias;
  for (size_t i = 1; i < hops.size(); ++i) {
    const JoinHop& h = hops[i];
    s += " JOIN " + h.table + " " + h.alias + " ON " + h.leftQual + "." + h.leftCol + " = " + h.rightQual + "." +
         h.rightCol;
  }
  return s;
}

// The standalone word id (any case), then "=": the predicate fixes one row by
// its id. A column that merely ends in "id" (paid, user_id) is not it.
bool isIdKeyed(const std::string& where) {
  std::string w = trim(where);
  if (w.size() < 3 || !equalsCI(w.substr(0, 2), "ID")) return false;
  size_t p = 2;
  while (p < w.size() && std::isspace(static_cast<unsigned char>(w[p]))) ++p;
  if (p >= w.size() || w[p] != '=') return false;
  std::string value = trim(w.substr(p + 1));
  if (value.empty()) return false;
  // One comparison only: "id = 1 AND …" is a general predicate (a bag view).
  std::string u = " " + toUpper(value) + " ";
  return u.find(" AND ") == std::string::npos && u.find(" OR ") == std::string::npos;
}

// The columns the predicate compares to one value: (qualifier, column) = value.
struct WhereKey {
  std::string qual, column, value;
};

bool readWhereKey(const std::string& where, WhereKey& k) {
  std::string l, r;
  if (!splitAtChar(where, '=', l, r)) return false;
  std::string q, c;
  if (splitAtChar(l, '.', q, c) && isPlainName(q) && isPlainName(c)) {
    k = {q, c, r};
  } else if (splitAtChar(r, '.', q, c) && isPlainName(q) && isPlainName(c)) {
    k = {q, c, l};
  } else {
    return false;
  }
  // The value must be one literal: a second comparison makes it a general predicate.
  std::string u = " " + toUpper(k.value) + " ";
  if (u.find(" AND ") != std::string::npos || u.find(" OR ") != std::string::npos) return false;
  return true;
}

struct Bound {
  std::string qual, col;
};

// The columns known to equal the predicate's value, carried along the join
// conditions; for each hop, the first bound column of its alias (or none).
std::vector<const Bound*> bindChain(const std::vector<JoinHop>& hops, const WhereKey& k, std::vector<Bound>& bound) {
  bound = {{k.qual, k.column}};
  auto has = [&](const std::string& q, const std::string& c) {
    for (const Bound& b : bound)
      if (equalsCI(b.qual, q) && equalsCI(b.col, c)) return true;
    return false;
  };
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 1; i < hops.size(); ++i) {
      const JoinHop& h = hops[i];
      if (has(h.leftQual, h.leftCol) && !has(h.rightQual, h.rightCol)) {
        bound.push_back({h.rightQual, h.rightCol});
        grew = true;
      }
      if (has(h.rightQual, h.rightCol) && !has(h.leftQual, h.leftCol)) {
        bound.push_back({h.leftQual, h.leftCol});
        grew = true;
      }
    }
  }
  std::vector<const Bound*> perHop;
  for (const JoinHop& h : hops) {
    const Bound* found = nullptr;
    for (const Bound& b : bound)
      if (equalsCI(b.qual, h.alias)) {
        found = &b;
        break;
      }
    perHop.push_back(found);
  }
  return perHop;
}

// The triggers of a join view look rows up by their join columns: without an
// index each change would scan the other tables. A column named id is taken
// to be the table's INTEGER PRIMARY KEY and needs none.
void indexJoinColumns(std::vector<std::string>& out, const std::vector<JoinHop>& hops) {
  auto tableOf = [&](const std::string& qual) -> const JoinHop* {
    for (const JoinHop& h : hops)
      if (equalsCI(h.alias, qual)) return &h;
    return nullptr;
  };
  std::vector<std::string> done;
  for (size_t i = 1; i < hops.size(); ++i) {
    const std::pair<std::string, std::string> sides[] = {{hops[i].leftQual, hops[i].leftCol},
                                                         {hops[i].rightQual, hops[i].rightCol}};
    for (const auto& [qual, col] : sides) {
      const JoinHop* h = tableOf(qual);
      if (!h || equalsCI(col, "id") || equalsCI(col, "rowid")) continue;
      std::string name = "quib_ivm_ix_" + sqlIdent(h->table) + "_" + sqlIdent(col);
      if (std::find(done.begin(), done.end(), name) != done.end()) continue;
      done.push_back(name);
      out.push_back("CREATE INDEX IF NOT EXISTS " + name + " ON " + h->table + "(" + col + ")");
    }
  }
}

// The setup writes the view's row; a trigger rewrites it. Statements in a
// trigger take the conflict rule of the statement that fired it (an upsert's
// is ABORT), so a trigger never counts on OR REPLACE.
std::string fillView(const std::string& view, const std::string& select) {
  return "INSERT OR REPLACE INTO " + view + "(k, v) VALUES(1, (" + select + "))";
}
std::string renderView(const std::string& view, const std::string& select) {
  return "UPDATE " + view + " SET v = (" + select + ") WHERE k = 1";
}

class Writer {
 public:
  Writer(LiveView& v) : v_(v) {}
  void sql(std::string s) { v_.setup.push_back(std::move(s)); }

  std::string render() const { return fillView(v_.viewTable, v_.viewSelect); }
  // Three triggers on table that re-render the view from its query when the
  // new (insert, update) or old (update, delete) row satisfies the condition.
  void recomputeTriggers(const std::string& table, const std::string& infix, const std::string& newCond,
                         const std::string& oldCond) {
    auto when = [](const std::string& c) { return c.empty() ? std::string() : " WHEN " + c; };
    std::string both = newCond.empty() || oldCond.empty() ? std::string() : newCond + " OR " + oldCond;
    std::string stem = "CREATE TRIGGER IF NOT EXISTS " + v_.viewTable + infix;
    std::string body = " BEGIN " + renderView(v_.viewTable, v_.viewSelect) + "; END";
    sql(stem + "_ai AFTER INSERT ON " + table + when(newCond) + body);
    sql(stem + "_au AFTER UPDATE ON " + table + when(both) + body);
    sql(stem + "_ad AFTER DELETE ON " + table + when(oldCond) + body);
  }

 private:
  LiveView& v_;
};

void bagView(Writer& w, LiveView& v, const WatchQuery& q, const std::vector<std::string>& columns) {
  std::string bag = "quib_ivm_bag_" + v.key;
  const std::string bagText = "SELECT group_concat(v, char(10)) FROM (SELECT v FROM " + bag + " ORDER BY rid)";
  const std::string fill = renderView(v.viewTable, bagText);
  std::string newCond = prefixPredicateColumns(q.where, "NEW.");
  std::string oldCond = prefixPredicateColumns(q.where, "OLD.");
  std::vector<std::string> fromNew;
  for (const std::string& c : columns) fromNew.push_back("NEW." + c);
  const std::string newRow = rowText(fromNew);
  std::string stem = "CREATE TRIGGER IF NOT EXISTS " + v.viewTable;
  w.sql("CREATE TABLE IF NOT EXISTS " + bag + "(rid INTEGER PRIMARY KEY, v TEXT)");
  w.sql("DELETE FROM " + bag);
  w.sql("INSERT INTO " + bag + "(rid, v) SELECT rowid, " + rowText(columns) + " FROM " + q.table + " WHERE " + q.where);
  w.sql(fillView(v.viewTable, bagText));
  w.sql(stem + "_bag_ai AFTER INSERT ON " + q.table + " WHEN " + newCond + " BEGIN DELETE FROM " + bag +
        " WHERE rid = NEW.rowid; INSERT INTO " + bag + "(rid, v) VALUES(NEW.rowid, " + newRow + "); " + fill + "; END");
  w.sql(stem + "_bag_au AFTER UPDATE ON " + q.table + " WHEN " + newCond + " OR " + oldCond + " BEGIN DELETE FROM " +
        bag + " WHERE rid = OLD.rowid; INSERT INTO " + bag + "(rid, v) SELECT NEW.rowid, " + newRow +
        " WHERE " + newCond + "; " + fill + "; END");
  w.sql(stem + "_bag_ad AFTER DELETE ON " + q.table + " WHEN " + oldCond + " BEGIN DELETE FROM " + bag +
        " WHERE rid = OLD.rowid; " + fill + "; END");
}

// The other hops of a join, seen from hop i (its alias A): their join text,
// with A's columns read from the changed row, and the conditions that tie the
// changed row to them.
void otherHops(const std::vector<JoinHop>& hops, size_t i, std::string& others, std::string& link) {
  const std::string& A = hops[i].alias;
  auto side = [&](const std::string& q, const std::string& c) { return equalsCI(q, A) ? "NEW." + c : q + "." + c; };
  others.clear();
  link.clear();
  bool first = true;
  for (size_t j = 0; j < hops.size(); ++j) {
    if (j == i) continue;
    const JoinHop& h = hops[j];
    if (first) {
      others = h.table + " " + h.alias;
      first = false;
    } else {
      others += " JOIN " + h.table + " " + h.alias + " ON " + side(h.leftQual, h.leftCol) + " = " +
                side(h.rightQual, h.rightCol);
    }
  }
  for (size_t j = 1; j < hops.size(); ++j) {
    const JoinHop& h = hops[j];
    std::string piece;
    if (equalsCI(h.leftQual, A))
      piece = h.rightQual + "." + h.rightCol + " = NEW." + h.leftCol;
    else if (equalsCI(h.rightQual, A))
      piece = h.leftQual + "." + h.leftCol + " = NEW." + h.rightCol;
    if (piece.empty()) continue;
    link += (link.empty() ? "" : " AND ") + piece;
  }
}

void joinBagView(Writer& w, LiveView& v, const WatchQuery& q, const std::string& row) {
  const std::vector<JoinHop>& hops = q.hops;
  const size_t n = hops.size();
  std::string J = "quib_ivm_jbag_" + v.key;
  std::string rowCols, rowIds, fmt;
  for (size_t i = 0; i < n; ++i) {
    rowCols += (i ? ", r" : "r") + std::to_string(i);
    rowIds += (i ? ", " : "") + hops[i].alias + ".rowid";
    fmt += i ? ",%d" : "%d";
  }
  const std::string joinRows = "SELECT group_concat(v, char(10)) FROM (SELECT v FROM " + J + " ORDER BY " + rowCols + ")";
  const std::string render = renderView(v.viewTable, joinRows);
  std::string cols = "k TEXT PRIMARY KEY, v TEXT";
  for (size_t i = 0; i < n; ++i) cols += ", r" + std::to_string(i) + " INTEGER NOT NULL";
  w.sql("CREATE TABLE IF NOT EXISTS " + J + "(" + cols + ")");
  // Deletes look join rows up by one rowid column each; the first index
  // holds every rowid column, in order, so rendering needs no sort.
  for (size_t i = 0; i < n; ++i)
    w.sql("CREATE INDEX IF NOT EXISTS " + J + "_i" + std::to_string(i) + " ON " + J + "(" +
          (i == 0 ? rowCols : "r" + std::to_string(i)) + ")");
  w.sql("DELETE FROM " + J);
  w.sql("INSERT INTO " + J + "(k, v, " + rowCols + ") SELECT printf('" + fmt + "', " + rowIds + "), (" + row +
        "), " + rowIds + " FROM " + joinText(hops) + " WHERE " + q.where);
  w.sql(fillView(v.viewTable, joinRows));
  for (size_t i = 0; i < n; ++i) {
    const std::string& A = hops[i].alias;
    std::string others, link;
    otherHops(hops, i, others, link);
    std::string newWhere = requalifyColumns(q.where, A, "NEW.");
    std::string filter = link.empty() ? newWhere : newWhere.empty() ? link : link + " AND (" + newWhere + ")";
    std::string newIds;
    for (size_t j = 0; j < n; ++j) newIds += (j ? ", " : "") + (j == i ? std::string("NEW.rowid") : hops[j].alias + ".rowid");
    std::string insertRows = "INSERT INTO " + J + "(k, v, " + rowCols + ") SELECT printf('" + fmt + "', " + newIds +
                             "), (" + requalifyColumns(row, A, "NEW.") + "), " + newIds;
    if (!others.empty()) insertRows += " FROM " + others;
    if (!filter.empty()) insertRows += " WHERE " + filter;
    std::string r = "r" + std::to_string(i);
    std::string dropOld = "DELETE FROM " + J + " WHERE " + r + " = OLD.rowid";
    std::string dropNew = "DELETE FROM " + J + " WHERE " + r + " = NEW.rowid";
    std::string stem = "CREATE TRIGGER IF NOT EXISTS " + v.viewTable + "_jb_t" + std::to_string(i + 1);
    w.sql(stem + "_ai AFTER INSERT ON " + hops[i].table + " BEGIN " + dropNew + "; " + insertRows + "; " + render +
          "; END");
    w.sql(stem + "_au AFTER UPDATE ON " + hops[i].table + " BEGIN " + dropOld + "; " + dropNew + "; " + insertRows +
          "; " + render + "; END");
    w.sql(stem + "_ad AFTER DELETE ON " + hops[i].table + " BEGIN " + dropOld + "; " + render + "; END");
  }
}

// Keyed joins and trigger chains: every hop's table gets triggers that fire
// only for rows whose bound column carries the predicate's value.
bool keyedJoinView(Writer& w, LiveView& v, const WatchQuery& q) {
  WhereKey k;
  if (!readWhereKey(q.where, k)) return false;
  std::vector<Bound> bound;
  std::vector<const Bound*> perHop = bindChain(q.hops, k, bound);
  for (const Bound* b : perHop)
    if (!b) return false;
  v.kind = q.hops.size() == 2 ? ViewKind::KeyedJoin : ViewKind::TriggerChain;
  v.singleRow = true;
  w.sql(w.render());
  for (size_t i = 0; i < q.hops.size(); ++i)
    w.recomputeTriggers(q.hops[i].table, "_jd_t" + std::to_string(i + 1), "NEW." + perHop[i]->col + " = " + k.value,
                        "OLD." + perHop[i]->col + " = " + k.value);
  return true;
}

}  // namespace

const char* viewKindName(ViewKind k) {
  switch (k) {
    case ViewKind::Recomputed: return "recomputed";
    case ViewKind::IdKeyed: return "id-keyed";
    case ViewKind::Bag: return "bag";
    case ViewKind::KeyedJoin: return "keyed join";
    case ViewKind::TriggerChain: return "trigger chain";
    case ViewKind::JoinBag: return "join bag";
    case ViewKind::JoinRecomputed: return "join recomputed";
  }
  return "?";
}

std::string sqlIdent(const std::string& text) {
  if (text.empty()) return "x";
  std::string out;
  for (unsigned char c : text) out += isWordByte(c) ? static_cast<char>(c) : '_';
  return out;
}

std::string prefixPredicateColumns(const std::string& text, const std::string& prefix) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'' || c == '"') {
      size_t e = text.find(static_cast<char>(c), i + 1);
      e = e == std::string::npos ? text.size() : e + 1;
      out += text.substr(i, e - i);
      i = e;
    } else if (isLetter(c) || c == '_') {
      size_t e = i;
      while (e < text.size() && isWordByte(static_cast<unsigned char>(text[e]))) ++e;
      std::string word = text.substr(i, e - i);
      size_t n = e;
      while (n < text.size() && std::isspace(static_cast<unsigned char>(text[n]))) ++n;
      bool keep = (e < text.size() && text[e] == '.') || (n < text.size() && text[n] == '(') || isSqlWord(word) ||
                  (i > 0 && text[i - 1] == '.');
      out += keep ? word : prefix + word;
      i = e;
    } else if (isDigit(c)) {
      // A number's digits and letters (1e5, 0x1F) are one literal.
      size_t e = i;
      while (e < text.size() && (isWordByte(static_cast<unsigned char>(text[e])) || text[e] == '.')) ++e;
      out += text.substr(i, e - i);
      i = e;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::string requalifyColumns(const std::string& text, const std::string& alias, const std::string& prefix) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool atStart = i == 0 || !isWordByte(static_cast<unsigned char>(text[i - 1]));
    if (atStart && i + alias.size() < text.size() && text[i + alias.size()] == '.' &&
        equalsCI(text.substr(i, alias.size()), alias)) {
      out += prefix;
      i += alias.size() + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

WatchQuery whereShorthand(const std::string& cell, const std::string& where) {
  WatchQuery q;
  q.table = cell;
  if (q.table.empty() || q.table.back() != 's') q.table += "s";
  q.column = "name";
  q.where = where;
  q.sql = "SELECT name FROM " + q.table + " WHERE " + where;
  if (!isPlainName(q.table) || !predicateIsPlain(where)) q.table.clear();
  return q;
}

WatchQuery analyseQuery(const std::string& sql) {
  WatchQuery q;
  q.sql = sql;
  const std::string U = toUpper(sql);
  size_t sel = U.find("SELECT "), from = U.find(" FROM "), whr = U.find(" WHERE ");
  if (sel == std::string::npos || from == std::string::npos || whr == std::string::npos || !(sel < from && from < whr))
    return q;
  // Only one SELECT: a subquery anywhere makes the shape unknown.
  if (U.find("SELECT", sel + 1) != std::string::npos) return q;
  std::string selected = trim(sql.substr(sel + 7, from - sel - 7));
  std::string predicate = trim(sql.substr(whr + 7));
  if (!predicate.empty() && predicate.back() == ';') predicate = trim(predicate.substr(0, predicate.size() - 1));
  if (selected.empty() || !predicateIsPlain(predicate)) return q;
  std::vector<std::string> items;
  if (toUpper(selected).rfind("DISTINCT ", 0) == 0 || !selectItems(selected, items)) return q;

  // The JOIN keywords between FROM and WHERE.
  std::vector<std::pair<size_t, size_t>> joins;
  for (size_t at = from;;) {
    size_t j = U.find(" JOIN ", at), ij = U.find(" INNER JOIN ", at);
    bool jOk = j != std::string::npos && j < whr, ijOk = ij != std::string::npos && ij < whr;
    if (!jOk && !ijOk) break;
    if (ijOk && (!jOk || ij < j))
      joins.push_back({ij, 12});
    else
      joins.push_back({j, 6});
    at = joins.back().first + joins.back().second;
  }
  if (joins.empty()) {
    std::string t = trim(sql.substr(from + 6, whr - from - 6));
    if (!isPlainName(t)) return q;
    q.table = t;
    q.where = predicate;
    q.column = selected;
    return q;
  }
  // LEFT/CROSS/NATURAL joins keep rows the triggers would not rebuild.
  std::string fromPart = U.substr(from, whr - from);
  for (const char* k : {" LEFT ", " RIGHT ", " FULL ", " CROSS ", " NATURAL ", " OUTER ", " USING", ","})
    if (fromPart.find(k) != std::string::npos) return q;

  std::vector<JoinHop> hops(1);
  if (!parseJoinHop(trim(sql.substr(from + 6, joins[0].first - from - 6)), hops[0].table, hops[0].alias)) return q;
  for (size_t i = 0; i < joins.size(); ++i) {
    size_t start = joins[i].first + joins[i].second;
    size_t end = i + 1 < joins.size() ? joins[i + 1].first : whr;
    std::string seg = trim(sql.substr(start, end - start));
    size_t on = toUpper(seg).find(" ON ");
    if (on == std::string::npos) return q;
    JoinHop h;
    if (!parseJoinHop(trim(seg.substr(0, on)), h.table, h.alias) || !parseJoinCondition(trim(seg.substr(on + 4)), h))
      return q;
    hops.push_back(h);
  }
  if (!chainIsConnected(hops)) return q;
  q.table = hops[0].table;
  q.alias = hops[0].alias;
  q.secondTable = hops[1].table;
  q.secondAlias = hops[1].alias;
  q.where = predicate;
  q.column = selected;
  q.joinOn = hops[1].leftQual + "." + hops[1].leftCol + " = " + hops[1].rightQual + "." + hops[1].rightCol;
  q.hops = std::move(hops);
  q.joined = true;
  return q;
}

// FNV-1a of the query, eight hex digits.
std::string queryTag(const std::string& sql) {
  uint32_t h = 2166136261u;
  for (unsigned char c : trim(sql)) h = (h ^ c) * 16777619u;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) out += hex[(h >> shift) & 15];
  return out;
}

std::string programViews(const std::string& mainFile, const std::vector<std::string>& viewTables) {
  // A program is its file wherever it is built from or run.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(mainFile, ec);
  if (!ec) path = std::filesystem::weakly_canonical(path, ec);
  if (ec) path = mainFile;
  std::string out = "static const char *const _quib_program_views[] = {";
  for (const std::string& v : viewTables) out += "\"" + esc(v) + "\", ";
  out += "NULL};\nconst char *const *const quib__program_views = _quib_program_views;\n"
         "const char *const quib__program_key = \"" + esc(path.string()) + "\";\n";
  return out;
}

LiveView buildLiveView(const WatchQuery& q, const std::string& scopedCell) {
  LiveView v;
  // A view is its query's: two WATCHes of one cell with different queries
  // (in two handlers, say) keep two views, never one that both rewrite.
  v.key = sqlIdent(scopedCell) + "_" + queryTag(q.sql);
  v.viewTable = "quib_ivm_" + v.key;
  v.logTable = "quib_ivm_log_" + v.key;
  v.refreshSql = "SELECT v FROM " + v.viewTable + " WHERE k = 1";
  const bool aggregate = hasAggregate(q.column);
  const std::string from = q.joined ? joinText(q.hops) : q.table;
  std::vector<std::string> columns;
  if (!selectItems(q.column, columns)) columns = {q.column};
  const std::string row = rowText(columns);
  // Every row the query yields, one per line; an aggregate is not wrapped in
  // a second one.
  v.viewSelect = "SELECT group_concat(v, char(10)) FROM (SELECT " + row + " AS v FROM " + from + " WHERE " + q.where + ")";

  Writer w(v);
  w.sql("CREATE TABLE IF NOT EXISTS " + v.viewTable + "(k INTEGER PRIMARY KEY, v TEXT)");
  w.sql("CREATE TABLE IF NOT EXISTS " + v.logTable + "(seq INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  const bool plainColumn = !q.joined && allPlainNames(columns);
  if (q.joined) {
    indexJoinColumns(v.setup, q.hops);
    if (!aggregate && keyedJoinView(w, v, q)) return v;
    if (!aggregate) {
      v.kind = ViewKind::JoinBag;
      joinBagView(w, v, q, row);
      return v;
    }
    v.kind = ViewKind::JoinRecomputed;
    w.sql(w.render());
    for (size_t i = 0; i < q.hops.size(); ++i) w.recomputeTriggers(q.hops[i].table, "_t" + std::to_string(i + 1), "", "");
    return v;
  }
  if (plainColumn && isIdKeyed(q.where)) {
    v.kind = ViewKind::IdKeyed;
    v.singleRow = true;
    w.sql(w.render());
    w.recomputeTriggers(q.table, "", prefixPredicateColumns(q.where, "NEW."), prefixPredicateColumns(q.where, "OLD."));
    return v;
  }
  if (plainColumn) {
    v.kind = ViewKind::Bag;
    bagView(w, v, q, columns);
    return v;
  }
  v.kind = ViewKind::Recomputed;
  w.sql(w.render());
  w.recomputeTriggers(q.table, "", "", "");
  return v;
}

}  // namespace quib::build::live
