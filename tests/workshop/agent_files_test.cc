// The sub-agent editor: the form's checks in their order, saves that keep
// the previous file's other front-matter keys, renames and moves between
// roots, refusals that leave every file as it was (another agent's name, a
// root outside the listing, an agents folder that a link leads elsewhere),
// deletes, and the backup copies every change leaves.
#include "workshop/agent_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/fs.h"
#include "workshop/backups.h"
#include "workshop/roots.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture with its own temporary folder. One Claude folder and one project
// are listed as roots, and a third folder exists on disk but is in no list. The tests call the
// save and delete functions on real files and then compare bytes, modes and the names of the
// backup copies.
class AgentFiles : public ::testing::Test {
 protected:
  // Only the roots are made here. The agents folders and the data folder are left out, so a first
  // save has to create its own agents folder, and the modes of the backup folders come from the
  // code under test.
  void SetUp() override {
    set_clock_for_test(&clock_);
    fs::create_directories(user_);
    fs::create_directories(project_);
    fs::create_directories(other_);
  }
  // The global clock points at a member of the fixture, so it is cleared before that member is
  // destroyed.
  void TearDown() override { set_clock_for_test(nullptr); }

  // A definition that passes the form's checks as long as the scope, root and name do. The values
  // are matched to fields by position and are all strings, so reordering the fields of AgentDef
  // would still compile but put the values in the wrong places.
  AgentDef def(const std::string& scope, const std::string& root, const std::string& name) const {
    return AgentDef{scope, root, "", name, "Reviews code", "Read, Grep", "sonnet", "blue", "Review the diff."};
  }
  // Without `old` the save is for a new agent. With it, the path names the file being edited,
  // renamed or moved.
  Result<std::string> save(const AgentDef& d, const std::optional<std::string>& old = std::nullopt) {
    return save_agent_file(data_, places_, d, old);
  }
  // The error_code form turns a missing folder into an empty range instead of an exception, so "no
  // backups yet" reads as an empty list. Directory order is unspecified, hence the sort.
  std::vector<std::string> backups(const std::string& category) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_ + "/backups/" + category, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Gives the permission bits with the setuid, setgid and sticky bits, so an unexpected special
  // bit fails a comparison too. A path that can't be read gives 0, which matches none of the
  // expected modes.
  static mode_t mode_of(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // No test of this fixture advances the clock, so a stamp computed in an expectation equals the
  // one a save put into a backup's name moments before.
  FakeClock clock_{1'800'000'000'000};
  // Must stay ahead of the paths below: members are initialised in declaration order, and each
  // path is built from this one.
  TempDir tmp_;
  const std::string data_ = tmp_.sub("data");
  const std::string user_ = tmp_.sub("claude");
  const std::string project_ = tmp_.sub("work/shop");
  // Exists on disk but is missing from places_, so a refusal here is about the listing and not
  // about a missing folder.
  const std::string other_ = tmp_.sub("elsewhere");
  AgentPlaces places_{user_, {project_}};
};

// Every row starts from a definition that would be saved and changes one field, so the expected
// error can be traced to that field alone.
TEST_F(AgentFiles, TheFormsChecksInTheirOrder) {
  struct Row {
    const char* what;
    AgentDef d;
    const char* error;  // nullptr: saved
  };
  // Works on a fresh copy for each row, so changes don't add up from row to row.
  auto with = [&](auto change) {
    AgentDef d = def("project", project_, "ok");
    change(d);
    return d;
  };
  // The pairs mark where each rule ends: 64 characters pass and 65 don't, a hyphen may end a name
  // but not begin it, and spaces around a model are accepted while one inside is refused. The
  // model "a\r" must report kNotOneLine, so the line break has to be noticed before any trimming
  // could hide it.
  const std::vector<Row> rows = {
      {"64 characters", with([](AgentDef& d) { d.name = std::string(64, 'a'); }), nullptr},
      {"65 characters", with([](AgentDef& d) { d.name = std::string(65, 'a'); }), kBadAgentName},
      {"upper case", with([](AgentDef& d) { d.name = "Reviewer"; }), kBadAgentName},
      {"underscore", with([](AgentDef& d) { d.name = "code_reviewer"; }), kBadAgentName},
      {"leading hyphen", with([](AgentDef& d) { d.name = "-x"; }), kBadAgentName},
      {"trailing hyphen", with([](AgentDef& d) { d.name = "x-"; }), nullptr},
      {"a path in the name", with([](AgentDef& d) { d.name = "../x"; }), kBadAgentName},
      {"blank description", with([](AgentDef& d) { d.description = "   "; }), kNoDescription},
      {"blank body", with([](AgentDef& d) { d.body = "\n \t\n"; }), kNoBody},
      {"line break in the description", with([](AgentDef& d) { d.description = "a\nb"; }), kNotOneLine},
      {"line break in the model", with([](AgentDef& d) { d.model = "a\r"; }), kNotOneLine},
      {"semicolon in the tools", with([](AgentDef& d) { d.tools = "Read; rm"; }), kBadTools},
      {"tools with patterns and Hangul", with([](AgentDef& d) { d.tools = "Bash(git:*), mcp__db__읽기, Read ./@x"; }), nullptr},
      {"tools of only spaces", with([](AgentDef& d) { d.tools = "   "; }), nullptr},
      {"model with brackets", with([](AgentDef& d) { d.model = " claude-opus-4[1m] "; }), nullptr},
      {"model with an inner space", with([](AgentDef& d) { d.model = "so net"; }), kBadModel},
      {"colour with a symbol", with([](AgentDef& d) { d.color = "#fff"; }), kBadColor},
      {"another scope", with([](AgentDef& d) { d.scope = "local"; }), kNoPlace},
      {"a root outside the listing", with([&](AgentDef& d) { d.root = other_; }), kRootNotListed},
      {"a root that differs in case", with([&](AgentDef& d) { d.root = tmp_.sub("work/Shop"); }), kRootNotListed},
      {"the user scope in a project", with([&](AgentDef& d) { d.scope = "user"; }), kRootNotListed},
      {"the project scope in the Claude folder", with([&](AgentDef& d) { d.root = user_; }), kRootNotListed},
      {"the root written with a trailing slash", with([&](AgentDef& d) { d.root = project_ + "/"; }), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Several accepted rows write the same ok.md. Without this removal the second of them would be
    // refused with kAgentExists, because these saves pass no previous path. The error_code keeps a
    // target that can't be removed from throwing.
    const std::string target = agents_dir_of(row.d.scope, row.d.root) + "/" + row.d.name + ".md";
    std::error_code ec;
    fs::remove(target, ec);
    const Result<std::string> r = save(row.d);
    if (row.error == nullptr) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(fs::is_regular_file(*r));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), row.error);
    }
  }
  // With no Claude folder known at all, the user scope gets its own message instead of
  // kRootNotListed.
  EXPECT_EQ(save_agent_file(data_, AgentPlaces{std::nullopt, {}}, def("user", user_, "x"), std::nullopt).error(), kNoClaudeFolder);
}

