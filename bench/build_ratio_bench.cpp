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
// branch, text joins, a list and an ATTEMPT; "#" stands for its number.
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

// The main part, which uses some of what was declared.
const char *const kMain = R"(REMEMBER clicks AS NUMBER SET TO 0
THE doubled IS clicks MULTIPLIED BY 2
MY NAME IS sum AS NUMBER SET TO 0
SET sum TO sum ADD ASK work0 WITH 10, 2.5, "x"
MY NAME IS s SET TO NEW Shape4 WITH "box"
ASK s TO grow WITH 2
CHANGE clicks TO 3
SAY "sum " AND sum AND " doubled " AND doubled
)";

// Appends `block` with every "#" replaced by `n`; gives the lines added.
int append(std::string &out, const char *block, int n) {
  int lines = 0;
  for (const char *c = block; *c; c++) {
    if (*c == '#')
      out += std::to_string(n);
    else
      out += *c;
    lines += *c == '\n';
  }
  return lines;
}

std::string generateProgram(int lines) {
  std::string out;
  int mainLines = append(out, kMain, 0);
  out.clear();
  // Whole functions and blueprints (every fifth) until the main part fits.
  for (int i = 0, count = 0; count < lines - mainLines; i++)
    count += append(out, i % 5 == 4 ? kBlueprint : kFunction, i);
  append(out, kMain, 0);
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
  return ratio <= 0.10 ? 0 : 1;
}
