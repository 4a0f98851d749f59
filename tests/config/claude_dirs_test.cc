/*
 * These tests pin how the list of Claude folders is put together: the default folder first, then
 * qualifying siblings in the home folder, then extra folders passed by the caller. Fixture tests
 * build real folders under a temporary home and steer the code through environment variables, so
 * the variables and the folders must be in place before the call under test. The tests on labels
 * and on the comparison form work on plain path strings and create nothing on disk. Two further
 * functions, for the home folder and the Codex folder, are checked for their fallbacks.
 */
#include "config/claude_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env_guard.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A throw-away home folder with the folder variables cleared, so that each
// test sees only the fixture folders it builds.
class ClaudeDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. A failed ASSERT here also keeps the test body from running.
    char tmpl[] = "/tmp/velmora-claude-dirs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    env_.set("HOME", home_);
    env_.unset("TESSARK_CLAUDE_DIR");
    env_.unset("CLAUDE_CONFIG_DIR");
    env_.unset("CODEX_HOME");
  }
  void TearDown() override {
    // With an error_code, remove_all reports failure without throwing, so a cleanup problem cannot
    // end the test with an exception. Symbolic links are removed themselves and not followed.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::string path(const std::string& rel) const { return home_ + "/" + rel; }
  std::string mkdir(const std::string& rel) const {
    fs::create_directories(path(rel));
    return path(rel);
  }
  std::string touch(const std::string& rel) const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned.
    std::ofstream(path(rel)) << "{}";
    return path(rel);
  }
  // A sibling that qualifies through its settings file.
  std::string sibling(const std::string& name) const {
    // touch also creates the parent, so the folder itself needs no separate mkdir.
    touch(name + "/settings.json");
    return path(name);
  }

  // List order is kept, so comparing the result with a vector checks the order of the folders as
  // well as their presence.
  static std::vector<std::string> dirs_of(const std::vector<ClaudeDir>& list) {
    std::vector<std::string> out;
    for (const ClaudeDir& d : list) out.push_back(d.dir);
    return out;
  }
  static std::vector<std::string> labels_of(const std::vector<ClaudeDir>& list) {
    std::vector<std::string> out;
    for (const ClaudeDir& d : list) out.push_back(d.label);
    return out;
  }

  std::string home_;
  EnvGuard env_{"HOME", "TESSARK_CLAUDE_DIR", "CLAUDE_CONFIG_DIR", "CODEX_HOME"};
};

TEST_F(ClaudeDirsTest, DefaultFolderOnlyWithoutSiblings) {
  // The first argument holds the extra folders, the second the hidden ones. Nothing has created
  // .claude under the temporary home, so this also shows that the default is listed without
  // existing.
  const auto list = collect_claude_dirs({}, {});
  ASSERT_EQ(list.size(), 1u);
  // The fields are label, dir, display and auto_found, in that order.
  EXPECT_EQ(list[0], (ClaudeDir{"기본", path(".claude"), "기본", true}));
}

TEST_F(ClaudeDirsTest, TessarkDirPinsTheListToItAndTheExtras) {
  sibling(".claude-a");
  const std::string extra = mkdir("elsewhere/team");
  // The pinned folder need not exist.
  env_.set("TESSARK_CLAUDE_DIR", "/nowhere/pinned");
  // This points at a folder that would qualify as a sibling, yet it must not show up:
  // TESSARK_CLAUDE_DIR takes precedence and also switches the sibling scan off.
  env_.set("CLAUDE_CONFIG_DIR", path(".claude-a"));

  EXPECT_EQ(default_claude_dir(), "/nowhere/pinned");
  // The missing extra is dropped, which leaves the pinned folder and one extra. Unlike the pinned
  // folder, an extra has to exist.
  const auto list = collect_claude_dirs({extra, path("missing")}, {});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (ClaudeDir{"기본", "/nowhere/pinned", "기본", true}));
  EXPECT_EQ(list[1], (ClaudeDir{"team", extra, "team", false}));
}

