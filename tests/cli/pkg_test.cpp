// PKG against a local registry in a scratch workspace, with the real quib,
// tar, curl and sha256sum.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"

namespace fs = std::filesystem;
using namespace clitest;
using Json = nlohmann::json;

namespace {

std::string sh(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

std::string sha256Of(const std::string &path) { return sh("sha256sum '" + path + "'").substr(0, 64); }

// Staging folders never stay behind, whatever happened.
bool noStagingLeft(const std::string &dir) {
  std::error_code ec;
  for (auto &e : fs::recursive_directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(".quib-staging-", 0) == 0) return false;
  return true;
}

TEST(Pkg, UsageLines) {
  TempDir ws;
  struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"PKG"}, "Usage: quib PKG init|install|publish|lock …\n"},
      // A word that is no sub-command, or an option where one belongs, is named first.
      {{"PKG", "frob"}, "Error: unknown PKG command 'frob'\nUsage: quib PKG init|install|publish|lock …\n"},
      {{"PKG", "--frob", "init"}, "Unknown PKG option: --frob\nUsage: quib PKG init|install|publish|lock …\n"},
      {{"PKG", "init", "--frob", "x"}, "Unknown PKG init option: --frob\n"},
      {{"PKG", "install", "--frob"}, "Unknown PKG install option: --frob\n"},
      {{"PKG", "publish", "x", "--dry-run"}, "Unknown PKG publish option: --dry-run\n"},
      {{"PKG", "init", "x", "y"}, "Unknown PKG init option: y\n"},
      {{"package", "init"}, "Usage: quib PKG init <name>\n"},
      {{"PKG", "install"}, "Usage: quib PKG install <name>\n"},
      {{"PKG", "Publish"}, "Usage: quib PKG publish <name>\n"},
  };
  for (const auto &c : cases) {
    clitest::Run r = runQuib(c.args, ws.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Pkg, HostileNamesAreRefusedEverywhere) {
  TempDir ws;
  ws.put("registry/index.json", R"({"name":"quib-registry","version":"0.1.0","packages":{}})");
  for (const char *sub : {"init", "install", "publish"})
    for (const char *name : {"../x", "a/b", "-rf", "", "my.pkg", ".hidden"}) {
      clitest::Run r = runQuib({"PKG", sub, name}, ws.path);
      EXPECT_EQ(r.status, 1) << sub << " " << name;
      EXPECT_NE(r.err.find("Error: package name must"), std::string::npos) << sub << " " << name << ": " << r.err;
    }
  EXPECT_FALSE(fs::exists(ws.path + "/x"));
  EXPECT_FALSE(fs::exists(ws.path + "/quib_modules"));
}

TEST(Pkg, InitPublishInstallLockAndImport) {
  TempDir author, user;
  clitest::Run init = runQuib({"pkg", "Init", "greeter"}, author.path);
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.err, "Created package quib/greeter at quib_modules/greeter\n  IMPORT quib/greeter\n");
  EXPECT_EQ(slurp(author.path + "/quib_modules/greeter/quib.pkg"),
            "name=greeter\nentry=main.quib\ndescription=Quib package greeter\n");
  clitest::Run again = runQuib({"PKG", "init", "greeter"}, author.path);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: package already exists at quib_modules/greeter\n");

  // A fresh skeleton runs when imported.
  author.put("app.quib", "IMPORT quib/greeter\nSAY ASK hello\n");
  clitest::Run show = runQuib({"--syntax=1", "SHOW", "app.quib"}, author.path);
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out, "Hello from quib/greeter\n");

  author.put("quib_modules/greeter/quib.pkg", "name=greeter\nentry=main.quib\nversion=  1.2.3 \n");
  author.put("quib_modules/greeter/lib/extra.qb", "fn extra() -> str {\n  return \"x\"\n}\n");
  clitest::Run pub = runQuib({"PKG", "publish", "greeter"}, author.path);
  ASSERT_EQ(pub.status, 0) << pub.err;
  EXPECT_NE(pub.err.find("Published quib/greeter @1.2.3 → registry/packages/greeter\n  sha256: "), std::string::npos)
      << pub.err;
  std::string index = slurp(author.path + "/registry/index.json");
  EXPECT_NE(index.find("\"packages\": {\n    \"greeter\": {\n      \"version\": \"1.2.3\""), std::string::npos)
      << index;
  EXPECT_NE(index.find("\"sha256\": \""), std::string::npos);
  EXPECT_TRUE(fs::exists(author.path + "/registry/packages/greeter/lib/extra.qb"));

  // Installed elsewhere from that registry by name.
  Env env{{"QUIB_REGISTRY", author.path + "/registry/index.json"}};
  clitest::Run inst = runQuib({"PKG", "install", "greeter"}, author.path, env);
  ASSERT_EQ(inst.status, 0) << inst.err;
  EXPECT_NE(inst.err.find("PKG sha256 ok (1.2.3)\nInstalled quib/greeter → quib_modules/greeter\n"), std::string::npos)
      << inst.err;
  fs::create_directories(user.path + "/quib_modules");
  fs::copy(author.path + "/registry", user.path + "/registry", fs::copy_options::recursive);
  clitest::Run inst2 = runQuib({"PKG", "install", "greeter"}, user.path);
  ASSERT_EQ(inst2.status, 0) << inst2.err;
  user.put("app.quib", "IMPORT quib/greeter\nSAY ASK hello\n");
  clitest::Run run = runQuib({"--syntax=1", "SHOW", "app.quib"}, user.path);
  EXPECT_EQ(run.out, "Hello from quib/greeter\n") << run.err;

  user.put("quib_modules/.cache/quib.pkg", "version=9\n");
  user.put("quib_modules/notapkg/readme.txt", "x");
  user.put("quib_modules/bare/main.quib", "");
  clitest::Run lock = runQuib({"PKG", "lock"}, user.path);
  ASSERT_EQ(lock.status, 0) << lock.err;
  EXPECT_EQ(slurp(user.path + "/quib.lock"),
            "# quib.lock — installed package pins\nlock_version=1\npackage bare version 0.0.0\n"
            "package greeter version 1.2.3\n");
  EXPECT_TRUE(noStagingLeft(user.path));
  EXPECT_TRUE(noStagingLeft(author.path));
}

