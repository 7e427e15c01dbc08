// Live views: the SQLite tables and triggers that keep a WATCH cell equal to
// its query without re-running it. Everything here is text: the statement
// compiler writes the SQL into the generated C, the program runs it.
#pragma once

#include <string>
#include <vector>

namespace quib::build::live {

// One table of a join chain; the first hop (the FROM table) has no condition.
struct JoinHop {
  std::string table;
  std::string alias;  // the table name when none is written
  std::string leftQual, leftCol, rightQual, rightCol;
};

// What WATCH learns from its query.
struct WatchQuery {
  std::string sql;     // the query as written
  std::string table;   // first table read; empty: not analysable (plain query)
  std::string secondTable;
  std::string alias, secondAlias;
  std::string where;   // predicate after WHERE
  std::string column;  // selected column text
  std::string joinOn;  // second hop's condition, rebuilt
  std::vector<JoinHop> hops;
  bool joined = false;
};

// WATCH cell FROM db AS "SELECT …": reads the table (or the join chain) the
// query selects from; leaves table empty when the query is not a shape a
// view can maintain.
WatchQuery analyseQuery(const std::string& sql);
// WATCH cell FROM db WHERE "pred": SELECT name FROM <cell>s WHERE pred.
WatchQuery whereShorthand(const std::string& cell, const std::string& where);

enum class ViewKind { Recomputed, IdKeyed, Bag, KeyedJoin, TriggerChain, JoinBag, JoinRecomputed };
const char* viewKindName(ViewKind k);

struct LiveView {
  ViewKind kind = ViewKind::Recomputed;
  std::string key;         // sqlIdent of the scoped cell
  std::string viewTable;   // quib_ivm_<key>: one row, k = 1
  std::string logTable;    // quib_ivm_log_<key>: PUSH WATCH's change log
  std::string viewSelect;  // recomputes the view's text from scratch
  std::string refreshSql;  // reads the view's text back
  bool singleRow = false;
  // Run in order each time the program passes the WATCH: (re)creates the
  // tables and triggers and brings the view up to date.
  std::vector<std::string> setup;
};

LiveView buildLiveView(const WatchQuery& q, const std::string& scopedCell);

// C of the program's identity (its main source file, absolute) and of the
// view tables it declares, which the runtime reads at the opening of a
// database: the views recorded as the program's that it no longer declares
// are given up there.
std::string programViews(const std::string& mainFile, const std::vector<std::string>& viewTables);

// Text routines, exposed for their tests.
std::string sqlIdent(const std::string& text);
std::string prefixPredicateColumns(const std::string& text, const std::string& prefix);
std::string requalifyColumns(const std::string& text, const std::string& alias, const std::string& prefix);

}  // namespace quib::build::live