TEST_F(ClaudeDirsTest, ClaudeConfigDirMovesTheDefaultButSiblingsAreScanned) {
  sibling(".claude-a");
  sibling(".claude-b");
  env_.set("CLAUDE_CONFIG_DIR", "/opt/claude-main");

  const auto list = collect_claude_dirs({}, {});
  EXPECT_EQ(dirs_of(list),
            (std::vector<std::string>{"/opt/claude-main", path(".claude-a"), path(".claude-b")}));
  // The default label follows the default folder wherever it lies, while siblings are named by
  // what comes after ".claude-".
  EXPECT_EQ(labels_of(list), (std::vector<std::string>{"기본", "a", "b"}));
}

TEST_F(ClaudeDirsTest, DefaultThatIsASiblingIsListedOnce) {
  sibling(".claude-a");
  sibling(".claude-b");
  // The trailing slash makes the spelling differ from the one the scan finds. The two must still
  // count as one folder, and the entry keeps the spelling from the variable.
  env_.set("CLAUDE_CONFIG_DIR", path(".claude-a") + "/");

  const auto list = collect_claude_dirs({}, {});
  EXPECT_EQ(dirs_of(list), (std::vector<std::string>{path(".claude-a") + "/", path(".claude-b")}));
  EXPECT_EQ(labels_of(list), (std::vector<std::string>{"기본", "b"}));
}

// Empty, relative or non-UTF-8 values would make the default folder "" or a
// path that depends on the current directory; they count as unset, both for
// the default folder and for switching the sibling scan off.
TEST_F(ClaudeDirsTest, UnusableVariablesCountAsUnset) {
  struct Row {
    const char* why;
    const char* tessark;  // nullptr: unset
    const char* config;
    std::string expected_default;  // "" : home/.claude
  };
  const std::vector<Row> rows = {
      {"both empty", "", "", ""},
      {"tessark relative", "work/claude", nullptr, ""},
      {"tessark dot-relative", "./claude", nullptr, ""},
      {"tessark not UTF-8", "/tmp/\xff\xfe", nullptr, ""},
      {"config relative", nullptr, "claude", ""},
      {"config empty", nullptr, "", ""},
      {"empty tessark falls to config", "", "/opt/cfg", "/opt/cfg"},
      {"relative tessark falls to config", "rel", "/opt/cfg", "/opt/cfg"},
  };
  sibling(".claude-a");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Both variables are set or cleared for every row, since a value left over from the row before
    // would otherwise decide the result.
    if (row.tessark) env_.set("TESSARK_CLAUDE_DIR", row.tessark); else env_.unset("TESSARK_CLAUDE_DIR");
    if (row.config) env_.set("CLAUDE_CONFIG_DIR", row.config); else env_.unset("CLAUDE_CONFIG_DIR");
    const std::string want = row.expected_default.empty() ? path(".claude") : row.expected_default;
    EXPECT_EQ(default_claude_dir(), want);
    const auto list = collect_claude_dirs({}, {});
    // The sibling scan stays on in every row.
    EXPECT_EQ(dirs_of(list), (std::vector<std::string>{want, path(".claude-a")}));
  }
}

TEST_F(ClaudeDirsTest, WhichHomeEntriesQualifyAsSiblings) {
  struct Row {
    const char* name;
    bool listed;
  };
  touch(".claude-settings/settings.json");
  mkdir(".claude-projects/projects");
  mkdir(".claude-sessions/sessions");
  // A plain file named projects or sessions does not qualify its folder, whereas settings.json
  // counts whatever kind of entry it is.
  touch(".claude-projfile/projects");
  touch(".claude-sessfile/sessions");
  mkdir(".claude-empty");
  mkdir(".claude-other/history");
  touch(".claude-file");  // a file, not a folder
  mkdir(".claude/projects");
  mkdir(".claudex/projects");
  mkdir("claude-y/projects");
  mkdir(".claude-/projects");
  mkdir(".claude-dirsettings/settings.json");  // any kind of entry counts
  fs::create_directories(path(".claude-dangling"));
  // The link's target does not exist, but the folder still qualifies: the entry named
  // settings.json is enough.
  fs::create_symlink(path("nothing-here"), path(".claude-dangling/settings.json"));
  mkdir("real-target/sessions");
  // A link to a qualifying folder is listed under the link's own path, not under that of its
  // target.
  fs::create_directory_symlink(path("real-target"), path(".claude-link"));
  mkdir("linked-projects");
  fs::create_directories(path(".claude-projlink"));
  fs::create_directory_symlink(path("linked-projects"), path(".claude-projlink/projects"));
  fs::create_symlink(path("gone"), path(".claude-broken"));

  // Whether each folder built above is listed.
  const std::vector<Row> rows = {
      {".claude-settings", true},   {".claude-projects", true},  {".claude-sessions", true},
      {".claude-projfile", false},  {".claude-sessfile", false}, {".claude-empty", false},
      {".claude-other", false},     {".claude-file", false},     {".claude", false},
      {".claudex", false},          {"claude-y", false},         {".claude-", true},
      {".claude-dirsettings", true}, {".claude-dangling", true}, {".claude-link", true},
      {".claude-projlink", true},   {".claude-broken", false},
  };
  const auto found = find_sibling_claude_dirs(home_);
  for (const Row& row : rows) {
    const bool listed = std::find(found.begin(), found.end(), path(row.name)) != found.end();
    EXPECT_EQ(listed, row.listed) << row.name;
  }
  // Equals the number of rows marked true. It catches entries that no row names, such as
  // real-target and linked-projects, which also lie in this home folder.
  EXPECT_EQ(found.size(), 8u);
}

