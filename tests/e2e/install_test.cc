// The install rules of `make install`, run into private prefixes: what lands
// where, the hooks an installed copy writes (they name the installed
// executable, never the build folder), the build folder's binary deferring to
// a copy installed in ~/.local, and the installed app starting headless.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "support/desktop_session.h"
#include "util/json.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A folder inside the build folder: /tmp may be a tmpfs, where the app
// refuses to name itself in hooks (the place is gone after a restart).
class BuildScratch {
 public:
  BuildScratch() {
    std::string tmpl = std::string(VELMORA_BUILD_DIR) + "/install-test-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~BuildScratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

RunOutcome install_into(const std::string& prefix, const std::string& scratch) {
  return run_process({VELMORA_CMAKE, "--install", VELMORA_BUILD_DIR, "--prefix", prefix},
                     base_env(scratch), scratch, scratch, 120000);
}

// The executable named by the PermissionRequest and SessionEnd command hooks
// and by the status line: the quoted path at the start of each command.
std::vector<std::string> named_executables(const std::string& settings_path) {
  const Json doc = Json::parse(slurp(settings_path), nullptr, false);
  std::vector<std::string> out;
  const auto quoted = [](const std::string& command) {
    if (command.size() < 2 || (command[0] != '\'' && command[0] != '"')) return command;
    return command.substr(1, command.find(command[0], 1) - 1);
  };
  for (const char* event : {"PermissionRequest", "SessionEnd"}) {
    const Json& group = doc["hooks"][event];
    if (!group.is_array() || group.empty()) {
      out.push_back(std::string("(no ") + event + " hook)");
      continue;
    }
    out.push_back(quoted(group.back()["hooks"][0].value("command", std::string("(http)"))));
  }
  if (doc.contains("statusLine")) out.push_back(quoted(doc["statusLine"].value("command", "")));
  return out;
}

TEST(Install, FilesLandWhereTheMenuAndThePathExpectThem) {
  BuildScratch scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string prefix = scratch.path() + "/opt";
  const RunOutcome r = install_into(prefix, scratch.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  const std::string exe = prefix + "/lib/velmora/velmora";
  EXPECT_EQ(::access(exe.c_str(), X_OK), 0) << exe;
  EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/velmora/velmora-desktop.so")) << "the window module sits beside it";
  EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/velmora/velmora-app.so")) << "the app module sits beside it";
  ASSERT_TRUE(fs::is_symlink(prefix + "/bin/velmora"));
  EXPECT_EQ(fs::read_symlink(prefix + "/bin/velmora"), "../lib/velmora/velmora") << "relative, so DESTDIR works";
  EXPECT_TRUE(fs::is_regular_file(prefix + "/share/icons/hicolor/scalable/apps/velmora.svg"));
  const std::string entry = slurp(prefix + "/share/applications/velmora.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + prefix + "/bin/velmora\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=velmora\n"), std::string::npos) << entry;

  // Installing again over the first copy replaces it in place.
  const RunOutcome again = install_into(prefix, scratch.path());
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_TRUE(fs::is_symlink(prefix + "/bin/velmora"));
}

TEST(Install, HooksNameTheInstalledExecutableAndTheInstalledAppStartsHeadless) {
  BuildScratch scratch;
  ASSERT_FALSE(scratch.path().empty());
  AppHarness h;
  // HOME in the build folder as well, so a copy under ~/.local is no tmpfs copy.
  const std::string home = scratch.path() + "/home";
  fs::create_directories(home);
  h.set_env("HOME", home);
  const std::string settings = h.claude_dir() + "/settings.json";

  // A copy outside ~/.local (make install PREFIX=...): it names itself, and
  // the build folder's binary, finding no copy in ~/.local, names itself too.
  const std::string opt = scratch.path() + "/opt";
  ASSERT_EQ(install_into(opt, scratch.path()).code, 0);
  h.use_binary(opt + "/bin/velmora");
  RunOutcome r = h.cli({"--install-hooks"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string opt_exe = opt + "/lib/velmora/velmora";
  EXPECT_EQ(named_executables(settings), (std::vector<std::string>{opt_exe, opt_exe}));
  h.use_binary(velmora_binary());
  ASSERT_EQ(h.cli({"--install-hooks"}).code, 0);
  EXPECT_EQ(named_executables(settings), (std::vector<std::string>{velmora_binary(), velmora_binary()}));

  // The default place, ~/.local: the build folder's binary now names the
  // installed copy, hooks and status line alike, so `make clean` breaks no hook.
  const std::string local = home + "/.local";
  ASSERT_EQ(install_into(local, scratch.path()).code, 0);
  const std::string installed = local + "/lib/velmora/velmora";
  r = h.cli({"--install-hooks"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_EQ(h.cli({"--install-statusline"}).code, 0);
  EXPECT_EQ(named_executables(settings), (std::vector<std::string>{installed, installed, installed}));

  // The installed app, started by its command, runs headless and leaves the
  // hooks as they are: they already name it.
  const std::string before = slurp(settings);
  h.use_binary(local + "/bin/velmora");
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  // The hook server answers once it has its port, which may follow the test socket.
  std::string health;
  EXPECT_TRUE(test::wait_until(
      [&] {
        const Result<HttpResponse> r = local_get(h.port(), "/health", 2000);
        health = r.ok() ? r->body : r.error();
        return r.ok() && r->body.find("velmora ok") != std::string::npos;
      },
      15000))
      << health;
  EXPECT_TRUE(test::wait_until([&] { return h.app_stdout().find("running without a window") != std::string::npos; },
                               15000))
      << h.app_stdout();
  EXPECT_TRUE(slurp(settings) == before) << "the installed app rewrote hooks that already named it";
  h.stop();
}

}  // namespace
}  // namespace velmora
