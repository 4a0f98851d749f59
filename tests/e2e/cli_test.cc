// The command-line modes run as the agents and the user run them: the built
// executable in a private home, checked by exit code, output and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lib/cli.h"
#include "support/app_harness.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Counts by a fragment of the name, because the rest of a backup's name differs from one to the
// next. Subfolders are not searched.
int backups_of(const std::string& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".velmora-backup-") != std::string::npos) ++n;
  }
  return n;
}

// With exceptions off, a missing or malformed file gives a discarded value instead of throwing out
// of the test.
Json read_json(const std::string& path) { return Json::parse(slurp(path), nullptr, false); }

// A hook group and a status line of the user's own, on an event the app hooks too, so the tests
// can tell whether installing and removing leave them alone.
constexpr const char* kUserSettings = R"({
  "hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "~/audit.sh"}]}]},
  "statusLine": {"type": "command", "command": "~/line.sh"}
})";

TEST(CliModes, InstallReportAndRemoveHooksInAPrivateHome) {
  AppHarness h;
  const std::string settings = h.claude_dir() + "/settings.json";

  // The exit code carries the state: 2 while nothing is installed, 0 for the same call after the
  // install below.
  RunOutcome r = h.cli({"--hook-status"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "installed=false settings=" + settings + "\n");

  r = h.cli({"--install-hooks"});
  EXPECT_EQ(r.code, 0) << r.err;
  // A fresh home has no settings file to save, which the output shows as a dash in place of a
  // backup name.
  EXPECT_EQ(r.out, "installed port=" + std::to_string(h.port()) + " backup=-\n");
  const Json first = read_json(settings);
  const std::vector<std::string> events = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                                           "PostToolUseFailure", "PermissionRequest", "PermissionDenied",
                                           "Notification", "Stop", "StopFailure", "SubagentStart",
                                           "SubagentStop", "SessionEnd"};
  std::vector<std::string> got;
  for (auto it = first["hooks"].begin(); it != first["hooks"].end(); ++it) got.push_back(it.key());
  std::vector<std::string> sorted_events = events;
  std::sort(sorted_events.begin(), sorted_events.end());
  EXPECT_EQ(got, sorted_events);  // Json sorts keys; the order itself is checked in the unit tests
  const std::string perm = first["hooks"]["PermissionRequest"][0]["hooks"][0]["command"];
  EXPECT_NE(perm.find("--hook-sig @config --hook-url http://127.0.0.1:"), std::string::npos) << perm;
  // The command names the key only as @config, so the key itself is looked up in the app's config
  // and must not occur in the text.
  EXPECT_EQ(perm.find(read_json(h.data_dir() + "/config.json")["signKey"].get<std::string>()), std::string::npos)
      << "the signing key must not stand in settings.json";

  r = h.cli({"--hook-status"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "installed=true settings=" + settings + "\n");

  r = h.cli({"--remove-hooks"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "removed from 1 account(s)\n");

  const std::string log = slurp(h.data_dir() + "/cli.log");
  // The searched text begins with a space because a time stamp stands before the flag on each log
  // line.
  EXPECT_NE(log.find(" --hook-status → installed=false settings="), std::string::npos) << log;
  EXPECT_NE(log.find(" --install-hooks → installed port="), std::string::npos) << log;
  EXPECT_NE(log.find(" --remove-hooks → removed from 1 account(s)\n"), std::string::npos) << log;
}

TEST(CliModes, ReinstallKeepsTheUsersGroupsAndRemovalRestoresThem) {
  AppHarness h;
  const std::string settings = h.claude_dir() + "/settings.json";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the command reads it.
  std::ofstream(settings) << kUserSettings;

  ASSERT_EQ(h.cli({"--install-hooks"}).code, 0);
  EXPECT_EQ(backups_of(h.claude_dir()), 1);
  const RunOutcome second = h.cli({"--install-hooks"});
  ASSERT_EQ(second.code, 0);
  // The second install adds a backup beside the first, so the two need different names even when
  // the runs follow each other closely.
  EXPECT_EQ(backups_of(h.claude_dir()), 2);

  const Json doc = read_json(settings);
  const Json& pre = doc["hooks"]["PreToolUse"];
  // Two installs still leave two groups, the user's at index 0 and the app's at index 1. A size of
  // 3 would mean the second run added its group again instead of replacing it.
  ASSERT_EQ(pre.size(), 2u) << pre.dump();
  EXPECT_EQ(pre[0]["hooks"][0]["command"], "~/audit.sh");
  // This event is hooked by URL, unlike PermissionRequest, which runs a command. An entry without
  // a URL yields the empty text and fails here.
  EXPECT_NE(pre[1]["hooks"][0].value("url", "").find("/tessark/"), std::string::npos);

  ASSERT_EQ(h.cli({"--remove-hooks"}).code, 0);
  const Json after = read_json(settings);
  // The whole hooks object is compared, so an empty list left behind for an event that only the
  // app had hooked would fail too.
  EXPECT_EQ(after["hooks"], Json::parse(kUserSettings)["hooks"]);
  EXPECT_EQ(after["statusLine"]["command"], "~/line.sh");
}

TEST(CliModes, SettingsFileThatIsNotJsonIsRefusedAndKept) {
  AppHarness h;
  const std::string settings = h.claude_dir() + "/settings.json";
  const std::string broken = "{\"hooks\": [1, 2,\n";
  std::ofstream(settings) << broken;
  const RunOutcome r = h.cli({"--install-hooks"});
  EXPECT_EQ(r.code, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // reason after the colon is left open.
  EXPECT_EQ(r.out.rfind("install failed: ", 0), 0u) << r.out;
  EXPECT_EQ(slurp(settings), broken);
  EXPECT_EQ(backups_of(h.claude_dir()), 0);
}

TEST(CliModes, SettingChangesAreRefusedWhileTheAppRuns) {
  AppHarness h;
  ASSERT_TRUE(h.start());
  // A mode that only reads still answers while the app runs. This call also writes the log line
  // that the loop below starts from.
  ASSERT_EQ(h.cli({"--hook-status"}).code, 2);  // not probed
  const std::string config_before = slurp(h.data_dir() + "/config.json");
  std::string log = slurp(h.data_dir() + "/cli.log");
  ASSERT_NE(log.find(" --hook-status → installed=false"), std::string::npos) << log;
  for (const char* flag : {"--install-hooks", "--remove-hooks", "--install-statusline", "--team-create"}) {
    const RunOutcome r = h.cli({flag});
    EXPECT_EQ(r.code, 3) << flag;
    EXPECT_EQ(r.out, "") << flag;
    EXPECT_EQ(r.err, std::string(kAppRunningMessage) + "\n") << flag;
    // The refusal is one more stamped line; the lines before it stay.
    const std::string now = slurp(h.data_dir() + "/cli.log");
    // The earlier log must be an exact prefix of the new one, which proves that the refusal was
    // appended and nothing was rewritten.
    ASSERT_EQ(now.rfind(log, 0), 0u) << flag << ": " << now;
    const std::string line = now.substr(log.size());
    // A line opens with a 19-character stamp, so substr(19) starts at the space before the flag. A
    // line of 20 characters or fewer is compared whole, because substr would throw on one shorter
    // than 19.
    EXPECT_EQ(line.size() > 20 ? line.substr(19) : line, std::string(" ") + flag + " → " + kAppRunningMessage + "\n")
        << flag;
    EXPECT_EQ(line[4], '-') << line;
    // The next flag is measured against the log including this refusal, so each pass sees exactly
    // one new line.
    log = now;
  }
  // Refused modes must leave no trace besides the log: the config is the same byte for byte and no
  // settings file appears.
  EXPECT_EQ(slurp(h.data_dir() + "/config.json"), config_before);
  EXPECT_FALSE(fs::exists(h.claude_dir() + "/settings.json"));
}

TEST(CliModes, AnotherAccountsAppOnThePortDoesNotBlockTheModes) {
  // Something answers the health check as the app would, but this user's app
  // is not running: no one holds the lock (a lock file left by an earlier
  // run does not count).
  AppHarness h;
  StubHttpServer foreign(StubReply{200, {}, "velmora ok"});
  // The harness is pointed at the stub's port, so a mode that took the health reply as proof of a
  // running app would refuse here with exit code 3.
  h.use_port(foreign.port());
  std::ofstream(h.data_dir() + "/app.lock") << "";
  RunOutcome r = h.cli({"--install-hooks"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("installed port=" + std::to_string(foreign.port()) + " ", 0), 0u) << r.out;
  EXPECT_TRUE(fs::exists(h.claude_dir() + "/settings.json"));
  r = h.cli({"--team-create", "https://relay.example.org"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("team ok code=SV1.", 0), 0u) << r.out;
}

TEST(CliModes, TeamModesValidateAndKeepTheCodeOutOfTheLog) {
  AppHarness h;
  // Without a relay the default one; a given one must be https (or local http).
  RunOutcome r = h.cli({"--team-create"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_json(h.data_dir() + "/config.json")["team"]["relay"], "https://relay.velmora.app");
  r = h.cli({"--team-create", "http://relay.example"});
  // Plain http to a remote host is refused, while the localhost relay further down is accepted.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "team failed: 중계 서버 주소는 https:// 로 시작해야 해요\n");

  r = h.cli({"--team-create", "https://relay.example/", "작업실"});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(r.out.rfind("team ok code=SV1.", 0), 0u) << r.out;
  // The prefix "team ok code=" is 13 characters and the output ends in a newline, hence size minus
  // 14. An output of 82 characters gives substr(13, 68), the 68-character code checked next.
  const std::string code = r.out.substr(13, r.out.size() - 14);
  EXPECT_EQ(code.size(), 68u);
  Json config = read_json(h.data_dir() + "/config.json");
  // The slash at the end of the given address is dropped before it is stored.
  EXPECT_EQ(config["team"]["relay"], "https://relay.example");
  EXPECT_EQ(config["team"]["code"], code);
  EXPECT_EQ(slurp(h.data_dir() + "/cli.log").find(code), std::string::npos);

  // The code can come on standard input, out of sight of the process list,
  // as a whole invitation wrapped by a messenger: only the code is kept.
  const std::string wrapped = code.substr(0, 30) + "\n " + code.substr(30);
  // The dash stands where the code would be, and the last argument is fed to standard input. The
  // line break after the 30th character, the words around the code and the full stop after it must
  // all be stripped.
  r = h.cli({"--team-join", "-", "http://localhost:8080/"}, "초대 안내: " + wrapped + ". 반가워요!\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "team ok code=" + code + "\n");
  config = read_json(h.data_dir() + "/config.json");
  EXPECT_EQ(config["team"]["relay"], "http://localhost:8080");
  EXPECT_EQ(config["team"]["code"], code);
  // The brackets around the code are dropped as well. No relay is given this time, so the default
  // replaces the localhost one stored by the join before.
  r = h.cli({"--team-join", "(" + code + ")"});
  EXPECT_EQ(r.code, 0) << r.out;
  config = read_json(h.data_dir() + "/config.json");
  EXPECT_EQ(config["team"]["code"], code);
  EXPECT_EQ(config["team"]["relay"], "https://relay.velmora.app");

  r = h.cli({"--team-join", code, "http://example.com"});
  EXPECT_EQ(r.code, 1);
  r = h.cli({"--team-join"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("초대 코드를 찾지 못했어요"), std::string::npos) << r.out;
  // Checked again at the end, because the joins above received the code both on standard input and
  // as an argument.
  EXPECT_EQ(slurp(h.data_dir() + "/cli.log").find(code), std::string::npos);
}

TEST(CliModes, HookAndConsoleModesNeverFailVisibly) {
  AppHarness h;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  // The hook modes end with 0 and print nothing, even with no app running or with arguments
  // missing, so they never disturb the agent that called them. Typing into a console does report:
  // 2 for "12a", which is not a number, and 1 with a message for a well-formed request.
  const Case cases[] = {
      {{"--hook-sig", "--hook-url", "http://127.0.0.1:1/x"}, 0, "", ""},
      {{"--hook-sig", "0123456789abcdef0123456789abcdef"}, 0, "", ""},
      {{"--hook", "codex"}, 0, "", ""},
      {{"--type-console", "12a"}, 2, "", ""},
      {{"--type-console", "12", "--key", "esc"}, 1, "", std::string(kConsoleUnsupported) + "\n"},
      {{"--console-info", "1", "2", "3"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    // Each mode gets the same event on standard input, including those that take no event.
    const RunOutcome r = h.cli(c.args, "{\"hook_event_name\":\"Stop\"}");
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// The hook client starts on every tool call of every agent: the executable
// maps only what its own modes use (libcrypto and the runtimes); the app's
// libraries come with its module, and the desktop ones only when needed.
TEST(CliModes, TheExecutableLoadsNoDesktopOrAppLibraryAtStart) {
  TempDir tmp;
  EnvMap env = base_env(tmp.path());
  env["LD_TRACE_LOADED_OBJECTS"] = "1";  // the loader lists what it maps, then stops
  const RunOutcome r = run_process({VELMORA_BINARY}, env, tmp.path(), tmp.path(), 10000);
  ASSERT_EQ(r.code, 0) << r.err;
  // A library that is sure to be mapped must be listed first; without this, an empty listing would
  // pass all the checks for absent names below.
  ASSERT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  for (const char* lib : {"libnotify", "libgio", "libglib", "libgobject", "libX11", "libXss", "libxcb", "libcurl",
                          "libssl", "libsodium", "libzstd", "libbrotli", "libtomlplusplus", "libsimdjson",
                          "libqrencode", "velmora-app"}) {
    // The names are given without suffixes, so a match covers any version of the library.
    EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " is loaded at start:\n" << r.out;
  }
}

TEST(CliModes, OnlyExactFlagsChooseAMode) {
  // Near misses: an unknown flag, wrong case, a value joined with an equals sign, missing dashes
  // and a trailing space.
  for (const char* arg : {"--help", "--HOOK", "--hook=x", "hook", "--install-hooks "}) {
    // The function is called inside the test process, and an empty optional means that no mode was
    // chosen.
    EXPECT_FALSE(run_cli({"velmora", arg}).has_value()) << arg;
  }
  EXPECT_FALSE(run_cli({"velmora"}).has_value());
}

}  // namespace
}  // namespace velmora