TEST_F(ClaudeDirsTest, UnlistableHomeGivesNoSiblings) {
  EXPECT_TRUE(find_sibling_claude_dirs(path("no-such-folder")).empty());
  // With no home folder to scan, the default path is still formed from HOME, so the list has one
  // entry and no error.
  env_.set("HOME", path("no-such-folder"));
  const auto list = collect_claude_dirs({}, {});
  EXPECT_EQ(dirs_of(list), (std::vector<std::string>{path("no-such-folder/.claude")}));
}

TEST_F(ClaudeDirsTest, SiblingsAreSortedByBytes) {
  sibling(".claude-b");
  sibling(".claude-a");
  sibling(".claude-B");
  sibling(".claude-\xc3\xa9t\xc3\xa9");  // a high byte sorts after every ASCII name
  sibling(".claude-z");
  const auto list = collect_claude_dirs({}, {});
  // Byte order puts "B" (0x42) before "a" (0x61), and 0xC3 after "z" (0x7A). A locale-aware or
  // case-blind sort would give another order.
  EXPECT_EQ(dirs_of(list),
            (std::vector<std::string>{path(".claude"), path(".claude-B"), path(".claude-a"),
                                      path(".claude-b"), path(".claude-z"),
                                      path(".claude-\xc3\xa9t\xc3\xa9")}));
  EXPECT_EQ(list.back().display, "\xc3\xa9t\xc3\xa9");
  // The label drops the accented letters and keeps only the ASCII "t", while display keeps the
  // name whole.
  EXPECT_EQ(list.back().label, "t");
}

TEST_F(ClaudeDirsTest, ExtrasThatAreAlreadyListedOrNotFoldersAddNothing) {
  mkdir(".claude");
  const std::string a = sibling(".claude-a");
  touch("plain-file");
  const std::string added = mkdir("more/added");
  mkdir("linked-target");
  fs::create_directory_symlink(path("linked-target"), path("linked"));

  // Of these nine extras two survive, added and linked. The others repeat a listed folder apart
  // from trailing slashes, are empty, are missing or are a plain file.
  const auto list = collect_claude_dirs(
      {path(".claude") + "/", a, a + "//", "", path("missing"), path("plain-file"), added,
       path("linked"), added + "/"},
      {});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(dirs_of(list), (std::vector<std::string>{path(".claude"), a, added, path("linked")}));
  // The scan runs before the extras are added and the first entry wins, so naming a sibling again
  // as an extra does not clear its auto_found flag.
  EXPECT_TRUE(list[1].auto_found);
  EXPECT_FALSE(list[2].auto_found);
  EXPECT_FALSE(list[3].auto_found);
}

TEST_F(ClaudeDirsTest, HiddenSiblingsDisappearButExtrasStay) {
  const std::string a = sibling(".claude-a");
  const std::string b = sibling(".claude-b");
  const std::string c = sibling(".claude-c");

  // Hidden paths are matched after trailing slashes and backslashes are dropped, so both odd
  // spellings take effect.
  const auto hidden_only = collect_claude_dirs({}, {a + "/", b + "\\\\", path(".claude")});
  EXPECT_EQ(dirs_of(hidden_only), (std::vector<std::string>{path(".claude"), c}))
      << "the default folder can never be hidden";

  // Hiding acts on the scan only. The folder leaves its place among the siblings and comes back at
  // the end as an extra, giving default, b, c, a.
  const auto with_extra = collect_claude_dirs({a}, {a + "/"});
  ASSERT_EQ(with_extra.size(), 4u);
  EXPECT_EQ(with_extra[3], (ClaudeDir{"a", a, "a", false}));

  // The comparison is exact: case and other spellings do not hide.
  const auto other_case = collect_claude_dirs({}, {path(".claude-A"), path("./.claude-a")});
  EXPECT_EQ(other_case.size(), 4u);
}

