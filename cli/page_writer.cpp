// The browser page writer: after the WASI clang built the module of a
// browser build, an optional Tailwind run, the packed fonts beside the page
// and the page itself, with the runtime's boot script inlined and the event
// table the boot script wires to the module's handlers.
#include "page_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_support.h"
#include "runners.h"

namespace quib::cli {

namespace {

void say(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); }

bool endsWithCI(const std::string &text, const std::string &tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

std::string afterLastSlash(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The CSS format word of a font file, by its extension; the path part of a
// URL decides, not its query.
const char *fontFormat(std::string source) {
  size_t q = source.find_first_of("?#");
  if (q != std::string::npos) source.resize(q);
  static const struct {
    const char *ext, *format;
  } kFormats[] = {{".woff2", "woff2"}, {".woff", "woff"}, {".ttf", "truetype"}, {".otf", "opentype"}};
  for (const auto &f : kFormats)
    if (endsWithCI(source, f.ext)) return f.format;
  return nullptr;
}

// Replaces every `from` in text by `to`, the search going on after each.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A font's @font-face rule: family and URL escaped for CSS.
std::string fontFace(const quib::BrowserFont &f, const std::string &url) {
  const char *format = fontFormat(url);
  return "@font-face{font-family:" + cssString(f.family) + ";src:url(" + cssString(url) + ")" +
         (format ? std::string(" format(\"") + format + "\")" : std::string()) + ";font-display:swap;}\n";
}

}  // namespace

std::string cssString(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>') {
      // A hex escape ends with a blank, which CSS swallows.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%x ", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string scriptString(const std::string &text) {
  std::string out = jsonQuote(text);
  out = replaceAll(out, "<", "\\u003c");
  out = replaceAll(out, "\xE2\x80\xA8", "\\u2028");
  out = replaceAll(out, "\xE2\x80\xA9", "\\u2029");
  std::string clean;
  for (unsigned char c : out) {
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      clean += buf;
    } else {
      clean += static_cast<char>(c);
    }
  }
  return clean;
}

std::string prepareBootScript(std::string script) {
  if (script.rfind("#!", 0) == 0) {
    size_t nl = script.find('\n');
    if (nl != std::string::npos) script.erase(0, nl + 1);
  }
  size_t cut = script.find("\nvar isNode");
  if (cut == std::string::npos) cut = script.find("var isNode");
  if (cut != std::string::npos) script.resize(cut);
  return replaceAll(script, "</script", "<\\/script");
}

std::string pageText(const quib::BuildResult &r, const std::string &bootScript, const std::string &moduleName) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n";
  page += "  <meta charset=\"utf-8\" />\n";
  page += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n";
  // No icon request: a published site would log its 404 on every load.
  page += "  <link rel=\"icon\" href=\"data:,\" />\n";
  page += "  <title>" + escapeHtml(r.pageTitle.empty() ? "DireDavo" : r.pageTitle) + "</title>\n";
  // Only a stylesheet is linked; a remote font file gets a face below.
  for (const auto &f : r.fonts)
    if (!f.packLocally && !fontFormat(f.source))
      page += "  <link rel=\"stylesheet\" href=\"" + escapeHtml(f.source) + "\" data-quib=\"bring-font\" />\n";
  if (!r.tailwindHref.empty())
    page += "  <link rel=\"stylesheet\" href=\"" + escapeHtml(r.tailwindHref) + "\" data-quib=\"tailwind\" />\n";
  page += "  <style>\n";
  for (const auto &f : r.fonts) {
    if (f.packLocally)
      page += fontFace(f, f.webPath);
    else if (fontFormat(f.source))
      page += fontFace(f, f.source);
  }
  page += "html,body{margin:0;min-height:100%}\n";
  page += "#quib-out{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0,0,0,0)}\n";
  // The program's own CSS: nothing in it may close the style element.
  page += replaceAll(r.pageCss, "</", "<\\/") + "\n";
  page += "  </style>\n</head>\n<body>\n";
  page += "  <div id=\"root\">" + r.rootHtml + "</div>\n";
  page += "  <pre id=\"quib-out\"></pre>\n";
  page += "<script>\n" + bootScript + "\n";
  page += "var QUIB_WHENS = [";
  for (size_t i = 0; i < r.whens.size(); ++i) {
    const auto &w = r.whens[i];
    if (i) page += ",";
    page += "{id:" + scriptString(w.id) + ",export:" + scriptString(w.exportName) +
            ",event:" + scriptString(w.event.empty() ? "click" : w.event) + "}";
  }
  page += "];\n";
  page += "browserBootstrap(" + scriptString("./" + moduleName) + ", { whens: QUIB_WHENS })" +
          ".catch(function(e){ console.error(e); var r=document.getElementById('root'); if(r) "
          "r.textContent=String(e); });\n";
  page += "</script>\n</body>\n</html>\n";
  return page;
}

