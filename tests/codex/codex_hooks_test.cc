/*
 * Checks how the app puts its own entries into a Codex hooks.json, replaces them after a move and
 * takes them out beside the user's. Install and remove rewrite that file and report a backup path
 * when an existing one changed; the status reads it back with the trust records in config.toml.
 * Own entries are known by their command text, while trust is looked up by an entry's position.
 * The connect commands change the file before they record the wish. A refresh that rewrites
 * trusted entries raises a flag that outlives a test, so the fixture clears it.
 */
#include "codex/codex_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codex/codex_connection.h"
#include "codex/codex_status.h"
#include "config/claude_dirs.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Neither path has to exist: just the text goes into the commands. Both contain the app's name, so
// entries written for one are still known as own after the move to the other.
constexpr const char* kExe = "/opt/velmora/bin/velmora";
constexpr const char* kMovedExe = "/home/user/apps/velmora-2/velmora";

// Binary mode keeps the bytes exact for the byte-identical checks; a file that cannot be opened
// reads as an empty string.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// OJson keeps keys in file order, which the key order checks depend on.
OJson read_json(const std::string& path) { return OJson::parse(read_text(path)); }

std::vector<std::string> backups_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Both the present and the earlier prefix count as backups, so old files take part in the
    // limit of ten.
    if (name.rfind("hooks.json.velmora-backup-", 0) == 0 || name.rfind("hooks.json.sorvane-backup-", 0) == 0) {
      out.push_back(name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> keys_of(const OJson& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Counts over whatever shape the file has: a root without a hooks object gives 0, and groups of
// another shape are skipped. Pass `exe` when its path lacks the app's name, or its entries are not
// counted.
int count_own(const OJson& root, const std::optional<std::string>& exe = std::nullopt) {
  int n = 0;
  if (!root.contains("hooks") || !root["hooks"].is_object()) return 0;
  for (const auto& groups : root["hooks"]) {
    if (!groups.is_array()) continue;
    for (const auto& group : groups) {
      if (!group.is_object() || !group.contains("hooks")) continue;
      for (const auto& entry : group["hooks"]) n += is_own_codex_command(entry, exe) ? 1 : 0;
    }
  }
  return n;
}

// A Codex folder named by CODEX_HOME, with PATH holding no codex binary so
// that only the folder makes Codex "found".
class CodexHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    codex_dir_ = tmp_.sub("codex-home");
    fs::create_directories(codex_dir_);
    fs::create_directories(tmp_.sub("empty-bin"));
    // All three variables point into the scratch folder, so neither a real Codex folder nor a real
    // binary on this machine can change a result.
    env_.set("CODEX_HOME", codex_dir_);
    env_.set("HOME", tmp_.path());
    env_.set("PATH", tmp_.sub("empty-bin"));
    hooks_path_ = codex_hooks_path(codex_dir_);
    clear_codex_trust_pending();
  }
  void TearDown() override { clear_codex_trust_pending(); }

  TempDir tmp_;
  EnvGuard env_{"CODEX_HOME", "HOME", "PATH"};
  std::string codex_dir_;
  std::string hooks_path_;
};

TEST_F(CodexHooksTest, FreshInstallWritesTheNineRowsInTableOrder) {
  // The value inside the Result is an optional backup path: an error means failure, an empty value
  // means success with no backup.
  Result<BackupPath> written = write_codex_hooks(codex_dir_, kExe);
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(written.value()) << "no file before, so no backup";
  EXPECT_TRUE(backups_in(codex_dir_).empty());

  const OJson root = read_json(hooks_path_);
  ASSERT_EQ(keys_of(root), std::vector<std::string>{"hooks"});
  std::vector<std::string> events;
  for (const CodexHookRow& row : kCodexHookTable) events.push_back(row.event);
  EXPECT_EQ(keys_of(root["hooks"]), events);

  const std::string command = "'/opt/velmora/bin/velmora' --hook codex";
  for (const CodexHookRow& row : kCodexHookTable) {
    SCOPED_TRACE(row.event);
    const OJson& groups = root["hooks"][row.event];
    ASSERT_EQ(groups.size(), 1u);
    // Keys stand in the order the file must have; async and matcher are added just for rows that
    // carry them, since a false or null key would make the dump differ.
    OJson entry = {{"type", "command"}, {"command", command}, {"timeout", row.timeout_secs},
                   {"statusMessage", "벨모라"}};
    if (row.async) entry["async"] = true;
    OJson group = OJson::object();
    if (row.matcher) group["matcher"] = "*";
    group["hooks"] = OJson::array({entry});
    // dump() compares key order too.
    EXPECT_EQ(groups[0].dump(), group.dump());
  }
  const std::string text = read_text(hooks_path_);
  EXPECT_EQ(text.back(), '\n');
  // Ties the layout on disk to dump_pretty plus one line feed, so a change of either shows here.
  EXPECT_EQ(text, dump_pretty(root) + "\n");
  // The timeouts are seconds: the first row waits a whole day (24 x 3600 = 86400), the last three
  // seconds.
  EXPECT_EQ(kCodexHookTable[0].timeout_secs, 86400);
  EXPECT_EQ(kCodexHookTable[8].timeout_secs, 3);
}

TEST_F(CodexHooksTest, SecondInstallWithNothingChangedWritesNothing) {
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  const std::string before = read_text(hooks_path_);
  struct stat st1{};
  ::stat(hooks_path_.c_str(), &st1);

  Result<BackupPath> again = write_codex_hooks(codex_dir_, kExe);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again.value());
  struct stat st2{};
  ::stat(hooks_path_.c_str(), &st2);
  // Equal text alone would not prove it: a rewrite through a temporary file and a rename gives a
  // new inode with the same bytes.
  EXPECT_EQ(st1.st_ino, st2.st_ino) << "the file was replaced";
  EXPECT_EQ(read_text(hooks_path_), before);
  EXPECT_TRUE(backups_in(codex_dir_).empty());
}