TEST_F(ClaudeDirsTest, CollidingLabelsGetNumberSuffixes) {
  sibling(".claude-name");
  const std::string second = mkdir("x/name");
  const std::string third = mkdir("y/.claude.claude-name");
  const std::string work = mkdir("data/work");
  sibling(".claude-work");

  // Labels are handed out in list order. The siblings take "name" and "work" first, so the extras
  // get name2, name3 and work2.
  const auto list = collect_claude_dirs({second, third, work}, {});
  EXPECT_EQ(labels_of(list),
            (std::vector<std::string>{"기본", "name", "work", "name2", "name3", "work2"}));
  // Only the label carries the number; display may repeat between entries.
  EXPECT_EQ(list[4].display, "name");
}

// label and display of one folder added after the default folder alone.
TEST(ClaudeDirsLabels, FolderNamesGiveLabelAndDisplay) {
  struct Row {
    std::string dir;
    std::string label;
    std::string display;
  };
  const std::string letters30 = "abcdefghijklmnopqrstuvwxyzABCD";
  const std::string hangul30 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "한";
    return s;
  }();
  // The limit of 24 counts characters, not bytes: each of these syllables takes three bytes in
  // UTF-8, so the expected display is 72 bytes long.
  std::string hangul24;
  for (int i = 0; i < 24; ++i) hangul24 += "한";
  // The prefix and the separators after it are stripped, unless nothing would remain, as for
  // "/h/.claude-". The label then keeps ASCII letters, "-" and "_", dropping dots, spaces and "!".
  // If no usable character is left, it becomes "acct".
  const std::vector<Row> rows = {
      {"/h/.claude-work", "work", "work"},
      {"/h/.claude.claude-x", "x", "x"},
      {"/h/.claude-", "claude-", ".claude-"},
      {"/h/.claude-My Team", "MyTeam", "My Team"},
      {"/h/.claude-한국어", "acct", "한국어"},
      {"/x/.claude", "claude", ".claude"},
      {"/h/.claude-" + letters30, letters30.substr(0, 24), letters30.substr(0, 24)},
      {"/h/.claude-" + hangul30, "acct", hangul24},
      {"/h/.claude-t/", "t", "t"},
      {"/h/.claude-t/.", "t", "t"},
      {"/h/.claude--_.dev", "dev", "dev"},
      {"/h/.claude_x-y_z", "x-y_z", "x-y_z"},
      {"/h/.claude-a.b c!d", "abcd", "a.b c!d"},
      {"/h/.claude-\xff", "acct", "\xef\xbf\xbd"},
      {"relative-name", "relative-name", "relative-name"},
      {"/", "acct", ""},
      {"/h/..", "acct", ""},
  };
  for (const Row& row : rows) {
    std::vector<ClaudeDir> list{{"기본", "/home/u/.claude", "기본", true}};
    add_claude_dir(list, {}, "/home/u/.claude", row.dir, true);
    ASSERT_EQ(list.size(), 2u) << row.dir;
    // The dir field holds the path exactly as passed, so "/h/.claude-t/" keeps its slash although
    // the label is "t".
    EXPECT_EQ(list[1], (ClaudeDir{row.label, row.dir, row.display, true})) << row.dir;
  }
}

TEST(ClaudeDirsLabels, AccountLabelOfTheDefaultFolder) {
  // The second argument is the default folder. It matches despite a trailing slash or backslash on
  // either side, but case counts. Without a match, or without a default, the folder's own name
  // gives the label.
  EXPECT_EQ(claude_account_label("/home/u/.claude/", std::string("/home/u/.claude")), "기본");
  EXPECT_EQ(claude_account_label("/home/u/.claude-w", std::string("/home/u/.claude-w\\")), "기본");
  EXPECT_EQ(claude_account_label("/home/u/.claude", std::nullopt), "claude");
  EXPECT_EQ(claude_account_label("/home/u/.Claude", std::string("/home/u/.claude")), "Claude");
}

