// The workshop's listing over a fixture home shaped like Claude Code's own
// files, the project folders it derives from sessions and the timeline, and
// where `.claude.json` is found.
#include "workshop/listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "workshop/roots.h"
#include "workshop/workshop_fixture.h"

namespace velmora {
namespace {

using test::copy_workshop_home;
using test::WorkshopCore;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Sub-agents with a byte order mark and CRLF lines, without a front matter,
// with an indented tools list, an empty name and an unclosed block; files
// that are not agents; skills with and without SKILL.md and a description cut
// to 400 characters; user, project and local MCP servers of every kind, with
// their env and header values masked; the "projects" member matched by its
// exact folder key (trailing slash), the first match only, letter case apart.
TEST(WorkshopListing, FixtureHomeGivesTheGoldenListing) {
  TempDir tmp;
  copy_workshop_home(tmp.path());
  EnvGuard env({"CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"});
  env.set("CLAUDE_CONFIG_DIR", tmp.sub("claude"));
  env.unset("TESSARK_CLAUDE_DIR");
  const Workshop w =
      read_workshop(WorkshopPlaces{tmp.sub("claude"), {tmp.sub("work/shop"), tmp.sub("work/Shop")}, true});
  const std::string got = replace_all(workshop_json(w).dump(2), tmp.path(), "@ROOT@");
  const std::string golden = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/workshop/golden.json";
  if (std::getenv("VELMORA_WRITE_GOLDEN") != nullptr) std::ofstream(golden) << got << "\n";
  EXPECT_EQ(got + "\n", read_file(golden).bytes);
  // No secret of the fixture reaches the listing.
  for (const char* secret : {"sk-user-secret", "tracker-secret", "search-secret", "dev"}) {
    EXPECT_EQ(got.find(std::string("\"") + secret), std::string::npos) << secret;
  }
}

TEST(WorkshopListing, TheHomeFolderAsAProjectListsTheUserItemsTwice) {
  TempDir tmp;
  copy_workshop_home(tmp.path());
  // The project folder's own .claude is the user's Claude folder.
  std::filesystem::create_directories(tmp.sub("home"));
  std::filesystem::rename(tmp.sub("claude"), tmp.sub("home/.claude"));
  EnvGuard env({"CLAUDE_CONFIG_DIR"});
  env.set("CLAUDE_CONFIG_DIR", tmp.sub("home/.claude"));
  const Workshop w = read_workshop(WorkshopPlaces{tmp.sub("home/.claude"), {tmp.sub("home")}, false});
  std::size_t user = 0, project = 0;
  for (const AgentDef& a : w.agents) (a.scope == "user" ? user : project) += a.name == "lister";
  EXPECT_EQ(user, 1u);
  EXPECT_EQ(project, 1u);
  EXPECT_EQ(w.skills.size(), 2u);
}

TEST(WorkshopListing, MissingAndMalformedFilesContributeNothing) {
  TempDir tmp;
  const std::string claude = tmp.sub("claude");
  write_text(claude + "/.claude.json", "{\"mcpServers\": {\"a\": {}}, \"mcpServers\": 3");  // not JSON
  write_text(tmp.sub("p/.mcp.json"), "[1, 2]");
  write_text(tmp.sub("q/.mcp.json"), "{\"mcpServers\": []}");
  EnvGuard env({"CLAUDE_CONFIG_DIR"});
  env.set("CLAUDE_CONFIG_DIR", claude);
  const Workshop w = read_workshop(WorkshopPlaces{claude, {tmp.sub("p"), tmp.sub("q"), tmp.sub("gone")}, false});
  EXPECT_TRUE(w.agents.empty());
  EXPECT_TRUE(w.skills.empty());
  EXPECT_TRUE(w.mcp.empty());
  EXPECT_EQ(workshop_json(w)["projects"].size(), 3u);
}

class ProjectDirs : public ::testing::Test {
 protected:
  void SetUp() override { set_clock_for_test(&clock_); }
  void TearDown() override { set_clock_for_test(nullptr); }

  std::string dir(const std::string& name) {
    std::filesystem::create_directories(tmp_.sub(name));
    return tmp_.sub(name);
  }
  void recent(WorkshopCore& w, const std::string& file, const std::string& cwd, int64_t last) {
    std::lock_guard<std::mutex> lock(w.timeline.mu);
    if (!w.timeline.cache) w.timeline.cache.emplace();
    FileIdx f;
    f.cwd = cwd;
    f.last = last;
    w.timeline.cache->files[file] = f;
  }

  FakeClock clock_{1'800'000'000'000};
  TempDir tmp_;
};

TEST_F(ProjectDirs, SessionsFirstThenRecentTranscriptsNewestFirst) {
  const int64_t now = clock_.now_ms();
  WorkshopCore w(tmp_.sub("data"), "", {dir("live"), dir("live") + "/", "", "relative/dir", tmp_.sub("gone")});
  write_text(tmp_.sub("a-file"), "x");
  recent(w, "t1", dir("older"), now - kRecentSessionMs + 5);
  recent(w, "t2", dir("newest"), now - 1);
  recent(w, "t3", dir("edge"), now - kRecentSessionMs);
  recent(w, "t4", dir("too-old"), now - kRecentSessionMs - 1);
  recent(w, "t5", tmp_.sub("a-file"), now);
  recent(w, "t6", dir("live"), now);
  EXPECT_EQ(known_project_dirs(w.core, w.timeline),
            (std::vector<std::string>{tmp_.sub("live"), tmp_.sub("newest"), tmp_.sub("older"), tmp_.sub("edge")}));
}

TEST_F(ProjectDirs, AtMostTwelveAndFoldersThatDifferInCaseAreTwo) {
  std::vector<std::string> cwds = {dir("App"), dir("app")};
  for (int i = 0; i < 11; ++i) cwds.push_back(dir("p" + std::to_string(i)));
  WorkshopCore w(tmp_.sub("data"), "", cwds);
  recent(w, "t", dir("from-timeline"), clock_.now_ms());
  const std::vector<std::string> got = known_project_dirs(w.core, w.timeline);
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0], tmp_.sub("App"));
  EXPECT_EQ(got[1], tmp_.sub("app"));
  EXPECT_EQ(got.back(), tmp_.sub("p9"));
}

TEST_F(ProjectDirs, NoLoadedIndexAddsNothing) {
  WorkshopCore w(tmp_.sub("data"), "", {dir("only")});
  EXPECT_EQ(known_project_dirs(w.core, w.timeline), std::vector<std::string>{tmp_.sub("only")});
}

TEST(ClaudeJsonPath, TheHomeFileOnlyForTheDefaultFolderWithoutClaudeConfigDir) {
  TempDir tmp;
  EnvGuard env({"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"});
  env.set("HOME", tmp.sub("home"));
  env.unset("CLAUDE_CONFIG_DIR");
  env.unset("TESSARK_CLAUDE_DIR");
  const std::string home_dot = tmp.sub("home/.claude");
  EXPECT_EQ(claude_json_path(home_dot), home_dot + "/.claude.json") << "no ~/.claude.json yet";
  write_text(tmp.sub("home/.claude.json"), "{}");
  EXPECT_EQ(claude_json_path(home_dot), tmp.sub("home/.claude.json"));
  EXPECT_EQ(claude_json_path(home_dot + "/"), tmp.sub("home/.claude.json")) << "compared by components";
  EXPECT_EQ(claude_json_path(tmp.sub("other")), tmp.sub("other/.claude.json")) << "not the default folder";
  env.set("TESSARK_CLAUDE_DIR", tmp.sub("pinned"));
  EXPECT_EQ(claude_json_path(tmp.sub("pinned")), tmp.sub("home/.claude.json"));
  env.set("CLAUDE_CONFIG_DIR", tmp.sub("pinned"));
  EXPECT_EQ(claude_json_path(tmp.sub("pinned")), tmp.sub("pinned/.claude.json"));
}

}  // namespace
}  // namespace velmora