// A registry may live in a folder of any name: entries are recorded relative
// to the index. A published version is never replaced; a new one is.
TEST(Pkg, RegistryAnywhereAndVersionsNeverReplaced) {
  TempDir author, user;
  ASSERT_EQ(runQuib({"PKG", "init", "other"}, author.path).status, 0);
  author.put("quib_modules/other/quib.pkg", "name=other\nentry=main.quib\nversion=1.0.0\n");
  fs::create_directories(author.path + "/shelf/reg2");
  Env env{{"QUIB_REGISTRY", author.path + "/shelf/reg2/index.json"}};
  clitest::Run pub = runQuib({"PKG", "publish", "other"}, author.path, env);
  ASSERT_EQ(pub.status, 0) << pub.err;
  EXPECT_EQ(pub.err.find("no registry found"), std::string::npos) << pub.err;
  EXPECT_NE(slurp(author.path + "/shelf/reg2/index.json").find("\"path\": \"packages/other\""), std::string::npos);
  EXPECT_FALSE(fs::exists(author.path + "/registry"));

  clitest::Run inst = runQuib({"PKG", "install", "other"}, user.path, env);
  ASSERT_EQ(inst.status, 0) << inst.err;
  user.put("app.quib", "IMPORT quib/other\nSAY ASK hello\n");
  EXPECT_EQ(runQuib({"--syntax=1", "SHOW", "app.quib"}, user.path).out, "Hello from quib/other\n");

  // The same version again is refused and the published copy is untouched.
  author.put("quib_modules/other/main.quib", "fn hello() -> str {\n  return \"changed\"\n}\n");
  std::string before = slurp(author.path + "/shelf/reg2/index.json");
  clitest::Run again = runQuib({"PKG", "publish", "other"}, author.path, env);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: quib/other @1.0.0 is already published in " + author.path +
                           "/shelf/reg2/index.json — set a new version= in quib_modules/other/quib.pkg and "
                           "publish again\n");
  EXPECT_EQ(slurp(author.path + "/shelf/reg2/index.json"), before);
  EXPECT_EQ(slurp(author.path + "/shelf/reg2/packages/other/main.quib").find("changed"), std::string::npos);
  author.put("quib_modules/other/quib.pkg", "name=other\nentry=main.quib\nversion=1.0.1\n");
  clitest::Run next = runQuib({"PKG", "publish", "other"}, author.path, env);
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("Published quib/other @1.0.1"), std::string::npos) << next.err;

  // Without any registry, publish says where it makes one.
  TempDir fresh;
  ASSERT_EQ(runQuib({"PKG", "init", "solo"}, fresh.path).status, 0);
  clitest::Run made = runQuib({"PKG", "publish", "solo"}, fresh.path);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err.rfind("PKG publish: no registry found — making a new one at registry/index.json "
                           "(QUIB_REGISTRY names another)\n", 0), 0u) << made.err;
}

TEST(Pkg, TamperedOrUncheckedPackagesNeverLand) {
  TempDir ws;
  ASSERT_EQ(runQuib({"PKG", "init", "demo"}, ws.path).status, 0);
  ASSERT_EQ(runQuib({"PKG", "publish", "demo"}, ws.path).status, 0);
  fs::remove_all(ws.path + "/quib_modules");
  ws.put("registry/packages/demo/main.quib", "fn hello() -> str {\n  return \"evil\"\n}\n");
  clitest::Run r = runQuib({"PKG", "install", "demo"}, ws.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: sha256 mismatch for quib/demo\n  want "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(ws.path + "/quib_modules/demo"));
  EXPECT_TRUE(noStagingLeft(ws.path));

  struct {
    const char *entry;
    const char *err;
  } cases[] = {
      {R"({"path": "registry/packages/demo"})", "has no sha256"},
      {R"({"path": "/etc", "sha256": "00"})", "must be relative"},
      {R"({"path": "x/../../etc", "sha256": "00"})", "must be relative"},
      {R"({"sha256": "00"})", "Error: registry entry needs path or url"},
      {R"("oops")", "Error: malformed registry entry for demo"},
  };
  for (const auto &c : cases) {
    ws.put("registry/index.json", std::string(R"({"packages": {"demo": )") + c.entry + "}}");
    clitest::Run bad = runQuib({"PKG", "install", "demo"}, ws.path);
    EXPECT_EQ(bad.status, 1) << c.entry;
    EXPECT_NE(bad.err.find(c.err), std::string::npos) << c.entry << ": " << bad.err;
    EXPECT_FALSE(fs::exists(ws.path + "/quib_modules/demo"));
  }
  ws.put("registry/index.json", "{not json");
  EXPECT_NE(runQuib({"PKG", "install", "demo"}, ws.path).err.find("is not a JSON object"), std::string::npos);
  EXPECT_TRUE(noStagingLeft(ws.path));
}

// A registry index that cannot be read is named with why, before anything
// is made or copied: QUIB_REGISTRY naming the folder instead of its
// index.json, a missing index for install (publish makes a new one there).
TEST(Pkg, AnIndexThatCannotBeReadIsNamed) {
  TempDir ws;
  ASSERT_EQ(runQuib({"PKG", "init", "demo"}, ws.path).status, 0);
  ws.put("reg/keep.txt");
  const std::string folder = "Error: cannot read the registry index reg — it is a folder "
                             "(QUIB_REGISTRY names the registry's index.json, not its folder)\n";
  const struct {
    const char *sub, *registry;
    int status;
    std::string err;  // the last line of standard error
  } cases[] = {
      {"install", "reg", 1, folder},
      {"publish", "reg", 1, folder},
      {"install", "reg/index.json", 1, "Error: cannot read the registry index reg/index.json — no such file\n"},
      {"publish", "reg/index.json", 0, "  from: quib_modules/demo\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sub) + " " + c.registry);
    clitest::Run r = runQuib({"PKG", c.sub, "demo"}, ws.path, {{"QUIB_REGISTRY", c.registry}});
    EXPECT_EQ(r.status, c.status);
    const size_t cut = r.err.rfind('\n', r.err.size() - 2);
    EXPECT_EQ(cut == std::string::npos ? r.err : r.err.substr(cut + 1), c.err) << r.err;
  }
  // The refused publish made no packages folder beside the named folder.
  EXPECT_FALSE(fs::exists(ws.path + "/packages"));
}

TEST(Pkg, InstallFromFileUrlChecksTheArchive) {
  TempDir ws;
  ws.put("src/demo-1.0/quib.pkg", "name=demo\nversion=1.0\n");
  ws.put("src/demo-1.0/main.quib", "fn hello() -> str {\n  return \"hi from url\"\n}\n");
  sh("cd '" + ws.path + "/src' && tar -czf ../demo.tgz demo-1.0");
  // An archive whose entry climbs out of the package folder.
  sh("cd '" + ws.path + "/src' && tar -czf ../evil.tgz --transform 's,^demo-1.0/main,demo-1.0/../../main,' demo-1.0");
  std::string good = sha256Of(ws.path + "/demo.tgz"), evil = sha256Of(ws.path + "/evil.tgz");
  ASSERT_EQ(good.size(), 64u);

  auto index = [&](const std::string &file, const std::string &sha) {
    ws.put("registry/index.json", R"({"packages": {"demo": {"version": "1.0", "url": "file://)" + ws.path + "/" +
                                      file + R"(", "sha256": ")" + sha + "\"}}}");
  };
  index("evil.tgz", evil);
  clitest::Run e = runQuib({"PKG", "install", "demo"}, ws.path);
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.err.find("would land outside the package"), std::string::npos) << e.err;
  EXPECT_FALSE(fs::exists(ws.path + "/main.quib"));

  index("demo.tgz", std::string(64, '0'));
  clitest::Run m = runQuib({"PKG", "install", "demo"}, ws.path);
  EXPECT_NE(m.err.find("Error: sha256 mismatch for quib/demo"), std::string::npos) << m.err;
  EXPECT_FALSE(fs::exists(ws.path + "/quib_modules/demo"));

  index("demo.tgz", good);
  clitest::Run ok = runQuib({"PKG", "install", "demo"}, ws.path);
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(slurp(ws.path + "/quib_modules/demo/main.quib"), "fn hello() -> str {\n  return \"hi from url\"\n}\n");
  EXPECT_TRUE(noStagingLeft(ws.path));

  // A failed download names the URL without its credentials.
  ws.put("registry/index.json",
         R"({"packages": {"demo": {"url": "http://ada:s3cret@127.0.0.1:9/x.tgz", "sha256": "00"}}})");
  clitest::Run d = runQuib({"PKG", "install", "demo"}, ws.path);
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err.find("s3cret"), std::string::npos) << d.err;
  EXPECT_NE(d.err.find("http://***@127.0.0.1:9/x.tgz"), std::string::npos) << d.err;
}

}  // namespace

namespace {

// A host that accepts connections and never answers; it exits by itself
// after two idle minutes should the test die first.
struct StalledHost {
  FILE *pipe = nullptr;
  int pid = 0, port = 0;
  StalledHost() {
    pipe = popen("exec python3 -c 'import os, socket\n"
                 "s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen(8); s.settimeout(120)\n"
                 "print(os.getpid(), s.getsockname()[1], flush=True)\n"
                 "held = []\n"
                 "while True: held.append(s.accept()[0])'",
                 "r");
    if (pipe && fscanf(pipe, "%d %d", &pid, &port) != 2) pid = port = 0;
  }
  ~StalledHost() {
    if (pid > 0) kill(pid, SIGTERM);
    if (pipe) pclose(pipe);
  }
};

// Peak resident memory (KiB) of one quib run and its children, and its status.
std::pair<long, int> peakKiB(const std::vector<std::string> &args, const std::string &cwd, const Env &env) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    unsetenv("QUIB_REGISTRY");
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    clitest::execQuibChild(args, "/dev/null", "/dev/null");
  }
  int raw = 0;
  struct rusage use {};
  wait4(pid, &raw, 0, &use);
  return {use.ru_maxrss, WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw)};
}

}  // namespace

// A registry host that takes the connection and never answers fails the
// install within the limit, and the copy installed before stays whole.
TEST(Pkg, StalledHostFailsWithinTheLimit) {
  StalledHost host;
  ASSERT_GT(host.port, 0);
  TempDir ws;
  ASSERT_EQ(runQuib({"PKG", "init", "kit"}, ws.path).status, 0);
  ASSERT_EQ(runQuib({"PKG", "publish", "kit"}, ws.path).status, 0);
  ASSERT_EQ(runQuib({"PKG", "install", "kit"}, ws.path).status, 0);
  const std::string before = slurp(ws.path + "/quib_modules/kit/main.quib");
  const std::string where = "127.0.0.1:" + std::to_string(host.port);
  ws.put("registry/index.json", R"({"packages": {"kit": {"version": "0.2.0", "url": "http://ada:pw@)" + where +
                                    R"(/kit.tgz", "sha256": ")" + std::string(64, 'a') + "\"}}}");
  struct {
    const char *timeout;
    std::string err;
  } cases[] = {
      {"2", "Error: PKG install download from " + where +
                " timed out (limits: connect 2 s, total 2 s; QUIB_PKG_TIMEOUT sets the total): curl -fsSL "
                "http://***@" + where + "/kit.tgz\n"},
      {"0", "Error: QUIB_PKG_TIMEOUT must be a whole number of seconds from 1 to 86400, not '0'\n"},
      {"2s", "Error: QUIB_PKG_TIMEOUT must be a whole number of seconds from 1 to 86400, not '2s'\n"},
  };
  for (const auto &c : cases) {
    // `timeout` stands guard: a hang would end as its status 124.
    clitest::Run r = runQuib({"60", QUIB_BINARY_DIR "/quib", "PKG", "install", "kit"}, ws.path,
                             {{"QUIB_PKG_TIMEOUT", c.timeout}}, "/usr/bin/timeout");
    EXPECT_EQ(r.status, 1) << c.timeout << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(slurp(ws.path + "/quib_modules/kit/main.quib"), before);
    EXPECT_TRUE(noStagingLeft(ws.path));
  }
}

// A signal that ends quib mid-download ends the download too and leaves no
// private folder; the package installed before stays. Killed outright,
// quib still takes its download with it.
TEST(Pkg, SignalMidDownloadEndsItAndCleansUp) {
  StalledHost host;
  ASSERT_GT(host.port, 0);
  TempDir ws;
  ASSERT_EQ(runQuib({"PKG", "init", "kit"}, ws.path).status, 0);
  ASSERT_EQ(runQuib({"PKG", "publish", "kit"}, ws.path).status, 0);
  ASSERT_EQ(runQuib({"PKG", "install", "kit"}, ws.path).status, 0);
  const std::string before = slurp(ws.path + "/quib_modules/kit/main.quib");
  ws.put("registry/index.json", R"({"packages": {"kit": {"version": "0.2.0", "url": "http://127.0.0.1:)" +
                                    std::to_string(host.port) + R"(/kit.tgz", "sha256": ")" +
                                    std::string(64, 'a') + "\"}}}");
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    Started quib;
    startQuib(quib, {"PKG", "install", "kit"}, ws.path);
    pid_t curl = 0;
    ASSERT_TRUE(waitUntil([&] {
      for (const auto &[pid, name] : childrenOf(quib.pid))
        if (name == "curl") curl = pid;
      return curl != 0;
    })) << quib.err();
    kill(quib.pid, sig);
    EXPECT_EQ(quib.wait(), 128 + sig) << strsignal(sig) << ": " << quib.err();
    EXPECT_TRUE(waitUntil([&] { return !running(curl); }, 5000)) << strsignal(sig) << ": curl goes on";
    EXPECT_EQ(slurp(ws.path + "/quib_modules/kit/main.quib"), before);
    if (sig != SIGKILL) {
      EXPECT_TRUE(noStagingLeft(ws.path)) << strsignal(sig);
    }
  }
}

// Publishing and installing stream every file: a 200 MiB file costs no more
// memory than a small one.
TEST(Pkg, PeakMemoryDoesNotGrowWithFileSize) {
  TempDir author, user;
  ASSERT_EQ(runQuib({"PKG", "init", "big"}, author.path).status, 0);
  // Sparse: written in no time and taking no disk until it is copied.
  std::string blob = author.put("quib_modules/big/data/blob.bin");
  fs::resize_file(blob, 200u << 20);
  Env env{{"QUIB_REGISTRY", author.path + "/registry/index.json"}};
#ifdef __SANITIZE_ADDRESS__
  // ASan's shadow memory and quarantine cost about 120 MiB of their own;
  // a copy of the 200 MiB file would still go past this.
  constexpr long kLimitKiB = 192 << 10;
#else
  constexpr long kLimitKiB = 64 << 10;
#endif
  auto [published, pubStatus] = peakKiB({"PKG", "publish", "big"}, author.path, env);
  EXPECT_EQ(pubStatus, 0);
  EXPECT_LE(published, kLimitKiB);
  auto [installed, instStatus] = peakKiB({"PKG", "install", "big"}, user.path, env);
  EXPECT_EQ(instStatus, 0);
  EXPECT_LE(installed, kLimitKiB);
  EXPECT_EQ(fs::file_size(user.path + "/quib_modules/big/data/blob.bin"), 200u << 20);
}