TEST(ClaudeDirsLabels, CopyOfTheDefaultIsDropped) {
  std::vector<ClaudeDir> list{{"기본", "/home/u/.claude", "기본", true}};
  add_claude_dir(list, {}, "/home/u/.claude", "/home/u/.claude\\", false);
  EXPECT_EQ(list.size(), 1u);
}

TEST(ClaudeDirsNormalize, ComparisonForm) {
  // Backslashes become slashes before the trailing ones are cut, so a bare root turns into an
  // empty string. Doubled slashes inside the path and letter case stay, and an invalid byte
  // becomes U+FFFD.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/a/b", "/a/b"},   {"/a/b/", "/a/b"},         {"/a/b///", "/a/b"},
      {"C:\\u\\x\\", "C:/u/x"}, {"/", ""},           {"\\\\", ""},
      {"", ""},           {"/a//b", "/a//b"},        {"/A/b", "/A/b"},
      {"/a\xff/", "/a\xef\xbf\xbd"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(normalize_slashes(in), want) << in;
}

TEST_F(ClaudeDirsTest, HomeFolderComesFromHomeThenTheAccountDatabase) {
  EXPECT_EQ(home_dir(), home_);
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // Copied into a string at once, because getpwuid may return static storage that a later lookup
  // overwrites, and home_dir is expected to consult the same database below.
  const std::string db_home = pw->pw_dir;
  env_.set("HOME", "");
  EXPECT_EQ(home_dir(), db_home);
  // An account whose home is "/" must give "/.claude" and not "//.claude".
  EXPECT_EQ(default_claude_dir(), db_home + (db_home == "/" ? ".claude" : "/.claude"));
  env_.unset("HOME");
  EXPECT_EQ(home_dir(), db_home);
}

TEST_F(ClaudeDirsTest, CodexHomeRules) {
  const std::string codex = mkdir("my-codex");
  touch("codex-file");
  fs::create_directory_symlink(codex, path("codex-link"));
  const std::string fallback = path(".codex");  // never created

  struct Row {
    const char* why;
    std::optional<std::string> value;  // none: unset
    std::string want;
  };
  // The variable is used only if it names an existing folder, directly or through a link, and the
  // link's path is returned unresolved. The fallback is returned even though it does not exist.
  const std::vector<Row> rows = {
      {"unset", std::nullopt, fallback},
      {"empty", "", fallback},
      {"existing folder", codex, codex},
      {"link to a folder", path("codex-link"), path("codex-link")},
      {"a file", path("codex-file"), fallback},
      {"missing", path("missing"), fallback},
  };
  for (const Row& row : rows) {
    if (row.value) env_.set("CODEX_HOME", *row.value); else env_.unset("CODEX_HOME");
    EXPECT_EQ(codex_home(), row.want) << row.why;
  }
}

// Without HOME and without an account-database entry there is no default
// folder, so the list is empty every time and nothing else is looked at.
TEST_F(ClaudeDirsTest, NoHomeAndNoVariablesGiveNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without an account entry";
  constexpr uid_t kNoSuchUser = 54321;
  if (::getpwuid(kNoSuchUser) != nullptr) GTEST_SKIP() << "uid 54321 has an account entry";
  sibling(".claude-a");
  // The sibling and the extra both exist, and the home is opened up from the 0700 that mkdtemp
  // gives it. An empty list therefore cannot be put down to the other user being unable to reach
  // them.
  const std::string extra = mkdir("extra");
  ::chmod(home_.c_str(), 0755);
  // The block runs in a child process, so dropping root and clearing HOME leave the test process
  // as it was. Each exit code from 10 to 14 tells which step failed.
  EXPECT_EXIT(
      {
        ::unsetenv("HOME");
        if (::setuid(kNoSuchUser) != 0) std::_Exit(10);
        if (home_dir().has_value()) std::_Exit(11);
        if (default_claude_dir().has_value()) std::_Exit(12);
        if (codex_home().has_value()) std::_Exit(13);
        for (int i = 0; i < 2; ++i) {
          if (!collect_claude_dirs({extra}, {}).empty()) std::_Exit(14);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora
