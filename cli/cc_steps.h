#pragma once
// What `cc` runs to compile and link one C file — its compiler proper piped
// into the assembler, then the linker — learnt once from the driver's own
// `-###` account and kept in SHOW's cache folder. A SHOW then starts those
// programs itself: no driver process, and the linker without collect2 and
// the LTO plugin, which a program of plain objects and system libraries
// never needs (a quarter of a small program's link).

#include <optional>
#include <string>
#include <vector>

namespace quib::cli {

struct CcSteps {
  // Each names its files by the placeholders runCcSteps fills in.
  std::vector<std::string> compile, assemble, link;
};

// The steps of `cc` (the compiler and its flags, as ShowCache takes them)
// with these link items, read from the cache folder `dir` or learnt now and
// kept there (`scratch`: a fresh path in that folder to write first).
// nullopt when the driver's account is not the one expected, a program it
// names has changed since, or a link item is a file outside `dir` (it might
// hold LTO objects): then cc itself must build.
std::optional<CcSteps> ccSteps(const std::string &dir, const std::string &scratch, const std::vector<std::string> &cc,
                               const std::vector<std::string> &linkItems);

// The readers of what cc and the cache folder hand back: the steps in a
// `cc -###` account (nullopt unless it is cc1 | as, then collect2 with a
// linker chosen by -fuse-ld), and the steps a kept file holds (nullopt when
// its digest fails, or a program it names has changed since).
std::optional<CcSteps> stepsFromAccount(const std::string &account);
std::optional<CcSteps> stepsFromKept(const std::string &kept);

// The linker reads each library it is given from each folder it searches
// (the driver names some folders twice, by other spellings), and an -L of a
// folder already searched can find nothing the first did not: only the
// first -L of each folder stays. One that cannot be resolved stays as it is.
void dropRepeatedFolders(std::vector<std::string> &link);

// Runs the steps for `cFile`: the object goes to `object`, the executable to
// `out`, every message to `errFile`. True when each step ended with 0.
bool runCcSteps(const CcSteps &steps, const std::string &cFile, const std::string &object, const std::string &out,
                const std::string &errFile);

}  // namespace quib::cli
