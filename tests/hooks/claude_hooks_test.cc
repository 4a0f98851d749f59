/*
 * Checks how hook entries and a status line are put into an agent's settings.json, recognised,
 * brought up to date and taken out again without losing what the user wrote. Most tests prepare a
 * settings file in a temporary home, call the installer, the remover or the refresh, and compare
 * the file's bytes or parsed JSON afterwards. The hook command context is shared state: it has to
 * be set before an install that should contain signed command entries, and the fixture resets it
 * around each test. Backups, file modes, links and locks are checked as part of the outcome, at
 * the end with several writers at once.
 */
#include "hooks/claude_hooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "hooks/hook_context.h"
#include "config/agent_settings_file.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/fs.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// environment that the fixture has changed.
extern char** environ;

namespace velmora {
namespace {

// Stands in the hook URLs as the token. The old-form command below uses the same characters as its
// key, which matters where the file is searched for that key.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
// This path is just written into commands and compared as text; no test here runs it, so it need
// not exist.
constexpr const char* kExe = "/opt/velmora/bin/velmora";

// A missing file reads as an empty string, so a comparison with expected text fails without a
// separate existence check.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps the members in file order, which the tests on key order and on swapped members depend on.
OJson read_doc(const std::string& path) { return OJson::parse(read_text(path)); }

// Returns bare file names, not paths. A missing folder gives an empty list, and the sort is needed
// because readdir promises no order.
std::vector<std::string> backups_in(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // The shared middle part of the name finds backups with the current and the older prefix,
    // whichever settings file they belong to.
    if (name.find("-backup-") != std::string::npos) out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Passes a running count through count_own_hooks for every event, so the sum covers the whole
// document. User entries are not counted, and a document without a hooks object gives 0.
std::size_t own_entries(const OJson& doc) {
  std::size_t n = 0;
  if (!doc.contains("hooks") || !doc["hooks"].is_object()) return 0;
  for (const auto& [event, groups] : doc["hooks"].items()) n = count_own_hooks(n, groups);
  return n;
}

// The mask drops the file-type bits, so the result can be compared with plain values such as 0600.
// If stat fails, the zeroed struct gives 0.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs argv (no shell of ours) and returns its standard output.
std::string run_capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe failed>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe. Its copy of the read end is
  // closed, as it belongs to the parent.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  // posix_spawn wants non-const pointers. They point into argv, which outlives the call, and the
  // list must end with a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent has closed its own write end by this point. With that end still open, the read loop
  // would never see the end of the file and would hang.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // When the spawn failed there is no child, so the function has to return before it reaches
  // waitpid.
  if (rc != 0) return "<spawn failed>";
  // Collects the child so that it does not stay behind as a zombie. Its exit status is not looked
  // at; callers judge by the output.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// A temporary home with the default Claude folder at ~/.claude and a clean
// hook command context.
class ClaudeHooksTest : public ::testing::Test {
 protected:
  // Points HOME at the temporary folder and clears the other variables, so settings from the
  // developer's own environment cannot steer a test to another folder.
  void SetUp() override {
    env_.set("HOME", home_.path());
    env_.unset("CLAUDE_CONFIG_DIR");
    env_.unset("TESSARK_CLAUDE_DIR");
    env_.unset("APPIMAGE");
    env_.unset("XDG_DATA_HOME");
    // Starts each test without a context; those that need signed commands call with_context()
    // themselves.
    reset_hook_command_context_for_test();
    dir_ = home_.sub(".claude");
    settings_ = dir_ + "/settings.json";
    // The URL that an install with this port and token is expected to write for the default
    // account. The hooks_need_rewrite checks compare the file against it.
    url_ = claude_hook_url(47821, kToken, kDefaultClaudeLabel);
  }
  // Clears the context again so that the exe and key of one test do not reach the next.
  void TearDown() override { reset_hook_command_context_for_test(); }

  // A failed ASSERT leaves just this helper, not the calling test, but the failure is still
  // recorded.
  void make_dir() { ASSERT_TRUE(ensure_dir(dir_, 0755).ok()); }
  void with_context(const std::string& exe = kExe) { set_hook_command_context(exe, "k"); }

  // Declared before env_, so it is destroyed after it: the folder outlives the guard for the
  // variables that point into it.
  TempDir home_;
  // Names the same five variables that SetUp changes; one that is added there belongs in this list
  // too.
  EnvGuard env_{"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR", "APPIMAGE", "XDG_DATA_HOME"};
  std::string dir_;
  std::string settings_;
  std::string url_;
};

// A user's own settings with a group under PreToolUse, where an own entry also goes, and a status
// line that is not ours. The order of its top-level keys is checked after an install.
constexpr const char* kUserFile = R"({
  "model": "opus",
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "~/bin/audit.sh", "timeout": 3}]}
    ]
  },
  "statusLine": {"type": "command", "command": "~/bin/myline.sh"},
  "env": {"A": "1"}
})";

