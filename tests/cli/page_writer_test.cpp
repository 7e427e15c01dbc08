// The browser page writer's text: what lands in <head>, <style> and
// <script>, and what may never end those elements early.
#include <gtest/gtest.h>

#include <string>

#include "page_writer.h"

using namespace quib::cli;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

quib::BrowserWhen when(const std::string &id, const std::string &exportName, const std::string &event) {
  quib::BrowserWhen w;
  w.id = id;
  w.exportName = exportName;
  w.event = event;
  return w;
}

quib::BrowserFont font(const std::string &family, const std::string &source, bool packed) {
  quib::BrowserFont f;
  f.family = family;
  f.source = source;
  f.packLocally = packed;
  if (packed) f.webPath = "fonts/" + source.substr(source.find_last_of('/') + 1);
  return f;
}

TEST(PageWriter, PlainProgram) {
  quib::BuildResult r;
  std::string page = pageText(r, "BOOT", "app.wasm");
  EXPECT_TRUE(has(page, "  <title>DireDavo</title>\n"));
  EXPECT_FALSE(has(page, "rel=\"stylesheet\""));
  EXPECT_TRUE(has(page, "  <style>\nhtml,body{margin:0;min-height:100%}\n#quib-out{position:absolute;width:1px;"
                        "height:1px;overflow:hidden;clip:rect(0,0,0,0);font:inherit}\n\n  </style>\n<script>\nBOOT\n</script>\n"
                        "</head>\n"));
  EXPECT_TRUE(has(page, "  <div id=\"root\"></div>\n  <pre id=\"quib-out\"></pre>\n<script>\n"
                        "var QUIB_WHENS = [];\nbrowserBootstrap(\"./app.wasm\", { whens: QUIB_WHENS })"));
  EXPECT_EQ(page.substr(page.size() - 26), "</script>\n</body>\n</html>\n");
}

TEST(PageWriter, NothingEndsStyleOrScriptEarly) {
  quib::BuildResult r;
  r.pageTitle = "A < B & C";
  r.pageCss = "p{color:red}</style><script>x()</script>";
  r.rootHtml = "<p class='x'>hi</p>";
  r.whens = {when("go", "quib_when_0", ""), when("a\"b\\c", "quib_when_1", "click"),
             when("</script><script>alert(1)", "quib_when_2", "route"),
             when("line\xE2\x80\xA8sep\xE2\x80\xA9", "quib_when_3", "route")};
  std::string page = pageText(r, "", "x</script>.wasm");
  EXPECT_TRUE(has(page, "<title>A &lt; B &amp; C</title>"));
  EXPECT_TRUE(has(page, "p{color:red}<\\/style><script>x()<\\/script>\n"));
  EXPECT_TRUE(has(page, "<div id=\"root\"><p class='x'>hi</p></div>"));
  EXPECT_TRUE(has(page, "var QUIB_WHENS = [{id:\"go\",export:\"quib_when_0\",event:\"click\"},"
                        "{id:\"a\\\"b\\\\c\",export:\"quib_when_1\",event:\"click\"},"
                        "{id:\"\\u003c/script>\\u003cscript>alert(1)\",export:\"quib_when_2\",event:\"route\"},"
                        "{id:\"line\\u2028sep\\u2029\",export:\"quib_when_3\",event:\"route\"}];\n"))
      << page;
  EXPECT_TRUE(has(page, "browserBootstrap(\"./x\\u003c/script>.wasm\""));
  // The page's two script elements (the boot script, the start call) and
  // one style element, whatever the program said.
  size_t scripts = 0, styles = 0;
  for (size_t at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1)) scripts++;
  for (size_t at = page.find("</style"); at != std::string::npos; at = page.find("</style", at + 1)) styles++;
  EXPECT_EQ(scripts, 2u);
  EXPECT_EQ(styles, 1u);
}

TEST(PageWriter, Fonts) {
  quib::BuildResult r;
  r.fonts = {font("Body \"Face\"", "assets/body.woff2", true), font("QuibFont", "https://f.example/inter.css", false),
             font("Mono", "https://f.example/mono.ttf?v=2", false)};
  std::string page = pageText(r, "", "app.wasm");
  // A stylesheet is linked; a remote font file gets a face of its family.
  EXPECT_TRUE(has(page, "  <link rel=\"stylesheet\" href=\"https://f.example/inter.css\" data-quib=\"bring-font\" />\n"));
  EXPECT_FALSE(has(page, "href=\"https://f.example/mono.ttf"));
  EXPECT_TRUE(has(page, "@font-face{font-family:\"Body \\\"Face\\\"\";src:url(\"fonts/body.woff2\") "
                        "format(\"woff2\");font-display:swap;}\n"))
      << page;
  EXPECT_TRUE(has(page, "@font-face{font-family:\"Mono\";src:url(\"https://f.example/mono.ttf?v=2\") "
                        "format(\"truetype\");font-display:swap;}\n"));
}

