// The shell's commands through the running app's test socket, as the UI
// calls them: opening a session in a (fake) terminal, the limits before any
// report, the server retry while it serves, the preferences' event and saved
// file, the CLI status and the hook panel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/app_harness.h"
#include "util/fs.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

int count_events(const AppHarness& h, const std::string& name) {
  int n = 0;
  for (const Json& e : h.events()) n += e["event"] == name;
  return n;
}

bool wait_for(const std::function<bool()>& pred, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return pred();
}

void executable(const std::string& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The login shell the PATH repair asks hands the test's PATH on, so the
    // fake terminal stays first.
    bin = h.root() + "/bin";
    executable(bin + "/fake-login-shell", "printf '__SV__%s__SV__' \"$PATH\"\n");
    executable(bin + "/x-terminal-emulator", "pwd -P > '" + h.root() + "/term-cwd'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                 h.root() + "/term-args'\n");
    // An empty and a relative entry name the app's working folder.
    h.set_env("PATH", bin + "::rel:/usr/bin:/bin");
    h.set_env("SHELL", bin + "/fake-login-shell");
    ASSERT_TRUE(h.start());
  }

  Json call(const std::string& cmd, const Json& args = Json::object()) { return h.ipc().call(cmd, args); }

  AppHarness h;
  std::string bin;
};

TEST_F(ShellCommandsTest, StartSessionRunsTheTerminalInTheFolder) {
  const std::string dir = h.root() + "/a'b &c";
  fs::create_directories(dir);
  const Json r = call("start_session", {{"dir", dir}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_TRUE(r["result"].is_null());
  EXPECT_EQ(read_file(h.root() + "/term-cwd").bytes, dir + "\n");
  EXPECT_EQ(read_file(h.root() + "/term-args").bytes, "-e\n" + bin + "/fake-login-shell\n-lc\nexec claude\n");

  write_text(h.root() + "/a-file", "x");
  const Json file = call("start_session", {{"dir", h.root() + "/a-file"}});
  EXPECT_EQ(file, (Json{{"ok", false}, {"error", "폴더를 찾을 수 없어요"}, {"kind", "unavailable"}}));
}

TEST_F(ShellCommandsTest, LimitsAreEmptyAndARetryWhileServingDoesNothing) {
  EXPECT_EQ(call("get_limits"), (Json{{"ok", true}, {"result", Json::object()}}));
  ASSERT_TRUE(wait_for([&] { return count_events(h, "rozid://server-ok") == 1; }, 10000));
  EXPECT_EQ(call("retry_server"), (Json{{"ok", true}, {"result", nullptr}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count_events(h, "rozid://server-ok"), 1);
  EXPECT_EQ(count_events(h, "rozid://server-error"), 0);
  EXPECT_EQ(call("hook_status")["result"]["port"], h.port());
}

TEST_F(ShellCommandsTest, PreferencesAreClampedSavedAndAnnounced) {
  const Json r = call("set_prefs", {{"waitSecs", 3}, {"uiScale", 2.5}, {"themeId", "테마"}, {"quietHours", {0, 1440}}});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["result"]["waitSecs"], 5);
  EXPECT_EQ(r["result"]["uiScale"], 1.6);
  EXPECT_EQ(r["result"]["themeId"], "");
  EXPECT_EQ(r["result"]["quietHours"], Json::array());
  EXPECT_TRUE(wait_for([&] { return count_events(h, "rozid://prefs") == 1; }, 5000));
  const std::string config = read_file(h.data_dir() + "/config.json").bytes;
  EXPECT_NE(config.find("\"waitSecs\": 5"), std::string::npos) << config;
  EXPECT_EQ(call("get_prefs")["result"], r["result"]);

  // One argument of the wrong type: nothing is stored or announced.
  const Json bad = call("set_prefs", {{"waitSecs", 60}, {"quietHours", {1, -2}}});
  EXPECT_FALSE(bad["ok"].get<bool>());
  EXPECT_EQ(bad["error"], "invalid args `quietHours` for command `set_prefs`: invalid value: integer `-2`, expected u16");
  EXPECT_EQ(call("get_prefs")["result"]["waitSecs"], 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(count_events(h, "rozid://prefs"), 1);
}

TEST_F(ShellCommandsTest, CliStatusReportsWhatThePathAndHomeHold) {
  // Nothing of these counts: a folder named claude and a codex without the
  // execute bit on PATH, claude in the working folder (an empty and a
  // relative PATH entry), a dangling codex link. The real claude is found in
  // ~/.local/bin after them.
  fs::create_directories(bin + "/claude");
  write_text(bin + "/codex", "#!/bin/sh\n");
  ::chmod((bin + "/codex").c_str(), 0644);
  executable(h.work_dir() + "/claude", "");
  executable(h.work_dir() + "/rel/claude", "");
  fs::create_directories(h.home() + "/.local/bin");
  fs::create_symlink(h.root() + "/gone", h.home() + "/.local/bin/codex");
  executable(h.home() + "/.local/bin/claude", "");
  const Json r = call("cli_status");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["result"]["claude"], h.home() + "/.local/bin/claude");
  EXPECT_TRUE(r["result"]["codex"].is_null());
  EXPECT_EQ(r["result"]["home"], h.home());
  EXPECT_TRUE(r["result"]["claudeLogin"].is_null());
  EXPECT_EQ(r["result"]["codexLogin"], false);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r["result"].items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 5u);

  fs::create_directories(h.home() + "/.codex/auth.json");
  EXPECT_EQ(call("cli_status")["result"]["codexLogin"], true);
}

}  // namespace
}  // namespace velmora