// A home without any agent folder must give a complete status, with nulls and an empty account
// list, and must stay untouched.
TEST_F(ClaudeHooksTest, StatusOfFreshHomeIsNotInstalled) {
  const HookStatus status = claude_hook_status(47821, std::nullopt);
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.settings_path, settings_);
  EXPECT_EQ(status.statusline, StatuslineOwner::None);
  EXPECT_EQ(dump_compact(hook_status_to_json(status)),
            R"({"installed":false,"settingsPath":")" + settings_ +
                R"(","backupPath":null,"port":47821,"error":null,"statusline":"none","accounts":[]})");
  EXPECT_FALSE(exists(dir_)) << "a status query creates nothing";
}

// First install into an empty home: the folder and the file do not exist yet and are both created.
TEST_F(ClaudeHooksTest, InstallWritesTheThirteenEntriesInTableOrder) {
  with_context();
  Result<HookWriteResult> r = install_hooks_cli(47821, kToken);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->backup.has_value()) << "no file, no backup";
  EXPECT_FALSE(r->permission_left_out);
  // A byte comparison, so it also covers entry order and formatting. The fixture file depends on
  // the port, token and exe path used here; changing one of them means changing the fixture.
  EXPECT_EQ(read_text(settings_),
            read_text(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/hooks/claude_settings_installed.json"));
  EXPECT_EQ(mode_of(settings_), 0600u) << "a new file holds the token";
  EXPECT_TRUE(claude_hook_status(47821, std::nullopt).installed);
  // What the installer has just written must count as current, otherwise each refresh would write
  // the file again.
  EXPECT_FALSE(hooks_need_rewrite(dir_, url_));
}

// Without an exe and key no signed command can be built. SessionEnd falls back to a plain HTTP
// hook, while PermissionRequest is left out and reported, which gives 12 entries instead of 13.
TEST_F(ClaudeHooksTest, WithoutContextPermissionRequestIsLeftOutNotUnsigned) {
  Result<HookWriteResult> r = install_hooks_cli(47821, kToken);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->permission_left_out);
  const OJson doc = read_doc(settings_);
  EXPECT_FALSE(doc["hooks"].contains("PermissionRequest"));
  EXPECT_EQ(doc["hooks"].size(), 12u);
  EXPECT_EQ(own_entries(doc), 12u);
  EXPECT_EQ(dump_compact(doc["hooks"]["SessionEnd"]),
            R"([{"hooks":[{"type":"http","url":")" + url_ + R"(","timeout":2}]}])");

  // Once the context is known the rebuilt hooks differ, so a refresh adds the
  // signed command rows.
  with_context();
  EXPECT_TRUE(hooks_need_rewrite(dir_, url_));
  // Both wishes are off, yet the folder is rewritten: own hooks that are already present are
  // reason enough to bring them up to date.
  refresh_claude_folders({ClaudeDir{"기본", dir_, "기본", true}}, {47821, kToken, false, false}, kExe);
  const OJson after = read_doc(settings_);
  EXPECT_EQ(after["hooks"]["PermissionRequest"][0]["hooks"][0]["type"], "command");
  EXPECT_EQ(after["hooks"]["SessionEnd"][0]["hooks"][0]["type"], "command");
}

// Installs twice over a user's file, and the second run must change nothing but the number of
// backups.
TEST_F(ClaudeHooksTest, SecondInstallKeepsUserGroupsFirstAndOneOwnSet) {
  with_context();
  make_dir();
  write_text(settings_, kUserFile);

  Result<HookWriteResult> first = install_hooks_cli(47821, kToken);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->backup.has_value());
  EXPECT_EQ(read_text(*first->backup), kUserFile) << "the backup is the user's file as it was";
  const std::string after_first = read_text(settings_);

  Result<HookWriteResult> second = install_hooks_cli(47821, kToken);
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(second->backup.has_value());
  // Both installs can fall into the same second, so the time stamp alone would not keep the names
  // apart.
  EXPECT_NE(*first->backup, *second->backup) << "two backups in one second keep both";
  EXPECT_EQ(backups_in(dir_).size(), 2u);
  EXPECT_EQ(read_text(settings_), after_first) << "installing again is a fixed point";

  const OJson doc = read_doc(settings_);
  // Thirteen own entries after two installs, not 26: the old set is taken out before the new one
  // goes in. The user's Bash hook is not part of this count.
  EXPECT_EQ(own_entries(doc), 13u);
  // The user's group keeps its place at the front and ours, with the matcher "*", follows it.
  ASSERT_EQ(doc["hooks"]["PreToolUse"].size(), 2u);
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0]["matcher"], "Bash");
  EXPECT_EQ(doc["hooks"]["PreToolUse"][1]["matcher"], "*");
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "hooks", "statusLine", "env"}));
}

