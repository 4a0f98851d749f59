// The hook panel's commands over several Claude folders: the default one, a
// sibling found in the home folder and folders the user added, one of them
// unwritable (its settings.json is a folder), as a user's machine has them.
#include "shell/hook_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/config_file.h"
#include "core/claude_dir_cache.h"
#include "core/shared_settings.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) { return read_file(path).bytes; }

class HookCommandsTest : public ::testing::Test {
 protected:
  // The body lays out the folders and the environment first and runs the discovery last, so the
  // list that claude_dirs gives covers all of them. HOME points into the temporary folder, which
  // keeps the tests off the real home.
  HookCommandsTest() : core(data(), load_config(data()), JournalState{}) {
    env.set("HOME", home());
    env.set("CLAUDE_CONFIG_DIR", default_dir());
    env.unset("TESSARK_CLAUDE_DIR");
    write_text(default_dir() + "/settings.json", R"({"theme": "dark"})");
    write_text(home() + "/.claude-work/settings.json", "{}");
    write_text(tmp.sub("extra-ok/settings.json"), "{}");
    fs::create_directories(tmp.sub("extra-broken/settings.json"));
    (void)change_settings(core, [&](Settings& s) {
      s.extra_claude_dirs = {tmp.sub("extra-broken"), tmp.sub("extra-ok")};
    });
    (void)discover_claude_dirs(core);
  }

  std::string data() { return tmp.path(); }
  std::string home() { return tmp.sub("home"); }
  std::string default_dir() { return tmp.sub("home/.claude"); }
  // Labels are looked up by path because the tests fix the wording of the default folder's label
  // alone. A folder missing from the list gives "?", which makes the comparison fail with readable
  // text.
  std::string label_of(const std::string& dir) {
    for (const ClaudeDir& d : claude_dirs(core)) {
      if (d.dir == dir) return d.label;
    }
    return "?";
  }
  // Loads the configuration from disk again, so a check on it proves that a command saved its
  // change and did not just alter the core in memory.
  Settings saved() { return load_config(data()); }

  // The order of these members matters: the initializer of core calls data(), which reads tmp, so
  // tmp has to be constructed before it. Destruction runs the other way, and core goes before the
  // folder it works in.
  TempDir tmp;
  EnvGuard env{"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"};
  test::RecordingAppHandle app;  // outlives the core's tray worker
  Core core;
  CostState cost;
};

// One unwritable folder among four does not fail the command: the Result is ok and the complaint
// travels inside the status. The steps build on each other: install, change the port, then remove.
TEST_F(HookCommandsTest, InstallAndRemoveNameOnlyTheFoldersThatFailed) {
  // The default folder, .claude-work from the home folder, and the two added ones.
  ASSERT_EQ(claude_dirs(core).size(), 4u);
  const std::string broken = label_of(tmp.sub("extra-broken"));

  Result<HookStatus> installed = install_hooks_command(core);
  ASSERT_TRUE(installed.ok()) << installed.error();
  ASSERT_TRUE(installed->error.has_value());
  // The text is the prefix, the folder's label, a colon and the reason. Several failures would be
  // joined by " / ".
  EXPECT_TRUE(installed->error->starts_with(std::string(kSomeNotInstalledPrefix) + broken + ": "))
      << *installed->error;
  EXPECT_EQ(installed->error->find(" / "), std::string::npos) << "only one folder failed";
  EXPECT_TRUE(installed->installed);
  EXPECT_TRUE(saved().hooks_wanted);
  ASSERT_EQ(installed->accounts.size(), 4u);
  for (const AccountHookState& a : installed->accounts) {
    SCOPED_TRACE(a.dir);
    EXPECT_EQ(a.installed, a.label != broken);
    EXPECT_TRUE(a.current);
  }
  EXPECT_NE(slurp(default_dir() + "/settings.json").find("/tessark/claude/"), std::string::npos);
  // The user's own key has to survive, so the hooks are merged into the existing JSON.
  EXPECT_NE(slurp(default_dir() + "/settings.json").find("\"theme\""), std::string::npos);
  EXPECT_TRUE(installed->backup_path.has_value());

  // Written for another port: still installed, no longer current.
  (void)change_settings(core, [](Settings& s) { s.port = 40001; });
  const HookStatus moved = collect_hook_status(core);
  // The first account is the default folder. Its file still carries the address written before the
  // port became 40001, and that mismatch is what clears current.
  EXPECT_TRUE(moved.accounts[0].installed);
  EXPECT_FALSE(moved.accounts[0].current);

  const HookStatus removed = remove_hooks_command(core);
  // The unwritable folder is reported here too, although no hooks were ever installed in it.
  ASSERT_TRUE(removed.error.has_value());
  EXPECT_TRUE(removed.error->starts_with(std::string(kSomeNotRemovedPrefix) + broken + ": ")) << *removed.error;
  EXPECT_FALSE(removed.installed);
  // The wish is switched off even though one folder failed.
  EXPECT_FALSE(saved().hooks_wanted);
  EXPECT_EQ(slurp(default_dir() + "/settings.json").find("/tessark/"), std::string::npos);
  EXPECT_NE(slurp(default_dir() + "/settings.json").find("\"theme\""), std::string::npos);
  // A folder without hooks counts as current.
  for (const AccountHookState& a : removed.accounts) EXPECT_TRUE(a.current);
}

TEST_F(HookCommandsTest, EveryFolderFailingAnswersTheJoinedTextsAndStillRemembersTheWish) {
  (void)change_settings(core, [&](Settings& s) { s.extra_claude_dirs = {tmp.sub("extra-broken")}; });
  // The file has to go first, since create_directories cannot put a folder where a regular file
  // stands.
  fs::remove(home() + "/.claude-work/settings.json");
  fs::create_directories(home() + "/.claude-work/settings.json");
  fs::remove(default_dir() + "/settings.json");
  fs::create_directories(default_dir() + "/settings.json");
  (void)discover_claude_dirs(core);

  Result<HookStatus> r = install_hooks_command(core);
  // The rediscovery leaves three folders and each one fails, so the Result itself is an error and
  // carries no account list.
  ASSERT_FALSE(r.ok());
  const std::string& text = r.error();
  // With no success to report, the text starts straight at the first label, without
  // kSomeNotInstalledPrefix. The other failures follow, each after " / ".
  EXPECT_TRUE(text.starts_with("기본: ")) << text;
  EXPECT_NE(text.find(" / " + label_of(home() + "/.claude-work") + ": "), std::string::npos) << text;
  EXPECT_NE(text.find(" / " + label_of(tmp.sub("extra-broken")) + ": "), std::string::npos) << text;
  EXPECT_TRUE(saved().hooks_wanted);
}

TEST_F(HookCommandsTest, AddAccountTrimsRefusesNonFoldersAndNeverDuplicates) {
  // An empty .jsonl file under projects is enough for the folder to be accepted, while the empty
  // folder further down is refused.
  write_text(tmp.sub("new-acct/projects/p/x.jsonl"), "");
  // The second round adds the same folder again: it succeeds as well, but the saved list must not
  // grow.
  for (int round = 0; round < 2; ++round) {
    Result<HookStatus> r = add_account_command(core, cost, app, "  " + tmp.sub("new-acct") + "\t\n");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->accounts.back().dir, tmp.sub("new-acct"));
  }
  const std::vector<std::string> extra = saved().extra_claude_dirs;
  EXPECT_EQ(std::count(extra.begin(), extra.end(), tmp.sub("new-acct")), 1);
  // Both successful calls announce the preferences, including the repeat that added nothing.
  EXPECT_EQ(app.events_named("rozid://prefs").size(), 2u);

  write_text(tmp.sub("a-file"), "x");
  fs::create_directories(tmp.sub("empty-folder"));
  struct Row {
    std::string dir, error;
  };
  for (const Row& row : {Row{tmp.sub("missing"), kNoFolderMessage}, Row{tmp.sub("a-file"), kNoFolderMessage},
                         Row{tmp.sub("empty-folder"), kNotClaudeFolderMessage}}) {
    SCOPED_TRACE(row.dir);
    Result<HookStatus> r = add_account_command(core, cost, app, row.dir);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), row.error);
  }
  // A refused path changes neither the saved list nor the count of events, which stays at the two
  // from the rounds above.
  EXPECT_EQ(saved().extra_claude_dirs, extra);
  EXPECT_EQ(app.events_named("rozid://prefs").size(), 2u);
}

