// How much of a native build is quib's own: generated 5,000-line programs
// of several shapes are each compiled to C in process as `quib IR` and BUILD
// do it (the file read, a syntax v2 file lowered, quib::compileQuibToC; best
// of several runs), then the produced C is compiled with `cc -O2` (best of a
// few runs) in the same process, and the ratios of the two, in wall time and
// in CPU time, are printed for each shape. The same program is then run
// through the built `quib IR` as a process of its own, as a user runs it
// (start-up, cold caches and the first touch of its memory included; best
// of the build runs, CPU time of the child as the system counts it). Every
// run of the Build must give the same C text, every `quib IR` the same IR
// text, and cc must accept the C. Target: quib's Build, in process and as a
// process, at most 4% of the C compiler's CPU time on every shape (a busy
// machine changes CPU time less than wall time; on an idle one they agree);
// the benchmark exits 1 when one misses it.
//   build_ratio_bench [--shape NAME]... [--keep DIR] [lines] [build runs] [cc runs]
// --shape picks shapes (all by default); --keep writes each program and its
// C there (the folder is made when missing).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver_support.h"
#include "quib/build.h"
#include "quib2/migrate.h"
#include "runners.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTarget = 0.04;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU seconds of this process, and of the children it has waited for: a
// busy machine changes them less than the wall time.
double ownCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

double childrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
         ((double)u.ru_utime.tv_usec + (double)u.ru_stime.tv_usec) * 1e-6;
}

// One function of the mixed program: parameters, locals, a loop, a branch,
// text joins, a list and an ATTEMPT; "#" stands for its number.
const char *const kFunction = R"(THIS IS FUNCTION work# WITH a AS INTEGER, b AS NUMBER, label AS TEXT GIVES BACK NUMBER DO
  MY NAME IS total AS NUMBER SET TO b
  MY NAME IS k AS INTEGER SET TO 0
  MY NAME IS names AS LIST
  WHILE k IS LESS THAN a DO
    SET total TO total ADD k MULTIPLIED BY 2
    IF total IS GREATER THAN 1000 DO
      SET total TO total DIVIDED BY 3
    OTHERWISE
      SET total TO total ADD 1.5
    END IF
    ADD label AND "-" AND k TO names
    SET k TO k ADD 1
  END WHILE
  FOR EACH name IN names DO
    IF name EQUALS "stop-#" DO
      SAY "found " AND name
    END IF
  END FOR
  ATTEMPT
    IF total IS LESS THAN 0 DO
      GIVE UP WITH "negative in work#"
    END IF
  OTHERWISE WITH why
    SAY why
  END ATTEMPT
  GIVE BACK total
END FUNCTION
)";

// A blueprint with fields, a constructor and a method.
const char *const kBlueprint = R"(BLUEPRINT Shape# DO
  HAS name AS TEXT
  HAS size AS NUMBER SET TO 1
  WHEN BORN WITH label AS TEXT DO
    SET SELF.name TO label
  END BORN
  METHOD grow WITH by AS NUMBER DO
    SET SELF.size TO SELF.size MULTIPLIED BY by
    SAY SELF.name AND " is " AND SELF.size
  END METHOD
END BLUEPRINT
)";

// The main part of the mixed program, which uses some of what was declared.
const char *const kMain = R"(REMEMBER clicks AS NUMBER SET TO 0
THE doubled IS clicks MULTIPLIED BY 2
MY NAME IS sum AS NUMBER SET TO 0
SET sum TO sum ADD ASK work0 WITH 10, 2.5, "x"
MY NAME IS s SET TO NEW Shape4 WITH "box"
ASK s TO grow WITH 2
CHANGE clicks TO 3
SAY "sum " AND sum AND " doubled " AND doubled
)";

// Many small functions, each called once from a long main part.
const char *const kSmallFunction = R"(THIS IS FUNCTION step# WITH n AS INTEGER GIVES BACK INTEGER DO
  MY NAME IS m AS INTEGER SET TO n MULTIPLIED BY 3 ADD #
  GIVE BACK m
END FUNCTION
)";
const char *const kSmallCall = R"(SET acc TO acc ADD ASK step# WITH #
)";

// A few functions with long bodies: this block repeats inside each.
const char *const kLongBlock = R"(  MY NAME IS v# AS INTEGER SET TO seed ADD #
  SET total TO total ADD v# MULTIPLIED BY 2
  IF v# IS GREATER THAN total DO
    SET total TO total SUBTRACT v#
    SET note TO note AND "+" AND v#
  OTHERWISE
    SET total TO total ADD 1
  END IF
  SET count TO count ADD 1
)";