// Install followed by removal must lead back to the user's content, and a second removal must find
// nothing to do.
TEST_F(ClaudeHooksTest, RemoveRestoresUserEntriesAndKeepsForeignStatusline) {
  with_context();
  make_dir();
  write_text(settings_, kUserFile);
  ASSERT_TRUE(install_hooks_cli(47821, kToken).ok());

  Result<std::optional<std::string>> removed = remove_claude_hooks(dir_, true);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(removed->has_value());
  const OJson doc = read_doc(settings_);
  // Compared without regard to member order, because a removal may move the last member into the
  // gap it leaves.
  EXPECT_TRUE(json_equal_unordered(doc, OJson::parse(kUserFile))) << doc.dump();
  EXPECT_EQ(doc["statusLine"]["command"], "~/bin/myline.sh");

  // Nothing of ours left: no write, no backup.
  const std::size_t backups = backups_in(dir_).size();
  Result<std::optional<std::string>> again = remove_claude_hooks(dir_, true);
  ASSERT_TRUE(again.ok());
  // An empty optional inside an ok result means that nothing was written, as opposed to an error.
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(backups_in(dir_).size(), backups);
}

// After the install the members are a, statusLine, b, c, hooks. Removing hooks, the last one,
// moves nothing; removing statusLine then puts c in its place, which gives a, c, b.
TEST_F(ClaudeHooksTest, RemoveDropsEmptiedHooksAndOwnStatuslineSwappingOrder) {
  with_context();
  make_dir();
  const std::string line = statusline_command(kExe);
  write_text(settings_, R"({"a": 1, "statusLine": {"type": "command", "command": ")" + line +
                            R"(", "padding": 0}, "b": 2, "c": 3})");
  ASSERT_TRUE(install_hooks_cli(47821, kToken).ok());
  ASSERT_TRUE(remove_claude_hooks(dir_, true).ok());
  // "hooks" was added last and removed whole; then the last member takes the
  // place of "statusLine".
  EXPECT_EQ(dump_compact(read_doc(settings_)), R"({"a":1,"c":3,"b":2})");
}

// A hooks member that is a list holds nothing recognisable as ours, so removal leaves the file
// byte for byte as it was. An install needs an object there and replaces the list.
TEST_F(ClaudeHooksTest, HooksListIsReplacedByInstallButLeftAloneByRemoval) {
  with_context();
  make_dir();
  write_text(settings_, R"({"hooks": ["odd"]})");
  Result<std::optional<std::string>> removed = remove_claude_hooks(dir_, true);
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(removed->has_value());
  EXPECT_EQ(read_text(settings_), R"({"hooks": ["odd"]})");
  ASSERT_TRUE(install_hooks_cli(47821, kToken).ok());
  EXPECT_TRUE(read_doc(settings_)["hooks"].is_object());
}

TEST_F(ClaudeHooksTest, StrippingKeepsUserEntriesOfMixedGroups) {
  // Stop mixes an own entry with a user's, so the group survives with one entry. PreToolUse holds
  // an empty group beside two odd values, and Odd is no list at all.
  OJson hooks = OJson::parse(R"({
    "Stop": [{"hooks": [{"type": "http", "url": "http://127.0.0.1:1/tessark/claude/x"},
                        {"type": "command", "command": "say done"}]}],
    "Notification": [{"hooks": [{"type": "command", "command": "curl http://h/tessark/y"}]}],
    "PreToolUse": [{"hooks": []}, "not a group", {"matcher": "*"}],
    "Odd": 5
  })");
  // Works on the hooks object in place. The members start as Stop, Notification, PreToolUse, Odd
  // and end as Stop, Odd, PreToolUse.
  strip_own_claude_hooks(hooks);
  // A user command merely mentioning the route counts as ours; the empty
  // group goes, the odd ones stay; Notification emptied is removed and the
  // last member ("Odd") takes its place.
  EXPECT_EQ(dump_compact(hooks),
            R"({"Stop":[{"hooks":[{"type":"command","command":"say done"}]}],"Odd":5,)"
            R"("PreToolUse":["not a group",{"matcher":"*"}]})");
}