TEST_F(CodexHooksTest, ReinstallAfterAMoveReplacesOwnEntriesInPlace) {
  // The user's layout: their own group first in PreToolUse, and our entry
  // living in a group with the user's matcher beside a hook of theirs.
  write_text(hooks_path_, R"({
  "theme": "dark",
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "~/bin/audit.sh"}]},
      {"matcher": "Edit", "hooks": [
        {"type": "command", "command": "~/bin/lint.sh", "timeout": 5},
        {"type": "command", "command": "'/opt/velmora/bin/velmora' --hook codex", "timeout": 99}
      ]}
    ],
    "Notification": [{"hooks": [{"type": "command", "command": "notify-send hi"}]}]
  }
})");
  // This first install already changes the file, as it adds the events that are not there yet.
  // That makes the first of the two backups counted below; the move makes the second.
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  const std::string first = read_text(hooks_path_);

  Result<BackupPath> moved = write_codex_hooks(codex_dir_, kMovedExe);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(moved.value()) << "an existing file changed, so a backup is made";
  EXPECT_EQ(read_text(*moved.value()), first) << "the backup holds the file as it was";
  EXPECT_EQ(backups_in(codex_dir_).size(), 2u);

  const OJson root = read_json(hooks_path_);
  EXPECT_EQ(root["theme"], "dark");
  EXPECT_EQ(count_own(root), 9) << "exactly one set of own entries";
  const OJson& pre = root["hooks"]["PreToolUse"];
  ASSERT_EQ(pre.size(), 2u) << "no group appended: the own entry was replaced where it stood";
  EXPECT_EQ(pre[0]["hooks"][0]["command"], "~/bin/audit.sh");
  EXPECT_EQ(pre[1]["matcher"], "Edit");
  EXPECT_EQ(pre[1]["hooks"][0]["command"], "~/bin/lint.sh");
  EXPECT_EQ(pre[1]["hooks"][1]["command"], codex_hook_command(kMovedExe));
  // The entry is replaced whole, so the 99 from the file gives way to the table's 10, while the
  // group keeps the user's matcher.
  EXPECT_EQ(pre[1]["hooks"][1]["timeout"], 10);
  EXPECT_EQ(root["hooks"]["Notification"][0]["hooks"][0]["command"], "notify-send hi");
  // Walks all nine events, because one command left with the old path would run a program that is
  // no longer there.
  for (const CodexHookRow& row : kCodexHookTable) {
    for (const auto& group : root["hooks"][row.event]) {
      for (const auto& entry : group["hooks"]) {
        if (is_own_codex_command(entry)) {
          EXPECT_EQ(entry["command"], codex_hook_command(kMovedExe));
        }
      }
    }
  }
}