TEST_F(HookCommandsTest, RemoveAccountForgetsAddedHidesFoundAndNeverHidesTheDefault) {
  // This is ok despite the unwritable folder, because the others took the hooks.
  ASSERT_TRUE(install_hooks_command(core).ok());

  // An added folder is known through the saved list alone, so dropping its entry is enough to
  // forget it and nothing goes into the hidden list. Its hooks are taken out of its file as well.
  HookStatus s = remove_account_command(core, tmp.sub("extra-ok"));
  EXPECT_EQ(saved().extra_claude_dirs, std::vector<std::string>{tmp.sub("extra-broken")});
  EXPECT_TRUE(saved().hidden_claude_dirs.empty());
  EXPECT_EQ(slurp(tmp.sub("extra-ok/settings.json")).find("/tessark/"), std::string::npos);

  // This folder is found by looking in the home folder, not through a saved entry, so it has to be
  // remembered as hidden to stay out of the list.
  s = remove_account_command(core, home() + "/.claude-work");
  EXPECT_EQ(saved().hidden_claude_dirs, std::vector<std::string>{home() + "/.claude-work"});
  for (const AccountHookState& a : s.accounts) EXPECT_NE(a.dir, home() + "/.claude-work");

  // The default folder, in its own spelling and in another ASCII case: never
  // hidden, and its own hooks are gone.
  std::string shouted = default_dir();
  // The last six characters are "claude", so the path now ends in ".CLAUDE" and the dot stays.
  shouted.replace(shouted.size() - 6, 6, "CLAUDE");
  s = remove_account_command(core, shouted);
  s = remove_account_command(core, default_dir());
  EXPECT_EQ(saved().hidden_claude_dirs, std::vector<std::string>{home() + "/.claude-work"});
  EXPECT_EQ(slurp(default_dir() + "/settings.json").find("/tessark/"), std::string::npos);
  EXPECT_EQ(s.accounts.front().label, "기본");
}

TEST_F(HookCommandsTest, StatusLineOffLeavesAnotherToolsLineAndItsFileAlone) {
  const std::string foreign = R"({"statusLine": {"type": "command", "command": "my-own-line"}})";
  write_text(default_dir() + "/settings.json", foreign);
  Result<HookStatus> on = install_statusline_command(core);
  ASSERT_TRUE(on.ok()) << on.error();
  // The overall owner is Ours because other folders took the line, while the default folder still
  // reports the foreign one.
  EXPECT_EQ(on->statusline, StatuslineOwner::Ours);
  EXPECT_EQ(on->accounts.front().statusline, StatuslineOwner::Foreign);
  EXPECT_TRUE(saved().statusline_wanted);
  EXPECT_NE(slurp(tmp.sub("extra-ok/settings.json")).find("--statusline"), std::string::npos);

  const HookStatus off = remove_statusline_command(core);
  // With our lines gone, the foreign line is what is left to report.
  EXPECT_EQ(off.statusline, StatuslineOwner::Foreign);
  EXPECT_FALSE(saved().statusline_wanted);
  EXPECT_EQ(slurp(tmp.sub("extra-ok/settings.json")).find("--statusline"), std::string::npos);
  // Compared byte for byte: even a rewrite with the same meaning but other spacing would fail.
  EXPECT_EQ(slurp(default_dir() + "/settings.json"), foreign);
  for (const auto& entry : fs::directory_iterator(default_dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".velmora-backup-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace velmora
