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
  // The first column of every row, NULLs left out (group_concat skips them).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      if (sqlite3_column_type(st, 0) != SQLITE_NULL)
        out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::vector<std::string> lines(const std::vector<std::string>& v) {
  std::vector<std::string> out;
  if (v.empty()) return out;
  std::stringstream ss(v[0]);
  for (std::string line; std::getline(ss, line, '\n');) out.push_back(line);
  return out;
}

const char* const kSchema =
    "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, status TEXT, team INTEGER);"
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
  switch (pick(9)) {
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
    std::mt19937 rng(20261214);
    for (int i = 0; i < 30; ++i) db.exec(randomChange(rng));
    // The program passes the WATCH twice (a second run of the program).
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string& sql : v.setup) db.exec(sql);
    if (HasFatalFailure()) return;
    for (int step = 0; step < 1000; ++step) {
      std::string change = randomChange(rng);
      db.exec(change);
      std::vector<std::string> want = db.column(q.sql), got = lines(db.column(v.refreshSql));
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << "after step " << step << ": " << change;
    }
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
  EXPECT_EQ(v.viewTable, "quib_ivm_Card_user");
  EXPECT_EQ(v.logTable, "quib_ivm_log_Card_user");
  EXPECT_EQ(v.refreshSql, "SELECT v FROM quib_ivm_Card_user WHERE k = 1");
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
