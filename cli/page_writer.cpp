// The browser page writer: after the WASI clang built the module of a
// browser build, an optional Tailwind run, the packed fonts beside the page
// and the page itself, with the runtime's boot script inlined and the event
// table the boot script wires to the module's handlers.
#include "page_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver_support.h"
#include "runners.h"

namespace quib::cli {

namespace {

void say(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// The largest module a page carries itself (base64 makes it a third bigger);
// a larger one is fetched.
constexpr size_t kInlineModule = 512 * 1024;

bool endsWithCI(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         quib::text::equalsCI(std::string_view(text).substr(text.size() - tail.size()), tail);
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

std::string prepareBootScript(std::string script, const std::vector<std::string> *imports) {
  if (script.rfind("#!", 0) == 0) {
    size_t nl = script.find('\n');
    if (nl != std::string::npos) script.erase(0, nl + 1);
  }
  size_t cut = script.find("\nvar isNode");
  if (cut == std::string::npos) cut = script.find("var isNode");
  if (cut != std::string::npos) script.resize(cut);
  if (imports) script = keepImportedParts(script, *imports);
  return replaceAll(compactScript(script), "</script", "<\\/script");
}

std::string keepImportedParts(const std::string &script, const std::vector<std::string> &imports) {
  std::string out;
  bool dropping = false;
  for (size_t at = 0; at < script.size();) {
    size_t nl = script.find('\n', at);
    nl = nl == std::string::npos ? script.size() : nl + 1;
    std::string line = script.substr(at, nl - at);
    at = nl;
    size_t from = line.find_first_not_of(" \t");
    std::string code = from == std::string::npos ? std::string() : line.substr(from);
    if (code.rfind("// part:", 0) == 0) {
      std::istringstream names(code.substr(8));
      dropping = true;
      for (std::string name; names >> name;)
        if (std::find(imports.begin(), imports.end(), name) != imports.end()) dropping = false;
      continue;
    }
    if (code.rfind("// end part", 0) == 0) {
      dropping = false;
      continue;
    }
    if (!dropping) out += line;
  }
  return out;
}

std::string compactScript(const std::string &script) {
  std::string out;
  bool inComment = false;
  for (size_t at = 0; at < script.size();) {
    size_t nl = script.find('\n', at);
    if (nl == std::string::npos) nl = script.size();
    std::string line = quib::text::trim(std::string_view(script).substr(at, nl - at));
    at = nl + 1;
    if (!inComment && line.rfind("/*", 0) == 0) inComment = true;
    if (inComment) {
      size_t end = line.find("*/");
      if (end == std::string::npos) continue;
      inComment = false;
      size_t rest = line.find_first_not_of(" \t", end + 2);
      line = rest == std::string::npos ? std::string() : line.substr(rest);
    }
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string base64(const std::string &bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

namespace {

// Reads the module's bytes from `at`: an unsigned LEB128, a byte, a name.
struct WasmReader {
  const std::string &b;
  size_t at = 0;
  bool ok = true;
  uint64_t leb() {
    uint64_t v = 0;
    for (int shift = 0; ok; shift += 7) {
      if (at >= b.size() || shift > 63) return ok = false, 0;
      unsigned char c = static_cast<unsigned char>(b[at++]);
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (!(c & 0x80)) break;
    }
    return v;
  }
  unsigned char byte() {
    if (at >= b.size()) return ok = false, 0;
    return static_cast<unsigned char>(b[at++]);
  }
  std::string name() {
    uint64_t n = leb();
    if (!ok || n > b.size() - at) return ok = false, std::string();
    std::string s = b.substr(at, n);
    at += n;
    return s;
  }
  void limits() {
    unsigned char flags = byte();
    leb();
    if (flags & 1) leb();
  }
};

}  // namespace

bool wasmImportModules(const std::string &bytes, std::vector<std::string> &modules,
                       std::vector<std::string> *names) {
  modules.clear();
  if (names) names->clear();
  if (bytes.size() < 8 || bytes.compare(0, 4, std::string("\0asm", 4)) != 0) return false;
  WasmReader r{bytes, 8};
  while (r.ok && r.at < bytes.size()) {
    unsigned char id = r.byte();
    uint64_t size = r.leb();
    if (!r.ok || size > bytes.size() - r.at) return false;
    if (id != 2) {
      r.at += size;
      continue;
    }
    for (uint64_t n = r.leb(); r.ok && n > 0; n--) {
      std::string module = r.name();
      std::string name = r.name();
      if (names && r.ok && std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
      switch (r.byte()) {
        case 0: r.leb(); break;                  // function: its type
        case 1: r.byte(), r.limits(); break;     // table
        case 2: r.limits(); break;               // memory
        case 3: r.byte(), r.byte(); break;       // global
        case 4: r.byte(), r.leb(); break;        // tag
        default: return false;
      }
      if (r.ok && std::find(modules.begin(), modules.end(), module) == modules.end()) modules.push_back(module);
    }
    return r.ok;
  }
  return r.ok;
}

std::string pageText(const quib::BuildResult &r, const std::string &bootScript, const std::string &moduleName,
                     const std::string &moduleBytes) {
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
  // The output area is kept off screen, in the page's own font: a monospace
  // face of its own would be looked up and loaded before the first paint.
  page += "#quib-out{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0,0,0,0);font:inherit}\n";
  // The program's own CSS: nothing in it may close the style element.
  page += replaceAll(r.pageCss, "</", "<\\/") + "\n";
  page += "  </style>\n";
  // The boot script and a carried module sit in the head: a browser reads a
  // page in pieces and may paint between them, but not before the body
  // begins; the small body and its start call then arrive together, and the
  // program's first output is in the first paint.
  // One script element: each one more is a pause of the parser.
  page += "<script>\n" + bootScript + "\n";
  if (!moduleBytes.empty()) page += "var QUIB_MODULE = \"" + base64(moduleBytes) + "\";\n";
  page += "</script>\n";
  page += "</head>\n<body>\n";
  page += "  <div id=\"root\">" + r.rootHtml + "</div>\n";
  page += "  <pre id=\"quib-out\"></pre>\n";
  page += "<script>\nvar QUIB_WHENS = [";
  for (size_t i = 0; i < r.whens.size(); ++i) {
    const auto &w = r.whens[i];
    if (i) page += ",";
    page += "{id:" + scriptString(w.id) + ",export:" + scriptString(w.exportName) +
            ",event:" + scriptString(w.event.empty() ? "click" : w.event) + "}";
  }
  page += "];\n";
  std::string module = moduleBytes.empty() ? "" : ", module: QUIB_MODULE";
  page += "browserBootstrap(" + scriptString("./" + moduleName) + ", { whens: QUIB_WHENS" + module + " })" +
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
                     const std::string &tailwindInput, std::vector<std::string> *packedFonts) {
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
  // The page carries a module of up to kInlineModule bytes itself: it starts
  // while the page is parsed, so the program's first output is in the first
  // paint. The drawing side (imports of "env") comes only when it draws, and
  // of the bridge only what the module imports.
  std::string moduleBytes = readFile(outName);
  std::vector<std::string> imports, names;
  bool known = wasmImportModules(moduleBytes, imports, &names);
  bool draws = !known || std::find(imports.begin(), imports.end(), "env") != imports.end();
  if (moduleBytes.size() > kInlineModule) moduleBytes.clear();
  auto imported = [&](const char *name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  // Page events are listened to only where something handles them: a
  // handler of the event table, one added at run time, a route, or a
  // layout that follows the viewport.
  if (!result.whens.empty() || imported("on_click") || imported("route_go") || draws) names.push_back("events");
  std::string boot = prepareBootScript(readFile(bootPath), known ? &names : nullptr);
  std::string paintPath = runtimeDir + "/quib_paint.js";
  if (draws && fileReadable(paintPath)) boot = prepareBootScript(readFile(paintPath)) + "\n" + boot;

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
    if (packedFonts) packedFonts->push_back(dest);
  }

  std::string moduleName = afterLastSlash(outName);
  if (!writeFile(pagePath, pageText(result, boot, moduleName, moduleBytes))) {
    say("Error: could not write " + pagePath + "\n");
    return 1;
  }
  say("Browser page → " + pagePath + " (Quib content + runtime boot inlined)\n");
  say("Build ok → " + outName + " (browser wasm, no GC)\n");
  say("  Open " + pagePath + " in a browser (served over http: a page opened as a file cannot load its module)\n");
  return 0;
}

}  // namespace quib::cli