std::string findTailwind(const std::string &sourceDir) {
  const char *env = std::getenv("QUIB_TAILWIND");
  if (env && *env) return fileReadable(env) ? env : "";
  const std::string leaf = "node_modules/.bin/tailwindcss";
  std::string exe = executableDir();
  // The project's own copy first, then the one installed with quib.
  std::vector<std::string> places = {sourceDir + "/" + leaf, leaf};
  if (!exe.empty()) {
    places.push_back(exe + "/" + leaf);
    places.push_back(exe + "/../" + leaf);
  }
  for (const auto &p : places)
    if (fileReadable(p)) return p;
  return "";
}

bool bootScriptFound() {
  std::string bootPath = findRuntimeInclude() + "/quib_boot.js";
  if (fileReadable(bootPath)) return true;
  say("Error: browser boot script not found: " + bootPath +
      " (it belongs beside the runtime headers; set QUIB_RUNTIME to the runtime folder)\n");
  return false;
}

int writeBrowserPage(quib::BuildResult &result, const std::string &sourcePath, const std::string &outName,
                     const std::string &tailwindInput) {
  std::string stem = outName.size() > 5 && outName.compare(outName.size() - 5, 5, ".wasm") == 0
                         ? outName.substr(0, outName.size() - 5)
                         : outName;
  std::string pagePath = stem + ".html", cssPath = stem + ".css";
  std::string outDir = dirnameOf(stem), sourceDir = dirnameOf(sourcePath);
  if (outDir.empty()) outDir = "/";

  // The boot script sits beside the runtime headers; without it the page
  // could never start, so the build fails.
  std::string runtimeDir = findRuntimeInclude();
  if (!bootScriptFound()) return 1;
  std::string bootPath = runtimeDir + "/quib_boot.js";
  std::string boot = prepareBootScript(readFile(bootPath));
  std::string paintPath = runtimeDir + "/quib_paint.js";
  if (fileReadable(paintPath)) boot = prepareBootScript(readFile(paintPath)) + "\n" + boot;

  if (!tailwindInput.empty()) {
    std::string tool = findTailwind(sourceDir);
    if (tool.empty()) {
      say("Error: Tailwind not found — install the project's pinned copy (npm ci puts it in "
          "node_modules/.bin/tailwindcss) or set QUIB_TAILWIND\n");
      return 1;
    }
    std::string log = stem + ".tailwind.log";
    std::string cmd = shellQuote(tool) + " -i " + pathArg(tailwindInput) + " --content " + pathArg(sourcePath) +
                      " -o " + pathArg(cssPath) + " >" + shellQuote(log) + " 2>&1";
    if (runSystem(cmd, "tailwindcss") != 0) {
      std::string why = readFile(log);
      if (!why.empty()) say(why + (why.back() == '\n' ? "" : "\n"));
      say("Error: Tailwind failed — no CSS was written (log: " + log + ")\n");
      return 1;
    }
    std::remove(log.c_str());
    result.tailwindHref = afterLastSlash(stem) + ".css";
    say("  tailwind → " + cssPath + "\n");
  }

  bool anyPacked = false;
  for (const auto &f : result.fonts) anyPacked = anyPacked || f.packLocally;
  if (anyPacked && runSystem("mkdir -p " + pathArg(outDir + "/fonts"), "mkdir fonts dir") != 0) return 1;
  for (auto &f : result.fonts) {
    if (!f.packLocally) continue;
    std::string problem = f.source.empty() ? "a font needs a file path" : quib::localFontProblem(f.source);
    if (!problem.empty()) {
      say("Error: font '" + f.source + "': " + problem + "\n");
      return 1;
    }
    std::string from = (sourceDir.empty() ? "" : sourceDir) + "/" + f.source;
    if (f.webPath.empty()) f.webPath = "fonts/" + afterLastSlash(f.source);
    std::string dest = outDir + "/" + f.webPath;
    if (runSystem("cp -f " + pathArg(from) + " " + pathArg(dest), "copy font pack") != 0) return 1;
    say("  font pack " + f.family + " → " + dest + "\n");
  }

  std::string moduleName = afterLastSlash(outName);
  if (!writeFile(pagePath, pageText(result, boot, moduleName))) {
    say("Error: could not write " + pagePath + "\n");
    return 1;
  }
  say("Browser page → " + pagePath + " (Quib content + runtime boot inlined)\n");
  say("Build ok → " + outName + " (browser wasm, no GC)\n");
  say("  Open " + pagePath + " in a browser (served over http: a page opened as a file cannot load its module)\n");
  return 0;
}

}  // namespace quib::cli
