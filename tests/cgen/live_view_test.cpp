// Live views stay equal to their query: every view shape runs its SQL in an
// in-memory SQLite database, then a seeded sequence of random inserts,
// updates (into and out of the predicate) and deletes; after every step the
// view's text must equal the query re-run from scratch.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "live_view.h"

namespace live = quib::build::live;

namespace {

class Db {
 public:
  Db() { sqlite3_open(":memory:", &db_); }
  ~Db() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    ASSERT_EQ(rc, SQLITE_OK) << sql << "\n" << (err ? err : "");
    sqlite3_free(err);
  }
  // Every row as querySql prints it: columns joined by "|", NULL as empty.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }
  // True when every kind of write to the table still compiles.
  bool writable(const std::string& table) {
    for (const std::string& sql : {"INSERT INTO " + table + " DEFAULT VALUES", "UPDATE " + table + " SET rowid = rowid",
                                   "DELETE FROM " + table}) {
      sqlite3_stmt* st = nullptr;
      int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
      sqlite3_finalize(st);
      if (rc != SQLITE_OK) return false;
    }
    return true;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Rows in one text, sorted (a view lists them in its own order).
std::string sortedText(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
  return out;
}

std::vector<std::string> lines(const std::vector<std::string>& v) {
  std::vector<std::string> out;
  if (v.empty()) return out;
  std::stringstream ss(v[0]);
  for (std::string line; std::getline(ss, line, '\n');) out.push_back(line);
  if (!v[0].empty() && v[0].back() == '\n') out.push_back("");
  return out;
}

const char* const kSchema =
    "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, status TEXT, team INTEGER);"
    "CREATE TABLE owners(code TEXT PRIMARY KEY, label TEXT, active INTEGER);"
    "CREATE TABLE posts(id INTEGER PRIMARY KEY, title TEXT, author INTEGER, status TEXT);"
    "CREATE TABLE tags(id INTEGER PRIMARY KEY, post INTEGER, owner INTEGER, label TEXT);";

// One random change to one of the three tables. Small value ranges make rows
// move into and out of every predicate often.
std::string randomChange(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* statuses[] = {"'open'", "'closed'", "NULL"};
  std::string id = std::to_string(1 + pick(12));
  std::string status = statuses[pick(3)];
  std::string word = "'w" + std::to_string(pick(6)) + "'";
  std::string small = std::to_string(1 + pick(5));
  // Upserts: REPLACE removes the row it conflicts with (by id, or by the
  // TEXT key of owners, which gives the new row another rowid).
  std::string code = "'c" + std::to_string(pick(4)) + "'";
  std::string flag = std::to_string(pick(2));
  switch (pick(14)) {
    case 9: return "INSERT OR REPLACE INTO posts(id, title, author, status) VALUES(" + id + ", " + word + ", " + small +
                   ", " + status + ")";
    case 10: return "REPLACE INTO owners(code, label, active) VALUES(" + code + ", " + word + ", " + flag + ")";
    case 11: return "INSERT INTO owners(code, label, active) VALUES(" + code + ", " + word + ", " + flag +
                    ") ON CONFLICT(code) DO UPDATE SET active = excluded.active, label = excluded.label";
    case 12: return "INSERT OR IGNORE INTO users(id, name, status, team) VALUES(" + id + ", " + word + ", " + status +
                    ", " + small + ")";
    case 13: return "UPDATE OR REPLACE users SET id = " + std::to_string(1 + pick(12)) + " WHERE id = " + id;
    case 0: return "INSERT INTO users(name, status, team) VALUES(" + word + ", " + status + ", " + small + ")";
    case 1: return "INSERT INTO posts(title, author, status) VALUES(" + word + ", " + small + ", " + status + ")";
    case 2: return "INSERT INTO tags(post, owner, label) VALUES(" + small + ", " + small + ", " + word + ")";
    case 3: return "UPDATE users SET status = " + status + ", name = " + word + " WHERE id = " + id;
    case 4: return "UPDATE posts SET author = " + small + ", status = " + status + " WHERE id = " + id;
    case 5: return "UPDATE tags SET post = " + small + ", owner = " + small + " WHERE id = " + id;
    case 6: return "UPDATE users SET id = " + std::to_string(20 + pick(30)) + " WHERE id = " + id +
                   " AND NOT EXISTS (SELECT 1 FROM users WHERE id >= 20)";
    case 7: return "DELETE FROM posts WHERE id = " + id;
    default: return std::string("DELETE FROM ") + (pick(2) ? "users" : "tags") + " WHERE id = " + id;
  }
}

struct Shape {
  const char* cell;
  const char* where;  // WHERE shorthand when set, else the AS query
  const char* sql;
  live::ViewKind kind;
};

const Shape kShapes[] = {
    {"user", "id = 3", nullptr, live::ViewKind::IdKeyed},
    {"mine", nullptr, "SELECT title FROM posts WHERE status = 'open'", live::ViewKind::Bag},
    {"loud", nullptr, "SELECT upper(title) FROM posts WHERE status = 'open' AND author > 2", live::ViewKind::Recomputed},
    {"open_count", nullptr, "SELECT count(*) FROM posts WHERE status = 'open'", live::ViewKind::Recomputed},
    {"by_two", nullptr, "SELECT a.title FROM posts a JOIN users b ON a.author = b.id WHERE b.id = 2",
     live::ViewKind::KeyedJoin},
    {"by_two_rev", nullptr, "SELECT a.title FROM posts a INNER JOIN users b ON b.id = a.author WHERE 2 = a.author",
     live::ViewKind::KeyedJoin},
    {"open_authors", nullptr, "SELECT a.title FROM posts a JOIN users b ON a.author = b.id WHERE b.status = 'open'",
     live::ViewKind::JoinBag},
    {"chain", nullptr,
     "SELECT t.label FROM users u JOIN posts p ON u.id = p.author JOIN tags t ON p.author = t.owner WHERE u.id = 2",
     live::ViewKind::TriggerChain},
    {"three", nullptr,
     "SELECT t.label || p.title FROM users u JOIN posts p ON u.id = p.author JOIN tags t ON p.id = t.post "
     "WHERE u.status = 'open'",
     live::ViewKind::JoinBag},
    {"joined_count", nullptr, "SELECT count(*) FROM posts a JOIN users b ON a.author = b.id WHERE b.status = 'open'",
     live::ViewKind::JoinRecomputed},
    // Several columns, an alias, NULLs: rows as querySql prints them.
    {"pairs", nullptr, "SELECT title, status FROM posts WHERE author > 2", live::ViewKind::Bag},
    {"renamed", nullptr, "SELECT title AS name, upper(status) AS \"loud\" FROM posts WHERE author < 3",
     live::ViewKind::Recomputed},
    {"first", nullptr, "SELECT name, status, team FROM users WHERE id = 2", live::ViewKind::IdKeyed},
    {"labels", nullptr, "SELECT label FROM owners WHERE active = 1", live::ViewKind::Bag},
    {"owned", nullptr, "SELECT p.title, o.code FROM posts p JOIN owners o ON p.title = o.label WHERE o.active = 1",
     live::ViewKind::JoinBag},
    {"by_label", nullptr, "SELECT p.author, o.code FROM posts p JOIN owners o ON p.title = o.label WHERE o.label = 'w1'",
     live::ViewKind::KeyedJoin},
};

TEST(LiveView, StaysEqualToItsQueryThroughRandomChanges) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.cell);
    live::WatchQuery q = s.where ? live::whereShorthand(s.cell, s.where) : live::analyseQuery(s.sql);
    ASSERT_FALSE(q.table.empty());
    live::LiveView v = live::buildLiveView(q, s.cell);
    EXPECT_STREQ(live::viewKindName(v.kind), live::viewKindName(s.kind));