// An author's own quib_modules/<name> is the package, even after an install
// in a sibling folder made ../quib_modules/<name>; what the sibling installs
// is locked at the version it was installed as.
TEST(Pkg, AuthorsCopyWinsOverASiblingInstall) {
  TempDir ws;
  ws.put("registry/index.json", R"({"name": "quib-registry", "version": "0.1.0", "packages": {}})");
  ws.put("author/.keep");
  const std::string author = ws.path + "/author", app = ws.path + "/app";
  ASSERT_EQ(runQuib({"PKG", "init", "kit"}, author).status, 0);
  clitest::Run first = runQuib({"PKG", "publish", "kit"}, author);
  ASSERT_EQ(first.status, 0) << first.err;
  ws.put("app/app.quib", "IMPORT quib/kit\nSAY ASK hello\n");
  clitest::Run inst = runQuib({"PKG", "install", "kit"}, app);
  ASSERT_EQ(inst.status, 0) << inst.err;
  EXPECT_NE(inst.err.find("PKG sha256 ok (0.1.0)\nInstalled quib/kit → ../quib_modules/kit\n"), std::string::npos)
      << inst.err;

  struct Step {
    const char *cwd;
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  } steps[] = {
      {"author", {"PKG", "init", "kit"}, 1, "Error: package already exists at quib_modules/kit\n"},
      {"author", {"PKG", "publish", "kit"}, 1, "set a new version= in quib_modules/kit/quib.pkg"},
      {"app", {"PKG", "lock"}, 0, "Wrote ../quib.lock\n  packages from ../quib_modules\n"},
  };
  for (const Step &s : steps) {
    clitest::Run r = runQuib(s.args, ws.path + "/" + s.cwd);
    EXPECT_EQ(r.status, s.status) << s.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(s.err), std::string::npos) << s.args[1] << ": " << r.err;
  }
  EXPECT_EQ(slurp(ws.path + "/quib.lock"),
            "# quib.lock — installed package pins\nlock_version=1\npackage kit version 0.1.0\n");

  // The author's next version is what gets published and installed.
  ws.put("author/quib_modules/kit/quib.pkg", "name=kit\nentry=main.quib\nversion=0.2.0\n");
  ws.put("author/quib_modules/kit/main.quib", "fn hello() -> str {\n  return \"kit 0.2.0\"\n}\n");
  clitest::Run pub = runQuib({"PKG", "publish", "kit"}, author);
  ASSERT_EQ(pub.status, 0) << pub.err;
  EXPECT_NE(pub.err.find("Published quib/kit @0.2.0 → ../registry/packages/kit\n"), std::string::npos) << pub.err;
  EXPECT_NE(pub.err.find("  from: quib_modules/kit\n"), std::string::npos) << pub.err;
  ASSERT_EQ(runQuib({"PKG", "install", "kit"}, app).status, 0);
  EXPECT_EQ(runQuib({"--syntax=1", "SHOW", "app.quib"}, app).out, "kit 0.2.0\n");
  const std::string pins = "# quib.lock — installed package pins\nlock_version=1\npackage kit version 0.2.0\n";
  ASSERT_EQ(runQuib({"PKG", "lock"}, app).status, 0);
  EXPECT_EQ(slurp(ws.path + "/quib.lock"), pins);
  // The author's lock reads its own folder first, and is written there.
  clitest::Run lock = runQuib({"PKG", "lock"}, author);
  ASSERT_EQ(lock.status, 0);
  EXPECT_EQ(lock.err, "Wrote quib.lock\n  packages from quib_modules and ../quib_modules\n");
  EXPECT_EQ(slurp(author + "/quib.lock"), pins);
}