// An edit in place: the form's fields are written first, then the keys the form doesn't know, then
// the new body.
TEST_F(AgentFiles, AnEditKeepsTheOtherKeysAndBacksUpFirst) {
  const std::string path = project_ + "/.claude/agents/reviewer.md";
  // The old file has CRLF line ends, a key with a nested list, and a line that is no key. In the
  // result the line ends are LF, `memory` and the whole `skills` list survive, and "stray line" is
  // gone.
  write_text(path, "---\r\nname: reviewer\r\nmemory: project\r\nskills:\r\n  - a\r\n  - b\r\nstray line\r\n---\r\nold\r\n");
  const Result<std::string> r = save(def("project", project_, "reviewer"), path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, path);
  EXPECT_EQ(read_file(path).bytes,
            "---\nname: reviewer\ndescription: \"Reviews code\"\ntools: Read, Grep\nmodel: sonnet\ncolor: blue\n"
            "memory: project\nskills:\n  - a\n  - b\n---\n\nReview the diff.\n");
  const std::vector<std::string> copies = backups("agents");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], local_stamp_now() + "-reviewer.md");
  // The new file starts with "---\n", so finding "---\r\n" shows that the copy holds the old
  // bytes, taken before the write and without converting line ends.
  EXPECT_EQ(read_file(data_ + "/backups/agents/" + copies[0]).bytes.substr(0, 5), "---\r\n");
  // Copies and both folder levels are open to their owner only.
  EXPECT_EQ(mode_of(data_ + "/backups/agents/" + copies[0]), 0600u);
  EXPECT_EQ(mode_of(data_ + "/backups"), 0700u);
  EXPECT_EQ(mode_of(data_ + "/backups/agents"), 0700u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// The new name gives a new file, so the old one has to be removed as well. The single backup
// carries the old file's name.
TEST_F(AgentFiles, ARenameCarriesOverAndRemovesTheOldFile) {
  const std::string old_path = user_ + "/agents/old-name.md";
  write_text(old_path, "---\nname: old-name\nmemory: user\n---\nold\n");
  const Result<std::string> r = save(def("user", user_, "new-name"), old_path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(old_path));
  // def() sets no `memory`, so this line can only have come from the old file.
  EXPECT_NE(read_file(*r).bytes.find("memory: user\n"), std::string::npos);
  EXPECT_EQ(backups("agents"), std::vector<std::string>{local_stamp_now() + "-old-name.md"});
}

// The name stays the same and only the root changes, so comparing names alone would miss that the
// old file must go. A project keeps its agents under .claude/agents, the user's Claude folder
// directly under agents.
TEST_F(AgentFiles, AMoveToAnotherRootRemovesTheOldFile) {
  const std::string old_path = user_ + "/agents/mover.md";
  write_text(old_path, "---\nname: mover\nmemory: user\n---\nold\n");
  const Result<std::string> r = save(def("project", project_, "mover"), old_path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, project_ + "/.claude/agents/mover.md");
  EXPECT_FALSE(fs::exists(old_path)) << "the agent would be listed twice";
  EXPECT_NE(read_file(*r).bytes.find("memory: user\n"), std::string::npos);
}

// The check for a taken name has to come before the backup, the write and the removal of the old
// file. Otherwise a refused rename could cost the user either agent.
TEST_F(AgentFiles, AnotherAgentsFileIsNeverTakenOver) {
  const std::string taken = project_ + "/.claude/agents/taken.md";
  const std::string mine = project_ + "/.claude/agents/mine.md";
  write_text(taken, "---\nname: taken\n---\ntheirs\n");
  write_text(mine, "---\nname: mine\n---\nmine\n");
  EXPECT_EQ(save(def("project", project_, "taken")).error(), kAgentExists) << "a new agent";
  EXPECT_EQ(save(def("project", project_, "taken"), mine).error(), kAgentExists) << "a rename";
  EXPECT_EQ(read_file(taken).bytes, "---\nname: taken\n---\ntheirs\n");
  EXPECT_EQ(read_file(mine).bytes, "---\nname: mine\n---\nmine\n");
  EXPECT_TRUE(backups("agents").empty());
}

// The paths all look as if they lie inside a listed root; only following the links shows where
// they lead. What counts is the resolved place, so a link that ends inside the same root is
// accepted.
TEST_F(AgentFiles, ALinkOutOfTheRootIsRefused) {
  // The project's .claude is a link to a folder outside the project.
  fs::create_directories(other_ + "/real");
  fs::create_symlink(other_ + "/real", project_ + "/.claude");
  EXPECT_EQ(save(def("project", project_, "escape")).error(), kAgentsDirOutside);
  // .claude/agents doesn't exist yet, and creating it would follow the link. The check therefore
  // has to run before any folder is made.
  EXPECT_FALSE(fs::exists(other_ + "/real/agents")) << "nothing was made outside";
  // An agents folder that is itself such a link, for the user's Claude folder.
  fs::create_directories(other_ + "/agents");
  write_text(other_ + "/agents/kept.md", "---\nname: kept\n---\nx\n");
  fs::create_symlink(other_ + "/agents", user_ + "/agents");
  EXPECT_EQ(save(def("user", user_, "escape")).error(), kAgentsDirOutside);
  // Deleting needs the same check: user_ is a listed root and the path begins with it, yet the
  // file lies elsewhere.
  EXPECT_FALSE(remove_agent_file(data_, user_ + "/agents/kept.md", {user_}).ok());
  EXPECT_TRUE(fs::exists(other_ + "/agents/kept.md"));
  // A link that stays inside the root is fine.
  fs::remove(user_ + "/agents");
  fs::create_directories(user_ + "/real-agents");
  fs::create_symlink(user_ + "/real-agents", user_ + "/agents");
  EXPECT_TRUE(save(def("user", user_, "inside")).ok());
}

TEST_F(AgentFiles, AnExistingAgentsFolderKeepsItsMode) {
  // The mode is set by a separate chmod because create_directories applies the umask's default,
  // and 0700 differs from the usual default, so a save that reset it would show.
  fs::create_directories(project_ + "/.claude/agents");
  ::chmod((project_ + "/.claude/agents").c_str(), 0700);
  ASSERT_TRUE(save(def("project", project_, "a")).ok());
  EXPECT_EQ(mode_of(project_ + "/.claude/agents"), 0700u);
}

// Refusals run first and share one message. The successful delete afterwards also shows that none
// of them had touched gone.md.
TEST_F(AgentFiles, DeleteOnlyAgentFilesInAListedAgentsFolder) {
  const std::string agents = project_ + "/.claude/agents";
  write_text(agents + "/gone.md", "x");
  write_text(agents + "/notes.txt", "x");
  fs::create_directories(agents + "/folder.md");
  write_text(other_ + "/loose.md", "x");
  const std::vector<std::string> roots = {project_, user_};
  // One reason each: wrong extension, a folder named like an agent, a file outside any agents
  // folder, a missing file, two paths with "..", and a relative path. "agents/../agents/gone.md"
  // leads to a real agent file and is still refused.
  for (const std::string& path : {agents + "/notes.txt", agents + "/folder.md", other_ + "/loose.md",
                                  agents + "/missing.md", agents + "/../agents/gone.md", agents + "/..",
                                  std::string("gone.md")}) {
    const Status s = remove_agent_file(data_, path, roots);
    EXPECT_EQ(s.ok() ? std::string("deleted") : s.error(), kCannotDelete) << path;
  }
  ASSERT_TRUE(remove_agent_file(data_, agents + "/gone.md", roots).ok());
  EXPECT_FALSE(fs::exists(agents + "/gone.md"));
  // Exactly one copy, so the seven refused calls made none.
  EXPECT_EQ(backups("agents"), std::vector<std::string>{local_stamp_now() + "-gone.md"});
}

// Covers name clashes within one second and the number of copies kept for each category.
TEST(WorkshopBackups, KeepTheNewestAndNeverReplaceACopy) {
  TempDir tmp;
  FakeClock clock(1'800'000'000'000);
  set_clock_for_test(&clock);
  write_text(tmp.sub("a.md"), "one");
  const std::optional<std::string> first = backup_config_file(tmp.sub("data"), "agents", tmp.sub("a.md"));
  write_text(tmp.sub("a.md"), "two");
  const std::optional<std::string> second = backup_config_file(tmp.sub("data"), "agents", tmp.sub("a.md"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second) << "same second, own name";
  EXPECT_EQ(read_file(*first).bytes, "one");
  EXPECT_EQ(read_file(*second).bytes, "two");
  const std::string oldest = *first;
  // Two copies exist already, so 29 more make 31 and one must go. The clock moves a full second
  // each time because stamps within the same second are equal. The first two share a stamp, and
  // the first made has to be the one removed.
  for (int i = 0; i < 29; ++i) {
    clock.advance(1000);
    ASSERT_TRUE(backup_config_file(tmp.sub("data"), "agents", tmp.sub("a.md")));
  }
  EXPECT_FALSE(std::filesystem::exists(oldest)) << "the 31st copy removed the oldest";
  EXPECT_TRUE(std::filesystem::exists(*second));
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.sub("data/backups/agents"))) n += e.is_regular_file();
  EXPECT_EQ(n, 30u);
  // The limit depends on the category: 11 copies under "mcp" leave 10, where "agents" keeps 30.
  for (int i = 0; i < 11; ++i) {
    clock.advance(1000);
    ASSERT_TRUE(backup_config_file(tmp.sub("data"), "mcp", tmp.sub("a.md")));
  }
  n = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.sub("data/backups/mcp"))) n += e.is_regular_file();
  EXPECT_EQ(n, 10u);
  // A source that is missing, or that is a folder, gives no copy and an empty result.
  EXPECT_FALSE(backup_config_file(tmp.sub("data"), "mcp", tmp.sub("missing.json")));
  EXPECT_FALSE(backup_config_file(tmp.sub("data"), "mcp", tmp.path()));
  // The clock is a local variable here, so the global pointer has to be cleared before it goes out
  // of scope.
  set_clock_for_test(nullptr);
}

}  // namespace
}  // namespace velmora