    Db db;
    db.exec(kSchema);
    // As quib's connections run REPLACE: with the removed row's DELETE triggers.
    db.exec("PRAGMA recursive_triggers = ON");
    std::mt19937 rng(20261214);
    for (int i = 0; i < 30; ++i) db.exec(randomChange(rng));
    // The program passes the WATCH twice (a second run of the program).
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string& sql : v.setup) db.exec(sql);
    if (HasFatalFailure()) return;
    for (const char* t : {"users", "posts", "owners"}) ASSERT_TRUE(db.writable(t)) << t;
    for (int step = 0; step < 1200; ++step) {
      std::string change = randomChange(rng);
      db.exec(change);
      ASSERT_EQ(sortedText(lines(db.rows(v.refreshSql))), sortedText(db.rows(q.sql)))
          << "after step " << step << ": " << change;
    }
  }
}

// Select lists: each item a value of the row, columns joined by "|", NULL
// as empty text, an item's own name (AS) dropped; a star stays a plain query.
TEST(LiveView, SelectListsBecomeRowText) {
  struct Case {
    const char* select;
    const char* row;  // the view's value of one row, empty: a plain query
  } cases[] = {
      {"title", "coalesce((title), '')"},
      {"title, owner", "coalesce((title), '') || '|' || coalesce((owner), '')"},
      {"title AS name", "coalesce((title), '')"},
      {"title as \"The Name\", n", "coalesce((title), '') || '|' || coalesce((n), '')"},
      {"CAST(n AS TEXT) AS n, 'a,b' AS s", "coalesce((CAST(n AS TEXT)), '') || '|' || coalesce(('a,b'), '')"},
      {"printf('%d,%d', a, b)", "coalesce((printf('%d,%d', a, b)), '')"},
      {"title AS", "coalesce((title AS), '')"},  // not an alias: left for SQLite to refuse
      {"*", ""},
      {"t.*", ""},
      {"title, ", ""},
      {"f(a", ""},
  };
  for (const Case& c : cases) {
    live::WatchQuery q = live::analyseQuery(std::string("SELECT ") + c.select + " FROM t WHERE done = 0");
    if (!*c.row) {
      EXPECT_TRUE(q.table.empty()) << c.select;
      continue;
    }
    ASSERT_FALSE(q.table.empty()) << c.select;
    live::LiveView v = live::buildLiveView(q, "x");
    EXPECT_NE(v.viewSelect.find(std::string("SELECT ") + c.row + " AS v FROM t WHERE done = 0"), std::string::npos)
        << c.select << " -> " << v.viewSelect;
  }
}