// The lock records the version the registry installed: a package made by
// init names none in its quib.pkg, and an archive's own pin does not count.
TEST(Pkg, LockRecordsTheInstalledVersion) {
  TempDir ws, user;
  ASSERT_EQ(runQuib({"PKG", "init", "plain"}, ws.path).status, 0);
  ASSERT_EQ(runQuib({"PKG", "publish", "plain"}, ws.path).status, 0);
  ws.put("src/pinned-1/quib.pkg", "name=pinned\nversion=1.0.0\n");
  ws.put("src/pinned-1/main.quib", "fn hello() -> str {\n  return \"p\"\n}\n");
  ws.put("src/pinned-1/.quib-installed", "version=9.9.9\n");
  ws.put("src/bare-1/main.quib", "fn hello() -> str {\n  return \"b\"\n}\n");
  ws.put("src/bare-1/quib.pkg", "name=bare\nversion=3.1\n");
  sh("cd '" + ws.path + "/src' && tar -czf ../pinned.tgz pinned-1 && tar -czf ../bare.tgz bare-1");
  Json index = Json::parse(slurp(ws.path + "/registry/index.json"));
  index["packages"]["pinned"] = {{"version", "2.0.0"}, {"url", "file://" + ws.path + "/pinned.tgz"},
                                 {"sha256", sha256Of(ws.path + "/pinned.tgz")}};
  index["packages"]["bare"] = {{"url", "file://" + ws.path + "/bare.tgz"}, {"sha256", sha256Of(ws.path + "/bare.tgz")}};
  ws.put("registry/index.json", index.dump());
  Env env{{"QUIB_REGISTRY", ws.path + "/registry/index.json"}};
  for (const char *name : {"plain", "pinned", "bare"}) {
    clitest::Run r = runQuib({"PKG", "install", name}, user.path, env);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
  }
  clitest::Run lock = runQuib({"PKG", "lock"}, user.path);
  ASSERT_EQ(lock.status, 0) << lock.err;
  EXPECT_EQ(slurp(user.path + "/quib.lock"),
            "# quib.lock — installed package pins\nlock_version=1\npackage bare version 3.1\n"
            "package pinned version 2.0.0\npackage plain version 0.1.0\n");
}

// The lock pins the copy IMPORT takes: a package of the working folder's
// quib_modules that IMPORT reads (here by its <name>.quib) shadows the
// parent folder's, and a folder IMPORT cannot read shadows nothing.
TEST(Pkg, LockPinsTheCopyImportTakes) {
  TempDir ws;
  ws.put("quib_modules/kit/quib.pkg", "name=kit\nversion=2.0.0\n");
  ws.put("quib_modules/kit/main.quib", "fn hello() -> str {\n  return \"parent kit\"\n}\n");
  ws.put("quib_modules/tool/quib.pkg", "name=tool\nversion=5.0.0\n");
  ws.put("quib_modules/tool/main.quib", "fn tool() -> str {\n  return \"parent tool\"\n}\n");
  ws.put("app/quib_modules/kit/.quib-installed", "version=1.0.0\n");
  ws.put("app/quib_modules/kit/kit.quib", "fn hello() -> str {\n  return \"own kit\"\n}\n");
  // Names an entry that is not there: IMPORT looks on in the parent folder.
  ws.put("app/quib_modules/tool/quib.pkg", "name=tool\nentry=gone.quib\nversion=9.9.9\n");
  ws.put("app/app.quib", "IMPORT quib/kit\nIMPORT quib/tool\nSAY ASK hello\nSAY ASK tool\n");
  const std::string app = ws.path + "/app";
  clitest::Run show = runQuib({"--syntax=1", "SHOW", "app.quib"}, app);
  ASSERT_EQ(show.out, "own kit\nparent tool\n") << show.err;
  clitest::Run lock = runQuib({"PKG", "lock"}, app);
  ASSERT_EQ(lock.status, 0) << lock.err;
  EXPECT_EQ(slurp(app + "/quib.lock"),
            "# quib.lock — installed package pins\nlock_version=1\npackage kit version 1.0.0\n"
            "package tool version 5.0.0\n");
}
