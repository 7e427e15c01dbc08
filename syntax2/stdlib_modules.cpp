// What an `IMPORT std/<module>` finds in the standard-library folder, and the
// message when it finds nothing.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "quib2/syntax.h"

namespace quib2 {
namespace {

bool opens(const std::string &path) { return std::ifstream(path, std::ios::binary).good(); }

// Either extension is enough; the .quib file is tried only when the .qb one does not open.
bool hasModule(const std::string &dir, const std::string &module) {
  return opens(dir + "/" + module + ".qb") || opens(dir + "/" + module + ".quib");
}

// The module names of the folder: its .qb and .quib files, sorted, each once.
std::vector<std::string> moduleNames(const std::string &dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened yields an empty list, not an error.
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string file = e->d_name;
      for (const char *ext : {".qb", ".quib"}) {
        std::string tail = ext;
        // The strict comparison skips a file named just ".qb", which would otherwise give an empty
        // module name.
        if (file.size() > tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0)
          names.push_back(file.substr(0, file.size() - tail.size()));
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring repeats, so the sort must come first; a module with both
  // extensions is listed twice until here.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::string stdlibImportProblem(const std::string &stdlibDir, const std::string &module) {
  // An empty result means the import can be found. A name with a slash, such as "../x", is turned
  // away before it is joined to the folder path.
  if (!module.empty() && module.find_first_of("/\\") == std::string::npos && hasModule(stdlibDir, module))
    return "";
  // The files module stands for the whole library: without it the folder itself is reported, not
  // the module.
  if (!hasModule(stdlibDir, "files"))
    return "the standard library was not found (no files.qb in '" + stdlibDir +
           "') — set QUIB_STDLIB to the folder that holds it";
  std::string list;
  for (const std::string &name : moduleNames(stdlibDir)) list += (list.empty() ? "" : ", ") + name;
  return "no standard-library module '" + module + "' — the modules are: " + list;
}

// With several definitions, the first module in sorted order wins.
std::string stdlibModuleDefining(const std::string &stdlibDir, const std::string &name) {
  if (name.empty()) return "";
  // For "add" this matches "fn add(a)" at the start of a line, but not "fn addAll(" or an indented
  // definition.
  const std::string head = "fn " + name + "(";
  for (const std::string &module : moduleNames(stdlibDir)) {
    for (const char *ext : {".qb", ".quib"}) {
      std::ifstream in(stdlibDir + "/" + module + ext, std::ios::binary);
      for (std::string line; std::getline(in, line);)
        if (line.compare(0, head.size(), head) == 0) return module;
    }
  }
  return "";
}

}  // namespace quib2