TEST(PageWriter, CarriesTheModule) {
  quib::BuildResult r;
  std::string page = pageText(r, "", "app.wasm", std::string("\0asm\x01\0\0\0", 8));
  EXPECT_TRUE(has(page, "\nvar QUIB_MODULE = \"AGFzbQEAAAA=\";\n</script>\n</head>\n")) << page;
  EXPECT_TRUE(has(page, "browserBootstrap(\"./app.wasm\", { whens: QUIB_WHENS, module: QUIB_MODULE })")) << page;
  EXPECT_FALSE(has(pageText(r, "", "app.wasm"), "QUIB_MODULE"));
  const std::pair<const char *, const char *> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (auto [in, want] : cases) EXPECT_EQ(base64(in), want) << in;
}

// The import modules of a module, for the page to know whether it draws.
TEST(PageWriter, WasmImportModules) {
  const std::string header("\0asm\x01\0\0\0", 8);
  // Imports: quib.take (a function), env.memory (a memory with a maximum),
  // quib.t (a table), env.g (a global).
  const std::string imports("\x04"
                            "\x04quib\x04take\x00\x00"
                            "\x03" "env\x06memory\x02\x01\x01\x02"
                            "\x04quib\x01t\x01\x70\x00\x01"
                            "\x03" "env\x01g\x03\x7f\x00",
                            48);
  std::string module = header + std::string("\x00\x03\x01x\x00", 5) +  // a custom section first
                       std::string(1, '\x02') + static_cast<char>(imports.size()) + imports;
  std::vector<std::string> modules, names;
  ASSERT_TRUE(wasmImportModules(module, modules, &names));
  EXPECT_EQ(modules, (std::vector<std::string>{"quib", "env"}));
  EXPECT_EQ(names, (std::vector<std::string>{"take", "memory", "t", "g"}));
  EXPECT_TRUE(wasmImportModules(header, modules));
  EXPECT_TRUE(modules.empty());
  for (const std::string &bad : {std::string(), std::string("\0asm"), std::string("<html>\n\n"),
                                 module.substr(0, module.size() - 3), header + "\x02\x7f"})
    EXPECT_FALSE(wasmImportModules(bad, modules)) << bad.size();
}

TEST(PageWriter, CssAndScriptStrings) {
  EXPECT_EQ(cssString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(cssString("x</style>\n"), "\"x\\3c /style\\3e \\a \"");
  EXPECT_EQ(scriptString("a\nb<\x01"), "\"a\\nb\\u003c\\u0001\"");
}

TEST(PageWriter, BootScriptAsInlined) {
  const std::pair<const char *, const char *> cases[] = {
      {"#!/usr/bin/env node\nfunction a(){}\nvar isNode = 1;\nexports.a = a;\n", "function a(){}"},
      {"var isNode = 1;", ""},
      {"a('</script>'); b('</SCRIPT');", "a('<\\/script>'); b('</SCRIPT');"},
      {"#!only a line", "#!only a line"},
      {"plain", "plain"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(prepareBootScript(in), want) << in;
}

// Parts of the boot script come only with an import that needs them.
TEST(PageWriter, BootScriptPartsByImport) {
  const std::string script =
      "a();\n  // part: fetch_start fetch_body\n  f();\n  // end part\n"
      "  // part: timeline_start\n  t();\n  // end part\nz();\n";
  const std::pair<std::vector<std::string>, const char *> cases[] = {
      {{}, "a();\nz();\n"},
      {{"fetch_body"}, "a();\n  f();\nz();\n"},
      {{"timeline_start", "fetch_start", "take"}, "a();\n  f();\n  t();\nz();\n"},
  };
  for (const auto &[imports, want] : cases) EXPECT_EQ(keepImportedParts(script, imports), want);
  const std::vector<std::string> none;
  EXPECT_EQ(prepareBootScript(script, &none), "a();\nz();");
  EXPECT_EQ(prepareBootScript(script), "a();\nf();\nt();\nz();");
}

TEST(PageWriter, ScriptCompacted) {
  const std::pair<const char *, const char *> cases[] = {
      {"// head\n'use strict';\n\n  // note\n  var a = 1; // kept\n", "'use strict';\nvar a = 1; // kept"},
      {"/* one\n * two\n */\nf();\n  /* x */ g();\n\t/* y */\n", "f();\ng();"},
      {"var u = 'http://x';\r\n  s = \"/* not */\";  \n", "var u = 'http://x';\ns = \"/* not */\";"},
      {"a(x, // why\n  y);\n", "a(x, // why\ny);"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(compactScript(in), want) << in;
}

TEST(PageWriter, FontSourcesInsideTheProjectOnly) {
  const std::pair<const char *, bool> cases[] = {
      {"assets/a.woff2", true},    {"a.woff2", true},           {"https://x/y.woff2", true},
      {"HTTP://x/y.css", true},    {"a..b.woff2", true},        {"/etc/passwd", false},
      {"\\\\host\\share", false},  {"C:\\fonts\\a.ttf", false}, {"../a.woff2", false},
      {"assets/../../a", false},   {"assets\\..\\..\\a", false},
  };
  for (auto [source, ok] : cases) EXPECT_EQ(quib::localFontProblem(source).empty(), ok) << source;
}

}  // namespace