// Blueprints with many fields and methods, each made and used by main.
const char *const kStruct = R"(BLUEPRINT Item# DO
  HAS title AS TEXT
  HAS price AS NUMBER SET TO 1
  HAS count AS INTEGER SET TO 0
  HAS tags AS TEXT SET TO ""
  HAS owner AS TEXT SET TO "nobody"
  HAS ratio AS NUMBER SET TO 0.5
  WHEN BORN WITH label AS TEXT, cost AS NUMBER DO
    SET SELF.title TO label
    SET SELF.price TO cost
  END BORN
  METHOD restock WITH more AS INTEGER DO
    SET SELF.count TO SELF.count ADD more
    SET SELF.owner TO SELF.owner AND "+" AND more
  END METHOD
  METHOD describe DO
    SAY SELF.title AND " costs " AND SELF.price AND " x" AND SELF.count AND " by " AND SELF.owner
  END METHOD
  METHOD discount WITH by AS NUMBER DO
    SET SELF.price TO SELF.price MULTIPLIED BY SELF.ratio ADD by
  END METHOD
END BLUEPRINT
)";
const char *const kStructUse = R"(MY NAME IS it# SET TO NEW Item# WITH "item#", 2.5
ASK it# TO restock WITH 3
ASK it# TO discount WITH 0.25
SET it#.owner TO "shop"
ASK it# TO describe
)";

// A served program: routes (some requiring a login) and their handlers.
const char *const kWebHead = R"(IMPORT std/server
IMPORT std/http
IMPORT std/auth
)";
const char *const kRoute = R"(  GET "/item#/:id" AS INTEGER HANDLE showItem#
  POST "/item#" HANDLE saveItem# REQUIRES AUTH
)";
const char *const kShowHead = R"(THIS IS FUNCTION showItem# WITH req AS REQUEST DO
  MY NAME IS id SET TO ASK routeParam WITH req, "id"
  MY NAME IS page AS TEXT SET TO "<ul>"
  MY NAME IS count AS INTEGER SET TO 0
  IF id EQUALS "0" DO
    ASK reply WITH req, 404, "text/plain", "no item " AND id
  END IF
)";
// Repeated inside each page handler, "#" numbering the repeats.
const char *const kShowRow = R"(  SET page TO page AND "<li>" AND id AND " row # of " AND count AND "</li>"
  IF count IS GREATER THAN # DO
    SET page TO page AND "<hr>"
  END IF
  SET count TO count ADD 1
)";
const char *const kShowTail = R"(  ASK reply WITH req, 200, "text/html", page AND "</ul>"
END FUNCTION

THIS IS FUNCTION saveItem# WITH req AS REQUEST DO
  MY NAME IS db SET TO __quib_db_open("app.db")
  REQUIRE LOGIN ON req WITH db
  MY NAME IS f SET TO ASK formFields WITH req
  MY NAME IS name SET TO GET "name" FROM f
  SAY "saved # " AND name
  ASK reply WITH req, 200, "text/plain", "saved " AND name
END FUNCTION

)";
const char *const kWebMain = R"(THIS IS FUNCTION doLogin WITH req AS REQUEST DO
  MY NAME IS db SET TO __quib_db_open("app.db")
  MY NAME IS f SET TO ASK formFields WITH req
  MY NAME IS uid SET TO ASK login WITH db, GET "email" FROM f, GET "password" FROM f
  ASK reply WITH req, 200, "text/plain", "welcome " AND uid
END FUNCTION

MY NAME IS db SET TO __quib_db_open("app.db")
ASK authInit WITH db
MY NAME IS server SET TO ASK httpListen WITH 8080
SERVE ROUTES ON server WITH 8
)";

