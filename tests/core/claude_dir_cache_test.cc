/*
 * Checks that claude_dirs serves the list held in the core's cache and scans when that cache is
 * still empty, while discover_claude_dirs scans even over a filled cache and replaces its
 * contents. Each test builds its own Core under the prepared HOME, then compares the result with a
 * planted list or with a direct collect_claude_dirs call. The environment belongs to the whole
 * process, so scans must run between SetUp and TearDown.
 */
#include "core/claude_dir_cache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/core.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Points HOME at an empty temporary folder so the scan never reads the real
// user's folders, and puts everything back afterwards.
class CoreClaudeDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "TESSARK_CLAUDE_DIR", "CLAUDE_CONFIG_DIR"}) {
      const char* v = std::getenv(name);
      // An unset variable is kept as nullopt, distinct from one set to an empty string, so
      // TearDown can restore either state. The value is copied because a later setenv may
      // invalidate the pointer from getenv.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // The process id keeps test processes running at the same time out of each other's folders.
    home_ = fs::temp_directory_path() / ("velmora-core-dirs-" + std::to_string(::getpid()));
    fs::create_directories(home_ / ".claude");
    fs::create_directories(home_ / "extra-account" / "projects");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("TESSARK_CLAUDE_DIR");
    unsetenv("CLAUDE_CONFIG_DIR");
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v) setenv(name.c_str(), v->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(home_);
  }

  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CoreClaudeDirs, CachedListIsReturnedWithoutScanning) {
  Core core(home_.string(), Settings{}, JournalState{});
  std::vector<ClaudeDir> fake = {{"가짜", "/nowhere/fake", "fake", false}};
  core.claude_dir_cache.replace(fake);
  EXPECT_EQ(claude_dirs(core), fake);
}

TEST_F(CoreClaudeDirs, DiscoverScansWithTheSettingsListsAndReplacesTheCache) {
  Settings s;
  s.extra_claude_dirs = {(home_ / "extra-account").string()};
  s.hidden_claude_dirs = {"/nowhere/hidden"};
  Core core(home_.string(), s, JournalState{});
  // With a stale entry planted, returning the cached list instead of scanning would fail the
  // comparisons below.
  core.claude_dir_cache.replace({{"낡은", "/nowhere/stale", "stale", false}});

  std::vector<ClaudeDir> found = discover_claude_dirs(core);
  EXPECT_EQ(found, collect_claude_dirs(s.extra_claude_dirs, s.hidden_claude_dirs));
  EXPECT_EQ(core.claude_dir_cache.get(), found);
  EXPECT_EQ(claude_dirs(core), found);
}

TEST_F(CoreClaudeDirs, EmptyCacheIsBuiltOnFirstUse) {
  Core core(home_.string(), Settings{}, JournalState{});
  std::vector<ClaudeDir> dirs = claude_dirs(core);
  EXPECT_EQ(dirs, collect_claude_dirs({}, {}));
  EXPECT_EQ(core.claude_dir_cache.get(), dirs);
}

}  // namespace
}  // namespace velmora
