// Text and path utilities of the driver.
#include <cctype>

#include "driver_support.h"

namespace quib::cli {

// POSIX paths: only '/' separates; a backslash is an ordinary name byte.
static size_t lastSeparator(const std::string &path) { return path.find_last_of('/'); }

// A leading dot belongs to the name (".qb" keeps it), so the stem is never
// empty for a non-empty file name.
std::string basenameNoExt(std::string path) {
  size_t sep = lastSeparator(path);
  if (sep != std::string::npos) path.erase(0, sep + 1);
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > 0) path.erase(dot);
  return path;
}

std::string dirnameOf(const std::string &path) {
  size_t sep = lastSeparator(path);
  return sep == std::string::npos ? "." : path.substr(0, sep);
}

// Libraries the C runtime has optional support for, and the define that turns it on.
static const struct {
  const char *lib;
  const char *define;
} kFeatureDefines[] = {
    {"sqlite3", "-DQUIB_HAVE_SQLITE=1"},
    {"sodium", "-DQUIB_HAVE_SODIUM=1"},
    {"pq", "-DQUIB_HAVE_PG=1"},
    {"civetweb", "-DQUIB_HAVE_HTTP=1"},
    {"curl", "-DQUIB_HAVE_CURL=1"},
    {"icuuc", "-DQUIB_HAVE_ICU=1"},
};

std::vector<std::string> featureDefineArgs(const std::vector<std::string> &linkLibs) {
  std::vector<std::string> out;
  for (const std::string &lib : linkLibs)
    for (const auto &f : kFeatureDefines)
      if (lib == f.lib) out.push_back(f.define);
  return out;
}

std::string featureDefines(const std::vector<std::string> &linkLibs) {
  std::string out;
  for (const std::string &define : featureDefineArgs(linkLibs)) out += " " + define;
  return out;
}

std::string escapeHtml(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only newline, quote and backslash: scriptString, its caller, writes every
// other control byte as \u00XX itself.
std::string jsonQuote(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Single quotes keep every byte literal in the POSIX shell; a single quote
// itself is closed, escaped and reopened.
std::string shellQuote(const std::string &value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace quib::cli
