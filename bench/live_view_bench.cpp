// Live views against re-running their query, on a table of 100,000 rows.
//   scripts/bench.sh live_view
// Each "Change" iteration is one write that the view must follow (a
// matching row inserted, then deleted again) plus the cell's read of
// the view; each "Rerun" iteration runs the view's query from scratch, which
// is what a WATCH without a view costs after every change. "Write" makes
// the same writes without a view: the view's own cost is Change - Write.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "live_view.h"

namespace live = quib::build::live;

namespace {

constexpr int kRows = 100000;

struct Fixture {
  sqlite3* db = nullptr;
  live::LiveView view;
  std::string query;

  Fixture(const std::string& sql, bool withView) {
    sqlite3_open(":memory:", &db);
    exec("CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, status TEXT)");
    exec("CREATE TABLE posts(id INTEGER PRIMARY KEY, author INTEGER, title TEXT, status TEXT)");
    exec("BEGIN");
    for (int i = 1; i <= kRows; ++i) {
      // One row in a thousand is open: the views hold about a hundred rows.
      std::string st = i % 1000 == 0 ? "'open'" : "'closed'";
      exec("INSERT INTO users(name, status) VALUES('u" + std::to_string(i) + "', " + st + ")");
      exec("INSERT INTO posts(author, title, status) VALUES(" + std::to_string(1 + i % 5000) + ", 't" +
           std::to_string(i) + "', " + st + ")");
    }
    exec("COMMIT");
    query = sql;
    view = live::buildLiveView(live::analyseQuery(sql), "bench");
    if (withView)
      for (const std::string& s : view.setup) exec(s);
  }
  ~Fixture() { sqlite3_close(db); }

  void exec(const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    return st;
  }
  // Runs a prepared statement again; the bytes of its first column.
  static size_t step(sqlite3_stmt* st) {
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) n += static_cast<size_t>(sqlite3_column_bytes(st, 0));
    sqlite3_reset(st);
    return n;
  }
  size_t read(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    size_t n = 0;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) n += static_cast<size_t>(sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    return n;
  }
};

const char* const kQueries[] = {
    "SELECT name FROM users WHERE status = 'open'",                                                    // bag
    "SELECT name FROM users WHERE id = 200000",                                                        // id-keyed
    "SELECT p.title FROM posts p JOIN users u ON p.author = u.id WHERE u.status = 'open'",             // join bag
};

// The view's cost is Change minus Write: the same writes without a view.
void changes(benchmark::State& state, bool withView) {
  Fixture f(kQueries[state.range(0)], withView);
  state.SetLabel(live::viewKindName(f.view.kind));
  // Statements prepared once, as a program's statement cache would keep them:
  // what is measured is the work of the triggers and the read, not SQL parsing.
  sqlite3_stmt* ins = f.prepare("INSERT INTO users(id, name, status) VALUES(200000, 'new', 'open')");
  sqlite3_stmt* del = f.prepare("DELETE FROM users WHERE id = 200000");
  sqlite3_stmt* rd = f.prepare(f.view.refreshSql);
  bool there = false;
  for (auto _ : state) {
    there = !there;
    Fixture::step(there ? ins : del);
    if (withView) benchmark::DoNotOptimize(Fixture::step(rd));
  }
  for (sqlite3_stmt* st : {ins, del, rd}) sqlite3_finalize(st);
}
void Change(benchmark::State& state) { changes(state, true); }
void Write(benchmark::State& state) { changes(state, false); }

void Rerun(benchmark::State& state) {
  Fixture f(kQueries[state.range(0)], true);
  state.SetLabel(live::viewKindName(f.view.kind));
  sqlite3_stmt* st = f.prepare(f.view.viewSelect);
  for (auto _ : state) benchmark::DoNotOptimize(Fixture::step(st));
  sqlite3_finalize(st);
}

BENCHMARK(Change)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(Write)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rerun)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