// Every way of writing must refuse a file it cannot read as a JSON object. Writing anyway would
// replace the user's text with a fresh document and lose it.
TEST_F(ClaudeHooksTest, InvalidFilesAreRefusedAndStayByteIdentical) {
  with_context();
  make_dir();
  struct Case {
    const char* label;
    std::string text;
    std::string message_prefix;
  } cases[] = {
      {"not JSON", "{\"hooks\": {,\n", kSettingsUnreadablePrefix},
      {"trailing garbage", "{} x", kSettingsUnreadablePrefix},
      {"an array", "[1, 2]", kSettingsNotObjectMessage},
      {"invalid UTF-8", "{\"a\": \"\xff\"}", kSettingsUnreadablePrefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_text(settings_, c.text);
    Result<HookWriteResult> installed = install_hooks_cli(47821, kToken);
    ASSERT_FALSE(installed.ok());
    // rfind with position 0 is a starts-with test. The messages are compared by prefix, as more
    // text may follow it.
    EXPECT_EQ(installed.error().rfind(c.message_prefix, 0), 0u) << installed.error();
    Result<std::optional<std::string>> removed = remove_claude_hooks(dir_, true);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), installed.error());
    EXPECT_FALSE(install_statusline_entry(dir_, kExe).ok());
    // An unreadable file counts as not needing a rewrite, so the refresh has no reason to touch
    // it.
    EXPECT_FALSE(hooks_need_rewrite(dir_, url_));
    // Both wishes are on here, the strongest request a refresh can get, and the file still has to
    // stay as it is.
    refresh_claude_folders({ClaudeDir{"기본", dir_, "기본", true}}, {47821, kToken, true, true}, kExe);
    EXPECT_EQ(read_text(settings_), c.text);
    // A refused write must not leave a backup behind either, since nothing was changed.
    EXPECT_TRUE(backups_in(dir_).empty());
  }
}

// A rewrite keeps the permissions the user chose: 0640 and 0644 are not narrowed to the 0600 that
// a newly created file gets.
TEST_F(ClaudeHooksTest, RewriteKeepsFileMode) {
  with_context();
  make_dir();
  for (mode_t mode : {0600, 0640, 0644}) {
    SCOPED_TRACE(mode);
    write_text(settings_, "{}");
    ASSERT_EQ(::chmod(settings_.c_str(), mode), 0);
    ASSERT_TRUE(install_hooks_cli(47821, kToken).ok());
    EXPECT_EQ(mode_of(settings_), mode);
    const std::vector<std::string> backups = backups_in(dir_);
    ASSERT_FALSE(backups.empty());
    EXPECT_EQ(mode_of(dir_ + "/" + backups.back()), mode) << "the backup holds the same secrets";
  }
}

// Users may keep their settings elsewhere and link to them. Replacing the link by a regular file
// would cut that connection, so the write has to land in the target.
TEST_F(ClaudeHooksTest, SymlinkIsWrittenThroughToItsTarget) {
  with_context();
  make_dir();
  const std::string real_dir = home_.sub("dotfiles");
  ASSERT_TRUE(ensure_dir(real_dir, 0755).ok());
  const std::string real = real_dir + "/claude-settings.json";
  write_text(real, R"({"model": "opus"})");
  ASSERT_EQ(::symlink(real.c_str(), settings_.c_str()), 0);

  ASSERT_TRUE(install_hooks_cli(47821, kToken).ok());
  struct stat st{};
  // lstat looks at the link itself; stat would follow it and report the regular file behind it.
  ASSERT_EQ(::lstat(settings_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  const OJson doc = read_doc(real);
  EXPECT_EQ(doc["model"], "opus");
  EXPECT_EQ(own_entries(doc), 13u);
  EXPECT_EQ(backups_in(dir_).size(), 1u) << "the backup sits beside the link";
}

TEST_F(ClaudeHooksTest, ExePathIsOneShellWordWhateverItHolds) {
  // The path holds a single quote, a variable, backticks, a backslash followed by n, double quotes
  // and spaces. printf repeats its format for every argument, so each shell word gets its own
  // brackets and a path split at a space would show as several.
  const std::string exe = "/opt/it's $HOME `id` \\n \"q\"/velmora";
  // printf sees the quoted path as its one argument exactly when no shell
  // character of the path was interpreted.
  EXPECT_EQ(run_capture({"/bin/sh", "-c", "printf '[%s]' " + statusline_command(exe)}),
            "[" + exe + "][--statusline]");
  // Five words are expected: the path, two option names and their two values. The URL's last
  // segment is @config, although url_ itself carries the token.
  EXPECT_EQ(run_capture({"/bin/sh", "-c", "printf '[%s]' " + claude_hook_command(exe, url_)}),
            "[" + exe + "][--hook-sig][@config][--hook-url][http://127.0.0.1:47821/tessark/claude/@config]");
}

// Command lines can be seen in the process list, so the key and the token are both replaced by
// @config, which stands for values read from the configuration.
TEST_F(ClaudeHooksTest, SignedCommandCarriesNeitherKeyNorToken) {
  set_hook_command_context(kExe, "ffffffffffffffffffffffffffffffff");
  ASSERT_TRUE(install_hooks_cli(47821, kToken).ok());
  const std::string text = read_text(settings_);
  // Half of the key is searched for, so a shortened copy of it would be found as well.
  EXPECT_EQ(text.find("ffffffffffffffff"), std::string::npos);
  const OJson doc = read_doc(settings_);
  for (const char* event : {"PermissionRequest", "SessionEnd"}) {
    const std::string command = doc["hooks"][event][0]["hooks"][0]["command"];
    EXPECT_EQ(command,
              "'/opt/velmora/bin/velmora' --hook-sig @config --hook-url http://127.0.0.1:47821/tessark/claude/@config")
        << event;
    EXPECT_EQ(command.find(kToken), std::string::npos) << event;
  }
  // The HTTP hooks in the agent's own 0600 file keep their URLs.
  EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["url"], url_);
  // Just the last path segment is exchanged. The port and the account label "@work" stay, because
  // they decide where the request goes.
  EXPECT_EQ(command_hook_url(claude_hook_url(1, kToken, "work")), "http://127.0.0.1:1/tessark/claude@work/@config");
}

// An entry is ours if its URL or command holds our route, or if it is a command that runs this
// very exe with --hook-sig. The second rule still finds entries whose URL has been mangled.
TEST_F(ClaudeHooksTest, OwnEntryRules) {
  // The path has no product word in it, so a match on the exe cannot come from the name by
  // accident.
  const std::optional<std::string> exe = "/srv/gate/bin/gate";
  struct Case {
    const char* label;
    const char* entry;
    bool own;
  } cases[] = {
      {"http hook of ours", R"({"type":"http","url":"http://127.0.0.1:47821/tessark/claude/t"})", true},
      {"old double-quoted command with literal key",
       R"({"type":"command","command":"\"/Applications/Velmora.app/velmora\" --hook-sig 0123456789abcdef0123456789abcdef --hook-url http://127.0.0.1:47821/tessark/claude/t"})",
       true},
      {"new quoted @config command",
       R"({"type":"command","command":"'/x/y' --hook-sig @config --hook-url http://127.0.0.1:1/tessark/claude@work/t"})",
       true},
      {"tokenless command of another exe",
       R"({"type":"command","command":"'/x/y' --hook-sig @config --hook-url http://127.0.0.1:1/tessark/claude@work/@config"})",
       true},
      {"signed command of this exe with a mangled url",
       R"({"type":"command","command":"'/srv/gate/bin/gate' --hook-sig @config --hook-url http://127.0.0.1:1/x"})",
       true},
      {"old form of this exe with a mangled url",
       R"({"type":"command","command":"\"/srv/gate/bin/gate\" --hook-sig k --hook-url x"})", true},
      {"user command", R"({"type":"command","command":"~/bin/audit.sh"})", false},
      {"user http hook", R"({"type":"http","url":"http://127.0.0.1:9/other"})", false},
      {"this exe run without --hook-sig", R"({"type":"command","command":"'/srv/gate/bin/gate' --statusline"})",
       false},
      {"not an object", R"("/tessark/")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The last case is a JSON string that contains the route: the text alone is not enough, the
    // entry must be an object.
    EXPECT_EQ(is_own_hook_entry(OJson::parse(c.entry), exe), c.own);
  }
}

// Ours needs the --statusline flag, in any case, together with a product word or this exe's path.
// A missing or null member is None; anything else that is present counts as Foreign, so it will
// not be overwritten.
TEST_F(ClaudeHooksTest, StatuslineOwnerRules) {
  const std::optional<std::string> exe = "/srv/gate/bin/gate";
  struct Case {
    const char* label;
    const char* doc;
    StatuslineOwner owner;
  } cases[] = {
      {"none", R"({})", StatuslineOwner::None},
      {"null", R"({"statusLine": null})", StatuslineOwner::None},
      {"not an object", R"({"statusLine": "x"})", StatuslineOwner::Foreign},
      {"no command", R"({"statusLine": {"type": "command"}})", StatuslineOwner::Foreign},
      {"old double-quoted", R"({"statusLine": {"command": "\"/Applications/Velmora.app/velmora\" --statusline"}})",
       StatuslineOwner::Ours},
      {"new quoted, older name", R"({"statusLine": {"command": "'/opt/Sorvane/sv' --STATUSLINE"}})",
       StatuslineOwner::Ours},
      {"this exe, no product word", R"({"statusLine": {"command": "'/srv/gate/bin/gate' --statusline"}})",
       StatuslineOwner::Ours},
      {"this exe, old form", R"({"statusLine": {"command": "\"/srv/gate/bin/gate\" --statusline"}})",
       StatuslineOwner::Ours},
      {"another exe, no product word", R"({"statusLine": {"command": "'/srv/other' --statusline"}})",
       StatuslineOwner::Foreign},
      {"product word without the flag", R"({"statusLine": {"command": "velmora-line.sh"}})",
       StatuslineOwner::Foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(classify_statusline(OJson::parse(c.doc), exe), c.owner);
  }
}

// Settings with an old-form command and status line must end up with one current set, not with old
// and new entries side by side.
TEST_F(ClaudeHooksTest, OldUnquotedInstallIsReplacedByOneNewSet) {
  with_context();
  make_dir();
  // What an earlier version wrote: double-quoted path, the key in the clear.
  const std::string old_cmd = "\"/opt/velmora/bin/velmora\" --hook-sig 0123456789abcdef0123456789abcdef --hook-url " + url_;
  OJson doc = OJson::parse(kUserFile);
  OJson entry = {{"type", "command"}, {"command", old_cmd}, {"timeout", 86400}};
  // Adds the old entry next to the user's PreToolUse group, so the refresh meets both in one
  // document.
  doc["hooks"]["PermissionRequest"] = OJson::array({{{"matcher", "*"}, {"hooks", OJson::array({entry})}}});
  doc["statusLine"] = {{"type", "command"}, {"command", "\"/opt/velmora/bin/velmora\" --statusline"}, {"padding", 0}};
  write_text(settings_, doc.dump(2));
  EXPECT_TRUE(hooks_need_rewrite(dir_, url_));

  refresh_claude_folders({ClaudeDir{"기본", dir_, "기본", true}}, {47821, kToken, false, false}, kExe);
  const OJson after = read_doc(settings_);
  EXPECT_EQ(own_entries(after), 13u);
  // The key is searched for together with the " --" that followed it in the old command. The bare
  // characters would also match the token in the HTTP hook URLs, which rightly stays.
  EXPECT_EQ(read_text(settings_).find("0123456789abcdef0123456789abcdef --"), std::string::npos);
  EXPECT_EQ(after["hooks"]["PermissionRequest"].back()["hooks"][0]["command"], claude_hook_command(kExe, url_));
  // The status line is brought to the new form as well, although neither wish was set, because it
  // was recognised as ours.
  EXPECT_EQ(after["statusLine"]["command"], statusline_command(kExe));
  EXPECT_FALSE(hooks_need_rewrite(dir_, url_));

  // The form with the token in the command's URL is ours too, and is brought
  // to the tokenless one.
  const std::string with_token = "'/opt/velmora/bin/velmora' --hook-sig @config --hook-url " + url_;
  // Starts from the current file and changes one command, so the need for a rewrite can come from
  // that URL alone.
  OJson tokened = read_doc(settings_);
  tokened["hooks"]["PermissionRequest"].back()["hooks"][0]["command"] = with_token;
  write_text(settings_, tokened.dump(2));
  EXPECT_TRUE(hooks_need_rewrite(dir_, url_));
  refresh_claude_folders({ClaudeDir{"기본", dir_, "기본", true}}, {47821, kToken, false, false}, kExe);
  // Still 13: the entry with the token was replaced, not kept beside a new one.
  EXPECT_EQ(own_entries(read_doc(settings_)), 13u);
  EXPECT_EQ(read_doc(settings_)["hooks"]["PermissionRequest"].back()["hooks"][0]["command"],
            claude_hook_command(kExe, url_));
}

// A status line that belongs to the user is refused with a message and the file stays as it was;
// one of our own may be installed again.
TEST_F(ClaudeHooksTest, StatuslineInstallForeignRefusedOwnPathlessAccepted) {
  make_dir();
  write_text(settings_, kUserFile);
  Result<std::optional<std::string>> refused = install_statusline_entry(dir_, kExe);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kForeignStatuslineMessage);
  EXPECT_EQ(read_text(settings_), kUserFile);

  // An install path without any of the product's words: the second install
  // still recognises its own line and the refresh leaves it alone.
  write_text(settings_, "{}");
  const std::string plain = "/srv/gate/bin/gate";
  ASSERT_TRUE(install_statusline_entry(dir_, plain).ok());
  // Would be refused if the line from the first call were taken for a foreign one, since this path
  // has no product word.
  ASSERT_TRUE(install_statusline_entry(dir_, plain).ok());
  EXPECT_EQ(classify_statusline(read_doc(settings_), plain), StatuslineOwner::Ours);
  EXPECT_EQ(read_doc(settings_)["statusLine"]["padding"], 0);
}