// An install folder without the app's name: only the exact command tells our
// entries apart, and without that rule every refresh would append nine more.
TEST_F(CodexHooksTest, ReinstallFromAnUnnamedFolderKeepsOneSet) {
  const std::string exe = "/srv/tools/gate";
  // The second call must find the entries of the first by the exact command built from `exe`; the
  // name rule does not match this path.
  ASSERT_TRUE(write_codex_hooks(codex_dir_, exe));
  ASSERT_TRUE(write_codex_hooks(codex_dir_, exe));
  const OJson root = read_json(hooks_path_);
  EXPECT_EQ(count_own(root, exe), 9);
  EXPECT_EQ(root["hooks"]["PermissionRequest"].size(), 1u);

  ASSERT_TRUE(remove_codex_hooks(codex_dir_, exe));
  // Emptied groups, then events, then the hooks key are dropped, which leaves an empty object, not
  // a deleted file.
  EXPECT_EQ(read_json(hooks_path_), OJson::object());
}

TEST_F(CodexHooksTest, RemoveKeepsTheUsersGroupsAndDropsWhatItEmptied) {
  write_text(hooks_path_, R"({
  "a": 1,
  "hooks": {
    "Stop": [{"hooks": [{"type": "command", "command": "~/bin/done.sh"}]}]
  },
  "b": 2,
  "c": 3
})");
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  // Put a user's hook into our PermissionRequest group as well.
  OJson root = read_json(hooks_path_);
  // Our entry stands at handler 0 and the user's is put behind it, so removal has to take one
  // entry out of a group and keep the group.
  root["hooks"]["PermissionRequest"][0]["hooks"].push_back({{"type", "command"}, {"command", "~/bin/log.sh"}});
  write_text(hooks_path_, dump_pretty(root) + "\n");

  // Called without an executable: kExe holds the app's name, which is enough to know the entries.
  Result<BackupPath> removed = remove_codex_hooks(codex_dir_);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed.value());
  const OJson after = read_json(hooks_path_);
  EXPECT_EQ(count_own(after), 0);
  EXPECT_EQ(keys_of(after), (std::vector<std::string>{"a", "hooks", "b", "c"}));
  // Stop comes first because it was in the file before the install; the events that held our
  // entries alone are gone.
  EXPECT_EQ(keys_of(after["hooks"]), (std::vector<std::string>{"Stop", "PermissionRequest"}));
  EXPECT_EQ(after["hooks"]["Stop"].dump(), R"([{"hooks":[{"type":"command","command":"~/bin/done.sh"}]}])");
  EXPECT_EQ(after["hooks"]["PermissionRequest"].dump(),
            R"([{"matcher":"*","hooks":[{"type":"command","command":"~/bin/log.sh"}]}])");

  // Nothing of ours is left: a second removal writes nothing.
  const std::string text = read_text(hooks_path_);
  Result<BackupPath> again = remove_codex_hooks(codex_dir_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again.value());
  EXPECT_EQ(read_text(hooks_path_), text);
}

TEST_F(CodexHooksTest, RemoveDropsAnEmptiedHooksKeyWithTheLastKeyMovingIn) {
  write_text(hooks_path_, R"({"a": 1, "hooks": {}, "b": 2, "c": 3})");
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  ASSERT_TRUE(remove_codex_hooks(codex_dir_));
  const OJson after = read_json(hooks_path_);
  // Taking out hooks does not shift the rest: from a, hooks, b, c the last key c moves into the
  // free place, which gives a, c, b. The key goes even though it was the user's own empty object
  // at the start.
  EXPECT_EQ(keys_of(after), (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(CodexHooksTest, RemoveWithoutAFileDoesNothing) {
  Result<BackupPath> removed = remove_codex_hooks(codex_dir_);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed.value());
  EXPECT_TRUE(fs::is_empty(codex_dir_)) << "not even a lock file is left";
}

TEST_F(CodexHooksTest, UnreadableFilesAreRefusedAndStayByteIdentical) {
  struct Case {
    const char* label;
    std::string text;
    std::string error_start;
  };
  // The first three texts do not parse, the last two parse but are no object, and the two kinds
  // have different messages.
  const std::vector<Case> cases = {
      {"truncated object", "{\"hooks\": {", "hooks.json 을 읽을 수 없어 건드리지 않았어요: "},
      {"not JSON at all", "hooks = 1\n", "hooks.json 을 읽을 수 없어 건드리지 않았어요: "},
      {"invalid UTF-8 in a string", "{\"a\": \"\xff\xfe\"}", "hooks.json 을 읽을 수 없어 건드리지 않았어요: "},
      {"a list", "[]", "hooks.json 이 객체가 아니라 건드리지 않았어요"},
      {"a string", "\"x\"", "hooks.json 이 객체가 아니라 건드리지 않았어요"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_text(hooks_path_, c.text);
    Result<BackupPath> installed = write_codex_hooks(codex_dir_, kExe);
    ASSERT_FALSE(installed);
    // A prefix test, since the parser's own detail follows the fixed text.
    EXPECT_EQ(installed.error().rfind(c.error_start, 0), 0u) << installed.error();
    Result<BackupPath> removed = remove_codex_hooks(codex_dir_);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), installed.error());
    EXPECT_EQ(read_text(hooks_path_), c.text);
    EXPECT_TRUE(backups_in(codex_dir_).empty());

    // The status does not fail on such a file; it carries the same message and reports nothing
    // installed.
    const CodexStatus status = read_codex_status(codex_dir_, std::string(kExe));
    EXPECT_EQ(status.error, installed.error());
    EXPECT_FALSE(status.installed);
    EXPECT_EQ(status.total, 0u);
  }
}

TEST_F(CodexHooksTest, ParseErrorNamesLineAndColumn) {
  write_text(hooks_path_, "{\n  \"hooks\": ,\n}");
  Result<OJson> read = read_hooks_json(hooks_path_);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("line 2"), std::string::npos) << read.error();
  EXPECT_NE(read.error().find("column"), std::string::npos) << read.error();
}

TEST_F(CodexHooksTest, WhiteSpaceOnlyFileCountsAsEmpty) {
  write_text(hooks_path_, " \n\t\n");
  Result<OJson> read = read_hooks_json(hooks_path_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), OJson::object());
  Result<BackupPath> written = write_codex_hooks(codex_dir_, kExe);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(written.value()) << "the blank file existed and was backed up";
  EXPECT_EQ(count_own(read_json(hooks_path_)), 9);
}

TEST_F(CodexHooksTest, RewriteKeepsTheFileMode) {
  write_text(hooks_path_, "{}");
  ::chmod(hooks_path_.c_str(), 0640);
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  struct stat st{};
  ASSERT_EQ(::stat(hooks_path_.c_str(), &st), 0);
  // The mask keeps the permission and special bits and drops the file type, so 0100640 compares as
  // 0640. A replacement file would otherwise carry its own default mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_TRUE(remove_codex_hooks(codex_dir_));
  ASSERT_EQ(::stat(hooks_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(CodexHooksTest, SymbolicLinkIsWrittenThroughToItsTarget) {
  const std::string dotfiles = tmp_.sub("dotfiles");
  fs::create_directories(dotfiles);
  const std::string real = dotfiles + "/codex-hooks.json";
  write_text(real, R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "~/bin/done.sh"}]}]}})");
  fs::create_symlink(real, hooks_path_);

  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  // Renaming a new file onto hooks_path_ would put a plain file where the link was and leave the
  // target stale.
  EXPECT_TRUE(fs::is_symlink(hooks_path_)) << "the link stays a link";
  EXPECT_EQ(fs::read_symlink(hooks_path_), real);
  const OJson root = read_json(real);
  EXPECT_EQ(count_own(root), 9);
  EXPECT_EQ(root["hooks"]["Stop"][0]["hooks"][0]["command"], "~/bin/done.sh");
  for (const auto& e : fs::directory_iterator(dotfiles)) {
    EXPECT_EQ(e.path().filename().string().find("sorvane-tmp"), std::string::npos) << "no temporary left";
  }

  ASSERT_TRUE(remove_codex_hooks(codex_dir_));
  EXPECT_TRUE(fs::is_symlink(hooks_path_));
  EXPECT_EQ(count_own(read_json(real)), 0);
}

TEST_F(CodexHooksTest, OnlyTheTenNewestBackupsRemain) {
  // Twelve older backups, two of them with the earlier prefix.
  for (int i = 0; i < 12; ++i) {
    const char* prefix = i < 2 ? "hooks.json.sorvane-backup-" : "hooks.json.velmora-backup-";
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20200101-0000%02d", i);
    write_text(codex_dir_ + "/" + prefix + stamp, "{}");
  }
  write_text(hooks_path_, "{}");
  Result<BackupPath> written = write_codex_hooks(codex_dir_, kExe);
  ASSERT_TRUE(written) << written.error();
  // Twelve old files plus the new one are thirteen, so three must go: stamps 00, 01 and 02, of
  // which the first two have the earlier prefix. The age counts across both prefixes.
  const auto left = backups_in(codex_dir_);
  ASSERT_EQ(left.size(), 10u);
  const std::string newest = fs::path(*written.value()).filename().string();
  EXPECT_NE(std::find(left.begin(), left.end(), newest), left.end());
  for (int gone : {0, 1, 2}) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20200101-0000%02d", gone);
    for (const auto& name : left) EXPECT_EQ(name.find(stamp), std::string::npos) << name;
  }
}

TEST_F(CodexHooksTest, NoCodexOnThisPcIsRefused) {
  const std::string missing = tmp_.sub("no-codex-here");
  Result<BackupPath> written = write_codex_hooks(missing, kExe);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kCodexNotFound);
  EXPECT_FALSE(fs::exists(missing));

  // A codex binary on PATH is enough: the folder is then created.
  const std::string bin = tmp_.sub("bin");
  fs::create_directories(bin);
  write_text(bin + "/codex", "#!/bin/sh\n");
  // The empty elements, at the start and between the double colon, must not stop the search from
  // reaching `bin`.
  env_.set("PATH", ":" + tmp_.sub("empty-bin") + "::" + bin);
  EXPECT_TRUE(codex_found(missing));
  ASSERT_TRUE(write_codex_hooks(missing, kExe));
  EXPECT_EQ(count_own(read_json(missing + "/hooks.json")), 9);
}

TEST(CodexHooksCommand, PathIsQuotedForAPosixShell) {
  struct Case {
    const char* exe;
    const char* command;
  };
  const Case cases[] = {
      {"/opt/velmora/velmora", "'/opt/velmora/velmora' --hook codex"},
      {"/Applications/Dev's Tools/x", "'/Applications/Dev'\\''s Tools/x' --hook codex"},
      {"/home/u/$(rm -rf ~)/`id`/\"q\"\\/velmora", "'/home/u/$(rm -rf ~)/`id`/\"q\"\\/velmora' --hook codex"},
      {"/opt/bad\xff/velmora", "'/opt/bad\xEF\xBF\xBD/velmora' --hook codex"},
  };
  // Single quotes switch off $, backquotes, double quotes and backslashes in a POSIX shell. A
  // single quote in the path closes the string, adds an escaped quote and opens it again ('\''). A
  // byte that is not UTF-8 becomes U+FFFD, as JSON text must be UTF-8.
  for (const Case& c : cases) EXPECT_EQ(codex_hook_command(c.exe), c.command) << c.exe;
}

TEST(CodexHooksOwnEntry, TellsTheAppsEntriesFromTheUsers) {
  const std::string exe = "/srv/tools/gate";
  struct Case {
    const char* label;
    OJson entry;
    bool own;
  };
  const std::vector<Case> cases = {
      {"quoted form", {{"command", "'/opt/velmora/velmora' --hook codex"}}, true},
      {"older double-quoted form", {{"command", "\"/opt/Sorvane/sorvane\" --hook codex"}}, true},
      {"bare older form, upper case", {{"command", "/opt/TESSARK --HOOK CODEX"}}, true},
      {"app name but another flag", {{"command", "'/opt/velmora/velmora' --hook claude"}}, false},
      {"another program with the flag", {{"command", "/usr/bin/other --hook codex"}}, false},
      {"this executable, quoted", {{"command", "'/srv/tools/gate' --hook codex"}}, true},
      {"this executable, double-quoted", {{"command", "\"/srv/tools/gate\" --hook codex"}}, true},
      {"this executable, bare", {{"command", "/srv/tools/gate --hook codex"}}, true},
      {"command not a text", {{"command", 7}}, false},
      {"no command", {{"type", "command"}}, false},
      {"not an object", OJson("velmora --hook codex"), false},
  };
  // Two ways lead to true: one of the app's names together with the --hook codex flag, in either
  // case, or the exact command for `exe`, quoted, double-quoted or bare. The name alone and the
  // flag alone are not enough.
  for (const Case& c : cases) EXPECT_EQ(is_own_codex_command(c.entry, exe), c.own) << c.label;
  EXPECT_FALSE(is_own_codex_command(OJson{{"command", "/srv/tools/gate --hook codex"}}))
      << "without the executable only the names count";
}

// --- Status and trust records -------------------------------------------

class CodexHooksStatusTest : public CodexHooksTest {
 protected:
  // The fixture config.toml with its placeholder filled with this test's path.
  void write_fixture_config(const std::string& hooks_path) {
    std::string text = read_text(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/codex/config.toml");
    // The loop runs until no placeholder is left, 12 being its length, so hooks_path must not
    // contain the placeholder itself.
    for (std::size_t at; (at = text.find("@HOOKS_JSON@")) != std::string::npos;) {
      text.replace(at, 12, hooks_path);
    }
    write_text(codex_dir_ + "/config.toml", text);
  }
};

TEST_F(CodexHooksStatusTest, FreshConnectionIsInstalledCurrentAndUntrusted) {
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  const CodexStatus status = read_codex_status(codex_dir_, std::string(kExe));
  EXPECT_TRUE(status.found);
  EXPECT_TRUE(status.installed);
  EXPECT_TRUE(status.current);
  EXPECT_EQ(status.total, 9u);
  EXPECT_EQ(status.trusted, 0u);
  EXPECT_FALSE(status.trust_recorded);
  EXPECT_EQ(status.hooks_path, hooks_path_);
  EXPECT_FALSE(status.error);
  EXPECT_EQ(dump_compact(codex_status_json(status)),
            R"({"found":true,"installed":true,"current":true,"trustRecorded":false,"trusted":0,"total":9,)"
            R"("hooksPath":")" + hooks_path_ + R"(","error":null})");

  // Being current depends on the executable given: the same file is out of date for another path,
  // and also when the path is unknown.
  EXPECT_FALSE(read_codex_status(codex_dir_, std::string(kMovedExe)).current);
  EXPECT_FALSE(read_codex_status(codex_dir_, std::nullopt).current) << "unknown executable";
}

TEST_F(CodexHooksStatusTest, TrustRecordsComeFromConfigToml) {
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  write_fixture_config(hooks_path_);
  CodexStatus status = read_codex_status(codex_dir_, std::string(kExe));
  EXPECT_EQ(status.total, 9u);
  // A record alone does not count, it needs a trusted_hash; trust_recorded turns true when all
  // nine have one.
  EXPECT_EQ(status.trusted, 8u) << "session_end is recorded without a hash";
  EXPECT_FALSE(status.trust_recorded);

  // The user trusts the last one too.
  std::string config = read_text(codex_dir_ + "/config.toml");
  const std::string untrusted = "session_end:0:0\"]\nenabled = true";
  // The search text must occur in the fixture: with npos as position, replace throws
  // std::out_of_range. The new text swaps the enabled line for a hash.
  config.replace(config.find(untrusted), untrusted.size(), "session_end:0:0\"]\ntrusted_hash = \"sha256:ab\"");
  write_text(codex_dir_ + "/config.toml", config);
  status = read_codex_status(codex_dir_, std::string(kExe));
  EXPECT_EQ(status.trusted, 9u);
  EXPECT_TRUE(status.trust_recorded);
}

TEST_F(CodexHooksStatusTest, TrustFollowsThePositionOfTheOwnEntry) {
  // A user's group ahead of ours moves our PreToolUse entry to group 1.
  write_text(hooks_path_, R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "x"}]}]}})");
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  write_fixture_config(hooks_path_);
  CodexStatus status = read_codex_status(codex_dir_, std::string(kExe));
  // Nine entries less session_end, which has no hash, less PreToolUse, which now stands at 1:0
  // while the fixture's record names 0:0, leave seven.
  EXPECT_EQ(status.trusted, 7u) << "the record for pre_tool_use:0:0 is the user's hook, not ours";

  // The key ends in event, group and handler, the last two counted from 0, so 1:0 is the first
  // handler of the second group.
  const std::string config = read_text(codex_dir_ + "/config.toml") + "\n[hooks.state.\"" + hooks_path_ +
                             ":pre_tool_use:1:0\"]\ntrusted_hash = \"sha256:cd\"\n";
  write_text(codex_dir_ + "/config.toml", config);
  EXPECT_EQ(read_codex_status(codex_dir_, std::string(kExe)).trusted, 8u);
}

TEST(CodexHooksTrust, RecordRulesTable) {
  const std::string path = "/home/u/.codex/hooks.json";
  struct Case {
    const char* label;
    std::string toml;
    bool trusted;
  };
  // In a file that parses, the whole key must match, so a hooks.json in another folder gives no
  // trust, and the hash must sit in the record itself. The last two rows do not parse because
  // model has no value. There the text is searched instead, and a key under /x still matches, so
  // the folder plays no part; the hash must come before the next table starts.
  const std::vector<Case> cases = {
      {"trusted", "[hooks.state.\"/home/u/.codex/hooks.json:permission_request:0:0\"]\ntrusted_hash = \"sha256:1\"\n",
       true},
      {"recorded without a hash", "[hooks.state.\"/home/u/.codex/hooks.json:permission_request:0:0\"]\nenabled = true\n",
       false},
      {"key first in another table's value, then the record with the hash",
       "[notes]\nseen = \"/home/u/.codex/hooks.json:permission_request:0:0\"\n"
       "[hooks.state.\"/home/u/.codex/hooks.json:permission_request:0:0\"]\ntrusted_hash = \"s\"\n",
       true},
      {"hash only in a nested table of the record",
       "[hooks.state.\"/home/u/.codex/hooks.json:permission_request:0:0\".old]\ntrusted_hash = \"s\"\n", false},
      {"dotted key form", "hooks.state.\"/home/u/.codex/hooks.json:permission_request:0:0\".trusted_hash = \"sha256:1\"\n",
       true},
      {"other handler", "[hooks.state.\"/home/u/.codex/hooks.json:permission_request:0:1\"]\ntrusted_hash = \"s\"\n",
       false},
      {"a project's hooks.json",
       "[hooks.state.\"/home/u/work/.codex/hooks.json:permission_request:0:0\"]\ntrusted_hash = \"s\"\n", false},
      {"hash word only in a comment",
       "[hooks.state.\"/home/u/.codex/hooks.json:permission_request:0:0\"]\nenabled = true\n# trusted_hash\n", false},
      {"no records", "model = \"m\"\n", false},
      {"empty file", "", false},
      // A file the TOML parser refuses is read as plain text, key then hash.
      {"unparsable, text says trusted",
       "model = \n[hooks.state.\"/x/hooks.json:permission_request:0:0\"]\nenabled = 1\n[t]\n"
       "[hooks.state.\"/x/hooks.json:permission_request:0:0\"]\ntrusted_hash = \"s\"\n",
       true},
      {"unparsable, hash only in the next table",
       "model = \n[hooks.state.\"/x/hooks.json:permission_request:0:0\"]\nenabled = 1\n[t]\ntrusted_hash = 1\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codex_hook_trusted(c.toml, path, "PermissionRequest", 0, 0), c.trusted) << c.label;
  }
}

TEST(CodexHooksTrust, SnakeCaseNames) {
  EXPECT_EQ(codex_snake_case("PermissionRequest"), "permission_request");
  EXPECT_EQ(codex_snake_case("UserPromptSubmit"), "user_prompt_submit");
  EXPECT_EQ(codex_snake_case("Stop"), "stop");
}

// --- The connection commands ---------------------------------------------

struct RecordedEffects {
  std::vector<std::string> notes;
  std::vector<bool> wanted;
  // The callbacks capture this object, so it must outlive the struct returned here. notes collects
  // backup paths, and wanted the order of wishes.
  CodexConnectionEffects effects() {
    return {[this](const std::string& note) { notes.push_back(note); },
            [this](bool w) { wanted.push_back(w); }};
  }
};

TEST_F(CodexHooksStatusTest, ConnectAndDisconnectSetTheWishAfterTheFileChanged) {
  RecordedEffects rec;
  // The file is written before the wish is recorded, so a refused write leaves the wish as it was.
  Result<CodexStatus> connected = codex_connect(codex_home(), Result<std::string>::Ok(kExe), rec.effects());
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(connected->installed);
  EXPECT_TRUE(connected->current);
  EXPECT_EQ(connected->total, 9u);
  EXPECT_TRUE(rec.notes.empty()) << "no backup of a file that did not exist";
  EXPECT_EQ(rec.wanted, std::vector<bool>{true});

  Result<CodexStatus> moved = codex_connect(codex_home(), Result<std::string>::Ok(kMovedExe), rec.effects());
  ASSERT_TRUE(moved);
  ASSERT_EQ(rec.notes.size(), 1u);
  EXPECT_EQ(rec.notes[0].rfind(codex_dir_ + "/hooks.json.velmora-backup-", 0), 0u) << rec.notes[0];
  EXPECT_FALSE(codex_trust_pending()) << "connecting leaves the reminder alone";

  Result<CodexStatus> gone = codex_disconnect(codex_home(), std::string(kMovedExe), rec.effects());
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->installed);
  EXPECT_EQ(gone->total, 0u);
  EXPECT_EQ(rec.wanted, (std::vector<bool>{true, true, false}));

  // A file the app cannot read: disconnect fails and the wish stays.
  write_text(hooks_path_, "{broken");
  Result<CodexStatus> refused = codex_disconnect(codex_home(), std::string(kExe), rec.effects());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("hooks.json 을 읽을 수 없어 건드리지 않았어요: ", 0), 0u);
  // Still the three wishes from before: a failed disconnect must not record false while our
  // entries may still be in the file.
  EXPECT_EQ(rec.wanted.size(), 3u);
  EXPECT_EQ(read_text(hooks_path_), "{broken");
}

