// Repositories for the board's tests: real git isolated from the machine's
// configuration (timeline/git_fixture.h) and the gh stand-in first on PATH.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/gh_standin.h"
#include "support/temp_dir.h"
#include "timeline/git_fixture.h"
#include "util/clock.h"

namespace velmora {

inline constexpr char kRepoView[] =
    R"({"nameWithOwner":"mina/shop","url":"https://github.com/mina/shop","defaultBranchRef":{"name":"main"}})";

class BoardRepos : public ::testing::Test {
 protected:
  BoardRepos() : git_(tmp_), gh_(tmp_.sub("gh")) {
    const char* path = std::getenv("PATH");
    git_.env().set("PATH", gh_.bin() + ":" + (path ? path : "/usr/bin:/bin"));
    git_.env().set("GH_STANDIN_DIR", gh_.answers());
    gh_.answer("repo-view", kRepoView);
  }

  // Seconds since the epoch `days` days before the test began, plus `plus` seconds.
  int64_t days_ago(int days, int plus = 0) const { return t0_ - days * 86'400 + plus; }

  // A clone of `origin` at `dir` (origin/HEAD set, as a clone has it).
  GitRepo clone(GitRepo& origin, const std::string& dir) {
    const Result<std::string> r = run_command("/usr/bin/git", {"clone", "-q", origin.dir(), dir}, tmp_.path(), 30);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return GitRepo(git_, dir);
  }

  const int64_t t0_ = now_ms() / 1000;
  TempDir tmp_;
  GitEnv git_;
  GhStandin gh_;
};

}  // namespace velmora