// Walks one folder through a moved exe, an up-to-date state, a new port and a foreign status line,
// and checks after each step what the refresh wrote.
TEST_F(ClaudeHooksTest, RefreshRewritesMovedStatuslineKeepsForeignWritesNothingWhenCurrent) {
  with_context();
  make_dir();
  const ClaudeDir folder{"기본", dir_, "기본", true};
  // An own status line with an outdated path and no hooks. This separates the two parts: the line
  // is corrected while hooks are not added without a wish.
  write_text(settings_, R"({"statusLine": {"type":"command","command":"'/old/velmora' --statusline","padding":0}, "z": 1})");
  refresh_claude_folders({folder}, {47821, kToken, false, false}, kExe);
  OJson doc = read_doc(settings_);
  EXPECT_EQ(doc["statusLine"]["command"], statusline_command(kExe)) << "even when not wanted";
  EXPECT_FALSE(doc.contains("hooks")) << "no wish, no own hooks: hooks left alone";

  ASSERT_TRUE(install_hooks_cli(47821, kToken).ok());
  const std::string current = read_text(settings_);
  const std::size_t backups = backups_in(dir_).size();
  // Both wishes are on but already fulfilled, so the comparison with the current content has to
  // stop the write and the backup.
  refresh_claude_folders({folder}, {47821, kToken, true, true}, kExe);
  EXPECT_EQ(read_text(settings_), current);
  EXPECT_EQ(backups_in(dir_).size(), backups) << "an up-to-date folder gets no backup";

  // A new port makes every URL stale.
  RefreshOutcome moved = refresh_claude_folders({folder}, {47822, kToken, false, false}, kExe);
  EXPECT_TRUE(moved.rewrote_hooks);
  EXPECT_TRUE(moved.last_backup.has_value());
  EXPECT_NE(read_text(settings_).find("127.0.0.1:47822/tessark/claude/"), std::string::npos);
  // The old port is searched for in the whole file, so a single entry left behind, HTTP or
  // command, would be noticed.
  EXPECT_EQ(read_text(settings_).find("47821"), std::string::npos);

  write_text(settings_, kUserFile);
  refresh_claude_folders({folder}, {47822, kToken, false, true}, kExe);
  EXPECT_EQ(read_text(settings_), kUserFile) << "a foreign status line is never touched";
}

// Reads the state of a named account and checks how its label appears in the hook URL.
TEST_F(ClaudeHooksTest, AccountStateAndUrls) {
  make_dir();
  // The folder has a projects subfolder but no settings file; the account is expected to be used
  // although no hooks are installed.
  ASSERT_TRUE(ensure_dir(dir_ + "/projects", 0755).ok());
  const AccountHookState state = claude_hooks_state(ClaudeDir{"work", dir_, "work", false});
  EXPECT_TRUE(state.used);
  EXPECT_FALSE(state.installed);
  EXPECT_EQ(dump_compact(account_hook_state_to_json(state)),
            R"({"label":"work","dir":")" + dir_ +
                R"(","auto":false,"installed":false,"statusline":"none","used":true,"current":true,"display":"work"})");
  // The default label leaves the route plain, while another label is added as "@work2" so that
  // requests can be told apart by account.
  EXPECT_EQ(claude_hook_url(47821, "t", "기본"), "http://127.0.0.1:47821/tessark/claude/t");
  EXPECT_EQ(claude_hook_url(47821, "t", "work2"), "http://127.0.0.1:47821/tessark/claude@work2/t");
}

// Twelve old backups and the new one make 13. Keeping ten removes the three oldest: 000000 and
// 000001 with the older prefix and 000002 with the current one.
TEST_F(ClaudeHooksTest, BackupsKeepTenNewestCountingOldPrefix) {
  make_dir();
  write_text(settings_, "{}");
  // Twelve backups from 2024, the two oldest with the older prefix.
  for (int i = 0; i < 12; ++i) {
    char stamp[32];
    // Two digits with a leading zero give the stamps 000000 to 000011, so their order as text is
    // also their order in time.
    std::snprintf(stamp, sizeof stamp, "20240101-0000%02d", i);
    const char* prefix = i < 2 ? ".sorvane-backup-" : ".velmora-backup-";
    write_text(dir_ + "/settings.json" + prefix + stamp, "old");
  }
  // Its stamp is older than all the others, so it would be the first to go if pruning looked at
  // the folder instead of at one settings file's backups.
  write_text(dir_ + "/other.json.velmora-backup-20000101-000000", "not ours to prune");
  Result<std::optional<std::string>> made = backup_settings(settings_);
  ASSERT_TRUE(made.ok()) << made.error();
  std::vector<std::string> left = backups_in(dir_);
  EXPECT_EQ(left.size(), 11u);  // ten of settings.json plus the other file's
  EXPECT_TRUE(exists(dir_ + "/other.json.velmora-backup-20000101-000000"));
  for (const char* gone : {".sorvane-backup-20240101-000000", ".sorvane-backup-20240101-000001",
                           ".velmora-backup-20240101-000002"}) {
    EXPECT_FALSE(exists(dir_ + "/settings.json" + gone)) << gone;
  }
  EXPECT_TRUE(exists(dir_ + "/settings.json.velmora-backup-20240101-000003"));
  // The first star opens the Result, the second the optional path in it. The new backup must
  // survive its own pruning.
  EXPECT_TRUE(exists(**made));
}

// Removing b moves the last member, d, into its place; removing c, which is last by then, moves
// nothing. A missing key returns false and changes nothing.
TEST_F(ClaudeHooksTest, SwapRemoveAndUnorderedEquality) {
  OJson obj = OJson::parse(R"({"a":1,"b":2,"c":3,"d":4})");
  EXPECT_TRUE(json_swap_remove(obj, "b"));
  EXPECT_EQ(dump_compact(obj), R"({"a":1,"d":4,"c":3})");
  EXPECT_TRUE(json_swap_remove(obj, "c"));
  EXPECT_EQ(dump_compact(obj), R"({"a":1,"d":4})");
  EXPECT_FALSE(json_swap_remove(obj, "zz"));
  EXPECT_TRUE(json_equal_unordered(OJson::parse(R"({"x":[1,{"p":1,"q":2}],"y":0})"),
                                   OJson::parse(R"({"y":0,"x":[1,{"q":2,"p":1}]})")));
  // Order is ignored for object members but not for array elements, since the order of hook groups
  // has a meaning.
  EXPECT_FALSE(json_equal_unordered(OJson::parse("[1,2]"), OJson::parse("[2,1]")));
}

// Two calls for the same target must differ, so that two writers do not share a temporary file.
// The name starts with the full target path, which puts it in the same folder.
TEST_F(ClaudeHooksTest, TempFileNameIsUniqueBesideTarget) {
  const std::string a = unique_temp_path("/d/settings.json");
  const std::string b = unique_temp_path("/d/settings.json");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("/d/settings.json.sorvane-tmp.", 0), 0u) << a;
}

TEST_F(ClaudeHooksTest, WriterWaitsForTheFileLockOfAnotherProcess) {
  with_context();
  make_dir();
  write_text(settings_, "{}");
  // Another process's lock: a separate open file description on the lock file.
  const int fd = ::open(settings_lock_path(settings_).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file description, not to the process. The installer opens the
  // lock file for itself and so has to wait, even though it runs in this same process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Set by the writer thread and read by the test thread while both run, hence atomic.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_TRUE(install_hooks_cli(47821, kToken).ok());
    done = true;
  });
  // Gives the writer 200 ms to reach the lock; after that it must not have finished, and the file
  // must still be the original.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(read_text(settings_), "{}");
  ::flock(fd, LOCK_UN);
  ::close(fd);
  // The thread has to be joined before the file is read, as the writer goes on once the lock is
  // released.
  writer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(own_entries(read_doc(settings_)), 13u);
}

// Threads 0 and 2 install three times; threads 1 and 3 remove and install three times. Each thread
// ends with an install, so whatever the interleaving, the last write of all is an install and
// leaves 13 own entries.
TEST_F(ClaudeHooksTest, ConcurrentWritersLeaveOneOwnSetAndDistinctBackups) {
  with_context();
  make_dir();
  write_text(settings_, kUserFile);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        if (t % 2 == 0) {
          EXPECT_TRUE(install_hooks_cli(47821, kToken).ok());
        } else {
          // Another thread may have removed the entries already; finding nothing to remove is
          // still an ok result.
          EXPECT_TRUE(remove_claude_hooks(dir_, false).ok());
          EXPECT_TRUE(install_hooks_cli(47821, kToken).ok());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const OJson doc = read_doc(settings_);
  EXPECT_EQ(own_entries(doc), 13u);
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0]["matcher"], "Bash");
  // The twelve installs alone make more than ten backups, so the pruning has to have run while
  // other threads were writing.
  EXPECT_EQ(backups_in(dir_).size(), 10u) << "every write made its own backup, pruned to ten";
}

}  // namespace
}  // namespace velmora