int countLines(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// `block` with every "#" replaced by `n`.
std::string fill(const char *block, int n) {
  std::string out;
  for (const char *c = block; *c; c++) {
    if (*c == '#')
      out += std::to_string(n);
    else
      out += *c;
  }
  return out;
}

// Whole functions and blueprints (every fifth) until the main part fits.
std::string mixedProgram(int lines) {
  std::string out;
  for (int i = 0; countLines(out) < lines - countLines(kMain); i++) out += fill(i % 5 == 4 ? kBlueprint : kFunction, i);
  return out + kMain;
}

std::string functionsProgram(int lines) {
  std::string fns, calls = "MY NAME IS acc AS INTEGER SET TO 0\n";
  for (int i = 0; countLines(fns) + countLines(calls) < lines - 1; i++) {
    fns += fill(kSmallFunction, i);
    calls += fill(kSmallCall, i);
  }
  return fns + calls + "SAY acc\n";
}

// Five functions of a fifth of the lines each, called from main.
std::string longBodiesProgram(int lines) {
  std::string out;
  const int perFunction = lines / 5;
  for (int f = 0; f < 5; f++) {
    std::string body = "  MY NAME IS total AS INTEGER SET TO 0\n  MY NAME IS count AS INTEGER SET TO 0\n"
                       "  MY NAME IS note AS TEXT SET TO \"\"\n";
    for (int i = 0; countLines(body) < perFunction - 4; i++) body += fill(kLongBlock, i);
    out += "THIS IS FUNCTION long" + std::to_string(f) + " WITH seed AS INTEGER GIVES BACK INTEGER DO\n" + body +
           "  SAY note\n  GIVE BACK total ADD count\nEND FUNCTION\n";
  }
  for (int f = 0; f < 5; f++) out += "SAY ASK long" + std::to_string(f) + " WITH " + std::to_string(f) + "\n";
  return out;
}

std::string structsProgram(int lines) {
  std::string types, uses;
  for (int i = 0; countLines(types) + countLines(uses) < lines; i++) {
    types += fill(kStruct, i);
    uses += fill(kStructUse, i);
  }
  return types + uses;
}

// Each page handler builds its page in kRows repeats of a few lines.
std::string webProgram(int lines) {
  constexpr int kRows = 10;
  std::string routes, handlers;
  for (int i = 0; countLines(routes) + countLines(handlers) < lines - 25; i++) {
    routes += fill(kRoute, i);
    handlers += fill(kShowHead, i);
    for (int k = 0; k < kRows; k++) handlers += fill(kShowRow, k);
    handlers += fill(kShowTail, i);
  }
  return std::string(kWebHead) + "\nROUTES DO\n" + routes + "  POST \"/login\" HANDLE doLogin\nEND ROUTES\n\n" +
         handlers + kWebMain;
}

struct Shape {
  const char *name;
  std::function<std::string(int)> generate;
  bool v2;  // written as syntax v2 (the mixed program migrated)
};

const std::vector<Shape> &shapes() {
  static const std::vector<Shape> all = {
      {"mixed", mixedProgram, false},          {"mixed-v2", mixedProgram, true},
      {"functions", functionsProgram, false},  {"long-bodies", longBodiesProgram, false},
      {"structs", structsProgram, false},      {"web", webProgram, false},
  };
  return all;
}

std::string runtimeDir() {
  std::string dir = quib::cli::findRuntimeInclude();
  if (quib::cli::quibPathHasFile(dir, "quib_rt.h")) return dir;
  // The benchmark binary sits one folder deeper than quib.
  std::string exe = quib::cli::executableDir();
  if (!exe.empty() && quib::cli::quibPathHasFile(exe + "/../../runtime", "quib_rt.h")) return exe + "/../../runtime";
  return dir;
}

std::string stdlibDir() {
  std::string dir = quib::cli::findStdlib();
  if (quib::cli::quibStdlibDir(dir)) return dir;
  std::string exe = quib::cli::executableDir();
  if (!exe.empty() && quib::cli::quibStdlibDir(exe + "/../../stdlib")) return exe + "/../../stdlib";
  return dir;
}

// What IR and BUILD do before the C compiler: read the file, lower it when
// it is syntax v2, compile it to C.
quib::BuildResult buildFile(const std::string &path, quib2::SyntaxMode mode, const std::string &stdlib) {
  bool loaded = false;
  std::string error;
  std::string text = quib::cli::loadQuibSourceAs(path, mode, loaded, &error);
  quib::BuildResult result;
  if (!loaded) {
    result.error = error;
    return result;
  }
  quib::BuildOptions options = quib::cli::makeBuildOptions(path, "native");
  options.stdlibDir = stdlib;
  options.syntaxMode = mode;
  return quib::compileQuibToC(text, options);
}

struct Figures {
  int sourceLines = 0, cLines = 0;
  size_t cBytes = 0;
  double build = 1e300, cc = 1e300;        // wall seconds, best run
  double buildCpu = 1e300, ccCpu = 1e300;  // CPU seconds, best run
  double cold = 1e300, coldCpu = 1e300;    // `quib IR` as a process: wall and CPU seconds, best run
};

// The quib executable beside the benchmark's folder.
std::string quibExecutable() {
  std::string exe = quib::cli::executableDir();
  return exe.empty() ? std::string() : exe + "/../quib";
}

// Runs `args` as a child in folder `cwd`, its standard output to file
// `outFile` and its errors thrown away, as a user's shell would start it;
// false when it cannot start or does not exit 0. `wall` and `cpu` are the
// child's own seconds (its CPU time from wait4, no shell's).
bool runChild(const std::vector<std::string> &args, const std::string &cwd, const std::string &outFile, double &wall,
              double &cpu) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return false;
  wall = secondsSince(t0);
  cpu = (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
        ((double)u.ru_utime.tv_usec + (double)u.ru_stime.tv_usec) * 1e-6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `quib IR` of the program, run `runs` times as its own process in the
// program's folder (it writes its IR text there as well as to its output);
// false (with the reason on stderr) when it fails or two runs write
// different IR.
bool measureCold(const Shape &shape, const std::string &dir, const std::string &path, int runs, Figures &fig) {
  const std::string quib = quibExecutable();
  std::vector<std::string> args{quib};
  if (!shape.v2) args.push_back("--syntax=1");
  args.push_back("IR");
  args.push_back(path);
  std::string first;
  for (int r = 0; r < runs; r++) {
    double wall = 0, cpu = 0;
    const std::string outFile = path + ".ir.out";
    if (!runChild(args, dir, outFile, wall, cpu)) {
      std::fprintf(stderr, "%s: `%s IR` failed as a process\n", shape.name, quib.c_str());
      return false;
    }
    std::string ir = quib::cli::readFile(outFile);
    if (ir.empty()) {
      std::fprintf(stderr, "%s: `quib IR` wrote no IR text\n", shape.name);
      return false;
    }
    if (r > 0 && ir != first) {
      std::fprintf(stderr, "%s: two runs of `quib IR` wrote different IR\n", shape.name);
      return false;
    }
    first = std::move(ir);
    if (wall < fig.cold) fig.cold = wall;
    if (cpu < fig.coldCpu) fig.coldCpu = cpu;
  }
  return true;
}

// Builds and compiles one shape; false (with the reason on stderr) when the
// program does not build, builds differently twice, or cc refuses its C.
bool measure(const Shape &shape, int lines, int buildRuns, int ccRuns, const std::string &dir,
             const std::string &keep, Figures &fig) {
  std::string source = shape.generate(lines);
  if (shape.v2) {
    quib2::MigrateResult m = quib2::migrateSource(source, stdlibDir());
    if (!m.ok || m.todoCount != 0) {
      std::fprintf(stderr, "%s: MIGRATE failed (%d kept): %s\n", shape.name, m.todoCount, m.error.c_str());
      return false;
    }
    source = m.text;
  }
  fig.sourceLines = countLines(source);
  const std::string file = std::string(shape.name) + ".quib";
  const std::string path = dir + "/" + file;
  if (!quib::cli::writeFile(path, source) || (!keep.empty() && !quib::cli::writeFile(keep + "/" + file, source))) {
    std::fprintf(stderr, "%s: could not write the program\n", shape.name);
    return false;
  }
  const quib2::SyntaxMode mode = shape.v2 ? quib2::V2 : quib2::Conversational;
  const std::string stdlib = stdlibDir();
  std::string cText;
  std::vector<std::string> linkLibs;
  for (int r = 0; r < buildRuns; r++) {
    auto t0 = Clock::now();
    double cpu0 = ownCpu();
    quib::BuildResult result = buildFile(path, mode, stdlib);
    double cpu = ownCpu() - cpu0;
    double s = secondsSince(t0);
    if (!result.ok) {
      std::fprintf(stderr, "%s: the generated program does not build: %s\n", shape.name, result.error.c_str());
      return false;
    }
    if (r > 0 && result.cText != cText) {
      std::fprintf(stderr, "%s: two Builds of the same program gave different C\n", shape.name);
      return false;
    }
    cText = std::move(result.cText);
    linkLibs = result.linkLibs;
    if (s < fig.build) fig.build = s;
    if (cpu < fig.buildCpu) fig.buildCpu = cpu;
  }
  fig.cLines = countLines(cText);
  fig.cBytes = cText.size();

  std::string cFile = dir + "/" + shape.name + ".quib.c", exe = dir + "/" + shape.name;
  if (!quib::cli::writeFile(cFile, cText) || (!keep.empty() && !quib::cli::writeFile(keep + "/" + file + ".c", cText))) {
    std::fprintf(stderr, "could not write %s\n", cFile.c_str());
    return false;
  }
  // BUILD's own command, with the program's libraries.
  std::string command =
      quib::cli::nativeCompileCommand("-O2", runtimeDir(), linkLibs, exe, cFile) + " >/dev/null 2>&1";
  for (int r = 0; r < ccRuns; r++) {
    auto t0 = Clock::now();
    double cpu0 = childrenCpu();
    int status = quib::cli::runShell(command);
    double cpu = childrenCpu() - cpu0;
    double s = secondsSince(t0);
    if (status != 0) {
      std::fprintf(stderr, "%s: cc failed (%d): %s\n", shape.name, status, command.c_str());
      return false;
    }
    if (s < fig.cc) fig.cc = s;
    if (cpu < fig.ccCpu) fig.ccCpu = cpu;
  }
  return measureCold(shape, dir, path, buildRuns, fig);
}

int usage(const char *argv0) {
  std::fprintf(stderr, "usage: %s [--shape NAME]... [--keep DIR] [lines >= 50] [build runs] [cc runs]\nshapes:",
               argv0);
  for (const Shape &s : shapes()) std::fprintf(stderr, " %s", s.name);
  std::fprintf(stderr, "\n");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<const Shape *> picked;
  std::string keep;
  std::vector<int> numbers;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--shape") == 0 && i + 1 < argc) {
      const Shape *found = nullptr;
      for (const Shape &s : shapes())
        if (s.name == std::string(argv[i + 1])) found = &s;
      if (found == nullptr) return usage(argv[0]);
      picked.push_back(found);
      i++;
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      keep = argv[++i];
      std::error_code ec;
      std::filesystem::create_directories(keep, ec);
      if (ec || !std::filesystem::is_directory(keep)) {
        std::fprintf(stderr, "--keep %s: cannot make that folder: %s\n", keep.c_str(),
                     ec ? ec.message().c_str() : "a file of that name is in the way");
        return 1;
      }
    } else if (argv[i][0] != '-' && numbers.size() < 3) {
      numbers.push_back(std::atoi(argv[i]));
    } else {
      return usage(argv[0]);
    }
  }
  if (picked.empty())
    for (const Shape &s : shapes()) picked.push_back(&s);
  int lines = numbers.size() > 0 ? numbers[0] : 5000;
  int buildRuns = numbers.size() > 1 ? numbers[1] : 10;
  int ccRuns = numbers.size() > 2 ? numbers[2] : 3;
  if (lines < 50 || buildRuns < 1 || ccRuns < 1) return usage(argv[0]);

  char dirTemplate[] = "/tmp/quib_build_ratio_XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dirTemplate;
  int status = 0;
  std::printf("%-12s %6s %7s %8s | %-27s | %-27s | %-37s\n", "", "", "", "", "wall time, in process",
              "CPU time, in process", "`quib IR` as a process: wall, CPU");
  std::printf("%-12s %6s %7s %8s | %8s %8s %9s | %8s %8s %9s | %8s %9s %8s %9s\n", "shape", "lines", "C lines",
              "C bytes", "quib ms", "cc ms", "ratio", "quib ms", "cc ms", "ratio", "ms", "ratio", "CPU ms", "ratio");
  for (const Shape *shape : picked) {
    Figures fig;
    if (!measure(*shape, lines, buildRuns, ccRuns, dir, keep, fig)) {
      status = 1;
      continue;
    }
    double ratio = fig.build / fig.cc, cpuRatio = fig.buildCpu / fig.ccCpu;
    double coldRatio = fig.cold / fig.cc, coldCpuRatio = fig.coldCpu / fig.ccCpu;
    const bool over = cpuRatio > kTarget || coldCpuRatio > kTarget;
    std::printf("%-12s %6d %7d %8zu | %8.1f %8.0f %8.2f%% | %8.1f %8.0f %8.2f%% | %8.1f %8.2f%% %8.1f %8.2f%%%s\n",
                shape->name, fig.sourceLines, fig.cLines, fig.cBytes, fig.build * 1e3, fig.cc * 1e3, ratio * 100.0,
                fig.buildCpu * 1e3, fig.ccCpu * 1e3, cpuRatio * 100.0, fig.cold * 1e3, coldRatio * 100.0,
                fig.coldCpu * 1e3, coldCpuRatio * 100.0, over ? "  OVER TARGET" : "");
    std::fflush(stdout);
    if (over) status = 1;
  }
  std::printf(
      "quib Build: best of %d, in process (read, syntax v2 lowered, compiled to C) and as `quib IR` processes; "
      "cc: best of %d\n",
      buildRuns, ccRuns);
  std::printf("target: quib's Build, in process and as a process, at most %.0f%% of cc's CPU time on every shape — %s\n",
              kTarget * 100.0, status == 0 ? "ok" : "MISSED");
  quib::cli::runShell("rm -rf " + quib::cli::shellQuote(dir));
  return status;
}
