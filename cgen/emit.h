#pragma once
// The C unit writer, shared between its two files: the frame of the unit
// (emit_unit.cpp) and the reactive graph, page exports and route dispatcher
// (emit_graph.cpp).

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bc.h"

namespace quib::build {

// A unit is written in sections; the declarations every body may use are
// assembled ahead of the bodies once all of them are compiled.
struct Emitter {
  BC &bc;
  std::ostringstream protos;   // callback, export and dispatcher prototypes
  std::ostringstream bodies;   // functions, methods, constructors
  std::ostringstream graph;    // reactive callbacks, exports, routes (after statics)
  std::string mainHoisted, mainBody;
  // The main program's statements cut into parts at lines where no block is
  // open; one part (a short program) is written into main itself.
  std::vector<std::string> mainParts;
  std::vector<std::string> whenTexts;  // compiled handler text per entry of bc.whens
  VarTable<Ty> mainVars;  // the main program's variables, for the handlers
  std::map<std::string, std::string> fnC;  // compiled body of each function, by name

  explicit Emitter(BC &b) : bc(b) {}

  // Compiles one body: hoisted declarations first, then the statements.
  // `eachLine` tests the first error after every line. False after an error.
  bool compileBody(const std::vector<std::string> &body, const std::vector<uint32_t> &lines,
                   const std::vector<std::string> &files, bool eachLine, std::string &out);
  void cellsAsVars(bool splitScoped);
  // Makes bc.vars what every handler starts from: the main program's
  // variables and the cells. A handler undoes its own changes as it ends, so
  // this is remade only after a handler declared a cell.
  void handlerVars(bool splitScoped, std::size_t &cellEditsSeen);

  // emit_graph.cpp
  bool writeGraph();          // derived cells, WHEN REACTIVE handlers, bindings
  bool compileWhens();        // browser WHEN handlers
  void addJobBindings();      // fetch / subscribe / timeline exports
  void writeExports();        // exported event functions and relayout
  std::string pageRelease();  // what every page handler runs as it returns
  void writeRoutes();         // route wrappers and dispatcher
  std::string statics() const;  // graph statics and page arena, ahead of bodies
};

// route_locks.cpp
// The functions (by name) whose compiled bodies, and everything they call,
// touch no process-wide state: route handlers among them run without the
// server's lock. `bodies` holds each function's compiled C.
std::set<std::string> lockFreeFunctions(const BC &bc, const std::map<std::string, std::string> &bodies);
// Does C text read reactive cell `cell` (name it other than registering it)?
bool cellReadInUnit(const std::string &text, const std::string &cell);

}  // namespace quib::build