TEST(LiveView, QueriesNoViewCanMaintainStayPlain) {
  const char* plain[] = {
      "SELECT name FROM users u WHERE id = 1",               // alias without JOIN
      "SELECT name FROM main.users WHERE id = 1",            // qualified table
      "SELECT name FROM users, posts WHERE users.id = 1",    // comma join
      "SELECT title FROM posts WHERE author IN (SELECT id FROM users)",
      "SELECT title FROM posts WHERE status = 'open' ORDER BY title",
      "SELECT a.title FROM posts a JOIN users b WHERE b.id = 1",          // JOIN without ON
      "SELECT a.title FROM posts a JOIN main.users b ON a.author = b.id WHERE b.id = 1",
      "SELECT a.title FROM posts a JOIN users b ON author = id WHERE b.id = 1",
      "SELECT a.title FROM posts a LEFT JOIN users b ON a.author = b.id WHERE b.id = 1",
      "SELECT title FROM posts",
  };
  for (const char* sql : plain) EXPECT_TRUE(live::analyseQuery(sql).table.empty()) << sql;
}

TEST(LiveView, NamesAndTextRoutines) {
  live::LiveView v = live::buildLiveView(live::whereShorthand("user", "ID=7"), "Card.user");
  // The view is named after its cell and its query.
  EXPECT_EQ(v.viewTable.rfind("quib_ivm_Card_user_", 0), 0u) << v.viewTable;
  EXPECT_EQ(v.viewTable.size(), std::string("quib_ivm_Card_user_").size() + 8);
  EXPECT_EQ(v.logTable, "quib_ivm_log_" + v.viewTable.substr(9));
  EXPECT_EQ(v.refreshSql, "SELECT v FROM " + v.viewTable + " WHERE k = 1");
  auto viewOf = [](const char* sql) { return live::buildLiveView(live::analyseQuery(sql), "items").viewTable; };
  EXPECT_EQ(viewOf("SELECT title FROM t WHERE done = 0"), viewOf("SELECT title FROM t WHERE done = 0"));
  EXPECT_NE(viewOf("SELECT title FROM t WHERE done = 0"), viewOf("SELECT title FROM t WHERE done = 1"));
  EXPECT_EQ(v.kind, live::ViewKind::IdKeyed);
  // A column that only ends in "id" does not make a view id-keyed.
  EXPECT_EQ(live::buildLiveView(live::analyseQuery("SELECT title FROM posts WHERE user_id = 3"), "t").kind,
            live::ViewKind::Bag);
  EXPECT_EQ(live::buildLiveView(live::analyseQuery("SELECT title FROM posts WHERE paid = 1"), "t").kind,
            live::ViewKind::Bag);
  EXPECT_EQ(live::whereShorthand("news", "id = 1").table, "news");
  EXPECT_EQ(live::sqlIdent(""), "x");
  EXPECT_EQ(live::sqlIdent("user-list"), "user_list");
  EXPECT_EQ(live::prefixPredicateColumns("status = 'open' AND owner_id = 3", "NEW."),
            "NEW.status = 'open' AND NEW.owner_id = 3");
  EXPECT_EQ(live::prefixPredicateColumns("lower(name) LIKE 'a%' AND n > 1e5", "OLD."),
            "lower(OLD.name) LIKE 'a%' AND OLD.n > 1e5");
  EXPECT_EQ(live::requalifyColumns("a.x = B.y", "b", "NEW."), "a.x = NEW.y");
  EXPECT_EQ(live::requalifyColumns("ab.x = b.y", "b", "NEW."), "ab.x = NEW.y");
}

}  // namespace
