// How much of a native build is quib's own: a generated 5,000-line
// conversational program is compiled to C in process (quib::compileQuibToC,
// best of several runs), then the produced C is compiled with `cc -O2` (best
// of a few runs) in the same process, and the ratio is printed. Target: the
// Build at most 10% of the C compiler's time.
//   build_ratio_bench [lines] [build runs] [cc runs]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver_support.h"
#include "quib/build.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One function of the generated program: parameters, locals, a loop, a
// branch, text joins, a list and an ATTEMPT; 28 lines.
void addFunction(std::string &out, int i) {
  std::string n = std::to_string(i);
  out += "THIS IS FUNCTION work" + n + " WITH a AS INTEGER, b AS NUMBER, label AS TEXT GIVES BACK NUMBER DO\n";
  out += "  MY NAME IS total AS NUMBER SET TO b\n";
  out += "  MY NAME IS k AS INTEGER SET TO 0\n";
  out += "  MY NAME IS names AS LIST\n";
  out += "  WHILE k IS LESS THAN a DO\n";
  out += "    SET total TO total ADD k MULTIPLIED BY 2\n";
  out += "    IF total IS GREATER THAN 1000 DO\n";
  out += "      SET total TO total DIVIDED BY 3\n";
  out += "    OTHERWISE\n";
  out += "      SET total TO total ADD 1.5\n";
  out += "    END IF\n";
  out += "    ADD label AND \"-\" AND k TO names\n";
  out += "    SET k TO k ADD 1\n";
  out += "  END WHILE\n";
  out += "  FOR EACH name IN names DO\n";
  out += "    IF name EQUALS \"stop-" + n + "\" DO\n";
  out += "      SAY \"found \" AND name\n";
  out += "    END IF\n";
  out += "  END FOR\n";
  out += "  ATTEMPT\n";
  out += "    IF total IS LESS THAN 0 DO\n";
  out += "      GIVE UP WITH \"negative in work" + n + "\"\n";
  out += "    END IF\n";
  out += "  OTHERWISE WITH why\n";
  out += "    SAY why\n";
  out += "  END ATTEMPT\n";
  out += "  GIVE BACK total\n";
  out += "END FUNCTION\n";
}

// A blueprint with a field, a constructor and a method; 12 lines.
void addBlueprint(std::string &out, int i) {
  std::string n = std::to_string(i);
  out += "BLUEPRINT Shape" + n + " DO\n";
  out += "  HAS name AS TEXT\n";
  out += "  HAS size AS NUMBER SET TO 1\n";
  out += "  WHEN BORN WITH label AS TEXT DO\n";
  out += "    SET SELF.name TO label\n";
  out += "  END BORN\n";
  out += "  METHOD grow WITH by AS NUMBER DO\n";
  out += "    SET SELF.size TO SELF.size MULTIPLIED BY by\n";
  out += "    SAY SELF.name AND \" is \" AND SELF.size\n";
  out += "  END METHOD\n";
  out += "END BLUEPRINT\n";
}

std::string generateProgram(int lines) {
  std::string out;
  // Whole functions and blueprints until the main part below fits.
  for (int i = 0, count = 0; count < lines - 8; i++) {
    size_t before = out.size();
    if (i % 5 == 4)
      addBlueprint(out, i);
    else
      addFunction(out, i);
    for (size_t k = before; k < out.size(); k++) count += out[k] == '\n';
  }
  // A main part that uses some of what was declared.
  out += "REMEMBER clicks AS NUMBER SET TO 0\n";
  out += "THE doubled IS clicks MULTIPLIED BY 2\n";
  out += "MY NAME IS sum AS NUMBER SET TO 0\n";
  out += "SET sum TO sum ADD ASK work0 WITH 10, 2.5, \"x\"\n";
  out += "MY NAME IS s SET TO NEW Shape4 WITH \"box\"\n";
  out += "ASK s TO grow WITH 2\n";
  out += "CHANGE clicks TO 3\n";
  out += "SAY \"sum \" AND sum AND \" doubled \" AND doubled\n";
  return out;
}

std::string runtimeDir() {
  std::string dir = quib::cli::findRuntimeInclude();
  if (quib::cli::quibPathHasFile(dir, "quib_rt.h")) return dir;
  // The benchmark binary sits one folder deeper than quib.
  std::string exe = quib::cli::executableDir();
  if (!exe.empty() && quib::cli::quibPathHasFile(exe + "/../../runtime", "quib_rt.h")) return exe + "/../../runtime";
  return dir;
}

}  // namespace

int main(int argc, char **argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
  int buildRuns = argc > 2 ? std::atoi(argv[2]) : 10;
  int ccRuns = argc > 3 ? std::atoi(argv[3]) : 3;
  if (lines < 50 || buildRuns < 1 || ccRuns < 1) {
    std::fprintf(stderr, "usage: %s [lines >= 50] [build runs] [cc runs]\n", argv[0]);
    return 1;
  }
  std::string source = generateProgram(lines);

  char dirTemplate[] = "/tmp/quib_build_ratio_XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dirTemplate;
  quib::BuildOptions options = quib::cli::makeBuildOptions(dir + "/bench.quib", "native");

  double bestBuild = 1e300;
  quib::BuildResult result;
  for (int r = 0; r < buildRuns; r++) {
    auto t0 = Clock::now();
    result = quib::compileQuibToC(source, options);
    double s = secondsSince(t0);
    if (s < bestBuild) bestBuild = s;
  }
  if (!result.ok) {
    std::fprintf(stderr, "the generated program does not build: %s\n", result.error.c_str());
    return 1;
  }

  std::string cFile = dir + "/bench.quib.c", exe = dir + "/bench";
  if (!quib::cli::writeFile(cFile, result.cText)) {
    std::fprintf(stderr, "could not write %s\n", cFile.c_str());
    return 1;
  }
  std::string command = "cc -O2 -std=gnu11 -I" + quib::cli::shellQuote(runtimeDir()) + " -o " +
                        quib::cli::shellQuote(exe) + " " + quib::cli::shellQuote(cFile) + " 2>/dev/null";
  double bestCc = 1e300;
  for (int r = 0; r < ccRuns; r++) {
    auto t0 = Clock::now();
    int status = quib::cli::runShell(command);
    double s = secondsSince(t0);
    if (status != 0) {
      std::fprintf(stderr, "cc failed (%d): %s\n", status, command.c_str());
      return 1;
    }
    if (s < bestCc) bestCc = s;
  }

  int sourceLines = 0, cLines = 0;
  for (char c : source) sourceLines += c == '\n';
  for (char c : result.cText) cLines += c == '\n';
  double ratio = bestBuild / bestCc;
  std::printf("source: %d lines; C unit: %d lines, %zu bytes\n", sourceLines, cLines, result.cText.size());
  std::printf("quib Build (source to C, in process): %.1f ms (best of %d)\n", bestBuild * 1e3, buildRuns);
  std::printf("cc -O2 on the produced C:             %.1f ms (best of %d)\n", bestCc * 1e3, ccRuns);
  std::printf("ratio: %.1f%% (target: at most 10%%) %s\n", ratio * 100.0, ratio <= 0.10 ? "ok" : "OVER TARGET");

  std::string cleanup = "rm -rf " + quib::cli::shellQuote(dir);
  quib::cli::runShell(cleanup);
  return 0;
}