TEST_F(CodexHooksStatusTest, ConnectRefusalsChangeNothing) {
  RecordedEffects rec;
  Result<CodexStatus> no_exe =
      codex_connect(codex_home(), Result<std::string>::Err("임시 위치에서 실행 중이에요"), rec.effects());
  ASSERT_FALSE(no_exe);
  // The error of the executable lookup passes through unchanged, and no wish is recorded.
  EXPECT_EQ(no_exe.error(), "임시 위치에서 실행 중이에요");
  Result<CodexStatus> no_home = codex_connect(std::nullopt, Result<std::string>::Ok(kExe), rec.effects());
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error(), "홈 폴더를 찾을 수 없어요");
  EXPECT_FALSE(codex_disconnect(std::nullopt, std::string(kExe), rec.effects()));
  EXPECT_TRUE(rec.wanted.empty());
  EXPECT_FALSE(fs::exists(hooks_path_));

  // Without a home folder the status is still a full record, with the reason in error and an empty
  // path.
  const CodexStatus status = codex_status(std::nullopt, std::string(kExe));
  EXPECT_EQ(dump_compact(codex_status_json(status)),
            R"({"found":false,"installed":false,"current":false,"trustRecorded":false,"trusted":0,"total":0,)"
            R"("hooksPath":"","error":"홈 폴더를 찾을 수 없어요"})");
}

// "Modified": the refresh rewrote commands Codex had trusted, so Codex will
// skip them until the user trusts them again; the status says so until the
// next Codex hook event arrives.
TEST_F(CodexHooksStatusTest, RefreshOfATrustedFileAsksForTrustAgain) {
  ASSERT_TRUE(write_codex_hooks(codex_dir_, kExe));
  // Gives eight of the nine entries a trust record, so there is trust to lose in the refresh
  // below.
  write_fixture_config(hooks_path_);

  refresh_codex_hooks(true, codex_dir_, std::string(kExe));
  EXPECT_FALSE(codex_trust_pending()) << "nothing changed, nothing to trust again";

  refresh_codex_hooks(false, codex_dir_, std::string(kMovedExe));
  // The file still holds kExe, so it is not current for the moved path.
  EXPECT_EQ(read_codex_status(codex_dir_, std::string(kMovedExe)).current, false) << "not wanted: untouched";

  refresh_codex_hooks(true, codex_dir_, std::string(kMovedExe));
  EXPECT_TRUE(codex_trust_pending());
  CodexStatus status = codex_status(codex_dir_, std::string(kMovedExe));
  EXPECT_TRUE(status.installed);
  EXPECT_TRUE(status.current);
  EXPECT_FALSE(status.trust_recorded);
  EXPECT_EQ(status.error, std::string(kCodexTrustAgain));

  EXPECT_TRUE(clear_codex_trust_pending());
  status = codex_status(codex_dir_, std::string(kMovedExe));
  EXPECT_FALSE(status.error);
  // Still eight, because the records in config.toml were not touched and the entries kept their
  // positions; a hash counts by being there, not by matching the new command.
  EXPECT_EQ(status.trusted, 8u);
}

}  // namespace
}  // namespace velmora
